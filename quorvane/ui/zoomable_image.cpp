/*
 * Shows an image that fits its frame at zoom 1 and can be enlarged up to a limit with buttons,
 * keys or Ctrl and the wheel. These inputs go through setZoom, which clamps the factor and calls
 * render, while a resize calls render directly with the zoom unchanged. Each render scales from
 * the stored original, so repeated zooming does not add up blur. showZoomableImage places the
 * widget in a dialog and waits for that dialog.
 */
#include "quorvane/ui/zoomable_image.h"

#include "platform/dialogs.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

namespace quorvane {

namespace {

// Steps multiply or divide, so from 1 the zoom goes to 1.25 and then 1.5625, and a step out undoes
// a step in unless a limit cut it short.
constexpr double zoomStep = 1.25;

} // namespace

// A maxZoom below 1 is raised to 1, because std::clamp in setZoom needs an upper bound no smaller
// than its lower one.
ZoomableImage::ZoomableImage(QImage image, double maxZoom, QWidget *parent)
    : QWidget(parent), m_image(std::move(image)), m_maxZoom(std::max(1.0, maxZoom))
{
    setObjectName(QStringLiteral("zoomableImage"));
    // The widget must be able to take the focus for keyPressEvent to receive the zoom keys.
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto button = [this, buttons](const char *name, const QString &sign, const QString &tip, double factor) {
        auto *b = new QToolButton;
        b->setObjectName(QLatin1String(name));
        b->setText(sign);
        styleBarButton(b);
        b->setMinimumSize(36, 36);
        b->setToolTip(plainToolTip(tip));
        b->setAccessibleName(tip);
        // The factor is fixed for each button, but m_zoom is read at the moment of the click.
        connect(b, &QToolButton::clicked, this, [this, factor]() { setZoom(m_zoom * factor); });
        buttons->addWidget(b);
    };
    button("zoomOut", QStringLiteral("−"), quorvane::tr("Alejar"), 1.0 / zoomStep);
    button("zoomIn", QStringLiteral("+"), quorvane::tr("Acercar"), zoomStep);
    column->addLayout(buttons);
    m_scroll = new QScrollArea;
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_picture = plainLabel();
    m_picture->setObjectName(QStringLiteral("zoomablePicture"));
    m_scroll->setWidget(m_picture);
    // Wheel events arrive at the viewport, so they are caught there before the scroll area
    // scrolls.
    m_scroll->viewport()->installEventFilter(this);
    column->addWidget(m_scroll, 1);
    // The layout has not run yet, so this size is provisional; resizeEvent draws the picture
    // again.
    render();
}

void ZoomableImage::setZoom(double zoom)
{
    const double kept = std::clamp(zoom, 1.0, m_maxZoom);
    // Skips a costly rescale at the limits. With a maximum of 4, a step in from 3.8 asks for 4.75
    // and gets 4; the next one stops here.
    if (qFuzzyCompare(kept, m_zoom))
        return;
    m_zoom = kept;
    render();
}

void ZoomableImage::render()
{
    if (m_image.isNull())
        return;
    // A 1000 by 500 image in a 400 by 400 frame is fitted to 400 by 200, and zoom 2 shows it at
    // 800 by 400. The lower bound of 1 by 1 avoids scaling to an empty size.
    const QSize frame = m_scroll->viewport()->size().expandedTo(QSize(1, 1));
    const QSize fitted = m_image.size().scaled(frame, Qt::KeepAspectRatio);
    const QSize shown = (QSizeF(fitted) * m_zoom).toSize().expandedTo(QSize(1, 1));
    m_picture->setPixmap(QPixmap::fromImage(m_image.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // The scroll area does not resize its widget by default, so the label must take the picture's
    // size for the scroll range to follow.
    m_picture->resize(m_picture->pixmap().size());
}

bool ZoomableImage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Without Ctrl the event falls through and scrolls the picture as usual.
        if (wheel->modifiers() & Qt::ControlModifier) {
            setZoom(wheel->angleDelta().y() > 0 ? m_zoom * zoomStep : m_zoom / zoomStep);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ZoomableImage::keyPressEvent(QKeyEvent *event)
{
    // Equal is accepted too, since on many keyboards plus is the shifted form of that key.
    if (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal) {
        setZoom(m_zoom * zoomStep);
        return;
    }
    if (event->key() == Qt::Key_Minus) {
        setZoom(m_zoom / zoomStep);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ZoomableImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    render();
}

QCoro::Task<> showZoomableImage(QWidget *context, QImage image, double maxZoom)
{
    auto *view = new ZoomableImage(std::move(image), maxZoom);
    view->setMinimumSize(560, 480);
    DialogSpec spec;
    spec.content = view;
    spec.buttons = { { quorvane::tr("Cerrar"), QVariant(), true } };
    co_await showDialog(context, std::move(spec));
}

} // namespace quorvane
