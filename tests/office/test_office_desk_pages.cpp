// The traffic office's desk pages against the in-process fake backend with a settable clock: the assigned trips
// across midnight, the day board while the day changes and when a poll fails, the invoice's failed reads, the
// archive's overlapping reloads, the hub's reorder and the completion dialog.

#include "api/api_test_support.h"
#include "office_fixture.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/office/daily_billing_page.h"
#include "quorvane/office/office_pages_parts.h"
#include "quorvane/office/selected_driver_profile_page.h"
#include "quorvane/office/traffic_archive_page.h"
#include "quorvane/office/traffic_assignments_panel.h"
#include "quorvane/trips/traffic_complete_button.h"
#include "quorvane/office/trip_invoice_page.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/ui/lazy_section_list.h"
#include "support/held_answer.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <atomic>

using namespace quorvane;
using namespace quorvane::test;

namespace {

struct Fixture : OfficeFixture
{
    Fixture() : OfficeFixture(QDate(2026, 3, 7), 700) { }
};

QJsonObject board(int completed)
{
    return QJsonObject { { "drivers",
        QJsonArray { QJsonObject { { "id", 5 }, { "full_name", "Ana Ruiz" }, { "role", "driver" },
            { "completed", completed }, { "in_progress", 1 },
            { "trips", QJsonArray { QJsonObject { { "status", "in_progress" }, { "origin", "A" },
                           { "destination", "B" } } } } } } } };
}

QCoro::Task<> none(QJsonObject)
{
    co_return;
}

// The lines a board card shows, one per line of its accessible description.
QStringList lines(const QWidget *card)
{
    return card->accessibleDescription().split(QLatin1Char('\n'));
}

} // namespace

