// Opening a trip, the trip sheet and the trip actions the shell hands to the trip pages.

#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/planning/trip_planner_page.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/documents/albaran_page.h"
#include "quorvane/documents/deca_page.h"
#include "quorvane/ui/profile_phone.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/office/trip_invoice_page.h"
#include "quorvane/ui/page_result.h"
#include "quorvane/shell/shell_trip_albarans.h"
#include "quorvane/shell/shell_trip_sheet.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/trips/driver_journeys_page.h"
#include "quorvane/trips/incident_center_page.h"
#include "quorvane/trips/incident_detail_page.h"
#include "quorvane/trips/incident_report_page.h"
#include "quorvane/trips/trip_stops_page.h"
#include "quorvane/trailers/move_trailer_page.h"
#include "quorvane/ui/text_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace quorvane {

// The shell's helpers for the trip pages: the callbacks the shell hands them.
struct ShellTripOps
{
    // The incident detail's callbacks: open a trip, its documents (the delivery notes for traffic, the carta de
    // porte otherwise), the trailer relocation, and for traffic a chat with and a call to the reporter.
    static IncidentDetailInputs incidentInputs(AuthenticatedShell *shell, const QString &incidentId)
    {
        // The callbacks built here are stored by a page and may run after the shell has been
        // destroyed. A QPointer turns null at that moment, so each callback tests it before it
        // calls the shell.
        QPointer<AuthenticatedShell> guard(shell);
        // The role is read once, while the inputs are built. The page's flag, the choice in the
        // documents callback and the presence of chat and call all rest on this one value, so they
        // agree with each other for as long as the page is open.
        const bool traffic = shell->traffic();
        IncidentDetailInputs inputs;
        inputs.incidentId = incidentId;
        inputs.traffic = traffic;
        inputs.memberId = shell->myId();
        inputs.openTrip = [guard](QJsonObject trip) { return guard ? guard->openTrip(trip) : done(); };
        inputs.documents = [guard, traffic](QJsonObject trip) {
            if (!guard)
                return done();
            return traffic ? guard->showTripAlbaran(trip) : guard->openDeCA(trip);
        };
        // The page passes its own widget as the context, so the relocation page is pushed from
        // there and not from the shell. The shell is needed only for its api.
        inputs.moveTrailer = [guard](QWidget *context, QString id) {
            return moveTrailerPage(context, guard ? guard->api() : nullptr, id);
        };
        // For anyone but traffic the function ends here, which leaves chat and call as empty
        // std::function objects. Code that uses these inputs must test them before calling,
        // because invoking an empty std::function throws.
        if (!traffic)
            return inputs;
        inputs.chat = [guard](IncidentRecord incident) {
            if (guard)
                guard->openConversation(jsonText(incident.value(QStringLiteral("reporter_id"))),
                    optionalJsonText(incident, QStringLiteral("driver_name")));
        };
        inputs.call = [guard](IncidentRecord incident) {
            if (guard)
                guard->dial(optionalJsonText(incident, QStringLiteral("telephone")));
        };
        return inputs;
    }

    // The trailer relocation of an incident: its answer, or nothing when the user left the page.
    static QCoro::Task<std::optional<QJsonObject>> moveTrailerPage(
        QWidget *context, QuorvaneApi *api, QString incidentId)
    {
        // A QCoro task starts running as soon as it is created, so the page is already being
        // pushed on this line. The next line only waits for its result.
        QCoro::Task<QVariant> pushed = Navigator::pushOver(context, new MoveTrailerPage(api, incidentId));
        const QVariant result = co_await std::move(pushed);
        co_return pageRecord(result);
    }

