// Incidents: the label, time, order, heading and search rules as tables, and the incident centre and the report form
// against the in-process fake backend.

#include "api/api_test_support.h"

#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trips/incident_center_page.h"
#include "quorvane/trips/incident_record.h"
#include "quorvane/trips/incident_report_page.h"
#include "quorvane/ui/keyed_card_column.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// An undefined priority or an empty created leaves its key out altogether, which is how the tables
// get records with missing fields. The id and status arguments win over the same keys in extra.
QJsonObject incident(
    int id, const QString &status, const QJsonValue &priority, const QString &created, const QJsonObject &extra = {})
{
    QJsonObject o = extra;
    o.insert("id", id);
    o.insert("status", status);
    if (!priority.isUndefined())
        o.insert("priority", priority);
    if (!created.isEmpty())
        o.insert("created_at", created);
    return o;
}

QList<int> ids(const QList<IncidentRecord> &list)
{
    QList<int> out;
    for (const IncidentRecord &r : list)
        out << r.value("id").toInt();
    return out;
}

// Keeps the result of a pushed page once it closes.
QCoro::Task<> keep(QCoro::Task<QVariant> push, std::shared_ptr<std::optional<QVariant>> out)
{
    *out = co_await push;
}

// Serves the incident centre and the report form from one fake backend. Tests set the fields, then
// push a page; the handlers read the fields under the mutex at each request. It also sets the
// process-wide AppLifecycle state, which outlives the fixture, so the destructor has to put it
// back.
struct CenterFixture
{
    CenterFixture()
    {
        // The centre polls only while the app is in front, so the state has to be Resumed before a
        // page is opened.
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        f.signIn(tokenExpiringIn(3600));
        f.backend.on("GET", "/incidents", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            if (failing)
                return FakeResponse::json(500, QJsonObject { { "detail", "fallo" } });
            return FakeResponse::json(200, answer);
        });
        f.backend.on("POST", "/incidents", [this](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            // Recorded before the failure branch, so posted counts every attempt that reached the
            // backend, including those answered with 422. The failing answer carries detail as a
            // list of field errors, not as a plain string.
            posted.append(r.jsonObject());
            if (postFails)
                return FakeResponse::json(422,
                    QJsonObject { { "detail",
                        QJsonArray { QJsonObject { { "loc", QJsonArray { "body", "details" } },
                            { "msg", "Describe qué ha ocurrido (mínimo 3 caracteres)." },
                            { "type", "value_error" } } } } })
                    .withDelay(postDelayMs);
            return FakeResponse::json(201, QJsonObject { { "id", 9 } }).withDelay(postDelayMs);
        });
        navigator->setRoot(new QWidget);
        navigator->host()->resize(800, 800);
        navigator->host()->show();
    }
    ~CenterFixture()
    {
        delete navigator->host();
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    }

    // The default poll interval of 3600000 ms is one hour, so in most tests no tick gets between
    // the loads they start themselves; the polling test passes 100. A trip of std::nullopt shows
    // the incidents of all trips.
    IncidentCenterPage *openCenter(std::optional<QString> trip, int pollMs = 3600000)
    {
        IncidentCenterInputs inputs;
        inputs.traffic = true;
        inputs.tripFilter = trip;
        inputs.pollMs = pollMs;
        inputs.openDetail = [this](QString id) -> QCoro::Task<> {
            opened << id;
            co_return;
        };
        center = new IncidentCenterPage(f.api.get(), inputs);
        pushed = navigator->push(center);
        return center;
    }

    // Matches the exact path, so only loads of the list count. Each comparison adds 0 or 1 to the
    // sum.
    int reads() const
    {
        int n = 0;
        for (const FakeRequest &r : f.backend.requests())
            n += r.method == "GET" && r.path == "/incidents";
        return n;
    }

    ApiFixture f;
    QMutex mutex;
    QJsonArray answer;
    bool failing = false;
    bool postFails = false;
    int postDelayMs = 0;
    QList<QJsonObject> posted;
    QStringList opened;
    Navigator *navigator = new Navigator;
    QPointer<IncidentCenterPage> center;
    std::optional<QCoro::Task<QVariant>> pushed;
};

} // namespace

