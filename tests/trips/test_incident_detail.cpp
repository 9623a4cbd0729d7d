// The incident detail and the cargo pause and cancellation control: which actions and controls show for a member,
// as tables, and the pages against the in-process fake backend.

#include "api/api_test_support.h"

#include "platform/navigator.h"
#include "platform/overlay.h"
#include "platform/transient_message.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trips/cargo_cancellation_button.h"
#include "quorvane/trips/incident_detail_page.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Gives each page test its own signed-in client, fake backend and visible navigator. A test sets
// the public fields first, then calls open(); the handlers read those fields at request time, so a
// change made later affects the next request and not one already answered. The handlers capture
// this and take the mutex before they touch the shared fields, so the fixture must stay where it
// was built.
struct DetailFixture
{
    DetailFixture()
    {
        f.signIn(tokenExpiringIn(3600));
        f.backend.on("GET", "/incidents/{id}", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            // Counted before the answer is built, failures included. A test that sees the number
            // rise knows that the request has reached the backend, even while its reply is still
            // held back by the delay.
            ++served;
            if (loadFails)
                return FakeResponse::json(500, QJsonObject { { "detail", "fallo" } });
            // The body and the delay are both fixed here. Changing incident or loadDelayMs
            // afterwards does not touch a reply already under way, which is what the stale load
            // test relies on.
            return FakeResponse::json(200, incident).withDelay(loadDelayMs);
        });
        f.backend.on("POST", "/incidents/{id}/read", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            if (readFails)
                return FakeResponse::json(500, QJsonObject { { "detail", "fallo" } });
            return FakeResponse::json(200, QJsonObject {});
        });
        // The three actions share one handler and differ only in the path they leave in posted.
        // Whichever is called, the incident ends as resolved.
        for (const char *action : { "resolve", "mark-paid", "confirm-payment" })
            f.backend.on("POST", QStringLiteral("/incidents/{id}/") + action, [this](const FakeRequest &r) {
                QMutexLocker lock(&mutex);
                // An entry is the path, a blank and the compact JSON body, for example
                // /incidents/55/confirm-payment {"received":false}, so one string comparison
                // covers both where and what was sent.
                posted << r.path + QStringLiteral(" ") + QString::fromUtf8(QJsonDocument(r.jsonObject()).toJson(QJsonDocument::Compact));
                // The status changes before the delayed reply goes out, so the reload that follows
                // an action reads the resolved incident.
                incident.insert("status", "resolved");
                return FakeResponse::json(200, QJsonObject {}).withDelay(postDelayMs);
            });
        // {change} takes in request, confirm and resume alike. Unlike the incident actions, this
        // handler leaves incident unchanged, so a page that reloads after a cargo decision still
        // gets an open one.
        f.backend.on("POST", "/trips/{id}/cancellation/{change}", [this](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            // Uses rawPath, not path, so that the percent-encoding stays visible: a trip id of "9
            // b" must show up as 9%20b.
            posted << r.rawPath + QStringLiteral(" ") + QString::fromUtf8(QJsonDocument(r.jsonObject()).toJson(QJsonDocument::Compact));
            return FakeResponse::json(200, QJsonObject {}).withDelay(postDelayMs);
        });
        navigator->setRoot(new QWidget);
        navigator->host()->resize(800, 900);
        navigator->host()->show();
    }
    ~DetailFixture() { delete navigator->host(); }

    // Overwrites incidentId with 55, the id that reads() and loads() count, and traffic with the
    // argument, whatever the caller put in inputs. Other inputs, such as moveTrailer, pass
    // through. The page is only pushed here; its first load is still running on return, so callers
    // have to wait for what they need.
    IncidentDetailPage *open(bool traffic, IncidentDetailInputs inputs = {})
    {
        inputs.incidentId = QStringLiteral("55");
        inputs.traffic = traffic;
        page = new IncidentDetailPage(f.api.get(), inputs);
        pushed = navigator->push(page);
        return page;
    }
    int reads() const { return f.count("POST", "/incidents/55/read"); }
    int loads() const { return f.count("GET", "/incidents/55"); }
    // Returns an empty string when no message is showing, so comparing with QString() checks that
    // nothing was announced.
    QString message() const
    {
        TransientMessage *m = TransientMessage::current(navigator->host());
        return m ? m->text() : QString();
    }
    // Null when no dialog is open. Dialogs open and close asynchronously, so tests wait both for
    // it to appear and for it to go before they look for the next one.
    Overlay *dialog() const { return navigator->host()->findChild<Overlay *>(); }

    ApiFixture f;
    QMutex mutex;
    // The default is an open gps incident on a running trip, for which traffic gets the resolve
    // button. Tests that need another kind replace it before open().
    QJsonObject incident { { "id", 55 }, { "trip_id", 9 }, { "kind", "gps" }, { "status", "open" },
        { "details", "Sin posición" }, { "trip_status", "in_progress" } };
    int served = 0;
    int loadDelayMs = 0;
    int postDelayMs = 0;
    bool loadFails = false;
    bool readFails = false;
    QStringList posted;
    Navigator *navigator = new Navigator;
    // Turns null by itself if the page is deleted, for instance together with the host.
    QPointer<IncidentDetailPage> page;
    std::optional<QCoro::Task<QVariant>> pushed;
};

