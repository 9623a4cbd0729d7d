// The shift control, the offline shift page and the offline start page.

#include "root_test_support.h"

#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/overlay.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/shift/offline_shift_page.h"
#include "quorvane/app/offline_startup_page.h"
#include "quorvane/shift/shift_control.h"

#include <QLabel>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// A shown window whose navigator's first page is the widget under test.
struct PageWindow
{
    // The widgets form one ownership chain: `window` owns the navigator's host through the layout,
    // and the host holds the page, so a page made with `new` needs no delete. Resetting `window`
    // destroys all of it, after which `navigator` must not be used. The window has to be shown
    // because `button()` counts only visible buttons.
    explicit PageWindow(QWidget *page)
    {
        window = std::make_unique<QWidget>();
        navigator = new Navigator;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->host());
        navigator->setRoot(page);
        window->resize(600, 700);
        window->show();
    }
    // Searches the whole host, so it finds the buttons of an open dialog as well as those of the
    // page. A hidden button counts as absent: tests use a null result to prove that a button is
    // gone, and must look it up again after each change instead of keeping the pointer.
    QPushButton *button(const QString &label) const
    {
        for (QPushButton *b : navigator->host()->findChildren<QPushButton *>())
            if (b->text() == label && b->isVisible())
                return b;
        return nullptr;
    }
    bool dialogOpen() const { return Overlay::anyOpenIn(navigator->host()); }

    std::unique_ptr<QWidget> window;
    Navigator *navigator = nullptr;
};

// A client on an in-memory store (the shift pages send nothing; they keep the end on the device).
struct LocalClient
{
    // With no store given, the client uses the `storage` member. The client keeps a plain pointer
    // to it, so `storage` is declared before `api` and therefore outlives it on destruction. A
    // store passed in by the caller must outlive this object in the same way.
    explicit LocalClient(SecureStorage *store = nullptr)
    {
        QuorvaneApiOptions options;
        options.baseUrl = QStringLiteral("https://127.0.0.1:9/api");
        options.storage = store ? store : &storage;
        api = std::make_unique<QuorvaneApi>(options);
    }
    MemorySecureStorage storage;
    std::unique_ptr<QuorvaneApi> api;
};

// A store whose writes fail, as a locked keychain.
class FailingWrites : public MemorySecureStorage
{
public:
    // The `co_return` after the throw is never reached, but it makes this function a coroutine.
    // The error is therefore kept in the task and surfaces where the task is awaited, as with a
    // real asynchronous write, instead of leaving the call itself.
    QCoro::Task<> write(QString, std::optional<QString>) override
    {
        throw SecureStorageError(QStringLiteral("locked"));
        co_return;
    }
    // Notes the key before the real removal, so a test can see that a removal was asked for even
    // when nothing was stored under that key.
    QCoro::Task<> remove(QString key) override
    {
        removed.append(key);
        co_return co_await MemorySecureStorage::remove(key);
    }
    QStringList removed;
};

// Stands for an action that works. The count goes through a pointer, so the caller's variable must
// live until the task has ended.
QCoro::Task<> succeed(int *calls)
{
    ++*calls;
    co_return;
}

// Counts first and throws afterwards, so a test can tell an action that ran and failed from one
// that was never started. The unreachable `co_return` keeps it a coroutine, which stores the
// exception in the task.
QCoro::Task<> failWith(int *calls)
{
    ++*calls;
    throw QuorvaneApiException(QStringLiteral("Fallo"));
    co_return;
}

// The id is a number here, while the stored end record is expected to carry it as the text "55".
// `endsAt` is passed on unparsed so that tests can try different time formats.
QJsonObject shiftEndingAt(const QString &endsAt)
{
    return QJsonObject { { "id", 55 }, { "started_at", "2026-03-02T06:00:00Z" }, { "ends_at", endsAt } };
}

} // namespace

