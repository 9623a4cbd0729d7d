// The planning screens offscreen against the in-process fake backend: each planner mode opens and saves its body,
// an ineligible preset driver is dropped, a card keeps its editors when a stop above it goes, a route edit after an
// estimate blocks the save, an estimate without a distance is reported, the search fields' thresholds, pauses and
// stale answers, the business archive with its undo, the trailer confirmation flow, the offers page and the
// automatic trip from a loading order.

#include "api/api_test_support.h"
#include "support/source_paths.h"
#include "support/task_runner.h"

#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "platform/transient_message.h"
#include "quorvane/i18n/quorvane_language.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/planning/address_field.h"
#include "quorvane/planning/automatic_trip.h"
#include <QToolButton>
#include <QBuffer>
#include "platform/dialogs.h"
#include "quorvane/ui/zoomable_image.h"
#include "quorvane/planning/autonomous_trips.h"
#include "quorvane/planning/saved_business.h"
#include "quorvane/planning/saved_plate_field.h"
#include "quorvane/planning/trip_driver_button.h"
#include "quorvane/planning/trip_planner_page.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/gradient_button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QVBoxLayout>
#include <QtTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// A text that does not parse, or is not an object, gives an empty object without any error. A
// typing mistake in a test's JSON therefore shows up only as missing values further on.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
// The same for lists: a text that is not a JSON array gives an empty one.
QJsonArray jsonList(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

// Everything a planning test needs: a signed-in client on the fake backend, a navigator in a real
// shown window, and lookups for requests, overlays and messages. The window is shown and activated
// because several tests check the keyboard focus.
struct Fx
{
    Fx()
    {
        // The lifecycle object is shared by the whole process, so the state is set for each test
        // here and put back by the destructor.
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        // One eligible driver and one contractor whose documents are not approved. The driver list
        // of every planner test comes from here: 3 can be assigned, 7 cannot.
        f.backend.on("GET", "/members", [](const FakeRequest &) {
            return FakeResponse::json(200, jsonList(R"([
                {"id": 3, "role": "driver", "state": "active", "assignments_allowed": true, "full_name": "Carlos",
                 "plate": "1234BCD"},
                {"id": 7, "role": "contractor", "state": "active", "assignments_allowed": true,
                 "documents_approved": false, "full_name": "Andrés"}])"));
        });
        f.signIn(tokenExpiringIn(3600));
        navigator->host()->resize(900, 1600);
        navigator->setRoot(root);
        navigator->host()->show();
        // Waits until the window system has made the window active, since widgets report no focus
        // before that. The result is ignored, so a timeout here does not end the test by itself.
        navigator->host()->activateWindow();
        (void)QTest::qWaitForWindowActive(navigator->host());
    }
    ~Fx()
    {
        // The destructor's body runs before the members are destroyed, so the window and the pages
        // in it go while the API client they point to still exists.
        delete navigator->host();
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    }

    // Compares the path exactly, so "/trips/9/plan" does not also catch "/trips/plan". The
    // requests come back as copies in the order received.
    QList<FakeRequest> sent(const QString &method, const QString &path) const
    {
        QList<FakeRequest> out;
        for (const FakeRequest &r : f.backend.requests())
            if (r.method == method && r.path == path)
                out << r;
        return out;
    }
    Overlay *overlay() const
    {
        // The overlay on top: the last one opened that is still open.
        const QList<Overlay *> all = navigator->host()->findChildren<Overlay *>();
        // Walks the list from the end to reach the newest first. An overlay that is closed but not
        // yet deleted is still a child of the window and has to be passed over.
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if (!(*it)->isClosed())
                return *it;
        return nullptr;
    }
    // Empty when no message is shown, so a test can check with isEmpty() that nothing was
    // reported.
    QString message() const
    {
        TransientMessage *m = TransientMessage::current(navigator->host());
        return m ? m->text() : QString();
    }

    ApiFixture f;
    Navigator *navigator = new Navigator;
    // Serves as the navigator's root and also as the parent of fields and pages that a test shows
    // without pushing them.
    QWidget *root = new QWidget;
};

// Returns null for a null parent or when no button matches. Visibility is judged relative to the
// parent, so a button hidden inside it is skipped even if its text fits.
QPushButton *buttonWithText(QWidget *in, const QString &text)
{
    if (!in)
        return nullptr;
    for (QPushButton *b : in->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisibleTo(in))
            return b;
    return nullptr;
}

// Fills the reference and the two ends of the route. Stops added between them stay empty, which
// the failed-save test relies on. setText() does not count as typing, so no address search starts,
// and the blanks around the reference must be gone in the body sent.
void fillRoute(TripPlannerPage *page)
{
    page->findChild<QLineEdit *>(QStringLiteral("tripReference"))->setText(QStringLiteral("  TS-1  "));
    const QList<StopCard *> cards = page->stopCards();
    cards.first()->addressField()->input()->setText(QStringLiteral("Calle Osca 6, Zaragoza"));
    cards.last()->addressField()->input()->setText(QStringLiteral("Muelle Príncipe Felipe, Valencia"));
}

// Goes through the real button, so the checks the page makes before sending are part of what is
// tested.
void clickSave(TripPlannerPage *page)
{
    page->findChild<GradientButton *>(QStringLiteral("savePlan"))->click();
}

} // namespace

// The planners are pushed onto the navigator, and the task returned by push() ends when the page
// is saved or popped. Tests that end without a save pop the page and wait for that task, so no
// page is left open when the fixture goes.
class PlanningPagesTest : public QObject
{
    Q_OBJECT

private slots:
    // Texts on buttons, messages and errors are compared in Spanish throughout, so the language is
    // fixed before the first test.
    void initTestCase() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void newTripDropsIneligiblePresetAndSaves()
    {
        Fx fx;
        fx.f.backend.on("POST", "/trips/plan", [](const FakeRequest &) {
            return FakeResponse::json(201, json(R"({"id": 55, "reference": "TS-1", "status": "scheduled"})"));
        });
        TripPlanInputs inputs;
        inputs.memberId = QStringLiteral("7"); // a contractor without approved documents
        auto *page = new TripPlannerPage(fx.f.api.get(), inputs);
        auto task = fx.navigator->push(page);
        // The preset can only be judged once the members have arrived, so the assignment is
        // checked after the driver list has loaded.
        QTRY_VERIFY(!page->loadingDrivers());
        QVERIFY(!page->form().assignedMemberId);
        QCOMPARE(page->drivers().size(), 1);
        // The save waits for a valid weight.
        page->findChild<QLineEdit *>(QStringLiteral("tripWeight"))->setText(QStringLiteral("24.000,5,3"));
        // The rest of the form is made valid, so the weight is the one thing that can stop the
        // first save.
        fillRoute(page);
        clickSave(page);
        QTRY_VERIFY(page->weightError().has_value());
        // The refused save also moves the focus to the field to correct.
        QVERIFY(page->findChild<QLineEdit *>(QStringLiteral("tripWeight"))->hasFocus());
        page->findChild<QLineEdit *>(QStringLiteral("tripWeight"))->setText(QStringLiteral("24.000"));
        // Changing the text clears the error at once, without waiting for another save. The dot
        // groups thousands, so "24.000" is 24000 kg, as the body shows.
        QVERIFY(!page->weightError());
        clickSave(page);
        QTRY_VERIFY(task.isReady());
        // The finished task hands back the backend's answer, which is how the screen that opened
        // the planner learns of the new trip.
        const QVariant result = run(std::move(task));
        QCOMPARE(result.toJsonObject().value("id").toInt(), 55);
        const QList<FakeRequest> posts = fx.sent("POST", "/trips/plan");
        // A single request in all: the save with the faulty weight never reached the backend.
        QCOMPARE(posts.size(), 1);
        const QJsonObject body = posts.first().jsonObject();
        QCOMPARE(body.value("reference").toString(), QStringLiteral("TS-1"));
        QCOMPARE(body.value("cargo_weight_kg").toDouble(), 24000.0);
        // isNull() is false for a key that is absent, so this requires an explicit null in the
        // body and not just a missing driver.
        QVERIFY(body.value("assigned_member_id").isNull());
        // The list of removed stops belongs to edits; a new trip has no saved stops to remove.
        QVERIFY(!body.contains("removed_stop_ids"));
        QCOMPARE(body.value("stops").toArray().size(), 2);
    }

