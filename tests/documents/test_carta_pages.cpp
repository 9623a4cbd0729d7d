// The carta de porte preview, the trip documents page and the manual documents list against the in-process fake
// backend, with a private offline library folder; the paths they build as tables.

#include "api/api_test_support.h"
#include "media/media_test_support.h"
#include "support/images.h"

#include "platform/file_dialogs.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "platform/transient_message.h"
#include "quorvane/documents/albaran_page.h"
#include "quorvane/documents/carta_preview_page.h"
#include "quorvane/documents/manual_carta_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/media/local_library_page.h"

#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <atomic>

using namespace quorvane;
using namespace quorvane::test;

namespace {

QByteArray pngBytes()
{
    return quorvane::test::plainPng(20, 30, Qt::white);
}

// Each test builds its own fixture, so no request, saved name or stored file carries over to the
// next one. The backend handlers read pages, documents and manual through the captured pointer, at
// the moment a request arrives. A test therefore sets them before it starts the load that should
// see them, and may change them between two loads, as tripDocuments does. A handler registered
// again by a test takes the place of the one set here.
struct DocumentsFixture
{
    DocumentsFixture()
    {
        // The token names member 12. The client's local media scope follows the session: signing
        // in later with another member gives a different scope, which
        // aSessionChangeDuringTheSaveWritesNoEntry relies on.
        f.signIn(tokenExpiringIn(3600, QStringLiteral("12")));
        const auto binary = [](const QByteArray &bytes, const char *type) {
            return FakeResponse::bytes(200, QByteArray(type), bytes);
        };
        f.backend.on("GET", "/trips/{id}/deca/{v}", [binary](const FakeRequest &) {
            return binary("%PDF-1.4 demo", "application/pdf");
        });
        f.backend.on("GET", "/trips/{id}/deca/{v}/preview-info", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            // The value goes out exactly as the test set it, with its JSON type kept, so a count
            // that is out of range, fractional or null reaches the page unchanged.
            return FakeResponse::json(200, QJsonObject { { "pages", pages } });
        });
        // The last path part stands for a whole name such as 2.png. Every page gets the same
        // picture, so tests tell the pages apart by the request path or the page number and not by
        // the image.
        f.backend.on("GET", "/trips/{id}/deca/{v}/preview/{n}", [binary](const FakeRequest &) {
            return binary(pngBytes(), "image/png");
        });
        f.backend.on("GET", "/trips/{id}/documents", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, documents);
        });
        f.backend.on("GET", "/trips/{id}/documents/{doc}", [binary](const FakeRequest &) {
            return binary("%PDF-1.4 note", "application/pdf");
        });
        f.backend.on("GET", "/manual-deca", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, manual);
        });
        // No real dialog may open during a test. The name the page proposes is recorded in saved,
        // once per question, and the answer is a path inside the fixture's own folder. The
        // function holds a pointer to this fixture and is kept outside it, so the destructor has
        // to clear it.
        FileDialogs::setTestAnswers({ {}, [this](const QString &name) {
                                          saved << name;
                                          return folder.dir.filePath(QStringLiteral("saved-") + name);
                                      } });
        // An empty page lies at the bottom of the stack, so the tested page is pushed and popped
        // as it would be over another one. The host must be shown, because isVisible() is false
        // for each widget in a window that is not.
        navigator->setRoot(new QWidget);
        navigator->host()->resize(800, 900);
        navigator->host()->show();
    }
    // This body runs before the members are destroyed, so the host and the pages in it go while
    // the client they were given as a plain pointer still exists.
    ~DocumentsFixture()
    {
        FileDialogs::clearTestAnswers();
        delete navigator->host();
    }
    // Only requests that reached the backend count. A total that stays at 1 after a second use is
    // how the tests prove that the stored copy was used.
    int gets(const QString &path) const { return f.count("GET", path); }
    // Without a current message the result is an empty string, so a comparison fails with a
    // readable difference and no null pointer is followed.
    QString message() const
    {
        TransientMessage *m = TransientMessage::current(navigator->host());
        return m ? m->text() : QString();
    }
    // Null until a dialog is open, so callers wait for it with QTRY_VERIFY before they finish it.
    Overlay *dialog() const { return navigator->host()->findChild<Overlay *>(); }

    // Declared before the client on purpose: members are built in this order and destroyed in
    // reverse, so the folder is there before the client and outlasts it.
    MediaFolder folder;
    ApiFixture f;
    QMutex mutex;
    // With two pages a save has to fetch one that the preview has not shown yet: saveOpenAndRemove
    // expects 2 in the entry and one request for page 2.
    QJsonValue pages = 2;
    QJsonArray documents;
    QJsonArray manual;
    QStringList saved;
    Navigator *navigator = new Navigator;
};

} // namespace

