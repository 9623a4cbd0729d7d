/*
 * Decides which cargo control a trip gets from its status and from who is looking (driver or
 * traffic), builds the matching buttons, and carries out the change they ask for. cargoControlFor
 * makes the choice once, in the constructor, and the control does not change afterwards. Each
 * click ends in run, which works out the change again from the trip and the resume flag, asks in a
 * dialog, posts to the trip's cancellation path and then awaits the owner's callback. That
 * callback may replace the control, so after each wait run checks that it still exists before
 * touching a member.
 */
#include "quorvane/trips/cargo_cancellation_button.h"

#include "platform/dialogs.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/trip_driver_button.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/plain_text_limit.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace quorvane {

namespace {

constexpr int maxReason = 2000;

// Request comes from a driver; the other three come from traffic. changeName turns each into the
// last segment of the request path.
enum class Change { Request, Cancel, Confirm, Resume };

QString changeName(Change change)
{
    switch (change) {
    case Change::Request:
        return QStringLiteral("request");
    case Change::Cancel:
        return QStringLiteral("cancel");
    case Change::Confirm:
        return QStringLiteral("confirm");
    case Change::Resume:
        return QStringLiteral("resume");
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new change lacks its name.
    return {};
}

QString statusOf(const QJsonObject &trip)
{
    return jsonText(trip.value(QStringLiteral("status")));
}

// The dialog's content: a text and, for a request or a direct cancel, the multi-line "Motivo" with its counter.
// Every change of the field's text becomes the reason.
QWidget *dialogContent(const QString &text, bool withReason, std::shared_ptr<QString> reason)
{
    // Created without a parent; run hands it over in the dialog's spec.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("cargoCancellationDialog"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *label = plainLabel(text);
    label->setObjectName(QStringLiteral("cargoCancellationText"));
    // The text can be the trip's recorded cancellation reason, so any markup in it has to show as
    // typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    column->addWidget(label);
    if (!withReason)
        return content;
    auto *caption = plainLabel(quorvane::tr("Motivo"));
    auto *field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("cargoCancellationReason"));
    // Tab moves on to the next widget instead of putting a tab character into the reason.
    field->setTabChangesFocus(true);
    // Room for three lines plus 14 pixels: a line spacing of 16 gives 62.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 3 + 14);
    caption->setBuddy(field);
    auto *counter = plainLabel(QStringLiteral("0/%1").arg(maxReason));
    counter->setAlignment(Qt::AlignRight);
    // The string is shared with run, which reads it after the dialog has been answered, when this
    // field may no longer exist. The field is also the connection's context, so the handler goes
    // with it.
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, counter, reason]() {
        const QString typed = capPlainText(field, maxReason);
        *reason = typed;
        // Counts the text before trimming, so three spaces show as 3/2000 although cargoReason
        // will reject them.
        counter->setText(QStringLiteral("%1/%2").arg(typed.size()).arg(maxReason));
    });
    column->addWidget(caption);
    column->addWidget(field);
    column->addWidget(counter);
    field->setFocus();
    return content;
}

} // namespace

// The finished states are sorted out first, for drivers and traffic alike. After that the two
// sides differ on statuses not named here: with "open", traffic gets nothing, while a driver still
// gets the request button, because every remaining status except "paused" leads there.
CargoControl cargoControlFor(const QJsonObject &trip, bool traffic)
{
    if (jsonText(trip.value(QStringLiteral("id"))).isEmpty())
        return CargoControl::None;
    const QString status = statusOf(trip);
    if (status == QLatin1String("cancelled") || status == QLatin1String("closed")
        || status == QLatin1String("transferred") || status == QLatin1String("in_depot"))
        return CargoControl::None;
    const bool paused = status == QLatin1String("paused");
    if (traffic) {
        if (paused)
            return CargoControl::TrafficPaused;
        if (status == QLatin1String("scheduled") || status == QLatin1String("in_progress"))
            return CargoControl::TrafficCancel;
        return CargoControl::None;
    }
    return paused ? CargoControl::DriverPaused : CargoControl::DriverRequest;
}

// For id "42" and change "confirm" the result is "/trips/42/cancellation/confirm".
std::optional<QString> cargoChangePath(const QJsonObject &trip, const QString &change)
{
    const QString id = jsonText(trip.value(QStringLiteral("id")));
    if (id.isEmpty())
        return std::nullopt;
    return tripPath(id, QStringLiteral("/cancellation/") + change);
}

