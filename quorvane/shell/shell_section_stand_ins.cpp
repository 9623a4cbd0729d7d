#include "quorvane/shell/shell_section_stand_ins.h"

#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/json_values.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/shell/shell_stand_ins.h"

#include <QJsonArray>
#include <QLayout>
#include <QPointer>
#include <QToolButton>

namespace quorvane {

namespace {

// The first record of a list, none when the list holds no record.
QVariant firstRecord(const QJsonArray &records)
{
    // Entries that are not objects are passed over: [null, 7, {"id": 5}] gives the record with id
    // 5.
    for (const QJsonValue &value : records) {
        if (value.isObject())
            return value.toObject();
    }
    // An invalid QVariant, so callers can tell "no record" from an empty record by isValid().
    return {};
}

// Looks at the first record only: if that one lacks an id, the later ones are not tried.
QString firstId(const QJsonArray &records)
{
    const QVariant record = firstRecord(records);
    return record.isValid() ? jsonText(record.toJsonObject().value(QStringLiteral("id"))) : QString();
}

// Loads the member's conversations into the page: one button per conversation, and the record the page's
// conversation callbacks hand over. A failed load leaves the page without conversations.
QCoro::Task<> loadConversations(QPointer<AuthenticatedShell> shell, QPointer<ShellStandInPage> page)
{
    // Both guarded pointers are parameters taken by value, so they live in the coroutine's frame
    // and turn null if the shell or the page is destroyed while the request runs.
    if (!shell || !shell->api())
        co_return;
    // Taken before the request so that the reply can be matched to its session. If it was 3 here
    // and is 4 when the rows arrive, the rows belong to an earlier session and are dropped.
    const quint64 generation = shell->api()->sessionGeneration();
    QJsonArray rows;
    try {
        rows = co_await shell->api()->getList(QStringLiteral("/chat/conversations"));
    } catch (const QuorvaneApiException &) {
        co_return;
    }
    // Everything checked before the wait has to be checked again, because the event loop ran
    // meanwhile: the shell or page may be gone, the shell no longer shown, or the session another
    // one.
    if (!shell || !page || !shell->shown() || !shell->api() || shell->api()->sessionGeneration() != generation)
        co_return;
    // The conversation callbacks read this property at the moment of the press, so before this
    // line they find an empty array.
    page->setProperty("conversations", rows);
    // The notification page registers "openConversation" too, so the object name is what limits
    // the list of record buttons to the chat page.
    if (page->hasCallback(QStringLiteral("openConversation")) && page->objectName() == QLatin1String("chatInboxPage"))
        page->setRecordButtons(QStringLiteral("openConversation"), rows, QStringLiteral("full_name"));
}

} // namespace

QWidget *ShellStandInOps::driverHome(AuthenticatedShell *shell)
{
    // The callbacks are stored in the page and may be run after the shell is destroyed; the
    // QPointer then reads null and they do nothing.
    QPointer<AuthenticatedShell> guard(shell);
    auto *page = new ShellStandInPage(QStringLiteral("driverJourneysPage"), QStringLiteral("Viajes"));
    page->setProperty("api", standInObject(shell->api()));
    // The key changes with the shell's journeys generation: generation 2 gives "driver-trips-2".
    page->setProperty("pageKey", QStringLiteral("driver-trips-%1").arg(shell->journeysGeneration()));
    const QString companyName = jsonText(shell->company().value(QStringLiteral("name")));
    page->setProperty("companyName", companyName.isEmpty() ? QStringLiteral("Quorvane") : companyName);
    page->setProperty("shiftFromPhone", true);
    page->setCallback(QStringLiteral("openTrip"), shell->recordAction(&AuthenticatedShell::openTrip));
    page->setCallback(QStringLiteral("showProfile"), [guard](const QVariant &) {
        if (guard)
            guard->goSection(ShellSection::profile);
    });
    page->setCallback(QStringLiteral("openDeCA"), shell->recordAction(&AuthenticatedShell::openDeCA));
    page->setCallback(QStringLiteral("incidentChooser"), shell->recordAction(&AuthenticatedShell::ownTripIncidents));
    page->setCallback(QStringLiteral("showOffers"), [guard](const QVariant &) {
        if (!guard)
            return;
        guard->goSection(ShellSection::offers);
        guard->loadOffers();
    });
    page->setCallback(QStringLiteral("showNotifications"), [guard](const QVariant &) {
        if (guard)
            guard->goSection(ShellSection::notifications);
    });
    page->setCallback(QStringLiteral("showChats"), [guard](const QVariant &) {
        if (guard)
            guard->goSection(ShellSection::chat);
    });
    // The trip callbacks hand over the first trip of the day the page shows.
    for (const QString &name :
        { QStringLiteral("openTrip"), QStringLiteral("openDeCA"), QStringLiteral("incidentChooser") })
        page->setArgument(name, [guard]() { return guard ? firstRecord(guard->dayTrips()) : QVariant(); });
    // The member's own menu, which the page shows in its corner.
    page->layout()->addWidget(shell->ownMenu());
    return page;
}

QWidget *ShellStandInOps::notifications(AuthenticatedShell *shell)
{
    QPointer<AuthenticatedShell> guard(shell);
    auto *page = new ShellStandInPage(QStringLiteral("notificationInbox"), QStringLiteral("Notificaciones"));
    QPointer<ShellStandInPage> target(page);
    page->setProperty("api", standInObject(shell->api()));
    page->setCallback(QStringLiteral("back"), [guard](const QVariant &) {
        if (!guard)
            return;
        guard->backSection();
        guard->refreshIncidentBadge();
    });
    page->setCallback(QStringLiteral("openConversation"), [guard, target](const QVariant &) {
        if (guard && target)
            guard->openConversation(firstId(target->property("conversations").toJsonArray()));
    });
    // No message is passed on here, so this opens the same conversation as "openConversation": the
    // first one loaded.
    page->setCallback(QStringLiteral("openConversationAt"), [guard, target](const QVariant &) {
        if (guard && target)
            guard->openConversation(firstId(target->property("conversations").toJsonArray()));
    });
    page->setCallback(QStringLiteral("unreadCount"), [guard](const QVariant &count) {
        // The page's own button has no argument set for this callback, so it passes an invalid
        // QVariant and nothing changes. An equal count also stops here, which spares a rebuild.
        if (!guard || !count.isValid() || guard->m_counts.notifications == count.toInt())
            return;
        // Stored before rebuild() so that the new count is already in place when it runs.
        guard->m_counts.notifications = count.toInt();
        guard->rebuild();
    });
    page->setCallback(QStringLiteral("openTrip"), [guard](const QVariant &) {
        if (!guard)
            return;
        // Read at the press, not when the page is built, so the button follows later changes of
        // the day's trips.
        const QVariant trip = firstRecord(guard->dayTrips());
        if (trip.isValid())
            guard->openTrip(trip.toJsonObject());
    });
    page->setCallback(QStringLiteral("incident"), [guard](const QVariant &) {
        if (guard)
            guard->openIncidentDetails(QString());
    });
    // Documents notices reach traffic and contractors only.
    if (shell->traffic() || shell->contractor()) {
        // The role is tested once, while the page is built. For other members the callback is not
        // registered, so the page has no such button and runCallback() returns false for this
        // name.
        page->setCallback(QStringLiteral("contractorDocuments"), [guard](const QVariant &) {
            if (!guard)
                return;
            // Traffic opens the documents of the first contractor; anybody else opens the own ones.
            QString contractorId;
            // Stops at the first member whose role is "contractor". The result is used only when
            // the shell is traffic's.
            for (const QJsonValue &value : guard->memberList()) {
                const QJsonObject member = value.toObject();
                if (jsonText(member.value(QStringLiteral("role"))) == QLatin1String("contractor")) {
                    contractorId = jsonText(member.value(QStringLiteral("id")));
                    break;
                }
            }
            guard->openCarrierDocuments(guard->traffic() ? contractorId : guard->myId());
        });
    }
    page->setCallback(QStringLiteral("vacation"), [guard](const QVariant &) {
        if (!guard)
            return;
        // The coroutine lambda captures nothing and takes the guard as a parameter. Captures would
        // live in the temporary lambda object, which is gone after this statement, while
        // parameters are kept in the coroutine's frame.
        [](QPointer<AuthenticatedShell> shell) -> QCoro::Task<> {
            try {
                // A QCoro task starts running at once, so the null check just above still holds
                // for this call.
                co_await shell->openVacationCalendar(QJsonObject());
            } catch (const QuorvaneApiException &error) {
                // The failure may arrive after a wait during which the shell was destroyed.
                if (shell)
                    shell->showError(error.toString());
            }
        }(guard);
    });
    // The task is not awaited: the page is returned at once and the conversations are added when
    // they arrive.
    loadConversations(guard, target);
    return page;
}

QWidget *ShellStandInOps::chat(AuthenticatedShell *shell)
{
    QPointer<AuthenticatedShell> guard(shell);
    auto *page = new ShellStandInPage(QStringLiteral("chatInboxPage"), QStringLiteral("Chat"));
    QPointer<ShellStandInPage> target(page);
    page->setProperty("api", standInObject(shell->api()));
    page->setProperty("driverChats", false);
    // Goes together with the "receivedPins" callback below, which is registered under the same
    // condition.
    page->setProperty("showReceivedPins", !shell->traffic());
    page->setCallback(QStringLiteral("openConversation"), [guard](const QVariant &row) {
        if (!guard)
            return;
        // A record button passes its own row, the general button the first loaded one. With no row
        // loaded the value is invalid, standInRecord() gives nothing, and an empty object takes
        // its place.
        const QJsonObject conversation = standInRecord(row).value_or(QJsonObject());
        guard->openConversation(jsonText(conversation.value(QStringLiteral("id"))),
            optionalJsonText(conversation, QStringLiteral("full_name")));
    });
    page->setArgument(QStringLiteral("openConversation"),
        [target]() { return target ? firstRecord(target->property("conversations").toJsonArray()) : QVariant(); });
    if (!shell->traffic()) {
        page->setCallback(QStringLiteral("receivedPins"), [guard](const QVariant &) {
            // The addresses traffic sent, on their own page.
            if (guard)
                Navigator::pushOver(guard.data(),
                    ShellStandInPage::pushed(
                        QStringLiteral("receivedPinsPage"), QStringLiteral("Direcciones recibidas")));
        });
    }
    // Started after "openConversation" is registered, because the load makes the record buttons
    // only if hasCallback() finds that name.
    loadConversations(guard, target);
    return page;
}

void ShellStandInOps::handDayTrips(AuthenticatedShell *shell, QWidget *page, const QString &driverId)
{
    // Gives null for a page of another class and for a null page alike.
    auto *standIn = qobject_cast<ShellStandInPage *>(page);
    if (!standIn)
        return;
    QPointer<AuthenticatedShell> guard(shell);
    // Evaluated at each press against the current trips. With driver id "7" and trips of drivers
    // "3", "7" and "7", it returns the second trip.
    const auto trip = [guard, driverId]() -> QVariant {
        if (!guard)
            return {};
        for (const QJsonValue &value : guard->dayTrips()) {
            const QJsonObject trip = value.toObject();
            // toObject() turns an entry that is not an object into an empty one, which this test
            // skips. An empty driver id accepts the first trip of whichever driver.
            if (!trip.isEmpty()
                && (driverId.isEmpty() || jsonText(trip.value(QStringLiteral("driver_id"))) == driverId))
                return trip;
        }
        return {};
    };
    // Setting an argument for a name without a callback has no effect until that callback is
    // registered, so this may run before or after setCallback().
    for (const QString &name : { QStringLiteral("openTrip"), QStringLiteral("tripDocuments"),
             QStringLiteral("tripIncidents"), QStringLiteral("editTrip"), QStringLiteral("documents") })
        standIn->setArgument(name, trip);
}

void ShellStandInOps::update(AuthenticatedShell *shell, QWidget *page)
{
    auto *standIn = qobject_cast<ShellStandInPage *>(page);
    if (!standIn)
        return;
    standIn->setValue("notificationCount", shell->notificationCount());
    standIn->setValue("chatCount", shell->chatCount());
    standIn->setValue("incidentCount", shell->incidentCount());
    standIn->setValue("dayTrips", shell->dayTrips());
    // For other members these two properties are left unset.
    if (shell->traffic()) {
        standIn->setValue("memberList", shell->memberList());
        standIn->setValue("fleetVehicles", shell->fleetVehicles());
    }
    // The directory lists the members it loaded, each opening its profile.
    if (standIn->objectName() == QLatin1String("membersPage"))
        standIn->setRecordButtons(QStringLiteral("openMember"), shell->memberList(), QStringLiteral("full_name"));
}

} // namespace quorvane