// Qt Test calls `init` and `cleanup` around each test and each data row, and a slot ending in
// `_data` supplies the rows of the slot it is named after. Pages are created with `new` and handed
// to a `PageWindow`, which destroys them.
class TestShiftPages : public QObject
{
    Q_OBJECT
private slots:
    // Labels are compared as Spanish text, so the language is set again each time, whatever an
    // earlier test left behind. The clock is process-wide too.
    void init()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        Clock::resetForTesting();
    }
    void cleanup() { Clock::resetForTesting(); }

    // The rows fix the priority of the states: mobile only wins over busy, busy over running, and
    // running over not running. A missing action changes no label, it only disables the button, as
    // the last row shows.
    void shiftControlLabels_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("mobileOnly");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("hasAction");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("mobile only beats busy and active")
            << true << true << true << true << "Jornada desde el móvil" << false;
        QTest::newRow("mobile only, idle") << false << true << false << true << "Jornada desde el móvil" << false;
        QTest::newRow("busy") << false << false << true << true << "Procesando…" << false;
        QTest::newRow("running") << true << false << false << true << "Finalizar jornada" << true;
        QTest::newRow("not running") << false << false << false << true << "Empezar jornada" << true;
        QTest::newRow("no action") << false << false << false << false << "Empezar jornada" << false;
    }
    void shiftControlLabels()
    {
        QFETCH(bool, active);
        QFETCH(bool, mobileOnly);
        QFETCH(bool, busy);
        QFETCH(bool, hasAction);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        int calls = 0;
        // The inputs are set by position. The third one drives the location warning, as the
        // confirmation test shows by setting it to true, and the last is the action, left empty
        // for the "no action" row.
        ShiftControl::Inputs inputs { active, mobileOnly, false, busy, {} };
        if (hasAction)
            inputs.onPressed = [&calls]() { return succeed(&calls); };
        ShiftControl control(inputs);
        QCOMPARE(control.button()->text(), label);
        QCOMPARE(control.button()->isEnabled(), enabled);
        // `isHidden()` reads the label's own state. `isVisible()` would be false for any child
        // here, because this control is never shown.
        QVERIFY(control.findChild<QLabel *>(QStringLiteral("locationWarning"))->isHidden());
        // A control that cannot be pressed does nothing when confirmed either.
        if (!enabled) {
            // Calling `confirm()` directly goes round the disabled button, so this checks the
            // guard inside `confirm()` itself.
            run(control.confirm());
            QCOMPARE(calls, 0);
        }
    }

    // One control goes through three rounds: cancelled, confirmed, and confirmed with an action
    // that fails. `calls` runs on through all three, so it is 0, then 1, then 2. The control sits
    // in a `PageWindow` because its dialog opens over the navigator's host.
    void shiftControlConfirmation()
    {
        int calls = 0;
        auto *control = new ShiftControl({ false, false, true, false, [&calls]() { return succeed(&calls); } });
        PageWindow w(control);
        QVERIFY(!control->findChild<QLabel *>(QStringLiteral("locationWarning"))->isHidden());

        // Cancelling leaves the shift untouched and the button usable again.
        QCoro::Task<> first = control->confirm();
        // A `QCoro::Task` starts at once and runs to its first suspension, so the dialog is
        // already open when `confirm()` returns and no waiting is needed.
        QVERIFY(w.dialogOpen());
        QVERIFY(control->confirming());
        // The busy input is false here: an open confirmation alone gives the control the busy
        // label and disables it.
        QCOMPARE(control->button()->text(), QStringLiteral("Procesando…"));
        QVERIFY(!control->button()->isEnabled());
        run(control->confirm()); // a second press while confirming does nothing
        QTest::mouseClick(w.button(QStringLiteral("Cancelar")), Qt::LeftButton);
        run(std::move(first));
        QCOMPARE(calls, 0);
        QVERIFY(!control->confirming());
        QVERIFY(control->button()->isEnabled());

        // Yes runs the action once.
        QCoro::Task<> second = control->confirm();
        // The wording of the yes button follows the running state. It is "Sí, empezar" while no
        // shift runs and "Sí, finalizar" once `setInputs` has made the shift active.
        QVERIFY(w.button(QStringLiteral("Sí, empezar")));
        QTest::mouseClick(w.button(QStringLiteral("Sí, empezar")), Qt::LeftButton);
        run(std::move(second));
        QCOMPARE(calls, 1);
        QVERIFY(!control->confirming());

        // Finishing asks its own question, and an error of the action reaches the caller with the control idle.
        control->setInputs({ true, false, false, false, [&calls]() { return failWith(&calls); } });
        QCoro::Task<> third = control->confirm();
        QTest::mouseClick(w.button(QStringLiteral("Sí, finalizar")), Qt::LeftButton);
        bool failed = false;
        // The exception is held in the task until it is awaited, so only `run` can throw here, not
        // the click that started the action.
        try {
            run(std::move(third));
        } catch (const QuorvaneApiException &) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(calls, 2);
        QVERIFY(!control->confirming());
        QCOMPARE(control->button()->text(), QStringLiteral("Finalizar jornada"));
    }

    // The last constructor argument says that an end is already waiting to be sent. The page then
    // starts finished, without the button to end the shift, but still offers to reconnect. The
    // client is null because this test records nothing.
    void offlineShiftStartsFinishedWhenEndPending()
    {
        auto *page
            = new OfflineShiftPage(nullptr, QStringLiteral("7"), shiftEndingAt("2026-03-02T20:00:00Z"), {}, true);
        PageWindow w(page);
        QVERIFY(page->finished());
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("shiftStatus"))->text(),
            QStringLiteral("Fin de jornada pendiente de sincronización."));
        QVERIFY(!w.button(QStringLiteral("Finalizar jornada")));
        QVERIFY(w.button(QStringLiteral("Reintentar")));
    }

    void offlineShiftFinishByButton()
    {
        // With the clock fixed at 10:00 UTC the planned end at 20:00 is still ahead, so only the
        // button can finish the shift, and the recorded time can be compared exactly.
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc()));
        LocalClient client;
        auto *page = new OfflineShiftPage(
            client.api.get(), QStringLiteral("7"), shiftEndingAt("2026-03-02T20:00:00Z"), {}, false);
        PageWindow w(page);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("shiftStatus"))->text(),
            QStringLiteral("La jornada continúa sin Internet. Los puntos GPS se guardan en este dispositivo."));
        QTest::mouseClick(w.button(QStringLiteral("Finalizar jornada")), Qt::LeftButton);
        QVERIFY(w.dialogOpen());
        QTest::mouseClick(w.button(QStringLiteral("Cancelar")), Qt::LeftButton);
        // The page started the confirmation itself, so the test holds no task to run. It has to
        // let the event loop turn until the answer has taken effect.
        QTRY_VERIFY(!w.dialogOpen());
        QVERIFY(!page->finished());

        QTest::mouseClick(w.button(QStringLiteral("Finalizar jornada")), Qt::LeftButton);
        QTest::mouseClick(w.button(QStringLiteral("Sí, finalizar")), Qt::LeftButton);
        QTRY_VERIFY(page->finished());
        QTRY_VERIFY(!w.button(QStringLiteral("Finalizar jornada")));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("shiftStatus"))->text(),
            QStringLiteral("Fin de jornada pendiente de sincronización."));
        QVERIFY(!page->locationPending());
        // The end is kept on the device, at the moment it was pressed, until it can be sent.
        const auto record = run(client.api->pendingShiftEndRecord(QStringLiteral("7")));
        QVERIFY(record);
        QCOMPARE(record->value("shift_id").toString(), QStringLiteral("55"));
        // Both sides are compared as instants, not as text, so the way the record writes fractions
        // or the offset does not matter.
        QCOMPARE(QDateTime::fromString(record->value("finished_at").toString(), Qt::ISODateWithMs),
            QDateTime(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc()));
        // A second finish (the end check after the button) records nothing more.
        Clock::advanceForTesting(60000);
        // The clock has moved on since the first finish. If this call wrote a new record,
        // `finished_at` would no longer match the one read before.
        run(page->finish());
        QCOMPARE(run(client.api->pendingShiftEndRecord(QStringLiteral("7")))->value("finished_at"),
            record->value("finished_at"));
        // Destroys the page while the client it points to is still alive. `w.navigator` is
        // dangling from here on.
        w.window.reset();
    }

    // An end that cannot be kept drops the cached shift and shows the location warning; the page stays finished.
    void offlineShiftEndNotKept()
    {
        // Declared before the client, so that it outlives it. The client's own in-memory store
        // stays unused in this test.
        FailingWrites store;
        LocalClient client(&store);
        auto *page = new OfflineShiftPage(
            client.api.get(), QStringLiteral("7"), shiftEndingAt("2026-03-02T20:00:00Z"), {}, false);
        PageWindow w(page);
        run(page->finish());
        QVERIFY(page->finished());
        QVERIFY(page->locationPending());
        QVERIFY(!page->findChild<QLabel *>(QStringLiteral("locationWarning"))->isHidden());
        // Writes fail in this store but removals work, so the cached shift can still be dropped.
        // The list of removed keys is the proof that it was.
        QVERIFY(store.removed.contains(QuorvaneApi::activeShiftKey(QStringLiteral("7"))));
        QVERIFY(!w.button(QStringLiteral("Finalizar jornada")));
        w.window.reset();
    }

    // The end check finishes the shift by itself once its end has passed, without a dialog; not before.
    void offlineShiftEndsByItself_data()
    {
        QTest::addColumn<QString>("endsAt");
        QTest::addColumn<bool>("finishes");
        QTest::newRow("end passed") << "2026-03-02T09:59:59Z" << true;
        // 11:00 at +01:00 is 10:00 UTC, the very moment the clock is fixed at. The comparison
        // therefore includes equality: an end at or before now finishes the shift.
        QTest::newRow("end exactly now") << "2026-03-02T11:00:00+01:00" << true;
        // Read as UTC, 10:30 is still half an hour ahead. Read as local time in a zone one hour
        // east of UTC, it would be 09:30 UTC and would wrongly finish the shift.
        QTest::newRow("end without offset is UTC") << "2026-03-02T10:30:00" << false;
        QTest::newRow("end ahead") << "2026-03-02T10:00:01Z" << false;
        QTest::newRow("no end") << "" << false;
    }
    void offlineShiftEndsByItself()
    {
        QFETCH(QString, endsAt);
        QFETCH(bool, finishes);
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc()));
        LocalClient client;
        auto *page = new OfflineShiftPage(client.api.get(), QStringLiteral("7"), shiftEndingAt(endsAt), {}, false);
        PageWindow w(page);
        // The check is called by hand, so the test does not wait for a timer of the page.
        page->endTick();
        QTRY_COMPARE(page->finished(), finishes);
        QVERIFY(!w.dialogOpen());
        // A finish must also leave a stored end, and a shift that goes on must leave none.
        QCOMPARE(run(client.api->pendingShiftEnd(QStringLiteral("7"))).has_value(), finishes);
        w.window.reset();
    }

    void offlineShiftReconnectsOnce()
    {
        int calls = 0;
        bool fail = true;
        // The gate holds the reconnection in mid-flight until the test opens it. It is shared
        // because both the page's callback and the suspended coroutine keep hold of it.
        auto gate = std::make_shared<Completion<bool>>();
        auto *page = new OfflineShiftPage(
            nullptr, QStringLiteral("7"), shiftEndingAt("2026-03-02T20:00:00Z"),
            [&calls, &fail, gate]() -> QCoro::Task<> {
                // The inner lambda captures nothing and takes its state as parameters, because
                // parameters are copied into the coroutine frame. Captures would live in the
                // temporary lambda object, which is gone by the time the coroutine resumes.
                return [](int *n, bool *f, std::shared_ptr<Completion<bool>> g) -> QCoro::Task<> {
                    ++*n;
                    co_await *g;
                    if (*f)
                        throw QuorvaneApiException(QStringLiteral("Sin conexión"));
                }(&calls, &fail, gate);
            },
            false);
        PageWindow w(page);
        QTest::mouseClick(w.button(QStringLiteral("Reintentar")), Qt::LeftButton);
        QVERIFY(page->reconnecting());
        QVERIFY(!w.button(QStringLiteral("Reintentar"))->isEnabled());
        run(page->reconnect()); // a second try while one runs does nothing
        QCOMPARE(calls, 1);
        // Opening the gate resumes the coroutine, which then reads `fail` and throws. The failure
        // has to end the reconnecting state just as a success would.
        gate->complete(true);
        QTRY_VERIFY(!page->reconnecting());
        QVERIFY(w.button(QStringLiteral("Reintentar"))->isEnabled()); // a failed reconnection leaves the page usable
        QVERIFY(!page->finished());
    }

    void offlineStartupPage_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in: offline files offered") << true;
        QTest::newRow("signed out: no offline files") << false;
    }
    // The page gets its message in Spanish, as the server writes it, while the interface is in
    // English, so the label shows whether the text was translated.
    void offlineStartupPage()
    {
        QFETCH(bool, signedIn);
        FakeBackend backend;
        MemorySecureStorage storage;
        QuorvaneApiOptions options;
        options.baseUrl = backend.baseUrl().toString();
        options.extraCaPem = FakeBackend::caCertificatePem();
        options.storage = &storage;
        QuorvaneApi api(options);
        if (signedIn) {
            // The token must be in the store before `restore()` reads it. Without this step the
            // client stays signed out and the page offers no local library.
            run(storage.write(QStringLiteral("quorvane_access_token"), tokenExpiringIn(3600)));
            run(api.restore());
        }
        UiStrings::setCurrentLanguage(QStringLiteral("en"));
        int retries = 0;
        auto *page = new OfflineStartupPage(&api,
            QStringLiteral("No se pudo conectar con Quorvane. Tu sesión se conserva."), [&retries]() { ++retries; });
        PageWindow w(page);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("offlineMessage"))->text(),
            UiStrings::serverError(QStringLiteral("No se pudo conectar con Quorvane. Tu sesión se conserva.")));
        // The comparison above would also pass if `serverError` returned the Spanish text
        // unchanged. The English beginning proves that a translation took place.
        QVERIFY(
            page->findChild<QLabel *>(QStringLiteral("offlineMessage"))->text().startsWith(QStringLiteral("Could")));
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("retry")), Qt::LeftButton);
        QCOMPARE(retries, 1);
        auto *library = page->findChild<QPushButton *>(QStringLiteral("localLibrary"));
        QCOMPARE(library != nullptr, signedIn);
        if (library) {
            QTest::mouseClick(library, Qt::LeftButton);
            // The start page stays at the bottom of the stack, so the library makes the depth 2.
            QCOMPARE(w.navigator->depth(), 2);
            QCOMPARE(w.navigator->currentPage()->objectName(), QStringLiteral("localLibraryPage"));
        }
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        w.window.reset();
    }
};

// Supplies `main()` and the application object. The `.moc` include after it is needed because a
// `Q_OBJECT` class is declared in a .cpp file.
QTEST_MAIN(TestShiftPages)
#include "test_shift_pages.moc"