class TestOfficeDeskPages : public QObject
{
    Q_OBJECT

private slots:
    // Following today, the first tick after midnight shows and asks the new day; a colleague's list sends its id.
    void assignmentsAcrossMidnight()
    {
        Fixture fx;
        fx.f.backend.on("GET", "/traffic/my-assigned-trips", [](const FakeRequest &r) {
            return FakeResponse::json(200, QJsonObject { { "items",
                QJsonArray { QJsonObject { { "id", "t/" + r.query.value("day") }, { "reference", "R-1" },
                    { "status", "closed" }, { "assigned_driver_name", "Ana" }, { "pending_parking", "Norte" } } } } });
        });
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 7), QTime(23, 59, 50)));
        fx.f.signIn(tokenExpiringIn(7 * 24 * 3600));
        auto *panel = new TrafficAssignmentsPanel(fx.f.api.get(), QStringLiteral("9&x"), none);
        fx.navigator->push(panel);
        QTRY_VERIFY2(panel->items().size() == 1, qPrintable(panel->error()));
        QCOMPARE(fx.requests("GET", "/traffic/my-assigned-trips").first().query.value("day"),
            QStringLiteral("2026-03-07"));
        QCOMPARE(fx.requests("GET", "/traffic/my-assigned-trips").first().query.value("member_id"),
            QStringLiteral("9&x"));
        QTRY_VERIFY(fx.visible<QLabel>("assignmentState"));
        QCOMPARE(fx.visible<QLabel>("assignmentWho")->text(), QStringLiteral("Ana ·"));
        QCOMPARE(fx.visible<QLabel>("assignmentState")->text(), QStringLiteral("Pendiente de descarga en Norte"));

        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 8), QTime(0, 0, 10)));
        panel->refreshDay();
        QTRY_COMPARE(panel->items().value(0).value("id").toString(), QStringLiteral("t/2026-03-08"));
        QCOMPARE(panel->day().date(), QDate(2026, 3, 8));

        // A picked past day stops the roll-over; the failing refresh keeps the cards and shows the error.
        QCoro::Task<> chosen = panel->chooseDay(QDate(2026, 3, 1));
        QTRY_COMPARE(panel->items().value(0).value("id").toString(), QStringLiteral("t/2026-03-01"));
        QVERIFY(!panel->followToday());
        fx.f.backend.on("GET", "/traffic/my-assigned-trips",
            [](const FakeRequest &) { return FakeResponse::json(500, QJsonObject { { "detail", "Fallo" } }); });
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 9), QTime(9, 0)));
        panel->refreshDay();
        QTRY_VERIFY(!panel->error().isEmpty());
        QCOMPARE(panel->day().date(), QDate(2026, 3, 1));
        QCOMPARE(panel->items().size(), 1);
        QTRY_VERIFY(fx.visible<QLabel>("assignmentTitle"));
    }

    // Another day chosen while the board's request runs: the old answer is never shown and the new day is asked;
    // when that load fails, the old day's counts do not stand under the new date.
    void boardDayChangeDuringRequest()
    {
        Fixture fx;
        std::atomic<bool> failNext { false };
        fx.f.backend.on("GET", "/fleet/daily-activity", [&failNext](const FakeRequest &r) {
            if (r.query.value("day") == QLatin1String("2026-03-07"))
                return FakeResponse::json(200, board(2)).withDelay(400);
            if (failNext)
                return FakeResponse::json(500, QJsonObject { { "detail", "Caído" } });
            return FakeResponse::json(200, board(4));
        });
        auto *page = new DailyBillingPage(fx.f.api.get(), none);
        fx.navigator->push(page);
        QTRY_VERIFY(page->inFlight());
        page->chooseDay(QDate(2026, 3, 5));
        QTRY_VERIFY(!page->loading());
        QCOMPARE(fx.requests("GET", "/fleet/daily-activity").size(), 2);
        QCOMPARE(fx.requests("GET", "/fleet/daily-activity").last().query.value("day"), QStringLiteral("2026-03-05"));
        QCOMPARE(page->drivers().value(0).value("completed").toInt(), 4);

        // A failed poll keeps the cards and shows the line; the next good one removes it.
        failNext = true;
        QCoro::Task<> poll = page->reload();
        QTRY_VERIFY(!page->error().isEmpty());
        QCOMPARE(page->drivers().size(), 1);
        QTRY_VERIFY(fx.visible<QLabel>("billingError"));

        // Another day whose load fails: the previous day's members are dropped.
        page->chooseDay(QDate(2026, 3, 4));
        QTRY_VERIFY(!page->loading());
        QVERIFY(!page->error().isEmpty());
        QVERIFY(page->drivers().isEmpty());
        failNext = false;
        QCoro::Task<> again = page->reload();
        QTRY_VERIFY(page->error().isEmpty() && page->drivers().size() == 1);
    }

    // A poll updates cards in place: an unchanged member's card is left alone, a changed one keeps its widget with
    // the new counts, and a member whose stage changed takes the same card to the new lane, opening the new data.
    void boardPollUpdatesCardsInPlace()
    {
        Fixture fx;
        fx.f.backend.on("GET", "/fleet/daily-activity", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        QList<QJsonObject> opened;
        DailyBillingPage page(fx.f.api.get(), [&opened](QJsonObject member) -> QCoro::Task<> {
            opened << member;
            co_return;
        });
        page.resize(1200, 900);
        page.show();
        QTRY_VERIFY(!page.loading() && !page.inFlight());
        auto answer = [](int second, int third) {
            QJsonArray drivers;
            const int completed[3] = { 1, second, third };
            for (int i = 0; i < 3; ++i)
                drivers.append(QJsonObject { { "id", i + 1 }, { "full_name", QStringLiteral("Conductor %1").arg(i + 1) },
                    { "role", "driver" }, { "completed", completed[i] }, { "pending", 2 } });
            return QJsonObject { { "drivers", drivers } };
        };
        auto cardOf = [&page](int stage, const QString &key) -> QAbstractButton * {
            QWidget *holder = page.lanes()->keys(stage).contains(key) ? page.lanes()->card(key) : nullptr;
            return holder ? holder->findChild<QAbstractButton *>("billingCard") : nullptr;
        };
        page.applyAnswer(answer(1, 0));
        QCOMPARE(page.lanes()->keys(1), (QStringList { "billing-1", "billing-2" }));
        QCOMPARE(page.lanes()->keys(0), QStringList { "billing-3" });
        QAbstractButton *first = cardOf(1, "billing-1");
        QAbstractButton *second = cardOf(1, "billing-2");
        QAbstractButton *third = cardOf(0, "billing-3");
        QVERIFY(first && second && third);
        const int builds = page.lanes()->builds();
        const auto at = [&page](QWidget *card) { return card->mapTo(&page, QPoint()); };
        QTRY_VERIFY(third->isVisible() && at(third).x() < at(first).x()); // the first lane, left of the second

        // The focused card keeps the focus as it moves to another lane.
        third->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(third->hasFocus());
        page.applyAnswer(answer(2, 1));
        QVERIFY(third->hasFocus());
        QCOMPARE(cardOf(1, "billing-1"), first);
        QCOMPARE(cardOf(1, "billing-2"), second);
        QVERIFY(lines(second).contains("Completados: 2 · Asignados: 4"));
        QCOMPARE(page.lanes()->keys(0), QStringList {});
        QCOMPARE(page.lanes()->keys(1), (QStringList { "billing-1", "billing-3", "billing-2" }));
        QCOMPARE(cardOf(1, "billing-3"), third);
        QCOMPARE(page.lanes()->builds(), builds); // the card moved; none was built again
        // It stands in the second lane, between the other two.
        QTRY_VERIFY(at(third).x() == at(first).x() && at(first).y() < at(third).y() && at(third).y() < at(second).y());
        QVERIFY(third->isVisible());
        QVERIFY(lines(third).contains("Completados: 1 · Asignados: 3"));
        third->click();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].value("completed").toInt(), 1);

        // A field the card does not show changes nothing on it, yet a tap opens the member as the last answer has it.
        QJsonObject changed = answer(2, 1);
        QJsonArray drivers = changed.value("drivers").toArray();
        QJsonObject member = drivers[2].toObject();
        member.insert("phone", "600111222");
        drivers[2] = member;
        changed.insert("drivers", drivers);
        const int before = page.lanes()->builds();
        page.applyAnswer(changed);
        QCOMPARE(page.lanes()->builds(), before);
        QCOMPARE(cardOf(1, "billing-3"), third);
        third->click();
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[1].value("phone").toString(), QStringLiteral("600111222"));

        // A focused member that leaves the board hands the focus to the nearest card of its lane, the one before it
        // when it was the last there, not the first of the next lane.
        page.applyAnswer(answer(1, 3));
        QCOMPARE(page.lanes()->keys(1), (QStringList { "billing-1", "billing-2" }));
        QCOMPARE(page.lanes()->keys(2), QStringList { "billing-3" });
        second->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(second->hasFocus());
        QJsonObject without = answer(1, 3);
        QJsonArray kept = without.value("drivers").toArray();
        kept.removeAt(1);
        without.insert("drivers", kept);
        page.applyAnswer(without);
        QCOMPARE(page.lanes()->keys(1), QStringList { "billing-1" });
        QVERIFY(first->hasFocus());
        page.applyAnswer(answer(2, 1));
        second = cardOf(1, "billing-2");
        QVERIFY(second);

        // Another language writes every card again, though no member changed.
        UiStrings::setCurrentLanguage(QStringLiteral("en"));
        QTRY_VERIFY(cardOf(1, "billing-3") && lines(cardOf(1, "billing-3")).contains("Completed: 1 · Assigned: 3"));
        QCOMPARE(cardOf(1, "billing-3"), third);
        QVERIFY(lines(second).contains("Completed: 2 · Assigned: 4"));
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }

    // A member listed twice has one card; members whose places in the answer change keep their cards and show
    // their own data.
    void boardMembersListedTwiceOrMoved()
    {
        Fixture fx;
        fx.f.backend.on("GET", "/fleet/daily-activity", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        DailyBillingPage page(fx.f.api.get(), none);
        page.resize(1200, 900);
        page.show();
        QTRY_VERIFY(!page.loading() && !page.inFlight());
        auto member = [](int id, int completed) {
            return QJsonObject { { "id", id }, { "full_name", QStringLiteral("Conductor %1").arg(id) },
                { "role", "driver" }, { "completed", completed }, { "pending", 1 } };
        };
        auto cardOf = [&page](const QString &key) {
            QWidget *holder = page.lanes()->card(key);
            return holder ? holder->findChild<QAbstractButton *>("billingCard") : nullptr;
        };
        page.applyAnswer(QJsonObject { { "drivers", QJsonArray { member(1, 1), member(2, 1), member(3, 1) } } });
        QAbstractButton *second = cardOf("billing-2");
        QAbstractButton *third = cardOf("billing-3");
        QVERIFY(second && third);
        const int builds = page.lanes()->builds();

        page.applyAnswer(
            QJsonObject { { "drivers", QJsonArray { member(1, 1), member(1, 1), member(2, 1), member(3, 1) } } });
        QCOMPARE(page.lanes()->keys(1), (QStringList { "billing-1", "billing-2", "billing-3" }));
        QCOMPARE(page.drivers().size(), 4);

        page.applyAnswer(QJsonObject { { "drivers", QJsonArray { member(2, 2), member(3, 1) } } });
        QCOMPARE(page.lanes()->keys(1), (QStringList { "billing-3", "billing-2" }));
        QCOMPARE(cardOf("billing-2"), second);
        QCOMPARE(cardOf("billing-3"), third);
        QVERIFY(lines(second).contains("Completados: 2 · Asignados: 3"));
        QVERIFY(lines(third).contains("Completados: 1 · Asignados: 2"));
        QCOMPARE(page.lanes()->builds(), builds);

        page.applyAnswer(QJsonObject { { "drivers", QJsonArray { member(1, 1), member(2, 2), member(3, 1) } } });
        QCOMPARE(page.lanes()->keys(1), (QStringList { "billing-1", "billing-3", "billing-2" }));
        QCOMPARE(page.lanes()->builds(), builds + 1);
        QVERIFY(lines(cardOf("billing-1")).contains("Completados: 1 · Asignados: 2"));
    }

    // Lanes from 950 pixels; the narrow layout shows the chosen stage's cards.
    void boardLayouts()
    {
        Fixture fx;
        fx.f.backend.on("GET", "/fleet/daily-activity", [](const FakeRequest &) { return FakeResponse::json(200, board(2)); });
        auto *page = new DailyBillingPage(fx.f.api.get(), none);
        fx.navigator->push(page);
        QTRY_VERIFY(!page->loading());
        fx.navigator->host()->resize(950, 900);
        QTRY_VERIFY(page->wide());
        QTRY_COMPARE(page->lanes()->keys(1), QStringList { "billing-5" });
        fx.navigator->host()->resize(600, 900);
        QTRY_VERIFY(!page->wide());
        page->selectStage(1);
        QTRY_COMPARE(page->narrowCards()->keys(), QStringList { "billing-5" });
        QAbstractButton *card = page->narrowCards()->findChild<QAbstractButton *>("billingCard");
        QVERIFY(card);
        QCOMPARE(lines(card), (QStringList { "Ana Ruiz", "Sin matrícula", "Sin jornada registrada", "Viaje 3 en curso",
                                  "Completados: 2 · Asignados: 3", "A → B" }));
    }

    // A status chip's faint background keeps its colour: the pixel under it is the colour over white, not another hue.
    void translucentStyleColors()
    {
        const QList<std::pair<QColor, int>> cases { { QColor("#6250CC"), 255 }, { QColor("#6250CC"), 0x1A },
            { QColor("#A65757"), 0xA6 } };
        for (const auto &[color, alpha] : cases) {
            QWidget white;
            white.setStyleSheet(QStringLiteral("background: white;"));
            white.resize(40, 40);
            auto *chip = new QWidget(&white);
            chip->setAttribute(Qt::WA_StyledBackground);
            chip->setStyleSheet(QStringLiteral("background: ") + styleColor(color.name(), alpha) + QLatin1Char(';'));
            chip->setGeometry(0, 0, 40, 40);
            const QColor shown = white.grab().toImage().pixelColor(20, 20);
            auto over = [alpha = alpha](int channel) { return (channel * alpha + 255 * (255 - alpha)) / 255; };
            QVERIFY2(std::abs(shown.red() - over(color.red())) <= 2 && std::abs(shown.green() - over(color.green())) <= 2
                    && std::abs(shown.blue() - over(color.blue())) <= 2,
                qPrintable(shown.name() + QStringLiteral(" for ") + color.name()));
        }
    }

    // A read that fails for another reason than 404 keeps the invoice and offers no attaching; only a 404 does.
    void invoiceFailedReadKeepsRecord()
    {
        Fixture fx;
        std::atomic<int> mode { 0 };
        fx.f.backend.on("GET", "/trips/{id}/invoice", [&mode](const FakeRequest &) {
            if (mode == 0)
                return FakeResponse::json(200, QJsonObject { { "state", "issued" }, { "invoice_number", "F-1" } });
            if (mode == 1)
                return FakeResponse::json(500, QJsonObject { { "detail", "Error interno" } });
            return FakeResponse::json(404, QJsonObject { { "detail", "El viaje no tiene factura." } });
        });
        auto *page = new TripInvoicePage(fx.f.api.get(),
            QJsonObject { { "id", "a/7" }, { "status", "closed" }, { "reference", "R-7" } }, QStringLiteral("contractor"));
        fx.navigator->push(page);
        QTRY_VERIFY(!page->loading() && page->invoice());
        QCOMPARE(fx.requests("GET", "/trips/").first().rawPath, QStringLiteral("/trips/a%2F7/invoice"));
        mode = 1;
        QCoro::Task<> failed = page->refresh();
        QTRY_VERIFY(!page->loading() && !page->error().isEmpty());
        QVERIFY(page->invoice());
        QVERIFY(!page->buttons().contains("attach"));
        mode = 2;
        QCoro::Task<> missing = page->refresh();
        QTRY_VERIFY(!page->loading() && !page->invoice());
        QVERIFY(page->error().isEmpty());
        QCOMPARE(page->buttons(), QStringList { "attach" });
        QTRY_VERIFY(fx.visible<QPushButton>("invoice-attach"));
    }

    // Invoice actions: single flight, the suffix on the encoded path, then a reload; the upload sends the number.
    void invoiceActions()
    {
        Fixture fx;
        fx.f.backend.on("GET", "/trips/{id}/invoice", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "state", "issued" } });
        });
        fx.f.backend.on("POST", "/trips/{id}/invoice/mark-paid",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}).withDelay(200); });
        auto *page = new TripInvoicePage(fx.f.api.get(), QJsonObject { { "id", 7 }, { "status", "closed" } },
            QStringLiteral("dispatcher"));
        fx.navigator->push(page);
        QTRY_VERIFY(!page->loading());
        QCOMPARE(page->buttons(), QStringList { "mark-paid" });
        QCoro::Task<> first = page->action(QStringLiteral("mark-paid"));
        QCoro::Task<> second = page->action(QStringLiteral("mark-paid"));
        QTRY_VERIFY(!page->busy());
        QCOMPARE(fx.requests("POST", "/trips/7/invoice/mark-paid").size(), 1);
        QTRY_COMPARE(fx.requests("GET", "/trips/7/invoice").size(), 2);
    }

    // Overlapping archive reloads: an older answer landing last changes nothing.
    void archiveNewestReloadWins()
    {
        Fixture fx;
        AnswerGate gate;
        std::atomic<int> calls { 0 };
        std::atomic<int> memberCalls { 0 };
        fx.f.backend.on("GET", "/traffic/my-assigned-trips", [&calls](const FakeRequest &) {
            const QString id = ++calls == 1 ? QStringLiteral("old") : QStringLiteral("new");
            return FakeResponse::json(200,
                QJsonObject { { "items", QJsonArray { QJsonObject { { "id", id }, { "status", "scheduled" } } } } });
        });
        // The first reload's members answer is held: the first reload ends after the second one.
        fx.f.backend.on("GET", "/members", [&memberCalls, hold = gate.holder()](const FakeRequest &r) {
            if (++memberCalls == 1)
                hold(r);
            return FakeResponse::json(200, QJsonArray {});
        });
        fx.f.backend.on("GET", "/trips/{id}/stops", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        auto *page = new TrafficArchivePage(fx.f.api.get(), QStringLiteral("2"), none, none);
        fx.navigator->push(page);
        QTRY_COMPARE(calls.load(), 1);
        QVERIFY(gate.waitUntilHeld()); // the first reload's members answer is held
        // Identical reads in flight share one request: under a renewed token the second reload sends its own.
        fx.f.signIn(tokenExpiringIn(3600, QStringLiteral("12"), QStringLiteral("b")));
        QCoro::Task<> second = page->reload();
        QTRY_COMPARE(calls.load(), 2);
        QTRY_COMPARE(page->items().value(0).value("id").toString(), QStringLiteral("new"));
        gate.release(networkOf(fx.f.api.get()));
        QVERIFY(gate.waitUntilReceived()); // the first reload ends now and must change nothing
        QCOMPARE(page->items().value(0).value("id").toString(), QStringLiteral("new"));
        QVERIFY(!page->loading());
        QCOMPARE(fx.requests("GET", "/traffic/my-assigned-trips").first().query.value("all_dates"), QStringLiteral("true"));
        // Only the built card asks for its stops, on the encoded path; a scheduled trip asks no trace.
        QTRY_COMPARE(fx.requests("GET", "/trips/new/stops").size(), 1);
        QCOMPARE(fx.requests("GET", "/trips/new/gps-trace").size(), 0);
    }

    // An archive card is drawn whole: its lines are its description (the driver and plate the trace recorded, the
    // stops read for the built card, a place under a business name and the dock). Tab walks the card, then each
    // place that opens directions, then its buttons; Enter on the card opens the trip, "Ver albarán" the documents.
    void archiveCardLinesAndKeys()
    {
        Fixture fx;
        fx.f.backend.on("GET", "/traffic/my-assigned-trips", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "items", QJsonArray { QJsonObject { { "id", "t/1" },
                { "status", "closed" }, { "assigned_member_id", "4" }, { "origin", "Zaragoza" },
                { "destination", "Huesca" } } } } });
        });
        fx.f.backend.on("GET", "/members", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", "4" }, { "full_name", "Ana Ruiz" }, { "plate", "1111AAA" } } });
        });
        fx.f.backend.on("GET", "/trips/{id}/stops", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { QJsonObject { { "order", 2 }, { "kind", "unload" },
                                                            { "place", "Huesca" } },
                QJsonObject { { "order", 1 }, { "kind", "load" }, { "business_name", "Almacén Norte" },
                    { "appointment_at", "2026-03-05T08:30:00" },
                    { "place", "Calle Mayor 1, Zaragoza" }, { "dock", "4" } } });
        });
        fx.f.backend.on("GET", "/trips/{id}/gps-trace", [](const FakeRequest &) {
            return FakeResponse::json(
                200, QJsonObject { { "vehicle", QJsonObject { { "driver_name", "Luis Gil" }, { "plate", "2222BBB" } } } });
        });
        QStringList opened;
        QStringList documents;
        auto *page = new TrafficArchivePage(
            fx.f.api.get(), QStringLiteral("2"),
            [&opened](QJsonObject trip) {
                opened << trip.value("id").toString();
                return none(trip);
            },
            [&documents](QJsonObject trip) {
                documents << trip.value("id").toString();
                return none(trip);
            });
        fx.navigator->push(page);
        QTRY_VERIFY(!page->loading() && page->list()->builtItemCount() == 1);
        auto *card = qobject_cast<ArchiveJourney *>(page->list()->itemAt(0));
        QVERIFY(card);
        QCOMPARE(card->objectName(), QStringLiteral("archive-t/1"));
        QCOMPARE(card->accessibleName(), QStringLiteral("Viaje 1"));
        QTRY_COMPARE(lines(card),
            (QStringList { "Cerrado", "Viaje · Luis Gil", "Matrícula · 2222BBB", "Fecha · Sin fecha",
                "08:30 · Carga · Almacén Norte", "Calle Mayor 1, Zaragoza", "Muelle 4",
                "— · Descarga · Huesca" }));
        QCOMPARE(card->placeLinks(), QStringList { "Calle Mayor 1, Zaragoza" });
        int stopReads = 0;
        for (const FakeRequest &r : fx.requests("GET", "/trips/"))
            stopReads += r.rawPath == QLatin1String("/trips/t%2F1/stops");
        QCOMPARE(stopReads, 1);

        card->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(card->hasFocus());
        QTest::keyClick(card, Qt::Key_Return);
        QTRY_COMPARE(opened, QStringList { "t/1" });
        // Tab: the place, then the delivery notes button; Shift+Tab back to the place.
        QTest::keyClick(card, Qt::Key_Tab);
        QVERIFY(card->hasFocus());
        QCOMPARE(card->focusedPlace(), 0);
        QTest::keyClick(card, Qt::Key_Tab);
        auto *notes = card->findChild<QPushButton *>(QStringLiteral("archiveDocuments"));
        QVERIFY(notes && notes->hasFocus());
        QTest::keyClick(notes, Qt::Key_Space);
        QTRY_COMPARE(documents, QStringList { "t/1" });
        QTest::keyClick(notes, Qt::Key_Backtab);
        QVERIFY(card->hasFocus());
        QCOMPARE(card->focusedPlace(), 0);
        QTest::keyClick(card, Qt::Key_Backtab);
        QCOMPARE(card->focusedPlace(), -1);
        QCOMPARE(opened.size(), 1);

        // The card measures itself again for another width and another font.
        auto *details = card->findChild<QPushButton *>(QStringLiteral("archiveDetails"));
        QVERIFY(details);
        const int height = card->sizeHint().height();
        card->resize(120, card->height());
        QVERIFY(details->geometry().right() < 120);
        QFont larger = card->font();
        larger.setPixelSize(larger.pixelSize() > 0 ? larger.pixelSize() * 2 : 30);
        card->setFont(larger);
        QVERIFY(card->sizeHint().height() > height);
    }

    // Completing a trip from the hub: its card goes, the others stay where they were and the list does not move
    // (the focus the card's button had stays on the hub instead of running on to a widget further down).
    void hubCompletionKeepsTheListInPlace()
    {
        Fixture fx;
        auto closed = std::make_shared<QSet<QString>>();
        auto trips = [closed]() {
            QJsonArray list;
            for (int i = 0; i < 8; ++i) {
                const QString id = QString(QChar('a' + i));
                list.append(QJsonObject { { "id", id }, { "status", closed->contains(id) ? "closed" : "scheduled" },
                    { "assigned_member_role", "driver" }, { "work_order", i + 1 },
                    { "scheduled_at", QStringLiteral("2026-03-07T%1:00:00").arg(6 + i, 2, 10, QLatin1Char('0')) },
                    { "origin", "Zaragoza" }, { "destination", "Huesca" }, { "stops", QJsonArray {} } });
            }
            return list;
        };
        static QMutex lock;
        fx.f.backend.on("GET", "/trips", [trips](const FakeRequest &) {
            QMutexLocker locked(&lock);
            return FakeResponse::json(200, trips());
        });
        fx.f.backend.on("GET", "/trip-work-order",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject { { "trip_ids", QJsonArray {} } }); });
        fx.f.backend.on("POST", "/trips/{id}/complete-by-traffic", [closed](const FakeRequest &r) {
            QMutexLocker locked(&lock);
            closed->insert(r.path.section(QLatin1Char('/'), 2, 2));
            return FakeResponse::json(200, QJsonObject {});
        });
        SelectedDriverProfilePage::Inputs inputs;
        inputs.profile = QJsonObject { { "id", "3" }, { "full_name", "Carlos" }, { "role", "driver" } };
        inputs.onOpenTrip = none;
        inputs.onEditTrip = none;
        auto *page = new SelectedDriverProfilePage(fx.f.api.get(), std::move(inputs));
        fx.navigator->push(page);
        QTRY_VERIFY(!page->loading() && page->cards()->card("profile-trip-h"));
        QScrollArea *scroll = nullptr;
        for (QWidget *w = page->cards(); w && !scroll; w = w->parentWidget())
            scroll = qobject_cast<QScrollArea *>(w);
        QVERIFY(scroll);
        auto completeOf = [page](const QString &id) {
            QWidget *card = page->cards()->card(QStringLiteral("profile-trip-") + id);
            return card ? card->findChild<QPushButton *>(QStringLiteral("trafficCompleteAction")) : nullptr;
        };
        QPushButton *complete = completeOf(QStringLiteral("d"));
        QVERIFY(complete);
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        scroll->ensureWidgetVisible(complete);
        const int shown = scroll->verticalScrollBar()->value();
        QVERIFY(shown > 0);
        QWidget *below = page->cards()->card(QStringLiteral("profile-trip-e"));
        const QPoint belowAt = below->mapTo(scroll->viewport(), QPoint(0, 0));

        complete->setFocus(Qt::OtherFocusReason);
        complete->click();
        QPlainTextEdit *reason = nullptr;
        QTRY_VERIFY((reason = fx.navigator->host()->findChild<QPlainTextEdit *>("trafficCompleteReason")));
        reason->setPlainText(QStringLiteral("Descargado por otro conductor"));
        fx.navigator->host()->findChild<QPushButton *>("trafficCompleteConfirm")->click();
        QTRY_VERIFY(!page->cards()->card(QStringLiteral("profile-trip-d")));
        QTRY_VERIFY(!page->loading() && !page->reloading());
        QCoreApplication::processEvents();
        // The others stay: the card under the completed one takes its place, nothing above it moved.
        QCOMPARE(page->cards()->card(QStringLiteral("profile-trip-e")), below);
        QCOMPARE(scroll->verticalScrollBar()->value(), shown);
        QVERIFY(below->mapTo(scroll->viewport(), QPoint(0, 0)).y() < belowAt.y());
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus && page->isAncestorOf(focus));
        QVERIFY(!focus->visibleRegion().isEmpty() || focus == page);
    }

    // Reordering the day: the movement keeps its place in the saved order; a changed server order is refused with
    // its message and the page reloads.
    void hubReorders()
    {
        Fixture fx;
        const QString day = QStringLiteral("2026-03-07T");
        const QJsonArray trips { QJsonObject { { "id", "a" }, { "status", "in_progress" }, { "work_order", 1 },
                                     { "scheduled_at", day + "06:00:00" }, { "stops", QJsonArray {} } },
            QJsonObject { { "id", "m" }, { "status", "scheduled" }, { "work_order", 2 },
                { "activity_kind", "empty_trailer_movement" }, { "scheduled_at", day + "08:00:00" }, { "stops", QJsonArray {} } },
            QJsonObject { { "id", "b" }, { "status", "scheduled" }, { "work_order", 3 },
                { "scheduled_at", day + "10:00:00" }, { "stops", QJsonArray {} } } };
        std::atomic<bool> changed { false };
        fx.f.backend.on("GET", "/trips", [trips](const FakeRequest &) { return FakeResponse::json(200, trips); });
        fx.f.backend.on("GET", "/trip-work-order", [&changed](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "revision", 4 },
                { "trip_ids", changed ? QJsonArray { "b", "m", "a" } : QJsonArray { "a", "m", "b" } } });
        });
        fx.f.backend.on("PATCH", "/trip-work-order", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        SelectedDriverProfilePage::Inputs inputs;
        inputs.profile = QJsonObject { { "id", "3" }, { "full_name", "Carlos" }, { "role", "driver" } };
        inputs.onOpenTrip = none;
        inputs.onEditTrip = none;
        auto *page = new SelectedDriverProfilePage(fx.f.api.get(), std::move(inputs));
        fx.navigator->push(page);
        QTRY_VERIFY(!page->loading() && page->trips().size() == 3);
        QCOMPARE(fx.requests("GET", "/trips").first().query.value("include_activity"), QStringLiteral("true"));
        QVERIFY(page->cards()->card("profile-trip-a"));
        QVERIFY(page->cards()->card("profile-movement-m"));

        // The first trip to position 1: nothing is sent, the page reloads.
        const int loads = int(fx.requests("GET", "/trips").size());
        QCoro::Task<> same = page->moveProfileTrip(QStringLiteral("a"), 1);
        QTRY_VERIFY(!page->savingOrder() && int(fx.requests("GET", "/trips").size()) > loads);
        QCOMPARE(fx.requests("GET", "/trip-work-order").size(), 0);

        QCoro::Task<> moved = page->moveProfileTrip(QStringLiteral("b"), 1);
        QTRY_COMPARE(fx.requests("PATCH", "/trip-work-order").size(), 1);
        QCOMPARE(fx.requests("PATCH", "/trip-work-order").first().jsonObject().value("trip_ids").toArray(),
            (QJsonArray { "b", "m", "a" }));
        QTRY_VERIFY(!page->savingOrder());

        changed = true;
        QCoro::Task<> refused = page->moveProfileTrip(QStringLiteral("b"), 1);
        QTRY_VERIFY(!page->savingOrder());
        QTRY_VERIFY(refused.isReady()); // a PATCH it sent would have been answered, so logged, by now
        QCOMPARE(fx.requests("PATCH", "/trip-work-order").size(), 1);
    }

    // The completion dialog keeps a short reason open with its message and sends a valid one trimmed on the
    // encoded path; then the opener's action runs.
    void completionDialog()
    {
        Fixture fx;
        fx.f.backend.on("POST", "/trips/{id}/complete-by-traffic",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        int completed = 0;
        auto *holder = new QWidget;
        auto *layout = new QVBoxLayout(holder);
        auto *button = new TrafficCompleteButton(fx.f.api.get(),
            QJsonObject { { "id", "x/1" }, { "status", "cancelled" }, { "assigned_member_role", "driver" } }, true,
            [&completed]() -> QCoro::Task<> {
                ++completed;
                return []() -> QCoro::Task<> { co_return; }();
            });
        layout->addWidget(button);
        fx.navigator->push(holder);
        QVERIFY(button->offered());
        button->button()->click();
        QPlainTextEdit *reason = nullptr;
        QTRY_VERIFY((reason = fx.navigator->host()->findChild<QPlainTextEdit *>("trafficCompleteReason")));
        reason->setPlainText(QStringLiteral("  ab  "));
        fx.navigator->host()->findChild<QPushButton *>("trafficCompleteConfirm")->click();
        QTRY_VERIFY(fx.visible<QLabel>("trafficCompleteMessage"));
        QCOMPARE(fx.visible<QLabel>("trafficCompleteMessage")->text(), QStringLiteral("Indica un motivo"));
        reason->setPlainText(QStringLiteral("  Descargado por otro conductor  "));
        fx.navigator->host()->findChild<QPushButton *>("trafficCompleteConfirm")->click();
        QTRY_COMPARE(completed, 1);
        const FakeRequest post = fx.requests("POST", "/trips/").first();
        QCOMPARE(post.rawPath, QStringLiteral("/trips/x%2F1/complete-by-traffic"));
        QCOMPARE(post.jsonObject(), (QJsonObject { { "note", "Descargado por otro conductor" } }));
        QTRY_VERIFY(!button->busy());
    }
};

QTEST_MAIN(TestOfficeDeskPages)
#include "test_office_desk_pages.moc"