// The length is taken after trimming: "  ab " leaves two characters and gives none, while " rota "
// gives "rota". The upper limit is not checked here; the dialog's field applies it while typing.
std::optional<QString> cargoReason(const QString &typed)
{
    const QString trimmed = typed.trimmed();
    if (trimmed.size() < 3)
        return std::nullopt;
    return trimmed;
}

// m_control is computed from m_trip, since the parameter has already been moved from at that
// point. This relies on the header declaring m_trip before m_control, because members are
// initialized in declaration order.
CargoCancellationButton::CargoCancellationButton(QuorvaneApi *api, QJsonObject trip, bool traffic,
    bool showTrailerButton, Changed onChanged, QWidget *parent)
    : QWidget(parent), m_api(api), m_trip(std::move(trip)), m_traffic(traffic), m_onChanged(std::move(onChanged)),
      m_control(cargoControlFor(m_trip, traffic))
{
    setObjectName(QStringLiteral("cargoCancellationButton"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    // "Reanudar viaje" is filled with a play icon; the others are outlined with a pause icon.
    auto button = [this](const QString &name, const QString &label, bool filled, const QString &icon) {
        QPushButton *b = filled ? stepButton(new QPushButton(label)) : outlinedButton(new QPushButton(label));
        b->setObjectName(name);
        b->setIcon(themedIcon(icon, filled ? QColor(Qt::white) : AppTheme::primary));
        b->setIconSize(QSize(20, 20));
        b->setProperty("filled", filled);
        // Registered here so that setBusy can switch the button; the trailer button is not in this
        // list and stays enabled during a request.
        m_buttons.append(b);
        return b;
    };

    // Stays null when there is no cargo control, which the last check of the constructor uses.
    QWidget *column = nullptr;
    if (m_control != CargoControl::None) {
        column = new QWidget;
        auto *stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 0, 0, 0);
        // For a paused trip seen by a driver this note is the whole control; none of the branches
        // below adds a button for it.
        if (m_control == CargoControl::TrafficPaused || m_control == CargoControl::DriverPaused) {
            auto *note = plainLabel(quorvane::tr("En pausa · Pendiente de confirmación"));
            note->setObjectName(QStringLiteral("cargoPausedNote"));
            note->setWordWrap(true);
            note->setStyleSheet(QStringLiteral("color: #9B681C; font-weight: 600;"));
            stack->addWidget(note);
        }
        if (m_control == CargoControl::TrafficPaused) {
            QPushButton *resume = button(
                QStringLiteral("cargoResume"), quorvane::tr("Reanudar viaje"), true, QStringLiteral("play_arrow"));
            // The returned task is dropped: a QCoro coroutine starts at once and runs to its end
            // without anyone holding the task.
            connect(resume, &QPushButton::clicked, this, [this]() { run(true); });
            stack->addWidget(resume);
            QPushButton *confirm = button(
                QStringLiteral("cargoConfirm"), quorvane::tr("Confirmar cancelación"), false, QStringLiteral("pause"));
            // Without the resume flag, run treats a paused trip as a confirmation of its
            // cancellation.
            connect(confirm, &QPushButton::clicked, this, [this]() { run(); });
            stack->addWidget(confirm);
        } else if (m_control == CargoControl::TrafficCancel) {
            QPushButton *cancel = button(
                QStringLiteral("cargoCancelTrip"), quorvane::tr("Cancelar viaje"), false, QStringLiteral("pause"));
            connect(cancel, &QPushButton::clicked, this, [this]() { run(); });
            // Alone, it takes the control's whole height, like the buttons beside it in a row.
            cancel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
            stack->addWidget(cancel);
        } else if (m_control == CargoControl::DriverRequest) {
            QPushButton *request = button(
                QStringLiteral("cargoRequest"), quorvane::tr("Cancelar carga"), false, QStringLiteral("pause"));
            connect(request, &QPushButton::clicked, this, [this]() { run(); });
            request->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
            stack->addWidget(request);
        }
        row->addWidget(column, 1);
    }
    if (showTrailerButton) {
        // The trailer button keeps this callback and may call it when the control is already gone,
        // hence the guard instead of a plain pointer.
        QPointer<CargoCancellationButton> guard(this);
        auto changed = [guard]() -> QCoro::Task<> {
            if (guard && guard->m_onChanged)
                return guard->m_onChanged();
            // With no control or no callback left, the caller still gets a task it can await, one
            // that has already finished.
            return []() -> QCoro::Task<> { co_return; }();
        };
        row->addWidget(new TripTrailerButton(m_api, m_trip, m_traffic, changed), 1);
    }
    // With nothing to show, the widget is hidden so that it takes no space in the owner's layout.
    if (!column && !showTrailerButton)
        hide();
}

void CargoCancellationButton::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton *b : std::as_const(m_buttons))
        b->setEnabled(!busy);
}

