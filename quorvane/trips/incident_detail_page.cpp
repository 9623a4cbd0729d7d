/*
 * Shows one incident and carries out the actions that its state and the viewer's role allow.
 * load() fetches the record, draws it and then marks it as read; post() sends an action and, once
 * accepted, loads again. Both end in render(), which builds the form's contents anew from
 * m_incident, m_error and m_busy, with incidentDetailActions() choosing the decision controls.
 * m_loads numbers the loads so that only the newest may write its result, and m_busy holds back a
 * second action. Chat, calls, documents, the trip view and the trailer move are handed to
 * callbacks in m_inputs.
 */
#include "quorvane/trips/incident_detail_page.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trips/cargo_cancellation_button.h"
#include "quorvane/trips/delivery_refusal.h"
#include "quorvane/trips/trip_looks.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <chrono>

namespace quorvane {

namespace {

QString textOf(const QJsonObject &record, const char *key)
{
    const QJsonValue v = record.value(QLatin1String(key));
    return v.isUndefined() || v.isNull() ? QString() : jsonText(v);
}

QLabel *line(const QString &text, int pixelSize = 0, bool bold = false, const char *name = nullptr)
{
    auto *label = plainLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (name)
        label->setObjectName(QLatin1String(name));
    if (pixelSize || bold) {
        QFont font = label->font();
        if (pixelSize)
            font.setPixelSize(pixelSize);
        font.setBold(bold);
        label->setFont(font);
    }
    return label;
}

// Stacks the widgets in list order. Adding them to the layout makes them children of the box,
// which then deletes them; a widget made but never passed on has to be disposed of by whoever made
// it.
QWidget *column(const QList<QWidget *> &children)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *child : children)
        layout->addWidget(child);
    return box;
}

// A filled button for the incident's main decisions, an outlined one for the others.
QPushButton *actionButton(const char *name, const QString &label, bool filled, bool busy)
{
    QPushButton *button = filled ? stepButton(new QPushButton(label)) : outlinedButton(new QPushButton(label));
    button->setObjectName(QLatin1String(name));
    button->setProperty("filled", filled);
    // Fixed when the button is built. Nothing enables it later: render() makes a new button after
    // m_busy changes.
    button->setEnabled(!busy);
    return button;
}

// A full-width row that opens what it names, with its icon of the set.
QPushButton *linkRow(const char *name, const QString &label, const QString &icon)
{
    auto *button = rowButton(new QPushButton(label));
    button->setObjectName(QLatin1String(name));
    button->setIcon(themedIcon(icon, AppTheme::primary));
    button->setIconSize(QSize(20, 20));
    return button;
}

} // namespace

// Only the id goes through ApiPath::segment(); the rest is appended as given and so must bring its
// own slash. Id 42 with "/read" gives "/incidents/42/read".
QString incidentPath(const QString &incidentId, const QString &below)
{
    return QStringLiteral("/incidents/") + ApiPath::segment(incidentId) + below;
}

// Gathers the trip's fields from the incident under the names a trip record uses. Missing or null
// fields are left out: a trip_reference of "V-7" with a null trip_status gives a reference and no
// status. The id is left out when empty, so render() can test contains("id") to know whether there
// is a trip to open.
QJsonObject incidentTripMap(const IncidentRecord &incident)
{
    QJsonObject trip;
    const QString tripId = incidentTripId(incident);
    if (!tripId.isEmpty())
        trip.insert(QStringLiteral("id"), tripId);
    const std::pair<const char *, const char *> keys[] = { { "reference", "trip_reference" },
        { "origin", "origin" }, { "destination", "destination" }, { "status", "trip_status" } };
    for (const auto &[to, from] : keys) {
        const QJsonValue v = incident.value(QLatin1String(from));
        if (!v.isUndefined() && !v.isNull())
            trip.insert(QLatin1String(to), v);
    }
    return trip;
}