class TestIncidentPages : public QObject
{
    Q_OBJECT

private slots:
    // The expected labels, headings and counters are Spanish, so the language is fixed before the
    // first test.
    void initTestCase() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void labels_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("label");
        // The rows follow the order of preference: the backend's label, the text for a known kind,
        // the kind as it came, and at last a general word. A null label counts as absent.
        QTest::newRow("backend label first")
            << QJsonObject { { "label", "Incidencia de pago" }, { "kind", "gps" } } << "Incidencia de pago";
        QTest::newRow("kind label") << QJsonObject { { "kind", "unloading" } } << "No me descargan";
        QTest::newRow("null label falls to the kind")
            << QJsonObject { { "label", QJsonValue() }, { "kind", "gps" } } << "Problema GPS";
        QTest::newRow("unknown kind as it comes") << QJsonObject { { "kind", "flat_tyre" } } << "flat_tyre";
        QTest::newRow("nothing") << QJsonObject {} << "Incidencia";
    }
    void labels()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, label);
        QCOMPARE(incidentLabel(record), label);
    }

    void times_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        // Madrid is one hour ahead of UTC in winter and two in summer, so 08:05 becomes 09:05,
        // while 22:30 on 1 July becomes 00:30 on 2 July and the date has to move as well.
        QTest::newRow("utc to Madrid") << QJsonValue("2026-03-07T08:05:00Z") << "07/03/2026 · 09:05";
        QTest::newRow("summer offset") << QJsonValue("2026-07-01T22:30:00+00:00") << "02/07/2026 · 00:30";
        QTest::newRow("empty") << QJsonValue("") << "Sin fecha";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "Sin fecha";
        // Text that cannot be parsed gives the same words as a missing date, so one bad record
        // does not leave odd text on its card.
        QTest::newRow("malformed") << QJsonValue("ayer por la tarde") << "Sin fecha";
    }
    void times()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(incidentTime(value), text);
    }

    void orderAndHeadings_data()
    {
        QTest::addColumn<QList<IncidentRecord>>("loaded");
        QTest::addColumn<bool>("showAll");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<QStringList>("headings");
        // One record for each case that matters: two resolved, one with priority 0, one with 1 and
        // one with none. The last of these, number 4, must sort behind 0 and still count as open
        // while it awaits confirmation.
        const QList<IncidentRecord> mixed { incident(1, "resolved", 0, "2026-03-07T08:00:00Z"),
            incident(2, "open", 1, "2026-03-07T09:00:00Z"), incident(3, "open", 0, "2026-03-07T07:00:00Z"),
            incident(4, "pending_confirmation", QJsonValue::Undefined, "2026-03-07T10:00:00Z"),
            incident(5, "resolved", 1, "2026-03-07T11:00:00Z") };
        QTest::newRow("open view drops resolved")
            << mixed << false << QList<int> { 3, 4, 2 }
            << QStringList { "PRIORIDAD", "OTRAS INCIDENCIAS", "OTRAS INCIDENCIAS" };
        // Resolved incidents go last even with priority 0, and among themselves 0 still precedes
        // 1, giving 1 before 5. Their heading appears twice because it is repeated wherever the
        // priority changes.
        QTest::newRow("all: resolved last, one heading per run of equal priority")
            << mixed << true << QList<int> { 3, 4, 2, 1, 5 }
            << QStringList { "PRIORIDAD", "OTRAS INCIDENCIAS", "OTRAS INCIDENCIAS", "RESUELTAS", "RESUELTAS" };
        // The heading depends on a change of priority and not on a change of text, so 1 and 2 each
        // get one although both read the same.
        QTest::newRow("priorities 1 and 2 both read as other")
            << QList<IncidentRecord> { incident(1, "open", 2, "b"), incident(2, "open", 1, "a") } << false
            << QList<int> { 2, 1 } << QStringList { "OTRAS INCIDENCIAS", "OTRAS INCIDENCIAS" };
        // 8 and 9 tie and stay as loaded, which needs a stable sort; 7 was loaded first but has no
        // time and moves to the end. All three share priority 1, so only the first has a heading
        // and the others get an empty string.
        QTest::newRow("equal keys keep their loaded order, missing time last") << QList<IncidentRecord> {
            incident(7, "open", 1, ""), incident(8, "open", 1, "x"), incident(9, "open", 1, "x")
        } << false << QList<int> { 8, 9, 7 } << QStringList { "OTRAS INCIDENCIAS", "", "" };
    }
    void orderAndHeadings()
    {
        QFETCH(QList<IncidentRecord>, loaded);
        QFETCH(bool, showAll);
        QFETCH(QList<int>, order);
        QFETCH(QStringList, headings);
        const QList<IncidentRecord> visible = visibleIncidents(loaded, showAll, QString());
        QCOMPARE(ids(visible), order);
        // The headings are worked out from the sorted list and run parallel to it, one entry per
        // incident, so they must be computed after filtering and sorting.
        QCOMPARE(incidentHeadings(visible), headings);
    }

    void search_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QList<int>>("found");
        QTest::newRow("empty keeps all") << "" << QList<int> { 1, 2 };
        QTest::newRow("driver, any case") << "DIANA" << QList<int> { 2 };
        QTest::newRow("plate") << "1234" << QList<int> { 1 };
        QTest::newRow("trip reference") << "ts-33" << QList<int> { 2 };
        // The kind on the record is "unloading"; the match comes from its displayed label, "No me
        // descargan".
        QTest::newRow("label") << "descargan" << QList<int> { 1 };
        // The plate belongs to one incident and the driver to the other, so no single record holds
        // the whole text.
        QTest::newRow("across the joining blank") << "bcd diana" << QList<int> {};
        QTest::newRow("nothing") << "zzz" << QList<int> {};
    }
    void search()
    {
        QFETCH(QString, needle);
        QFETCH(QList<int>, found);
        const QList<IncidentRecord> loaded {
            incident(1, "open", 0, "b",
                { { "driver_name", "Carlos Conductor" }, { "plate", "1234-BCD" }, { "kind", "unloading" } }),
            incident(2, "open", 1, "a",
                { { "driver_name", "Diana Conductora" }, { "trip_reference", "TS-33" }, { "kind", "gps" } })
        };
        QCOMPARE(ids(visibleIncidents(loaded, false, needle)), found);
    }

    // The trip filter compares ids as text: a trip id sent as a number still matches.
    void theTripFilterMatchesNumericAndTextIds()
    {
        CenterFixture fx;
        // The same trip appears once as a number and once as text, next to another trip and an
        // entry that is not an object, which must be dropped without spoiling the rest.
        fx.answer = QJsonArray { incident(1, "open", 0, "a", { { "trip_id", 101 }, { "unseen", true } }),
            incident(2, "resolved", 1, "b", { { "trip_id", "101" }, { "unseen", true } }),
            incident(3, "open", 1, "c", { { "trip_id", 102 } }), QJsonValue("not an incident") };
        IncidentCenterPage *page = fx.openCenter(QStringLiteral("101"));
        QTRY_VERIFY_WITH_TIMEOUT(!page->firstLoad(), 10000);
        QCOMPARE(ids(page->incidents()), (QList<int> { 1, 2 }));
        // Both incidents of the trip are loaded, but 2 is resolved and the selector is at its
        // default, so just one card shows.
        QCOMPARE(page->cards()->keys(), QStringList { "incident-1" });
        // The counters count every loaded incident, whatever the selector.
        QCOMPARE(page->findChild<QLabel *>("incidentCounters")->text(), QStringLiteral("1 abierta · 2 sin ver"));
    }

    // A failed first load shows its text and no empty card; a later success clears it; a failure keeps the list.
    void aFailedLoadShowsItsTextAndKeepsTheList()
    {
        CenterFixture fx;
        fx.failing = true;
        IncidentCenterPage *page = fx.openCenter(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!page->firstLoad(), 10000);
        QVERIFY(page->error().has_value());
        QVERIFY(page->findChild<QLabel *>("incidentCenterError")->isVisible());
        // The error text and the empty card stay in the page and are hidden or shown, so the check
        // is on visibility and not on existence.
        QVERIFY(!page->findChild<QWidget *>("incidentCenterEmpty")->isVisible());
        {
            QMutexLocker lock(&fx.mutex);
            fx.failing = false;
            fx.answer = QJsonArray { incident(5, "open", 1, "a") };
        }
        page->load();
        QTRY_VERIFY_WITH_TIMEOUT(!page->error() && page->incidents().size() == 1, 10000);
        QVERIFY(!page->findChild<QLabel *>("incidentCenterError")->isVisible());
        {
            QMutexLocker lock(&fx.mutex);
            fx.failing = true;
        }
        page->load();
        QTRY_VERIFY_WITH_TIMEOUT(page->error().has_value(), 10000);
        // After a failed reload the card from the last good load is still there, next to the
        // error.
        QCOMPARE(page->cards()->keys(), QStringList { "incident-5" });
    }

    // A reload keeps the cards of unchanged incidents and the search text; the selector shows resolved ones too.
    void reloadsUpdateCardsInPlace()
    {
        CenterFixture fx;
        fx.answer = QJsonArray { incident(1, "open", 0, "b", { { "driver_name", "Carlos" } }),
            incident(2, "resolved", 1, "a", { { "driver_name", "Carla" } }) };
        IncidentCenterPage *page = fx.openCenter(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!page->firstLoad(), 10000);
        QCOMPARE(page->cards()->keys(), QStringList { "incident-1" });
        page->setShowAll(true);
        QCOMPARE(page->cards()->keys(), (QStringList { "incident-1", "incident-2" }));
        auto *search = page->findChild<QLineEdit *>("incidentSearch");
        // "car" matches Carlos, Carla and Carmen, so the search stays active through the reload
        // without hiding a card.
        search->setText(QStringLiteral("car"));
        QWidget *first = page->cards()->card("incident-1");
        // Taken after the selector and search changes, so that only the reload can add to it.
        const int builds = page->cards()->builds();
        {
            QMutexLocker lock(&fx.mutex);
            fx.answer.append(incident(3, "open", 1, "c", { { "driver_name", "Carmen" } }));
        }
        const int before = fx.reads();
        page->load();
        // Waiting for loading() alone could succeed before the request is sent; the read count
        // shows that this load really took place.
        QTRY_VERIFY_WITH_TIMEOUT(fx.reads() > before && !page->loading(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            page->cards()->keys(), (QStringList { "incident-1", "incident-3", "incident-2" }), 10000);
        // The same pointer means the card was kept and not rebuilt. A rebuilt card would lose its
        // state, and the count below allows just one new card, for incident 3.
        QCOMPARE(page->cards()->card("incident-1"), first);
        QCOMPARE(page->cards()->builds(), builds + 1);
        QCOMPARE(search->text(), QStringLiteral("car"));
    }

    // The poll loads only while the page is in front; coming back loads at once.
    void noTickInTheBackgroundAndALoadOnReturn()
    {
        CenterFixture fx;
        IncidentCenterPage *page = fx.openCenter(std::nullopt, 100);
        // A second read without any call from the test shows that the timer is running, so the
        // silence later on means something.
        QTRY_VERIFY_WITH_TIMEOUT(fx.reads() >= 2, 10000);
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Paused);
        // A load started before the pause may still be under way. It has to end first, or it could
        // be counted as a tick in the background.
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
        const int paused = fx.reads();
        // Four poll periods of 100 ms, enough for a timer that had not stopped to show itself.
        QTest::qWait(400); // background: the count must stay
        QCOMPARE(fx.reads(), paused);
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        QTRY_VERIFY_WITH_TIMEOUT(fx.reads() > paused, 10000);
    }

    void reportDescriptions_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("details");
        QTest::newRow("two letters refused") << "   ab  \n" << false << "";
        QTest::newRow("three letters trimmed") << "  abc \n" << true << "abc";
        // The limit itself is allowed in full; with 3005 characters the last five are cut off and
        // the rest is sent without an error.
        QTest::newRow("3000 characters whole") << QString(3000, 'x') << true << QString(3000, 'x');
        QTest::newRow("cut at 3000") << QString(3005, 'y') << true << QString(3000, 'y');
    }
    void reportDescriptions()
    {
        QFETCH(QString, typed);
        QFETCH(bool, sent);
        QFETCH(QString, details);
        CenterFixture fx;
        auto *page = new IncidentReportPage(fx.f.api.get(), QJsonObject { { "id", 101 }, { "reference", "TS-31" } });
        auto done = std::make_shared<std::optional<QVariant>>();
        // keep() awaits the page's result and stores it in done, which is shared so that the
        // coroutine and the test can both hold it. done stays empty as long as the page is open.
        auto keeper = keep(fx.navigator->push(page), done);
        page->findChild<QPlainTextEdit *>("incidentReportDetails")->setPlainText(typed);
        page->submit();
        // The refusal happens inside submit(), before any request, so it can be checked without
        // waiting.
        if (!sent) {
            QCOMPARE(page->errorText(), QStringLiteral("Describe qué ha ocurrido (mínimo 3 caracteres)."));
            QCOMPARE(fx.posted.size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(fx.posted.size(), 1, 10000);
        QCOMPARE(fx.posted[0].value("details").toString(), details);
        // The trip id goes out with the type it came in, here a number and not "101".
        QCOMPARE(fx.posted[0].value("trip_id"), QJsonValue(101));
        // No kind was chosen in this test, so this is the one the form starts with.
        QCOMPARE(fx.posted[0].value("kind").toString(), QStringLiteral("unloading"));
        QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 10000);
        // After a successful post the page closes itself with true, which tells its opener that
        // something was sent.
        QCOMPARE(**done, QVariant(true));
    }

    // While the post runs the form is disabled and a second press sends nothing; a failure keeps the form.
    void aDoublePressPostsOnceAndAFailureKeepsTheForm()
    {
        CenterFixture fx;
        fx.postDelayMs = 300;
        fx.postFails = true;
        auto *page = new IncidentReportPage(fx.f.api.get(), QJsonObject { { "id", "101" } });
        auto done = std::make_shared<std::optional<QVariant>>();
        auto keeper = keep(fx.navigator->push(page), done);
        page->setKind(QStringLiteral("gps"));
        // isVisibleTo asks whether the label would show if the page did, so the answer does not
        // depend on the page being on screen yet. Of the two kinds tried, only the second brings
        // up the priority note.
        QVERIFY(!page->findChild<QLabel *>("incidentReportPriority")->isVisibleTo(page));
        page->setKind(QStringLiteral("incorrect_appointment"));
        QVERIFY(page->findChild<QLabel *>("incidentReportPriority")->isVisibleTo(page));
        page->findChild<QPlainTextEdit *>("incidentReportDetails")->setPlainText(QStringLiteral("Cita cambiada"));
        page->submit();
        auto *send = page->findChild<QPushButton *>("incidentReportSend");
        QVERIFY(page->busy());
        QCOMPARE(send->text(), QStringLiteral("Enviando…"));
        QVERIFY(!send->isEnabled());
        // Calls submit() directly, past the disabled button, so the form's own busy check has to
        // stop it.
        page->submit();
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), 10000);
        QCOMPARE(fx.posted.size(), 1);
        QCOMPARE(fx.posted[0].value("kind").toString(), QStringLiteral("incorrect_appointment"));
        QVERIFY(!page->errorText().isEmpty());
        QVERIFY(send->isEnabled());
        QCOMPARE(
            page->findChild<QPlainTextEdit *>("incidentReportDetails")->toPlainText(), QStringLiteral("Cita cambiada"));
        // The result is still missing, so the failed post did not close the page, and the typed
        // text can be sent again.
        QVERIFY(!done->has_value());
        // Leaving without sending sends nothing and gives no result.
        QTest::keyClick(page, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 10000);
        // Escape closes the page with an invalid QVariant, which the opener can tell apart from
        // the true of a sent report.
        QVERIFY(!done->value().isValid());
        QCOMPARE(fx.posted.size(), 1);
    }
};

QTEST_MAIN(TestIncidentPages)
#include "test_incident_pages.moc"
