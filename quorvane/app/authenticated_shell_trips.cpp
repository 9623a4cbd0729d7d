// Opening a trip, the trip sheet and the trip actions the shell hands to the trip pages.

#include "quorvane/app/authenticated_shell.h"

#include "platform/navigator.h"
#include "quorvane/app/shell_stand_ins.h"
#include "quorvane/json_values.h"

namespace quorvane {

// The trip is taken by value, so the coroutine keeps its own copy across the push, whatever the
// caller does with its object meanwhile.
QCoro::Task<> AuthenticatedShell::openTrip(QJsonObject trip)
{
    // A shell that is not shown opens nothing, and the caller gets a finished task rather than an
    // error.
    if (!shown())
        co_return;
    if (Navigator *nav = Navigator::of(this)) {
        auto *page = ShellStandInPage::pushed(QStringLiteral("tripSheetStandIn"), QStringLiteral("Viaje"));
        // Just the id goes along, not the whole trip, and it is set before the page is pushed. A
        // trip without an "id" hands jsonText() an Undefined value.
        page->setProperty("tripId", jsonText(trip.value(QStringLiteral("id"))));
        co_await nav->push(page);
    }
}

// Gives the status back unchanged, so callers show the same text that they passed in.
QString AuthenticatedShell::stateText(const QString &status)
{
    return status;
}

QCoro::Task<> AuthenticatedShell::cancelTrip(QString) { co_return; }
QCoro::Task<> AuthenticatedShell::closeTrip(QString) { co_return; }
QCoro::Task<> AuthenticatedShell::finishUnload(QString) { co_return; }
QCoro::Task<> AuthenticatedShell::openDeCA(QJsonObject) { co_return; }
QCoro::Task<> AuthenticatedShell::showTripAlbaran(QJsonObject) { co_return; }
QCoro::Task<> AuthenticatedShell::openInvoice(QJsonObject) { co_return; }
QCoro::Task<> AuthenticatedShell::editAssignedJourney(QJsonObject) { co_return; }
QCoro::Task<> AuthenticatedShell::reportIncident(QJsonObject) { co_return; }
QCoro::Task<> AuthenticatedShell::showTripIncidents(QJsonObject) { co_return; }
QCoro::Task<> AuthenticatedShell::openIncidentDetails(QString) { co_return; }
QCoro::Task<> AuthenticatedShell::ownTripIncidents(QJsonObject) { co_return; }
void AuthenticatedShell::dial(const std::optional<QString> &) { }

} // namespace quorvane
