// Extra work and the traffic shift: the offer texts and price, the offer record the form builds, the report's
// period and status rules, and the shift card, the offer form and the extras report against the fake backend.

#include "api/api_test_support.h"
#include "office_fixture.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/office/extra_offer_form.h"
#include "quorvane/office/extra_offer_record.h"
#include "quorvane/office/extras_report_page.h"
#include "quorvane/planning/offer_texts.h"
#include "quorvane/office/traffic_work_card.h"
#include "quorvane/planning/saved_business.h"
#include "support/held_answer.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Sets the date to Sunday 15 March 2026 for the page tests. Their expected values rest on it: the
// offer form's service date 2026-03-15 and the report's month 2026-03-01 to 2026-03-31. Changing
// it means changing those as well.
struct Fixture : OfficeFixture
{
    Fixture() : OfficeFixture(QDate(2026, 3, 15)) { }
    // Collects the texts of the labels with this object name under the navigator's host. Hidden
    // labels are skipped, so an empty list means absent or merely not shown.
    QStringList labels(const QString &name) const
    {
        QStringList out;
        for (QLabel *label : navigator->host()->findChildren<QLabel *>(name))
            if (label->isVisible())
                out << label->text();
        return out;
    }
};

// An ISO time in UTC, counted back from the clock at the moment of the call. The handlers call it
// while answering, so isoAt(95) is 95 minutes before the answer and not before the test's start.
// The ISO format drops fractions of a second, which can only lengthen the span slightly, never
// shorten it below the given minutes.
QString isoAt(int minutesAgo)
{
    return Clock::now().toUTC().addSecs(-60LL * minutesAgo).toString(Qt::ISODate);
}

} // namespace

// QTest runs the private slots one by one and feeds each slot the rows of its "_data" twin where
// there is one. The first slots call pure functions. The later ones each build their own Fixture,
// so exact request counts refer to that test alone.
class TestOfficeExtras : public QObject
{
    Q_OBJECT

private slots:
    // Must run before the tests, since the expected labels, errors and button texts below are
    // Spanish literals.
    void initTestCase() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void offerTexts_data()
    {
        QTest::addColumn<QJsonObject>("offer");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("cargo"); // empty: none
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("hours");

        // A route_data that is not an object counts as no route at all: the places come from the
        // top-level origin and destination, and extraRoute() is empty.
        QTest::newRow("no route data") << QJsonObject { { "origin", "A" }, { "destination", "B" }, { "route_data", "x" } }
                                       << "A → B" << "" << "Viaje extra" << "Horario por confirmar";
        // The parking takes the place of the destination in the route, while the unnamed origin
        // falls back to the top-level "A". The cargo text needs a destination inside route_data,
        // so the top-level "B" does not produce one.
        QTest::newRow("parking without destination")
            << QJsonObject { { "route_data", QJsonObject { { "parking", QJsonObject { { "name", "P" } } } } },
                   { "origin", "A" }, { "destination", "B" }, { "work_type", "jornada" }, { "start_time", "06:00" },
                   { "end_time", "13:00" } }
            << "A → P" << "" << "Jornada extra" << "06:00 – 13:00";
        // With all three places named, the route still ends at the parking, "O → P", and the final
        // destination D moves to the cargo text.
        QTest::newRow("parking and destination")
            << QJsonObject { { "route_data",
                                 QJsonObject { { "origin", QJsonObject { { "name", "O" } } },
                                     { "parking", QJsonObject { { "name", "P" } } },
                                     { "destination", QJsonObject { { "name", "D" } } } } },
                   { "work_type", "viajes" }, { "run_count", 3 } }
            << "O → P" << "Cargada para D" << "3 viajes" << "Horario por confirmar";
        // An origin object that is present but has no name gives an empty text and not the
        // top-level "A"; the fallback applies only to a missing place, as with "B" here. A missing
        // run count reads as one trip, and an end time without a start leaves the hours
        // unconfirmed.
        QTest::newRow("origin without name")
            << QJsonObject { { "route_data", QJsonObject { { "origin", QJsonObject() } } }, { "origin", "A" },
                   { "destination", "B" }, { "work_type", "viajes" }, { "end_time", "13:00" } }
            << " → B" << "" << "1 viaje" << "Horario por confirmar";
    }
    void offerTexts()
    {
        QFETCH(QJsonObject, offer);
        QFETCH(QString, route);
        QFETCH(QString, cargo);
        QFETCH(QString, description);
        QFETCH(QString, hours);
        QCOMPARE(extraRouteLabel(offer), route);
        // value_or() makes a missing cargo label and an empty one look alike, so an empty column
        // accepts either.
        QCOMPARE(extraCargoLabel(offer).value_or(QString()), cargo);
        QCOMPARE(extraDescription(offer), description);
        QCOMPARE(extraHours(offer), hours);
        // Checks the rule behind the fallbacks in every row: the route is empty exactly when
        // route_data is not an object. This holds for these rows because each object among them
        // has at least one key.
        QCOMPARE(extraRoute(offer).isEmpty(), !offer.value("route_data").isObject());
    }

