// The stock registration form, the stock move page and the relocation page against the in-process fake backend:
// the preset place of a dock area, the stock notice and the choice of a place, the conflict dialogs and their
// resends, the move offer, the appointment pickers, the incident fallback of a stock move and the relocation.

#include "api/api_test_support.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trailers/empty_trailer_form.h"
#include "quorvane/trailers/move_stock_trailer_page.h"
#include "quorvane/trailers/move_trailer_page.h"
#include "quorvane/trailers/storage_location_picker.h"
#include "quorvane/ui/field_reveal.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <ctime>
#include <memory>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The choice id joins the storage kind and the pin id, so 9001 of kind "parking" becomes
// "parking:9001". With `requires_dock` false, a form that has this place chosen hides its dock
// field. The incident routes below hand out the same object, so the stock pages and the relocation
// page are tested against one place.
const QJsonObject coslada { { "choice_id", "parking:9001" }, { "pin_id", 9001 }, { "title", "Depósito Coslada" },
    { "address", "Avenida 12" }, { "requires_dock", false }, { "storage_kind", "parking" }, { "familiar", true } };
// The counterpart with `requires_dock` true: choosing it brings up the dock field. Tests preset it
// as "dock:9003" or pass the object to `chooseLocation`.
const QJsonObject conservas { { "choice_id", "dock:9003" }, { "pin_id", 9003 }, { "title", "Conservas del Ebro" },
    { "address", "Carretera km 8" }, { "requires_dock", true }, { "storage_kind", "dock" } };

// Shared setup of each test: a signed-in API client on the fake backend, a visible navigator to
// push pages on, and the value a pushed page closed with. Tests add their own routes to
// `f.backend`, push a page, drive it by its accessors or by button text, then read the recorded
// requests. It changes process-wide state (life cycle, language, clock), so a test keeps it alive
// for its whole body.
struct Fixture
{
    Fixture()
    {
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        // Buttons, dialog titles and messages are found and compared by their Spanish text, so the
        // language has to be set before a page is built.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        f.signIn(tokenExpiringIn(3600));
        // Answers the destination list for the stock form and the stock move page. It has to stand
        // before a page is pushed, because the tests wait for `loading()` to end right afterwards.
        f.backend.on("GET", "/trailer-stock-moves/destinations", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { coslada, conservas });
        });
        // The host must really be shown: `isVisible()` is true only when all the parents are shown
        // too, and most checks and both lookup helpers depend on it.
        navigator->host()->resize(900, 900);
        navigator->host()->show();
        // An empty page at the bottom, so that the page under test is pushed above something and
        // can be popped.
        navigator->setRoot(new QWidget);
    }
    ~Fixture()
    {
        // The destructor body runs before the members are destroyed, so the widgets go while the
        // API client in `f`, whose plain pointer the pages were given, still exists.
        delete navigator->host();
        // The clock and the life cycle state outlive the fixture; without these two resets a fixed
        // time from one test would carry over into the next.
        Clock::resetForTesting();
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    }
    QList<FakeRequest> requests(const QString &method, const QString &path) const
    {
        // Compares the `path` of the recorded requests and keeps their order, so in a list of two
        // the first entry is the first attempt and the second its resend.
        QList<FakeRequest> out;
        for (const FakeRequest &r : f.backend.requests())
            if (r.method == method && r.path == path)
                out << r;
        return out;
    }
    QList<FakeRequest> raw(const QString &method, const QString &rawPath) const
    {
        // As `requests`, but on `rawPath`, where percent escapes are kept:
        // "/incidents/a%2F1/move-trailer" shows that the slash of the id "a/1" went out escaped
        // and not as a path separator.
        QList<FakeRequest> out;
        for (const FakeRequest &r : f.backend.requests())
            if (r.method == method && r.rawPath == rawPath)
                out << r;
        return out;
    }
    // Pushes a page; `result` gets what it closes with.
    template<typename P> P *push(P *page)
    {
        // The lambda captures nothing on purpose: a coroutine's parameters are copied into its
        // frame, while captures would die with the temporary closure as soon as the coroutine
        // suspends. Passing the shared pointer by value also keeps the result's storage alive
        // until the page closes, even if that happens after the fixture's own pointer is gone.
        [](Navigator *navigator, QWidget *page, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
            QCoro::Task<QVariant> pushed = navigator->push(page);
            *out = co_await std::move(pushed);
        }(navigator, page, result);
        return page;
    }
    QPushButton *visibleButton(const QString &text) const
    {
        // Searches everything below the host, pages and dialogs alike, and takes the first visible
        // button with exactly this text. Visibility is what leaves out buttons on hidden pages
        // that bear the same words.
        for (QPushButton *b : navigator->host()->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    }
    void click(const QString &text) const
    {
        QPushButton *button = nullptr;
        // Polls, because the button often belongs to a dialog that opens only after an answer has
        // arrived. The QtTest macro returns from this helper alone when it gives up, so the
        // calling test runs on to its next check; the button text in the message tells which click
        // failed.
        QTRY_VERIFY2((button = visibleButton(text)), qPrintable(text));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString dialogTitle() const
    {
        // An empty string means that no dialog title is visible, which lets callers poll both for
        // a dialog to open and for it to close.
        for (QLabel *l : navigator->host()->findChildren<QLabel *>(QStringLiteral("dialogTitle")))
            if (l->isVisible())
                return l->text();
        return {};
    }
    static QJsonObject conflict(const QJsonObject &detail)
    {
        // Wraps the detail as the backend's error body, {"detail": {...}}, and sets the message
        // after copying, so it replaces a "message" the caller may have passed. Tests that expect
        // the backend's own text in `error()` compare with this sentence.
        QJsonObject d = detail;
        d.insert("message", "El remolque está enganchado al camión de un conductor.");
        return QJsonObject { { "detail", d } };
    }
    ApiFixture f;
    // Created before the constructor body runs, which already needs its host.
    Navigator *navigator = new Navigator;
    // Tells three cases apart: no value while the page is open, an invalid QVariant once it closed
    // without a result, and a valid one when it closed with an answer. Pages pushed through the
    // same fixture write to the same place.
    std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
};

// Fills in what the form needs to be saved, apart from the place and the dock. A test that
// switches the form to loaded must do so first, because the companies and addresses are skipped
// while it is empty.
void fillTrailer(EmptyTrailerForm *form)
{
    form->plateInput()->setText(QStringLiteral("R1470TUV"));
    form->titleInput()->setText(QStringLiteral("Lona 13,6 m"));
    if (!form->loaded())
        return;
    // The flag picks the end of the transport: false is loading, true is unloading. `appointment`
    // uses the same order.
    form->companyInput(false)->setText(QStringLiteral("Cítricos del Turia"));
    form->addressInput(false)->setText(QStringLiteral("Valencia"));
    form->companyInput(true)->setText(QStringLiteral("Hipermercados Centro"));
    form->addressInput(true)->setText(QStringLiteral("Madrid"));
}

} // namespace