// Tasks are driven in two ways. run() takes one to its end when nothing has to happen in between.
// Where a dialog must be answered or the session changed halfway, the task is kept in a variable,
// the test acts, and then waits for isReady(); run() would wait there for an answer that the test
// could no longer give.
class TestCartaPages : public QObject
{
    Q_OBJECT

private slots:
    // The expected texts are Spanish, so the language is fixed before any page is built. The
    // openers are registered once for the whole run, before saveOpenAndRemove opens a carta from
    // the library.
    void initTestCase()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        CartaPreviewPage::registerOpeners();
    }

    // One path builder for the preview, its library entry and the removal; every id percent-encoded.
    void paths_data()
    {
        QTest::addColumn<QString>("tripId");
        QTest::addColumn<QString>("documentId");
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QString>("base");
        QTest::newRow("trip") << "12" << "501" << "" << "/trips/12/deca/501";
        // Unencoded, these ids would break the path: & becomes %26 and a space %20, so "A&B 1"
        // gives A%26B%201 and "5 0" gives 5%200.
        QTest::newRow("trip id with & and space") << "A&B 1" << "5 0" << ""
                                                  << "/trips/A%26B%201/deca/5%200";
        // A given base path wins and is used as it stands: the document id 9 is not appended a
        // second time and the slashes are not encoded.
        QTest::newRow("manual") << "" << "9" << "/manual-deca/7/versions/9" << "/manual-deca/7/versions/9";
    }
    void paths()
    {
        QFETCH(QString, tripId);
        QFETCH(QString, documentId);
        QFETCH(QString, basePath);
        QFETCH(QString, base);
        // The table writes "no base path" as an empty string, but CartaPaths tells an absent path
        // from a present one, so the empty text has to become nullopt here.
        const CartaPaths paths { tripId, documentId,
            basePath.isEmpty() ? std::nullopt : std::optional<QString>(basePath) };
        QCOMPARE(paths.base(), base);
        QCOMPARE(paths.info(), base + "/preview-info");
        QCOMPARE(paths.endpoint(3), base + "/preview/3.png");
        const QJsonObject entry = paths.entry(3);
        QCOMPARE(entry.value("kind").toString(), QStringLiteral("carta"));
        // The key is written for manual documents alone. Its absence tells the reader to build the
        // path from the two ids, so an empty basePath in a trip's entry would reopen it wrongly.
        QCOMPARE(entry.contains("basePath"), !basePath.isEmpty());
        // The library opens the entry with the same paths.
        const CartaPaths reopened { entry.value("tripId").toString(), entry.value("documentId").toString(),
            entry.contains("basePath") ? std::optional<QString>(entry.value("basePath").toString()) : std::nullopt };
        QCOMPARE(reopened.base(), base);
    }

    // Ids may arrive as text or as a number: 7 ends the path as "7". In the query the ampersand
    // matters most, since a plain "a&b c" would end member_id after "a" and start a second
    // parameter.
    void documentPaths()
    {
        const QJsonObject trip { { "id", "A&B 1" } };
        QCOMPARE(albaranTripPath(trip), QStringLiteral("/trips/A%26B%201"));
        QCOMPARE(tripDocumentEndpoint(trip, QJsonObject { { "id", 7 } }), QStringLiteral("/trips/A%26B%201/documents/7"));
        QCOMPARE(manualCartaListPath(QStringLiteral("a&b c")), QStringLiteral("/manual-deca?member_id=a%26b%20c"));
    }

    // The count must be a whole number from 1 to 100: anything else makes every page fail to open.
    void pageCounts_data()
    {
        // The column holds a QJsonValue and not an int, because the rows differ in JSON type as
        // well as in size.
        QTest::addColumn<QJsonValue>("pages");
        QTest::addColumn<int>("count"); // 0: the page fails
        QTest::newRow("0") << QJsonValue(0) << 0;
        QTest::newRow("101") << QJsonValue(101) << 0;
        // A fraction must be refused and not cut down to 2, which would open the document with a
        // page missing.
        QTest::newRow("2.5") << QJsonValue(2.5) << 0;
        // A default QJsonValue is null, so the answer still has the key pages, with null as its
        // value.
        QTest::newRow("missing") << QJsonValue() << 0;
        // JSON has one number type, so 3.0 is the whole number 3 and is accepted.
        QTest::newRow("3.0") << QJsonValue(3.0) << 3;
    }
    void pageCounts()
    {
        QFETCH(QJsonValue, pages);
        QFETCH(int, count);
        DocumentsFixture fx;
        fx.pages = pages;
        auto *page = new CartaPreviewPage(fx.f.api.get(), "12", "501");
        // The spy is attached before the push, so a signal sent early is not lost. The signal is
        // awaited before the cases part, so it has to come for a failed page too.
        QSignalSpy shown(page, &CartaPreviewPage::imageShown);
        fx.navigator->push(page);
        QTRY_VERIFY(!shown.isEmpty());
        auto *failure = page->findChild<QLabel *>("cartaPreviewFailure");
        auto *next = page->findChild<QToolButton *>("cartaPreviewNext");
        if (count == 0) {
            QVERIFY(failure->isVisible());
            QCOMPARE(failure->text(), QStringLiteral("No se pudo abrir esta página."));
            // A failed count leaves the page at 1 of 1, which is why the button to the next page
            // is off.
            QCOMPARE(page->pageCount(), 1);
            QVERIFY(!next->isEnabled());
            run(page->save());
            QCOMPARE(fx.message(), QStringLiteral("No se pudo completar la descarga. Puedes reintentar."));
            return;
        }
        QVERIFY(!failure->isVisible());
        QCOMPARE(page->pageCount(), count);
        QCOMPARE(page->findChild<QLabel *>("cartaPreviewPage")->text(), QStringLiteral("Página 1 de 3"));
        QVERIFY(next->isEnabled());
        QTest::keyClick(page, Qt::Key_Right);
        QCOMPARE(page->page(), 2);
        QTest::keyClick(page, Qt::Key_PageUp);
        QCOMPARE(page->page(), 1);
    }

    // Saving keeps every page and one library entry; the library opens it in the preview; after the removal the
    // preview says the file is no longer on the device.
    void saveOpenAndRemove()
    {
        DocumentsFixture fx;
        auto *page = new CartaPreviewPage(fx.f.api.get(), "12", "501");
        QSignalSpy shown(page, &CartaPreviewPage::imageShown);
        fx.navigator->push(page);
        QTRY_VERIFY(!shown.isEmpty());
        run(page->save());
        QCOMPARE(fx.message(), QStringLiteral("Disponible sin conexión"));
        run(page->save()); // a second save replaces the entry
        const QString scope = fx.f.api->localMediaScope();
        const QList<QJsonObject> entries = run(readLocalLibrary(scope));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().value("original").toString(), QStringLiteral("/trips/12/deca/501"));
        QCOMPARE(entries.first().value("pages").toInt(), 2);
        // Two saves and still one request for page 2: the second save reuses what the first one
        // stored.
        QCOMPARE(fx.gets("/trips/12/deca/501/preview/2.png"), 1);
        fx.navigator->pop();

        // The offline library opens the carta in the preview page, from the device.
        auto *library = new LocalLibraryPage(fx.f.api.get());
        fx.navigator->push(library);
        // The task is kept while the preview is in use, and is expected to be finished only after
        // the removal below.
        QCoro::Task<> opened = library->open(entries.first());
        CartaPreviewPage *preview = nullptr;
        QTRY_VERIFY((preview = qobject_cast<CartaPreviewPage *>(fx.navigator->currentPage())));
        QCOMPARE(preview->paths().base(), QStringLiteral("/trips/12/deca/501"));
        QTRY_VERIFY(!preview->loading());
        // Page 1 was fetched when the first preview opened. The count has not moved, so this
        // preview was drawn from the device.
        QCOMPARE(fx.gets("/trips/12/deca/501/preview/1.png"), 1);

        QCoro::Task<> removal = preview->remove();
        QTRY_VERIFY(fx.dialog());
        fx.dialog()->finish(true);
        QTRY_VERIFY(removal.isReady());
        QTRY_VERIFY(opened.isReady());
        QVERIFY(run(readLocalLibrary(scope)).isEmpty());

        // The device answers at once: the failure may be shown before the page is pushed.
        auto *again = new CartaPreviewPage(fx.f.api.get(), "12", "501");
        // The backend would still serve these pages. The text expected below shows that a removal
        // is remembered and a new preview does not quietly fetch the file again.
        fx.navigator->push(again);
        QTRY_COMPARE(again->findChild<QLabel *>("cartaPreviewFailure")->text(),
            QStringLiteral("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo."));
    }

    // Another member signs in while the pages are being stored: no entry is written under either scope.
    void aSessionChangeDuringTheSaveWritesNoEntry()
    {
        DocumentsFixture fx;
        // This replaces the fixture's handler. The delay on each picture leaves time to sign in as
        // another member while the save is still waiting for them.
        fx.f.backend.on("GET", "/trips/{id}/deca/{v}/preview/{n}", [](const FakeRequest &) {
            return FakeResponse::bytes(200, "image/png", pngBytes()).withDelay(300);
        });
        const QString first = fx.f.api->localMediaScope();
        auto *page = new CartaPreviewPage(fx.f.api.get(), "12", "501");
        fx.navigator->push(page);
        QCoro::Task<> save = page->save();
        QTRY_VERIFY(fx.gets("/trips/12/deca/501/preview-info") >= 1);
        // The save began under the first scope and now finds another one. It has to end as a
        // failed download and also clear its busy state, or the page could not be used again.
        fx.f.signIn(tokenExpiringIn(3600, QStringLiteral("13")));
        QVERIFY(fx.f.api->localMediaScope() != first);
        QTRY_VERIFY(save.isReady());
        QCOMPARE(fx.message(), QStringLiteral("No se pudo completar la descarga. Puedes reintentar."));
        QVERIFY(run(readLocalLibrary(first)).isEmpty());
        QVERIFY(run(readLocalLibrary(fx.f.api->localMediaScope())).isEmpty());
        QVERIFY(!page->busy());
    }

    // A trip without documents; a document fetched once however often it is downloaded, one export entry; after
    // the local copy was removed a download says the file is not on the device.
    void tripDocuments()
    {
        DocumentsFixture fx;
        bool decaOpened = false;
        auto *page = new AlbaranPage(fx.f.api.get(), QJsonObject { { "id", 12 }, { "reference", "R-12" } },
            [&decaOpened]() { decaOpened = true; });
        fx.navigator->push(page);
        QTRY_VERIFY(!page->loading());
        QVERIFY(page->findChild<QLabel *>("albaranEmpty"));
        page->findChild<QPushButton *>("albaranOpenDeca")->click();
        QVERIFY(decaOpened);

        // The second element is no object and has to be dropped, so one document remains. The
        // first has neither a title nor a file name, which brings out the fallback texts checked
        // below.
        fx.documents = QJsonArray { QJsonObject { { "id", 7 } }, "not an object" };
        run(page->load());
        QCOMPARE(page->documents().size(), 1);
        QTRY_VERIFY(!page->findChild<QLabel *>("albaranEmpty"));
        QPushButton *row = nullptr;
        QTRY_VERIFY((row = page->findChild<QPushButton *>("albaranDocumentOpen")));
        QCOMPARE(row->text(), QStringLiteral("Documento"));

        const QJsonObject document = page->documents().first();
        run(page->download(document));
        run(page->download(document));
        QCOMPARE(fx.gets("/trips/12/documents/7"), 1);
        // The person is asked where to save on each download, although the bytes are fetched once
        // and the library keeps a single entry.
        QCOMPARE(fx.saved, (QStringList { "documento.pdf", "documento.pdf" }));
        const QList<QJsonObject> entries = run(readLocalLibrary(fx.f.api->localMediaScope()));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().value("title").toString(), QStringLiteral("document.pdf"));
        QCOMPARE(entries.first().value("kind").toString(), QStringLiteral("export"));

        QCoro::Task<> removal = page->remove(document);
        QTRY_VERIFY(fx.dialog());
        fx.dialog()->finish(true);
        QTRY_VERIFY(removal.isReady());
        QCOMPARE(fx.message(), QStringLiteral("Archivo eliminado del dispositivo"));
        run(page->download(document));
        QCOMPARE(page->error().value_or(QString()),
            QStringLiteral("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo."));
        // Still 1: after the removal the download stops at the device and sends no request.
        QCOMPARE(fx.gets("/trips/12/documents/7"), 1);
    }

    // A failed load's line stays after a later successful load, which shows the documents.
    void aLaterSuccessKeepsTheErrorLine()
    {
        DocumentsFixture fx;
        // The handler keeps its own share of the flag, so the flag lives as long as the handler
        // does. It is atomic because the handler may read it while the test changes it.
        auto fail = std::make_shared<std::atomic<bool>>(true);
        fx.f.backend.on("GET", "/trips/{id}/documents", [fail](const FakeRequest &) {
            if (*fail)
                return FakeResponse::json(500, QJsonObject { { "detail", "Servicio no disponible" } });
            return FakeResponse::json(200, QJsonArray { QJsonObject { { "id", 7 } } });
        });
        auto *page = new AlbaranPage(fx.f.api.get(), QJsonObject { { "id", 12 } }, []() {});
        fx.navigator->push(page);
        QTRY_VERIFY(!page->loading());
        QVERIFY(page->error());
        const QString failure = *page->error();
        *fail = false;
        run(page->load());
        QCOMPARE(page->documents().size(), 1);
        QCOMPARE(page->error().value_or(QString()), failure);
        QLabel *line = nullptr;
        QTRY_VERIFY((line = page->findChild<QLabel *>("albaranError")) && line->isVisible());
        // error() keeps the text as the load stored it; the label shows it after
        // UiStrings::serverError, so the two are not compared directly.
        QCOMPARE(line->text(), UiStrings::serverError(failure));
    }

    void manualDocuments()
    {
        DocumentsFixture fx;
        // The first document has no reference, so its row is headed by its id, 12, and the second
        // by MAN-1. The first also shows how the details are written: 2026-03-07 becomes "7 mar
        // 2026" and revision 2 becomes "Versión 2".
        fx.manual = QJsonArray { QJsonObject { { "id", 12 }, { "root_id", 7 }, { "created_at", "2026-03-07" },
                                     { "revision", 2 } },
            QJsonObject { { "id", 13 }, { "root_id", 8 }, { "reference", "MAN-1" }, { "revision", 1 } } };
        auto *page = new ManualCartaPage(fx.f.api.get(), QStringLiteral("a&b c"));
        fx.navigator->push(page);
        QTRY_VERIFY(!page->loading());
        QCOMPARE(fx.f.backend.requests().last().target.contains("member_id=a%26b%20c"), true);
        const QList<QPushButton *> rows = page->findChildren<QPushButton *>("manualCartaRow");
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows.first()->text().startsWith(QStringLiteral("12\n7 mar 2026 · Versión 2")));
        QVERIFY(rows.last()->text().startsWith(QStringLiteral("MAN-1\n")));
    }
};

QTEST_MAIN(TestCartaPages)
#include "test_carta_pages.moc"