    // The trip detail with the shell's trip actions. The actions bound to the trip read the one record the page
    // keeps current, not the copy the shell held when it opened the page.
    static TripStopsPage *tripStopsPage(AuthenticatedShell *shell, const QJsonObject &trip, const QString &tripId,
        const std::optional<QJsonArray> &stops)
    {
        QPointer<AuthenticatedShell> guard(shell);
        const bool traffic = shell->traffic();
        // One heap copy of the trip is shared between the page and the bound actions. When the
        // page changes the contents of this object, the next action sees the change. Pointing the
        // page at a different object would break that link.
        TripRef shared = std::make_shared<QJsonObject>(trip);
        using Action = QCoro::Task<> (AuthenticatedShell::*)(QJsonObject);
        // Turns a shell method that takes a trip into a callback without arguments. The record is
        // dereferenced when the callback runs, and the method takes it by value, so an action
        // works on the trip as it stood when it was triggered, even if the record changes while
        // the action is suspended.
        auto bound = [guard, shared](Action action) -> std::function<QCoro::Task<>()> {
            return [guard, shared, action]() { return guard ? (guard.data()->*action)(*shared) : done(); };
        };
        TripStopsCallbacks callbacks;
        callbacks.refresh = [guard]() { return guard ? guard->refresh() : done(); };
        callbacks.closeTrip = [guard](QString id) { return guard ? guard->closeTrip(id) : done(); };
        callbacks.openDeCA = bound(&AuthenticatedShell::openDeCA);
        callbacks.openInvoice = bound(&AuthenticatedShell::openInvoice);
        callbacks.openAlbaran = bound(&AuthenticatedShell::showTripAlbaran);
        // The two roles get different callbacks: traffic can list the incidents and edit the trip,
        // the others can report an incident. The callbacks of the other role stay empty.
        if (traffic) {
            callbacks.showIncidents = bound(&AuthenticatedShell::showTripIncidents);
            // This one is not bound to the shared record: the page supplies the trip to edit as an
            // argument.
            callbacks.editTrip = [guard](QJsonObject current) {
                return guard ? guard->editAssignedJourney(current) : done();
            };
        } else {
            callbacks.reportIncident = bound(&AuthenticatedShell::reportIncident);
        }
        // The shared record can be moved here because each bound action already holds its own
        // reference to it. The page is created without a parent at this point, so the caller has
        // to push it.
        return new TripStopsPage(
            shell->api(), tripId, traffic, shell->contractor(), stops, std::move(callbacks), std::move(shared));
    }

    // A task that has nothing to wait for. The callbacks return it when the shell is gone, so a
    // caller can await the result in the same way in both cases.
    static QCoro::Task<> done() { co_return; }
};

// Builds the driver's trip list and registers an updater for it. The same inputs function serves
// both the first display and later updates, so a new input needs to be added in one place only.
QWidget *AuthenticatedShell::driverJourneysPage()
{
    QPointer<AuthenticatedShell> guard(this);
    // Each call takes a fresh snapshot of the profile, photo, company, counters and offers. The
    // values are copies, so a later change in the shell reaches the page only when the updater
    // runs again.
    auto inputs = [guard]() {
        DriverJourneysInputs in;
        AuthenticatedShell *shell = guard.data();
        in.profile = shell->effectiveProfile();
        in.photo = shell->m_ownPhoto;
        const QString companyName = jsonText(shell->m_company.value(QStringLiteral("name")));
        // An empty company name is replaced by a fixed title, so the heading is not left blank.
        in.companyName = companyName.isEmpty() ? QStringLiteral("Quorvane") : companyName;
        in.onOpenTrip = [guard](QJsonObject trip) { return guard ? guard->openTrip(trip) : ShellTripOps::done(); };
        in.onOpenDeCA = [guard](QJsonObject trip) { return guard ? guard->openDeCA(trip) : ShellTripOps::done(); };
        in.onTripIncidents = [guard](QJsonObject trip) {
            if (guard)
                guard->ownTripIncidents(trip);
        };
        // The section change is immediate and there is nothing to wait for, but the callback has
        // to return a task, hence the finished one.
        in.onProfile = [guard]() -> QCoro::Task<> {
            if (guard)
                guard->goSection(ShellSection::profile);
            return ShellTripOps::done();
        };
        in.onExtras = [guard]() {
            if (!guard)
                return;
            // The section is switched first and the offers are requested afterwards, so the user
            // is taken there without waiting for the load.
            guard->goSection(ShellSection::offers);
            guard->loadOffers();
        };
        in.onNotifications = [guard]() {
            if (guard)
                guard->goSection(ShellSection::notifications);
        };
        in.onChat = [guard]() {
            if (guard)
                guard->goSection(ShellSection::chat);
        };
        in.unreadChat = shell->m_counts.chat;
        in.unreadNotifications = shell->m_counts.notifications;
        in.incidentsByTrip = shell->m_counts.incidentsByTrip;
        in.hasOffers = !shell->m_offers.isEmpty();
        return in;
    };
    auto *page = new DriverJourneysPage(m_api, inputs());
    // The generation is part of the key: generation 4 gives "driver-trips-4", and a page built
    // after the counter has moved on carries a different key.
    page->setProperty("pageKey", QStringLiteral("driver-trips-%1").arg(m_journeysGeneration));
    QPointer<DriverJourneysPage> pageGuard(page);
    // The updater is kept in the shell and can outlive the page, so it holds the page through a
    // QPointer and does nothing once the page is deleted. Assigning it replaces the updater that
    // was registered before.
    m_pageUpdater = [pageGuard, inputs]() {
        if (pageGuard)
            pageGuard->setInputs(inputs());
    };
    return page;
}

