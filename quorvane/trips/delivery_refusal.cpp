/*
 * Lets a member record that a delivery was refused, or resume the unloading afterwards, and shows
 * the state of the refusal at the stop. The control derives what to display from the refusal
 * record and two permissions, and opens the dialog from its buttons. The dialog checks the reason,
 * posts it and stays open when the request fails, so it closes with true only after a successful
 * post. That true travels through ask back to act, which then awaits the embedder's reload. While
 * a request runs the dialog cannot be closed.
 */
#include "quorvane/trips/delivery_refusal.h"

#include "platform/dialogs.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/plain_text_limit.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {
constexpr int maxReason = 2000;
}

// Resume and refuse exclude each other, as one needs an active refusal and the other needs none. A
// record with "active" false still shows its box as history, and with refusalAllowed the refuse
// button appears below it; without a record only that button can appear.
RefusalVisibility refusalVisibility(const std::optional<QJsonObject> &record, bool resumeAllowed, bool refusalAllowed)
{
    RefusalVisibility v;
    v.box = record.has_value();
    // A missing "active", or one that is not a JSON bool, counts as not active.
    v.active = record && record->value(QStringLiteral("active")).toBool(false);
    v.resumeButton = v.active && resumeAllowed;
    v.refuseButton = !v.active && refusalAllowed;
    return v;
}

QJsonObject reasonBody(const QString &reason)
{
    return QJsonObject { { QStringLiteral("reason"), reason } };
}

// Both ends are inclusive: 3 and 2000 characters pass, 2 and 2001 do not. Surrounding spaces do
// not count.
bool refusalReasonValid(const QString &reason)
{
    const qsizetype n = reason.trimmed().size();
    return n >= 3 && n <= maxReason;
}

// ---- RefusalDialog -----------------------------------------------------------------------------------------------

RefusalDialog::RefusalDialog(QuorvaneApi *api, QString tripId, QString stopId, bool resume, QWidget *parent)
    : QWidget(parent), m_api(api), m_tripId(std::move(tripId)), m_stopId(std::move(stopId)), m_resume(resume)
{
    setObjectName(QStringLiteral("refusalDialog"));
    setMinimumWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *explanation = plainLabel(resume ? quorvane::tr("La descarga volverá a estar pendiente. La devolución y su "
                                                        "motivo se conservarán en el historial.")
                                         : quorvane::tr("Se creará una incidencia. La mercancía seguirá cargada y la "
                                                        "salida GPS no finalizará la descarga."));
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    auto *label = plainLabel(quorvane::tr("Motivo"));
    column->addWidget(label);
    m_reason = new QPlainTextEdit;
    m_reason->setObjectName(QStringLiteral("refusalReason"));
    m_reason->setAccessibleName(quorvane::tr("Motivo"));
    m_reason->setTabChangesFocus(true);
    // Room for four lines plus 12 pixels: a line spacing of 16 gives 76.
    m_reason->setFixedHeight(m_reason->fontMetrics().lineSpacing() * 4 + 12);
    column->addWidget(m_reason);
    auto *counter = plainLabel(QStringLiteral("0/%1").arg(maxReason));
    counter->setAlignment(Qt::AlignRight);
    column->addWidget(counter);
    // The counter includes surrounding spaces, which save trims before checking: three spaces show
    // 3/2000 and are still rejected.
    connect(m_reason, &QPlainTextEdit::textChanged, this, [this, counter]() {
        const QString text = capPlainText(m_reason, maxReason);
        counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(maxReason));
    });
    m_validation = plainLabel();
    m_validation->setObjectName(QStringLiteral("refusalValidation"));
    m_validation->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    m_validation->hide();
    column->addWidget(m_validation);
    m_progress = new QProgressBar;
    // An empty range makes Qt show a moving busy bar instead of a percentage.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_progress->hide();
    column->addWidget(m_progress);
    m_error = plainLabel();
    m_error->setObjectName(QStringLiteral("refusalError"));
    m_error->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = textButton(new QPushButton(quorvane::tr("Cancelar")));
    m_cancel->setObjectName(QStringLiteral("refusalCancel"));
    // Keeps Enter from pressing the button when it sits in a dialog, where Qt would otherwise make
    // it an automatic default.
    m_cancel->setAutoDefault(false);
    m_save = stepButton(
        new QPushButton(resume ? quorvane::tr("Reanudar descarga") : quorvane::tr("Registrar devolución")));
    m_save->setObjectName(QStringLiteral("refusalSave"));
    m_save->setAutoDefault(false);
    row->addWidget(m_cancel);
    row->addWidget(m_save);
    column->addLayout(row);
    connect(m_cancel, &QPushButton::clicked, this, [this]() {
        if (!m_busy)
            closeOverlay(this, false);
    });
    connect(m_save, &QPushButton::clicked, this, [this]() { save(); });
    m_reason->setFocus();
}

