/*
 * Makes a wrapped widget open driving directions by click or key. Both handlers go through open()
 * to openStopAddress, which drops a blank address and reports a failed launch, so neither handler
 * checks for these itself.
 */
#include "quorvane/trip_records/stop_address_link.h"

#include "platform/dialogs.h"
#include "platform/url_launcher.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/text_line.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvane {

StopAddressLink::StopAddressLink(const QString &address, QWidget *child, QWidget *parent)
    : QWidget(parent), m_address(address)
{
    setObjectName(QStringLiteral("stopAddressLink"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(child);
    // With a blank address the wrapper keeps the default focus policy and takes no keyboard focus.
    if (clickable()) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(quorvane::tr("Abrir dirección en Google Maps"));
        setToolTip(plainToolTip(quorvane::tr("Abrir dirección en Google Maps")));
    }
}

void openStopAddress(QWidget *context, const QString &address)
{
    if (address.trimmed().isEmpty())
        return;
    bool opened = false;
    try {
        opened = UrlLauncher::open(googleMapsDirections(address));
    } catch (...) {
        // An exception counts as a failed launch, so it gets the same message and does not escape
        // into Qt's event delivery.
        opened = false;
    }
    if (!opened && context && context->isVisible())
        showTransientMessage(context, quorvane::tr("No se pudo abrir Google Maps. Inténtalo de nuevo."));
}

void StopAddressLink::open()
{
    openStopAddress(this, m_address);
}

void StopAddressLink::mouseReleaseEvent(QMouseEvent *event)
{
    // A press grabs the mouse, so the release can arrive from outside; dragging off the widget
    // cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open();
    QWidget::mouseReleaseEvent(event);
}

void StopAddressLink::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        // Skipping the base class leaves the key event accepted, so it does not go on to the
        // parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
