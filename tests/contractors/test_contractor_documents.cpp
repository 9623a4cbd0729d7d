/*
 * Drives a ContractorDocumentsPage in a shown window against a fake backend and checks what it
 * displays, what it sends and when it reloads. A typical test signs in, fills DocumentsBackend,
 * serves it, pushes the page, waits for the first load to end and only then acts. The outcome is
 * judged from two sides: the page's own state and the requests the backend recorded. Work that
 * ends through the event loop is awaited with the QTRY macros. The file picker answers, the clock
 * and the app state are process-wide overrides, so cleanup() puts them back between tests.
 */
#include "contractor_test_support.h"
#include "contractor_tests.h"

#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/file_dialogs.h"
#include "platform/overlay.h"
#include "quorvane/auth/contractor_documents_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "ui/plain_text_checks.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The contractor side of the backend: a session, a document list and the review of member 77, changed by the
// test while the page runs (the handlers run on the backend's threads).
// A keychain that can be locked: writes and removals then fail.
class LockedStorage : public MemorySecureStorage
{
public:
    // Starts unlocked so that a test can store the session's tokens first and make the keychain
    // fail later.
    bool locked = false;
    // As this is a coroutine, the exception is kept in the task and reaches the caller where it
    // awaits the task, not at the call.
    QCoro::Task<> write(QString key, std::optional<QString> value) override
    {
        if (locked)
            throw SecureStorageError(QStringLiteral("locked"));
        co_await MemorySecureStorage::write(std::move(key), std::move(value));
    }
    QCoro::Task<> remove(QString key) override
    {
        if (locked)
            throw SecureStorageError(QStringLiteral("locked"));
        co_await MemorySecureStorage::remove(std::move(key));
    }
};

// Answers for the contractor endpoints. One `documents` array feeds both the contractor's own list
// and the office's review, and an accepted upload is appended to it, so the next read shows the
// new entry. File downloads and logout are not served here; the tests that need them register
// their own handlers.
struct DocumentsBackend
{
    // Guards the fields below. The handlers that use those fields hold it while they build an
    // answer, and a test must hold it to change a field once serve() has run. Fields filled before
    // serve() need no lock, as no handler can read them yet.
    std::mutex mutex;
    // With `approved` false as well, the default keeps a start-up gate on screen: the first load
    // hands nothing over until a test changes these values.
    QString state = "pending_review";
    bool approved = false;
    QJsonArray documents;
    int failStatus = 0; // > 0: every read fails with this status
    // Any value but 200 refuses the upload and leaves `documents` as it was.
    int uploadStatus = 200;
    QString companyName = QStringLiteral("Transportes Alba");

    void serve(FakeBackend &backend)
    {
        backend.on("GET", "/contractors/session", [this](const FakeRequest &) {
            std::lock_guard lock(mutex);
            if (failStatus)
                return FakeResponse::json(failStatus, object(R"({"detail": "Error al leer la sesión."})"));
            return FakeResponse::json(200,
                QJsonObject { { "membership",
                                  QJsonObject { { "id", "31" }, { "role", "contractor" }, { "state", state },
                                      { "documents_approved", approved }, { "full_name", "Ana Ruiz" } } },
                    { "company", QJsonObject { { "id", "4" }, { "name", companyName } } } });
        });
        backend.on("GET", "/contractors/documents", [this](const FakeRequest &) {
            std::lock_guard lock(mutex);
            if (failStatus)
                return FakeResponse::json(failStatus, object(R"({"detail": "Error al leer los documentos."})"));
            return FakeResponse::json(200, documents);
        });
        // The review wraps the list in an object, while the contractor's own endpoint answers with
        // a bare array. The member in the path is not looked at, so any member gets the same
        // documents.
        backend.on("GET", "/contractors/review/{member}", [this](const FakeRequest &) {
            std::lock_guard lock(mutex);
            if (failStatus)
                return FakeResponse::json(failStatus, object(R"({"detail": "Error al leer los documentos."})"));
            return FakeResponse::json(200, QJsonObject { { "documents", documents } });
        });
        backend.on("POST", "/contractors/documents", [this](const FakeRequest &r) {
            std::lock_guard lock(mutex);
            if (uploadStatus != 200)
                return FakeResponse::json(uploadStatus, object(R"({"detail": "Archivo rechazado."})"));
            // The kind travels in the query and the file in the multipart body. A request without
            // a "file" part still gets a record, with an empty file name, instead of a null
            // pointer being read here. The id comes from the list's length before the append: the
            // first upload into an empty list is "up0".
            const FakeMultipartPart *file = r.part("file");
            QJsonObject added { { "id", QString("up%1").arg(documents.size()) }, { "kind", r.query.value("kind") },
                { "filename", file ? file->fileName : QString() }, { "status", "pending" } };
            documents.append(added);
            return FakeResponse::json(200, added);
        });
        // Decisions and the approval are acknowledged without touching `documents`, so a reload
        // after a decision brings the same status back. Tests of these calls look at the recorded
        // requests instead.
        backend.on("POST", "/contractors/review/{member}/documents/{id}", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "ok", true } });
        });
        backend.on("POST", "/contractors/review/{member}/approve", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "ok", true } });
        });
    }

    // Both values change under one lock, so a session answer cannot pair the new state with the
    // old approval.
    void set(const QString &newState, bool newApproved)
    {
        std::lock_guard lock(mutex);
        state = newState;
        approved = newApproved;
    }
};