// Chooses between two views: a trip with stops opens the full stops page, one without stops opens
// a bottom sheet with actions. The trip is taken by value because the coroutine suspends, and a
// reference could refer to an object that is gone by the time it resumes.
QCoro::Task<> AuthenticatedShell::openTrip(QJsonObject trip)
{
    if (!shown() || !m_api)
        co_return;
    const QString tripId = jsonText(trip.value(QStringLiteral("id")));
    if (tripId.isEmpty())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;

    // A trip that carries its stops hands none to the page, which then loads them itself.
    const QJsonValue carried = trip.value(QStringLiteral("stops"));
    std::optional<QJsonArray> fetched;
    // An empty array counts as no stops. With "stops": [] the list is requested from the server;
    // if 3 stops come back they are handed to the page, and if none come back the sheet is shown
    // instead.
    bool hasStops = carried.isArray() && !carried.toArray().isEmpty();
    if (!hasStops) {
        // The handler only records the text, so the check of the shell below covers success and
        // failure alike before anything is displayed.
        std::optional<QString> failure;
        try {
            const QString path = tripPath(tripId, QStringLiteral("/stops"));
            QJsonArray stops = co_await api->getList(path);
            fetched = stops;
        } catch (const std::exception &error) {
            failure = failureText(error);
        }
        // The shell may have been destroyed or hidden during the wait. The guard must be tested
        // first, since shown() is itself a member call; the same pair of tests follows the other
        // waits in these methods.
        if (!guard || !shown())
            co_return;
        if (failure) {
            showError(*failure);
            co_return;
        }
        // A failed request has already returned above, so the list is certain to be set here.
        hasStops = !fetched->isEmpty();
    }

    if (hasStops) {
        TripStopsPage *page = ShellTripOps::tripStopsPage(this, trip, tripId, fetched);
        co_await Navigator::pushOver(this, page);
        co_return;
    }

    auto *sheet = new ShellTripSheet(api, trip, traffic(), contractor());
    const QVariant chosen = co_await showBottomSheet(this, sheet);
    if (!guard || !shown())
        co_return;
    // The sheet has closed; now the chosen action runs.
    const QString action = chosen.toString();
    // The sheet answers with a text key and at most one branch runs. A change already made inside
    // the sheet needs only a refresh; the other branches start the action, with the full trip or
    // just its id as the method requires.
    if (action == ShellTripSheet::changedResult)
        co_await refresh();
    else if (action == tripSheetActionKey(TripSheetAction::ReportIncident))
        co_await reportIncident(trip);
    else if (action == tripSheetActionKey(TripSheetAction::EditTrip))
        co_await editAssignedJourney(trip);
    else if (action == tripSheetActionKey(TripSheetAction::CartaDePorte))
        co_await openDeCA(trip);
    else if (action == tripSheetActionKey(TripSheetAction::Invoice))
        co_await openInvoice(trip);
    else if (action == tripSheetActionKey(TripSheetAction::FinishUnload))
        co_await finishUnload(tripId);
    else if (action == tripSheetActionKey(TripSheetAction::CloseTrip))
        co_await closeTrip(tripId);
    else if (action == tripSheetActionKey(TripSheetAction::CancelTrip))
        co_await cancelTrip(tripId);
    else if (action == tripSheetActionKey(TripSheetAction::ConsultAlbarans))
        co_await showTripAlbaran(trip);
    // "keepOpen" and a dismissed sheet do nothing more.
}

