// The trailer pages against the in-process fake backend: one place's page and its sections, the polling gate, the
// reload remembered while a load runs, the undo of a removal, the routes of "Editar datos", the dock trailer that
// goes to the planner, the assignment page's numbered loads and the correction's requests.

#include "api/signed_in_page_fixture.h"
#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "platform/transient_message.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/planning/trip_planner_page.h"
#include "quorvane/trailers/deposit_assign_page.h"
#include "quorvane/trailers/deposits_page.h"
#include "quorvane/maps/warehouse_pin_dialog.h"
#include "quorvane/maps/zone_editor_page.h"
#include "quorvane/trailers/empty_trailer_form.h"
#include "quorvane/trailers/inventory_correction_page.h"
#include "quorvane/trailers/storage_location_picker.h"
#include "quorvane/trailers/trailer_metadata_dialog.h"
#include "support/held_answer.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

struct PageFixture : SignedInPageFixture
{
    PageFixture() : SignedInPageFixture(QSize(900, 760))
    {
        f.backend.on("GET", "/me", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "id", 2 }, { "can_edit_pins", true } });
        });
        navigator->setRoot(new QWidget);
    }
    // Pushes a page and lets it run; the push ends when it closes.
    template<typename P> P *push(P *page)
    {
        navigator->push(page);
        return page;
    }
    QPushButton *visibleButton(const QString &text) const
    {
        for (QPushButton *b : navigator->host()->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    }
    template<typename T = QWidget> T *visible(const QString &name = {}) const
    {
        for (T *w : navigator->host()->findChildren<T *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }
};

QJsonObject row(int id, const QJsonObject &extra)
{
    QJsonObject r { { "id", id }, { "source", "loaded" }, { "load_state", "loaded" }, { "state", "stored" },
        { "trailer_plate", QStringLiteral("R%1ABC").arg(id) }, { "parking_name", "Coslada" },
        { "parking_address", "Avenida 12" }, { "parking_pin_id", 9001 } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

const DepositsPage::OpenTrip noTrip = [](QJsonObject) -> QCoro::Task<> { co_return; };

} // namespace

class TestTrailerPages : public QObject
{
    Q_OBJECT

private slots:
    // A place's page keeps only its own rows (the backend may answer more), its chips count every row of their
    // section whatever the search, and the search narrows the list with the cards kept.
    void placePageSectionsAndSearch()
    {
        PageFixture fx;
        const QJsonArray rows { row(1, {}), row(2, { { "assigned_member_id", 3 } }),
            row(3, { { "load_state", "empty" }, { "state", "available" } }),
            row(4, { { "awaiting_loading", true } }), row(5, { { "parking_pin_id", 9002 } }),
            row(6, { { "storage_key", "dock:9001" } }),
            QJsonObject { { "id", 7 }, { "source", "parking_site" }, { "parking_pin_id", 9001 } } };
        fx.f.backend.on("GET", "/deposits", [rows](const FakeRequest &) { return FakeResponse::json(200, rows); });
        auto *page = fx.push(new DepositsPage(false, fx.f.api.get(), noTrip, QStringLiteral("9001"), "Coslada"));
        QTRY_VERIFY(!page->loading());
        const FakeRequest sent = fx.requests("GET", "/deposits").first();
        QCOMPARE(sent.query.value("parking_key"), QStringLiteral("9001"));
        QCOMPARE(sent.query.value("directory"), QStringLiteral("true"));
        QCOMPARE(sent.query.value("include_assigned"), QStringLiteral("true"));
        // Row 5 belongs to another place; row 6 is keyed by its dock area but carries the place's pin.
        QCOMPARE(page->shownKeys(), QStringList({ "1", "2", "3", "4", "6" }));
        QCOMPARE(page->chip("all")->text(), QStringLiteral("Todos (5)"));
        QCOMPARE(page->chip("waiting")->text(), QStringLiteral("Pendientes de carga (1)"));
        QCOMPARE(page->chip("loaded")->text(), QStringLiteral("Cargados (2)"));
        QTest::mouseClick(page->chip("loaded"), Qt::LeftButton);
        QCOMPARE(page->shownKeys(), QStringList({ "1", "6" }));
        DepositRowCard *card = page->rowCard("1");
        page->searchField()->setText(QStringLiteral("r1-abc"));
        QCOMPARE(page->shownKeys(), QStringList({ "1" }));
        QCOMPARE(page->rowCard("1"), card);
        QCOMPARE(page->chip("loaded")->text(), QStringLiteral("Cargados (2)"));
        // The awaiting row confirms loading and offers no assignment.
        page->setFilter("waiting");
        page->searchField()->clear();
        DepositRowCard *waiting = page->rowCard("4");
        QCOMPARE(waiting->status(), QStringLiteral("En muelle · Pendiente de carga"));
        QVERIFY(waiting->button("depositConfirmLoading")->isVisibleTo(waiting));
        QVERIFY(!waiting->button("depositAssign")->isVisibleTo(waiting));
        // A reload with changed data updates the same card.
        run(page->load());
        QCOMPARE(page->rowCard("4"), waiting);
    }

    // The whole directory groups the rows by place in the answer's order; a place entry without trailers still has
    // its card; the search drops the places none of whose rows match.
    void wholeDirectoryGroups()
    {
        PageFixture fx;
        const QJsonArray rows { row(1, {}), row(2, { { "parking_pin_id", 9002 }, { "parking_name", "Plaza" } }),
            row(3, { { "load_state", "empty" }, { "state", "available" } }),
            QJsonObject { { "id", 7 }, { "source", "parking_site" }, { "parking_name", "Norte" } } };
        fx.f.backend.on("GET", "/deposits", [rows](const FakeRequest &) { return FakeResponse::json(200, rows); });
        auto *page = fx.push(new DepositsPage(true, fx.f.api.get(), noTrip));
        QTRY_VERIFY(!page->loading());
        QCOMPARE(page->shownKeys(), QStringList({ "9001", "9002", "norte|" }));
        QCOMPARE(page->groupCard("9001")->countsText(),
            QStringLiteral("Avenida 12\n1 cargado · 1 vacío disponible"));
        QCOMPARE(page->groupCard("norte|")->countsText(), QStringLiteral("\n0 cargados · 0 vacíos disponibles"));
        page->searchField()->setText(QStringLiteral("R3"));
        QCOMPARE(page->shownKeys(), QStringList({ "9001" }));
        QCOMPARE(page->groupCard("9001")->countsText(),
            QStringLiteral("Avenida 12\n0 cargados · 1 vacío disponible"));
        // Read-only: no add buttons; a place opens read-only too.
        QVERIFY(!fx.visibleButton(QStringLiteral("Añadir remolque vacío")));
        QTest::mouseClick(page->groupCard("9001"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<DepositsPage *>(fx.navigator->currentPage()) != page);
        auto *place = qobject_cast<DepositsPage *>(fx.navigator->currentPage());
        QVERIFY(place && place->readOnly());
        QCOMPARE(place->parkingKey(), std::optional<QString>(QStringLiteral("9001")));
        QTRY_VERIFY(!place->loading());
        QVERIFY(!place->rowCard("1")->button("depositEdit")->isVisibleTo(place->rowCard("1")));
    }

    // "Añadir parking en el mapa": the map picker, then the place dialog; leaving the dialog without a save reloads
    // the page instead of going back to the map.
    void addingAParkingReloadsWhenItsDialogCloses()
    {
        PageFixture fx;
        fx.f.backend.on("GET", "/deposits", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        auto *page = fx.push(new DepositsPage(false, fx.f.api.get(), noTrip));
        QTRY_COMPARE(page->loadsFinished(), 1);
        QPushButton *add = nullptr;
        QTRY_VERIFY((add = fx.visible<QPushButton>("depositsAddParking")));
        add->click();
        QTRY_VERIFY(qobject_cast<PinPositionPage *>(fx.navigator->currentPage()));
        fx.navigator->pop(QVariant::fromValue(LatLng { 40.42, -3.70 }));
        QTRY_VERIFY(qobject_cast<WarehousePinDialog *>(fx.navigator->currentPage()));
        fx.navigator->pop();
        QTRY_COMPARE(page->loadsFinished(), 2);
        QCOMPARE(fx.navigator->currentPage(), page);
    }

    // Ticks load only while the page is on top and the application in the foreground; returning to the
    // foreground loads at once.
    void pollingGate()
    {
        PageFixture fx;
        fx.f.backend.on("GET", "/deposits", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        auto *page = fx.push(new DepositsPage(false, fx.f.api.get(), noTrip));
        QTRY_COMPARE(page->loadsFinished(), 1);
        auto *poller = page->findChild<ForegroundPoller *>();
        QVERIFY(poller && poller->armed());
        QTimer *timer = poller->findChild<QTimer *>();
        QVERIFY(timer);
        int fired = 0;
        connect(timer, &QTimer::timeout, page, [&fired]() { ++fired; });
        timer->setInterval(5);
        QTRY_VERIFY(page->loadsFinished() >= 2);

        // Covered by another page: the timer goes on, nothing is loaded.
        fx.navigator->push(new QWidget);
        QVERIFY(!page->current());
        QTRY_VERIFY(!page->busy());
        const int covered = fx.f.backend.requestCount();
        fired = 0;
        QTRY_VERIFY(fired >= 5);
        QCOMPARE(fx.f.backend.requestCount(), covered);
        fx.navigator->pop();
        QTRY_VERIFY(fx.f.backend.requestCount() > covered);

        // In the background: no timer and no request until the return, which loads at once.
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Paused);
        QTRY_VERIFY(!page->busy());
        QVERIFY(!poller->armed());
        const int background = page->loadsFinished();
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        QTRY_VERIFY(page->loadsFinished() > background);
    }

    // A load asked while one runs is not dropped: it runs when the running one ends and shows the later state.
    void reloadDuringLoadIsKept()
    {
        PageFixture fx;
        int served = 0;
        fx.f.backend.on("GET", "/deposits", [&served](const FakeRequest &) {
            ++served;
            const QJsonArray rows { row(1, { { "title", served == 1 ? "antes" : "después" } }) };
            return FakeResponse::json(200, rows).withDelay(served == 1 ? 300 : 0);
        });
        auto *page = fx.push(new DepositsPage(false, fx.f.api.get(), noTrip, QStringLiteral("9001")));
        QVERIFY(fx.f.backend.waitForRequests(1));
        QVERIFY(page->busy());
        page->load(); // as an action does when it ends
        page->load(); // two asks make one more load
        QTRY_COMPARE(page->loadsFinished(), 2);
        QCOMPARE(served, 2);
        QCOMPARE(page->rows().first().value("title").toString(), QStringLiteral("después"));
        QVERIFY(!page->busy());
    }

    // Removing an empty trailer sends the pickup confirmation and the assignment version too; "Deshacer" posts the
    // restore, also after the page was left, and the message stays until it is pressed.
    void removalAndUndo()
    {
        PageFixture fx;
        const QJsonObject empty = row(5,
            { { "load_state", "empty" }, { "source", "empty" }, { "state", "available" }, { "id", "5/a" } });
        fx.f.backend.on("GET", "/deposits",
            [empty](const FakeRequest &) { return FakeResponse::json(200, QJsonArray { empty }); });
        fx.f.backend.on("POST", "/empty-trailers/{id}/remove",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject { { "ok", true } }); });
        fx.f.backend.on("POST", "/empty-trailers/{id}/restore",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        auto *page = fx.push(new DepositsPage(false, fx.f.api.get(), noTrip, QStringLiteral("9001")));
        QTRY_VERIFY(!page->loading());
        QTest::mouseClick(page->rowCard("5/a")->button("depositRemove"), Qt::LeftButton);
        InventoryCorrectionPage *correction = nullptr;
        QTRY_VERIFY((correction = qobject_cast<InventoryCorrectionPage *>(fx.navigator->currentPage())));
        QVERIFY(correction->removal());
        correction->reasonField()->setPlainText(QStringLiteral("  Vendido  "));
        QTest::mouseClick(correction->applyButton(), Qt::LeftButton);
        QTRY_COMPARE(fx.f.count("POST", "/empty-trailers/5/a/remove"), 1);
        const FakeRequest removal = fx.requests("POST", "/empty-trailers/5/a/remove").first();
        QCOMPARE(removal.rawPath, QStringLiteral("/empty-trailers/5%2Fa/remove"));
        QCOMPARE(removal.jsonObject(),
            QJsonObject({ { "reason", "Vendido" }, { "cancel_pickup", false }, { "expected_assignment_version", 0 } }));
        TransientMessage *message = nullptr;
        QTRY_VERIFY((message = TransientMessage::current(fx.navigator->host())));
        QCOMPARE(message->text(), QStringLiteral("Remolque retirado de disponibles"));
        // The page is left; the message and its action stay.
        QPointer<DepositsPage> left(page);
        fx.navigator->pop();
        QTRY_VERIFY(!left);
        QVERIFY(TransientMessage::current(fx.navigator->host()) == message);
        QTest::mouseClick(fx.visibleButton(QStringLiteral("Deshacer")), Qt::LeftButton);
        QTRY_COMPARE(fx.f.count("POST", "/empty-trailers/5/a/restore"), 1);
        QCOMPARE(fx.requests("POST", "/empty-trailers/5/a/restore").first().rawPath,
            QStringLiteral("/empty-trailers/5%2Fa/restore"));
    }

    // The correction's checks and bodies: the reason and the pickup box gate both modes; the correction sends its
    // mode; a missing version is 0.
    void correctionRequests()
    {
        PageFixture fx;
        const QJsonObject loaded = row(9, { { "assigned_member_id", 3 }, { "assignment_version", 4 } });
        InventoryCorrectionPage page(fx.f.api.get(), loaded);
        QVERIFY(!page.removal());
        page.reasonField()->setPlainText(QStringLiteral("  ab "));
        QVERIFY(page.check());
        page.reasonField()->setPlainText(QStringLiteral("Descargado"));
        QVERIFY(page.check()); // the assigned pickup must be cancelled explicitly
        page.cancelPickupBox()->setChecked(true);
        QVERIFY(!page.check());
        QCOMPARE(page.requestPath(), QStringLiteral("/deposits/9/inventory-correction"));
        QCOMPARE(page.requestBody(),
            QJsonObject({ { "reason", "Descargado" }, { "mode", "left_depot" }, { "cancel_pickup", true },
                { "expected_assignment_version", 4 } }));
        page.setMode(QStringLiteral("empty_here"));
        QCOMPARE(page.requestBody().value("mode").toString(), QStringLiteral("empty_here"));

        InventoryCorrectionPage removal(fx.f.api.get(), row(10, { { "load_state", "empty" }, { "assigned", true } }));
        removal.reasonField()->setPlainText(QStringLiteral("   "));
        QVERIFY(removal.check());
        QCOMPARE(removal.requestPath(), QStringLiteral("/empty-trailers/10/remove"));
    }

    // "Editar datos": awaiting loading → the metadata dialog; an empty trailer or one traffic registered → the
    // stock form; a trailer of a scheduled trip → the planner; of another trip → the metadata dialog.
    void editRoutes_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("tripStatus");
        QTest::addColumn<QString>("opened");
        QTest::newRow("awaiting loading") << row(1, { { "awaiting_loading", true }, { "trip_id", 7 } }) << "scheduled"
                                          << "trailerMetadataDialog";
        QTest::newRow("empty") << row(2, { { "load_state", "empty" } }) << "" << "emptyTrailerForm";
        QTest::newRow("registered by traffic") << row(3, { { "editable_inventory", true } }) << ""
                                               << "emptyTrailerForm";
        QTest::newRow("scheduled trip") << row(4, { { "trip_id", 7 }, { "pickup_trip_id", 8 } }) << "scheduled"
                                        << "planner";
        QTest::newRow("trip in progress") << row(5, { { "trip_id", 7 } }) << "in_progress" << "trailerMetadataDialog";
    }
    void editRoutes()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, tripStatus);
        QFETCH(QString, opened);
        PageFixture fx;
        fx.f.backend.on("GET", "/deposits", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        fx.f.backend.on("GET", "/trips/{id}", [tripStatus](const FakeRequest &r) {
            return FakeResponse::json(200,
                QJsonObject { { "id", r.pathParam("id").toInt() }, { "status", tripStatus }, { "reference", "T-1" } });
        });
        auto *page = fx.push(new DepositsPage(false, fx.f.api.get(), noTrip, QStringLiteral("9001")));
        QTRY_VERIFY(!page->loading());
        page->editInventory(record);
        if (opened == QLatin1String("planner")) {
            QTRY_VERIFY(qobject_cast<TripPlannerPage *>(fx.navigator->currentPage()));
            // The pickup trip is the one edited.
            QCOMPARE(fx.requests("GET", "/trips/8").size(), 1);
        } else if (opened == QLatin1String("emptyTrailerForm")) {
            QTRY_VERIFY(fx.navigator->currentPage()->objectName() == opened);
        } else {
            QTRY_VERIFY(fx.visible(opened));
        }
    }

    // The metadata dialog refuses a short title and sends both texts trimmed, with the source and id encoded.
    void metadataDialog()
    {
        PageFixture fx;
        fx.f.backend.on("GET", "/deposits", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        fx.f.backend.on("PATCH", "/trailer-inventory/{source}/{id}/metadata",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        auto *page = fx.push(new DepositsPage(false, fx.f.api.get(), noTrip, QStringLiteral("9001")));
        QTRY_VERIFY(!page->loading());
        page->editTrailerMetadata(row(1, { { "source", "a/b" }, { "id", "7/8" }, { "title", "" } }));
        TrailerMetadataDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = fx.visible<TrailerMetadataDialog>()));
        QCOMPARE(dialog->titleField()->text(), QStringLiteral("R1ABC")); // the plate when there is no title
        dialog->titleField()->setText(QStringLiteral(" x "));
        QTest::keyClick(dialog->titleField(), Qt::Key_Return);
        QCOMPARE(dialog->titleError(), QStringLiteral("Escribe un título para el remolque."));
        dialog->titleField()->setText(QStringLiteral(" Frigo "));
        dialog->save();
        QTRY_COMPARE(fx.requests("PATCH", "/trailer-inventory/a/b/7/8/metadata").size(), 1);
        const FakeRequest patch = fx.requests("PATCH", "/trailer-inventory/a/b/7/8/metadata").first();
        QCOMPARE(patch.rawPath, QStringLiteral("/trailer-inventory/a%2Fb/7%2F8/metadata"));
        QCOMPARE(patch.jsonObject(), QJsonObject({ { "title", "Frigo" }, { "description", "" } }));
    }

    // A trailer at a dock never sends the couple request: the chosen member goes to the planner.
    void dockTrailerOpensPlanner()
    {
        PageFixture fx;
        fx.f.backend.on("GET", "/deposits", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        fx.f.backend.on("GET", "/members", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 3 }, { "role", "driver" }, { "state", "active" },
                                 { "full_name", "Carlos" }, { "plate", "1234BCD" } },
                    QJsonObject { { "id", 4 }, { "role", "driver" }, { "state", "blocked" }, { "full_name", "B" } },
                    QJsonObject { { "id", 2 }, { "role", "dispatcher" }, { "state", "active" } } });
        });
        auto *page = fx.push(new DepositsPage(false, fx.f.api.get(), noTrip, QStringLiteral("dock:9003")));
        QTRY_VERIFY(!page->loading());
        page->linkTrailer(row(1, { { "load_state", "empty" }, { "dock", "7" } }));
        QTRY_VERIFY(fx.visible(QStringLiteral("depositCoupleSheet")));
        const auto entries = fx.visible(QStringLiteral("depositCoupleSheet"))->findChildren<QPushButton *>(
            QStringLiteral("depositCoupleMember"));
        QCOMPARE(entries.size(), 1);
        QTest::mouseClick(entries.first(), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<TripPlannerPage *>(fx.navigator->currentPage()));
        for (const FakeRequest &r : fx.f.backend.requests())
            QVERIFY(!r.path.endsWith(QLatin1String("/couple")));
    }

    // The assignment page numbers its loads: an older answer arriving last is dropped, so a stale assignment
    // version never comes back; the assignment sends the latest one.
    void staleAssignLoadDropped()
    {
        PageFixture fx;
        const QString old = tokenExpiringIn(3600, QStringLiteral("12"), QStringLiteral("old"));
        AnswerGate gate; // the older load's members answer, let go once the newer load is shown
        fx.f.backend.on("GET", "/members", [old, hold = gate.holder()](const FakeRequest &r) {
            if (r.header("Authorization").contains(old.toUtf8()))
                hold(r);
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 3 }, { "role", "driver" }, { "state", "active" },
                    { "full_name", "Carlos" } } });
        });
        // The newer load is answered first with the current version; the older one's answer comes last, stale.
        int servedDeposits = 0;
        fx.f.backend.on("GET", "/deposits", [&servedDeposits](const FakeRequest &) {
            ++servedDeposits;
            return FakeResponse::json(
                200, QJsonArray { row(1, { { "assignment_version", servedDeposits == 1 ? 2 : 1 } }) });
        });
        fx.f.backend.on("POST", "/deposits/{id}/assign",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        fx.f.signIn(old);
        auto *page = fx.push(new DepositAssignPage(fx.f.api.get(), row(1, { { "assignment_version", 0 } })));
        QVERIFY(gate.waitUntilHeld());
        fx.f.signIn(tokenExpiringIn(3600, QStringLiteral("12"), QStringLiteral("new")));
        run(page->load());
        QCOMPARE(page->deposit().value("assignment_version").toInt(), 2);
        gate.release(networkOf(fx.f.api.get()));
        QTRY_COMPARE(page->answers(), 2);
        QCOMPARE(servedDeposits, 2);
        QCOMPARE(page->deposit().value("assignment_version").toInt(), 2);
        QCOMPARE(page->shownIds(), QStringList({ "3" }));

        page->choose(page->members().first());
        QPushButton *assign = nullptr;
        QTRY_VERIFY((assign = fx.visibleButton(QStringLiteral("Asignar"))));
        QTest::mouseClick(assign, Qt::LeftButton);
        QTRY_COMPARE(fx.f.count("POST", "/deposits/1/assign"), 1);
        QCOMPARE(fx.requests("POST", "/deposits/1/assign").first().jsonObject(),
            QJsonObject({ { "member_id", 3 }, { "expected_version", 2 } }));
        QTRY_VERIFY(fx.navigator->currentPage() != page);
    }

    // An assignment answered while another page covers the assignment page: the page stays, no longer busy, and
    // its member cards can be pressed again.
    void assignAnsweredWhileCovered()
    {
        PageFixture fx;
        fx.f.backend.on("GET", "/members", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 3 }, { "role", "driver" }, { "state", "active" },
                    { "full_name", "Carlos" } } });
        });
        fx.f.backend.on("GET", "/deposits", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { row(1, { { "assignment_version", 0 } }) });
        });
        AnswerGate gate;
        fx.f.backend.on("POST", "/deposits/{id}/assign", [hold = gate.holder()](const FakeRequest &r) {
            hold(r);
            return FakeResponse::json(200, QJsonObject {});
        });
        auto *page = fx.push(new DepositAssignPage(fx.f.api.get(), row(1, { { "assignment_version", 0 } })));
        QTRY_VERIFY(!page->loading() && page->memberCard(QStringLiteral("3")));
        page->choose(page->members().first());
        QPushButton *assign = nullptr;
        QTRY_VERIFY((assign = fx.visibleButton(QStringLiteral("Asignar"))));
        QTest::mouseClick(assign, Qt::LeftButton);
        QVERIFY(gate.waitUntilHeld());
        QVERIFY(page->busy());
        QVERIFY(!page->memberCard(QStringLiteral("3"))->isEnabled());

        fx.navigator->push(new QWidget);
        gate.release(networkOf(fx.f.api.get()));
        QVERIFY(gate.waitUntilReceived());
        QTRY_VERIFY(!page->busy());
        QVERIFY(page->memberCard(QStringLiteral("3"))->isEnabled());
        QVERIFY(fx.navigator->currentPage() != page);
        fx.navigator->pop();
        QTRY_VERIFY(fx.navigator->isCurrent(page));
    }

    // The loading confirmation sends the handover's version (0 without one) and shows the pending-loading text for
    // its code; the directory loads after it either way.
    void confirmLoading()
    {
        PageFixture fx;
        fx.f.backend.on("GET", "/deposits", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        fx.f.backend.on("POST", "/deposits/{id}/loading-ready", [](const FakeRequest &) {
            return FakeResponse::json(409,
                QJsonObject { { "detail", QJsonObject { { "code", "loading_pending" }, { "message", "x" } } } });
        });
        auto *page = fx.push(new DepositsPage(false, fx.f.api.get(), noTrip, QStringLiteral("9001")));
        QTRY_VERIFY(!page->loading());
        const int loads = page->loadsFinished();
        page->confirmLoading(row(4, { { "awaiting_loading", true }, { "dock", "3" } }));
        QPushButton *yes = nullptr;
        QTRY_VERIFY((yes = fx.visibleButton(QStringLiteral("Sí, está cargado"))));
        QTest::mouseClick(yes, Qt::LeftButton);
        QTRY_COMPARE(fx.f.count("POST", "/deposits/4/loading-ready"), 1);
        QCOMPARE(fx.requests("POST", "/deposits/4/loading-ready").first().jsonObject(),
            QJsonObject({ { "cargo_loaded", true }, { "expected_version", 0 } }));
        QTRY_VERIFY(TransientMessage::current(fx.navigator->host()));
        QCOMPARE(TransientMessage::current(fx.navigator->host())->text(),
            QStringLiteral("El remolque sigue pendiente de carga. Confirma la carga antes de recogerlo."));
        QTRY_VERIFY(page->loadsFinished() > loads);
        QVERIFY(!page->busy());
    }

    // The storage picker: an unknown selection shows the hint; loading shows the circle and opens nothing; the
    // dialog lists familiar places under their header, finds by folded text and hands back the row chosen.
    void storagePicker()
    {
        PageFixture fx;
        const QList<QJsonObject> choices {
            { { "choice_id", "parking:1" }, { "title", "Plaza" }, { "address", "Calle Bari" } },
            { { "choice_id", "dock:2" }, { "title", "Conservas" }, { "requires_dock", true }, { "familiar", true },
                { "address", "Ctra. Logroño" } },
        };
        std::optional<QJsonObject> chosen;
        auto *holder = new QWidget;
        auto *picker = new StorageLocationPicker(choices, QStringLiteral("nope"), true, true,
            [&chosen](QJsonObject c) { chosen = c; }, holder);
        fx.push(holder);
        QCOMPARE(picker->fieldText(), QStringLiteral("Buscar empresa o parking"));
        QVERIFY(picker->spinning());
        QTest::mouseClick(picker->field(), Qt::LeftButton);
        QVERIFY(!fx.visible<StorageChoiceList>());
        picker->setFlags(true, false);
        picker->setSelectedId(QStringLiteral("dock:2"));
        QCOMPARE(picker->fieldText(), QStringLiteral("Muelles Conservas"));
        QTest::mouseClick(picker->field(), Qt::LeftButton);
        StorageChoiceList *list = nullptr;
        QTRY_VERIFY((list = fx.visible<StorageChoiceList>()));
        QCOMPARE(list->shownTexts(),
            QStringList({ "Utilizadas por tu empresa", "Muelles Conservas", "Otras ubicaciones", "Plaza" }));
        list->searchField()->setText(QStringLiteral("LOGRONO"));
        QCOMPARE(list->shownTexts(), QStringList({ "Utilizadas por tu empresa", "Muelles Conservas" }));
        list->searchField()->setText(QStringLiteral("zzz"));
        QCOMPARE(list->shownTexts(), QStringList({ "No hay ubicaciones para esta búsqueda." }));
        list->searchField()->setText(QStringLiteral("bari"));
        QTest::mouseClick(list->rows().first(), Qt::LeftButton);
        QTRY_VERIFY(chosen.has_value());
        QCOMPARE(chosen->value("choice_id").toString(), QStringLiteral("parking:1"));
    }

    // Adding a loaded trailer from a place's page selects "Cargados" and loads; coupling a parking trailer asks
    // for the member and confirms before it posts the member's id as text.
    void addAndCouple()
    {
        PageFixture fx;
        fx.f.backend.on("GET", "/deposits", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        fx.f.backend.on("GET", "/members", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 3 }, { "role", "driver" }, { "state", "active" },
                    { "full_name", "Carlos" } } });
        });
        fx.f.backend.on("GET", "/trailer-stock-moves/destinations",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        fx.f.backend.on("POST", "/loaded-trailers",
            [](const FakeRequest &) { return FakeResponse::json(201, QJsonObject { { "id", 9 } }); });
        fx.f.backend.on("POST", "/empty-trailers/{id}/couple",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        auto *page = fx.push(new DepositsPage(false, fx.f.api.get(), noTrip, QStringLiteral("dock:9003"), "Muelles"));
        QTRY_VERIFY(!page->loading());
        const int loads = page->loadsFinished();
        page->addEmpty(true);
        QTRY_COMPARE(fx.navigator->currentPage()->objectName(), QStringLiteral("emptyTrailerForm"));
        auto *form = qobject_cast<EmptyTrailerForm *>(fx.navigator->currentPage());
        QVERIFY(form);
        QVERIFY(form->loaded() && form->atDock());
        QCOMPARE(form->choiceId(), std::optional<QString>(QStringLiteral("dock:9003")));
        QCOMPARE(form->parkingNameInput()->text(), QStringLiteral("Muelles"));
        QTRY_VERIFY(!form->loading());
        form->plateInput()->setText(QStringLiteral("R1234ABC"));
        form->titleInput()->setText(QStringLiteral("Palés"));
        form->dockInput()->setText(QStringLiteral("3"));
        form->companyInput(false)->setText(QStringLiteral("Cítricos"));
        form->addressInput(false)->setText(QStringLiteral("Valencia"));
        form->companyInput(true)->setText(QStringLiteral("Hiper"));
        form->addressInput(true)->setText(QStringLiteral("Madrid"));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(page->loadsFinished() > loads);
        QCOMPARE(page->filter(), QStringLiteral("loaded"));

        page->linkTrailer(row(6, { { "load_state", "empty" }, { "id", "6" } }));
        QTRY_VERIFY(fx.visible(QStringLiteral("depositCoupleSheet")));
        QTest::mouseClick(fx.visible(QStringLiteral("depositCoupleSheet"))
                              ->findChild<QPushButton *>(QStringLiteral("depositCoupleMember")),
            Qt::LeftButton);
        QPushButton *link = nullptr;
        QTRY_VERIFY((link = fx.visibleButton(QStringLiteral("Vincular"))));
        QTest::mouseClick(link, Qt::LeftButton);
        QTRY_COMPARE(fx.f.count("POST", "/empty-trailers/6/couple"), 1);
        QCOMPARE(fx.requests("POST", "/empty-trailers/6/couple").first().jsonObject(),
            QJsonObject({ { "member_id", "3" } }));
    }
};

QTEST_MAIN(TestTrailerPages)
#include "test_trailer_pages.moc"
