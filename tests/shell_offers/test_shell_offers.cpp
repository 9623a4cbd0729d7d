// The offers board: price reading and money lines, the extra-work labels, the card of each role, and the shell's
// loading (traffic filter, single flight, no rebuild on equal answers, in-place updates), accept and return with
// their busy labels, the give-back window, the price dialog and publishing.

#include "shell/shell_fixture.h"
#include "support/task_runner.h"

#include "platform/clock.h"
#include "platform/navigator.h"
#include "platform/transient_message.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/ui/field_reveal.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/shell/offers_board.h"
#include "quorvane/planning/shell_offer_card.h"
#include "quorvane/office/extra_offer_form.h"
#include "quorvane/planning/offer_texts.h"
#include "quorvane/i18n/ui_strings.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Text that does not parse, or whose root is not an object, gives an empty object and no error, so
// a typing slip in a literal shows up as missing fields in the comparison.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Flattens each line to "kind=text", for example "price=Precio total: 12.50 €", so one comparison
// of two string lists checks the kinds, the wording, the order and that no extra line is there.
QStringList lineTexts(const QList<OfferLine> &lines)
{
    QStringList out;
    for (const OfferLine &line : lines)
        out << line.kind + QLatin1Char('=') + line.text;
    return out;
}

// The offers the fake backend answers with; the tests change them between loads.
struct OffersData
{
    // Every handler holds this while it reads the fields, so a test that changes one after
    // install() has to hold it too. The tests write fields without it only before installing.
    QMutex mutex;
    QJsonArray open;
    QJsonArray mine;
    // Any status other than 200 turns the answer into an error with a "detail" text. Error answers
    // leave at once: the delays below are put on successful answers only.
    int openStatus = 200;
    int openDelayMs = 0;
    int actionStatus = 200;
    int actionDelayMs = 0;
    int priceStatus = 200;

    // Replaces both lists together. Leaving out the second argument empties the accepted offers
    // instead of keeping the earlier ones.
    void set(const QJsonArray &openOffers, const QJsonArray &mineOffers = {})
    {
        QMutexLocker lock(&mutex);
        open = openOffers;
        mine = mineOffers;
    }
    // The handlers capture this object and read its fields on each request, so a test changes the
    // next answer by changing a field and never registers a route twice.
    void install(ShellFixture &fx)
    {
        fx.f.backend.on("GET", "/offers", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            if (openStatus != 200)
                return FakeResponse::json(openStatus, QJsonObject { { "detail", "Ofertas caídas" } });
            return FakeResponse::json(200, open).withDelay(openDelayMs);
        });
        fx.f.backend.on("GET", "/offers/mine", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, mine);
        });
        // Accept and return share one handler, so actionStatus and actionDelayMs steer both
        // requests at once.
        auto action = [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            if (actionStatus != 200)
                return FakeResponse::json(actionStatus, QJsonObject { { "detail", "La oferta ya no existe" } });
            return FakeResponse::json(200, QJsonObject {}).withDelay(actionDelayMs);
        };
        fx.f.backend.on("POST", "/offers/{id}/accept", action);
        fx.f.backend.on("POST", "/offers/{id}/return", action);
        // The handler does not look at the price it is sent. Tests that care about the body read
        // it from the requests the backend recorded.
        fx.f.backend.on("PATCH", "/offers/{id}/price", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            if (priceStatus != 200)
                return FakeResponse::json(priceStatus, QJsonObject { { "detail", "Precio rechazado" } });
            return FakeResponse::json(200, QJsonObject {});
        });
    }
};

// Ids run from 1 to n and the price is 1000 cents times the id, so offer 5 costs 5000. The same n
// gives an equal array each time, and the array for n + 1 differs only by one offer at the end.
QJsonArray manyOffers(int n)
{
    QJsonArray list;
    for (int i = 1; i <= n; ++i)
        list.append(QJsonObject { { "id", i }, { "price_cents", 1000 * i }, { "origin", "Sevilla" },
            { "destination", QStringLiteral("Destino %1").arg(i) }, { "distance_km", 100 } });
    return list;
}

// Searched anew on each call, so a test sees the board that is in the shell now. Null when there
// is none, which card() checks for.
OffersBoard *board(AuthenticatedShell *shell)
{
    return shell->findChild<OffersBoard *>(QStringLiteral("offersBoard"));
}

// Finds any widget of the board that carries an "offerId" property, buttons as well as whole
// cards. The name alone is not enough because each card repeats it. Hidden widgets are passed
// over, so a card that is built but not yet shown counts as absent and callers often have to wait
// for it.
QWidget *card(AuthenticatedShell *shell, const QString &objectName, const QString &id)
{
    if (!board(shell))
        return nullptr;
    for (QWidget *w : board(shell)->findChildren<QWidget *>(objectName))
        if (w->property("offerId").toString() == id && w->isVisible())
            return w;
    return nullptr;
}

// Null both when no such widget is visible and when it has another type. Tests that read
// labelText() ask for GradientButton and use the result directly, so the button must be known to
// be there by then.
template<typename T = QAbstractButton>
T *button(AuthenticatedShell *shell, const QString &objectName, const QString &id)
{
    return qobject_cast<T *>(card(shell, objectName, id));
}

QWidget *host(ShellFixture &fx)
{
    return fx.navigator->host();
}

// Empty when no message was ever created and also when one exists but is hidden, so comparing with
// an empty string means "nothing is being said now".
QString transientText(ShellFixture &fx)
{
    auto *message = host(fx)->findChild<TransientMessage *>();
    return message && message->isVisible() ? message->text() : QString();
}