// Decides from the record alone, without touching the page. An unpaid incident shows how the roles
// take turns: with status "open" traffic gets markPaid, with "pending_confirmation" the other side
// gets confirmPayment and traffic gets neither button.
IncidentDetailActions incidentDetailActions(const IncidentRecord &incident, bool traffic)
{
    IncidentDetailActions actions;
    const QString kind = textOf(incident, "kind");
    const QString status = textOf(incident, "status");
    const bool resolved = status == QLatin1String("resolved");
    const bool hasTrip = !incidentTripId(incident).isEmpty();
    if (traffic) {
        actions.moveTrailer = incident.value(QStringLiteral("can_move_trailer")).toBool(false);
        actions.cargoDecision = hasTrip && kind == QLatin1String("cargo_cancellation") && !resolved;
        // The three kinds left out are closed in other ways: unpaid through the payment steps, a
        // cargo cancellation through its resume or confirm decision, a refused delivery through
        // the refusal control.
        actions.resolve = !resolved && kind != QLatin1String("unpaid") && kind != QLatin1String("cargo_cancellation")
            && kind != QLatin1String("delivery_refused");
        actions.markPaid = kind == QLatin1String("unpaid") && status == QLatin1String("open");
    } else {
        actions.confirmPayment = kind == QLatin1String("unpaid") && status == QLatin1String("pending_confirmation");
    }
    const QJsonValue refusal = incident.value(QStringLiteral("delivery_refusal"));
    // This one does not depend on the role. Both ids are required because DeliveryRefusalControl
    // is built from the trip's id and the stop's id.
    actions.refusal = hasTrip && refusal.isObject() && !textOf(refusal.toObject(), "stop_id").isEmpty();
    return actions;
}

// render() comes before load() so that the progress bar is there while the first answer is
// awaited. The page has no poller: it loads here, on request and after an action.
IncidentDetailPage::IncidentDetailPage(QuorvaneApi *api, IncidentDetailInputs inputs, QWidget *parent)
    : QWidget(parent), m_api(api), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("incidentDetailPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const PageBar bar = makePageBar(this, QStringLiteral("incidentDetail"), [this]() { load(); });
    m_title = bar.title;
    outer->addWidget(bar.widget);
    m_form = new FormLayout({});
    outer->addWidget(m_form, 1);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();
    load();
}

void IncidentDetailPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        load();
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<> IncidentDetailPage::load()
{
    if (!m_api)
        co_return;
    // Each load takes the next number, and a newer one overtakes those still waiting. If load 4 is
    // answered after load 5 has started, it finds m_loads at 5 and leaves without changing
    // anything.
    const quint64 generation = ++m_loads;
    QPointer<IncidentDetailPage> self(this);
    QuorvaneApi *api = m_api;
    const QString path = incidentPath(m_inputs.incidentId);
    std::optional<QString> failure;
    try {
        QJsonObject answer = co_await api->get(path);
        // Only the newest load's answer is shown: an older one would bring back a state an action changed.
        if (!self || generation != m_loads)
            co_return;
        m_incident = answer;
        render();
        // The read mark follows once the incident has been drawn.
        QCoro::Task<> frame = QCoro::sleepFor(std::chrono::milliseconds(0));
        // Even a zero sleep goes back through the event loop, where the page can be closed or a
        // newer load started; hence the same check again afterwards.
        co_await std::move(frame);
        if (!self || generation != m_loads)
            co_return;
        const QString readPath = incidentPath(m_inputs.incidentId, QStringLiteral("/read"));
        const QJsonObject empty;
        co_await api->post(readPath, empty);
        if (!self || generation != m_loads)
            co_return;
        // The error goes only after both requests have succeeded. If the read mark fails, the
        // incident drawn above stays on show with the error card over it.
        m_error.reset();
        render();
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // The failure of an overtaken load is dropped just like its answer, so it cannot put an error
    // over newer content.
    if (failure && self && generation == m_loads) {
        m_error = failure;
        render();
    }
}

QCoro::Task<> IncidentDetailPage::post(QString path, QJsonObject body)
{
    // Busy keeps one action at a time; the reload after an accepted post clears the error when it succeeds.
    QPointer<IncidentDetailPage> self(this);
    QuorvaneApi *api = m_api;
    if (!api)
        co_return;
    // post() does not test m_busy itself; action() and cancellationDecision() do so before calling
    // it. The render() that follows draws the action buttons disabled.
    m_busy = true;
    render();
    std::optional<QString> failure;
    try {
        co_await api->post(path, body);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!self)
        co_return;
    if (!failure) {
        // Awaited with m_busy still set, so the buttons stay disabled until the new state is drawn
        // and a second click cannot act on the old status. load() keeps a request's failure in
        // m_error instead of throwing it, so control comes back here and m_busy is released.
        co_await load();
        if (!self)
            co_return;
    } else {
        m_error = failure;
    }
    m_busy = false;
    render();
}

// The name becomes the last part of the path: "resolve" for incident 42 posts to
// "/incidents/42/resolve". The parameters are taken by value because the coroutine goes on after
// the caller's temporaries are gone.
QCoro::Task<> IncidentDetailPage::action(QString name, QJsonObject body)
{
    if (m_busy)
        co_return;
    const QString path = incidentPath(m_inputs.incidentId, QStringLiteral("/") + name);
    co_await post(path, body);
}

QCoro::Task<> IncidentDetailPage::cancellationDecision(bool resume)
{
    if (m_busy || !m_incident)
        co_return;
    // Worked out before the dialog opens, so the decision goes to the trip the user was asked
    // about even if a reload replaces m_incident meanwhile. Without a path no dialog is shown.
    const std::optional<QString> path
        = cargoChangePath(incidentTripMap(*m_incident), resume ? QStringLiteral("resume") : QStringLiteral("confirm"));
    if (!path)
        co_return;
    DialogSpec spec;
    spec.title = resume ? quorvane::tr("Reanudar viaje") : quorvane::tr("Confirmar cancelación");
    spec.text = textOf(*m_incident, "details");
    spec.buttons = { { quorvane::tr("Volver"), false, false }, { quorvane::tr("Confirmar"), true, true } };
    QPointer<IncidentDetailPage> self(this);
    QCoro::Task<QVariant> dialog = showDialog(this, std::move(spec));
    const QVariant answer = co_await std::move(dialog);
    // m_busy is tested again because another action may have started while the dialog was open.
    // Only a bool that is true counts as consent; an answer of any other type is taken as a no.
    if (!self || m_busy || answer.typeId() != QMetaType::Bool || !answer.toBool())
        co_return;
    const QString target = *path;
    const QJsonObject empty;
    co_await post(target, empty);
}

// The callback carries out the move and returns its result; no result means there is nothing to
// reload or announce. The page is reloaded before the message appears, so the message comes over
// the updated incident.
QCoro::Task<> IncidentDetailPage::moveTrailer()
{
    if (m_busy || !m_inputs.moveTrailer)
        co_return;
    QPointer<IncidentDetailPage> self(this);
    QCoro::Task<std::optional<QJsonObject>> pushed = m_inputs.moveTrailer(this, m_inputs.incidentId);
    const std::optional<QJsonObject> result = co_await std::move(pushed);
    if (!self || !result)
        co_return;
    co_await load();
    if (self)
        showTransientMessage(
            this, quorvane::tr("Remolque movido a {0}.", jsonText(result->value(QStringLiteral("parking_name")))));
}

// Has three cases: with neither incident nor error it shows the progress bar, with an error alone
// just the error card and retry, and with both the error card above the last incident received. It
// runs without an await, so the reference to *m_incident holds throughout; the click handlers
// below capture copies, since a later load replaces the record.
void IncidentDetailPage::render()
{
    m_title->setText(quorvane::tr("Detalle de incidencia"));
    QList<QWidget *> children;
    if (!m_incident && !m_error) {
        auto *progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("incidentDetailProgress"));
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        children << progress;
    }
    if (m_error) {
        QLabel *text = line(UiStrings::serverError(*m_error), 0, false, "incidentDetailError");
        text->setStyleSheet(QStringLiteral("color: #D32F2F;"));
        auto *retry = textButton(new QPushButton(quorvane::tr("Reintentar")));
        retry->setObjectName(QStringLiteral("incidentDetailRetry"));
        connect(retry, &QPushButton::clicked, this, [this]() { load(); });
        children << new SoftCard(column({ text, retry }));
    }
    if (!m_incident) {
        m_form->setChildren(children);
        emit rendered();
        return;
    }
    const IncidentRecord &incident = *m_incident;
    const bool traffic = m_inputs.traffic;
    const IncidentDetailActions actions = incidentDetailActions(incident, traffic);
    const QJsonObject trip = incidentTripMap(incident);
    // Zero marks a priority incident; a missing or non-numeric value counts as 1, an ordinary one.
    const bool priority = incident.value(QStringLiteral("priority")).toDouble(1) == 0;
    const QString status = textOf(incident, "status");

    // Header.
    auto *header = new QFrame;
    header->setObjectName(QStringLiteral("incidentDetailHeader"));
    header->setStyleSheet(QStringLiteral("#incidentDetailHeader { background: %1; border-radius: 14px; }")
            .arg(priority ? QStringLiteral("#FFF0D9") : QStringLiteral("white")));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->addWidget(new IncidentPulseIcon(false, 44), 0, Qt::AlignTop);
    // Resolved is tested first, so a resolved priority incident reads "Resuelta" while its header
    // keeps the priority colour. Any other status, "pending_confirmation" included, reads as open.
    const QString statusText = status == QLatin1String("resolved") ? quorvane::tr("Resuelta")
        : priority                                                  ? quorvane::tr("Prioridad · Abierta")
                                                                    : quorvane::tr("Abierta");
    headerRow->addWidget(column({ line(incidentLabel(incident), 24, true, "incidentDetailLabel"),
                             line(statusText, 0, false, "incidentDetailStatus"),
                             line(incidentTime(incident.value(QStringLiteral("created_at")))) }),
        1);
    children << header;

    // Description.
    QLabel *details = line(textOf(incident, "details"), 0, false, "incidentDetailDetails");
    details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    children << new SoftCard(column({ line(quorvane::tr("Descripción"), 16, true), details }));

    // Driver.
    const QString driver = textOf(incident, "driver_name");
    const QString plate = textOf(incident, "plate");
    QList<QWidget *> driverParts { line(driver.isEmpty() ? quorvane::tr("Conductor") : driver, 18, true),
        line(quorvane::tr("Matrícula · {0}", plate.isEmpty() ? quorvane::tr("Sin matrícula") : plate)) };
    if (traffic && (m_inputs.chat || m_inputs.call)) {
        auto *contact = new QWidget;
        auto *contactRow = new QHBoxLayout(contact);
        contactRow->setContentsMargins(0, 0, 0, 0);
        // A member does not chat with themselves.
        const QString reporter = textOf(incident, "reporter_id");
        // An incident without a reporter id keeps the chat button, as nothing then says that the
        // reporter is this member.
        if (m_inputs.chat && (reporter.isEmpty() || reporter != m_inputs.memberId)) {
            // Passed as not busy, so contacting the driver stays possible while an action is being
            // sent.
            auto *chat = actionButton("incidentDetailChat", quorvane::tr("Chat"), false, false);
            chat->setIcon(themedIcon(QStringLiteral("chat_bubble"), AppTheme::primary));
            connect(chat, &QPushButton::clicked, this, [this, incident]() { m_inputs.chat(incident); });
            contactRow->addWidget(chat);
        }
        if (m_inputs.call) {
            auto *call = actionButton("incidentDetailCall", quorvane::tr("Llamar"), false, false);
            call->setIcon(themedIcon(QStringLiteral("call"), AppTheme::primary));
            connect(call, &QPushButton::clicked, this, [this, incident]() { m_inputs.call(incident); });
            contactRow->addWidget(call);
        }
        contactRow->addStretch(1);
        driverParts << contact;
    }
    children << new SoftCard(column(driverParts));

    // Trip.
    QWidget *divider = cardDivider();
    QPushButton *albaran
        = linkRow("incidentDetailDocuments", quorvane::tr("Ver albarán"), QStringLiteral("description"));
    connect(albaran, &QPushButton::clicked, this, [this, trip]() {
        if (m_inputs.documents)
            m_inputs.documents(trip);
    });
    QPushButton *route = linkRow("incidentDetailTrip", quorvane::tr("Ver viaje y ruta"), QStringLiteral("route"));
    connect(route, &QPushButton::clicked, this, [this, trip]() {
        if (m_inputs.openTrip)
            m_inputs.openTrip(trip);
    });
    QList<QWidget *> tripParts { line(quorvane::tr("Viaje {0}", textOf(incident, "trip_reference")), 18, true),
        line(incidentTime(incident.value(QStringLiteral("scheduled_at")))),
        line(quorvane::tr("Carga · {0}", textOf(incident, "origin"))),
        line(quorvane::tr("Descarga · {0}", textOf(incident, "destination"))), divider };
    // Without the trip's id the rows would open nothing.
    if (trip.contains(QStringLiteral("id"))) {
        tripParts << albaran << route;
    } else {
        // These rows were made without a parent and are not handed to column() here, so no widget
        // would ever delete them.
        albaran->deleteLater();
        route->deleteLater();
    }
    children << new SoftCard(column(tripParts));

    // The trailer move recorded by traffic.
    const QJsonValue moveValue = incident.value(QStringLiteral("trailer_move"));
    if (moveValue.isObject()) {
        const QJsonObject move = moveValue.toObject();
        QList<QWidget *> parts { line(quorvane::tr("Ubicación corregida por tráfico"), 0, true),
            line(textOf(move, "trailer_plate")), line(textOf(move, "parking_name")) };
        // Dock and declared time are optional and get a line only when present; the other fields
        // keep their line even when blank.
        if (!move.value(QStringLiteral("dock")).isUndefined() && !move.value(QStringLiteral("dock")).isNull())
            parts << line(quorvane::tr("Muelle {0}", textOf(move, "dock")));
        parts << line(quorvane::tr("Corregido por {0}", textOf(move, "actor_name")))
              << line(incidentTime(move.value(QStringLiteral("recorded_at"))));
        const QJsonValue declared = move.value(QStringLiteral("declared_stored_at"));
        if (!declared.isUndefined() && !declared.isNull())
            parts << line(quorvane::tr("Hora declarada por tráfico: {0}", incidentTime(declared)));
        parts << line(textOf(move, "reason"));
        auto *card = new SoftCard(column(parts));
        card->setObjectName(QStringLiteral("incidentDetailTrailerMove"));
        children << card;
    }

    // Needs both the record's permission and a callback to carry the move out; with either one
    // missing there is no button.
    if (actions.moveTrailer && m_inputs.moveTrailer) {
        auto *move = actionButton("incidentDetailMoveTrailer", quorvane::tr("Mover remolque"), true, m_busy);
        connect(move, &QPushButton::clicked, this, [this]() { moveTrailer(); });
        children << move;
    }
    if (actions.cargoDecision) {
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *resume = actionButton("incidentDetailResume", quorvane::tr("Reanudar viaje"), true, m_busy);
        resume->setIcon(themedIcon(QStringLiteral("play_arrow"), Qt::white));
        connect(resume, &QPushButton::clicked, this, [this]() { cancellationDecision(true); });
        auto *confirm = actionButton("incidentDetailConfirmCancel", quorvane::tr("Confirmar cancelación"), false, m_busy);
        connect(confirm, &QPushButton::clicked, this, [this]() { cancellationDecision(false); });
        rowLayout->addWidget(resume, 1);
        rowLayout->addWidget(confirm, 1);
        children << row;
    }
    if (actions.refusal) {
        const QJsonObject refusal = incident.value(QStringLiteral("delivery_refusal")).toObject();
        QPointer<IncidentDetailPage> self(this);
        children << new DeliveryRefusalControl(m_api, incidentTripId(incident), textOf(refusal, "stop_id"), traffic,
            false, refusal, [self]() -> QCoro::Task<> {
                // The control may call back after the page is gone, hence the QPointer. Returning
                // load()'s task lets the control wait until the reload has finished.
                if (self)
                    return self->load();
                // A task has to be returned in this case too; this empty coroutine gives one that
                // is already complete. Its lambda captures nothing, so it does not matter that the
                // closure ends at once.
                return []() -> QCoro::Task<> { co_return; }();
            });
    }
    if (actions.resolve) {
        auto *resolve = actionButton("incidentDetailResolve", quorvane::tr("Marcar como resuelta"), true, m_busy);
        resolve->setIcon(themedIcon(QStringLiteral("check"), Qt::white));
        // action() runs up to its first await inside the click itself, so m_busy is set before
        // another click can be handled. The returned task is not awaited; post() puts a failure
        // into m_error.
        connect(resolve, &QPushButton::clicked, this, [this]() { action(QStringLiteral("resolve")); });
        children << resolve;
    }
    if (actions.markPaid) {
        auto *paid = actionButton("incidentDetailMarkPaid", quorvane::tr("Marcar como pagado"), true, m_busy);
        connect(paid, &QPushButton::clicked, this, [this]() { action(QStringLiteral("mark-paid")); });
        children << paid;
    }
    if (actions.confirmPayment) {
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *yes = actionButton("incidentDetailReceived", quorvane::tr("Sí, recibido"), true, m_busy);
        // Both answers go to the same path and differ only in the body's "received" value, so a
        // "no" is sent to the server as well and not merely dismissed.
        connect(yes, &QPushButton::clicked, this, [this]() {
            action(QStringLiteral("confirm-payment"), QJsonObject { { QStringLiteral("received"), true } });
        });
        auto *no = actionButton("incidentDetailNotReceived", quorvane::tr("No recibido"), false, m_busy);
        connect(no, &QPushButton::clicked, this, [this]() {
            action(QStringLiteral("confirm-payment"), QJsonObject { { QStringLiteral("received"), false } });
        });
        rowLayout->addWidget(yes, 1);
        rowLayout->addWidget(no, 1);
        children << row;
    }
    // The signal follows once the form has its new contents; the early return above emits it too,
    // so listeners hear of every render.
    m_form->setChildren(children);
    emit rendered();
}

} // namespace quorvane