// Maps a status code to its translated label, for example "in_progress" to "En curso".
QString AuthenticatedShell::stateText(const QString &status)
{
    if (status == QLatin1String("scheduled"))
        return quorvane::tr("Programado");
    if (status == QLatin1String("in_progress"))
        return quorvane::tr("En curso");
    if (status == QLatin1String("open"))
        return quorvane::tr("Viaje abierto");
    if (status == QLatin1String("closed"))
        return quorvane::tr("Cerrado");
    if (status == QLatin1String("paused"))
        return quorvane::tr("En pausa");
    if (status == QLatin1String("cancelled"))
        return quorvane::tr("Cancelado");
    if (status == QLatin1String("transferred"))
        return quorvane::tr("Transferido");
    // An unknown status is shown as it came, untranslated, so a new code stays visible instead of
    // giving an empty label.
    return status;
}

// Asks for a reason in a dialog, posts the cancellation with it and refreshes the shell. Nothing
// is sent unless the user confirms with a reason that is not blank.
QCoro::Task<> AuthenticatedShell::cancelTrip(QString tripId)
{
    if (!shown() || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;

    // The reason is mandatory: the confirmation stays unavailable while the trimmed reason is empty.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("cancelTripDialog"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *label = plainLabel(quorvane::tr("Motivo obligatorio"));
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("cancelReason"));
    field->setPlaceholderText(quorvane::tr("Motivo obligatorio"));
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *back = textButton(new QPushButton(quorvane::tr("Volver")));
    back->setObjectName(QStringLiteral("cancelTripBack"));
    // In a QDialog, push buttons are auto-default, and Enter in the field could press one of them.
    // With this off on both buttons, Enter is handled only by the returnPressed connection below.
    back->setAutoDefault(false);
    auto *confirm = outlinedButton(new QPushButton(quorvane::tr("Confirmar cancelación")));
    confirm->setObjectName(QStringLiteral("cancelTripConfirm"));
    confirm->setAutoDefault(false);
    // textChanged fires only when the text changes, so the initial disabled state has to be set by
    // hand.
    confirm->setEnabled(false);
    row->addWidget(back);
    row->addWidget(confirm);
    column->addLayout(row);
    // The dialog's widgets are gone by the time the answer is read: the reason is kept aside.
    auto reason = std::make_shared<QString>();
    // The reason is updated on each edit and stored trimmed: three spaces give an empty reason and
    // keep the button disabled, while " avería " is stored as "avería".
    QObject::connect(field, &QLineEdit::textChanged, confirm, [reason, confirm](const QString &text) {
        *reason = text.trimmed();
        confirm->setEnabled(!reason->isEmpty());
    });
    QObject::connect(back, &QPushButton::clicked, back, [back]() { closeOverlay(back, false); });
    // The Return key reaches this function without going through the button, so a disabled button
    // does not stop it. The reason is therefore tested here as well.
    auto accept = [reason, confirm]() {
        if (!reason->isEmpty())
            closeOverlay(confirm, true);
    };
    QObject::connect(confirm, &QPushButton::clicked, confirm, accept);
    QObject::connect(field, &QLineEdit::returnPressed, confirm, accept);

    DialogSpec spec;
    spec.title = quorvane::tr("Cancelar viaje");
    spec.content = content;
    const QVariant answer = co_await showDialog(this, spec);
    if (!guard || !shown())
        co_return;
    // Only a real boolean true counts as confirmation. The type is checked because QVariant
    // converts other values too: a non-empty text such as "yes" would also give true from
    // toBool().
    const bool confirmed = answer.typeId() == QMetaType::Bool && answer.toBool();
    if (!confirmed || reason->isEmpty())
        co_return;

    try {
        const QString path = tripPath(tripId, QStringLiteral("/cancel"));
        // The server receives the trimmed text that enabled the button, not the raw contents of
        // the field.
        const QJsonObject body { { QStringLiteral("note"), *reason } };
        co_await api->post(path, body);
        if (!guard || !shown())
            co_return;
        // The refresh lies inside the try block, so an exception from it is reported in the same
        // way as a failed cancellation.
        co_await refresh();
    } catch (const std::exception &error) {
        if (guard && shown())
            showError(failureText(error));
    }
}