// QtTest runs `initTestCase` once and then the slots in turn, calling a slot once per row if it
// has a `_data` partner. Each test builds its own `Fixture`, so routes, recorded requests and
// results do not pass from one to another.
class TestTrailerStockPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Fixes the local zone before a test converts a time. On 10 March 2026 Madrid is one hour
        // ahead of UTC, so a clock set to 11:00 UTC reads 12:00 in the time pickers.
        qputenv("TZ", "Europe/Madrid");
        tzset();
    }

    // From a dock area the dock field shows and the picker marks "dock:" and the pin id; a preset pin whose
    // destination comes as a number still matches it, and its `requires_dock` decides the at-dock flag.
    void presetPlace()
    {
        Fixture fx;
        auto *dock = fx.push(new EmptyTrailerForm(fx.f.api.get(), false, true, std::nullopt,
            QStringLiteral("Conservas del Ebro"), QStringLiteral("Carretera km 8"), QStringLiteral("dock:9003")));
        // Checked before waiting for the load: the dock field has to show while the destination
        // list, and with it `requires_dock`, is still on its way.
        QVERIFY(dock->dockInput()->isVisible());
        QTRY_VERIFY(!dock->loading());
        QCOMPARE(dock->choiceId(), std::optional<QString>(QStringLiteral("dock:9003")));
        QCOMPARE(dock->picker()->fieldText(), QStringLiteral("Muelles Conservas del Ebro"));
        QVERIFY(dock->dockInput()->isVisible());
        QCOMPARE(dock->saveButton()->text(), QStringLiteral("Guardar en disponibles"));

        // The preset id is the bare text "9001" without a kind, while the destination carries the
        // number 9001 in `pin_id`; the two must still be matched. The address is left empty, so it
        // cannot be what the match needs.
        auto *parking = fx.push(new EmptyTrailerForm(fx.f.api.get(), true, true, std::nullopt,
            QStringLiteral("Depósito Coslada"), QString(), QStringLiteral("9001")));
        QTRY_VERIFY(!parking->loading());
        QVERIFY(!parking->atDock());
        QVERIFY(!parking->dockInput()->isVisible());
        QCOMPARE(parking->picker()->fieldText(), QStringLiteral("Depósito Coslada"));
        QCOMPARE(parking->saveButton()->text(), QStringLiteral("Guardar en cargados"));
    }

    // A local refusal on a loaded trailer's long form, pressed at its end: the message stands right under the field
    // to correct, which comes into view with the focus; nothing is sent. Each case leaves one field empty.
    void refusalShownAtItsField_data()
    {
        QTest::addColumn<int>("emptied"); // 0 title, 1 loading company, 2 unloading address
        QTest::newRow("title") << 0;
        QTest::newRow("loading company") << 1;
        QTest::newRow("unloading address") << 2;
    }
    void refusalShownAtItsField()
    {
        QFETCH(int, emptied);
        Fixture fx;
        // Smaller than the fixture's 900 by 900, so that the long form overflows and its save
        // button can be far from the faulty field.
        fx.navigator->host()->resize(700, 480);
        auto *form = fx.push(new EmptyTrailerForm(fx.f.api.get(), true, true, std::nullopt,
            QStringLiteral("Depósito Coslada"), QStringLiteral("Avenida 12"), QStringLiteral("9001")));
        QTRY_VERIFY(!form->loading());
        fillTrailer(form);
        QLineEdit *faulty = emptied == 0 ? form->titleInput()
            : emptied == 1               ? form->companyInput(false)
                                         : form->addressInput(true);
        faulty->clear();
        auto *scroll = form->findChild<QScrollArea *>();
        // The scroll range appears only after layout. Without this wait the form could be still
        // unscrolled, and the field would be in view without having been brought there.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QLabel *line = nullptr;
        // `fieldErrorLine` gives null as long as there is no message, so the pointer is tested
        // before its visibility, and the whole expression is polled.
        QTRY_VERIFY((line = fieldErrorLine(form)) && line->isVisible());
        QVERIFY(!line->text().isEmpty());
        // `focusWidget()` of the window names the child that holds or will get the focus, so the
        // check also works when the test window is not the active one.
        QTRY_COMPARE(form->window()->focusWidget(), static_cast<QWidget *>(faulty)); // the focus, once the window is active
        QWidget *viewport = scroll->viewport();
        for (QWidget *shown : { static_cast<QWidget *>(faulty), static_cast<QWidget *>(line) }) {
            // Both rectangles are moved into viewport coordinates and must lie wholly inside it; a
            // field cut off at the edge fails.
            const QRect inView(shown->mapTo(viewport, QPoint(0, 0)), shown->size());
            QVERIFY(viewport->rect().contains(inView));
        }
        // The line sits under the field: below it and no further than the next field would be.
        const int fieldBottom = faulty->mapTo(viewport, QPoint(0, faulty->height())).y();
        const int lineTop = line->mapTo(viewport, QPoint(0, 0)).y();
        QVERIFY(lineTop >= fieldBottom && lineTop - fieldBottom < 80);
        QVERIFY(fx.requests("POST", "/empty-trailers").isEmpty());
        // Corrected and saved again: the line goes.
        faulty->setText(QStringLiteral("Texto válido"));
        // The route is added only now, after the check that the refused save sent nothing, so an
        // accepted answer can come only from the corrected save.
        fx.f.backend.on("POST", "/empty-trailers",
            [](const FakeRequest &) { return FakeResponse::json(201, QJsonObject { { "id", 5 } }); });
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!fieldErrorLine(form));
    }

    // "trailer_already_parked" shows the red notice with "Mover a este parking"; choosing a place removes the
    // notice and empties the dock.
    void stockNoticeAndChoice()
    {
        Fixture fx;
        // The detail has an empty dock. The notice must then consist of exactly three labels, with
        // none for the dock.
        fx.f.backend.on("POST", "/empty-trailers", [](const FakeRequest &) {
            return FakeResponse::json(409,
                Fixture::conflict({ { "code", "trailer_already_parked" }, { "trailer_plate", "R1470TUV" },
                    { "parking_name", "Parking Plaza Zaragoza" }, { "load_state", "empty" }, { "dock", "" } }));
        });
        auto *form = fx.push(new EmptyTrailerForm(fx.f.api.get(), false, false, std::nullopt,
            QStringLiteral("Depósito Coslada"), QStringLiteral("Avenida 12"), QStringLiteral("9001")));
        QTRY_VERIFY(!form->loading());
        fillTrailer(form);
        form->descriptionInput()->setFocus();
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(form->noticeBox()->isVisible());
        QVERIFY(!form->busy());
        // This conflict is shown in the notice alone; the general error text stays empty, so the
        // user does not get two messages.
        QVERIFY(form->error().isEmpty());
        QStringList lines;
        for (QLabel *l : form->noticeBox()->findChildren<QLabel *>())
            lines << l->text();
        QCOMPARE(lines,
            QStringList({ "El remolque R1470TUV ya está registrado en Parking Plaza Zaragoza.", "Vacío",
                "No se ha cambiado la ubicación del remolque." }));
        QVERIFY(fx.visibleButton(QStringLiteral("Mover a este parking")));
        // The preset pin goes out as it came in, as text. The comparison is strict about the JSON
        // type: a number 9001 would not equal "9001".
        const QJsonObject sent = fx.requests("POST", "/empty-trailers").first().jsonObject();
        QCOMPARE(sent.value("parking_pin_id"), QJsonValue("9001"));
        QCOMPARE(sent.value("notes"), sent.value("description"));

        // Goes to a dock area and back: "4" is typed for Conservas del Ebro, and choosing Coslada
        // must clear it, or a dock number of the former place would be kept for the new one.
        form->chooseLocation(conservas);
        QVERIFY(!form->noticeBox()->isVisible());
        QVERIFY(form->dockInput()->isVisible());
        form->dockInput()->setText(QStringLiteral("4"));
        form->chooseLocation(coslada);
        QVERIFY(form->dockInput()->text().isEmpty());
        QCOMPARE(form->parkingNameInput()->text(), QStringLiteral("Depósito Coslada"));
    }

    // An edited empty trailer made loaded and found coupled: the confirmation ignores Escape while the save runs,
    // and its resend keeps the replaced empty entry and adds the coupling keys; the form then closes with true.
    void coupledConfirmation()
    {
        Fixture fx;
        std::atomic<int> posts = 0;
        // The count decides the answer: the first post meets the conflict, a later one is
        // accepted. The ids have mixed types on purpose, 8104 and 4 as numbers and "104" as text,
        // because the resend must return each unchanged.
        fx.f.backend.on("POST", "/loaded-trailers", [&posts](const FakeRequest &) {
            if (++posts == 1)
                return FakeResponse::json(409,
                    Fixture::conflict({ { "code", "trailer_already_coupled" }, { "trailer_plate", "R1470TUV" },
                        { "driver_name", "Diana Conductora" }, { "trip_reference", "TS-33" }, { "coupling_id", 8104 },
                        { "member_id", 4 }, { "trip_id", "104" } }));
            return FakeResponse::json(201, QJsonObject { { "id", 901 } });
        });
        // The record has no title, so the form falls back to the plate, as the check on
        // `titleInput` shows.
        const QJsonObject record { { "id", 602 }, { "load_state", "empty" }, { "trailer_plate", "R1470TUV" },
            { "parking_name", "Parking Plaza Zaragoza" }, { "parking_pin_id", 9002 } };
        auto *form = fx.push(new EmptyTrailerForm(fx.f.api.get(), false, false, record,
            QStringLiteral("Parking Plaza Zaragoza"), QString(), QStringLiteral("9002")));
        QTRY_VERIFY(!form->loading());
        QCOMPARE(form->titleInput()->text(), QStringLiteral("R1470TUV"));
        QTest::mouseClick(fx.visibleButton(QStringLiteral("Cargado")), Qt::LeftButton);
        QVERIFY(form->loaded());
        // Has to follow the switch to "Cargado"; before it, the helper would leave the companies
        // and addresses blank.
        fillTrailer(form);
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(fx.dialogTitle(), QStringLiteral("Confirmar remolque cargado en parking"));
        // The form stays busy and its inputs disabled while the question is open, so the data
        // cannot change between the first post and the resend.
        QVERIFY(form->busy());
        QVERIFY(!form->titleInput()->isEnabled());
        // Without an active window there may be no focus widget; the key then goes to the host, so
        // that it is always delivered somewhere.
        QTest::keyClick(
            QApplication::focusWidget() ? QApplication::focusWidget() : fx.navigator->host(), Qt::Key_Escape);
        QCOMPARE(fx.dialogTitle(), QStringLiteral("Confirmar remolque cargado en parking"));
        fx.click(QStringLiteral("Sí, dejar cargado en parking"));
        QTRY_VERIFY(fx.result->has_value());
        // Two dereferences: the shared pointer, then the optional that holds the page's result.
        QCOMPARE(**fx.result, QVariant(true));
        const QList<FakeRequest> sent = fx.requests("POST", "/loaded-trailers");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].jsonObject().value("replace_empty_id"), QJsonValue(602));
        const QJsonObject resend = sent[1].jsonObject();
        QCOMPARE(resend.value("replace_empty_id"), QJsonValue(602));
        QCOMPARE(resend.value("confirm_coupled_parking"), QJsonValue(true));
        QCOMPARE(resend.value("expected_coupling_id"), QJsonValue(8104));
        QCOMPARE(resend.value("expected_member_id"), QJsonValue(4));
        QCOMPARE(resend.value("expected_trip_id"), QJsonValue("104"));
        // A company typed in by hand has no id, and the body says so with an explicit null. A
        // missing key would read as undefined and fail this comparison.
        QCOMPARE(resend.value("loading_company").toObject().value("id"), QJsonValue(QJsonValue::Null));
    }

    // Adding an empty trailer whose plate is coupled shows the backend's text and "Mover remolque"; a move page
    // closed with a result closes the form with true.
    void moveOfferClosesForm()
    {
        Fixture fx;
        fx.f.backend.on("POST", "/empty-trailers", [](const FakeRequest &) {
            return FakeResponse::json(409, Fixture::conflict({ { "code", "trailer_already_coupled" } }));
        });
        // Nothing is preset here, so the place is picked by `chooseLocation` once the load is
        // over.
        auto *form = fx.push(
            new EmptyTrailerForm(fx.f.api.get(), false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        QTRY_VERIFY(!form->loading());
        form->chooseLocation(conservas);
        fillTrailer(form);
        form->dockInput()->setText(QStringLiteral("7"));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(form->moveOffer());
        QCOMPARE(form->error(), QStringLiteral("El remolque está enganchado al camión de un conductor."));
        fx.click(QStringLiteral("Mover remolque"));
        MoveStockTrailerPage *move = nullptr;
        // The cast gives null while the form is still the current page, so the loop waits until
        // the move page has been pushed.
        QTRY_VERIFY((move = qobject_cast<MoveStockTrailerPage *>(fx.navigator->currentPage())));
        QTRY_VERIFY(!move->loading());
        // The place and dock already entered in the form travel to the move page, so they need not
        // be entered again.
        QCOMPARE(move->selectedId(), std::optional<QString>(QStringLiteral("dock:9003")));
        QCOMPARE(move->dockInput()->text(), QStringLiteral("7"));
        QVERIFY(move->dockInput()->isVisible());
        QVERIFY(form->busy());
        // Closes the move page by hand with some answer instead of running a move. The form, busy
        // until now, reacts to a result being there and closes with plain true, not with that
        // object.
        fx.navigator->pop(QJsonObject { { "id", 1 } });
        QTRY_VERIFY(fx.result->has_value());
        QCOMPARE(**fx.result, QVariant(true));
    }

    // The unloading picker starts at the loading appointment; cancelling leaves it unset; "Borrar" clears one.
    void appointmentPickers()
    {
        Fixture fx;
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 10), QTime(11, 0), Qt::UTC));
        auto *form = fx.push(
            new EmptyTrailerForm(fx.f.api.get(), true, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        QTRY_VERIFY(!form->loading());
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("trailerFormLoadingAt")), Qt::LeftButton);
        QCalendarWidget *calendar = nullptr;
        QTRY_VERIFY((calendar = fx.navigator->host()->findChild<QCalendarWidget *>()));
        QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 10));
        QCOMPARE(calendar->minimumDate(), QDate(2000, 1, 1));
        calendar->setSelectedDate(QDate(2026, 3, 14));
        // The choice takes two dialogs, the date and then the time, both confirmed with "Aceptar".
        // The appointment is set only after the second one.
        fx.click(QStringLiteral("Aceptar"));
        QTimeEdit *time = nullptr;
        QTRY_VERIFY((time = fx.navigator->host()->findChild<QTimeEdit *>()));
        QCOMPARE(time->time(), QTime(12, 0)); // now, local
        time->setTime(QTime(9, 15));
        fx.click(QStringLiteral("Aceptar"));
        QTRY_VERIFY(form->appointment(false).has_value());
        QCOMPARE(*form->appointment(false), QDateTime(QDate(2026, 3, 14), QTime(9, 15), Qt::LocalTime));
        // Waits until the first time dialog is gone; otherwise the searches by type below could
        // find its leftover widgets instead of those of the unloading picker.
        QTRY_VERIFY(!fx.navigator->host()->findChild<QTimeEdit *>());

        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("trailerFormUnloadingAt")), Qt::LeftButton);
        QTRY_VERIFY((calendar = fx.navigator->host()->findChild<QCalendarWidget *>()));
        QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 14));
        fx.click(QStringLiteral("Aceptar"));
        QTRY_VERIFY((time = fx.navigator->host()->findChild<QTimeEdit *>()));
        QCOMPARE(time->time(), QTime(9, 15));
        // Cancelling at the time step must also drop the date accepted one step before, so no
        // half-set appointment remains.
        fx.click(QStringLiteral("Cancelar"));
        QTRY_VERIFY(!fx.navigator->host()->findChild<QTimeEdit *>());
        QVERIFY(!form->appointment(true));

        QTest::mouseClick(form->findChild<QWidget *>(QStringLiteral("trailerFormLoadingAtClear")), Qt::LeftButton);
        QVERIFY(!form->appointment(false));
    }

    // A refused stock move hands over to the relocation: the named incident directly, a trip after opening a
    // "gps" incident on it, neither shows the refusal's text. Leaving the relocation keeps the move page open.
    void incidentFallback_data()
    {
        // `detail` holds the keys that tell the rows apart, `creates` whether an incident must be
        // posted first, and `relocates` whether the relocation page must open.
        QTest::addColumn<QJsonObject>("detail");
        QTest::addColumn<bool>("creates");
        QTest::addColumn<bool>("relocates");
        QTest::newRow("incident") << QJsonObject { { "incident_id", 12 } } << false << true;
        QTest::newRow("trip only") << QJsonObject { { "trip_id", 102 } } << true << true;
        QTest::newRow("neither") << QJsonObject {} << false << false;
    }
    void incidentFallback()
    {
        QFETCH(QJsonObject, detail);
        QFETCH(bool, creates);
        QFETCH(bool, relocates);
        Fixture fx;
        // Each row gets the same code, so the page's choice can depend only on which id the detail
        // carries.
        detail.insert("code", "trailer_move_incident_required");
        fx.f.backend.on("POST", "/trailer-stock-moves/preview",
            [detail](const FakeRequest &) { return FakeResponse::json(409, Fixture::conflict(detail)); });
        // The created incident gets the id 12, the same as the one named in the first row, so both
        // rows end at the same options route.
        fx.f.backend.on("POST", "/incidents", [](const FakeRequest &) {
            return FakeResponse::json(201, QJsonObject { { "id", 12 } });
        });
        fx.f.backend.on("GET", "/incidents/12/trailer-move-options", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "trailer_plate", "R8118GHJ" }, { "reason", "Sugerido" },
                    { "destinations", QJsonArray { coslada, conservas } } });
        });
        auto *page = fx.push(new MoveStockTrailerPage(fx.f.api.get(),
            QJsonObject { { "trailer_plate", "R8118GHJ" }, { "dock", "2" } }, QStringLiteral("dock:9003")));
        QCOMPARE(page->dockInput()->text(), QStringLiteral("2"));
        QTRY_VERIFY(page->moveButton()->isEnabled());
        // The spaces around the reason are there to be trimmed: the incident's details below must
        // read "Fuera de zona".
        page->reasonInput()->setPlainText(QStringLiteral(" Fuera de zona "));
        page->confirmBox()->setChecked(true);
        QTest::mouseClick(page->moveButton(), Qt::LeftButton);
        if (!relocates) {
            QTRY_COMPARE(page->error(), QStringLiteral("El remolque está enganchado al camión de un conductor."));
            QVERIFY(!page->saving());
            // With neither an incident nor a trip to go by, the page must not open an incident of
            // its own accord.
            QCOMPARE(fx.f.count("POST", "/incidents"), 0);
            return;
        }
        MoveTrailerPage *relocation = nullptr;
        QTRY_VERIFY((relocation = qobject_cast<MoveTrailerPage *>(fx.navigator->currentPage())));
        QCOMPARE(fx.f.count("POST", "/incidents"), creates ? 1 : 0);
        if (creates)
            QCOMPARE(fx.requests("POST", "/incidents").first().jsonObject(),
                QJsonObject({ { "trip_id", 102 }, { "kind", "gps" }, { "details", "Fuera de zona" } }));
        QTRY_VERIFY(!relocation->loading());
        // The destination and the dock carry over from the refused stock move, although the
        // options also bring Coslada as a possible choice.
        QCOMPARE(relocation->selectedId(), std::optional<QString>(QStringLiteral("dock:9003")));
        QCOMPARE(relocation->dockInput()->text(), QStringLiteral("2"));
        QVERIFY(relocation->dockInput()->isVisible());
        // The stock move counts as unfinished while the relocation lies above it; the pop without
        // a result then frees the page again and leaves it open.
        QVERIFY(page->saving());
        fx.navigator->pop();
        QTRY_VERIFY(!page->saving());
        QCOMPARE(fx.navigator->currentPage(), page);
        QVERIFY(!fx.result->has_value());
    }

    // The stock move: a cancelled confirmation sends nothing more; a confirmed one sends the preview's token back
    // and closes with the answer.
    void stockMove()
    {
        Fixture fx;
        fx.f.backend.on("POST", "/trailer-stock-moves/preview", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject {
                    { "parking_name", "Depósito Coslada" }, { "expected_state", QJsonObject { { "v", 7 } } } });
        });
        fx.f.backend.on("POST", "/trailer-stock-moves/confirm", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "id", 606 } });
        });
        // The preset "parking:none" matches no destination, so the page starts without a choice
        // and its move button must be disabled.
        auto *page = fx.push(new MoveStockTrailerPage(
            fx.f.api.get(), QJsonObject { { "trailer_plate", "R8118GHJ" } }, QStringLiteral("parking:none")));
        QTRY_VERIFY(!page->loading());
        QVERIFY(!page->moveButton()->isEnabled());
        page->choose(coslada);
        page->reasonInput()->setPlainText(QStringLiteral("Mal registrado"));
        page->confirmBox()->setChecked(true);
        QTest::mouseClick(page->moveButton(), Qt::LeftButton);
        QTRY_COMPARE(fx.dialogTitle(), QStringLiteral("Mover remolque"));
        fx.click(QStringLiteral("Cancelar"));
        QTRY_VERIFY(!page->saving());
        QCOMPARE(fx.f.count("POST", "/trailer-stock-moves/confirm"), 0);
        QTest::mouseClick(page->moveButton(), Qt::LeftButton);
        QTRY_COMPARE(fx.dialogTitle(), QStringLiteral("Mover remolque"));
        fx.click(QStringLiteral("Confirmar"));
        QTRY_VERIFY(fx.result->has_value());
        QCOMPARE(fx.result->value().toJsonObject(), QJsonObject({ { "id", 606 } }));
        // The whole body is compared, so an extra key would fail too: a parking destination sends
        // no dock. `expected_state` returns exactly as the preview gave it, and the trailer's pin
        // is sent as a number.
        QCOMPARE(fx.requests("POST", "/trailer-stock-moves/confirm").first().jsonObject(),
            QJsonObject({ { "trailer_plate", "R8118GHJ" }, { "destination_pin_id", 9001 },
                { "expected_state", QJsonObject { { "v", 7 } } }, { "confirmed", true },
                { "reason", "Mal registrado" } }));
    }

    // The back reads "Volver", is off while a move is being confirmed, does not leave from under a dialog over the
    // page, and leaves without a result.
    void stockMoveBack()
    {
        Fixture fx;
        // The preview names no parking here, and the confirmation must open all the same. No
        // confirm route is set up, since this test does not get that far.
        fx.f.backend.on("POST", "/trailer-stock-moves/preview", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "expected_state", QJsonObject { { "v", 7 } } } });
        });
        auto *page = fx.push(new MoveStockTrailerPage(
            fx.f.api.get(), QJsonObject { { "trailer_plate", "R8118GHJ" } }, QStringLiteral("parking:none")));
        QTRY_VERIFY(!page->loading());
        auto *back = page->findChild<QToolButton *>(QStringLiteral("moveStockTrailerBack"));
        QVERIFY(back);
        QCOMPARE(back->text(), QStringLiteral("Volver"));
        page->choose(coslada);
        page->reasonInput()->setPlainText(QStringLiteral("Mal registrado"));
        page->confirmBox()->setChecked(true);
        QTest::mouseClick(page->moveButton(), Qt::LeftButton);
        QTRY_COMPARE(fx.dialogTitle(), QStringLiteral("Mover remolque"));
        QVERIFY(!back->isEnabled());
        fx.click(QStringLiteral("Cancelar"));
        QTRY_VERIFY(back->isEnabled());

        // A dialog that has nothing to do with a move: the back button is enabled again at this
        // point, so only a check for something lying over the page can hold it.
        DialogSpec spec;
        spec.title = QStringLiteral("Encima");
        spec.buttons = { DialogButton { QStringLiteral("Cerrar"), QVariant(), false } };
        QCoro::Task<QVariant> over = showDialog(page, spec);
        QTRY_COMPARE(fx.dialogTitle(), QStringLiteral("Encima"));
        // `click()` triggers the button directly. A mouse click could be caught by the dialog
        // above and would not show that the page itself refuses to leave.
        back->click();
        QCOMPARE(fx.navigator->currentPage(), page);
        QVERIFY(!fx.result->has_value());
        fx.click(QStringLiteral("Cerrar"));
        QTRY_VERIFY(fx.dialogTitle().isEmpty());
        back->click();
        QTRY_VERIFY(fx.result->has_value());
        // The optional now has a value, but the QVariant in it is invalid: the page was closed,
        // and without an answer.
        QVERIFY(!fx.result->value().isValid());
    }

    // The relocation: a failed load offers "Reintentar"; the suggested reason fills the field; a declared time
    // later than now is refused; 1 January 2024 is the first day offered; the move closes with the answer.
    void relocation()
    {
        Fixture fx;
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 10), QTime(11, 0), Qt::UTC));
        std::atomic<int> loads = 0;
        // The first load fails and the next succeeds, which gives the retry button its case. The
        // id "a/1" has to arrive escaped as "a%2F1".
        fx.f.backend.on("GET", "/incidents/a%2F1/trailer-move-options", [&loads](const FakeRequest &) {
            if (++loads == 1)
                return FakeResponse::json(500, QJsonObject { { "detail", "Fallo" } });
            return FakeResponse::json(200,
                QJsonObject { { "trailer_plate", "R5511WXY" }, { "reason", "Dejado fuera" },
                    { "destinations", QJsonArray { coslada } } });
        });
        // Catches a load sent with the slash unescaped. It raises the same counter, so the final
        // count of 2 would not hold if such a request got here.
        fx.f.backend.on("GET", "/incidents/a/1/trailer-move-options", [&loads](const FakeRequest &) {
            ++loads;
            return FakeResponse::json(404, QJsonObject {});
        });
        fx.f.backend.on("POST", "/incidents/a%2F1/move-trailer", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "parking_name", "Depósito Coslada" } });
        });
        auto *page = fx.push(new MoveTrailerPage(fx.f.api.get(), QStringLiteral("a/1")));
        QTRY_VERIFY(page->retryButton()->isVisible());
        QVERIFY(!page->moveButton()->isVisible());
        QTest::mouseClick(page->retryButton(), Qt::LeftButton);
        QTRY_VERIFY(page->options().has_value());
        QCOMPARE(page->reasonInput()->toPlainText(), QStringLiteral("Dejado fuera"));
        // Pressed with no destination and the box unticked: the page refuses by itself, and the
        // message is there at once, without polling.
        QTest::mouseClick(page->moveButton(), Qt::LeftButton);
        QCOMPARE(
            page->error(), QStringLiteral("Selecciona el parking de destino y confirma que el remolque ya está allí."));
        page->choose(coslada);
        page->parkedBox()->setChecked(true);

        QTest::mouseClick(page->timeButton(), Qt::LeftButton);
        QCalendarWidget *calendar = nullptr;
        QTRY_VERIFY((calendar = fx.navigator->host()->findChild<QCalendarWidget *>()));
        QCOMPARE(calendar->minimumDate(), QDate(2024, 1, 1));
        // The last day offered is today by the test clock, so a later day cannot be picked; a
        // later hour of today still can, which the check on moving has to catch.
        QCOMPARE(calendar->maximumDate(), QDate(2026, 3, 10));
        fx.click(QStringLiteral("Aceptar"));
        QTimeEdit *time = nullptr;
        QTRY_VERIFY((time = fx.navigator->host()->findChild<QTimeEdit *>()));
        time->setTime(QTime(12, 30)); // later than now (12:00 local)
        fx.click(QStringLiteral("Aceptar"));
        QTRY_VERIFY(page->declared().has_value());
        QTest::mouseClick(page->moveButton(), Qt::LeftButton);
        QCOMPARE(page->error(), QStringLiteral("La hora declarada no puede ser posterior a la hora actual."));
        QCOMPARE(fx.raw("POST", "/incidents/a%2F1/move-trailer").size(), 0);

        // Moves the clock to 11:30 UTC, which is exactly the declared 12:30 in Madrid. A time
        // equal to now is accepted; only a later one is refused.
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 10), QTime(11, 30), Qt::UTC));
        QTest::mouseClick(page->moveButton(), Qt::LeftButton);
        QTRY_VERIFY(fx.result->has_value());
        QCOMPARE(
            fx.result->value().toJsonObject().value("parking_name").toString(), QStringLiteral("Depósito Coslada"));
        // The declared local time 12:30 goes out in UTC with milliseconds, as 11:30:00.000Z.
        // `value(0)` gives an empty request if none was recorded, so the comparison fails without
        // reading past the list.
        QCOMPARE(fx.raw("POST", "/incidents/a%2F1/move-trailer").value(0).jsonObject(),
            QJsonObject({ { "destination_pin_id", 9001 }, { "storage_kind", "parking" },
                { "expected_plate", "R5511WXY" }, { "reason", "Dejado fuera" }, { "physically_parked", true },
                { "declared_stored_at", "2026-03-10T11:30:00.000Z" } }));
        // One failed load and one retry: neither the refused moves nor the accepted one loads the
        // options again.
        QCOMPARE(loads, 2);
    }
};

QTEST_MAIN(TestTrailerStockPages)
#include "test_trailer_stock_pages.moc"