    void deliveryLabel()
    {
        const QJsonObject withTime { { "route_data", QJsonObject { { "delivery_date", "2026-03-17" }, { "delivery_time", "07:30" } } } };
        QCOMPARE(extraDeliveryLabel(withTime).value_or(QString()),
            "Fecha de descarga: " + UiStrings::fullDate(QDate(2026, 3, 17)) + " · 07:30");
        // The date decides whether there is a label. An unreadable date drops the label even with
        // a valid time beside it, and the next check does the same for a missing date.
        QVERIFY(!extraDeliveryLabel(QJsonObject { { "route_data", QJsonObject { { "delivery_date", "mañana" }, { "delivery_time", "07:30" } } } }));
        QVERIFY(!extraDeliveryLabel(QJsonObject { { "route_data", QJsonObject { { "delivery_time", "07:30" } } } }));
    }

    // Prices are read exactly to the cent: no binary fraction turns 1,005 into 100 cents.
    void price_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("cents"); // -1: refused
        QTest::newRow("12,5") << "12,5" << qint64(1250);
        // 1,005 is 100.5 cents and the half rounds up to 101. The next row, 1.0049, is 100.49
        // cents and rounds down to 100. Comma and point both work as the decimal sign.
        QTest::newRow("1,005") << "1,005" << qint64(101);
        QTest::newRow("1.0049") << "1.0049" << qint64(100);
        // Zero is a valid price, so callers must tell it apart from a refused text by the optional
        // and not by its truth value.
        QTest::newRow("0") << "0" << qint64(0);
        // The upper limit itself is accepted: 100000 becomes 10000000 cents. The next two rows are
        // refused, even the one only half a cent above it.
        QTest::newRow("100000") << "100000" << qint64(10000000);
        QTest::newRow("100000,01") << "100000,01" << qint64(-1);
        QTest::newRow("100000,005") << "100000,005" << qint64(-1);
        QTest::newRow("negative") << "-5" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("words") << "doce" << qint64(-1);
        // General number parsers would read this as 1000; the price accepts plain decimal notation
        // only.
        QTest::newRow("exponent") << "1e3" << qint64(-1);
    }
    void price()
    {
        QFETCH(QString, text);
        QFETCH(qint64, cents);
        // -1 can stand for a refusal because negative prices are themselves refused, so it never
        // collides with an accepted value.
        QCOMPARE(extraOfferPrice(text).value_or(-1), cents);
    }

    void runCountsAndPlaces()
    {
        // Accepted counts run from 1 to 20, both included. Spaces around the number are ignored,
        // but a fraction, a sign that makes it negative or an empty text is refused, shown here as
        // -1.
        const QList<QPair<QString, int>> cases { { "2", 2 }, { "1", 1 }, { "20", 20 }, { "0", -1 }, { "21", -1 },
            { "", -1 }, { "2.5", -1 }, { " 3 ", 3 }, { "-1", -1 } };
        for (const auto &[text, count] : cases)
            QVERIFY2(offerRunCount(text).value_or(-1) == count, qPrintable(text));
        // Spaces do not count towards the length: " a " leaves one character, which is too short,
        // while the two of "Ab" are enough.
        QVERIFY(!offerPlaceFilled(QStringLiteral(" a ")));
        QVERIFY(offerPlaceFilled(QStringLiteral("Ab")));
    }

    // The record of the form's states: hidden run count, parking off, an edited saved parking, time window checks.
    void offerRecord()
    {
        // First state: the work type and parking mode keep their defaults. The run count and
        // parking name are filled in all the same, as leftovers of choices that are no longer
        // active, and must not reach the record.
        ExtraOfferInput input;
        input.serviceDate = QDate(2026, 3, 15);
        input.origin = QStringLiteral(" Zaragoza ");
        input.destination = QStringLiteral("Huesca");
        input.runCountText = QStringLiteral("99");
        input.parkingName = QStringLiteral("Parking viejo");
        input.priceText = QStringLiteral("12,5");
        QJsonObject record = extraOfferRecord(input);
        QVERIFY(!record.contains("run_count"));
        QCOMPARE(record.value("delivery_mode").toString(), QStringLiteral("direct"));
        QVERIFY(!record.contains("parking_name") && !record.contains("parking_address") && !record.contains("parking_pin_id"));
        // isNull() is false for a missing key, so this requires both keys to be present with an
        // explicit null when no times are chosen.
        QVERIFY(record.value("start_time").isNull() && record.value("end_time").isNull());
        QCOMPARE(record.value("origin").toString(), QStringLiteral("Zaragoza"));
        QCOMPARE(record.value("title").toString(), QString());
        QCOMPARE(record.value("price_cents").toInteger(), 1250);
        QCOMPARE(record.value("service_date").toString(), QStringLiteral("2026-03-15"));

        // Second state, built on the same input: switching to trips and parking brings the run
        // count and the parking name set earlier into the record. The count is first changed to 2,
        // since 99 is outside the accepted range.
        input.workType = QStringLiteral("viajes");
        input.runCountText = QStringLiteral("2");
        input.parkingMode = true;
        input.parkingPinId = std::nullopt; // the saved parking's name was edited
        // Only the origin gets a saved business, so only its id may be written; the destination
        // must have no id key at all.
        input.originBusiness = QJsonObject { { "id", 7 } };
        input.deliveryDate = QDate(2026, 3, 16);
        input.deliveryTime = QTime(7, 5);
        input.startTime = QTime(6, 0);
        input.endTime = QTime(13, 0);
        record = extraOfferRecord(input);
        QCOMPARE(record.value("run_count").toInt(), 2);
        QCOMPARE(record.value("parking_name").toString(), QStringLiteral("Parking viejo"));
        QVERIFY(!record.contains("parking_pin_id"));
        QCOMPARE(record.value("origin_business_id").toInt(), 7);
        QVERIFY(!record.contains("destination_business_id"));
        // Times are written with two digits each, so QTime(7, 5) becomes "07:05" and not "7:5".
        QCOMPARE(record.value("delivery_time").toString(), QStringLiteral("07:05"));
        QCOMPARE(record.value("start_time").toString(), QStringLiteral("06:00"));
        QVERIFY(!extraOfferFormError(input));

        const QString interval = QStringLiteral("Indica un intervalo válido de inicio y fin.");
        // An end equal to the start is an empty interval and is refused, and so is a start without
        // an end just below.
        input.endTime = QTime(6, 0);
        QCOMPARE(extraOfferFormError(input).value_or(QString()), interval);
        input.endTime.reset();
        QCOMPARE(extraOfferFormError(input).value_or(QString()), interval);
        // Clearing the start as well makes the time window valid again, as both times may be left
        // open. Without this the interval error would still be reported and the unloading date
        // would not be what is tested.
        input.startTime.reset();
        input.deliveryDate = QDate(2026, 3, 14);
        QCOMPARE(extraOfferFormError(input).value_or(QString()), QStringLiteral("La descarga no puede ser anterior a la carga."));
        // Unloading on the loading day itself is allowed; only an earlier day is refused.
        input.deliveryDate = input.serviceDate;
        QVERIFY(!extraOfferFormError(input));
    }

    void pickerDaysAndMonths()
    {
        const QDate first(2026, 3, 15);
        const QDate last(2031, 12, 31);
        QCOMPARE(clampedPickerDay(QDate(2026, 3, 14), first, last), first); // a day gone stale overnight
        QCOMPARE(clampedPickerDay(QDate(2040, 1, 1), first, last), last);
        // An invalid date falls back to the first allowed day.
        QCOMPARE(clampedPickerDay(QDate(), first, last), first);
        // February 2024 has 29 days, so the end of the month must come from the calendar. The
        // December case below checks that the range does not spill into the next year.
        QCOMPARE(monthRange(QDate(2024, 2, 10)), qMakePair(QDate(2024, 2, 1), QDate(2024, 2, 29)));
        QCOMPARE(monthRange(QDate(2025, 12, 31)), qMakePair(QDate(2025, 12, 1), QDate(2025, 12, 31)));
        QCOMPARE(monthRange(QDate(2026, 3, 15)), qMakePair(QDate(2026, 3, 1), QDate(2026, 3, 31)));
    }

    void itemStatusAndMoney()
    {
        // A missing "counted" is treated as counted, so only an explicit false cancels an item. In
        // the third case "completed" wins over "counted": false.
        QCOMPARE(extraItemStatus(QJsonObject { { "completed", false } }), QStringLiteral("Aceptado"));
        QCOMPARE(extraItemStatus(QJsonObject { { "counted", false } }), QStringLiteral("Cancelado / retirado"));
        QCOMPARE(extraItemStatus(QJsonObject { { "completed", true }, { "counted", false } }), QStringLiteral("Completado"));
        QCOMPARE(extrasMoney(QJsonValue(150000)), QStringLiteral("1500.00 €"));
        // A null amount is shown as zero, so a missing price still gives a readable text.
        QCOMPARE(extrasMoney(QJsonValue()), QStringLiteral("0.00 €"));
        QCOMPARE(extrasMoney(QJsonValue(1234)), QStringLiteral("12.34 €"));
    }

    void shiftDurations()
    {
        // Negative durations show as zero and a zero minutes part is left out. The last case shows
        // the cap of 1000000 minutes: 5000000 is cut to it, and 16666 × 60 + 40 = 1000000.
        const QList<QPair<qint64, QString>> cases { { 0, "0 h" }, { 5, "0 h 5 min" }, { 60, "1 h" }, { 95, "1 h 35 min" },
            { 480, "8 h" }, { -30, "0 h" }, { 5000000, "16666 h 40 min" } };
        for (const auto &[minutes, text] : cases)
            QCOMPARE(shiftDuration(minutes), text);
        const QDateTime now = QDateTime(QDate(2026, 3, 15), QTime(12, 0));
        QCOMPARE(shiftMinutes(QJsonObject { { "active", true }, { "started_at", now.addSecs(-95 * 60).toString(Qt::ISODate) } }, now), 95);
        // An ended shift without a finish time has no measurable length and gives 0. The next
        // case, an active shift that starts ten minutes in the future, gives 0 instead of -10.
        QCOMPARE(shiftMinutes(QJsonObject { { "active", false }, { "started_at", now.toString(Qt::ISODate) } }, now), 0);
        QCOMPARE(shiftMinutes(QJsonObject { { "active", true }, { "started_at", now.addSecs(600).toString(Qt::ISODate) } }, now), 0);
        // From 2000 to 2026 there are 9497 days, or 13675680 minutes, which the same cap reduces
        // to 1000000. For an ended shift the finish time is used and not "now".
        QCOMPARE(shiftMinutes(QJsonObject { { "active", false }, { "started_at", "2000-01-01T00:00:00Z" },
                                  { "finished_at", "2026-01-01T00:00:00Z" } },
                     now),
            1000000);
    }

    // The own card: an empty answer enables "Iniciar jornada"; a start shows its answer; "Volver" sends nothing; a
    // confirmed finish names the shift encoded in its path.
    void ownShiftCard()
    {
        Fixture fx;
        QMutex lock;
        QJsonObject current;
        fx.f.backend.on("GET", "/traffic/shifts/current", [&](const FakeRequest &) {
            QMutexLocker guard(&lock);
            return FakeResponse::json(200, current);
        });
        fx.f.backend.on("POST", "/traffic/shifts/start", [&](const FakeRequest &) {
            // The slash in the id is deliberate: put into the finish path unencoded, it would
            // split into two path segments.
            return FakeResponse::json(201, QJsonObject { { "id", "s/1" }, { "active", true }, { "started_at", isoAt(95) } });
        });
        fx.f.backend.on("POST", "/traffic/shifts/{id}/finish", [&](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "id", "s/1" }, { "active", false }, { "started_at", isoAt(480) },
                                               { "finished_at", isoAt(0) } });
        });
        auto *card = new TrafficWorkCard(fx.f.api.get(), std::nullopt);
        fx.navigator->push(card);
        QTRY_VERIFY_WITH_TIMEOUT(!card->firstLoad(), 10000);
        auto *button = fx.visible<QPushButton>("trafficWorkButton");
        QVERIFY(button && button->isEnabled());
        QVERIFY(button->text().contains("Iniciar jornada"));
        QVERIFY(fx.labels("trafficWorkStatus").isEmpty());

        button->click();
        // The text comes from the answer to the POST: the shift began 95 minutes before it, which
        // is 1 h 35 min.
        QTRY_COMPARE(fx.labels("trafficWorkStatus"), QStringList { "Jornada activa · 1 h 35 min" });
        QVERIFY(button->text().contains("Finalizar jornada"));
        QCOMPARE(fx.requests("POST", "/traffic/shifts/start").size(), 1);

        button->click();
        QPushButton *back = nullptr;
        // The assignment inside the condition is repeated on each try until the dialog's button
        // exists, so the pointer is set once the wait succeeds. The extra parentheses mark the
        // assignment as intended.
        QTRY_VERIFY((back = fx.buttonWithText("Volver")));
        back->click();
        QTRY_VERIFY(!fx.buttonWithText("Volver"));
        // The shorter path matches both "start" and a finish of "s/1", so a count of one also
        // proves that no finish was sent.
        QCOMPARE(fx.requests("POST", "/traffic/shifts/s").size(), 1); // only the start

        button->click();
        QPushButton *yes = nullptr;
        QTRY_VERIFY((yes = fx.buttonWithText("Finalizar")));
        yes->click();
        QTRY_COMPARE(fx.labels("trafficWorkStatus"), QStringList { "Última jornada · 8 h" });
        // This path matches the start request too, so the finish is the last entry. The raw path
        // is compared because a decoded one would no longer show how the slash was sent.
        const QList<FakeRequest> finishes = fx.requests("POST", "/traffic/shifts/");
        QCOMPARE(finishes.last().rawPath, QStringLiteral("/traffic/shifts/s%2F1/finish"));
    }

    // A failed load disables the button until a load succeeds; a load overtaken by a start is dropped; another
    // member's card never offers the button and asks for that member.
    void shiftCardFailuresAndOtherMembers()
    {
        Fixture fx;
        QMutex lock;
        // The handler and the test share these two values, so both sides take the lock when they
        // read or change them.
        int status = 500;
        int delay = 0;
        fx.f.backend.on("GET", "/traffic/shifts/current", [&](const FakeRequest &) {
            QMutexLocker guard(&lock);
            return FakeResponse::json(status, status == 200 ? QJsonValue(QJsonObject { { "id", 1 }, { "active", false },
                                                                  { "started_at", isoAt(60) }, { "finished_at", isoAt(0) } })
                                                            : QJsonValue(QJsonObject { { "detail", "Error interno" } }))
                .withDelay(delay);
        });
        fx.f.backend.on("POST", "/traffic/shifts/start", [&](const FakeRequest &) {
            return FakeResponse::json(201, QJsonObject { { "id", 2 }, { "active", true }, { "started_at", isoAt(5) } });
        });
        auto *card = new TrafficWorkCard(fx.f.api.get(), std::nullopt);
        fx.navigator->push(card);
        QTRY_VERIFY_WITH_TIMEOUT(!card->firstLoad(), 10000);
        QVERIFY(!card->error().isEmpty());
        QVERIFY(!fx.visible<QPushButton>("trafficWorkButton")->isEnabled());
        {
            QMutexLocker guard(&lock);
            status = 200;
            // The delay keeps a later load open long enough for a start to overtake it. It slows
            // the retry below as well, hence the long timeouts.
            delay = 800;
        }
        fx.visible<QPushButton>("trafficWorkRetry")->click();
        QTRY_VERIFY_WITH_TIMEOUT(card->error().isEmpty(), 10000);
        QTRY_VERIFY(fx.visible<QPushButton>("trafficWorkButton")->isEnabled());

        // A load runs; a start overtakes it and its answer (a finished shift) is dropped.
        card->load();
        // The third request, after the failed first load and the retry. Waiting until the backend
        // has seen it makes sure the load is really under way before the start is sent.
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests("GET", "/traffic/shifts/current").size(), 3, 10000);
        card->act(true);
        QTRY_VERIFY_WITH_TIMEOUT(!card->acting(), 10000);
        // The shift is checked only once no load is in flight; checked earlier, the test could
        // pass before the old answer had a chance to replace the new shift.
        QTRY_VERIFY_WITH_TIMEOUT(!card->loadInFlight(), 10000);
        // Id 2 comes from the start answer. Id 1 here would mean that the overtaken load had been
        // applied.
        QCOMPARE(card->shift().value("id").toInt(), 2);
        QCOMPARE(card->shift().value("active").toBool(), true);

        // The "&" would split the query if it were sent unescaped, so the backend must receive the
        // member id back whole.
        auto *other = new TrafficWorkCard(fx.f.api.get(), QStringLiteral("7&x"));
        fx.navigator->push(other);
        QTRY_VERIFY_WITH_TIMEOUT(!other->firstLoad(), 10000);
        QVERIFY(!fx.visible<QPushButton>("trafficWorkButton"));
        QCOMPARE(fx.requests("GET", "/traffic/shifts/current").last().query.value("member_id"), QStringLiteral("7&x"));
    }

    // The form sends nothing while a field is wrong, then one record; a second press while publishing sends nothing
    // and Enter in a single-line field publishes.
    void offerFormPublishes()
    {
        Fixture fx;
        // Echoes the record back. The 300 ms delay holds the form in its publishing state while
        // the second press and the direct save() are tried.
        fx.f.backend.on("POST", "/extra-offers", [](const FakeRequest &r) {
            return FakeResponse::json(201, r.jsonObject()).withDelay(300);
        });
        fx.navigator->push(new QWidget); // the page the form is opened from
        auto *form = new ExtraOfferForm(fx.f.api.get());
        // Shared with the coroutine below, so the place for the result stays valid even if a
        // failed check ends this test while the page is still open.
        auto result = std::make_shared<std::optional<QVariant>>();
        // The values are passed as parameters because a coroutine copies these into its own frame.
        // Captures would live in the temporary lambda, which is gone once this statement ends,
        // while the coroutine still waits for the page to close.
        [](Navigator *navigator, ExtraOfferForm *page, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
            const QVariant value = co_await navigator->push(page);
            *out = value;
        }(fx.navigator, form, result);
        QTRY_VERIFY(form->isVisible());
        fx.visible<QPushButton>("extraPublish")->click();
        QTRY_VERIFY(fx.visible<QLabel>("extraPriceError"));
        QCOMPARE(fx.labels("extraOriginError"), QStringList { "Completa este campo" });
        QCOMPARE(fx.requests("POST", "/extra-offers").size(), 0);

        form->findChild<SavedBusinessField *>("extraOrigin")->input()->setText(QStringLiteral("Zaragoza (Plaza)"));
        form->findChild<SavedBusinessField *>("extraDestination")->input()->setText(QStringLiteral("Huesca (Walqa)"));
        // Switches the form to paid by runs. The test never types a run count, so the 2 expected
        // in the body is the form's own starting value.
        fx.visible<QPushButton>("extraByRuns")->click();
        QLineEdit *price = fx.visible<QLineEdit>("extraPrice");
        price->setText(QStringLiteral("1,005"));
        price->setFocus();
        QTest::keyClick(price, Qt::Key_Return);
        QTRY_VERIFY(form->publishing());
        fx.visible<QPushButton>("extraPublish")->click(); // disabled while publishing
        // Calling save() directly bypasses the disabled button, so the form itself must also
        // refuse a second publish.
        form->save();
        // The failure message reads the form's error, but the form may already be destroyed when
        // it is built; the guarded pointer is null in that case.
        QPointer<ExtraOfferForm> alive(form);
        QTRY_VERIFY2_WITH_TIMEOUT(result->has_value(), qPrintable(alive ? alive->error() : QString()), 10000);
        const QList<FakeRequest> sent = fx.requests("POST", "/extra-offers");
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = sent.first().jsonObject();
        QCOMPARE(body.value("price_cents").toInteger(), 101);
        QCOMPARE(body.value("run_count").toInt(), 2);
        QCOMPARE(body.value("work_type").toString(), QStringLiteral("viajes"));
        QCOMPARE(body.value("service_date").toString(), QStringLiteral("2026-03-15"));
        // The awaited push() resumes with the published offer as the page's result, here with
        // 1,005 as 101 cents.
        QCOMPARE(result->value().toJsonObject().value("price_cents").toInteger(), 101);
    }

    // The report asks for the month, shows the totals (zeros when missing), applies only the last of two quick
    // filter changes and hides "Ver detalles" without a trip.
    void extrasReport()
    {
        Fixture fx;
        // Of these three members the dispatcher is left out of the filter, so the page's people
        // are the driver and the contractor, two in all.
        fx.f.backend.on("GET", "/members", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { QJsonObject { { "id", 3 }, { "full_name", "Ana" }, { "role", "driver" } },
                                               QJsonObject { { "id", 2 }, { "full_name", "Tráfico" }, { "role", "dispatcher" } },
                                               QJsonObject { { "id", 5 }, { "full_name", "Luis" }, { "role", "contractor" } } });
        });
        AnswerGate gate; // holds the first choice's answer until the second one is shown
        fx.f.backend.on("GET", "/extras/report", [hold = gate.holder()](const FakeRequest &r) {
            const QString member = r.query.value("member_id");
            // Without a member the answer is an empty object, which checks that missing totals and
            // items show as zeros and the empty text.
            if (member.isEmpty())
                return FakeResponse::json(200, QJsonObject());
            // The second item has no title, trip or completion: its reference serves as the title,
            // it gets no details button, and "counted": false makes it cancelled.
            QJsonArray items { QJsonObject { { "title", "Extra de sábado" }, { "trip_id", "t/1" }, { "price_cents", 150000 },
                                   { "service_date", "2026-03-14" }, { "completed", true } },
                QJsonObject { { "reference", "EX-1" }, { "counted", false } } };
            if (member == "3")
                hold(r);
            // The totals differ by member, 1 for the held choice and 5 for the other, so the label
            // shows whose answer was applied.
            return FakeResponse::json(200, QJsonObject { { "total_extras", member == "3" ? 1 : 5 }, { "items", items } });
        });
        auto *page = new ExtrasReportPage(fx.f.api.get(), std::nullopt, true, nullptr);
        fx.navigator->push(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
        const FakeRequest first = fx.requests("GET", "/extras/report").first();
        QCOMPARE(first.query.value("from_date"), QStringLiteral("2026-03-01"));
        QCOMPARE(first.query.value("to_date"), QStringLiteral("2026-03-31"));
        QVERIFY(!first.query.contains("member_id"));
        QCOMPARE(fx.labels("extrasTotal"), QStringList { "Extras en el período: 0" });
        QCOMPARE(fx.labels("extrasAmount"), QStringList { "Importe acordado: 0.00 €" });
        QCOMPARE(fx.labels("extrasMonthCount"), QStringList { "0" });
        QCOMPARE(fx.labels("extrasEmpty"), QStringList { "No hay extras aceptados para estas fechas." });
        QTRY_COMPARE(page->people().size(), 2);

        // Both choices are made with no event loop run in between, so the second replaces the
        // first before any answer can arrive.
        page->chooseMember(QStringLiteral("3"));
        page->chooseMember(QStringLiteral("5"));
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
        // One request for the first load and one for each choice: the first choice is really sent,
        // and its answer has to be ignored.
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests("GET", "/extras/report").size(), 3, 10000);
        QVERIFY(gate.waitUntilHeld());
        QTRY_COMPARE_WITH_TIMEOUT(fx.labels("extrasTotal"), QStringList { "Extras en el período: 5" }, 10000);
        gate.release(networkOf(fx.f.api.get()));
        QVERIFY(gate.waitUntilReceived()); // the first choice's late answer arrives and must change nothing
        // A plain comparison is enough, because the label already showed 5 and the late answer has
        // been received by now. A wait that retries would add nothing here.
        QCOMPARE(fx.labels("extrasTotal"), QStringList { "Extras en el período: 5" });
        QCOMPARE(fx.labels("extraItemTitle"), (QStringList { "Extra de sábado", "EX-1" }));
        QCOMPARE(fx.labels("extraItemStatus"), (QStringList { "Completado", "Cancelado / retirado" }));
        QCOMPARE(fx.labels("extraItemPrice").first(), QStringLiteral("1500.00 €"));
        // Searches all children and not just the visible ones, so the item without a trip must
        // have no button at all, not merely a hidden one.
        QCOMPARE(page->findChildren<QPushButton *>("extraItemDetails").size(), 1);
        QTRY_VERIFY(fx.visible<QComboBox>("extrasDriverFilter"));

        // A report for one fixed member: neither the member filter nor a driver name on the items
        // is needed.
        auto *own = new ExtrasReportPage(fx.f.api.get(), QStringLiteral("3"), false, nullptr);
        fx.navigator->push(own);
        QTRY_VERIFY_WITH_TIMEOUT(!own->loading(), 10000);
        QVERIFY(!fx.visible<QComboBox>("extrasDriverFilter"));
        QVERIFY(own->findChildren<QLabel *>("extraItemDriver").isEmpty());

        // The period: two named steps, the last one applied with "Aplicar".
        QCoro::Task<> choosing = own->choose();
        // The task is kept in a variable so that its completion can be checked after "Aplicar";
        // choose() stays suspended while the picker is open.
        QLabel *step = nullptr;
        QTRY_VERIFY((step = fx.visible<QLabel>("datePickerStep")) && step->text() == "Inicio · Paso 1 de 2");
        fx.buttonWithText("Siguiente")->click();
        QPushButton *apply = nullptr;
        QTRY_VERIFY((apply = fx.buttonWithText("Aplicar")));
        QCOMPARE(fx.visible<QLabel>("datePickerStep")->text(), QStringLiteral("Fin · Paso 2 de 2"));
        // Counted before the period is applied, so that the new read can be told from those of the
        // two report pages so far.
        const int reads = fx.requests("GET", "/extras/report").size();
        apply->click();
        QTRY_VERIFY(choosing.isReady());
        QTRY_VERIFY(fx.requests("GET", "/extras/report").size() > reads);
    }
};

// Supplies main() with the application object that the widget tests need. The moc file has to be
// included here because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestOfficeExtras)
#include "test_office_extras.moc"