// Closes a trip for a contractor: choose the delivery notes, upload them, post the close and
// refresh. For other roles it returns at once without a message.
QCoro::Task<> AuthenticatedShell::closeTrip(QString tripId)
{
    if (!contractor() || !shown() || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    try {
        const QList<TripAlbaran> albarans = co_await selectTripAlbarans(this);
        // An empty selection ends the operation silently, so a trip is not closed from here
        // without at least one note.
        if (!guard || !shown() || albarans.isEmpty())
            co_return;
        // Every note is uploaded, one after the other, before the trip is closed: a failed upload leaves it open.
        const QString documentsPath = tripPath(tripId, QStringLiteral("/documents"));
        // The order matters. If the second of three uploads throws, the first note is already on
        // the server, the third is not tried and the close request is not sent. Leaving the shell
        // between uploads stops the loop at the same point.
        for (const TripAlbaran &albaran : albarans) {
            QByteArray bytes = albaran.bytes;
            QString path = documentsPath;
            QString fileName = albaran.fileName;
            QString contentType = albaran.contentType;
            co_await api->upload(bytes, path, fileName, contentType);
            if (!guard || !shown())
                co_return;
        }
        const QString closePath = tripPath(tripId, QStringLiteral("/close"));
        const QJsonObject body;
        co_await api->post(closePath, body);
        if (!guard || !shown())
            co_return;
        co_await refresh();
        // showError also carries this success message. It comes after the refresh, so it appears
        // only when the uploads, the close and the refresh have all gone through.
        if (guard && shown())
            showError(quorvane::tr("Viaje cerrado y albaranes enviados."));
    } catch (const std::exception &error) {
        if (guard && shown())
            showError(failureText(error));
    }
}

// Records the end of unloading as an event of the trip, with no confirmation step of its own.
QCoro::Task<> AuthenticatedShell::finishUnload(QString tripId)
{
    if (!shown() || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    try {
        const QString path = tripPath(tripId, QStringLiteral("/events"));
        const QJsonObject body { { QStringLiteral("event"), QStringLiteral("finish_unload") } };
        co_await api->post(path, body);
        if (!guard || !shown())
            co_return;
        co_await refresh();
        // Only contractors are moved to the profile section, and only after the refresh has
        // completed without an exception.
        if (guard && shown() && contractor())
            goSection(ShellSection::profile);
    } catch (const std::exception &error) {
        if (guard && shown())
            showError(failureText(error));
    }
}

QCoro::Task<> AuthenticatedShell::openDeCA(QJsonObject trip)
{
    if (!shown() || !api())
        co_return;
    // The wait lasts until the pushed page gives its result, so a caller that awaits this method
    // resumes after the user has left the document.
    co_await Navigator::pushOver(this, new DeCAPage(api(), trip));
}

// Opens the delivery note page. A trip without an id is ignored, because the check comes before
// the page is created.
QCoro::Task<> AuthenticatedShell::showTripAlbaran(QJsonObject trip)
{
    if (!shown() || jsonText(trip.value(QStringLiteral("id"))).isEmpty())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    // The page can lead on to the carta de porte. The callback keeps its own copy of the trip, so
    // it does not depend on this coroutine's parameters, and it ignores the returned task because
    // nothing follows it.
    auto *page = new AlbaranPage(api(), trip, [guard, trip]() {
        if (guard)
            guard->openDeCA(trip);
    });
    co_await Navigator::pushOver(this, page);
}

QCoro::Task<> AuthenticatedShell::openInvoice(QJsonObject trip)
{
    if (!shown())
        co_return;
    auto *page = new TripInvoicePage(api(), trip, role());
    co_await Navigator::pushOver(this, page);
}

// Opens the planner on an existing trip and refreshes only if the planner returns a record.
QCoro::Task<> AuthenticatedShell::editAssignedJourney(QJsonObject trip)
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    try {
        TripPlanInputs inputs;
        inputs.trip = trip;
        auto *page = new TripPlannerPage(api(), inputs);
        const QVariant result = co_await Navigator::pushOver(this, page);
        // Leaving the planner without a record ends here: no refresh and no message, as nothing
        // was reported as changed.
        if (!guard || !shown() || !pageRecord(result))
            co_return;
        co_await refresh();
        if (guard && shown())
            showError(quorvane::tr("Viaje actualizado"));
    } catch (const std::exception &error) {
        if (guard && shown())
            showError(failureText(error));
    }
}

QCoro::Task<> AuthenticatedShell::reportIncident(QJsonObject trip)
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    auto *page = new IncidentReportPage(api(), trip);
    const QVariant result = co_await Navigator::pushOver(this, page);
    if (!guard || !shown())
        co_return;
    // Only a boolean true from the page counts as a sent report. Going back without sending yields
    // no such value, so neither the message nor the badge update follows.
    if (result.typeId() != QMetaType::Bool || !result.toBool())
        co_return;
    showError(quorvane::tr("Incidencia enviada al equipo de tráfico."));
    co_await refreshIncidentBadge();
}

