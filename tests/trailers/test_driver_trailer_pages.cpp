// The driver's trailer screens against the in-process fake backend: the pickup page's tick while covered, a take
// with its route question, the held drop resent unchanged after no answer and discarded after a refusal, the drop
// dialog's options told apart by position, the deposit card's single start page and held deposit, the roadside
// layer and page redrawing and placing the camera only when due, and the assignment card's plate after a change.

#include "api/signed_in_page_fixture.h"
#include "platform/app_lifecycle.h"
#include "platform/map_view/map_view.h"
#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trailers/driver_trailer_assignment_card.h"
#include "quorvane/trailers/drop_trailer_dialog.h"
#include "quorvane/trailers/roadside_trailers.h"
#include "quorvane/trailers/trailer_deposit.h"
#include "quorvane/trailers/trailer_handover_actions.h"
#include "quorvane/trailers/trailer_pickup_page.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QPushButton>
#include <QtTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

struct PageFixture : SignedInPageFixture
{
    PageFixture() : SignedInPageFixture(QSize(900, 760)) { navigator->setRoot(new QWidget); }
    QPushButton *visibleButton(const QString &text) const
    {
        for (QPushButton *b : navigator->host()->findChildren<QPushButton *>())
            if (b->isVisible() && b->isEnabled() && b->text() == text)
                return b;
        return nullptr;
    }
    void click(const QString &text)
    {
        QPushButton *button = nullptr;
        QTRY_VERIFY2((button = visibleButton(text)), qPrintable(text));
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

QJsonObject situation(const QJsonObject &extra)
{
    QJsonObject record { { "shift_active", true }, { "current", QJsonObject { { "trailer_plate", "R9000AAA" } } },
        { "items", QJsonArray {} } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

const QJsonObject roadsidePoint { { "position_id", "p-7" }, { "lat", 41.49 }, { "lng", -0.79 }, { "accuracy_m", 12.5 } };

} // namespace

class TestDriverTrailerPages : public QObject
{
    Q_OBJECT

private slots:
    // A tick while another page or a dialog covers the pickup page reads nothing; on top again it reads.
    void coveredPickupPageLoadsNothing()
    {
        PageFixture fx;
        fx.f.backend.on("GET", "/me/trailers", [](const FakeRequest &) {
            return FakeResponse::json(200, situation({}));
        });
        auto *page = new TrailerPickupPage(fx.f.api.get());
        fx.navigator->push(page);
        QTRY_COMPARE(fx.requests("GET", "/me/trailers").size(), 1);
        QTRY_VERIFY(!page->loading());
        fx.navigator->push(new QWidget);
        page->tick();
        QTest::qWait(0);
        QCOMPARE(fx.requests("GET", "/me/trailers").size(), 1);
        fx.navigator->pop();
        QTRY_VERIFY(fx.navigator->isCurrent(page));
        page->tick();
        QTRY_COMPARE(fx.requests("GET", "/me/trailers").size(), 2);
    }

    // A trailer with a pickup route: the confirmation, then the route question; the answer and token go out.
    void takeWithRouteSendsTheAnswer()
    {
        PageFixture fx;
        const QJsonObject item { { "id", 802 }, { "source", "loaded" }, { "trailer_plate", "R3322MNB" },
            { "can_take", true },
            { "pickup_route",
                QJsonObject { { "available", true }, { "pending_loading", false }, { "token", "route-802" },
                    { "destination", QJsonObject { { "name", "Cítricos" } } } } } };
        fx.f.backend.on("GET", "/me/trailers", [item](const FakeRequest &) {
            return FakeResponse::json(200, situation({ { "items", QJsonArray { item } } }));
        });
        fx.f.backend.on("POST", "/me/trailers/take", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "taken", true } });
        });
        auto *page = new TrailerPickupPage(fx.f.api.get());
        QVariant closed;
        bool done = false;
        [](Navigator *navigator, QWidget *page, QVariant *closed, bool *done) -> QCoro::Task<> {
            *closed = co_await navigator->push(page);
            *done = true;
        }(fx.navigator, page, &closed, &done);
        QTRY_COMPARE(page->rows().size(), 1);
        page->take(page->rows().first());
        fx.click(QStringLiteral("Sí"));
        fx.click(QStringLiteral("No, está vacío"));
        QTRY_VERIFY(done);
        QCOMPARE(closed, QVariant(true));
        const QJsonObject body = fx.requests("POST", "/me/trailers/take").first().jsonObject();
        QCOMPARE(body.value("loaded_for_route"), QJsonValue(false));
        QCOMPARE(body.value("route_token").toString(), QStringLiteral("route-802"));
        QCOMPARE(body.value("expected_plate").toString(), QStringLiteral("R3322MNB"));
    }

    // A roadside drop that gets no answer is held: the next press resends the same body without reading the
    // situation or asking again; its success clears it and reloads the day. A refusal below 500 discards it.
    void heldRoadsideDrop()
    {
        PageFixture fx;
        fx.f.backend.on("GET", "/me/trailers", [](const FakeRequest &) {
            return FakeResponse::json(200, situation({ { "parking", QJsonValue() }, { "roadside_drop", roadsidePoint } }));
        });
        int posts = 0;
        fx.f.backend.on("POST", "/me/trailers/drop", [&posts](const FakeRequest &) {
            ++posts;
            if (posts == 1)
                return FakeResponse::closeConnection();
            if (posts == 2)
                return FakeResponse::json(200, QJsonObject { { "location_type", "roadside" } });
            return FakeResponse::json(409, QJsonObject { { "detail", "La posición ha cambiado. Actualiza y confirma de nuevo." } });
        });
        int reloads = 0;
        auto *actions = new TrailerHandoverActions(fx.f.api.get(), [&reloads]() -> QCoro::Task<> {
            ++reloads;
            co_return;
        });
        auto *holder = new QWidget;
        (new QVBoxLayout(holder))->addWidget(actions);
        fx.navigator->push(holder);

        actions->drop();
        fx.click(QStringLiteral("Sí"));
        QTRY_VERIFY(!actions->busy());
        QVERIFY(actions->error());
        QVERIFY(actions->pendingDrop());
        const QJsonObject held = *actions->pendingDrop();
        QCOMPARE(held.value("position_id").toString(), QStringLiteral("p-7"));
        QCOMPARE(fx.requests("GET", "/me/trailers").size(), 1);

        actions->drop();
        QTRY_VERIFY(!actions->busy());
        QCOMPARE(fx.requests("GET", "/me/trailers").size(), 1);
        QCOMPARE(fx.requests("POST", "/me/trailers/drop").last().jsonObject(), held);
        QVERIFY(!actions->pendingDrop());
        QCOMPARE(reloads, 1);

        // A refusal: the body is discarded and the mapped text shown.
        actions->drop();
        fx.click(QStringLiteral("Sí"));
        QTRY_VERIFY(!actions->busy());
        QVERIFY(!actions->pendingDrop());
        QCOMPARE(actions->error().value_or(QString()),
            QStringLiteral("La posición ha cambiado. Actualiza y confirma de nuevo."));
        QVERIFY(fx.requests("POST", "/me/trailers/drop").last().jsonObject().value("request_id") != held.value("request_id"));
    }

    // A plain drop at a parking is never held: after a server fault the next press reads the situation again.
    void plainDropIsNotHeld()
    {
        PageFixture fx;
        const QJsonObject parking { { "parking_name", "Plaza" }, { "parking_pin_id", 9002 }, { "location_type", "parking" } };
        fx.f.backend.on("GET", "/me/trailers", [parking](const FakeRequest &) {
            return FakeResponse::json(200, situation({ { "parking", parking } }));
        });
        fx.f.backend.on("POST", "/me/trailers/drop", [](const FakeRequest &) {
            return FakeResponse::json(503, QJsonObject { { "detail", "x" } });
        });
        auto *actions = new TrailerHandoverActions(fx.f.api.get(), []() -> QCoro::Task<> { co_return; });
        auto *holder = new QWidget;
        (new QVBoxLayout(holder))->addWidget(actions);
        fx.navigator->push(holder);
        actions->drop();
        fx.click(QStringLiteral("Soltar remolque"));
        QTRY_VERIFY(!actions->busy());
        QVERIFY(!actions->pendingDrop());
        const QJsonObject body = fx.requests("POST", "/me/trailers/drop").first().jsonObject();
        QVERIFY(body.contains("dock") && body.value("dock").isNull());
        QCOMPARE(body.value("location_pin_id").toInt(), 9002);
        QVERIFY(!body.contains("request_id"));
    }

    // Two loading options of one trip (two stops) are told apart by position: the second one's stop goes out.
    void dropOptionsByPosition()
    {
        const QList<QJsonObject> options { { { "trip_id", 105 }, { "stop_id", 1 }, { "token", "a" }, { "reference", "T-1" } },
            { { "trip_id", 105 }, { "stop_id", 2 }, { "token", "b" }, { "reference", "T-1" } } };
        DropTrailerDialog dialog(QStringLiteral("R1"), { { "requires_dock", true } }, options);
        QVERIFY(dialog.dropForLoading());
        QCOMPARE(dialog.selectedOption(), -1);
        dialog.dockField()->setText(QStringLiteral("12 "));
        QVERIFY(!dialog.confirmBody());
        QCOMPARE(dialog.optionError(), QStringLiteral("Elige el viaje para este remolque"));
        dialog.selectOption(1);
        const auto body = dialog.confirmBody();
        QVERIFY(body);
        QCOMPARE(body->value("loading_stop_id").toInt(), 2);
        QCOMPARE(body->value("loading_token").toString(), QStringLiteral("b"));
        QCOMPARE(body->value("dock").toString(), QStringLiteral("12"));
        // Off: a plain drop without loading keys; a blank dock is refused.
        dialog.setDropForLoading(false);
        QVERIFY(!dialog.confirmBody()->contains("drop_for_loading"));
        dialog.dockField()->setText(QStringLiteral("  "));
        QVERIFY(!dialog.confirmBody());
        QCOMPARE(dialog.dockError(), QStringLiteral("Indica el muelle para dejar el remolque en esta empresa."));
        // A single option starts selected.
        DropTrailerDialog single(QStringLiteral("R1"), {}, { options.first() });
        QCOMPARE(single.selectedOption(), 0);
        QCOMPARE(single.confirmBody()->value("loading_stop_id").toInt(), 1);
    }

    // "Ir a depósito" pressed twice opens one start page; an action's answer is held while the deposit's id and
    // state stay, and dropped when the reloaded trip brings a changed one.
    void depositCardStartsOnceAndHoldsItsDeposit()
    {
        PageFixture fx;
        fx.f.backend.on("GET", "/pins", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        fx.f.backend.on("POST", "/trips/7/deposit/store", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "id", 3 }, { "state", "stored" }, { "trailer_plate", "R1" } });
        });
        QJsonObject trip { { "id", 7 }, { "status", "in_progress" }, { "trailer_plate", "R1234BCD" } };
        int changes = 0;
        auto *card = new TrailerDepositCard(fx.f.api.get(), trip, [&changes]() -> QCoro::Task<> {
            ++changes;
            co_return;
        }, true);
        auto *holder = new QWidget;
        (new QVBoxLayout(holder))->addWidget(card);
        fx.navigator->push(holder);
        const int depth = fx.navigator->depth();
        card->start();
        card->start();
        QTRY_COMPARE(fx.navigator->depth(), depth + 1);
        QTest::qWait(0);
        QCOMPARE(fx.navigator->depth(), depth + 1);
        fx.navigator->pop();
        QTRY_COMPARE(fx.navigator->depth(), depth);

        const QJsonObject enRoute { { "id", 3 }, { "state", "en_route" }, { "trailer_plate", "R1" } };
        trip.insert("deposit", enRoute);
        card->setTrip(trip);
        card->action(QStringLiteral("store"));
        fx.click(QStringLiteral("Confirmar"));
        QTRY_COMPARE(changes, 1);
        QCOMPARE(card->record()->value("state").toString(), QStringLiteral("stored"));
        card->setTrip(trip); // a reload that still shows the old state: the answer stays
        QCOMPARE(card->record()->value("state").toString(), QStringLiteral("stored"));
        trip.insert("deposit", QJsonObject { { "id", 3 }, { "state", "collected" } });
        card->setTrip(trip);
        QCOMPARE(card->record()->value("state").toString(), QStringLiteral("collected"));
    }

    // The layer redraws only a changed list; the page's camera moves once, to the first non-empty list.
    void roadsideLayerAndPage()
    {
        PageFixture fx;
        QJsonArray list;
        fx.f.backend.on("GET", "/roadside-trailers", [&list](const FakeRequest &) { return FakeResponse::json(200, list); });
        RoadsideTrailerLayer layer(fx.f.api.get(), []() { return true; });
        run(layer.load());
        QCOMPARE(fx.requests("GET", "/roadside-trailers").size(), 1);
        QCOMPARE(layer.redraws(), 0); // empty, as it started
        list = QJsonArray { QJsonObject { { "id", 1 }, { "trailer_plate", "R1" }, { "lat", 41.5 }, { "lng", -0.8 },
                                { "accuracy_m", 5 } },
            QJsonObject { { "id", 2 }, { "trailer_plate", "R2" }, { "lat", "x" }, { "lng", -0.8 }, { "accuracy_m", 5 } } };
        layer.load();
        QTRY_COMPARE(layer.redraws(), 1);
        QCOMPARE(layer.markers().size(), 1); // the record without a numeric position is left out
        QCOMPARE(layer.markers().first().key, QStringLiteral("roadside-1"));
        run(layer.load());
        QCOMPARE(fx.requests("GET", "/roadside-trailers").size(), 3);
        QCOMPARE(layer.redraws(), 1); // the same list again draws nothing

        auto *page = new RoadsideTrailersPage(fx.f.api.get());
        fx.navigator->push(page);
        QTRY_VERIFY(page->cameraPlaced());
        QCOMPARE(page->map()->camera().center().lat, 41.5);
        page->map()->moveTo(LatLng { 40, -3 }, 6);
        list.append(QJsonObject { { "id", 3 }, { "trailer_plate", "R3" }, { "lat", 42.0 }, { "lng", -1.0 }, { "accuracy_m", 3.2 } });
        page->layer()->load();
        QTRY_COMPARE(page->trailers().size(), 2);
        QCOMPARE(page->map()->camera().center().lat, 40.0);
    }
    // A refresh still in flight when a change is confirmed: the reload after the change is a read of its own and the
    // card keeps the new plate when the earlier read, begun before the change, answers last with the old one.
    void assignmentCardShowsThePlateAfterAChange()
    {
        PageFixture fx;
        QMutex mutex;
        QString plate = QStringLiteral("R1111AAA");
        int reads = 0;
        QSemaphore earlierRead;
        const auto letGo = qScopeGuard([&earlierRead]() { earlierRead.release(); });
        fx.f.backend.on("GET", "/members/{id}/trailer-assignment", [&](const FakeRequest &) {
            QString answer;
            bool hold = false;
            {
                QMutexLocker lock(&mutex);
                answer = plate;
                hold = ++reads == 2;
            }
            if (hold)
                earlierRead.tryAcquire(1, 20000); // answered only once the test lets it go
            return FakeResponse::json(200, QJsonObject { { "trailer_plate", answer } });
        });
        fx.f.backend.on("POST", "/trailer-assignments/preview", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "target_name", "Carlos" }, { "previous_plate", "R1111AAA" }, { "expected_state", "s1" } });
        });
        fx.f.backend.on("POST", "/trailer-assignments/confirm", [&](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            plate = QStringLiteral("R2222BBB");
            return FakeResponse::json(200, QJsonObject {});
        });

        auto *card = new DriverTrailerAssignmentCard(fx.f.api.get(), QStringLiteral("3"), true);
        auto *holder = new QWidget;
        (new QVBoxLayout(holder))->addWidget(card);
        fx.navigator->push(holder);
        QTRY_COMPARE(card->plate(), std::optional<QString>(QStringLiteral("R1111AAA")));

        QCoro::Task<> refresh = card->load();
        QTRY_COMPARE(fx.requests("GET", "/members/3/trailer-assignment").size(), 2);
        card->actionButton()->click();
        QLineEdit *input = nullptr;
        QTRY_VERIFY((input = fx.navigator->host()->findChild<QLineEdit *>(QStringLiteral("plateInput"))));
        input->setText(QStringLiteral(" r2222bbb "));
        fx.click(QStringLiteral("Continuar"));
        fx.click(QStringLiteral("Confirmar"));
        QTRY_COMPARE(fx.requests("POST", "/trailer-assignments/confirm").size(), 1);
        QTRY_COMPARE(card->plate(), std::optional<QString>(QStringLiteral("R2222BBB")));
        QTRY_VERIFY(!card->busy());
        QCOMPARE(fx.requests("GET", "/members/3/trailer-assignment").size(), 3);

        earlierRead.release();
        run(std::move(refresh));
        QCOMPARE(card->plate(), std::optional<QString>(QStringLiteral("R2222BBB")));
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("driverTrailerPlate"))->text(), QStringLiteral("R2222BBB"));
        QVERIFY(!card->error());
    }
};

QTEST_MAIN(TestDriverTrailerPages)
#include "test_driver_trailer_pages.moc"