// m_window is set by the first request, so it is still null here when nothing was ever sent.
RefusalDialog::~RefusalDialog()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

QString RefusalDialog::errorText() const
{
    // A label that was shown while its window is off screen is neither visible nor hidden; its
    // text still counts as the current error.
    return m_error->isVisible() || !m_error->isHidden() ? m_error->text() : QString();
}

bool RefusalDialog::eventFilter(QObject *watched, QEvent *event)
{
    // While the request runs the window's frame cannot close the dialog either.
    if (m_busy && watched == m_window && event->type() == QEvent::Close) {
        // Ignoring the event refuses the close, and returning true keeps the window from handling
        // it itself.
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void RefusalDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_reason->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_save->setEnabled(!busy);
    m_progress->setVisible(busy);
    // The window is looked up at the first request and not in the constructor, where the widget
    // has no dialog around it yet and window() could return the widget itself. Later requests
    // reuse the same filter.
    if (busy && !m_window) {
        m_window = window();
        m_window->installEventFilter(this);
    }
}

// A rejected reason or a failed request leaves the dialog open with its text, so the user can
// correct it or try again.
QCoro::Task<> RefusalDialog::save()
{
    if (m_busy || !m_api)
        co_return;
    // The trimmed text is what gets checked and what gets sent.
    const QString reason = m_reason->toPlainText().trimmed();
    if (!refusalReasonValid(reason)) {
        m_validation->setText(quorvane::tr("Indica un motivo"));
        m_validation->show();
        m_reason->setFocus();
        co_return;
    }
    m_validation->hide();
    // Clears the message of an earlier attempt before the new one starts.
    m_error->hide();
    setBusy(true);
    QPointer<RefusalDialog> guard(this);
    // For trip "42" and stop "7" this gives "/trips/42/stops/7/delivery-refusal", with "/resume"
    // added when resuming. tripPath encodes only the trip id, so the stop id is encoded here.
    QString path = tripPath(
        m_tripId, QStringLiteral("/stops/") + ApiPath::segment(m_stopId) + QStringLiteral("/delivery-refusal"));
    if (m_resume)
        path += QStringLiteral("/resume");
    std::optional<QString> failure;
    try {
        co_await m_api->post(path, reasonBody(reason));
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // The dialog may have been destroyed during the request; nothing below may run then.
    if (!guard)
        co_return;
    // Has to come before closing, since the event filter refuses a close of the window while busy
    // is set.
    setBusy(false);
    if (failure) {
        m_error->setText(UiStrings::serverError(*failure));
        m_error->show();
        co_return;
    }
    closeOverlay(this, true);
}

// The spec gets no buttons because the content brings its own: they must be able to keep the
// dialog open after a failure.
QCoro::Task<bool> RefusalDialog::ask(QWidget *context, QuorvaneApi *api, QString tripId, QString stopId, bool resume)
{
    auto *content = new RefusalDialog(api, tripId, stopId, resume);
    DialogSpec spec;
    spec.title = resume ? quorvane::tr("Reanudar descarga") : quorvane::tr("Entrega rechazada / Devolución");
    spec.content = content;
    // The way out is through the content's own buttons, which respect the busy state.
    spec.dismissible = false;
    const QVariant answer = co_await showDialog(context, spec);
    // An answer that is not a bool, as well as false, means that nothing was recorded.
    co_return answer.typeId() == QMetaType::Bool &&answer.toBool();
}

// ---- DeliveryRefusalControl --------------------------------------------------------------------------------------

DeliveryRefusalControl::DeliveryRefusalControl(QuorvaneApi *api, QString tripId, QString stopId, bool resumeAllowed,
    bool refusalAllowed, std::optional<QJsonObject> record, ChangeAction onChange, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_tripId(std::move(tripId)),
      m_stopId(std::move(stopId)),
      m_onChange(std::move(onChange))
{
    setObjectName(QStringLiteral("deliveryRefusal"));
    const RefusalVisibility v = refusalVisibility(record, resumeAllowed, refusalAllowed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    if (v.box) {
        auto *box = new QFrame;
        box->setObjectName(QStringLiteral("refusalBox"));
        box->setProperty("active", v.active);
        // The id selector keeps the background and the rounded corners on the box and off the
        // labels inside it.
        box->setStyleSheet(QStringLiteral("#refusalBox { background: %1; border-radius: 10px; }")
                               .arg(v.active ? QStringLiteral("#FFECEC") : QStringLiteral("#F0F4FA")));
        auto *inner = new QVBoxLayout(box);
        auto *title = plainLabel(
            v.active ? quorvane::tr("Entrega rechazada / Devolución") : quorvane::tr("Descarga reanudada por tráfico"));
        title->setObjectName(QStringLiteral("refusalTitle"));
        title->setStyleSheet(v.active ? QStringLiteral("color: #C62828; font-weight: bold;")
                                      : QStringLiteral("color: #546E7A; font-weight: bold;"));
        inner->addWidget(title);
        // The record can be read without a check here, because the box exists only when there is
        // one.
        auto *reason = plainLabel(jsonText(record->value(QStringLiteral("reason"))));
        reason->setWordWrap(true);
        reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inner->addWidget(reason);
        if (v.active) {
            auto *goods = plainLabel(quorvane::tr("Mercancía sin descargar"));
            goods->setStyleSheet(QStringLiteral("font-weight: 600;"));
            inner->addWidget(goods);
        }
        column->addWidget(box);
    }
    if (v.resumeButton) {
        auto *resume = outlinedButton(new QPushButton(quorvane::tr("Reanudar descarga")));
        resume->setObjectName(QStringLiteral("refusalResume"));
        resume->setIcon(themedIcon(QStringLiteral("play_arrow"), AppTheme::primary));
        resume->setIconSize(QSize(20, 20));
        connect(resume, &QPushButton::clicked, this, [this]() { act(true); });
        column->addWidget(resume);
    }
    if (v.refuseButton) {
        auto *refuse = outlinedButton(new QPushButton(quorvane::tr("Entrega rechazada / Devolución")));
        refuse->setObjectName(QStringLiteral("refusalRefuse"));
        refuse->setIcon(themedIcon(QStringLiteral("assignment_return"), AppTheme::primary));
        refuse->setIconSize(QSize(20, 20));
        connect(refuse, &QPushButton::clicked, this, [this]() { act(false); });
        column->addWidget(refuse);
    }
    // Without a record and without a permitted action the widget would be an empty strip with
    // margins, so it is hidden.
    if (!v.box && !v.resumeButton && !v.refuseButton)
        hide();
}

// Runs the dialog for one button and, only when the server accepted the change, the embedder's
// reload. Cancelling leaves the display as it is.
QCoro::Task<> DeliveryRefusalControl::act(bool resume)
{
    QPointer<DeliveryRefusalControl> guard(this);
    // The action is kept: the control itself may be replaced by the embedder's reload.
    const ChangeAction onChange = m_onChange;
    const bool accepted = co_await RefusalDialog::ask(this, m_api, m_tripId, m_stopId, resume);
    // Uses the local copy and no member, so the reload also runs when the control was replaced
    // while the dialog was open.
    if (accepted && onChange)
        co_await onChange();
}

} // namespace quorvane