// Leaving out `validUntil` passes a default QJsonValue, which is null and not undefined, so the
// record then carries "valid_until" as null. Only an undefined value leaves the key out. The file
// name follows the id: "d1" becomes "d1.pdf".
QJsonObject doc(const QString &id, const QString &kind, const QString &status, const QJsonValue &validUntil = {})
{
    QJsonObject record { { "id", id }, { "kind", kind }, { "filename", id + ".pdf" }, { "status", status } };
    if (!validUntil.isUndefined())
        record.insert("valid_until", validUntil);
    return record;
}

// The smallest set used here that makes a review ready(): "identity_proof" is absent and
// approvalActivatesAndCloses() still finds the page ready. Keep the itv at index 2, because
// expiredDocumentCannotBeAccepted() replaces it by position.
QJsonArray allRequiredApproved()
{
    return QJsonArray { doc("d1", "transport_authorization", "approved"), doc("d2", "vehicle_insurance", "approved"),
        doc("d3", "itv", "approved", "2099-01-01T00:00:00Z"), doc("d4", "cargo_insurance", "approved") };
}

// Looks the card up by object name at any depth below the page, so "itv" finds "card_itv"; the
// result is null if there is none.
QWidget *card(QWidget *page, const QString &kind)
{
    return page->findChild<QWidget *>("card_" + kind);
}

// Gives one text for each document row in the card, whether or not the row is visible yet, and an
// empty list for a card without documents. Comparing the whole list therefore also catches a
// surplus row.
QStringList statuses(QWidget *cardWidget)
{
    QStringList found;
    for (QLabel *label : cardWidget->findChildren<QLabel *>("documentStatus"))
        found << label->text();
    return found;
}

// A file for the picker to hand over.
QString pickableFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    // `file` is closed, and its buffer written out, when this function returns, so the content is
    // complete before a picker can offer the path. Empty `bytes` still create a file, which the
    // empty-file test relies on.
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// An empty path plays the member cancelling the picker: the answer is then an empty list. The path
// is captured by value because the picker asks for it after this function has returned.
void answerPicker(const QString &path)
{
    FileDialogTestAnswers answers;
    answers.pick = [path](const QStringList &, bool) { return path.isEmpty() ? QStringList() : QStringList { path }; };
    FileDialogs::setTestAnswers(answers);
}

