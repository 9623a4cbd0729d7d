// Opening a trip, the trip sheet and its actions against the in-process fake backend: the sheet's action table per
// role and status, where openTrip takes the stops from, cancelling, closing with delivery notes, the end of
// unloading and the pages the trip actions open.

#include "shell/shell_fixture.h"

#include "platform/dialogs.h"
#include "platform/file_dialogs.h"
#include "platform/navigator.h"
#include "platform/transient_message.h"
#include "quorvane/documents/albaran_page.h"
#include "quorvane/documents/deca_page.h"
#include "quorvane/trips/incident_detail_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/planning/trip_planner_page.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/trips/traffic_complete_button.h"
#include "quorvane/office/trip_invoice_page.h"
#include "quorvane/shell/shell_trip_actions.h"
#include "quorvane/shell/shell_trip_albarans.h"
#include "quorvane/shell/shell_trip_sheet.h"
#include "quorvane/planning/trip_driver_button.h"
#include "quorvane/trips/cargo_cancellation_button.h"
#include "quorvane/trips/driver_journeys_page.h"
#include "quorvane/trips/incident_center_page.h"
#include "quorvane/trips/incident_report_page.h"
#include "quorvane/trips/trip_stops_page.h"

#include <QAbstractButton>
#include <QFile>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <optional>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Turns the actions into their keys in the given order, so a comparison checks the order too and a
// failure prints readable words.
QStringList keysOf(const QList<TripSheetAction> &actions)
{
    QStringList keys;
    for (TripSheetAction a : actions)
        keys << tripSheetActionKey(a);
    return keys;
}

// Empty when no message is showing, so comparing the result with QString() asserts that the user
// was told nothing.
QString lastMessage(ShellFixture &fx)
{
    TransientMessage *message = TransientMessage::current(fx.navigator->host());
    return message ? message->text() : QString();
}

// A hidden sheet counts as closed, because a closed one may stay in the widget tree until it is
// deleted.
ShellTripSheet *openSheet(ShellFixture &fx)
{
    auto *sheet = fx.navigator->host()->findChild<ShellTripSheet *>(QStringLiteral("tripSheet"));
    return sheet && sheet->isVisible() ? sheet : nullptr;
}

// The top page when it is the carta de porte page.
DeCAPage *topDeCA(ShellFixture &fx)
{
    // qobject_cast accepts null, so this can be polled even while there is no current page.
    return qobject_cast<DeCAPage *>(fx.navigator->currentPage());
}

// Several buttons may share an object name; hidden ones are passed over and the first visible one
// is returned, or null if there is none.
QAbstractButton *visibleButton(QWidget *root, const QString &objectName)
{
    for (auto *b : root->findChildren<QAbstractButton *>(objectName))
        if (b->isVisible())
            return b;
    return nullptr;
}

// An empty JSON object, used as the body of a successful close.
QJsonObject ok()
{
    return {};
}

// The last request of that method and path.
FakeRequest lastRequest(ShellFixture &fx, const QString &method, const QString &path)
{
    // The local copy keeps the indexes below valid even if further requests arrive during the
    // search.
    const QList<FakeRequest> all = fx.f.backend.requests();
    // qsizetype is signed, so an empty list starts at -1 and the loop does not run.
    for (qsizetype i = all.size() - 1; i >= 0; --i)
        if (all.at(i).method == method && all.at(i).path == path)
            return all.at(i);
    // Without a match the caller gets a default request, and its comparisons fail on empty fields.
    return {};
}

// Opens the shell of a member of the given role.
// The shell of a member, once a driver's day page has finished its first loads (the day, then the upcoming trips),
// so that counts of trip reads taken afterwards see only what a test does.
AuthenticatedShell *openShell(ShellFixture &fx, const QString &role)
{
    AuthenticatedShell *shell = fx.open(member(role));
    // A role whose shell holds no driver's day page skips the wait.
    if (auto *day = shell->findChild<DriverJourneysPage *>()) {
        // qWaitFor keeps the event loop running so that the answers can arrive, for at most 10
        // seconds. Neither flag may still be set, otherwise a late read would fall into a test's
        // own counts.
        const bool settled = QTest::qWaitFor([day]() { return !day->loading() && !day->loadInFlight(); }, 10000);
        // A timeout only warns and the test goes on, so this line in the log is the first hint
        // when a count later turns out too high.
        if (!settled)
            qWarning("the driver's day page did not finish loading");
    }
    return shell;
}

} // namespace