// The change follows from three facts: a driver always requests, whatever the flag says; traffic
// with the flag resumes; traffic without it cancels a trip that is not paused and confirms the
// cancellation of a paused one. Only the request and the direct cancel ask for a reason.
QCoro::Task<> CargoCancellationButton::run(bool resume)
{
    if (m_busy)
        co_return;
    const bool paused = statusOf(m_trip) == QLatin1String("paused");
    const bool directCancel = m_traffic && !resume && !paused;
    Change change = Change::Request;
    DialogSpec spec;
    QString confirmLabel;
    bool withReason = false;
    QString text;
    if (!m_traffic) {
        spec.title = quorvane::tr("Cancelar carga");
        text = quorvane::tr("El viaje quedará en pausa hasta que tráfico lo reanude o confirme la cancelación.");
        confirmLabel = quorvane::tr("Poner en pausa");
        withReason = true;
    } else if (resume) {
        change = Change::Resume;
        spec.title = quorvane::tr("Reanudar viaje");
        text = quorvane::tr("El viaje volverá a estar activo y conservará sus horas e historial.");
        confirmLabel = quorvane::tr("Reanudar viaje");
    } else if (directCancel) {
        change = Change::Cancel;
        spec.title = quorvane::tr("Confirmar cancelación");
        text = quorvane::tr("El viaje se cancelará y su historial se conservará.");
        confirmLabel = quorvane::tr("Confirmar cancelación");
        withReason = true;
    } else {
        change = Change::Confirm;
        spec.title = quorvane::tr("Confirmar cancelación");
        // Traffic confirms against the reason recorded on the trip, so that reason is the dialog's
        // text; it is empty when none was recorded.
        const QJsonValue reason = m_trip.value(QStringLiteral("cancellation_reason"));
        text = reason.isUndefined() || reason.isNull() ? QString() : jsonText(reason);
        confirmLabel = quorvane::tr("Confirmar cancelación");
    }
    // Worked out before the dialog opens, so a trip without an id ends here and the user is not
    // asked for nothing.
    const std::optional<QString> path = cargoChangePath(m_trip, changeName(change));
    if (!path)
        co_return;
    auto reason = std::make_shared<QString>();
    spec.content = dialogContent(text, withReason, reason);
    spec.buttons = { { quorvane::tr("Cancelar"), false, false }, { confirmLabel, true, true } };

    QPointer<CargoCancellationButton> guard(this);
    QCoro::Task<QVariant> dialog = showDialog(this, std::move(spec));
    const QVariant answer = co_await std::move(dialog);
    // The owner may have rebuilt the control while the dialog was open. The guard has to be tested
    // first, since isVisible already uses this object.
    if (!guard || !isVisible())
        co_return;
    // Only a true answer goes on; an answer that is not a bool counts as a no.
    if (answer.typeId() != QMetaType::Bool || !answer.toBool())
        co_return;
    // Resume and confirm send this object empty; the other two add the reason as "note".
    QJsonObject body;
    if (withReason) {
        const std::optional<QString> note = cargoReason(*reason);
        // The dialog is already closed at this point, so the user has to start again, with an
        // empty field.
        if (!note) {
            showTransientMessage(this, quorvane::tr("Indica un motivo"));
            co_return;
        }
        body.insert(QStringLiteral("note"), *note);
    }

    // Busy starts only now, so a declined dialog or a short reason leaves the buttons as they
    // were.
    setBusy(true);
    // Copied into the coroutine, because the control and its members may be destroyed while the
    // request or the callback is running.
    QuorvaneApi *api = m_api;
    Changed onChanged = m_onChanged;
    std::optional<QString> failure;
    try {
        const QString target = *path;
        co_await api->post(target, body);
        // Awaited inside the try and while still busy, so an exception from the owner's reload is
        // reported like one from the request.
        if (onChanged)
            co_await onChanged();
    } catch (const std::exception &error) {
        // Only stored here; showing it needs the control, whose existence is checked next.
        failure = failureText(error);
    }
    // The usual end after a success whose callback replaced this control: nothing of it may be
    // touched any more.
    if (!guard)
        co_return;
    if (failure && isVisible())
        showTransientMessage(this, UiStrings::serverError(*failure));
    setBusy(false);
}

} // namespace quorvane