// Clicks the visible button with this text once it is shown. A document's row is shown one pass of the event loop
// after the page lays it out, so it may not be visible yet when the load that made it has ended.
void click(QWidget *scope, const QString &text)
{
    // When the button never shows, QTRY_VERIFY records the failure and by default returns from
    // this helper only, so the calling test goes on to its next statement.
    QAbstractButton *button = nullptr;
    QTRY_VERIFY((button = buttonWithText(scope, text)) != nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

// The contractor signed in, the backend serving `server`'s documents, and the contractor's own documents page
// pushed (it starts loading).
ContractorDocumentsPage *ownDocumentsPage(ContractorFixture &f, DocumentsBackend &server)
{
    f.signIn();
    // The handlers have to be in place before the push, since the page sends its first read as
    // soon as it is shown.
    server.serve(f.backend);
    return f.push(new ContractorDocumentsPage(f.api.get(), std::nullopt, "", true));
}

// Uploads use the same path with POST and are not counted. The first load makes this 1, so a test
// that expects one reload waits for 2.
int reads(const ContractorFixture &f)
{
    return f.requestsTo("GET", "/contractors/documents").size();
}

} // namespace

// Each test slot builds its own fixture, so tests share nothing but the process-wide overrides. A
// slot ending in _data supplies the rows for the slot with the same stem, which then runs once per
// row. Q_OBJECT inside a .cpp file is the reason for the .moc include at the end.
class ContractorDocumentsTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after each row, also after one that failed halfway, so a test may simply
    // end with the app paused or the clock fixed.
    void cleanup()
    {
        FileDialogs::clearTestAnswers();
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        Clock::resetForTesting();
    }

    void ownFileShowsEveryKind()
    {
        ContractorFixture f;
        f.signIn();
        DocumentsBackend server;
        // Four entries with three different fates. The itv and the insurance get rows in their
        // cards, the plain string is dropped while the list is read, and "tachograph" is kept in
        // documents() but has no card. That is why the count below is 3 although only two
        // documents are displayed.
        server.documents = QJsonArray { doc("d1", "itv", "approved", "2099-05-01T10:00:00Z"),
            doc("d2", "vehicle_insurance", "rejected"), QJsonValue("not a record"),
            doc("d3", "tachograph", "approved") };
        server.serve(f.backend);
        auto *page
            = f.push(new ContractorDocumentsPage(f.api.get(), std::nullopt, "Ana Ruiz", true, [](QJsonObject) {}));
        QTRY_VERIFY(!page->loading());

        QCOMPARE(f.requestsTo("GET", "/contractors/session").size(), 1);
        QCOMPARE(reads(f), 1);
        QCOMPARE(page->documents().size(), 3); // the entry that is not an object is dropped
        QCOMPARE(statuses(card(page, "itv")), QStringList { "Aprobado" });
        // Retried because labelShown() counts visible labels only, whereas the status check above
        // reads labels that may still be hidden.
        QTRY_VERIFY(labelShown(page, "Caduca: 1 may 2099"));
        QCOMPARE(statuses(card(page, "vehicle_insurance")), QStringList { "Rechazado · sube un documento corregido" });
        for (const QString kind : { "transport_authorization", "cargo_insurance", "identity_proof" }) {
            QVERIFY2(statuses(card(page, kind)).isEmpty(), qPrintable(kind));
            QVERIFY(card(page, kind)->findChild<QPushButton *>("upload_" + kind)->isEnabled());
        }
        // The text is read by position, as the second label found in the card, so a label added
        // ahead of it in the card would shift this check.
        QCOMPARE(card(page, "cargo_insurance")->findChildren<QLabel *>().at(1)->text(), QString("Sin documento"));
        // A kind outside the list is not shown anywhere.
        QVERIFY(!labelShown(page, "d3.pdf"));
        QVERIFY(labelShown(page, "Empresa: Transportes Alba"));
        QVERIFY(labelShown(page, "Ana Ruiz"));
        QVERIFY(!page->findChild<QWidget *>("activeLabel")->isVisible());
        QVERIFY(!page->findChild<QWidget *>("backButton")->isVisible()); // the gate has no way back
        QCOMPARE(page->refreshInterval(), ContractorDocumentsPage::refreshIntervalMs);
    }

    // On the start-up gate a load that finds the contractor active with approved documents hands the session over.
    void gateLeavesOnlyWhenActiveAndApproved_data()
    {
        // The first row meets all three conditions and each later row breaks exactly one: the
        // approval, the state, then the gate. Dropping one of these checks from the page thus
        // makes one row fail.
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("approved");
        QTest::addColumn<bool>("gate");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("active and approved") << "active" << true << true << true;
        QTest::newRow("active alone is not enough") << "active" << false << true << false;
        QTest::newRow("approved but pending") << "pending_review" << true << true << false;
        QTest::newRow("not the gate") << "active" << true << false << false;
    }
    void gateLeavesOnlyWhenActiveAndApproved()
    {
        QFETCH(QString, state);
        QFETCH(bool, approved);
        QFETCH(bool, gate);
        QFETCH(bool, leaves);
        ContractorFixture f;
        f.signIn();
        DocumentsBackend server;
        server.serve(f.backend);
        QList<QJsonObject> handed;
        auto *page = f.push(new ContractorDocumentsPage(
            f.api.get(), std::nullopt, "", gate, [&handed](QJsonObject session) { handed << session; }));
        QTRY_VERIFY(!page->loading());
        QVERIFY(handed.isEmpty());

        // Changed only after a first load that handed nothing over, so a handover below must come
        // from the reload that tick() starts.
        server.set(state, approved);
        page->tick();
        QTRY_COMPARE(reads(f), 2);
        // The count can reach 2 while the answer is still on its way to the page. Only when the
        // load has ended does an empty `handed` show that the page decided to stay.
        QTRY_VERIFY(!page->loadInFlight());
        QCOMPARE(handed.size(), leaves ? 1 : 0);
        if (leaves) {
            QCOMPARE(handed[0].value("membership").toObject().value("state").toString(), QString("active"));
            QCOMPARE(handed[0].value("company").toObject().value("name").toString(), QString("Transportes Alba"));
        } else if (state == "active") {
            // Reached by the rows where the member is active but the approval or the gate is
            // missing: the page stays open and shows its active label.
            QVERIFY(page->findChild<QWidget *>("activeLabel")->isVisible());
        }
    }

    void tickLoadsOnlyWhenCurrentInForegroundAndIdle_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("loads");
        QTest::newRow("current") << "current" << true;
        QTest::newRow("covered by another page") << "covered" << false;
        QTest::newRow("in the background") << "background" << false;
        QTest::newRow("upload dialog open") << "dialog" << false;
        QTest::newRow("start-up gate inside the first page") << "embedded" << true;
        QTest::newRow("start-up gate covered by another page") << "embedded covered" << false;
    }
    void tickLoadsOnlyWhenCurrentInForegroundAndIdle()
    {
        QFETCH(QString, situation);
        QFETCH(bool, loads);
        QTemporaryDir dir;
        ContractorFixture f;
        f.signIn();
        DocumentsBackend server;
        server.serve(f.backend);
        ContractorDocumentsPage *page = nullptr;
        // startsWith() catches both embedded rows. Here the page is not pushed but sits inside the
        // navigator's root page, so it cannot be the current page itself and has to judge by the
        // page that contains it.
        if (situation.startsWith("embedded")) {
            // As the root shows it: a part of the first page.
            page = new ContractorDocumentsPage(f.api.get(), std::nullopt, "", true);
            auto *layout = new QVBoxLayout(f.root);
            layout->addWidget(page);
            page->show();
        } else {
            page = f.push(new ContractorDocumentsPage(f.api.get(), std::nullopt, "", true));
        }
        QTRY_VERIFY(!page->loading());

        QCoro::Task<QVariant> covering;
        // Matches "covered" and "embedded covered", so the same blank page is pushed over a pushed
        // documents page and over the root that contains one.
        if (situation.endsWith("covered")) {
            covering = f.navigator->push(new QWidget);
            QCoreApplication::processEvents();
        } else if (situation == "background") {
            AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Paused);
        } else if (situation == "dialog") {
            // The upload is left waiting at its expiry question, which keeps the page busy() while
            // tick() is called.
            answerPicker(pickableFile(dir, "seguro.pdf", "%PDF-1.4"));
            page->upload("itv");
            QTRY_VERIFY(buttonWithText(page, "Sin fecha") != nullptr);
            QVERIFY(page->busy());
        }
        // Taken after the situation has been set up, so the comparison below counts only what
        // tick() causes.
        const int before = reads(f);
        page->tick();
        // Compared with no pass of the event loop in between: a load has to be marked as running
        // before tick() returns. In the rows that must not load, the unchanged count below
        // confirms that nothing was sent.
        QCOMPARE(page->loadInFlight(), loads);
        QTRY_VERIFY(!page->loadInFlight());
        QCOMPARE(reads(f), before + (loads ? 1 : 0));
        if (situation == "dialog") {
            // Answers the open question so that the upload ends before the fixture is taken down.
            click(page, "Cancelar");
            QTRY_VERIFY(!page->busy());
        }
    }

    void returnToForegroundLoadsAtOnce()
    {
        ContractorFixture f;
        DocumentsBackend server;
        auto *page = ownDocumentsPage(f, server);
        QTRY_VERIFY(!page->loading());
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Paused);
        QVERIFY(!page->resumed());
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        QVERIFY(page->resumed());
        // Nothing calls tick() here. The first load was read 1, the pause added none, and the
        // second read comes from the return to the foreground.
        QTRY_COMPARE(reads(f), 2);
    }

    void timerDrivesTheReloads()
    {
        ContractorFixture f;
        DocumentsBackend server;
        auto *page = ownDocumentsPage(f, server);
        QTRY_VERIFY(!page->loading());
        // At 5 ms between ticks, the first load plus two timer reloads reach 3 well within the
        // time QTRY_VERIFY allows. The test asks for at least 3 because the timer keeps firing.
        page->setRefreshIntervalForTesting(5);
        QTRY_VERIFY(reads(f) >= 3);
    }

    void failedLoads_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("silent load changes nothing") << true;
        QTest::newRow("refresh shows the error") << false;
    }
    void failedLoads()
    {
        QFETCH(bool, silent);
        ContractorFixture f;
        f.signIn();
        DocumentsBackend server;
        server.documents = QJsonArray { doc("d1", "itv", "approved") };
        server.serve(f.backend);
        auto *page = f.push(new ContractorDocumentsPage(f.api.get(), std::nullopt, "", true));
        QTRY_VERIFY(!page->loading());
        {
            // The braces release the mutex before the reload starts; the handlers need it to
            // answer, so holding it while waiting below would stall them. The list is emptied too,
            // so the one document still found afterwards can only be the one from the first load.
            std::lock_guard lock(server.mutex);
            server.failStatus = 500;
            server.documents = QJsonArray();
        }
        if (silent)
            page->tick();
        else
            click(page, "Actualizar estado");
        QTRY_COMPARE(reads(f), 2);
        QTRY_VERIFY(!page->loadInFlight());
        QCOMPARE(page->documents().size(), 1);
        QCOMPARE(page->errorText().has_value(), !silent);
        QCOMPARE(page->findChild<QLabel *>("errorLabel")->isVisible(), !silent);
    }

    void uploadWithoutDate()
    {
        QTemporaryDir dir;
        ContractorFixture f;
        DocumentsBackend server;
        auto *page = ownDocumentsPage(f, server);
        QTRY_VERIFY(!page->loading());
        // The content holds a non-ASCII letter, and the file name a space and an upper-case
        // extension. The bytes and the name must arrive unchanged, and ".PDF" must still be sent
        // as application/pdf.
        const QByteArray bytes("%PDF-1.4 seguro del camión");
        answerPicker(pickableFile(dir, "Seguro 2026.PDF", bytes));

        QTest::mouseClick(page->findChild<QPushButton *>("upload_vehicle_insurance"), Qt::LeftButton);
        QTRY_VERIFY(buttonWithText(page, "Sin fecha") != nullptr);
        QVERIFY(page->picking());
        QVERIFY(!page->findChild<QProgressBar *>()->isVisible()); // no progress while choosing
        click(page, "Sin fecha");
        // busy() lasts until the list has been read again after the upload, which is why the
        // second read is compared below without waiting.
        QTRY_VERIFY(!page->busy());

        const QList<FakeRequest> uploads = f.requestsTo("POST", "/contractors/documents");
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads[0].query.value("kind"), QString("vehicle_insurance"));
        // Without a date the parameter is left out altogether, not sent empty.
        QVERIFY(!uploads[0].query.contains("valid_until"));
        const FakeMultipartPart *file = uploads[0].part("file");
        QVERIFY(file);
        QCOMPARE(file->fileName, QString("Seguro 2026.PDF"));
        QCOMPARE(file->contentType, QString("application/pdf"));
        QCOMPARE(file->data, bytes);
        // The list is read again and shows the new document.
        QCOMPARE(reads(f), 2);
        QCOMPARE(statuses(card(page, "vehicle_insurance")), QStringList { "Pendiente de revisión" });
        QVERIFY(!page->errorText());
    }

    // The session's client gone while the expiry question is open: the upload is not sent, the page says to sign in
    // again and can be used.
    void uploadAfterTheClientIsGone()
    {
        QTemporaryDir dir;
        ContractorFixture f;
        DocumentsBackend server;
        auto *page = ownDocumentsPage(f, server);
        QTRY_VERIFY(!page->loading());
        answerPicker(pickableFile(dir, "seguro.pdf", "%PDF-1.4"));
        page->upload("itv");
        QTRY_VERIFY(buttonWithText(page, "Sin fecha") != nullptr);
        // Destroyed while upload() waits for an answer, so the page meets the missing client only
        // after the question is closed. The fixture's destructor later resets a pointer that is
        // already empty, which does nothing.
        f.api.reset();
        click(page, "Sin fecha");
        QTRY_VERIFY(!page->busy());
        QCOMPARE(page->errorText(), std::optional<QString>(QStringLiteral("Vuelve a iniciar sesión.")));
        QVERIFY(f.requestsTo("POST", "/contractors/documents").isEmpty());
    }

    void uploadWithExpiryDate()
    {
        // Fixed before the page exists, so that "today", which is both the preselected and the
        // earliest date in the calendar, is known to be 15 June 2026.
        Clock::setNowForTesting(QDateTime(QDate(2026, 6, 15), QTime(10, 0), Qt::UTC));
        QTemporaryDir dir;
        ContractorFixture f;
        DocumentsBackend server;
        auto *page = ownDocumentsPage(f, server);
        QTRY_VERIFY(!page->loading());
        answerPicker(pickableFile(dir, "itv.png", "png-bytes"));

        page->upload("itv");
        click(page, "Elegir fecha");
        QCalendarWidget *calendar = nullptr;
        QTRY_VERIFY((calendar = f.window->findChild<QCalendarWidget *>()) != nullptr);
        QCOMPARE(calendar->selectedDate(), QDate(2026, 6, 15));
        QCOMPARE(calendar->minimumDate(), QDate(2026, 6, 15));
        QCOMPARE(calendar->maximumDate(), QDate(2046, 1, 1));
        calendar->setSelectedDate(QDate(2026, 12, 31));
        click(page, "Aceptar");
        QTRY_VERIFY(!page->busy());

        const QList<FakeRequest> uploads = f.requestsTo("POST", "/contractors/documents");
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads[0].query.value("kind"), QString("itv"));
        // The chosen day is sent as its last second at UTC+1, Spanish winter time: 23:59:59 on 31
        // December is 22:59:59 in UTC. Sending midnight, or the end of the UTC day, would fail
        // here.
        QCOMPARE(uploads[0].query.value("valid_until"), QString("2026-12-31T22:59:59.000Z"));
        QCOMPARE(uploads[0].part("file")->contentType, QString("image/png"));
    }

    void nothingUploadedWhenAChoiceIsCancelled_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("file picker cancelled") << "picker";
        QTest::newRow("expiry question cancelled") << "expiry";
        QTest::newRow("expiry question dismissed") << "escape";
        QTest::newRow("date picker cancelled") << "date";
    }
    void nothingUploadedWhenAChoiceIsCancelled()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        ContractorFixture f;
        DocumentsBackend server;
        auto *page = ownDocumentsPage(f, server);
        QTRY_VERIFY(!page->loading());
        // In the "picker" row the empty path ends the upload at once, so no question appears and
        // none of the branches below runs.
        answerPicker(how == "picker" ? QString() : pickableFile(dir, "a.pdf", "pdf"));

        page->upload("cargo_insurance");
        if (how == "expiry") {
            click(page, "Cancelar");
        } else if (how == "escape") {
            // The question has to be on screen before the key is sent, because buttonWithText()
            // gives null until then and keyClick() needs a widget.
            QTRY_VERIFY(buttonWithText(page, "Sin fecha") != nullptr);
            QTest::keyClick(buttonWithText(page, "Sin fecha"), Qt::Key_Escape);
        } else if (how == "date") {
            click(page, "Elegir fecha");
            QTRY_VERIFY(f.window->findChild<QCalendarWidget *>() != nullptr);
            // Cancelling the date picker gives up the whole upload; it does not fall back to
            // sending the file without a date.
            click(page, "Cancelar");
        }
        QTRY_VERIFY(!page->busy());
        QVERIFY(!page->picking());
        QVERIFY(f.requestsTo("POST", "/contractors/documents").isEmpty());
        // A cancelled choice is not a failure, so no error may appear.
        QVERIFY(!page->errorText());
    }

    void refusedFileOrUploadShowsTheReason_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("uploadStatus");
        QTest::addColumn<QString>("error");
        // The backend would accept this upload, so the message can only come from the page's own
        // check of the file.
        QTest::newRow("empty file") << QByteArray() << 200 << "Archivo vacío o superior al tamaño permitido.";
        QTest::newRow("backend refuses") << QByteArray("pdf") << 422 << "Archivo rechazado.";
    }
    void refusedFileOrUploadShowsTheReason()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, uploadStatus);
        QFETCH(QString, error);
        QTemporaryDir dir;
        ContractorFixture f;
        f.signIn();
        DocumentsBackend server;
        server.uploadStatus = uploadStatus;
        server.documents = QJsonArray { doc("d1", "itv", "approved") };
        server.serve(f.backend);
        auto *page = f.push(new ContractorDocumentsPage(f.api.get(), std::nullopt, "", true));
        QTRY_VERIFY(!page->loading());
        answerPicker(pickableFile(dir, "a.pdf", bytes));
        page->upload("itv");
        // An empty file is refused before the expiry question is asked. Waiting for its button in
        // that row would run into the timeout.
        if (!bytes.isEmpty())
            click(page, "Sin fecha");
        QTRY_VERIFY(!page->busy());
        QCOMPARE(page->errorText().value_or(""), error);
        // errorText() holds the reason as received, while the label shows it passed through
        // UiStrings::serverError(), so the two are compared separately.
        QCOMPARE(page->findChild<QLabel *>("errorLabel")->text(), UiStrings::serverError(error));
        QCOMPARE(page->documents().size(), 1);
    }

    void downloadSavesUnderTheLastNamePart_data()
    {
        QTest::addColumn<bool>("review");
        QTest::addColumn<QString>("path");
        QTest::newRow("own") << false << "/contractors/documents/d 1/file";
        QTest::newRow("review") << true << "/contractors/review/77/documents/d 1/file";
    }
    void downloadSavesUnderTheLastNamePart()
    {
        QFETCH(bool, review);
        QFETCH(QString, path);
        QTemporaryDir dir;
        ContractorFixture f;
        f.signIn();
        DocumentsBackend server;
        // The space in the id has to survive the trip through the URL: the recorded path, which is
        // compared decoded, must contain "d 1" again.
        QJsonObject record = doc("d 1", "itv", "pending");
        // Mixes backslashes with a slash. The save dialog must be offered only what follows the
        // last separator, "itv.pdf", without the folders from the contractor's computer.
        record.insert("filename", "C:\\escaneos\\2026/itv.pdf");
        server.documents = QJsonArray { record };
        server.serve(f.backend);
        const QByteArray content("%PDF-1.7 itv");
        f.backend.on("GET", review ? "/contractors/review/{m}/documents/{id}/file" : "/contractors/documents/{id}/file",
            [content](const FakeRequest &) { return FakeResponse::bytes(200, "application/pdf", content); });
        QString proposed;
        const QString target = dir.filePath("guardado.pdf");
        FileDialogTestAnswers answers;
        answers.save = [&proposed, target](const QString &name) {
            proposed = name;
            return target;
        };
        FileDialogs::setTestAnswers(answers);

        auto *page = f.push(
            new ContractorDocumentsPage(f.api.get(), review ? std::optional<QString>("77") : std::nullopt, "", false));
        QTRY_VERIFY(!page->loading());
        click(page, "Descargar para revisar");
        // Checked straight after the click, so the page must mark itself busy before control
        // returns to the event loop.
        QVERIFY(page->busy());
        // The target is opened only after this wait, when the page has finished writing it.
        QTRY_VERIFY(!page->busy());
        QVERIFY(!page->errorText());
        QCOMPARE(f.requestsTo("GET", path).size(), 1);
        QCOMPARE(proposed, QString("itv.pdf"));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), content);
    }

    // The contractor's own file names, name and company are shown as written, also as the office reviews them.
    void namesShowAsWritten_data()
    {
        QTest::addColumn<bool>("review");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("raw");
        // By default a QLabel guesses from tags that its text is rich text and would render them.
        // Markup in a name then vanishes from view or tries to load a picture, so these values
        // expose a label left on that default.
        const QString picture = QStringLiteral("<img src=\"/nonexistent/quorvane-test.png\">");
        QTest::newRow("file name, reviewed") << true << "filename"
                                             << "<b>itv</b>" + picture + ".pdf";
        QTest::newRow("file name, own") << false << "filename"
                                        << "<b>itv</b>" + picture + ".pdf";
        QTest::newRow("name, reviewed") << true << "name"
                                        << "<b>Ana</b> Ruiz " + picture;
        QTest::newRow("company, own") << false << "company"
                                      << "<i>Transportes</i> Alba";
    }
    void namesShowAsWritten()
    {
        QFETCH(bool, review);
        QFETCH(QString, field);
        QFETCH(QString, raw);
        ContractorFixture f;
        f.signIn();
        DocumentsBackend server;
        QJsonObject document = doc("d1", "itv", "pending");
        if (field == "filename")
            document.insert("filename", raw);
        server.documents = QJsonArray { document };
        if (field == "company")
            server.companyName = raw;
        server.serve(f.backend);
        // The "name" row feeds its markup through the page's constructor; the other rows feed
        // theirs through the backend's answers.
        const QString name = field == "name" ? raw : QStringLiteral("Ana Ruiz");
        auto *page
            = f.push(review ? new ContractorDocumentsPage(f.api.get(), QString("77"), name, false)
                            : new ContractorDocumentsPage(f.api.get(), std::nullopt, name, true, [](QJsonObject) {}));
        QTRY_VERIFY(!page->loading());
        // An empty result means no problem was found. It is retried since document rows may become
        // visible one pass after the load.
        QTRY_VERIFY2(markupProblem(page, raw).isEmpty(), qPrintable(markupProblem(page, raw)));
    }

    void reviewDecisionsNeedTheTick_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accept") << "Aprobar documento" << true;
        QTest::newRow("reject") << "Rechazar" << false;
    }
    void reviewDecisionsNeedTheTick()
    {
        QFETCH(QString, button);
        QFETCH(bool, accepted);
        ContractorFixture f;
        f.signIn();
        DocumentsBackend server;
        // An id with a slash would split into two path segments if it were put into the URL as it
        // is; the raw path checked below must carry it as d%2F9.
        server.documents = QJsonArray { doc("d/9", "itv", "pending") };
        server.serve(f.backend);
        auto *page = f.push(new ContractorDocumentsPage(f.api.get(), QString("77"), "Ana Ruiz", false));
        QTRY_VERIFY(!page->loading());
        QCOMPARE(f.requestsTo("GET", "/contractors/review/77").size(), 1);
        QVERIFY(!page->findChild<QPushButton *>("upload_itv"));
        QVERIFY(page->findChild<QWidget *>("backButton")->isVisible());

        QAbstractButton *decision = nullptr;
        QTRY_VERIFY((decision = buttonWithText(page, button)) != nullptr);
        QVERIFY(!decision->isEnabled());
        // Called directly, past the disabled button, to show that decide() itself refuses a
        // document that has not been ticked.
        run(page->decide(page->documents()[0], accepted)); // not ticked: nothing is sent
        QVERIFY(f.requestsTo("POST", "/contractors/review/77/documents/d/9").isEmpty());

        // The tick spans the form's width; it is clicked on its box, at its left.
        QAbstractButton *tick = buttonWithText(page, "He revisado este documento");
        QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(8, tick->height() / 2));
        QVERIFY(page->isReviewed("d/9"));
        QVERIFY(decision->isEnabled());
        QTest::mouseClick(decision, Qt::LeftButton);
        QTRY_VERIFY(!page->busy());
        const QList<FakeRequest> decisions = f.requestsTo("POST", "/contractors/review/77/documents/d/9");
        QCOMPARE(decisions.size(), 1);
        QCOMPARE(decisions[0].rawPath, QString("/contractors/review/77/documents/d%2F9"));
        QCOMPARE(decisions[0].jsonObject(), (QJsonObject { { "accepted", accepted } }));
        // The initial load and one reload after the decision.
        QCOMPARE(f.requestsTo("GET", "/contractors/review/77").size(), 2);
        // The tick survives the reload of the same document.
        QVERIFY(buttonWithText(page, "He revisado este documento")->property("checked").toBool());
    }

    void expiredDocumentCannotBeAccepted()
    {
        ContractorFixture f;
        f.signIn();
        DocumentsBackend server;
        QJsonArray documents = allRequiredApproved();
        // The stored status stays "approved" and only the date lies in the past. The page must let
        // the date win: it shows "Caducado" and does not count the itv towards ready(), although
        // all four required kinds carry an approval.
        documents[2] = doc("d3", "itv", "approved", "2020-01-01T00:00:00Z");
        server.documents = documents;
        server.serve(f.backend);
        auto *page = f.push(new ContractorDocumentsPage(f.api.get(), QString("77"), "", false));
        QTRY_VERIFY(!page->loading());
        QCOMPARE(statuses(card(page, "itv")), QStringList { "Caducado" });
        page->setReviewed("d3", true);
        QWidget *itv = card(page, "itv");
        // The tick is set, so expiry alone keeps acceptance disabled; rejecting remains possible.
        QVERIFY(!itv->findChild<QPushButton *>("acceptButton")->isEnabled());
        QVERIFY(itv->findChild<QPushButton *>("rejectButton")->isEnabled());
        QVERIFY(!page->ready());
        QVERIFY(!page->findChild<QPushButton *>("approveAllButton")->isEnabled());
        QVERIFY(page->findChild<QLabel *>("missingLabel")->isVisible());
        // Index 2 is the itv, as documents() keeps the backend's order. The direct call bypasses
        // the disabled button and must still send nothing.
        run(page->decide(page->documents()[2], true));
        QVERIFY(f.requestsTo("POST", "/contractors/review/77/documents/d3").isEmpty());
    }

    void approvalActivatesAndCloses_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("approves");
        QTest::newRow("Activar") << "Activar" << true;
        QTest::newRow("Cancelar") << "Cancelar" << false;
    }
    void approvalActivatesAndCloses()
    {
        QFETCH(QString, answer);
        QFETCH(bool, approves);
        ContractorFixture f;
        f.signIn();
        DocumentsBackend server;
        server.documents = allRequiredApproved();
        server.serve(f.backend);
        // An approval closes and deletes the page, and the QPointer turns null when that happens,
        // where a plain pointer would dangle.
        QPointer<ContractorDocumentsPage> page
            = f.push(new ContractorDocumentsPage(f.api.get(), QString("77"), "", false));
        QTRY_VERIFY(!page->loading());
        QVERIFY(page->ready());
        QVERIFY(!page->findChild<QLabel *>("missingLabel")->isVisible());
        QTest::mouseClick(buttonWithText(page, "Aprobar y activar autónomo"), Qt::LeftButton);
        click(page, answer);
        if (approves) {
            // The task from the push finishes when the page closes, with the value it closed with.
            // It is awaited only in this branch, because after "Cancelar" the page stays open and
            // the wait would not end. The move is needed as a task cannot be copied.
            QCOMPARE(run(std::move(f.pushed)), QVariant(true));
            QCOMPARE(f.requestsTo("POST", "/contractors/review/77/approve").size(), 1);
            QTRY_VERIFY(page.isNull());
        } else {
            QTRY_VERIFY(!Overlay::anyOpenIn(f.navigator->host()));
            // The absence of a request cannot be awaited, so this gives a wrongly sent approval a
            // moment to reach the backend before the check.
            QTest::qWait(20);
            QVERIFY(f.requestsTo("POST", "/contractors/review/77/approve").isEmpty());
            QVERIFY(f.navigator->currentPage() == page);
        }
    }

    void signOutFromTheGate()
    {
        ContractorFixture f;
        f.signIn();
        DocumentsBackend server;
        server.serve(f.backend);
        f.backend.on(
            "POST", "/auth/logout", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject()); });
        int logouts = 0;
        auto *page = f.push(new ContractorDocumentsPage(
            f.api.get(), std::nullopt, "", true, [](QJsonObject) {}, [&logouts]() { ++logouts; }));
        QTRY_VERIFY(!page->loading());
        // A second press while signing out does nothing.
        QTest::mouseClick(buttonWithText(page, "Salir"), Qt::LeftButton);
        // Calls the method itself, so it is the page that must ignore the repeat and not merely a
        // disabled button.
        page->signOut();
        QTRY_COMPARE(logouts, 1);
        QVERIFY(!f.api->signedIn());
        // Leaves time for a second callback or request to turn up before both are counted.
        QTest::qWait(50);
        QCOMPARE(logouts, 1);
        QCOMPARE(f.requestsTo("POST", "/auth/logout").size(), 1);
    }

    // A keychain that fails while signing out leaves the member on the gate with the failure shown.
    void signOutFailureIsShown()
    {
        ContractorFixture f;
        DocumentsBackend server;
        server.serve(f.backend);
        // The fixture's own client uses a storage that cannot be locked, so this test builds a
        // second client on the same backend. `storage` is declared before `api` because the client
        // holds a pointer to it and has to be destroyed first.
        LockedStorage storage;
        QuorvaneApiOptions options;
        options.baseUrl = f.backend.baseUrl().toString();
        options.extraCaPem = FakeBackend::caCertificatePem();
        options.storage = &storage;
        auto api = std::make_unique<QuorvaneApi>(options);
        run(storage.write(QStringLiteral("quorvane_access_token"), QStringLiteral("access-1")));
        run(storage.write(QStringLiteral("quorvane_refresh_token"), QStringLiteral("refresh-1")));
        run(api->restore());
        int logouts = 0;
        auto *page = f.push(new ContractorDocumentsPage(
            api.get(), std::nullopt, "", true, [](QJsonObject) {}, [&logouts]() { ++logouts; }));
        QTRY_VERIFY(!page->loading());
        // Locked only now: storing the tokens and restoring the session need a working keychain.
        storage.locked = true;
        QTest::mouseClick(buttonWithText(page, "Salir"), Qt::LeftButton);
        QTRY_VERIFY(page->errorText().has_value());
        QCOMPARE(*page->errorText(), UiStrings::serverError(QString()));
        QVERIFY(!page->busy());
        // The callback must not run, since the session could not be removed.
        QCOMPARE(logouts, 0);
        // The page uses the local `api`, which is destroyed before the fixture at the end of this
        // function, so the window and its pages have to go first.
        f.window.reset();
    }
};

// Expands to a static whose initialiser registers the class, so it is already in the list when
// main() walks through it.
CONTRACTOR_TEST(ContractorDocumentsTest)
#include "test_contractor_documents.moc"