// Shell actions are coroutines that stay open as long as the page or sheet they show. A test
// therefore starts one, keeps its task, drives the widgets and then waits for task.isReady().
// Effects are read from the requests the fake backend received, mostly as a count compared with
// one taken before the action.
class TestShellTrips : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, not before each, so a test that changes the language must
    // set Spanish again itself.
    void initTestCase() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    // ---- The sheet's rules ---------------------------------------------------------------------------------------

    void sheetActionTable_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("actions");
        // Short names for the action keys; the order inside each row's list is the order expected
        // from the rule.
        const QString rep = QStringLiteral("reportIncident"), edit = QStringLiteral("editTrip"),
                      deca = QStringLiteral("cartaDePorte"), inv = QStringLiteral("invoice"),
                      fin = QStringLiteral("finishUnload"), close = QStringLiteral("closeTrip"),
                      later = QStringLiteral("keepOpen"), cancel = QStringLiteral("cancelTrip"),
                      albs = QStringLiteral("consultAlbarans");

        QTest::newRow("driver scheduled") << "driver"
                                          << "scheduled" << QStringList { rep, deca, fin };
        QTest::newRow("driver in_progress") << "driver"
                                            << "in_progress" << QStringList { rep, deca, fin };
        // A status the rule does not know is treated like a trip under way, so the driver can
        // still end the unloading.
        QTest::newRow("driver unknown status") << "driver"
                                               << "loading" << QStringList { rep, deca, fin };
        // An open trip no longer offers the end of unloading. The contractor's row below adds
        // closing and keeping it open, which a driver does not get.
        QTest::newRow("driver open") << "driver"
                                     << "open" << QStringList { rep, deca };
        QTest::newRow("driver paused") << "driver"
                                       << "paused" << QStringList { rep, deca };
        // The invoice reaches drivers and contractors only once the trip is closed, while traffic
        // has it in each of its rows.
        QTest::newRow("driver closed") << "driver"
                                       << "closed" << QStringList { rep, deca, inv };
        QTest::newRow("driver cancelled") << "driver"
                                          << "cancelled" << QStringList { rep, deca };
        QTest::newRow("contractor open") << "contractor"
                                         << "open" << QStringList { rep, deca, close, later };
        QTest::newRow("contractor scheduled") << "contractor"
                                              << "scheduled" << QStringList { rep, deca, fin };
        QTest::newRow("contractor closed") << "contractor"
                                           << "closed" << QStringList { rep, deca, inv };
        // Traffic may edit a scheduled, running or paused trip, but cancel only a scheduled,
        // running or open one. Paused and open thus differ in both actions.
        QTest::newRow("traffic scheduled") << "traffic"
                                           << "scheduled" << QStringList { edit, deca, inv, cancel };
        QTest::newRow("traffic in_progress") << "traffic"
                                             << "in_progress" << QStringList { edit, deca, inv, cancel };
        QTest::newRow("traffic paused: no cancel") << "traffic"
                                                   << "paused" << QStringList { edit, deca, inv };
        QTest::newRow("traffic open") << "traffic"
                                      << "open" << QStringList { deca, inv, cancel };
        // The delivery notes are offered to traffic for a closed trip alone.
        QTest::newRow("traffic closed") << "traffic"
                                        << "closed" << QStringList { deca, inv, albs };
        QTest::newRow("traffic cancelled") << "traffic"
                                           << "cancelled" << QStringList { deca, inv };
        // A trip handed to another carrier keeps only its documents.
        QTest::newRow("driver transferred") << "driver"
                                            << "transferred" << QStringList { rep, deca };
        QTest::newRow("contractor transferred") << "contractor"
                                                << "transferred" << QStringList { rep, deca };
        QTest::newRow("traffic transferred") << "traffic"
                                             << "transferred" << QStringList { deca, inv };
    }

    void sheetActionTable()
    {
        QFETCH(QString, member);
        QFETCH(QString, status);
        QFETCH(QStringList, actions);
        // The rule takes two flags instead of a role; a driver is the case where both are false.
        const bool traffic = member == QLatin1String("traffic");
        const bool contractor = member == QLatin1String("contractor");
        QCOMPARE(keysOf(tripSheetActions(traffic, contractor, status)), actions);
        // The trip controls depend on the status alone: of the statuses listed, only "transferred"
        // hides them.
        QCOMPARE(tripSheetShowsTripControls(status), status != QLatin1String("transferred"));
    }

    void statusTextsAndEditRule_data()
    {
        QTest::addColumn<QJsonValue>("status");
        QTest::addColumn<QString>("effective");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("editable");
        // A null value means here that the trip has no status key at all; such a trip counts as
        // scheduled and can be edited.
        QTest::newRow("missing") << QJsonValue() << "scheduled"
                                 << "Programado" << true;
        QTest::newRow("in_progress") << QJsonValue("in_progress") << "in_progress"
                                     << "En curso" << true;
        QTest::newRow("paused") << QJsonValue("paused") << "paused"
                                << "En pausa" << true;
        // Editing ends once the trip is open, which agrees with the action table, where traffic
        // loses editTrip at that status.
        QTest::newRow("open") << QJsonValue("open") << "open"
                              << "Viaje abierto" << false;
        QTest::newRow("closed") << QJsonValue("closed") << "closed"
                                << "Cerrado" << false;
        QTest::newRow("cancelled") << QJsonValue("cancelled") << "cancelled"
                                   << "Cancelado" << false;
        QTest::newRow("transferred") << QJsonValue("transferred") << "transferred"
                                     << "Transferido" << false;
        // An unknown status is shown as it came, without translation, and blocks editing.
        QTest::newRow("unknown, untranslated") << QJsonValue("waiting_dock") << "waiting_dock"
                                               << "waiting_dock" << false;
    }

    void statusTextsAndEditRule()
    {
        QFETCH(QJsonValue, status);
        QFETCH(QString, effective);
        QFETCH(QString, text);
        QFETCH(bool, editable);
        QJsonObject trip { { "id", 1 } };
        // The key is left out instead of being stored as null, so the row really tests a missing
        // status.
        if (!status.isNull())
            trip.insert(QStringLiteral("status"), status);
        QCOMPARE(tripSheetStatus(trip), effective);
        QCOMPARE(AuthenticatedShell::stateText(effective), text);
        QCOMPARE(canEditTrafficTrip(effective), editable);
    }

    void stateTextFollowsLanguage()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("de"));
        const QString text = AuthenticatedShell::stateText(QStringLiteral("transferred"));
        // Spanish is restored before the check, since a failing QVERIFY returns at once and would
        // leave German set for the following tests.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        // The text must differ from both the Spanish label and the bare status, so falling back to
        // either does not pass as a translation.
        QVERIFY(!text.isEmpty() && text != QStringLiteral("Transferido") && text != QStringLiteral("transferred"));
    }

    void albaranContentTypes()
    {
        // The extension is matched without regard to case.
        QCOMPARE(tripAlbaranContentType("a.PDF"), QStringLiteral("application/pdf"));
        QCOMPARE(tripAlbaranContentType("b.jpeg"), QStringLiteral("image/jpeg"));
        // Only the part after the last dot counts: "c.d.JPG" is judged by "JPG" and gives
        // image/jpeg.
        QCOMPARE(tripAlbaranContentType("c.d.JPG"), QStringLiteral("image/jpeg"));
        QCOMPARE(tripAlbaranContentType("e.png"), QStringLiteral("image/png"));
        // A name without an extension gets the general binary type.
        QCOMPARE(tripAlbaranContentType("noextension"), QStringLiteral("application/octet-stream"));
    }

    // ---- openTrip --------------------------------------------------------------------------------------------------

    void openTripChoosesPageOrSheet_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QJsonObject>("trip");
        QTest::addColumn<int>("stopsStatus"); // the answer of GET /trips/{id}/stops
        QTest::addColumn<QJsonArray>("stopsAnswer");
        QTest::addColumn<QString>("outcome"); // "page", "sheet", "error" or "nothing"
        QTest::addColumn<int>("stopGets");
        QTest::addColumn<bool>("initialStops");
        QTest::addColumn<QStringList>("callbacks");

        const QJsonArray twoStops { QJsonObject { { "id", "s1" } }, QJsonObject { { "id", "s2" } } };
        // Names shared by both groups; drivers and contractors add reporting an incident, traffic
        // adds editing and the trip's incidents.
        const QStringList common { "closeTrip", "openDeCA", "openInvoice", "refresh", "showTripAlbaran" };
        QStringList driverCallbacks = common + QStringList { "reportIncident" };
        driverCallbacks.sort();
        QStringList trafficCallbacks = common + QStringList { "editTrip", "showTripIncidents" };
        trafficCallbacks.sort();

        // Without an id there is nothing to ask the backend for: no request is sent and no page or
        // sheet opens.
        QTest::newRow("no id") << "driver" << QJsonObject { { "reference", "R-1" } } << 200 << twoStops << "nothing"
                               << 0 << false << QStringList();
        // The shell does not fetch here, yet one read is counted: the detail page reads the stops
        // itself. The backend answers with an empty list, so the page ends with 0 stops although
        // the trip carried two.
        QTest::newRow("carried stops: no fetch, no initial stops")
            << "driver" << QJsonObject { { "id", 7 }, { "stops", twoStops } } << 200 << QJsonArray() << "page" << 1
            << false << driverCallbacks;
        // Here the single read is the shell's own. The page receives those two stops as its first
        // ones and does not ask again, so the count stays at 1.
        QTest::newRow("fetched stops handed over")
            << "owner" << QJsonObject { { "id", 7 } } << 200 << twoStops << "page" << 1 << true << trafficCallbacks;
        // An empty list in the trip counts as no list, so the shell fetches just as if the key
        // were missing.
        QTest::newRow("empty carried list is fetched")
            << "dispatcher" << QJsonObject { { "id", 7 }, { "stops", QJsonArray() } } << 200 << twoStops << "page" << 1
            << true << trafficCallbacks;
        QTest::newRow("no stops: sheet") << "contractor" << QJsonObject { { "id", 7 } } << 200 << QJsonArray()
                                         << "sheet" << 1 << false << QStringList();
        // A failed read must not be taken for a trip without stops, which would open the sheet;
        // the backend's message is shown instead.
        QTest::newRow("failed fetch") << "driver" << QJsonObject { { "id", 7 } } << 500 << QJsonArray() << "error" << 1
                                      << false << QStringList();
    }

    void openTripChoosesPageOrSheet()
    {
        QFETCH(QString, role);
        QFETCH(QJsonObject, trip);
        QFETCH(int, stopsStatus);
        QFETCH(QJsonArray, stopsAnswer);
        QFETCH(QString, outcome);
        QFETCH(int, stopGets);
        QFETCH(bool, initialStops);
        QFETCH(QStringList, callbacks);

        ShellFixture fx;
        fx.f.backend.on("GET", "/trips/{id}", [](const FakeRequest &r) {
            return FakeResponse::json(200, QJsonObject { { "id", r.pathParam("id") }, { "status", "scheduled" } });
        });
        // The answer is captured by value because the handler runs on the backend's thread.
        fx.f.backend.on("GET", "/trips/{id}/stops", [stopsStatus, stopsAnswer](const FakeRequest &) {
            if (stopsStatus != 200)
                return FakeResponse::json(stopsStatus, QJsonObject { { "detail", "No se encontró lo solicitado." } });
            return FakeResponse::json(200, stopsAnswer);
        });
        AuthenticatedShell *shell = openShell(fx, role);
        // The task is kept and not waited for here: it finishes only after the page or sheet has
        // been closed further down.
        QCoro::Task<> task = shell->openTrip(trip);

        if (outcome == QLatin1String("page")) {
            // The trip's detail: stops the shell fetched are its first stops; otherwise it reads them itself.
            TripStopsPage *page = nullptr;
            QTRY_VERIFY((page = qobject_cast<TripStopsPage *>(fx.navigator->currentPage())));
            QCOMPARE(page->tripId(), QStringLiteral("7"));
            // Waits for the page's own load as well, since its stops are final only after that.
            QTRY_VERIFY(page->trip() && !page->loading());
            // Two stops are expected when the shell handed them over, otherwise none, because the
            // rows with carried stops get an empty answer.
            QCOMPARE(page->stops().size(), initialStops ? stopsAnswer.size() : 0);
            // The button for a trip's incidents belongs to traffic, so its presence must agree
            // with the row's callback list.
            QCOMPARE(bool(page->findChild<QWidget *>("tripIncidentsButton")), callbacks.contains("showTripIncidents"));
            fx.navigator->pop();
        } else if (outcome == QLatin1String("sheet")) {
            QTRY_VERIFY(openSheet(fx));
            closeOverlay(openSheet(fx));
        } else if (outcome == QLatin1String("error")) {
            QTRY_COMPARE(lastMessage(fx), QStringLiteral("No se encontró lo solicitado."));
        }
        QTRY_VERIFY(task.isReady());
        // Counts the shell's and the page's reads together, so reading the stops twice would fail
        // here.
        QCOMPARE(fx.count("GET", "/trips/7/stops"), stopGets);
        // Depth 1 means that just the shell's own page is left.
        QCOMPARE(fx.navigator->depth(), 1);
        // The sheet rows are left out, since a closed sheet may still be waiting for deletion in
        // the tree.
        if (outcome != QLatin1String("sheet"))
            QVERIFY(!fx.navigator->host()->findChild<ShellTripSheet *>());
    }

    void stopsPageCallbacksRunTheShellsActions()
    {
        ShellFixture fx;
        // The trip as the detail reloads it differs from the one the shell handed over.
        const QJsonObject reloaded { { "id", "t/9" }, { "reference", "R-9b" }, { "status", "scheduled" } };
        fx.f.backend.on("GET", "/trips/{id}", [reloaded](const FakeRequest &r) {
            // The id contains a slash, so the 200 is given only if it arrives as one path segment
            // and is decoded back to "t/9".
            return FakeResponse::json(r.pathParam("id") == "t/9" ? 200 : 404, reloaded);
        });
        fx.f.backend.on("GET", "/trips/{id}/stops", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { QJsonObject { { "id", 1 } } });
        });
        AuthenticatedShell *shell = openShell(fx, "owner");
        // The reference "R-9" differs from the reloaded "R-9b", which shows later which copy an
        // action used. The non-empty stops keep the shell from fetching them.
        const QJsonObject trip { { "id", "t/9" }, { "reference", "R-9" }, { "stops", QJsonArray { 1 } } };
        QCoro::Task<> task = shell->openTrip(trip);
        TripStopsPage *stops = nullptr;
        QTRY_VERIFY((stops = qobject_cast<TripStopsPage *>(fx.navigator->currentPage())));
        QCOMPARE(stops->tripId(), QStringLiteral("t/9"));
        QTRY_VERIFY(stops->trip() && !stops->loading());
        // Opening the trip reads its record once.
        QCOMPARE(fx.count("GET", "/trips/t/9"), 1);

        // The edit opens the planner with the trip as the page holds it.
        QAbstractButton *edit = nullptr;
        QTRY_VERIFY((edit = visibleButton(stops, "tripEdit")));
        edit->click();
        TripPlannerPage *planner = nullptr;
        QTRY_VERIFY((planner = qobject_cast<TripPlannerPage *>(fx.navigator->currentPage())));
        // value_or turns a planner without a trip into an empty object, so the comparison fails
        // instead of reading an empty optional.
        QCOMPARE(planner->form().inputs.trip.value_or(QJsonObject {}).value("id"), reloaded.value("id"));
        QCOMPARE(planner->form().inputs.trip.value_or(QJsonObject {}).value("reference"), reloaded.value("reference"));
        // The planner must open for a trip and not for an offer, as its form serves both.
        QVERIFY(!planner->form().isOffer());
        // Popped without a result, which is the same as leaving the planner without saving.
        fx.navigator->pop();

        // The actions bound to the trip act on the reloaded record, not on the shell's copy.
        QTRY_VERIFY(fx.navigator->currentPage() == stops);
        QTRY_VERIFY(visibleButton(stops, "tripCarta"));
        visibleButton(stops, "tripCarta")->click();
        DeCAPage *deca = nullptr;
        QTRY_VERIFY((deca = topDeCA(fx)));
        // The whole record is compared, so one mixed from the old and the new copy fails too.
        QCOMPARE(deca->trip, reloaded);
        QCOMPARE(deca->manual, false);
        fx.navigator->pop();

        QTRY_VERIFY(fx.navigator->currentPage() == stops);
        QTRY_VERIFY(visibleButton(stops, "tripInvoice"));
        visibleButton(stops, "tripInvoice")->click();
        TripInvoicePage *invoice = nullptr;
        QTRY_VERIFY((invoice = qobject_cast<TripInvoicePage *>(fx.navigator->currentPage())));
        // The invoice page is given the member's role as well as the trip.
        QCOMPARE(invoice->role(), QStringLiteral("owner"));
        QCOMPARE(invoice->trip(), reloaded);
        fx.navigator->pop();

        // Closing is the contractor's: traffic gets no close action.
        QTRY_VERIFY(fx.navigator->currentPage() == stops);
        QVERIFY(!visibleButton(stops, "tripClose"));
        fx.navigator->pop();
        // Popping the stops page is what lets openTrip finish.
        QTRY_VERIFY(task.isReady());
    }

    // ---- The sheet -------------------------------------------------------------------------------------------------

    void sheetShowsTheTrip_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QJsonObject>("trip");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("controls");
        QTest::addColumn<QStringList>("buttons");

        // The one row with a closing note, and the one that shows the contractor's pair of closing
        // buttons.
        QTest::newRow("contractor open") << "contractor"
                                         << QJsonObject { { "id", 4 }, { "reference", "R-4" }, { "origin", "Madrid" },
                                                { "destination", "Sevilla" }, { "status", "open" },
                                                { "closing_note", "Falta el sello" } }
                                         << "Estado: Viaje abierto" << true
                                         << QStringList { "Comunicar incidencia", "Ver carta de porte (PDF con QR)",
                                                "Cerrar viaje · Subir albarán", "Más tarde · Mantener viaje abierto" };
        // With neither status nor destination, the state falls back to "Programado" and the route
        // ends after the arrow, as "Madrid → ".
        QTest::newRow("driver without status")
            << "driver" << QJsonObject { { "id", 4 }, { "reference", "R-4" }, { "origin", "Madrid" } }
            << "Estado: Programado" << true
            << QStringList { "Comunicar incidencia", "Ver carta de porte (PDF con QR)", "Fin de descarga" };
        // Traffic sees other words for the same action: "Generar / ver carta de porte" where the
        // other roles read "Ver carta de porte (PDF con QR)".
        QTest::newRow("traffic transferred")
            << "dispatcher"
            << QJsonObject { { "id", 4 }, { "reference", "R-4" }, { "origin", "Madrid" }, { "destination", "Sevilla" },
                   { "status", "transferred" } }
            << "Estado: Transferido" << false
            << QStringList { "Generar / ver carta de porte", "Factura · Descargar tras confirmar pago" };
    }

    void sheetShowsTheTrip()
    {
        QFETCH(QString, role);
        QFETCH(QJsonObject, trip);
        QFETCH(QString, state);
        QFETCH(bool, controls);
        QFETCH(QStringList, buttons);

        ShellFixture fx;
        // An empty list of stops is what makes openTrip show the sheet instead of the detail page.
        fx.f.backend.on(
            "GET", "/trips/{id}/stops", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        AuthenticatedShell *shell = openShell(fx, role);
        QCoro::Task<> task = shell->openTrip(trip);
        ShellTripSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = openSheet(fx)));
        QCOMPARE(sheet->findChild<QLabel *>("tripSheetTitle")->text(), QStringLiteral("Viaje R-4"));
        const QString destination = trip.value("destination").toString();
        QCOMPARE(sheet->findChild<QLabel *>("tripSheetRoute")->text(), QStringLiteral("Madrid → ") + destination);
        QCOMPARE(sheet->findChild<QLabel *>("tripSheetState")->text(), state);
        auto *note = sheet->findChild<QLabel *>("tripSheetClosingNote");
        // The note's label must not exist at all when the trip has no closing note; an empty label
        // would fail.
        QCOMPARE(bool(note), trip.contains("closing_note"));
        QCOMPARE(bool(sheet->findChild<CargoCancellationButton *>("cargoCancellationButton")), controls);
        QCOMPARE(bool(sheet->findChild<TrafficCompleteButton *>("trafficCompleteButton")), controls);
        if (controls) {
            auto *cancellation = sheet->findChild<CargoCancellationButton *>("cargoCancellationButton");
            // The button must agree with the rule for the same trip and role. The values are
            // compared as int so that a failure prints numbers.
            QCOMPARE(int(cancellation->control()), int(cargoControlFor(trip, shell->traffic())));
            QCOMPARE(sheet->findChildren<TripTrailerButton *>().size(), 1);
        }

        QStringList shown;
        for (TripSheetAction action : sheet->actions()) {
            // Each action's button carries the action's key as its object name, which ties the
            // list of actions to the widgets.
            QAbstractButton *button = visibleButton(sheet, tripSheetActionKey(action));
            QVERIFY(button);
            // Inside a QObject class a plain tr would be QObject::tr, so the program's own
            // function needs its namespace.
            shown << quorvane::tr(tripSheetActionLabel(action, shell->traffic()));
        }
        QCOMPARE(shown, buttons);
        closeOverlay(sheet);
        QTRY_VERIFY(task.isReady());
        QCOMPARE(fx.navigator->depth(), 1);
    }

    void sheetControlChangeClosesAndRefreshes()
    {
        ShellFixture fx;
        fx.f.backend.on(
            "GET", "/trips/{id}/stops", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        fx.f.backend.on("POST", "/trips/{id}/complete-by-traffic",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        AuthenticatedShell *shell = openShell(fx, "owner");
        // Taken after openShell has let the first loads settle, so the +1 at the end is the
        // refresh caused by the change.
        const int refreshes = fx.count("GET", "/trips");
        QCoro::Task<> task = shell->openTrip(
            QJsonObject { { "id", 3 }, { "status", "scheduled" }, { "assigned_member_role", "driver" } });
        ShellTripSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = openSheet(fx)));
        auto *complete = sheet->findChild<TrafficCompleteButton *>("trafficCompleteButton");
        // The button can be in the sheet without being offered; the trip's status and assigned
        // role are set so that it is.
        QVERIFY(complete && complete->offered());
        complete->button()->click();
        QPlainTextEdit *reason = nullptr;
        // The reason field is searched from the navigator's host and polled, because it appears
        // only after the click.
        QTRY_VERIFY((reason = fx.navigator->host()->findChild<QPlainTextEdit *>("trafficCompleteReason")));
        reason->setPlainText(QStringLiteral("Descargado por otro conductor"));
        fx.navigator->host()->findChild<QPushButton *>("trafficCompleteConfirm")->click();
        QTRY_COMPARE(fx.count("POST", "/trips/3/complete-by-traffic"), 1);
        // Completing the trip must also close the sheet, since openTrip ends only then.
        QTRY_VERIFY(task.isReady());
        QTRY_VERIFY(!openSheet(fx));
        QTRY_COMPARE(fx.count("GET", "/trips"), refreshes + 1);
    }

    void finishUnloadFromTheSheet_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("section");
        // The same success leads to different sections: a driver stays at home and a contractor is
        // taken to the profile.
        QTest::newRow("driver stays") << "driver" << 200 << "home";
        QTest::newRow("contractor goes to profile") << "contractor" << 200 << "profile";
        // The contractor is used for the failure because staying at home then proves that the
        // change of section depends on success.
        QTest::newRow("failure shown") << "contractor" << 409 << "home";
    }

    void finishUnloadFromTheSheet()
    {
        QFETCH(QString, role);
        QFETCH(int, status);
        QFETCH(QString, section);

        ShellFixture fx;
        fx.f.backend.on(
            "GET", "/trips/{id}/stops", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        fx.f.backend.on("POST", "/trips/{id}/events", [status](const FakeRequest &) {
            if (status != 200)
                return FakeResponse::json(
                    status, QJsonObject { { "detail", "No tienes permiso para esta operación." } });
            return FakeResponse::json(200, QJsonObject {});
        });
        AuthenticatedShell *shell = openShell(fx, role);
        const int refreshes = fx.count("GET", "/trips");
        QCoro::Task<> task = shell->openTrip(QJsonObject { { "id", "a/1" }, { "status", "in_progress" } });
        ShellTripSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = openSheet(fx)));
        // The sheet closes whether or not the request succeeds, as the next two checks run for
        // every row.
        visibleButton(sheet, "finishUnload")->click();
        QTRY_VERIFY(task.isReady());
        QVERIFY(!openSheet(fx));
        QCOMPARE(fx.count("POST", "/trips/a/1/events"), 1);
        const FakeRequest post = lastRequest(fx, "POST", "/trips/a/1/events");
        // The slash in the id "a/1" must travel as %2F, otherwise it would split into two path
        // segments. The count above uses the decoded path, so only the raw path shows this.
        QCOMPARE(post.rawPath, QStringLiteral("/trips/a%2F1/events"));
        // The outer parentheses keep the commas between the braces from being read as separate
        // macro arguments.
        QCOMPARE(post.jsonObject(), (QJsonObject { { "event", "finish_unload" } }));
        QCOMPARE(shell->section(), section);
        if (status == 200) {
            // The shell's refresh; the profile section's hub also reads the member's trips.
            QTRY_VERIFY(fx.count("GET", "/trips") >= refreshes + 1);
        } else {
            QCOMPARE(lastMessage(fx), QStringLiteral("No tienes permiso para esta operación."));
            // After a refusal nothing is reloaded, so the count equals the one taken before.
            QCOMPARE(fx.count("GET", "/trips"), refreshes);
        }
    }

    // ---- Cancelling ------------------------------------------------------------------------------------------------

    void cancelTripNeedsAReason_data()
    {
        // Names the way out of the dialog; the first two send nothing and the last two send the
        // cancellation.
        QTest::addColumn<QString>("how"); // "escape", "back", "confirm", "fail"
        QTest::newRow("dismissed") << "escape";
        QTest::newRow("back") << "back";
        QTest::newRow("confirmed") << "confirm";
        QTest::newRow("backend refuses") << "fail";
    }

    void cancelTripNeedsAReason()
    {
        QFETCH(QString, how);
        ShellFixture fx;
        fx.f.backend.on("POST", "/trips/{id}/cancel", [how](const FakeRequest &) {
            if (how == QLatin1String("fail"))
                return FakeResponse::json(422, QJsonObject { { "detail", "No tienes permiso para esta operación." } });
            return FakeResponse::json(200, QJsonObject {});
        });
        AuthenticatedShell *shell = openShell(fx, "owner");
        // For the owner, the refresh is measured by the reads of the vehicles.
        const int refreshes = fx.count("GET", "/fleet/vehicles");
        QCoro::Task<> task = shell->cancelTrip(QStringLiteral("7"));
        QLineEdit *field = nullptr;
        QTRY_VERIFY((field = fx.navigator->host()->findChild<QLineEdit *>("cancelReason")) && field->isVisible());
        auto *confirm = fx.navigator->host()->findChild<QPushButton *>("cancelTripConfirm");
        QCOMPARE(confirm->text(), QStringLiteral("Confirmar cancelación"));

        // An empty or blank reason cannot be confirmed, by the button or by Enter.
        QVERIFY(!confirm->isEnabled());
        QTest::keyClicks(field, "   ");
        QVERIFY(!confirm->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        // There is no event to wait for when nothing should happen, so a short pause gives a wrong
        // confirmation time to show.
        QTest::qWait(30);
        QVERIFY(field->isVisible());
        QVERIFY(!task.isReady());

        // Typed after the three blanks, so the field has blanks on both sides of the reason. The
        // request must carry just "Rotura del motor".
        QTest::keyClicks(field, " Rotura del motor  ");
        QVERIFY(confirm->isEnabled());
        if (how == QLatin1String("escape"))
            QTest::keyClick(field, Qt::Key_Escape);
        else if (how == QLatin1String("back"))
            fx.navigator->host()->findChild<QPushButton *>("cancelTripBack")->click();
        else
            confirm->click();
        QTRY_VERIFY(task.isReady());

        // A refused cancellation was still sent, so it counts as one request just like the
        // accepted one.
        const bool sent = how == QLatin1String("confirm") || how == QLatin1String("fail");
        QCOMPARE(fx.count("POST", "/trips/7/cancel"), int(sent));
        if (sent)
            QCOMPARE(lastRequest(fx, "POST", "/trips/7/cancel").jsonObject(),
                (QJsonObject { { "note", "Rotura del motor" } }));
        // Only an accepted cancellation reloads: confirming adds 1, while a refusal and both ways
        // of dismissing add 0.
        QCOMPARE(fx.count("GET", "/fleet/vehicles"), refreshes + int(how == QLatin1String("confirm")));
        if (how == QLatin1String("fail"))
            QCOMPARE(lastMessage(fx), QStringLiteral("No tienes permiso para esta operación."));
    }

    // ---- Closing with delivery notes -------------------------------------------------------------------------------

    void closeTripUploadsThenCloses_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("files");
        // Counted from 1 so that 0 can mean that no upload fails.
        QTest::addColumn<int>("failUploadAt"); // 1-based; 0: none fails
        QTest::addColumn<int>("uploads");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("message");

        // For other roles the action ends before the file picker, although the row has a file
        // ready.
        QTest::newRow("not a contractor") << "driver" << QStringList { "a.pdf" } << 0 << 0 << false << QString();
        QTest::newRow("picker cancelled") << "contractor" << QStringList() << 0 << 0 << false << QString();
        QTest::newRow("two notes") << "contractor" << QStringList { "albaran.pdf", "foto.JPG" } << 0 << 2 << true
                                   << "Viaje cerrado y albaranes enviados.";
        // One more than the limit of 20, so this is the smallest selection that must be turned
        // down. The number of files is checked before the first upload, and nothing is sent.
        QStringList many;
        for (int i = 1; i <= 21; ++i)
            many << QStringLiteral("nota%1.pdf").arg(i);
        QTest::newRow("too many files: nothing sent")
            << "contractor" << many << 0 << 0 << false << "Selecciona como máximo 20 archivos.";
        // The first note has already been sent when the second is refused. The trip must then stay
        // open, and the user sees the backend's reason.
        QTest::newRow("second upload fails")
            << "contractor" << QStringList { "albaran.pdf", "foto.png" } << 2 << 2 << false
            << "El documento debe ser un PDF o una imagen JPG o PNG de hasta 10 MB.";
    }

    void closeTripUploadsThenCloses()
    {
        QFETCH(QString, role);
        QFETCH(QStringList, files);
        QFETCH(int, failUploadAt);
        QFETCH(int, uploads);
        QFETCH(bool, closed);
        QFETCH(QString, message);

        QTemporaryDir dir;
        QStringList paths;
        for (const QString &name : files) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Each file's content holds its own name, so a body sent under the wrong name would be
            // noticed. The file is closed at the end of the pass, which writes the text out before
            // the upload reads it.
            file.write("contenido de " + name.toUtf8());
            paths << file.fileName();
        }
        bool asked = false;
        FileDialogs::setTestAnswers({ [&](const QStringList &extensions, bool multiple) {
                                         asked = true;
                                         // QCOMPARE and QVERIFY leave with a plain return, which
                                         // does not compile in a function that returns a list, so
                                         // they sit in an inner lambda without a result.
                                         [&] {
                                             QCOMPARE(extensions, (QStringList { "pdf", "jpg", "jpeg", "png" }));
                                             QVERIFY(multiple);
                                         }();
                                         return paths;
                                     },
            {} });

        QMutex mutex; // before the fixture: the backend's thread uses them until it stops
        int uploadCalls = 0;
        ShellFixture fx;
        fx.f.backend.on("POST", "/trips/{id}/documents", [&](const FakeRequest &) {
            // The counter is changed on the backend's thread, so it is guarded while the handler
            // uses it.
            QMutexLocker lock(&mutex);
            // The counter is raised before the comparison: the first call compares 1, the second
            // 2, so failUploadAt 0 never matches.
            if (++uploadCalls == failUploadAt)
                return FakeResponse::json(400,
                    QJsonObject {
                        { "detail", "El documento debe ser un PDF o una imagen JPG o PNG de hasta 10 MB." } });
            return FakeResponse::json(200, QJsonObject { { "id", uploadCalls } });
        });
        fx.f.backend.on("POST", "/trips/{id}/close", [](const FakeRequest &) { return FakeResponse::json(200, ok()); });
        AuthenticatedShell *shell = openShell(fx, role);
        const int refreshes = fx.count("GET", "/trips");
        // No page has to be driven here, since the picker is answered by the test, so the action
        // can run straight to its end.
        run(shell->closeTrip(QStringLiteral("5")));
        // Cleared before the checks, because a failing one returns early and would leave answers
        // that refer to this function's locals.
        FileDialogs::clearTestAnswers();

        // The picker must open for the contractor and for nobody else, including when the row
        // expects nothing to be sent.
        QCOMPARE(asked, role == QLatin1String("contractor"));
        QCOMPARE(fx.count("POST", "/trips/5/documents"), uploads);
        QCOMPARE(fx.count("POST", "/trips/5/close"), int(closed));
        // The trips are reloaded once after a close; a cancelled picker, too many files or a
        // failed upload leaves them alone.
        QCOMPARE(fx.count("GET", "/trips"), refreshes + int(closed));
        QCOMPARE(lastMessage(fx), message);

        // The notes go one after the other in the order picked, with their names and types, before the close.
        QStringList sent;
        QStringList order;
        for (const FakeRequest &r : fx.f.backend.requests()) {
            // The reads made by the shell itself are skipped, so the order lists just what was
            // sent.
            if (r.method != "POST")
                continue;
            order << r.path;
            // The close request has no file part, so it appears in order but not in sent.
            if (const FakeMultipartPart *part = r.part("file"))
                sent << part->fileName + "|" + part->contentType + "|" + QString::fromUtf8(part->data);
        }
        if (closed) {
            // A single row ends closed, so its two files are written out here. "foto.JPG" keeps
            // its name and is sent as image/jpeg.
            QCOMPARE(sent,
                (QStringList { "albaran.pdf|application/pdf|contenido de albaran.pdf",
                    "foto.JPG|image/jpeg|contenido de foto.JPG" }));
            QCOMPARE(order.last(), QStringLiteral("/trips/5/close"));
            // The close carries no data of its own; the notes went in the uploads before it.
            QVERIFY(lastRequest(fx, "POST", "/trips/5/close").jsonObject().isEmpty());
        }
    }

    // ---- Pages opened by the trip actions --------------------------------------------------------------------------

    void editAssignedJourneyRefreshesOnSave_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::newRow("saved") << true;
        QTest::newRow("closed without saving") << false;
    }

    void editAssignedJourneyRefreshesOnSave()
    {
        QFETCH(bool, saved);
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, "dispatcher");
        // For the dispatcher too, the reads of the vehicles show whether the shell refreshed.
        const int refreshes = fx.count("GET", "/fleet/vehicles");
        QCoro::Task<> task = shell->editAssignedJourney(QJsonObject { { "id", 8 }, { "reference", "R-8" } });
        TripPlannerPage *planner = nullptr;
        QTRY_VERIFY((planner = qobject_cast<TripPlannerPage *>(fx.navigator->currentPage())));
        // The planner's form must already be filled from the trip that was passed in.
        QCOMPARE(planner->form().reference, QStringLiteral("R-8"));
        // The value given to pop() is the page's result. A record means saved, and an invalid
        // QVariant means that the planner was left without saving.
        fx.navigator->pop(saved ? QVariant(QJsonObject { { "id", 8 }, { "reference", "R-8" } }) : QVariant());
        QTRY_VERIFY(task.isReady());
        // Adds 1 for a save and 0 otherwise, so leaving the planner causes no needless reload.
        QCOMPARE(fx.count("GET", "/fleet/vehicles"), refreshes + int(saved));
        QCOMPARE(lastMessage(fx), saved ? QStringLiteral("Viaje actualizado") : QString());
    }

    void reportIncidentConfirmsAndReloadsCounts()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, "driver");
        // The counts loaded on opening must have arrived first, or that request could be added to
        // the number taken below.
        QTRY_VERIFY(!shell->countsLoading());
        const int counts = fx.count("GET", "/activity-counts");
        const QJsonObject trip { { "id", 2 } };

        QCoro::Task<> first = shell->reportIncident(trip);
        QTRY_VERIFY(qobject_cast<IncidentReportPage *>(fx.navigator->currentPage()));
        // Closed without a result: no report was sent, so there is neither a reload nor a message.
        fx.navigator->pop();
        QTRY_VERIFY(first.isReady());
        QCOMPARE(fx.count("GET", "/activity-counts"), counts);
        QCOMPARE(lastMessage(fx), QString());

        QCoro::Task<> second = shell->reportIncident(trip);
        QTRY_VERIFY(qobject_cast<IncidentReportPage *>(fx.navigator->currentPage()));
        // The result true tells the shell that the report was sent, which brings the thanks and
        // one reload of the counts.
        fx.navigator->pop(true);
        QTRY_VERIFY(second.isReady());
        QCOMPARE(fx.count("GET", "/activity-counts"), counts + 1);
        QCOMPARE(lastMessage(fx), QStringLiteral("Incidencia enviada al equipo de tráfico."));
    }

    void incidentDetailGetsItsCallbacks_data()
    {
        QTest::addColumn<QString>("role");
        QTest::newRow("traffic") << "dispatcher";
        QTest::newRow("contractor") << "contractor";
    }

    void incidentDetailGetsItsCallbacks()
    {
        QFETCH(QString, role);
        ShellFixture fx;
        // The trip id and telephone in this answer feed the documents and the call tested below.
        fx.f.backend.on("GET", "/incidents/{id}", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "id", 55 }, { "trip_id", 9 }, { "kind", "gps" }, { "status", "open" },
                    { "telephone", "+34 600 111 222" }, { "reporter_id", 3 }, { "driver_name", "Ana" } });
        });
        fx.f.backend.on("POST", "/incidents/{id}/read",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        AuthenticatedShell *shell = openShell(fx, role);
        QTRY_VERIFY(!shell->countsLoading());
        const int counts = fx.count("GET", "/activity-counts");
        QCoro::Task<> task = shell->openIncidentDetails(QStringLiteral("55"));
        IncidentDetailPage *page = nullptr;
        QTRY_VERIFY((page = qobject_cast<IncidentDetailPage *>(fx.navigator->currentPage())));
        // The page opens before its record has arrived, so the buttons are checked only once the
        // incident is there.
        QTRY_VERIFY(page->incident().has_value());
        // Chatting with and calling the reporter are for traffic; a contractor must not even have
        // the buttons.
        QCOMPARE(bool(page->findChild<QPushButton *>("incidentDetailChat")), shell->traffic());
        QCOMPARE(bool(page->findChild<QPushButton *>("incidentDetailCall")), shell->traffic());

        // Documents: the delivery notes for traffic, the carta de porte for the others.
        page->findChild<QPushButton *>("incidentDetailDocuments")->click();
        if (shell->traffic())
            QTRY_VERIFY(qobject_cast<AlbaranPage *>(fx.navigator->currentPage()));
        else
            QTRY_VERIFY(topDeCA(fx));
        fx.navigator->pop();
        // Closing the documents must lead back to the same incident page, so its pointer is
        // compared and not just its class.
        QTRY_COMPARE(fx.navigator->currentPage(), page);

        if (shell->traffic()) {
            // A call shows the reporter's number.
            page->findChild<QPushButton *>("incidentDetailCall")->click();
            QLabel *number = nullptr;
            QTRY_VERIFY((number = fx.navigator->host()->findChild<QLabel *>("profilePhoneNumber")));
            QCOMPARE(number->text(), QStringLiteral("+34 600 111 222"));
            // The label is enough to find and close the overlay it sits in. The wait after it
            // makes sure that the overlay is gone before the page is popped.
            closeOverlay(number);
            QTRY_VERIFY(!fx.navigator->host()->findChild<QLabel *>("profilePhoneNumber"));
        }
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
        // One reload for the whole visit, made when the incident page closes; opening the
        // documents and the call adds none.
        QCOMPARE(fx.count("GET", "/activity-counts"), counts + 1);
    }

    // A trip's incidents open the incident centre filtered to the trip; closing it reloads the counts.
    void tripIncidentsOpenTheCentre_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("title");
        // The same centre is titled "Incidencias" for traffic and "Mis incidencias" for a driver.
        QTest::newRow("traffic") << "owner"
                                 << "Incidencias";
        QTest::newRow("driver") << "driver"
                                << "Mis incidencias";
    }
    void tripIncidentsOpenTheCentre()
    {
        QFETCH(QString, role);
        QFETCH(QString, title);
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, role);
        // The opening load of the counts has to be over before the number below is taken.
        QTRY_VERIFY(!shell->countsLoading());
        const int counts = fx.count("GET", "/activity-counts");
        QCoro::Task<> task = shell->showTripIncidents({ { "id", 9 } });
        IncidentCenterPage *page = nullptr;
        QTRY_VERIFY((page = qobject_cast<IncidentCenterPage *>(fx.navigator->currentPage())));
        // The title is searched among the page's label texts, so the test does not depend on the
        // label's object name.
        bool titled = false;
        for (QLabel *label : page->findChildren<QLabel *>())
            titled = titled || label->text() == title;
        QVERIFY(titled);
        QTRY_VERIFY(fx.count("GET", "/incidents") >= 1);
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
        // The reload comes once the centre is closed, so it is counted after the task has
        // finished.
        QCOMPARE(fx.count("GET", "/activity-counts"), counts + 1);
    }

    void showTripAlbaranNeedsAnId()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, "owner");
        // Without an id the action ends by itself, so it can be run to the end; the depth shows
        // that no page was opened.
        run(shell->showTripAlbaran(QJsonObject { { "reference", "R-1" } }));
        QCOMPARE(fx.navigator->depth(), 1);

        QCoro::Task<> task = shell->showTripAlbaran(QJsonObject { { "id", 1 } });
        AlbaranPage *page = nullptr;
        QTRY_VERIFY((page = qobject_cast<AlbaranPage *>(fx.navigator->currentPage())));
        // The carta de porte opens on top of the delivery notes, so the first pop leads back to
        // them and the second ends the action.
        page->findChild<QPushButton *>("albaranOpenDeca")->click();
        QTRY_VERIFY(topDeCA(fx));
        fx.navigator->pop();
        QTRY_VERIFY(qobject_cast<AlbaranPage *>(fx.navigator->currentPage()));
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    void ownTripIncidentsShowsUnseenCount_data()
    {
        QTest::addColumn<QString>("tripId");
        QTest::addColumn<QString>("listLabel");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("opens");
        QTest::newRow("counted trip, list") << "7"
                                            << "Ver incidencias (2 sin ver)"
                                            << "ownTripIncidentsList"
                                            << "incidentCenterPage";
        // Trip 8 is missing from the counts by trip, so its label must say 0 and not drop the
        // number.
        QTest::newRow("trip absent from counts, report") << "8"
                                                         << "Ver incidencias (0 sin ver)"
                                                         << "ownTripIncidentsReport"
                                                         << "incidentReportPage";
    }

    void ownTripIncidentsShowsUnseenCount()
    {
        QFETCH(QString, tripId);
        QFETCH(QString, listLabel);
        QFETCH(QString, choice);
        QFETCH(QString, opens);
        ShellFixture fx;
        // Set before the shell opens, so that its first load of the counts already brings them.
        fx.setCounts({ { "incidents", 2 }, { "incidents_by_trip", QJsonObject { { "7", 2 } } } });
        AuthenticatedShell *shell = openShell(fx, "driver");
        // The label takes its number from these counts, so the choice must not be opened before
        // they have arrived.
        QTRY_COMPARE(shell->incidentsByTrip().value("7"), 2);
        QCoro::Task<> task = shell->ownTripIncidents(QJsonObject { { "id", tripId } });
        QPushButton *list = nullptr;
        QTRY_VERIFY((list = fx.navigator->host()->findChild<QPushButton *>("ownTripIncidentsList")));
        QCOMPARE(list->text(), listLabel);
        // Both choices are in the same dialog; the row decides which is pressed and which page
        // must follow.
        fx.navigator->host()->findChild<QPushButton *>(choice)->click();
        QTRY_VERIFY(fx.navigator->currentPage() && fx.navigator->currentPage()->objectName() == opens);
        // Once a choice is made the dialog must be out of sight, whether its buttons have been
        // deleted or are just hidden.
        QVERIFY(!fx.navigator->host()->findChild<QPushButton *>("ownTripIncidentsList")
            || !fx.navigator->host()->findChild<QPushButton *>("ownTripIncidentsList")->isVisible());
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    void nothingOpensOnceTheShellIsGone()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, "driver");
        // The shell object can still be called after dispose(), but its actions must then do
        // nothing.
        shell->dispose();
        // The trip has a valid id, so the disposed shell is the reason that nothing happens,
        // unlike the row without an id above.
        run(shell->openTrip(QJsonObject { { "id", 7 } }));
        run(shell->showTripAlbaran(QJsonObject { { "id", 7 } }));
        // Opening this trip normally reads its stops once, so 0 shows that the action stopped
        // before any request.
        QCOMPARE(fx.count("GET", "/trips/7/stops"), 0);
        QCOMPARE(fx.navigator->depth(), 1);
    }
};

// Supplies main() with the application object that widgets need. The .moc file included next is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestShellTrips)
#include "test_shell_trips.moc"