// Opens the incident centre limited to one trip. A chosen incident opens through
// openIncidentDetails, which pushes its page from the shell and refreshes the badge on return.
QCoro::Task<> AuthenticatedShell::showTripIncidents(QJsonObject trip)
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    IncidentCenterInputs inputs;
    inputs.traffic = traffic();
    inputs.tripFilter = jsonText(trip.value(QStringLiteral("id")));
    inputs.openDetail = [guard](QString id) { return guard ? guard->openIncidentDetails(id) : ShellTripOps::done(); };
    co_await Navigator::pushOver(this, new IncidentCenterPage(api(), std::move(inputs)));
    if (!guard || !shown())
        co_return;
    // The badge is refreshed on return whatever the user did there, because the pages give no
    // result that tells whether the count has changed.
    co_await refreshIncidentBadge();
}

// Opens one incident with the callbacks that suit the user's role. An empty id is ignored.
QCoro::Task<> AuthenticatedShell::openIncidentDetails(QString incidentId)
{
    if (!shown() || incidentId.isEmpty())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    auto *page = new IncidentDetailPage(api(), ShellTripOps::incidentInputs(this, incidentId));
    co_await Navigator::pushOver(this, page);
    if (!guard || !shown())
        co_return;
    co_await refreshIncidentBadge();
}

QCoro::Task<> AuthenticatedShell::ownTripIncidents(QJsonObject trip)
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    // A trip that has no entry in the counters counts as 0. The number is read once, before the
    // sheet opens, so the label does not follow later changes.
    const int unseen = m_counts.incidentsByTrip.value(jsonText(trip.value(QStringLiteral("id"))), 0);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("ownTripIncidents"));
    auto *column = new QVBoxLayout(content);
    const QString reportKey = QStringLiteral("report");
    const QString listKey = QStringLiteral("list");
    auto *report = outlinedButton(new QPushButton(quorvane::tr("Comunicar incidencia")));
    report->setObjectName(QStringLiteral("ownTripIncidentsReport"));
    // The button only closes the sheet with a key. The matching page is opened further down, after
    // the sheet has answered, so it does not appear under an open sheet.
    QObject::connect(report, &QPushButton::clicked, report, [report, reportKey]() { closeOverlay(report, reportKey); });
    auto *list = outlinedButton(new QPushButton(quorvane::tr("Ver incidencias ({0} sin ver)", unseen)));
    list->setObjectName(QStringLiteral("ownTripIncidentsList"));
    QObject::connect(list, &QPushButton::clicked, list, [list, listKey]() { closeOverlay(list, listKey); });
    column->addWidget(report);
    column->addWidget(list);

    const QVariant chosen = co_await showBottomSheet(this, content);
    if (!guard || !shown())
        co_return;
    // The two keys are the only answers that lead anywhere; a dismissed sheet matches neither and
    // the method simply ends.
    if (chosen.toString() == reportKey)
        co_await reportIncident(trip);
    else if (chosen.toString() == listKey)
        co_await showTripIncidents(trip);
}

void AuthenticatedShell::dial(const std::optional<QString> &phone)
{
    if (!shown())
        return;
    // The number is shown over whatever page is on top (an incident page, usually), not only over the shell.
    QWidget *context = this;
    // Without a navigator, or with no current page in it, the shell itself remains the context.
    if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage())
        context = navigator->currentPage();
    // A missing number is passed on as an empty string, so openProfilePhone is called in both
    // cases.
    openProfilePhone(context, phone.value_or(QString()));
}

} // namespace quorvane