// The kind and status arguments win over the same keys in extra, while a trip_id in extra is kept
// and 9 is filled in only when there is none. An incident without a trip therefore has to be
// written out by hand.
QJsonObject record(const QString &kind, const QString &status, const QJsonObject &extra = {})
{
    QJsonObject o = extra;
    o.insert("kind", kind);
    o.insert("status", status);
    if (!o.contains("trip_id"))
        o.insert("trip_id", 9);
    return o;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, once per row where a slot has a
// matching _data function. The table tests call free functions and need no window; each page test
// builds its own DetailFixture, so no state passes from one to the next.
class TestIncidentDetail : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the tests, since several compare Spanish texts such as "Indica un motivo".
    void initTestCase() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void actions_data()
    {
        QTest::addColumn<QJsonObject>("incident");
        QTest::addColumn<bool>("traffic");
        QTest::addColumn<QString>("shown"); // resolve, paid, confirm, decision, refusal

        // A refusal needs both the active flag and a stop_id to show. The last row leaves out the
        // stop and expects nothing.
        const QJsonObject refusal { { "delivery_refusal", QJsonObject { { "stop_id", 4 }, { "active", true } } } };
        QTest::newRow("traffic, open gps") << record("gps", "open") << true << "resolve";
        QTest::newRow("traffic, resolved gps") << record("gps", "resolved") << true << "";
        QTest::newRow("driver, open gps") << record("gps", "open") << false << "";
        // Payment takes two steps with one side acting in each: traffic marks an open one as paid,
        // then the driver confirms it while it is pending_confirmation. The rows around this one
        // check that neither side gets the other's step.
        QTest::newRow("traffic, open unpaid") << record("unpaid", "open") << true << "paid";
        QTest::newRow("traffic, unpaid awaiting") << record("unpaid", "pending_confirmation") << true << "";
        QTest::newRow("driver, unpaid awaiting") << record("unpaid", "pending_confirmation") << false << "confirm";
        QTest::newRow("driver, open unpaid") << record("unpaid", "open") << false << "";
        QTest::newRow("traffic, open cargo") << record("cargo_cancellation", "open") << true << "decision";
        QTest::newRow("traffic, resolved cargo") << record("cargo_cancellation", "resolved") << true << "";
        QTest::newRow("driver, open cargo") << record("cargo_cancellation", "open") << false << "";
        // Built without record(), which would add trip 9 and make the decision available.
        QTest::newRow("traffic, cargo without trip")
            << QJsonObject { { "kind", "cargo_cancellation" }, { "status", "open" } } << true << "";
        QTest::newRow("traffic, refused delivery")
            << record("delivery_refused", "open", refusal) << true << "refusal";
        QTest::newRow("driver, refused delivery") << record("delivery_refused", "open", refusal) << false << "refusal";
        QTest::newRow("refusal without stop")
            << record("delivery_refused", "open", { { "delivery_refusal", QJsonObject { { "active", true } } } })
            << true << "";
    }
    // Joins the names of all the flags that are set, so an unexpected action fails a row just as a
    // missing one does: resolve and paid together would give "resolve,paid" and not match "paid".
    // An empty string means that no action shows.
    void actions()
    {
        QFETCH(QJsonObject, incident);
        QFETCH(bool, traffic);
        QFETCH(QString, shown);
        const IncidentDetailActions a = incidentDetailActions(incident, traffic);
        QStringList names;
        if (a.resolve)
            names << "resolve";
        if (a.markPaid)
            names << "paid";
        if (a.confirmPayment)
            names << "confirm";
        if (a.cargoDecision)
            names << "decision";
        if (a.refusal)
            names << "refusal";
        QCOMPARE(names.join(','), shown);
    }

    void tripMapAndPaths()
    {
        // The numeric trip_id 9 has to come out as the text "9" and the trip_ prefix has to go.
        // The comparison covers the whole object, so a key added for a field the incident lacks
        // would fail it too.
        const QJsonObject trip = incidentTripMap(QJsonObject { { "trip_id", 9 }, { "trip_reference", "R-9" },
            { "trip_status", "paused" }, { "origin", "Valencia" } });
        QCOMPARE(trip, (QJsonObject { { "id", "9" }, { "reference", "R-9" }, { "status", "paused" },
                           { "origin", "Valencia" } }));
        QCOMPARE(incidentTripMap(QJsonObject {}), QJsonObject());
        // The slash inside the id becomes %2F and the blank %20, so an id cannot add a path
        // segment of its own.
        QCOMPARE(incidentPath("a/b c", "/read"), QStringLiteral("/incidents/a%2Fb%20c/read"));
        QCOMPARE(cargoChangePath(QJsonObject { { "id", "7/x" } }, "resume").value_or(QString()),
            QStringLiteral("/trips/7%2Fx/cancellation/resume"));
        // Without a trip id there is no path at all, rather than one with an empty segment.
        QVERIFY(!cargoChangePath(QJsonObject {}, "resume"));
    }

    void cargoControls_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("traffic");
        QTest::addColumn<int>("control");
        // The column holds plain ints, so the enum values are converted on the way in and again
        // when compared.
        const auto c = [](CargoControl v) { return int(v); };
        // A finished trip offers no control to either side, whichever of the four final statuses
        // it has.
        for (const char *finished : { "cancelled", "closed", "transferred", "in_depot" }) {
            QTest::addRow("traffic, %s", finished) << finished << true << c(CargoControl::None);
            QTest::addRow("driver, %s", finished) << finished << false << c(CargoControl::None);
        }
        QTest::newRow("traffic, scheduled") << "scheduled" << true << c(CargoControl::TrafficCancel);
        QTest::newRow("traffic, in progress") << "in_progress" << true << c(CargoControl::TrafficCancel);
        QTest::newRow("traffic, paused") << "paused" << true << c(CargoControl::TrafficPaused);
        // The two sides differ here: traffic has nothing to cancel on an open trip, while a driver
        // may still file a request.
        QTest::newRow("traffic, open") << "open" << true << c(CargoControl::None);
        QTest::newRow("driver, paused") << "paused" << false << c(CargoControl::DriverPaused);
        QTest::newRow("driver, open") << "open" << false << c(CargoControl::DriverRequest);
        QTest::newRow("driver, scheduled") << "scheduled" << false << c(CargoControl::DriverRequest);
        // For a driver the request is the fallback, so a status unknown to the rule still leads to
        // it instead of to no control.
        QTest::newRow("driver, unknown status") << "loading" << false << c(CargoControl::DriverRequest);
    }
    void cargoControls()
    {
        QFETCH(QString, status);
        QFETCH(bool, traffic);
        QFETCH(int, control);
        QCOMPARE(int(cargoControlFor(QJsonObject { { "id", 4 }, { "status", status } }, traffic)), control);
        // Without the trip's id there is nothing to post to.
        QCOMPARE(int(cargoControlFor(QJsonObject { { "status", status } }, traffic)), int(CargoControl::None));
    }

    void reasons_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: refused
        // The length counts after trimming: "  ab  " has six characters but only two that matter.
        // Blanks inside the text do count, so "a b" passes with exactly three.
        QTest::newRow("two letters in spaces") << "  ab  " << "";
        QTest::newRow("three letters") << " abc\n" << "abc";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("inner spaces kept") << "a b" << "a b";
    }
    void reasons()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        // A refused reason comes back as no value and is compared as an empty string. The two
        // cannot be confused, since an accepted reason has at least three characters.
        QCOMPARE(cargoReason(typed).value_or(QString()), sent);
    }

    // A failed first load shows the error card alone and marks nothing read; the retry loads and marks it read.
    void aFailedFirstLoadMarksNothingRead()
    {
        DetailFixture fx;
        fx.loadFails = true;
        IncidentDetailPage *page = fx.open(true);
        QLabel *error = nullptr;
        // The assignment inside the macro is repeated on every try, so error holds the label as
        // soon as the page has built it.
        QTRY_VERIFY((error = page->findChild<QLabel *>("incidentDetailError")));
        QCOMPARE(error->text(), UiStrings::serverError(QStringLiteral("fallo")));
        QVERIFY(!page->findChild<QProgressBar *>("incidentDetailProgress"));
        QVERIFY(!page->findChild<QLabel *>("incidentDetailLabel"));
        QCOMPARE(fx.reads(), 0);

        // Cleared before the click, because the retry sends its request straight away and would
        // otherwise fail again.
        fx.loadFails = false;
        page->findChild<QPushButton *>("incidentDetailRetry")->click();
        QTRY_COMPARE(fx.reads(), 1);
        // The backend counts the read post before the page has handled its reply, so the cleared
        // error and the vanished card each need their own wait.
        QTRY_VERIFY(!page->error());
        QTRY_VERIFY(!page->findChild<QLabel *>("incidentDetailError"));
    }

    // A failed read mark keeps the incident on screen with the error card above it.
    void aFailedReadMarkKeepsTheIncident()
    {
        DetailFixture fx;
        // Only the read post fails; the load before it succeeds, so the page holds an incident and
        // an error at the same time.
        fx.readFails = true;
        IncidentDetailPage *page = fx.open(true);
        QTRY_VERIFY(page->error().has_value());
        QVERIFY(page->incident().has_value());
        QTRY_VERIFY(page->findChild<QLabel *>("incidentDetailError"));
        QVERIFY(page->findChild<QPushButton *>("incidentDetailResolve"));
    }

    void aDoublePressPostsOnce()
    {
        DetailFixture fx;
        // Keeps the first post under way long enough for the second click and the direct call to
        // arrive while the page is busy.
        fx.postDelayMs = 300;
        IncidentDetailPage *page = fx.open(true);
        QPushButton *resolve = nullptr;
        QTRY_VERIFY((resolve = page->findChild<QPushButton *>("incidentDetailResolve")));
        resolve->click();
        resolve->click();
        QVERIFY(page->busy());
        QCoro::Task<> third = page->action("resolve");
        // A finished task right after the call shows that action() returned at once because the
        // page was busy, and did not queue a second post.
        QVERIFY(third.isReady());
        QTRY_VERIFY(!page->busy());
        QCOMPARE(fx.f.count("POST", "/incidents/55/resolve"), 1);
        QTRY_VERIFY(!page->busy());
        // The reload brings back the resolved status, for which there is no resolve action, so the
        // button goes.
        QTRY_VERIFY(!page->findChild<QPushButton *>("incidentDetailResolve"));
    }

    // A load that answers after an action's reload is dropped: the incident stays as the action left it.
    void aStaleLoadAfterAnActionIsDropped()
    {
        DetailFixture fx;
        IncidentDetailPage *page = fx.open(true);
        // Lets the first load and its read mark finish, so that served stands at 1 and the next
        // load is number 2.
        QTRY_COMPARE(fx.reads(), 1);
        {
            QMutexLocker lock(&fx.mutex);
            fx.loadDelayMs = 800;
        }
        QCoro::Task<> stale = page->load();
        // Waits until the slow load has been answered with the status still open. Resetting the
        // delay any earlier could let that load return quickly, and there would be no late reply
        // left to test.
        QTRY_COMPARE(([&fx]() { QMutexLocker lock(&fx.mutex); return fx.served; }()), 2);
        {
            QMutexLocker lock(&fx.mutex);
            fx.loadDelayMs = 0;
        }
        // The action's own reload has no delay and finishes while the older reply is still on
        // hold, so the newer load is the first to arrive.
        run(page->action("resolve"));
        QCOMPARE(page->incident()->value("status").toString(), QStringLiteral("resolved"));
        // Now the older reply, carrying "open", has arrived. The same check is made again, because
        // only here could it have overwritten the resolved incident.
        QTRY_VERIFY(stale.isReady());
        QCOMPARE(page->incident()->value("status").toString(), QStringLiteral("resolved"));
        QVERIFY(!page->findChild<QPushButton *>("incidentDetailResolve"));
    }

    // "Volver" and Esc on the cargo decision post nothing; "Confirmar" posts to the encoded trip path.
    void theCargoDecisionAsksFirst()
    {
        DetailFixture fx;
        fx.incident = record("cargo_cancellation", "open", { { "id", 55 }, { "trip_id", "9 b" }, { "details", "Anulado" } });
        IncidentDetailPage *page = fx.open(true);
        QTRY_VERIFY(page->findChild<QPushButton *>("incidentDetailResume"));
        // Both ways of declining are tried, an explicit false and an invalid QVariant, since code
        // that tested only for false would take the second as consent.
        for (const QVariant &answer : { QVariant(false), QVariant() }) {
            QCoro::Task<> decision = page->cancellationDecision(true);
            QTRY_VERIFY(fx.dialog());
            fx.dialog()->finish(answer);
            QTRY_VERIFY(decision.isReady());
            // The closed dialog has to be gone before the next round, or dialog() could return the
            // old one and the answer would go nowhere.
            QTRY_VERIFY(!fx.dialog());
        }
        QVERIFY(fx.posted.isEmpty());
        QCoro::Task<> decision = page->cancellationDecision(false);
        QTRY_VERIFY(fx.dialog());
        fx.dialog()->finish(true);
        QTRY_VERIFY(decision.isReady());
        // One entry only, from the accepted dialog: passing false leads to confirm, the blank in
        // the trip id is encoded, and the body is an empty object.
        QCOMPARE(fx.posted, QStringList { "/trips/9%20b/cancellation/confirm {}" });
    }

    void theTrailerMoveReloadsOnlyWithAResult()
    {
        DetailFixture fx;
        fx.incident.insert("can_move_trailer", true);
        std::optional<QJsonObject> result;
        IncidentDetailInputs inputs;
        // The outer lambda is not a coroutine itself. It reads result at call time and hands it to
        // an inner coroutine as a parameter, which is copied into the coroutine's frame, so
        // nothing depends on the lambda's captures once it is suspended.
        inputs.moveTrailer = [&result](QWidget *, QString) -> QCoro::Task<std::optional<QJsonObject>> {
            return [](std::optional<QJsonObject> value) -> QCoro::Task<std::optional<QJsonObject>> {
                co_return value;
            }(result);
        };
        IncidentDetailPage *page = fx.open(true, inputs);
        QTRY_VERIFY(page->findChild<QPushButton *>("incidentDetailMoveTrailer"));
        // Waits until the opening load is over, so that the count taken next is a steady baseline.
        QTRY_COMPARE(fx.reads(), 1);
        const int loads = fx.loads();
        // result is still empty, as when the user backs out, so there must be neither a reload nor
        // a message.
        run(page->moveTrailer());
        QCOMPARE(fx.loads(), loads);
        QCOMPARE(fx.message(), QString());

        result = QJsonObject { { "parking_name", "Depósito Norte" } };
        run(page->moveTrailer());
        QCOMPARE(fx.loads(), loads + 1);
        QTRY_COMPARE(fx.message(), QStringLiteral("Remolque movido a Depósito Norte."));
    }

    void paymentConfirmationSendsTheAnswer()
    {
        DetailFixture fx;
        fx.incident = record("unpaid", "pending_confirmation", { { "id", 55 } });
        IncidentDetailPage *page = fx.open(false);
        QPushButton *no = nullptr;
        QTRY_VERIFY((no = page->findChild<QPushButton *>("incidentDetailNotReceived")));
        // With the default inputs this page shows no chat button.
        QVERIFY(!page->findChild<QPushButton *>("incidentDetailChat"));
        no->click();
        // "Not received" is also an answer: it goes to the same confirm-payment path with received
        // set to false.
        QTRY_COMPARE(fx.posted, QStringList { "/incidents/55/confirm-payment {\"received\":false}" });
    }

    // The control: a driver's two-letter reason is refused with a message, three letters are sent trimmed; the
    // owner's callback runs after the post, and a failure leaves the buttons enabled.
    // A lone button fills the height its owner gives the control (a row of tall buttons); beside a note it does not.
    void aLoneCargoButtonFillsTheControl_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("traffic");
        QTest::addColumn<QString>("button");
        // A running trip gives either side a single button and no note, which is the case in which
        // the button has to stretch.
        QTest::newRow("traffic, running") << "in_progress" << true << "cargoCancelTrip";
        QTest::newRow("driver, running") << "in_progress" << false << "cargoRequest";
    }
    void aLoneCargoButtonFillsTheControl()
    {
        QFETCH(QString, status);
        QFETCH(bool, traffic);
        QFETCH(QString, button);
        DetailFixture fx;
        auto *host = new QWidget;
        fx.navigator->push(host);
        auto *control = new CargoCancellationButton(fx.f.api.get(), QJsonObject { { "id", 4 }, { "status", status } },
            traffic, false, []() -> QCoro::Task<> { co_return; });
        control->setMinimumHeight(56);
        auto *row = new QHBoxLayout(host);
        row->addWidget(control);
        QTRY_VERIFY(control->isVisible());
        // Compared with the control's real height and not with 56, because that is only a minimum
        // and the row may give it more. The wait is needed because the layout settles only once
        // the widget is shown.
        QTRY_COMPARE(control->findChild<QPushButton *>(button)->height(), control->height());
    }

    void theCargoRequestChecksItsReason()
    {
        DetailFixture fx;
        int changed = 0;
        auto *host = new QWidget;
        fx.navigator->push(host);
        auto *control = new CargoCancellationButton(fx.f.api.get(), QJsonObject { { "id", 4 }, { "status", "in_progress" } },
            false, false, [&changed]() -> QCoro::Task<> {
                ++changed;
                co_return;
            });
        auto *layout = new QVBoxLayout(host);
        layout->addWidget(control);
        QTRY_VERIFY(control->isVisible());
        QCOMPARE(int(control->control()), int(CargoControl::DriverRequest));

        // Both texts go through the same control, so this also shows that a refused reason leaves
        // it ready for another try.
        for (const QString &typed : { QStringLiteral("  ab  "), QStringLiteral(" abc ") }) {
            QCoro::Task<> task = control->run();
            QPlainTextEdit *field = nullptr;
            QTRY_VERIFY((field = fx.navigator->host()->findChild<QPlainTextEdit *>("cargoCancellationReason")));
            field->setPlainText(typed);
            fx.dialog()->finish(true);
            QTRY_VERIFY(task.isReady());
            if (typed.trimmed().size() < 3) {
                QCOMPARE(fx.message(), QStringLiteral("Indica un motivo"));
                QVERIFY(fx.posted.isEmpty());
            }
            QTRY_VERIFY(!fx.dialog());
            // Without this wait the next round could find the old dialog's text field and type
            // into it.
            QTRY_VERIFY(!fx.navigator->host()->findChild<QPlainTextEdit *>("cargoCancellationReason"));
        }
        // A single entry proves that "  ab  " was never sent and that " abc " went out trimmed.
        QTRY_COMPARE(fx.posted, QStringList { "/trips/4/cancellation/request {\"note\":\"abc\"}" });
        QCOMPARE(changed, 1);
        QVERIFY(!control->busy());
        QVERIFY(control->findChild<QPushButton *>("cargoRequest")->isEnabled());
    }

    void trafficConfirmsAPausedTripWithAnEmptyBody()
    {
        DetailFixture fx;
        auto *host = new QWidget;
        fx.navigator->push(host);
        auto *control = new CargoCancellationButton(fx.f.api.get(), QJsonObject { { "id", 4 }, { "status", "paused" } },
            true, false, []() -> QCoro::Task<> { co_return; });
        auto *layout = new QVBoxLayout(host);
        layout->addWidget(control);
        QTRY_VERIFY(control->isVisible());
        QVERIFY(control->findChild<QLabel *>("cargoPausedNote"));
        QVERIFY(control->findChild<QPushButton *>("cargoResume"));
        QCoro::Task<> task = control->run();
        QLabel *text = nullptr;
        QTRY_VERIFY((text = fx.navigator->host()->findChild<QLabel *>("cargoCancellationText")));
        // The trip holds just an id and a status; the dialog's text label still exists but stays
        // empty.
        QCOMPARE(text->text(), QString());
        fx.dialog()->finish(true);
        QTRY_VERIFY(task.isReady());
        // Traffic's confirmation carries no note, unlike the driver's request, so the body is an
        // empty object.
        QCOMPARE(fx.posted, QStringList { "/trips/4/cancellation/confirm {}" });
    }
};

QTEST_MAIN(TestIncidentDetail)
#include "test_incident_detail.moc"