// Takes the first visible match, since a hidden button of the same name may still be among the
// children.
QPushButton *visiblePushButton(QWidget *root, const QString &objectName)
{
    for (auto *b : root->findChildren<QPushButton *>(objectName))
        if (b->isVisible())
            return b;
    return nullptr;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each one from the slot
// of the same name ending in "_data", if there is one. The test clock and the interface language
// are global, so a test that changes either must not leave it changed.
class TestShellOffers : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also after a failed one, so a
    // clock set by one test never reaches the next.
    void cleanup() { Clock::resetForTesting(); }

    // Rows that must be read sit above the refused ones. The value -1 can stand for a refusal
    // because no accepted text gives a negative price.
    void priceTextIsRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("cents"); // -1: refused

        QTest::newRow("comma") << "12,5" << qint64(1250);
        QTest::newRow("point, two decimals") << "12.50" << qint64(1250);
        QTest::newRow("whole, blanks around") << " 7 " << qint64(700);
        // Zero is a price like any other, so the reader's result must tell "0 cents" apart from
        // "not a price".
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("half a cent rounds up") << "0,005" << qint64(1);
        QTest::newRow("below half a cent") << "0,0049" << qint64(0);
        // The double nearest to 1.005 lies slightly below it, and times 100 it gives
        // 100.49999999999999, which rounds to 100. Expecting 101 forces the digits to be read as
        // decimals and not through floating point.
        QTest::newRow("exact decimal halves") << "1.005" << qint64(101);
        QTest::newRow("trailing separator") << "12." << qint64(1200);
        QTest::newRow("leading separator") << ",5" << qint64(50);
        // 9007199254740991 is 2^53 - 1, the end of the range in which a double holds every whole
        // number exactly. One cent more is refused further down.
        QTest::newRow("largest") << "90071992547409.91" << qint64(9007199254740991);
        QTest::newRow("nan") << "nan" << qint64(-1);
        QTest::newRow("NaN") << "NaN" << qint64(-1);
        QTest::newRow("inf") << "inf" << qint64(-1);
        QTest::newRow("Infinity") << "Infinity" << qint64(-1);
        QTest::newRow("exponent") << "1e3" << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(-1);
        QTest::newRow("plus sign") << "+5" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("separator alone") << "," << qint64(-1);
        QTest::newRow("words") << "abc" << qint64(-1);
        // Point and comma both count as the decimal separator, so a text with the two of them is
        // refused and not taken as thousands plus decimals.
        QTest::newRow("two separators") << "1.234,5" << qint64(-1);
        QTest::newRow("inner blank") << "1 234" << qint64(-1);
        QTest::newRow("hex") << "0x10" << qint64(-1);
        QTest::newRow("above the largest") << "90071992547409.92" << qint64(-1);
        // These 23 digits do not fit into a qint64, so the limit has to be noticed while reading
        // and not after the number has wrapped around.
        QTest::newRow("would overflow") << "99999999999999999999999" << qint64(-1);
    }
    void priceTextIsRead()
    {
        QFETCH(QString, text);
        QFETCH(qint64, cents);
        const std::optional<qint64> read = parseOfferPrice(text);
        // A refusal is an empty optional. If a refused text is read after all, the failure message
        // prints the amount that came out of it.
        if (cents < 0)
            QVERIFY2(!read, qPrintable(QString::number(read.value_or(0))));
        else
            QCOMPARE(read, std::optional<qint64>(cents));
    }

    // The cents are padded to two digits, so 5 becomes "0.05", and the sign stands before the
    // whole amount, so -1250 becomes "-12.50".
    void moneyIsWrittenWithTwoDecimals()
    {
        QCOMPARE(formatEuroCents(1250), QStringLiteral("12.50"));
        QCOMPARE(formatEuroCents(5), QStringLiteral("0.05"));
        QCOMPARE(formatEuroCents(0), QStringLiteral("0.00"));
        QCOMPARE(formatEuroCents(-1250), QStringLiteral("-12.50"));
        QCOMPARE(formatEuroCents(9007199254740991), QStringLiteral("90071992547409.91"));
        // A whole number written as 1250.0 still counts as cents. A number inside a string is not
        // converted: it gives 0, the same as a missing price.
        QCOMPARE(offerPriceCents(json(R"({"price_cents": 1250.0})")), qint64(1250));
        QCOMPARE(offerPriceCents(json(R"({"price_cents": "1250"})")), qint64(0));
        QCOMPARE(offerPriceCents(json("{}")), qint64(0));
        // Distances read as the server wrote them, with a point in every language.
        const struct
        {
            QJsonValue km;
            QString text;
        } distances[] = { { QJsonValue(309.4), QStringLiteral("309.4") }, { QJsonValue(50), QStringLiteral("50") },
            { QJsonValue(0.1 + 0.2), QStringLiteral("0.30000000000000004") },
            { QJsonValue(12.5), QStringLiteral("12.5") }, { QJsonValue(1000000.0), QStringLiteral("1000000") },
            { QJsonValue(QStringLiteral("300,5")), QStringLiteral("300,5") }, { QJsonValue(), QString() } };
        // Numbers come out in the shortest form that reads back to the same double, which is why
        // 0.1 + 0.2 keeps its long tail, and a million has neither exponent nor grouping. A string
        // passes through untouched and null gives an empty text.
        for (const auto &row : distances)
            QCOMPARE(offerDistanceText(row.km), row.text);
        // The language is global and a failed QCOMPARE leaves the function at once. So the text is
        // taken first, the language is put back, and only then is the result compared.
        UiStrings::currentLanguage = QStringLiteral("de");
        const QString deKm = offerDistanceText(QJsonValue(309.4));
        UiStrings::currentLanguage = QStringLiteral("es");
        QCOMPARE(deKm, QStringLiteral("309.4"));
        // The line is looked up by its kind, so this check does not depend on where the distance
        // stands on the card.
        const QList<OfferLine> card = offerCardLines(json(R"({"price_cents": 100000, "distance_km": 309.4})"), true);
        const auto line = std::find_if(
            card.begin(), card.end(), [](const OfferLine &l) { return l.kind == QLatin1String("distance"); });
        QVERIFY(line != card.end());
        QCOMPARE(line->text, QStringLiteral("Distancia: 309.4 km"));
        // 1250 cents over 50 km is 12.50 / 50 = 0.25, and 1000 cents over 3 km is cut to two
        // decimals as 3.33.
        QCOMPARE(eurosPerKm(1250, QJsonValue(50)), std::optional<QString>(QStringLiteral("0.25")));
        QCOMPARE(eurosPerKm(1000, QJsonValue(3)), std::optional<QString>(QStringLiteral("3.33")));
        // There is no rate for a zero or negative distance, nor for one sent as text, although
        // offerDistanceText() does show a text distance.
        QVERIFY(!eurosPerKm(1250, QJsonValue(0)));
        QVERIFY(!eurosPerKm(1250, QJsonValue(-4)));
        QVERIFY(!eurosPerKm(1250, QJsonValue(QStringLiteral("50"))));
        // Not localised: a point in every interface language.
        UiStrings::currentLanguage = QStringLiteral("de");
        // Two results joined into one string, "12.50" and "0.25", so a single comparison after the
        // language is restored covers both.
        const QString de = formatEuroCents(1250) + *eurosPerKm(1250, QJsonValue(50));
        UiStrings::currentLanguage = QStringLiteral("es");
        QCOMPARE(de, QStringLiteral("12.500.25"));
    }

    void extraLabels_data()
    {
        QTest::addColumn<QByteArray>("offer");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("cargo"); // "-": none
        QTest::addColumn<QString>("delivery");
        QTest::addColumn<QString>("kind");

        // Built with the same function as the labels, so the rows pin what stands around the date
        // and not how a date is worded.
        const QString march2 = UiStrings::fullDate(QDate(2026, 3, 2));
        QTest::newRow("plain trip offer")
            << QByteArray(R"({"origin": "Sevilla", "destination": "Cádiz"})") << "Sevilla → Cádiz"
            << "-"
            << "-"
            << "Viaje extra";
        // With no places at all the arrow stays, with its blanks and an empty name on each side.
        QTest::newRow("nothing") << QByteArray("{}") << " → "
                                 << "-"
                                 << "-"
                                 << "Viaje extra";
        // The names in route_data win over the flat "A" and "B". With a parking the driven route
        // ends there, and the real destination moves into the cargo label.
        QTest::newRow("route maps win, parking before destination")
            << QByteArray(R"({"origin": "A", "destination": "B", "work_type": "jornada", "route_data": {
                "origin": {"name": "Almacén Dos Hermanas"}, "parking": {"name": "Parking Norte"},
                "destination": {"name": "Mercamadrid"}, "delivery_date": "2026-03-02", "delivery_time": "07:30"}})")
            << "Almacén Dos Hermanas → Parking Norte"
            << "Cargada para Mercamadrid" << QStringLiteral("Fecha de descarga: %1 · 07:30").arg(march2)
            << "Jornada extra";
        // route_data has no origin here, so the flat "A" fills in. Without a parking the route
        // ends at the destination itself and there is no cargo label.
        QTest::newRow("destination only, no cargo, date without time")
            << QByteArray(R"({"origin": "A", "work_type": "viajes", "run_count": 3, "route_data": {
                "destination": {"name": "Mercamadrid"}, "delivery_date": "2026-03-02"}})")
            << "A → Mercamadrid"
            << "-" << QStringLiteral("Fecha de descarga: %1").arg(march2) << "3 viajes";
        // Strings in place of maps are ignored: the origin falls back to "A", and there is no
        // cargo label even though the flat destination is "B". The unreadable date drops the whole
        // delivery label, and a missing run_count counts as one trip.
        QTest::newRow("places that are not maps, unreadable date")
            << QByteArray(R"({"origin": "A", "destination": "B", "work_type": "viajes", "route_data": {
                "origin": "X", "parking": {"name": "P"}, "destination": "Y", "delivery_date": "mañana"}})")
            << "A → P"
            << "-"
            << "-"
            << "1 viaje";
    }
    void extraLabels()
    {
        QFETCH(QByteArray, offer);
        const QJsonObject o = QJsonDocument::fromJson(offer).object();
        QTEST(extraRouteLabel(o), "route");
        // The optional labels fall back to "-", the mark the rows use for "none", so an empty
        // optional and an empty text stay distinct.
        QTEST(extraCargoLabel(o).value_or(QStringLiteral("-")), "cargo");
        QTEST(extraDeliveryLabel(o).value_or(QStringLiteral("-")), "delivery");
        QTEST(extraDescription(o), "kind");
    }

    // The lists are complete and ordered, so a line that appears, disappears or moves fails its
    // row.
    void cardLines_data()
    {
        QTest::addColumn<QByteArray>("offer");
        QTest::addColumn<bool>("contractor");
        QTest::addColumn<QStringList>("lines");

        const QString route = QStringLiteral("route=Sevilla → Cádiz");
        QTest::newRow("price, distance and euros per km")
            << QByteArray(R"({"origin": "Sevilla", "destination": "Cádiz", "price_cents": 1250, "distance_km": 50})")
            << false
            << QStringList { route, "kind=Viaje extra", "hours=Horario por confirmar", "price=Precio total: 12.50 €",
                   "distance=Distancia: 50 km", "perKm=€/km: 0.25" };
        // An unknown distance still has its line, with "Pendiente" in place of the number, but no
        // euros per km, as there is nothing to divide by.
        QTest::newRow("distance pending")
            << QByteArray(R"({"origin": "Sevilla", "destination": "Cádiz", "price_cents": 90000})") << false
            << QStringList { route, "kind=Viaje extra", "hours=Horario por confirmar", "price=Precio total: 900.00 €",
                   "distance=Distancia: Pendiente km" };
        // Zero differs from missing: it is shown as "0 km". Only the rate is left out.
        QTest::newRow("zero distance has no euros per km")
            << QByteArray(R"({"origin": "Sevilla", "destination": "Cádiz", "price_cents": 5, "distance_km": 0})")
            << true << QStringList { route, "price=Precio total: 0.05 €", "distance=Distancia: 0 km" };
        // A work_type takes both distance lines off the card even though distance_km is sent, and
        // start and end together replace the "to be confirmed" hours.
        QTest::newRow("extra work: no distance lines")
            << QByteArray(R"({"origin": "Sevilla", "destination": "Cádiz", "price_cents": 1250, "distance_km": 50,
                "work_type": "jornada", "start_time": "08:00", "end_time": "14:00", "description": "Reparto urgente"})")
            << false
            << QStringList { route, "kind=Jornada extra", "hours=08:00 – 14:00", "description=Reparto urgente",
                   "price=Precio total: 12.50 €" };
        // 1234.56 € over 12.5 km is 98.7648, shown as 98.76. The start time is sent but has no
        // effect on a contractor's card.
        QTest::newRow("contractor: no kind or hours; blank description hidden")
            << QByteArray(R"({"origin": "Sevilla", "destination": "Cádiz", "price_cents": 123456, "distance_km": 12.5,
                "start_time": "08:00", "description": "  "})")
            << true
            << QStringList { route, "price=Precio total: 1234.56 €", "distance=Distancia: 12.5 km",
                   "perKm=€/km: 98.76" };
        // 08:30 UTC is expected as 09:30, the time in a zone one hour ahead on that winter day.
        // The offer has no price, which is written as 0.00 and not left out.
        QTest::newRow("scheduled start in local time")
            << QByteArray(R"({"origin": "Sevilla", "destination": "Cádiz", "scheduled_at": "2026-03-02T08:30:00Z",
                "work_type": "viajes", "run_count": 2})")
            << false
            << QStringList { route, QStringLiteral("scheduled=%1 · 09:30").arg(UiStrings::fullDate(QDate(2026, 3, 2))),
                   "kind=2 viajes", "hours=Horario por confirmar", "price=Precio total: 0.00 €" };
    }
    void cardLines()
    {
        QFETCH(QByteArray, offer);
        QFETCH(bool, contractor);
        QTEST(lineTexts(offerCardLines(QJsonDocument::fromJson(offer).object(), contractor)), "lines");
    }

    void cardActionPerRole_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QByteArray>("offer");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("action"); // empty: none
        QTest::addColumn<bool>("hint");

        const QByteArray plain = R"({"id": 4})";
        const QByteArray refused = R"({"id": 4, "can_accept": false})";
        // The same refused offer is used for traffic and for a driver: traffic keeps its button
        // and gets no hint, the driver loses the button and gets one.
        QTest::newRow("traffic edits the price")
            << int(OffersBoardRole::Traffic) << refused << false << "Editar precio" << false;
        QTest::newRow("driver") << int(OffersBoardRole::Driver) << plain << false << "Aceptar extra" << false;
        QTest::newRow("contractor") << int(OffersBoardRole::Contractor) << plain << false << "Aceptar viaje" << false;
        QTest::newRow("busy") << int(OffersBoardRole::Contractor) << plain << true << "Aceptando…" << false;
        QTest::newRow("may not accept") << int(OffersBoardRole::Driver) << refused << false << "" << true;
        // Only a JSON false takes the accept button away. The number 0 is not a boolean, so the
        // offer stays acceptable.
        QTest::newRow("can_accept not a false bool")
            << int(OffersBoardRole::Driver) << QByteArray(R"({"id": 4, "can_accept": 0})") << false << "Aceptar extra"
            << false;
    }
    void cardActionPerRole()
    {
        QFETCH(int, role);
        QFETCH(QByteArray, offer);
        QFETCH(bool, busy);
        QFETCH(QString, action);
        QFETCH(bool, hint);
        const OfferCard c = openOfferCard(QJsonDocument::fromJson(offer).object(), OffersBoardRole(role), busy);
        QCOMPARE(c.id, QStringLiteral("4"));
        // labelKey is compared, the Spanish text of the button. A card without actions turns into
        // an empty string, which is what the "may not accept" row expects.
        QCOMPARE(c.actions.isEmpty() ? QString() : c.actions.first().labelKey, action);
        // The hint has to be the last line. The card always has lines here, since the route is
        // written even for an offer without places.
        QCOMPARE(c.lines.last().kind == QLatin1String("hint"), hint);
        if (hint)
            QCOMPARE(
                c.lines.last().text, QStringLiteral("Contacta con tráfico para habilitar la aceptación de viajes."));
    }

    void acceptedCards()
    {
        // The time is passed in, so this test does not touch the global clock. return_before lies
        // exactly 300 seconds after it.
        const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
        const QJsonObject offer = json(R"({"id": 9, "price_cents": 4500, "origin": "Huelva", "reference": "R-77",
            "scheduled_at": "2026-03-03T06:00:00Z", "return_before": "2026-03-02T10:05:00Z",
            "route_data": {"origin": {"name": "Nave 3"}}})");
        const OfferCard contractor = acceptedOfferCard(offer, OffersBoardRole::Contractor, false, now);
        // The contractor's card names the places from the flat fields, "Huelva", while the
        // driver's card below takes "Nave 3" from route_data. The missing destination leaves the
        // right side of the arrow empty in both.
        QCOMPARE(lineTexts(contractor.lines),
            (QStringList { "price=Precio acordado: 45.00 €", "places=Huelva → ",
                QStringLiteral("scheduled=%1 · 07:00").arg(UiStrings::fullDate(QDate(2026, 3, 3))),
                "reference=Referencia · R-77", "returnNotice=Puedes devolverlo durante los primeros 5 minutos." }));
        QCOMPARE(contractor.actions,
            (QList<OfferAction> { { OfferActionKind::ViewProfile, "Ver en mi perfil" },
                { OfferActionKind::GiveBack, "Devolver viaje (5 min)" } }));

        // Same offer, now as a driver and busy: the profile button is gone and the give-back
        // button carries the busy label. Only the first two lines are compared, as they show the
        // difference in the places.
        const OfferCard driver = acceptedOfferCard(offer, OffersBoardRole::Driver, true, now);
        QCOMPARE(
            lineTexts(driver.lines).mid(0, 2), (QStringList { "price=Precio acordado: 45.00 €", "route=Nave 3 → " }));
        QCOMPARE(driver.actions, (QList<OfferAction> { { OfferActionKind::GiveBack, "Devolviendo…" } }));

        // The give-back window.
        QVERIFY(offerReturnable(offer, now.addSecs(299)));
        QVERIFY(!offerReturnable(offer, now.addSecs(300)));
        QJsonObject noReturn = offer;
        noReturn.insert("can_return", false);
        QVERIFY(!offerReturnable(noReturn, now));
        // Allowed again, so that the unreadable date alone is the reason for the refusal.
        noReturn.insert("can_return", true);
        noReturn.insert("return_before", "pronto");
        QVERIFY(!offerReturnable(noReturn, now));
    }

    // ---- The shell -------------------------------------------------------------------------------------------------

    void trafficSeesNoContractorOffersAndNoAcceptedList()
    {
        ShellFixture fx;
        OffersData data;
        // Of these four entries two stay: the one without an audience and the one for drivers. The
        // contractors' offer and the entry that is not an object are dropped. The backend also
        // holds an accepted offer, so an empty accepted list proves it was not asked for.
        data.set(QJsonArray { QJsonObject { { "id", 1 }, { "price_cents", 100 } },
                     QJsonObject { { "id", 2 }, { "audience", "contractors" } },
                     QJsonObject { { "id", 3 }, { "audience", "drivers" } }, QJsonValue("not an offer") },
            QJsonArray { QJsonObject { { "id", 8 } } });
        data.install(fx);
        AuthenticatedShell *shell = fx.open(member("dispatcher"));
        QTRY_COMPARE(shell->offers().size(), 2);
        // The count of zero requests for the accepted list means something only once the load is
        // over.
        QTRY_VERIFY(!shell->loadingOffers());
        QCOMPARE(shell->offers().at(1).toObject().value("id").toInt(), 3);
        QVERIFY(shell->acceptedOffers().isEmpty());
        QCOMPARE(fx.count("GET", "/offers/mine"), 0);

        shell->goSection(ShellSection::offers);
        QVERIFY(board(shell));
        QCOMPARE(board(shell)->findChild<QLabel *>("offersBoardTitle")->text(), QStringLiteral("Viajes extra"));
        QVERIFY(board(shell)->findChild<QWidget *>("offersPublish"));
        // Waiting for the edit button first makes sure the cards are on screen. Otherwise the
        // checks for absent widgets would pass on a board that is still empty.
        QTRY_VERIFY(button(shell, "offerEditPrice", "1"));
        QVERIFY(!button(shell, "offerAccept", "1"));
        QVERIFY(!board(shell)->findChild<QWidget *>("acceptedOffersHeading"));
        QVERIFY(!board(shell)->findChild<QWidget *>("offersBoardIntro"));
    }

    void driverSeesEveryOfferAndItsAcceptedOnes()
    {
        ShellFixture fx;
        OffersData data;
        // The contractors' offer stays in a driver's list: the audience filter seen for the
        // dispatcher does not apply here.
        data.set(QJsonArray { QJsonObject { { "id", 1 } }, QJsonObject { { "id", 2 }, { "audience", "contractors" } } },
            QJsonArray { QJsonObject { { "id", 8 }, { "price_cents", 700 } } });
        data.install(fx);
        AuthenticatedShell *shell = fx.open(member("driver"));
        QTRY_COMPARE(shell->acceptedOffers().size(), 1);
        QCOMPARE(shell->offers().size(), 2);
        QCOMPARE(fx.count("GET", "/offers/mine"), 1);
        shell->goSection(ShellSection::offers);
        QVERIFY(board(shell)->findChild<QWidget *>("acceptedOffersHeading"));
        QTRY_VERIFY(card(shell, "acceptedOfferCard", "8"));
        QVERIFY(!board(shell)->findChild<QWidget *>("offersEmpty"));
        QVERIFY(!board(shell)->findChild<QWidget *>("offersPublish"));
        QCOMPARE(button<GradientButton>(shell, "offerAccept", "2")->labelText(), QStringLiteral("Aceptar extra"));

        // No open offers: the empty card below the accepted ones.
        data.set({}, QJsonArray { QJsonObject { { "id", 8 }, { "price_cents", 700 } } });
        run(shell->loadOffers());
        QVERIFY(board(shell)->findChild<QWidget *>("acceptedOffersHeading"));
        QTRY_VERIFY(board(shell)->findChild<QWidget *>("offersEmpty"));
    }

    void loadsAreSingleFlightAndEqualAnswersChangeNothing()
    {
        ShellFixture fx;
        OffersData data;
        data.set(manyOffers(20));
        data.install(fx);
        AuthenticatedShell *shell = fx.open(member("contractor")); // the board is the contractor's home
        QTRY_COMPARE(shell->offers().size(), 20);
        QTRY_VERIFY(!shell->loadingOffers());
        // Kept to show later that a changed answer updates this very board and does not put a new
        // one in its place.
        OffersBoard *first = board(shell);
        QVERIFY(first);
        QCOMPARE(first->findChild<QLabel *>("offersBoardTitle")->text(), QStringLiteral("Viajes para autónomos"));
        QVERIFY(first->findChild<QWidget *>("offersBoardIntro"));

        // A load started while one runs is dropped.
        {
            // The delay keeps the first load in flight while the others are tried. The lock lives
            // in its own block because the handler needs the mutex to answer.
            QMutexLocker lock(&data.mutex);
            data.openDelayMs = 200;
        }
        const int loads = shell->offersLoads();
        const int requests = fx.count("GET", "/offers");
        // A QCoro task starts running when it is called, up to its first wait, so the shell
        // already counts as loading on the next line.
        QCoro::Task<> running = shell->loadOffers(true);
        QVERIFY(shell->loadingOffers());
        // Two further ways to start a load, a direct call and the refresh timer. Neither may send
        // a request, and the counters below grow by one in total.
        run(shell->loadOffers());
        tick(shell->offersTimer());
        run(std::move(running));
        QCOMPARE(shell->offersLoads(), loads + 1);
        QCOMPARE(fx.count("GET", "/offers"), requests + 1);

        // Equal answers rebuild nothing.
        const int rebuilds = shell->rebuildCount();
        const int cardBuilds = first->cardBuilds();
        run(shell->loadOffers(true));
        QCOMPARE(shell->offersLoads(), loads + 2);
        QCOMPARE(shell->rebuildCount(), rebuilds);
        QCOMPARE(first->cardBuilds(), cardBuilds);

        // A change updates the same board in place: scroll position and focus stay.
        QScrollBar *bar = first->scrollArea()->verticalScrollBar();
        // A scroll bar clamps its value to its range. Without more than 400 of travel the position
        // set here would silently be smaller.
        QTRY_VERIFY(bar->maximum() > 400);
        bar->setValue(400);
        QAbstractButton *accept = button(shell, "offerAccept", "5");
        QVERIFY(accept);
        // setFocus() gives the keyboard focus only in an active window, so the window is activated
        // first.
        host(fx)->activateWindow();
        accept->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), accept);
        QJsonArray changed = manyOffers(21);
        // Offer 1 changes and offer 21 is new, yet both together cost a single build of the cards.
        changed[0] = QJsonObject { { "id", 1 }, { "price_cents", 1 } };
        data.set(changed);
        run(shell->loadOffers(true));
        QCOMPARE(shell->offers().size(), 21);
        QCOMPARE(board(shell), first);
        QCOMPARE(first->cardBuilds(), cardBuilds + 1);
        QVERIFY(card(shell, "offerCard", "21"));
        // Lets pending layout work run, which could still move the scroll bar after the update
        // itself is over.
        QTest::qWait(20);
        QCOMPARE(bar->value(), 400);
        // The cards are new widgets, so the focus has to be carried over by button name and offer
        // id. The old pointer is only compared, never used, since its widget may be gone.
        QVERIFY(QApplication::focusWidget() != accept);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("offerAccept"));
        QCOMPARE(QApplication::focusWidget()->property("offerId").toString(), QStringLiteral("5"));
    }

    void failedLoadsKeepTheListsAndSpeakOnlyWhenAsked()
    {
        ShellFixture fx;
        OffersData data;
        data.set(manyOffers(2));
        data.install(fx);
        AuthenticatedShell *shell = fx.open(member("contractor"));
        QTRY_COMPARE(shell->offers().size(), 2);
        QTRY_VERIFY(!shell->loadingOffers());
        {
            QMutexLocker lock(&data.mutex);
            data.openStatus = 500;
        }
        // With true the load is quiet: the failure ends it and the offers stay, but no message
        // appears.
        run(shell->loadOffers(true));
        QVERIFY(!shell->loadingOffers());
        QCOMPARE(shell->offers().size(), 2);
        QCOMPARE(transientText(fx), QString());

        // The reload button takes the speaking path. The server's own detail text is part of the
        // message, and the old offers still stay on the board.
        board(shell)->findChild<QPushButton *>("offersReload")->click();
        QTRY_COMPARE(transientText(fx), UiStrings::serverError("Ofertas caídas"));
        QTRY_VERIFY(!shell->loadingOffers());
        QCOMPARE(shell->offers().size(), 2);
    }

    void contractorAcceptsWithABusyLabelAndEndsOnTheProfile()
    {
        ShellFixture fx;
        OffersData data;
        data.set(manyOffers(2));
        // Long enough to see the busy label and to tap again while the request is still running.
        data.actionDelayMs = 300;
        data.install(fx);
        AuthenticatedShell *shell = fx.open(member("contractor"));
        QTRY_VERIFY(button(shell, "offerAccept", "2"));
        QTRY_VERIFY(!shell->loadingOffers());
        // Counted after the first load has ended, so any growth later on comes from the accept.
        const int offerLoads = fx.count("GET", "/offers");
        const int tripLoads = fx.count("GET", "/trips");

        button(shell, "offerAccept", "2")->click();
        // The offer is busy as soon as the click returns, which is what blocks a second request.
        // The label may follow a moment later, so it is waited for.
        QCOMPARE(shell->busyOfferIds(), QSet<QString> { "2" });
        QTRY_COMPARE(button<GradientButton>(shell, "offerAccept", "2")->labelText(), QStringLiteral("Aceptando…"));
        // Being busy belongs to one offer: the other card keeps its normal label.
        QCOMPARE(button<GradientButton>(shell, "offerAccept", "1")->labelText(), QStringLiteral("Aceptar viaje"));
        // A second tap while the request runs is ignored.
        button(shell, "offerAccept", "2")->click();
        // This goes past the button and straight to the shell, so the guard has to be in
        // acceptOffer() and not only in a disabled button. The number 2 must match the busy id
        // "2".
        run(shell->acceptOffer(QJsonObject { { "id", 2 } }));

        QTRY_COMPARE(shell->section(), ShellSection::profile);
        QVERIFY(shell->busyOfferIds().isEmpty());
        QCOMPARE(fx.count("POST", "/offers/2/accept"), 1);
        // The body is an empty JSON object, not a missing body.
        for (const FakeRequest &r : fx.f.backend.requests())
            if (r.path == QLatin1String("/offers/2/accept"))
                QCOMPARE(r.json, QJsonValue(QJsonObject {}));
        // The lists and the day were loaded again.
        QVERIFY(fx.count("GET", "/offers") > offerLoads);
        QVERIFY(fx.count("GET", "/trips") > tripLoads);
    }

    void driverStaysOnTheBoardAndFailuresAreShown()
    {
        ShellFixture fx;
        OffersData data;
        // An id with a slash would split the path into two segments unless it is encoded before
        // the request is built.
        data.set(QJsonArray { QJsonObject { { "id", "a/1" } } });
        data.install(fx);
        AuthenticatedShell *shell = fx.open(member("driver"));
        shell->goSection(ShellSection::offers);
        QTRY_VERIFY(button(shell, "offerAccept", "a/1"));
        QTRY_VERIFY(!shell->loadingOffers());
        // The fake backend goes on listing the offer after it was accepted, so the same offer can
        // be used again for the failure below.
        run(shell->acceptOffer(shell->offers().at(0).toObject()));
        QCOMPARE(shell->section(), ShellSection::offers);
        QCOMPARE(fx.count("POST", "/offers/a/1/accept"), 1); // the id is one path segment: "a%2F1"

        {
            QMutexLocker lock(&data.mutex);
            data.actionStatus = 409;
        }
        run(shell->acceptOffer(shell->offers().at(0).toObject()));
        QTRY_COMPARE(transientText(fx), UiStrings::serverError("La oferta ya no existe"));
        // A failure has to release the offer. With the id left in the busy set the button would
        // keep its busy label and further taps would be ignored.
        QVERIFY(shell->busyOfferIds().isEmpty());
        QCOMPARE(button<GradientButton>(shell, "offerAccept", "a/1")->labelText(), QStringLiteral("Aceptar extra"));
        QCOMPARE(shell->section(), ShellSection::offers);
    }

    void giveBackOnlyInsideItsWindow()
    {
        // Set before the shell opens, so the first cards already see a window that has five
        // minutes left.
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC));
        ShellFixture fx;
        OffersData data;
        data.actionDelayMs = 300;
        // Both offers share the same deadline. Offer 8 also says can_return false, so its missing
        // button comes from that flag and not from the time.
        data.set({},
            QJsonArray { QJsonObject { { "id", 7 }, { "return_before", "2026-03-02T10:05:00Z" } },
                QJsonObject { { "id", 8 }, { "return_before", "2026-03-02T10:05:00Z" }, { "can_return", false } } });
        data.install(fx);
        AuthenticatedShell *shell = fx.open(member("contractor"));
        QTRY_VERIFY(card(shell, "acceptedOfferCard", "8"));
        QVERIFY(button(shell, "offerGiveBack", "7"));
        QVERIFY(!button(shell, "offerGiveBack", "8"));
        QVERIFY(button(shell, "offerViewProfile", "8"));

        button(shell, "offerGiveBack", "7")->click();
        QTRY_COMPARE(button<GradientButton>(shell, "offerGiveBack", "7")->labelText(), QStringLiteral("Devolviendo…"));
        QTRY_VERIFY(shell->busyOfferIds().isEmpty());
        QCOMPARE(fx.count("POST", "/offers/7/return"), 1);
        QCOMPARE(shell->section(), ShellSection::home); // only an accept leads to the profile
        // The backend still lists offer 7 as accepted after the return, so its button comes back
        // with the normal label once the offer is no longer busy.
        QCOMPARE(
            button<GradientButton>(shell, "offerGiveBack", "7")->labelText(), QStringLiteral("Devolver viaje (5 min)"));

        // Past the window, the next rebuild has no give-back button.
        Clock::advanceForTesting(5 * 60 * 1000);
        // The backend's lists are the same as before, so the button has to vanish because of the
        // time alone.
        run(shell->refresh());
        QTRY_VERIFY(!button(shell, "offerGiveBack", "7"));
        QVERIFY(card(shell, "acceptedOfferCard", "7"));

        button(shell, "offerViewProfile", "7")->click();
        QCOMPARE(shell->section(), ShellSection::profile);
    }

    void priceDialogSendsOnlyReadablePrices()
    {
        ShellFixture fx;
        OffersData data;
        data.set(QJsonArray { QJsonObject { { "id", 3 }, { "price_cents", 1250 } } });
        // The first readable price is to be refused by the server, so this is set before the
        // routes are installed.
        data.priceStatus = 422;
        data.install(fx);
        AuthenticatedShell *shell = fx.open(member("owner"));
        shell->goSection(ShellSection::offers);
        QTRY_VERIFY(button(shell, "offerEditPrice", "3"));
        button(shell, "offerEditPrice", "3")->click();
        QLineEdit *field = nullptr;
        // The assignment sits inside the awaited condition, so the search is repeated until the
        // dialog exists and the pointer is set when the wait ends.
        QTRY_VERIFY((field = host(fx)->findChild<QLineEdit *>("offerPriceField")));
        // The field starts with the current price as formatEuroCents() writes it, a form
        // parseOfferPrice() reads back to the same 1250 cents.
        QCOMPARE(field->text(), QStringLiteral("12.50"));
        QPushButton *save = visiblePushButton(host(fx), "offerPriceSave");
        QVERIFY(save);
        QCOMPARE(save->text(), QStringLiteral("Guardar precio"));

        for (const char *text : { "abc", "-1", "nan", "inf", "1e3", "" }) {
            field->setText(QString::fromUtf8(text));
            save->click();
        }
        // That no request is sent cannot be waited for, so a wrong one gets some time to arrive
        // before the count.
        QTest::qWait(100);
        QCOMPARE(fx.count("PATCH", "/offers/3/price"), 0);
        QVERIFY(field->isVisible());
        // The refusal is said under the field, where the eye is.
        QWidget *dialog = host(fx)->findChild<QWidget *>("offerPriceDialog");
        QVERIFY(dialog);
        QLabel *error = fieldErrorLine(dialog);
        QVERIFY(error && error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Introduce un precio válido."));
        // The error line gets its place when the layout runs, so its position below the field is
        // waited for.
        QTRY_VERIFY(error->geometry().top() >= field->geometry().bottom());

        // A refused save keeps the dialog open for another try.
        field->setText("13,5");
        save->click();
        QTRY_COMPARE(transientText(fx), UiStrings::serverError("Precio rechazado"));
        QVERIFY(!fieldErrorLine(dialog));
        // The save must be over before the next try.
        QTRY_VERIFY(save->isEnabled());
        QVERIFY(field->isVisible());

        {
            QMutexLocker lock(&data.mutex);
            data.priceStatus = 200;
        }
        const int loads = fx.count("GET", "/offers");
        // Return in the field saves just like the button. The text was not touched after the
        // refusal, so this also shows that the price typed before was kept.
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!host(fx)->findChild<QLineEdit *>("offerPriceField"));
        // One refused and one accepted save. None of the unreadable texts added to the count.
        QCOMPARE(fx.count("PATCH", "/offers/3/price"), 2);
        QJsonValue sent;
        // The loop runs to the end, so the last PATCH is the one that is kept.
        for (const FakeRequest &r : fx.f.backend.requests())
            if (r.method == QLatin1String("PATCH"))
                sent = r.json;
        QCOMPARE(sent, QJsonValue(QJsonObject { { "price_cents", 1350 } }));
        // The lists are loaded again once the dialog closed.
        QTRY_VERIFY(fx.count("GET", "/offers") > loads);

        // "Cancelar" closes it without a request.
        button(shell, "offerEditPrice", "3")->click();
        QTRY_VERIFY(visiblePushButton(host(fx), "offerPriceCancel"));
        visiblePushButton(host(fx), "offerPriceCancel")->click();
        QTRY_VERIFY(!host(fx)->findChild<QLineEdit *>("offerPriceField"));
        QCOMPARE(fx.count("PATCH", "/offers/3/price"), 2);
    }

    void publishingReloadsOnlyWhenTheFormPublished()
    {
        ShellFixture fx;
        OffersData data;
        data.install(fx);
        AuthenticatedShell *shell = fx.open(member("owner"));
        shell->goSection(ShellSection::offers);
        QTRY_VERIFY(!shell->loadingOffers());
        auto *publish = board(shell)->findChild<GradientButton *>("offersPublish");
        QCOMPARE(publish->labelText(), QStringLiteral("Publicar viaje extra"));

        // Taken before the form opens for the first time, so the totals at the end cover both
        // visits, the cancelled one and the published one.
        const int loads = fx.count("GET", "/offers");
        const int fleet = fx.count("GET", "/fleet/vehicles");
        publish->click();
        QTRY_COMPARE(fx.navigator->currentPage()->objectName(), QStringLiteral("extraOfferForm"));
        QVERIFY(qobject_cast<ExtraOfferForm *>(fx.navigator->currentPage()));
        fx.navigator->pop(); // closed without publishing
        // Gives an unwanted reload time to show up before the count is compared.
        QTest::qWait(50);
        QCOMPARE(fx.count("GET", "/offers"), loads);

        data.set(QJsonArray { QJsonObject { { "id", 30 } } });
        publish->click();
        QTRY_COMPARE(fx.navigator->currentPage()->objectName(), QStringLiteral("extraOfferForm"));
        // The value handed to pop() is what tells the shell that something was published; the
        // plain pop() above carries none. The offer on the board then comes from the backend's new
        // list.
        fx.navigator->pop(QVariant::fromValue(QJsonObject { { "id", 30 } }));
        QTRY_COMPARE(shell->offers().size(), 1);
        // Over both visits to the form there is one more request for the vehicles and one more for
        // the offers.
        QTRY_COMPARE(fx.count("GET", "/fleet/vehicles"), fleet + 1);
        QCOMPARE(fx.count("GET", "/offers"), loads + 1);
    }
};

// Supplies main() with the application object the widgets need. The class with Q_OBJECT is defined
// in a source file and not in a header, so its moc file has to be included after it.
QTEST_MAIN(TestShellOffers)
#include "test_shell_offers.moc"
