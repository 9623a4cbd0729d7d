/*
 * Lets traffic end a driver's trip by hand with a written reason. The constructor decides once,
 * from the trip's role and status, whether there is a button at all; a click runs complete(),
 * which shows the dialog, checks the reason, posts it and then awaits the opener's action. Dialog
 * and coroutine share the typed text through a shared_ptr, so it outlives the dialog's widgets.
 * m_busy is set during the request and the opener's action, and a failure of either ends as a
 * passing message.
 */
#include "quorvane/trips/traffic_complete_button.h"

#include "platform/dialogs.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/plain_text_limit.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include <memory>

namespace quorvane {

namespace TrafficCompletion {

bool completionOffered(const QJsonObject &trip, bool traffic)
{
    if (!traffic || jsonText(trip.value(QLatin1String("assigned_member_role"))) != QLatin1String("driver"))
        return false;
    // Wider than canEditTrafficTrip(): "open" and "cancelled" can be completed although they can
    // no longer be edited. "closed" and "transferred" are not in the list, so such a trip gets no
    // button.
    static const QStringList allowed { "scheduled", "in_progress", "paused", "open", "cancelled" };
    return allowed.contains(jsonText(trip.value(QLatin1String("status"))));
}

std::optional<QString> completionReason(const QString &typed)
{
    // The length counts after trimming: "  ab  " has 2 characters left and is refused, "  abc " is
    // sent as "abc".
    const QString trimmed = typed.trimmed();
    if (trimmed.size() < 3 || trimmed.size() > 2000)
        return std::nullopt;
    return trimmed;
}

} // namespace TrafficCompletion

namespace {

// Must stay equal to the upper bound in completionReason(), which judges the same text again on
// confirming.
constexpr int maxReason = 2000;

// The dialog's content: the two texts, "Motivo" with its message line, and the two buttons; "Marcar completado"
// closes the dialog only with a valid reason. Enter in the field breaks the line; Esc closes without effect.
QWidget *completionDialog(std::shared_ptr<QString> reason)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("trafficCompleteDialog"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(450);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    for (const QString &text : { quorvane::tr("El viaje pasará al historial. Indica qué ocurrió, por ejemplo: "
                                              "descargado por otro conductor. Se conservan las horas y los registros "
                                              "GPS existentes."),
             quorvane::tr("Esta acción no cambia la matrícula ni la ubicación del remolque.") }) {
        auto *label = plainLabel(text);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        column->addWidget(label);
    }
    auto *caption = plainLabel(quorvane::tr("Motivo"));
    auto *field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("trafficCompleteReason"));
    // Tab moves on to the buttons instead of typing a tab into the reason.
    field->setTabChangesFocus(true);
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 3 + 14);
    caption->setBuddy(field);
    auto *message = plainLabel();
    message->setObjectName(QStringLiteral("trafficCompleteMessage"));
    message->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    message->hide();
    // Each edit stores the text in the shared string. The confirm handler and complete() read it
    // from there, so complete() does not need the field, which may be gone once the dialog is
    // closed.
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, reason]() {
        *reason = capPlainText(field, maxReason);
    });
    column->addWidget(caption);
    column->addWidget(field);
    column->addWidget(message);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = outlinedButton(new QPushButton(quorvane::tr("Cancelar")));
    cancel->setObjectName(QStringLiteral("trafficCompleteCancel"));
    auto *confirm = outlinedButton(new QPushButton(quorvane::tr("Marcar completado")));
    confirm->setObjectName(QStringLiteral("trafficCompleteConfirm"));
    for (QPushButton *button : { cancel, confirm }) {
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, scroll, [scroll]() { closeOverlay(scroll, false); });
    QObject::connect(confirm, &QPushButton::clicked, scroll, [scroll, message, field, reason]() {
        // An invalid reason keeps the dialog open, shows the message and puts the focus back into
        // the field.
        if (!TrafficCompletion::completionReason(*reason)) {
            message->setText(quorvane::tr("Indica un motivo"));
            message->show();
            field->setFocus();
            return;
        }
        closeOverlay(scroll, true);
    });
    // From here on the scroll area owns the content with all its widgets.
    scroll->setWidget(content);
    field->setFocus();
    return scroll;
}

} // namespace