    // A failed save on a form longer than the window, scrolled to its end: the message stands above the save button
    // in view, and the first field to correct is scrolled into view with the focus. Every push button of the page
    // wears one of the application's looks, and every text field has a caption that stays while it holds text.
    void failedSaveShowsMessageAndFirstFaultyField_data()
    {
        QTest::addColumn<bool>("offer");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("faulty");
        QTest::addColumn<int>("card"); // the stop card holding the faulty field, or none
        QTest::newRow("reference missing") << false << QString() << "tripReference" << -1;
        QTest::newRow("middle stop without address") << false << "TS-1" << "addressInput" << 1;
        QTest::newRow("offer without price") << true << "AUT-1" << "offerPrice" << -1;
    }
    void failedSaveShowsMessageAndFirstFaultyField()
    {
        QFETCH(bool, offer);
        QFETCH(QString, reference);
        QFETCH(QString, faulty);
        QFETCH(int, card);
        Fx fx;
        // Low enough that the form cannot fit, so the test can begin scrolled away from the field
        // at fault.
        fx.navigator->host()->resize(900, 560);
        TripPlanInputs inputs;
        inputs.autonomous = offer;
        auto *page = new TripPlannerPage(fx.f.api.get(), inputs);
        auto task = fx.navigator->push(page);
        QTRY_VERIFY(!page->loadingDrivers());
        // Adds a third stop, which lands between the two ends and so keeps no address after
        // fillRoute().
        page->addStop();
        fillRoute(page);
        // Set after fillRoute(), which has just written its own reference. An empty one is the
        // fault in the first row.
        page->findChild<QLineEdit *>(QStringLiteral("tripReference"))->setText(reference);
        QStringList plain;
        for (QPushButton *button : page->findChildren<QPushButton *>())
            if (!hasApplicationLook(button))
                plain << button->objectName() + QLatin1Char(':') + button->text();
        QVERIFY2(plain.isEmpty(), qPrintable(plain.join(QStringLiteral(", "))));
        QStringList uncaptioned;
        const QList<QLabel *> labels = page->findChildren<QLabel *>();
        for (QLineEdit *field : page->findChildren<QLineEdit *>()) {
            // Hidden fields are left out because their captions may be hidden too, and the
            // additional reference is exempt from the rule by name.
            if (!field->isVisibleTo(page) || field->objectName() == QLatin1String("additionalReference"))
                continue;
            const bool captioned = std::any_of(labels.cbegin(), labels.cend(), [field, page](QLabel *label) {
                // The buddy is what ties a caption to its field; a placeholder would not do, as it
                // vanishes once text is entered.
                return label->buddy() == field && label->isVisibleTo(page) && !label->text().isEmpty();
            });
            if (!captioned)
                uncaptioned << field->objectName();
        }
        QVERIFY2(uncaptioned.isEmpty(), qPrintable(uncaptioned.join(QStringLiteral(", "))));
        auto *scroll = page->findChild<QScrollArea *>();
        // The range stays 0 until the layout has run, and scrolling to the end would then do
        // nothing.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        clickSave(page);
        QTRY_VERIFY(page->error().has_value());
        auto *message = page->findChild<QLabel *>(QStringLiteral("planningError"));
        QVERIFY(message->isVisible());
        // The message lives outside the scrolled area, so scrolling to the faulty field cannot
        // move it out of view.
        QVERIFY(!scroll->isAncestorOf(message));
        // Both rectangles are brought into the page's coordinates; the message must lie wholly
        // inside, not just overlap.
        QVERIFY(QRect(QPoint(0, 0), page->size()).contains(QRect(message->mapTo(page, QPoint(0, 0)), message->size())));
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QCOMPARE(focused->objectName(), faulty);
        // Several cards have an input of the same name, so the name alone does not tell which has
        // the focus. With card at -1 none may contain it; with 1 only the middle one may.
        for (int i = 0; i < page->stopCards().size(); ++i)
            QCOMPARE(page->stopCards().at(i)->isAncestorOf(focused), i == card);
        // The position is taken relative to the viewport, so it already reflects the scrolling
        // done by the failed save.
        const QRect inView(focused->mapTo(scroll->viewport(), QPoint(0, 0)), focused->size());
        QVERIFY(scroll->viewport()->rect().contains(inView));
        QVERIFY(fx.sent("POST", "/trips/plan").isEmpty());
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    // The planner's save button holds its label on one line in every language, down to the narrowest window, for
    // each label it shows (new trip, edit, loading, saving, and the autonomous trip's two).
    void saveLabelKeepsToOneLine_data()
    {
        QTest::addColumn<QString>("language");
        // One row per language the application knows, so a language added later is tested without
        // a change here.
        for (const QuorvaneLanguage &language : QuorvaneLanguage::all())
            QTest::newRow(qPrintable(language.code)) << language.code;
    }
    void saveLabelKeepsToOneLine()
    {
        QFETCH(QString, language);
        // Set before the page is built, so that its texts are created in the language under test.
        UiStrings::setCurrentLanguage(language);
        Fx fx;
        fx.navigator->host()->resize(390, 700);
        auto *page = new TripPlannerPage(fx.f.api.get(), {});
        auto task = fx.navigator->push(page);
        QTRY_VERIFY(!page->loadingDrivers());
        auto *save = page->findChild<GradientButton *>(QStringLiteral("savePlan"));
        QVERIFY(save);
        QLabel *label = nullptr;
        // The button draws its text in a child label, and the one holding text is the one to
        // measure.
        for (QLabel *l : save->findChildren<QLabel *>())
            if (!l->text().isEmpty())
                label = l;
        QVERIFY(label);
        // The Spanish texts double as translation keys: setLabel() receives the key and the label
        // is expected to show tr() of it.
        for (const char *key : { "Guardar viaje programado", "Guardar modificaciones", "Cargando viaje…",
                 "Guardando viaje…", "Guardar y programar", "Guardar y publicar" }) {
            save->setLabel(QString::fromUtf8(key));
            QTRY_COMPARE(label->text(), quorvane::tr(QString::fromUtf8(key)));
            // One line means less than two line heights high and at least as wide as the text; the
            // second part catches a label that is cut off instead of wrapped. It is retried
            // because the layout follows the new text later.
            QTRY_VERIFY2(label->height() < 2 * label->fontMetrics().lineSpacing()
                    && label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                qPrintable(QStringLiteral("%1: %2 px of %3 px, %4 px high")
                               .arg(label->text())
                               .arg(label->width())
                               .arg(label->fontMetrics().horizontalAdvance(label->text()))
                               .arg(label->height())));
            QVERIFY(save->rect().contains(QRect(label->mapTo(save, QPoint(0, 0)), label->size())));
        }
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
        // The language is shared by all tests, and those after this one compare Spanish texts.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }

    void editKeepsCardsAndSendsRemovedStops()
    {
        Fx fx;
        // Three saved stops, so that one can go from the middle and still leave a valid route of
        // two.
        fx.f.backend.on("GET", "/trips/9/stops", [](const FakeRequest &) {
            return FakeResponse::json(200, jsonList(R"([
                {"id": 11, "order": 1, "kind": "load", "place": "Zaragoza", "business_name": "Plaza",
                 "appointment_at": "2030-03-06T07:00:00Z"},
                {"id": 12, "order": 2, "kind": "unload", "place": "Teruel", "business_name": "Platea",
                 "appointment_at": "2030-03-06T09:00:00Z"},
                {"id": 13, "order": 3, "kind": "unload", "place": "Valencia", "business_name": "Puerto",
                 "appointment_at": "2030-03-06T12:00:00Z"}])"));
        });
        fx.f.backend.on("PATCH", "/trips/9/plan",
            [](const FakeRequest &) { return FakeResponse::json(200, json(R"({"id": 9, "reference": "T-9"})")); });
        TripPlanInputs inputs;
        inputs.trip = json(R"({"id": 9, "status": "scheduled", "reference": "T-9", "assigned_member_id": 3})");
        auto *page = new TripPlannerPage(fx.f.api.get(), inputs);
        auto task = fx.navigator->push(page);
        QTRY_COMPARE(page->stopCards().size(), 3);
        QTRY_VERIFY(!page->loadingPlan() && !page->loadingDrivers());
        // The trip has the number 3; the form keeps the id as text, and the body sends it as text.
        QCOMPARE(page->form().assignedMemberId.value_or(QString()), QStringLiteral("3"));
        // Keeps the card's address, so it can be shown later that this very widget moved up and
        // was not rebuilt.
        StopCard *last = page->stopCards().at(2);
        QLineEdit *notes = last->findChild<QLineEdit *>(QStringLiteral("stopNotes"));
        notes->setFocus();
        // Typed key by key, so the note enters the draft the way a user's edit does and must
        // survive the removal of the stop above.
        QTest::keyClicks(notes, QStringLiteral("Rampa 4"));
        QTRY_VERIFY(notes->hasFocus());
        // Removing a saved stop asks first; cancelling keeps it.
        page->stopCards().at(1)->removeButton()->click();
        QTRY_VERIFY(fx.overlay());
        buttonWithText(fx.overlay(), QStringLiteral("Cancelar"))->click();
        QTRY_VERIFY(!fx.overlay());
        QCOMPARE(page->stopCards().size(), 3);
        page->stopCards().at(1)->removeButton()->click();
        QTRY_VERIFY(fx.overlay());
        buttonWithText(fx.overlay(), QStringLiteral("Eliminar parada"))->click();
        QTRY_COMPARE(page->stopCards().size(), 2);
        // The last card is the same widget with its text; its editor gets the focus back as before.
        QCOMPARE(page->stopCards().at(1), last);
        QCOMPARE(notes->text(), QStringLiteral("Rampa 4"));
        // With two stops left, neither may go, so the card no longer offers its remove button.
        QVERIFY(!last->removeButton()->isVisible());
        clickSave(page);
        QTRY_VERIFY(task.isReady());
        const QJsonObject body = fx.sent("PATCH", "/trips/9/plan").first().jsonObject();
        // Stops 11 and 13 are simply sent on; the removed one has to be named, as text, for the
        // backend to drop it.
        QCOMPARE(body.value("removed_stop_ids").toArray(), QJsonArray { "12" });
        QCOMPARE(body.value("stops").toArray().at(1).toObject().value("notes").toString(), QStringLiteral("Rampa 4"));
        QCOMPARE(body.value("assigned_member_id").toString(), QStringLiteral("3"));
    }

    void emptyStopsAnswerKeepsAWorkingRoute()
    {
        Fx fx;
        // A list holding no object at all: the answer succeeds but yields no usable stop.
        fx.f.backend.on("GET", "/trips/9/stops",
            [](const FakeRequest &) { return FakeResponse::json(200, jsonList("[1, 2, null]")); });
        TripPlanInputs inputs;
        inputs.trip = json(R"({"id": 9, "status": "scheduled", "reference": "T-9", "origin": "Zaragoza",
            "destination": "Valencia"})");
        auto *page = new TripPlannerPage(fx.f.api.get(), inputs);
        auto task = fx.navigator->push(page);
        QTRY_VERIFY(!page->loadingPlan());
        // The planner falls back to two cards, with the first address taken from the trip's
        // origin, so there is a route to work on.
        QCOMPARE(page->stopCards().size(), 2);
        QCOMPARE(page->stopCards().first()->addressField()->input()->text(), QStringLiteral("Zaragoza"));
        // Adding a stop shows that the fallback cards are ordinary ones the page can extend.
        page->addStop();
        QCOMPARE(page->stopCards().size(), 3);
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    void dispatchSendsItsBody()
    {
        Fx fx;
        fx.f.backend.on("POST", "/empty-trailers/4/dispatch",
            [](const FakeRequest &) { return FakeResponse::json(201, json(R"({"id": 60, "reference": "D-1"})")); });
        TripPlanInputs inputs;
        // Planning from an empty trailer: its plate is fixed, its dock goes to the first stop and
        // the save uses the trailer's own path.
        inputs.emptyTrailer = json(R"({"id": 4, "trailer_plate": "R1357KLM", "dock_company_name": "Bebidas del Ebro",
            "parking_address": "Calle Bari 55, Zaragoza", "dock": "7"})");
        auto *page = new TripPlannerPage(fx.f.api.get(), inputs);
        auto task = fx.navigator->push(page);
        QTRY_VERIFY(!page->loadingDrivers());
        // The trailer is given, so its plate cannot be edited, and the weight field is hidden and
        // stays out of the body.
        QVERIFY(page->findChild<QLineEdit *>(QStringLiteral("trip-trailer-plate"))->isReadOnly());
        QVERIFY(!page->findChild<QLineEdit *>(QStringLiteral("tripWeight"))->isVisible());
        fillRoute(page);
        page->stopCards().last()->businessField()->input()->setText(QStringLiteral("Terminal"));
        clickSave(page);
        // The checks run one at a time and only the first failure is shown, so the test settles
        // each in turn: the loaded confirmation here, then the driver and the appointments.
        QTRY_COMPARE(page->error().value_or(QString()),
            QStringLiteral("Confirma que el remolque está cargado antes de asignar el viaje."));
        page->findChild<QCheckBox *>(QStringLiteral("cargoLoaded"))->setChecked(true);
        QComboBox *driver = page->findChild<QComboBox *>(QStringLiteral("assignDriver"));
        driver->setCurrentIndex(1);
        // activated is emitted only when a user picks an entry, not by setCurrentIndex(), so the
        // test emits it itself to have the choice reach the form.
        emit driver->activated(1);
        clickSave(page);
        QTRY_COMPARE(page->error().value_or(QString()), QStringLiteral("Selecciona la fecha y hora de la parada 1."));
        // A stop's appointment counts only once it is marked as set. The flag is written straight
        // into the drafts, which the page shares with its form, instead of going through the date
        // pickers.
        for (const StopDraftPtr &stop : std::as_const(page->form().stops))
            stop->appointmentSet = true;
        // The unloading is put an hour after the loading so that the two appointments are in
        // order.
        page->form().stops.last()->appointment = page->form().stops.first()->appointment.addSecs(3600);
        clickSave(page);
        QTRY_VERIFY(task.isReady());
        const QJsonObject body = fx.sent("POST", "/empty-trailers/4/dispatch").first().jsonObject();
        QCOMPARE(body.value("cargo_loaded"), QJsonValue(true));
        QCOMPARE(body.value("assigned_member_id").toString(), QStringLiteral("3"));
        QCOMPARE(body.value("trailer_plate").toString(), QStringLiteral("R1357KLM"));
        QVERIFY(!body.contains("cargo_weight_kg"));
        // Nothing in the test enters a dock; the 7 has come over from the trailer into the first
        // stop.
        QCOMPARE(body.value("stops").toArray().first().toObject().value("dock").toString(), QStringLiteral("7"));
    }

    void offerEstimateTiesDistanceToRoute()
    {
        Fx fx;
        // The backend's handler reads the flag while the test changes it later, so both take this
        // lock.
        QMutex mutex;
        bool estimateHasDistance = true;
        fx.f.backend.on("GET", "/addresses/search", [](const FakeRequest &r) {
            // The answer is picked by the text searched, so each of the two fields gets its own
            // address and position.
            const bool first = r.query.value("q").contains("Osca");
            return FakeResponse::json(200,
                QJsonArray { QJsonObject {
                    { "address", first ? "Calle Osca 6, 50197 Zaragoza" : "Muelle Príncipe Felipe, 46024 Valencia" },
                    { "lat", first ? 41.62 : 39.44 }, { "lng", first ? -1.0 : -0.31 },
                    { "source", "CartoCiudad · IGN" } } });
        });
        fx.f.backend.on("POST", "/routes/estimate", [&](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(
                200, estimateHasDistance ? json(R"({"distance_km": 312.5})") : json(R"({"distance_km": null})"));
        });
        fx.f.backend.on("POST", "/autonomous-trips",
            [](const FakeRequest &) { return FakeResponse::json(201, json(R"({"id": 8, "status": "available"})")); });
        TripPlanInputs inputs;
        inputs.autonomous = true;
        auto *page = new TripPlannerPage(fx.f.api.get(), inputs);
        auto task = fx.navigator->push(page);
        // An offer has no driver to choose, so nothing is loading even right after the page is
        // pushed.
        QVERIFY(!page->loadingDrivers());
        page->findChild<QLineEdit *>(QStringLiteral("tripReference"))->setText(QStringLiteral("AUT-9"));
        const QStringList typed { QStringLiteral("Osca"), QStringLiteral("Muelle") };
        for (int i = 0; i < 2; ++i) {
            AddressField *field = page->stopCards().at(i)->addressField();
            field->input()->setFocus();
            // keyClicks() is needed here: only typed text starts a search, while setText() does
            // not.
            QTest::keyClicks(field->input(), typed.at(i));
            QTRY_COMPARE(field->suggestions().size(), 1);
            QPushButton *row = field->findChild<QPushButton *>(QStringLiteral("addressSuggestion"));
            QTRY_VERIFY(row && row->isVisible());
            QCOMPARE(field->findChild<QLabel *>(QStringLiteral("addressCredit"))->text(),
                QStringLiteral("© OpenStreetMap · Photon · CartoCiudad / IGN"));
            row->click();
            // Picking an address writes it into the input, and that must not start another search
            // for the same text.
            QVERIFY(field->suggestions().isEmpty());
            QVERIFY(!field->searchPending());
        }
        page->findChild<QLineEdit *>(QStringLiteral("offerPrice"))->setText(QStringLiteral("1250"));
        page->findChild<QPushButton *>(QStringLiteral("calculateKm"))->click();
        QTRY_VERIFY(page->form().automaticDistance);
        QCOMPARE(page->findChild<QLineEdit *>(QStringLiteral("offerDistance"))->text(), QStringLiteral("312.5"));
        // 1250 € over 312.5 km gives 4.00 € per km, computed from the price typed and the distance
        // just estimated.
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("pricePerKm"))->text(), QStringLiteral("4.00 €/km"));
        // Retyping an address after the estimate blocks the save.
        QTest::keyClicks(page->stopCards().first()->addressField()->input(), QStringLiteral(" bis"));
        clickSave(page);
        QTRY_COMPARE(page->error().value_or(QString()),
            QStringLiteral("La ruta ha cambiado. Vuelve a calcular los kilómetros."));
        // An estimate without a distance is reported and writes nothing.
        {
            QMutexLocker lock(&mutex);
            estimateHasDistance = false;
        }
        // Puts back exactly the address that was picked. The position belongs to that text, so it
        // applies again without another pick, as the latitude in the body shows further down.
        page->stopCards().first()->addressField()->input()->setText(QStringLiteral("Calle Osca 6, 50197 Zaragoza"));
        page->findChild<QPushButton *>(QStringLiteral("calculateKm"))->click();
        QTRY_COMPARE(page->error().value_or(QString()),
            QStringLiteral("La estimación no devolvió una distancia válida. Escribe los kilómetros."));
        // The failed estimate leaves the earlier distance standing instead of emptying the field.
        QCOMPARE(page->findChild<QLineEdit *>(QStringLiteral("offerDistance"))->text(), QStringLiteral("312.5"));
        // A distance typed by hand is manual and saves.
        QLineEdit *distance = page->findChild<QLineEdit *>(QStringLiteral("offerDistance"));
        // Selecting the whole text first makes the typed digits replace it; otherwise they would
        // be added to 312.5.
        distance->selectAll();
        QTest::keyClicks(distance, QStringLiteral("300"));
        QVERIFY(!page->form().automaticDistance);
        clickSave(page);
        QTRY_VERIFY(task.isReady());
        const QJsonObject body = fx.sent("POST", "/autonomous-trips").first().jsonObject();
        // The price goes out in cents: 1250 € is 125000.
        QCOMPARE(body.value("price_cents").toInteger(), qint64(125000));
        QCOMPARE(body.value("distance_km").toDouble(), 300.0);
        QCOMPARE(body.value("automatic_distance"), QJsonValue(false));
        const QJsonObject first = body.value("plan").toObject().value("stops").toArray().first().toObject();
        // The stops of an offer sit inside its "plan" object, unlike those of a plain trip.
        QCOMPARE(first.value("lat").toDouble(), 41.62);
        // One estimate per click; neither retyping the address nor entering a distance by hand
        // asks for another.
        QCOMPARE(fx.sent("POST", "/routes/estimate").size(), 2);
    }

    void addressFieldThresholdPauseAndStaleAnswers()
    {
        Fx fx;
        fx.f.backend.on("GET", "/addresses/search", [](const FakeRequest &r) {
            const QString q = r.query.value("q");
            const QJsonArray answer { QJsonObject { { "address", "Resultado " + q }, { "lat", 1.0 }, { "lng", 2.0 } } };
            // Only the answer for "Call" is slow, so the answer for the longer text typed after it
            // overtakes it.
            return FakeResponse::json(200, answer).withDelay(q == QLatin1String("Call") ? 1500 : 0);
        });
        auto *field = new AddressField(fx.f.api.get(), fx.root);
        field->show();
        field->input()->setFocus();
        // Counts replies at the network layer, where a dropped answer is still seen. The field
        // itself gives no sign of having ignored one.
        QSignalSpy answered(fx.f.api->findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished);
        // Two letters are too few to search.
        QTest::keyClicks(field->input(), QStringLiteral("Ca"));
        QVERIFY(!field->searchPending());
        QTest::keyClicks(field->input(), QStringLiteral("ll"));
        QVERIFY(field->searchPending());
        // The four letters were typed one by one, yet a single request goes out, with the full
        // text: each key restarts the pause.
        QTRY_COMPARE(fx.sent("GET", "/addresses/search").size(), 1);
        QCOMPARE(fx.sent("GET", "/addresses/search").first().query.value("q"), QStringLiteral("Call"));
        // Typed while the slow answer is still on its way, which starts the second, faster search.
        QTest::keyClicks(field->input(), QStringLiteral("e"));
        QTRY_COMPARE(field->suggestions().size(), 1);
        QCOMPARE(field->suggestions().first().value("address").toString(), QStringLiteral("Resultado Calle"));
        // The slow answer for the older text arrives later and is dropped: once both replies are in and the events
        // they posted have run, the newer suggestions still stand.
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 10000);
        // The reply has been counted but handlers it queued may not have run; they get their turn
        // before the suggestions are checked again.
        QCoreApplication::processEvents();
        QCOMPARE(field->suggestions().first().value("address").toString(), QStringLiteral("Resultado Calle"));
        // Text set by the embedder starts nothing; blanks only do not search.
        field->input()->setText(QStringLiteral("Avenida"));
        QVERIFY(!field->searchPending());
        field->input()->clear();
        // Five blanks are longer than the threshold, so this shows that the length is measured
        // without them.
        QTest::keyClicks(field->input(), QStringLiteral("     "));
        QVERIFY(!field->searchPending());
        QVERIFY(field->suggestions().isEmpty());
    }

    void addressFieldMessages()
    {
        Fx fx;
        QMutex mutex;
        int status = 200;
        fx.f.backend.on("GET", "/addresses/search", [&](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            // Neither entry can be offered, one having no address and the other an empty one, so a
            // successful answer still has to read as no results.
            return status == 200 ? FakeResponse::json(200, jsonList(R"([{"lat": 1}, {"address": ""}])"))
                                 : FakeResponse::json(status, json(R"({"detail": "caído"})"));
        });
        auto *field = new AddressField(fx.f.api.get(), fx.root);
        field->show();
        QTest::keyClicks(field->input(), QStringLiteral("Calle"));
        QTRY_COMPARE(
            field->message().value_or(QString()), QStringLiteral("Sin resultados. Puedes escribir calle y número."));
        // The credit names the sources of the suggestions, so it stays hidden while there are
        // none.
        QVERIFY(!field->findChild<QLabel *>(QStringLiteral("addressCredit"))->isVisible());
        {
            QMutexLocker lock(&mutex);
            // The lock is released at the end of this block, before the next key, or the handler
            // would block on it.
            status = 503;
        }
        QTest::keyClicks(field->input(), QStringLiteral("s"));
        // The next key clears the old message at once, before the new search has answered.
        QVERIFY(!field->message());
        QTRY_COMPARE(field->message().value_or(QString()),
            QStringLiteral("Búsqueda no disponible. Puedes escribir calle y número."));
        // A failed search must not touch what was typed, since the address can still be entered by
        // hand.
        QCOMPARE(field->input()->text(), QStringLiteral("Calles"));
    }

    void businessFieldThresholdPauseAndStaleAnswers()
    {
        Fx fx;
        fx.f.backend.on("GET", "/businesses", [](const FakeRequest &r) {
            const QString q = r.query.value("q");
            const QJsonArray answer { QJsonObject { { "id", 1 }, { "name", "Empresa " + q } } };
            // "Pl" is the shortest text that searches here, and its answer is made the slow one so
            // that the one for "Pla" arrives first.
            return FakeResponse::json(200, answer).withDelay(q == QLatin1String("Pl") ? 1500 : 0);
        });
        auto *field = new SavedBusinessField(fx.f.api.get(), QStringLiteral("Empresa"), std::nullopt, fx.root);
        field->show();
        field->input()->setFocus();
        QSignalSpy answered(fx.f.api->findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished);
        // One letter does not search but two do, a lower threshold than the address field's.
        QTest::keyClicks(field->input(), QStringLiteral("P"));
        QVERIFY(!field->searchPending());
        QTest::keyClicks(field->input(), QStringLiteral("l"));
        QVERIFY(field->searchPending());
        QTRY_COMPARE(fx.sent("GET", "/businesses").size(), 1);
        QCOMPARE(fx.sent("GET", "/businesses").first().query.value("q"), QStringLiteral("Pl"));
        QTest::keyClicks(field->input(), QStringLiteral("a"));
        QTRY_COMPARE(field->options().size(), 1);
        QCOMPARE(field->options().first().value("name").toString(), QStringLiteral("Empresa Pla"));
        // The slow answer for "Pl" comes in last and is dropped.
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(field->options().size(), 1);
        QCOMPARE(field->options().first().value("name").toString(), QStringLiteral("Empresa Pla"));
        // Text set by the embedder starts nothing; blanks only do not search.
        field->input()->setText(QStringLiteral("Transportes"));
        QVERIFY(!field->searchPending());
        field->input()->clear();
        // Three blanks would pass the threshold by length alone.
        QTest::keyClicks(field->input(), QStringLiteral("   "));
        QVERIFY(!field->searchPending());
        QVERIFY(field->options().isEmpty());
    }

    void businessPickFillsStopAndEditClearsIt()
    {
        Fx fx;
        // The same business is returned for whatever is searched; what matters here is how its
        // address, tax id and position reach the stop.
        fx.f.backend.on("GET", "/businesses", [](const FakeRequest &) {
            return FakeResponse::json(200, jsonList(R"([{"id": 1, "name": "Plaza", "address": "Calle Taormina 10",
                "tax_id": "B50111222", "telephone": "976100200", "lat": 41.63, "lng": -0.99}])"));
        });
        auto *page = new TripPlannerPage(fx.f.api.get(), {});
        auto task = fx.navigator->push(page);
        StopCard *card = page->stopCards().first();
        SavedBusinessField *field = card->businessField();
        field->input()->setFocus();
        QTest::keyClicks(field->input(), QStringLiteral("P"));
        QVERIFY(!field->searchPending());
        QTest::keyClicks(field->input(), QStringLiteral("la"));
        QVERIFY(field->searchPending());
        QTRY_COMPARE(field->options().size(), 1);
        QCOMPARE(fx.sent("GET", "/businesses").size(), 1);
        QCOMPARE(fx.sent("GET", "/businesses").first().query.value("q"), QStringLiteral("Pla"));
        // Stands for choosing the entry in the list. It fills the stop's address, position and tax
        // id and takes the focus away from the field.
        field->select(field->options().first());
        QCOMPARE(card->addressField()->input()->text(), QStringLiteral("Calle Taormina 10"));
        // The position holds as long as the address is the one it came with.
        QVERIFY(card->draft()->positionHolds());
        QVERIFY(!field->input()->hasFocus());
        // Case and blanks keep the pick; another letter clears what still came from it.
        field->input()->setText(QStringLiteral(" plaza "));
        // setText() alone does not count as an edit, so the signal a typing user would cause is
        // sent by hand.
        emit field->input()->textEdited(field->input()->text());
        QVERIFY(field->picked());
        // The name is now " plaza x", another business, so the address, tax id and position taken
        // from the pick no longer apply and are emptied.
        QTest::keyClicks(field->input(), QStringLiteral("x"));
        QVERIFY(!field->picked());
        QCOMPARE(card->addressField()->input()->text(), QString());
        QCOMPARE(card->findChild<QLineEdit *>(QStringLiteral("stopTaxId"))->text(), QString());
        QVERIFY(!card->draft()->lat);
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    void directoryArchiveAndUndo()
    {
        Fx fx;
        QMutex mutex;
        // The fake keeps this one bit of state: archiving sets it, restoring clears it and the
        // list follows it. The page's list can therefore change only by asking the backend again.
        bool archived = false;
        fx.f.backend.on("GET", "/businesses", [&](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(
                200, archived ? QJsonArray {} : jsonList(R"([{"id": 4, "name": "Getafe Sur", "address": "Calle 4"}])"));
        });
        fx.f.backend.on("POST", "/businesses/{id}/archive", [&](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            archived = true;
            return FakeResponse::json(200, QJsonObject {});
        });
        fx.f.backend.on("POST", "/businesses/{id}/restore", [&](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            archived = false;
            return FakeResponse::json(200, QJsonObject {});
        });
        auto *page = new SavedBusinessesPage(fx.f.api.get(), std::nullopt, QStringLiteral("Get"));
        auto task = fx.navigator->push(page);
        QTRY_COMPARE(page->items().size(), 1);
        // The text passed in at opening is already used by the first request.
        QCOMPARE(fx.sent("GET", "/businesses").first().query.value("q"), QStringLiteral("Get"));
        BusinessTile *tile = nullptr;
        // Waits for the tile separately, because the items can be there before the widgets that
        // show them.
        QTRY_VERIFY((tile = page->findChild<BusinessTile *>()));
        tile->action(QStringLiteral("archive"));
        QTRY_VERIFY(fx.overlay());
        // Archiving asks first; nothing is sent until this button is pressed.
        buttonWithText(fx.overlay(), QStringLiteral("Eliminar"))->click();
        QTRY_COMPARE(fx.message(), QStringLiteral("Empresa eliminada de guardadas."));
        QCOMPARE(fx.sent("POST", "/businesses/4/archive").size(), 1);
        QTRY_VERIFY(page->items().isEmpty());
        // The undo is offered only by the message on screen, so it is fetched while it still
        // stands.
        TransientMessage *message = TransientMessage::current(fx.navigator->host());
        buttonWithText(message, QStringLiteral("Deshacer"))->click();
        QTRY_COMPARE(fx.sent("POST", "/businesses/4/restore").size(), 1);
        // The business is back because the list was loaded again after the restore.
        QTRY_COMPARE(page->items().size(), 1);
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    void plateFieldSavesOnlyRealPlates()
    {
        Fx fx;
        fx.f.backend.on("GET", "/vehicle-plates",
            [](const FakeRequest &) { return FakeResponse::json(200, jsonList(R"([{"plate": "R1234BCD"}])")); });
        fx.f.backend.on("POST", "/vehicle-plates", [](const FakeRequest &) {
            return FakeResponse::json(201, json(R"({"kind": "trailer", "plate": "R12AB"})"));
        });
        auto *field = new SavedPlateField(
            fx.f.api.get(), QStringLiteral("Matrícula del remolque"), QStringLiteral("trailer"), fx.root);
        field->show();
        field->input()->setFocus();
        // Blanks are neither searched for nor saved as a plate.
        QTest::keyClicks(field->input(), QStringLiteral("   "));
        QVERIFY(!field->searchPending());
        field->findChild<QPushButton *>(QStringLiteral("savePlate"))->click();
        QTRY_COMPARE(fx.message(), QStringLiteral("Escribe una matrícula válida antes de guardarla."));
        QCOMPARE(fx.sent("POST", "/vehicle-plates").size(), 0);
        QTest::keyClicks(field->input(), QStringLiteral("r1"));
        QVERIFY(field->searchPending());
        QTRY_COMPARE(field->suggestions(), QStringList { QStringLiteral("R1234BCD") });
        // The kind given to the field goes along with each search, so a trailer field is offered
        // trailer plates.
        QCOMPARE(fx.sent("GET", "/vehicle-plates").first().query.value("kind"), QStringLiteral("trailer"));
        // The plate is normalised before saving: outer and inner blanks go and letters become
        // capitals, giving "R12AB".
        field->input()->setText(QStringLiteral(" r 12 ab "));
        field->findChild<QPushButton *>(QStringLiteral("savePlate"))->click();
        QTRY_COMPARE(fx.sent("POST", "/vehicle-plates").size(), 1);
        QCOMPARE(
            fx.sent("POST", "/vehicle-plates").first().jsonObject(), json(R"({"kind": "trailer", "plate": "R12AB"})"));
        QTRY_COMPARE(fx.message(), QStringLiteral("Matrícula guardada"));
        // Made editable again after a failed save (the truck plate dialog does so), the field offers nothing until
        // the user edits it.
        QVERIFY(field->input()->hasFocus());
        field->setReadOnly(true);
        field->setReadOnly(false);
        QVERIFY(!field->searchPending());
        QVERIFY(field->suggestions().isEmpty());
        QTest::keyClicks(field->input(), QStringLiteral("x"));
        QVERIFY(field->searchPending());
    }

    void trailerConfirmationRepeatsTheChange_data()
    {
        // The answer to the second change. The first is refused in both rows to bring up the
        // confirmation.
        QTest::addColumn<int>("secondStatus");
        QTest::newRow("repeated change succeeds") << 200;
        QTest::newRow("repeated change refused") << 409;
    }
    void trailerConfirmationRepeatsTheChange()
    {
        QFETCH(int, secondStatus);
        Fx fx;
        QMutex mutex;
        int patches = 0;
        fx.f.backend.on("PATCH", "/trips/9/trailer", [&](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            // The first change gets a 409 whose code asks for confirmation; it is this code that
            // opens the preview instead of showing an error. Later ones are answered as the row
            // says.
            if (++patches == 1)
                return FakeResponse::json(409, json(R"({"detail": {"code": "trailer_transfer_confirmation",
                    "message": "El remolque está asignado a otro conductor. Confirma el cambio."}})"));
            if (secondStatus != 200)
                return FakeResponse::json(secondStatus, json(R"({"detail": "El remolque del viaje ha cambiado."})"));
            return FakeResponse::json(200, json(R"({"id": 9, "document_revision_required": false})"));
        });
        fx.f.backend.on("POST", "/trailer-assignments/preview", [](const FakeRequest &) {
            // The preview carries a state value that the confirmation has to send back unchanged,
            // tying the consent to what was shown.
            return FakeResponse::json(200, json(R"({"source_name": "Diana", "target_name": "Carlos",
                "previous_plate": "R1", "remaining_delivery": true, "expected_state": "2:4"})"));
        });
        fx.f.backend.on("POST", "/trailer-assignments/confirm",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        int reloads = 0;
        auto *button = new TripTrailerButton(
            fx.f.api.get(), json(R"({"id": 9, "status": "scheduled", "assigned_member_id": 3, "trailer_plate": "R1"})"),
            true,
            [&reloads]() -> QCoro::Task<> {
                // The counter is raised in an ordinary lambda that then returns a coroutine
                // without captures. A coroutine lambda would read its captures through the lambda
                // object, which may be gone by the time it resumes.
                ++reloads;
                return []() -> QCoro::Task<> { co_return; }();
            },
            fx.root);
        button->show();
        QCOMPARE(button->label(), QStringLiteral("R1"));
        button->click();
        QTRY_VERIFY(fx.overlay());
        QLineEdit *input = fx.overlay()->findChild<QLineEdit *>(QStringLiteral("plateInput"));
        input->setText(QStringLiteral(" r 99 xy "));
        buttonWithText(fx.overlay(), QStringLiteral("Guardar"))->click();
        // overlay() is asked again on each try, as the preview opens on top of the plate dialog.
        // Both conditions are needed because there may be no open overlay in between.
        QTRY_VERIFY(fx.overlay() && fx.overlay()->findChild<QWidget *>(QStringLiteral("trailerAssignmentPreview")));
        buttonWithText(fx.overlay(), QStringLiteral("Confirmar"))->click();
        // The refused attempt and its repetition once the transfer is confirmed.
        QTRY_COMPARE(fx.sent("PATCH", "/trips/9/trailer").size(), 2);
        // Both attempts carry the same body, with the plate normalised to "R99XY" and the old
        // plate as the expected one.
        for (const FakeRequest &r : fx.sent("PATCH", "/trips/9/trailer"))
            QCOMPARE(r.jsonObject(), json(R"({"trailer_plate": "R99XY", "expected_plate": "R1"})"));
        // The member is the trip's assigned driver, sent as text, and "2:4" is the state taken
        // from the preview.
        const QJsonObject confirm = fx.sent("POST", "/trailer-assignments/confirm").first().jsonObject();
        QCOMPARE(confirm,
            json(R"({"member_id": "3", "trailer_plate": "R99XY", "expected_state": "2:4", "confirmed": true})"));
        if (secondStatus == 200) {
            QTRY_VERIFY(!fx.overlay());
            QTRY_COMPARE(fx.message(), QStringLiteral("Remolque actualizado. Revisa la carta de porte emitida."));
            // The reload callback runs once, after success only; the other branch expects none.
            QCOMPARE(reloads, 1);
            QTRY_VERIFY(!button->busy());
        } else {
            // The trip was not changed: the dialog stays with the refusal and nothing reports success.
            QTRY_VERIFY(fx.overlay()->findChild<QLabel *>(QStringLiteral("planningError"))->isVisible());
            QCOMPARE(reloads, 0);
            QVERIFY(fx.message().isEmpty());
            // Closing the dialog ends the action, and only then may the button stop being busy.
            buttonWithText(fx.overlay(), QStringLiteral("Cancelar"))->click();
            QTRY_VERIFY(!button->busy());
        }
    }

    void trailerButtonRefusesShapesAndEnds()
    {
        // A closed trip cannot change its trailer, nor can one for which the second argument is
        // false; a trip in progress still can.
        QVERIFY(!TripTrailerButton::enabledFor(json(R"({"status": "closed"})"), true, false));
        QVERIFY(!TripTrailerButton::enabledFor(json(R"({"status": "scheduled"})"), false, false));
        QVERIFY(TripTrailerButton::enabledFor(json(R"({"status": "in_progress"})"), true, false));
        Fx fx;
        fx.f.backend.on("PATCH", "/trips/9/trailer",
            [](const FakeRequest &) { return FakeResponse::json(200, json(R"({"id": 9})")); });
        auto *button = new TripTrailerButton(
            fx.f.api.get(), json(R"({"id": 9, "status": "scheduled"})"), true, []() -> QCoro::Task<> { co_return; },
            fx.root);
        button->show();
        // With no plate on the trip the button shows the general word instead.
        QCOMPARE(button->label(), QStringLiteral("Remolque"));
        QVERIFY(hasApplicationLook(button));
        button->click();
        QTRY_VERIFY(fx.overlay());
        QLineEdit *input = fx.overlay()->findChild<QLineEdit *>(QStringLiteral("plateInput"));
        // The underscore makes the plate invalid, which is found before anything is sent: the
        // first PATCH recorded below is the one with the empty plate.
        input->setText(QStringLiteral("AB_12"));
        buttonWithText(fx.overlay(), QStringLiteral("Guardar"))->click();
        QTRY_COMPARE(fx.overlay()->findChild<QLabel *>(QStringLiteral("planningError"))->text(),
            UiStrings::serverError(QStringLiteral("Introduce la matrícula real del remolque.")));
        // Unlike in the saved plate field, blanks are accepted here: they take the trailer off the
        // trip and are sent as an empty plate.
        input->setText(QStringLiteral("   "));
        buttonWithText(fx.overlay(), QStringLiteral("Guardar"))->click();
        QTRY_VERIFY(!fx.overlay());
        QCOMPARE(fx.sent("PATCH", "/trips/9/trailer").first().jsonObject(),
            json(R"({"trailer_plate": "", "expected_plate": ""})"));
    }

    void offersPageTabsSaveAndWithdraw()
    {
        Fx fx;
        // Worked out at run time, so the offer always loads in the future and belongs on the
        // scheduled tab whenever the test runs.
        const QString tomorrow = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate);
        fx.f.backend.on("GET", "/autonomous-trips", [tomorrow](const FakeRequest &r) {
            // Only the "available" tab has an offer; the others get an empty list.
            if (r.query.value("scope") != QLatin1String("available"))
                return FakeResponse::json(200, QJsonArray {});
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 5 }, { "version", 2 }, { "reference", "AUT-1" },
                    { "status", "available" }, { "price_cents", 950 }, { "scheduled_at", tomorrow },
                    { "trip", QJsonObject { { "id", 70 }, { "status", "scheduled" }, { "reference", "AUT-1" } } } } });
        });
        fx.f.backend.on("GET", "/trips/70/stops", [](const FakeRequest &) {
            return FakeResponse::json(200, jsonList(R"([
                {"id": 1, "order": 1, "kind": "load", "place": "Zaragoza", "appointment_at": "2030-03-06T07:00:00Z"},
                {"id": 2, "order": 2, "kind": "unload", "place": "Valencia", "appointment_at": "2030-03-06T12:00:00Z"}])"));
        });
        fx.f.backend.on("PATCH", "/autonomous-trips/5", [tomorrow](const FakeRequest &) {
            return FakeResponse::json(
                200, QJsonObject { { "id", 5 }, { "status", "available" }, { "scheduled_at", tomorrow } });
        });
        fx.f.backend.on("POST", "/autonomous-trips/5/withdraw",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        auto *page = new AutonomousTripsPage(fx.f.api.get(), 3600000, fx.root);
        // The page is placed straight into the root and not pushed, so that the planner it opens
        // becomes the navigator's current page.
        fx.root->setLayout(new QVBoxLayout);
        fx.root->layout()->addWidget(page);
        QTRY_COMPARE(page->items().size(), 1);
        QVERIFY(!page->firstLoad());
        QLabel *price = page->findChild<QLabel *>(QStringLiteral("offerPriceLine"));
        QTRY_VERIFY(price);
        // 950 cents are shown as 9.50 €.
        QCOMPARE(price->text(), QStringLiteral("9.50 €"));
        // Withdraw with the listed version.
        page->findChild<QPushButton *>(QStringLiteral("withdrawAutonomousTrip"))->click();
        QTRY_VERIFY(fx.overlay());
        buttonWithText(fx.overlay(), QStringLiteral("Eliminar"))->click();
        QTRY_COMPARE(fx.sent("POST", "/autonomous-trips/5/withdraw").size(), 1);
        // The version from the list goes along, so the backend can tell whether the offer has
        // changed since it was shown.
        QCOMPARE(
            fx.sent("POST", "/autonomous-trips/5/withdraw").first().jsonObject(), json(R"({"expected_version": 2})"));
        // Editing an available offer that loads tomorrow lands on the scheduled tab after the save.
        auto edit = page->edit(page->items().first().toObject());
        TripPlannerPage *planner = nullptr;
        // The cast gives null until the planner has become the current page, so this also waits
        // for it to open.
        QTRY_VERIFY((planner = qobject_cast<TripPlannerPage *>(fx.navigator->currentPage())));
        QTRY_VERIFY(!planner->loadingPlan());
        // The cents come back into the form as an amount in text, with both decimals.
        QCOMPARE(planner->form().price, QStringLiteral("9.50"));
        clickSave(planner);
        QTRY_VERIFY(edit.isReady());
        // The tab follows the saved offer's loading time, and the request checked next shows that
        // the list for that tab was loaded as well.
        QCOMPARE(page->scope(), QStringLiteral("scheduled"));
        QTRY_COMPARE(fx.f.backend.requests().last().query.value("scope"), QStringLiteral("scheduled"));
        QCOMPARE(fx.sent("PATCH", "/autonomous-trips/5").first().jsonObject().value("expected_version").toInt(), 2);
    }

    void automaticTripAttachesTheLoadingOrder()
    {
        Fx fx;
        // Two orders found in one document. The first has a page, fields and two stops, where the
        // unloading gives only a day and no time; the second spans two pages and has no stops.
        fx.f.backend.on("POST", "/trips/automatico/preview", [](const FakeRequest &) {
            return FakeResponse::json(200, json(R"({"candidates": [
                {"reference": "EBR-24-0917", "page": 1, "document_fields": {"cargo_weight_kg": 24000},
                 "stops": [{"kind": "load", "business_name": "Bebidas del Ebro", "place": "Calle Bari 55, Zaragoza",
                            "appointment_at": "2030-12-21T06:30:00Z"},
                           {"kind": "unload", "business_name": "Getafe Sur", "place": "Calle de la Logística 4, Getafe",
                            "appointment_date": "2030-12-21"}]},
                {"reference": "EBR-24-0918", "pages": [2, 3], "stops": []}]})"));
        });
        fx.f.backend.on("POST", "/trips/plan", [](const FakeRequest &) {
            return FakeResponse::json(201, json(R"({"id": 77, "reference": "EBR-24-0917"})"));
        });
        fx.f.backend.on(
            "POST", "/trips/77/documents", [](const FakeRequest &) { return FakeResponse::json(201, QJsonObject {}); });
        QFile sample(testDataPath(QStringLiteral("loading_orders/orden_carga_ebro.pdf")));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        // The content is kept to compare it with what is uploaded in the end.
        const QByteArray bytes = sample.readAll();
        auto *page = new AutomaticTripPage(fx.f.api.get(), QStringLiteral("3"));
        auto task = fx.navigator->push(page);
        page->read(bytes, QStringLiteral("orden_carga_ebro.pdf"));
        QTRY_COMPARE(page->candidates().size(), 2);
        QVERIFY(!page->busy());
        QComboBox *pages = page->findChild<QComboBox *>(QStringLiteral("candidatePages"));
        QTRY_VERIFY(pages);
        // Index 1 is the second order; several pages are listed by number.
        QCOMPARE(pages->itemText(1), QStringLiteral("Páginas 2, 3"));
        // Only the stops of the order selected at first are shown; the second has none to add.
        QCOMPARE(page->findChildren<QWidget *>(QStringLiteral("candidateStop")).size(), 2);
        page->review();
        TripPlannerPage *planner = nullptr;
        QTRY_VERIFY((planner = qobject_cast<TripPlannerPage *>(fx.navigator->currentPage())));
        QTRY_VERIFY(!planner->loadingDrivers());
        // The driver given to the import page is handed on and passes the planner's own
        // eligibility check.
        QCOMPARE(planner->form().assignedMemberId.value_or(QString()), QStringLiteral("3"));
        QCOMPARE(planner->form().weight, QStringLiteral("24000"));
        // A date without a time is not taken as an appointment, so the user has to complete it
        // before the save.
        QVERIFY(!planner->form().stops.last()->appointmentSet);
        planner->form().stops.last()->appointmentSet = true;
        // Six hours after the loading at 06:30 UTC, which keeps the stops in order.
        planner->form().stops.last()->appointment = planner->form().stops.first()->appointment.addSecs(6 * 3600);
        clickSave(planner);
        QTRY_VERIFY(task.isReady());
        QCOMPARE(run(std::move(task)).toJsonObject().value("id").toInt(), 77);
        // The path uses id 77 from the answer to the save, so the document can only be sent once
        // the trip exists.
        const FakeRequest upload = fx.sent("POST", "/trips/77/documents").first();
        const FakeMultipartPart *file = upload.part(QStringLiteral("file"));
        QVERIFY(file);
        QCOMPARE(file->fileName, QStringLiteral("orden_carga_ebro.pdf"));
        QCOMPARE(file->contentType, QStringLiteral("application/pdf"));
        // The document is uploaded byte for byte as it was read.
        QCOMPARE(file->data, bytes);
        const QJsonObject plan = fx.sent("POST", "/trips/plan").first().jsonObject();
        // The weight read from the order is sent as well, apart from the form's own. It is written
        // here as a decimal text, "24000.0", though the form shows "24000".
        QCOMPARE(plan.value("import_fields").toObject().value("cargo_weight_kg").toString(), QStringLiteral("24000.0"));
    }

    // A photographed loading order shows a preview that opens the whole page, zoomable up to six times.
    void automaticTripPhotoOpensZoomable()
    {
        Fx fx;
        fx.f.backend.on("POST", "/trips/automatico/preview", [](const FakeRequest &) {
            return FakeResponse::json(200, json(R"({"candidates": [{"reference": "EBR-1", "stops": []}]})"));
        });
        // A blank picture is enough: the backend's answer is fixed, and only the size matters for
        // the preview and the zoom.
        QImage photo(400, 600, QImage::Format_RGB32);
        photo.fill(Qt::white);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Encoded as PNG in memory, so the page receives real image data that it can decode.
        photo.save(&buffer, "PNG");
        auto *page = new AutomaticTripPage(fx.f.api.get(), QString());
        auto task = fx.navigator->push(page);
        page->read(bytes, QStringLiteral("orden.png"));
        QToolButton *preview = nullptr;
        QTRY_VERIFY((preview = page->findChild<QToolButton *>(QStringLiteral("loadingOrderPreview"))));
        QCOMPARE(preview->iconSize().height(), 200);
        preview->click();
        ZoomableImage *view = nullptr;
        QTRY_VERIFY((view = fx.navigator->host()->findChild<ZoomableImage *>()));
        QCOMPARE(view->maxZoom(), 6.0);
        // The width at the fitted size, taken before zooming, is what the zoomed width is measured
        // against.
        const int fitted = view->picture()->pixmap().width();
        // More clicks than needed, to show that the zoom stops at its limit instead of going past
        // it.
        for (int i = 0; i < 20; ++i)
            view->findChild<QToolButton *>(QStringLiteral("zoomIn"))->click();
        QCOMPARE(view->zoom(), 6.0);
        // Compared with five times and not exactly six, which leaves room for the rounding of the
        // picture's size.
        QVERIFY(view->picture()->pixmap().width() > 5 * fitted);
        closeOverlay(view);
        // Waits for the viewer to be destroyed, not just hidden, as the search goes through the
        // window's children.
        QTRY_VERIFY(!fx.navigator->host()->findChild<ZoomableImage *>());
    }

    void automaticTripRefusesOversizedDocuments()
    {
        Fx fx;
        auto *page = new AutomaticTripPage(fx.f.api.get(), QString(), fx.root);
        // 10 MB are 10 × 1024 × 1024 = 10,485,760 bytes, so this is one byte too many. run() waits
        // for read() to finish, so the error and the missing request can be checked straight away.
        run(page->read(QByteArray(10'485'761, 'x'), QStringLiteral("grande.jpg")));
        QCOMPARE(page->error().value_or(QString()), QStringLiteral("Selecciona una foto o PDF de hasta 10 MB."));
        QCOMPARE(fx.sent("POST", "/trips/automatico/preview").size(), 0);
    }
};

// The moc output included below belongs to the test class above, which is declared in this source
// file; its slots could not be found without it.
QTEST_MAIN(PlanningPagesTest)
#include "test_planning_pages.moc"