// m_offered is computed from the member m_trip, because the parameter has already been moved from.
// This relies on m_trip being declared before m_offered in the class, as members are initialised
// in that order.
TrafficCompleteButton::TrafficCompleteButton(
    QuorvaneApi *api, QJsonObject trip, bool traffic, Completed onCompleted, QWidget *parent)
    : QWidget(parent), m_api(api), m_trip(std::move(trip)), m_onCompleted(std::move(onCompleted)),
      m_offered(TrafficCompletion::completionOffered(m_trip, traffic))
{
    setObjectName(QStringLiteral("trafficCompleteButton"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The widget stays in its layout but shrinks to nothing. m_button stays null, so setBusy()
    // tests it and users of button() have to as well.
    if (!m_offered) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        setFixedSize(0, 0);
        return;
    }
    m_button = outlinedButton(new QPushButton);
    m_button->setObjectName(QStringLiteral("trafficCompleteAction"));
    layout->addWidget(m_button);
    keepTranslated(this, [this]() { m_button->setText(quorvane::tr("Marcar viaje completado")); });
    connect(m_button, &QPushButton::clicked, this, [this]() { complete(); });
}

void TrafficCompleteButton::setBusy(bool busy)
{
    m_busy = busy;
    if (m_button) {
        // A focused button that is disabled passes the focus down the focus chain, and the scroll area around the
        // card follows it to wherever it lands: while busy, the focus waits on this widget instead, and returns.
        if (busy && m_button->hasFocus())
            setFocus(Qt::OtherFocusReason);
        m_button->setEnabled(!busy);
        // The button is enabled first, since a disabled widget cannot take the focus. hasFocus()
        // is true only if the focus still waits here, so one the user has moved elsewhere
        // meanwhile is left alone.
        if (!busy && hasFocus())
            m_button->setFocus(Qt::OtherFocusReason);
        m_button->setText(busy ? QStringLiteral("… ") + quorvane::tr("Marcar viaje completado")
                               : quorvane::tr("Marcar viaje completado"));
    }
}

QCoro::Task<> TrafficCompleteButton::complete()
{
    if (m_busy || !m_offered)
        co_return;
    // Copied before the first suspension, so the request does not read it from a widget that may
    // be gone.
    const QString id = recordId(m_trip);
    auto reason = std::make_shared<QString>();
    DialogSpec spec;
    spec.title = quorvane::tr("Marcar viaje completado");
    spec.content = completionDialog(reason);
    QPointer<TrafficCompleteButton> guard(this);
    QCoro::Task<QVariant> dialog = showDialog(this, std::move(spec));
    const QVariant answer = co_await std::move(dialog);
    // Anything but true ends here without a request: the false of "Cancelar" as well as the result
    // of a dismissed dialog.
    if (!guard || answer != QVariant(true))
        co_return;
    // The dialog only tested the reason; this call yields the trimmed text that is sent.
    const std::optional<QString> note = TrafficCompletion::completionReason(*reason);
    if (!note)
        co_return;
    setBusy(true);
    // Copies for the time after this widget: the opener's action may rebuild the page and delete
    // the button while it runs, and the function being awaited must survive that.
    QPointer<QuorvaneApi> api = m_api;
    Completed onCompleted = m_onCompleted;
    std::optional<QString> failure;
    try {
        // An API object deleted in the meantime is raised as an exception, so it takes the same
        // way to the user as a failed request.
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QString path = tripPath(id, QStringLiteral("/complete-by-traffic"));
        const QJsonObject body { { QStringLiteral("note"), *note } };
        co_await api->post(path, body);
        if (onCompleted)
            co_await onCompleted();
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!guard)
        co_return;
    if (failure)
        showTransientMessage(this, UiStrings::serverError(*failure));
    setBusy(false);
}

} // namespace quorvane
