/*
 * Checks the store of downloaded media and its index: keys, reads, downloads, deletion, file
 * permissions and erasure of a whole account. A file is named by a digest of scope and endpoint, a
 * ".seen" marker beside it records that the item was once present, and the index is itself stored
 * as an item under an endpoint of its own. Each test that touches the disk first creates a
 * MediaFolder, whose raw helpers plant or inspect files without the library. LocalMediaStorage
 * also remembers things in memory, so resetForTesting() stands in for a restart where only the
 * disk may help.
 */
#include "media_test_support.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <sys/stat.h>

using namespace quorvane;
using namespace quorvane::test;

namespace {

const QString scopeA = QStringLiteral("scope-a");
const QString scopeB = QStringLiteral("scope-b");
// The index has a key like other items, so the tests can plant a damaged one or look for its file.
const QString indexEndpoint = QString::fromLatin1(localLibraryEndpoint);

QJsonObject exportEntry(const QString &title)
{
    // "original" is left out on purpose, as the library fills it in from the endpoint.
    return QJsonObject { { "kind", "export" }, { "title", title } };
}

QStringList originals(const QList<LocalMediaEntryRecord> &entries)
{
    QStringList list;
    for (const auto &entry : entries)
        list << entry.value("original").toString();
    return list;
}

} // namespace

class LocalMediaLibraryTest : public QObject
{
    Q_OBJECT
private slots:
    void mediaKeyIsHexDigestOfScopeAndEndpoint()
    {
        // The exact digest is fixed here because it names the files on disk: with another formula,
        // files stored earlier would no longer be found. The key of scope "s" and endpoint "/e" is
        // the SHA-256 of "s|/e" in hex, 64 characters.
        QCOMPARE(mediaKey("s", "/e"),
            QString::fromLatin1(QCryptographicHash::hash("s|/e", QCryptographicHash::Sha256).toHex()));
        QVERIFY(mediaKey(scopeA, "/x") != mediaKey(scopeB, "/x"));
    }

    void indexKeepsOneEntryPerEndpointNewestFirst()
    {
        MediaFolder folder;
        // With no index file yet, reading gives an empty list and no failure.
        QVERIFY(run(readLocalLibrary(scopeA)).isEmpty());

        run(updateLocalLibrary(scopeA, "/a", exportEntry("a.pdf")));
        auto entries = run(readLocalLibrary(scopeA));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0], (QJsonObject { { "kind", "export" }, { "title", "a.pdf" }, { "original", "/a" } }));

        run(updateLocalLibrary(scopeA, "/b", exportEntry("b.pdf")));
        // An entry's own "original" is replaced by the endpoint it is stored under.
        QJsonObject again = exportEntry("a2.pdf");
        again.insert("original", "/elsewhere");
        // "/a" is written again after "/b", so it moves to the front, and its entry is replaced
        // rather than added a second time.
        run(updateLocalLibrary(scopeA, "/a", again));
        entries = run(readLocalLibrary(scopeA));
        QCOMPARE(originals(entries), (QStringList { "/a", "/b" }));
        QCOMPARE(entries[0].value("title").toString(), QStringLiteral("a2.pdf"));

        // Called without an entry, the update removes the endpoint from the index.
        run(updateLocalLibrary(scopeA, "/a"));
        QCOMPARE(originals(run(readLocalLibrary(scopeA))), QStringList { "/b" });
    }

    void nonObjectElementsAreSkippedAndDroppedOnUpdate()
    {
        MediaFolder folder;
        folder.writeRaw(scopeA, indexEndpoint, R"([1, {"original": "/a", "kind": "chat"}, "x", null])");
        QCOMPARE(originals(run(readLocalLibrary(scopeA))), QStringList { "/a" });
        // The endpoint is not listed, yet the index is written back, and the three elements that
        // are not objects disappear: four elements become one.
        run(updateLocalLibrary(scopeA, "/missing"));
        QCOMPARE(QJsonDocument::fromJson(folder.readRaw(scopeA, indexEndpoint)).array().size(), 1);
    }

    void unreadableIndexFailsReadsAndUpdates_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("object") << QByteArray(R"({"original": "/a"})") << "Invalid local library";
        QTest::newRow("number") << QByteArray("5") << "Invalid local library";
        // An empty message means that only the type of the error is checked for this row, not its
        // text.
        QTest::newRow("broken json") << QByteArray("[{") << QString();
        QTest::newRow("bad utf-8") << QByteArray("[\"\xff\xfe\"]") << QString();
    }

    void unreadableIndexFailsReadsAndUpdates()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        MediaFolder folder;
        folder.writeRaw(scopeA, indexEndpoint, content);
        const QString readError = failureText<LocalMediaFormatError>(readLocalLibrary(scopeA));
        // Rows without a message compare no text, so a success or a failure of another kind has to
        // be ruled out here.
        QVERIFY2(!readError.startsWith("other") && readError != "<succeeded>", qPrintable(readError));
        if (!message.isEmpty())
            QCOMPARE(readError, message);
        const QString updateError
            = failureText<LocalMediaFormatError>(updateLocalLibrary(scopeA, "/b", exportEntry("b")));
        // An update has to read the index first and fails in the same way. Going on with an empty
        // list would replace the damaged index and lose its entries.
        QCOMPARE(updateError, readError);
        QCOMPARE(folder.readRaw(scopeA, indexEndpoint), content); // nothing written
    }

    void indexHoldsAtMost5000Entries()
    {
        MediaFolder folder;
        QJsonArray full;
        for (int i = 0; i < localLibraryMaxEntries; ++i)
            full.append(QJsonObject { { "original", QStringLiteral("/e/%1").arg(i) }, { "kind", "export" } });
        // The full index is planted in one write instead of through 5000 updates.
        folder.writeRaw(scopeA, indexEndpoint, QJsonDocument(full).toJson(QJsonDocument::Compact));

        // A new endpoint is refused when the index is full; no older entry is pushed out to make
        // room.
        QCOMPARE(failureText<LocalMediaStateError>(updateLocalLibrary(scopeA, "/new", exportEntry("n"))),
            QStringLiteral("Local library full"));
        QCOMPARE(run(readLocalLibrary(scopeA)).size(), localLibraryMaxEntries);

        // Replacing an endpoint already listed keeps the size and succeeds.
        run(updateLocalLibrary(scopeA, "/e/4999", exportEntry("again")));
        auto entries = run(readLocalLibrary(scopeA));
        QCOMPARE(entries.size(), localLibraryMaxEntries);
        // "/e/4999" was last in the planted list, so finding it first shows that a replacement
        // also counts as the newest.
        QCOMPARE(entries[0].value("original").toString(), QStringLiteral("/e/4999"));

        // Removal still works, and then there is room again.
        run(updateLocalLibrary(scopeA, "/e/0"));
        // One entry was removed and one is added, 5000 - 1 + 1, so the index is exactly full
        // again.
        run(updateLocalLibrary(scopeA, "/new", exportEntry("n")));
        QCOMPARE(run(readLocalLibrary(scopeA)).size(), localLibraryMaxEntries);
    }

    void concurrentIndexUpdatesAllLand()
    {
        MediaFolder folder;
        // A QCoro task starts running when it is called, so all 25 updates are under way before
        // the first is awaited. If they read the index side by side, each would write back a list
        // without the others' entries.
        std::vector<QCoro::Task<>> updates;
        for (int i = 0; i < 25; ++i)
            updates.push_back(updateLocalLibrary(scopeA, QStringLiteral("/doc/%1").arg(i), exportEntry("d")));
        for (auto &update : updates)
            run(std::move(update));
        const QStringList listed = originals(run(readLocalLibrary(scopeA)));
        QCOMPARE(listed.size(), 25);
        // Updates take effect in the order of the calls, so the last one called stands first.
        QCOMPARE(listed.first(), QStringLiteral("/doc/24"));
        QCOMPARE(listed.last(), QStringLiteral("/doc/0"));
    }

    void scopesAreIsolated()
    {
        MediaFolder folder;
        // Both scopes use the same endpoint, so only the scope in the key keeps the two files
        // apart.
        store(scopeA, "/chat/1/file", "bytes of A");
        store(scopeB, "/chat/1/file", "bytes of B");
        run(updateLocalLibrary(scopeA, "/chat/1/file", exportEntry("a")));

        QCOMPARE(run(readLocalMedia(scopeA, "/chat/1/file")).value(), QByteArray("bytes of A"));
        QCOMPARE(run(readLocalMedia(scopeB, "/chat/1/file")).value(), QByteArray("bytes of B"));
        QVERIFY(folder.path(scopeA, "/chat/1/file") != folder.path(scopeB, "/chat/1/file"));
        QVERIFY(run(readLocalLibrary(scopeB)).isEmpty());
    }

    void downloadFetchesOnceAlsoForConcurrentCallers()
    {
        MediaFolder folder;
        int calls = 0;
        auto first = downloadLocalMedia(scopeA, "/doc", fetchOf(&calls, "content"));
        // This call comes while the first is unfinished. It gets the first one's bytes, and its
        // own fetch, which would give "other", does not run.
        auto second = downloadLocalMedia(scopeA, "/doc", fetchOf(&calls, "other"));
        QCOMPARE(run(std::move(first)), QByteArray("content"));
        QCOMPARE(run(std::move(second)), QByteArray("content"));
        // By now the item is stored, so this call is answered from the folder, and the count of
        // fetches stays at 1.
        QCOMPARE(run(downloadLocalMedia(scopeA, "/doc", fetchOf(&calls, "third"))), QByteArray("content"));
        QCOMPARE(calls, 1);
        QVERIFY(folder.hasMarker(scopeA, "/doc"));
        QCOMPARE(folder.readRaw(scopeA, "/doc"), QByteArray("content"));
    }

    void failedFetchLeavesNothing()
    {
        MediaFolder folder;
        int calls = 0;
        const LocalMediaFetch failing = [&calls]() { return failingFetch(&calls); };
        QCOMPARE(
            failureText<std::runtime_error>(downloadLocalMedia(scopeA, "/doc", failing)), QStringLiteral("offline"));
        QVERIFY(!folder.hasFile(scopeA, "/doc"));
        QVERIFY(!folder.hasMarker(scopeA, "/doc"));
        // A marker left by the failed attempt would make this call refuse the item as deleted. The
        // count of 2 is the failed fetch plus this one.
        QCOMPARE(run(downloadLocalMedia(scopeA, "/doc", fetchOf(&calls, "ok"))), QByteArray("ok"));
        QCOMPARE(calls, 2);
    }

    // A document kept as a file: the fetch writes it in place once, later calls and reads name the same file, and
    // a fetch that fails or ends after the scope was erased leaves neither file nor seen marker.
    void documentFilesAreFetchedOnceIntoTheLibrary_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("stored") << "stored";
        QTest::newRow("failed fetch") << "failed";
        QTest::newRow("scope erased while fetching") << "erased";
    }
    void documentFilesAreFetchedOnceIntoTheLibrary()
    {
        QFETCH(QString, outcome);
        MediaFolder folder;
        int calls = 0;
        const bool fail = outcome == QLatin1String("failed");
        // Captures live in the function object and not in the coroutine frame. `fail` is read
        // after the co_await, so the object must still exist then; the target is a parameter taken
        // by value and lives in the frame.
        const LocalMediaFileFetch fetch = [&calls, fail](QString target) -> QCoro::Task<> {
            ++calls;
            QTimer timer;
            timer.setSingleShot(true);
            // The delay makes the fetch suspend, which leaves room for the erasure to run before
            // the file is written.
            timer.start(10);
            co_await timer;
            if (fail)
                throw std::runtime_error("offline");
            QFile out(target);
            out.open(QIODevice::WriteOnly);
            out.write("document bytes");
        };
        // The download starts here, not at the later run(), so the erasure in the "erased" row
        // meets one already in progress.
        auto download = downloadLocalMediaFile(scopeA, "/doc", fetch);
        if (outcome == QLatin1String("erased"))
            run(eraseLocalLibrary(scopeA));
        if (outcome == QLatin1String("stored")) {
            const QString path = run(std::move(download));
            QCOMPARE(path, folder.path(scopeA, "/doc"));
            QCOMPARE(folder.readRaw(scopeA, "/doc"), QByteArray("document bytes"));
            // The second call names the same file without fetching, which the count of 1 below
            // confirms.
            QCOMPARE(run(downloadLocalMediaFile(scopeA, "/doc", fetch)), path);
            QCOMPARE(run(localMediaFile(scopeA, "/doc")).value_or(QString()), path);
            QCOMPARE(calls, 1);
            QVERIFY(folder.hasMarker(scopeA, "/doc"));
            // Erasing the account finds the file.
            run(eraseLocalLibrary(scopeA));
            QVERIFY(!folder.hasFile(scopeA, "/doc"));
            return;
        }
        // A failing fetch passes its own error on to the caller, while an erased scope is reported
        // as LocalMediaMissing.
        if (fail)
            QCOMPARE(failureText<std::runtime_error>(std::move(download)), QStringLiteral("offline"));
        else
            QCOMPARE(failureText<LocalMediaMissing>(std::move(download)), QStringLiteral("LocalMediaMissing"));
        QVERIFY(!folder.hasFile(scopeA, "/doc"));
        QVERIFY(!run(localMediaFile(scopeA, "/doc")).has_value());
        if (fail)
            QVERIFY(!folder.hasMarker(scopeA, "/doc"));
    }

    void readNeverFetchesAndMarksServedItems()
    {
        MediaFolder folder;
        QVERIFY(!run(readLocalMedia(scopeA, "/doc")).has_value());
        // Asking for an item that is not there must not mark it, or a later download would be
        // refused.
        QVERIFY(!folder.hasMarker(scopeA, "/doc"));
        // The file is planted without a marker; reading it successfully is what creates one.
        folder.writeRaw(scopeA, "/doc", "stored earlier");
        QCOMPARE(run(readLocalMedia(scopeA, "/doc")).value(), QByteArray("stored earlier"));
        QVERIFY(run(wasLocalMediaDownloaded(scopeA, "/doc")));
    }

    void deletedItemKeepsItsMarkerAndIsRefused()
    {
        MediaFolder folder;
        store(scopeA, "/doc", "content");
        run(deleteLocalMedia(scopeA, "/doc"));

        QVERIFY(!run(readLocalMedia(scopeA, "/doc")).has_value());
        QVERIFY(run(wasLocalMediaDownloaded(scopeA, "/doc")));
        int calls = 0;
        // A marker without a file means the item was deleted on this device, so the download is
        // refused before its fetch is called.
        QCOMPARE(failureText<LocalMediaMissing>(downloadLocalMedia(scopeA, "/doc", fetchOf(&calls, "again"))),
            QStringLiteral("LocalMediaMissing"));
        QCOMPARE(calls, 0);
    }

    void writesLeaveNoTemporaryFiles()
    {
        MediaFolder folder;
        store(scopeA, "/doc", "content");
        run(updateLocalLibrary(scopeA, "/doc", exportEntry("doc.pdf")));
        run(updateLocalLibrary(scopeA, "/doc", exportEntry("doc2.pdf")));
        for (const QString &name : folder.files()) {
            // The name up to the first dot must be a 64-character key, and nothing but ".seen" may
            // follow. A leftover such as a key with ".tmp" would pass the length check and fail
            // the comparison.
            const QString base = name.section('.', 0, 0);
            QVERIFY2(base.size() == 64 && (name == base || name == base + ".seen"), qPrintable(name));
        }
    }

    // Documents, chat files, their markers and the index are the member's alone, also under a permissive umask and
    // in a folder an earlier version left open; a file that was stored open is closed when it is written again.
    void storedFilesAreReadableByTheMemberOnly()
    {
        // With a mask of 0, files get just the mode the library asks for. The mask belongs to the
        // whole process and is put back before the first check, since a failing check returns at
        // once.
        const mode_t previousMask = ::umask(0);
        MediaFolder folder;
        QDir().mkpath(LocalMediaStorage::folder());
        // Qt's permission flags use one hex digit each for owner, user, group and others, so
        // 0x7777 opens the folder to everyone and 0x6666 below does the same for the index file.
        QFile::setPermissions(LocalMediaStorage::folder(), QFileDevice::Permissions(0x7777));
        folder.writeRaw(scopeA, indexEndpoint, "[]");
        QFile::setPermissions(folder.path(scopeA, indexEndpoint), QFileDevice::Permissions(0x6666));

        store(scopeA, "/doc", "content");
        store(scopeA, "/chat/1/file", "picture");
        run(updateLocalLibrary(scopeA, "/doc", exportEntry("doc.pdf")));
        ::umask(previousMask);

        const auto modeOf = [](const QString &path) {
            struct stat info = {};
            // The mask drops the file type and keeps the permission bits, so 0100600 becomes 0600.
            // A path that cannot be examined gives -1, which matches no expected mode.
            return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
        };
        QCOMPARE(modeOf(LocalMediaStorage::folder()), 0700);
        for (const QString &name : folder.files()) {
            const int mode = modeOf(LocalMediaStorage::folder() + QLatin1Char('/') + name);
            QVERIFY2(mode == 0600, qPrintable(name + QStringLiteral(": ") + QString::number(mode, 8)));
        }
        QCOMPARE(folder.files().size(), 6); // two items, their markers, the index and the list of written files
    }

    // The deleted account's items go, whether they are listed in its index, were used in this run, or were written
    // in an earlier run without an index entry (page images); another account's items stay.
    void erasureRemovesEveryFileOfTheScopeOnly()
    {
        MediaFolder folder;
        // An earlier run: a saved document with its pages, and a chat file listed in the index.
        store(scopeA, "/trips/1/deca/2", "doc");
        // The pages have no index entries of their own; the "pages" count of the document's entry
        // is what leads to them from the index.
        store(scopeA, "/trips/1/deca/2/preview/1.png", "page 1");
        store(scopeA, "/trips/1/deca/2/preview/2.png", "page 2");
        store(scopeA, "/chat/attachments/9/file", "chat file");
        run(updateLocalLibrary(scopeA, "/trips/1/deca/2", QJsonObject { { "kind", "carta" }, { "pages", 2 } }));
        run(updateLocalLibrary(scopeA, "/chat/attachments/9/file",
            QJsonObject {
                { "kind", "chat" }, { "attachment", QJsonObject { { "thumb", "/chat/attachments/9/thumb" } } } }));
        // This file is planted without the library, so after the reset below only the "thumb" path
        // inside the index entry points to it.
        folder.writeRaw(scopeA, "/chat/attachments/9/thumb", "thumb");
        store(scopeB, "/trips/1/deca/2", "doc of B");
        store(scopeB, "/trips/1/deca/2/preview/1.png", "page of B");
        LocalMediaStorage::resetForTesting(); // a new process: nothing remembered

        // Stored after the reset and not listed in the index, so it covers items known only from
        // their use.
        store(scopeA, "/members/3/photo", "used in this run");
        run(eraseLocalLibrary(scopeA));

        for (const char *endpoint :
            { "/trips/1/deca/2", "/trips/1/deca/2/preview/1.png", "/trips/1/deca/2/preview/2.png",
                "/chat/attachments/9/file", "/chat/attachments/9/thumb", "/members/3/photo" }) {
            QVERIFY2(!folder.hasFile(scopeA, endpoint), endpoint);
        }
        QVERIFY(!folder.hasFile(scopeA, indexEndpoint));
        // Markers stay behind after erasure, even for a page that had no index entry.
        QVERIFY(folder.hasMarker(scopeA, "/trips/1/deca/2/preview/2.png"));
        QCOMPARE(folder.readRaw(scopeB, "/trips/1/deca/2"), QByteArray("doc of B"));
        QCOMPARE(folder.readRaw(scopeB, "/trips/1/deca/2/preview/1.png"), QByteArray("page of B"));

        // Every name left in the folder belongs to scope B or is a marker.
        QSet<QString> allowed { mediaKey(scopeB, "/trips/1/deca/2"), mediaKey(scopeB, "/trips/1/deca/2/preview/1.png"),
            mediaKey(scopeB, "/__local_media_files_v1") };
        // File names are digests and do not show their scope, so the names scope B may keep are
        // computed above: its two items and its own list of written files.
        for (const QString &name : folder.files())
            QVERIFY2(name.endsWith(".seen") || allowed.contains(name), qPrintable(name));
    }

    void erasedScopeIsRefusedForTheRestOfTheRun()
    {
        MediaFolder folder;
        store(scopeA, "/doc", "content");
        run(updateLocalLibrary(scopeA, "/doc", exportEntry("doc.pdf")));
        run(eraseLocalLibrary(scopeA));

        QVERIFY(!run(readLocalMedia(scopeA, "/doc")).has_value());
        int calls = 0;
        // The refusal covers the whole scope: "/other" was not stored before, and it is still
        // turned away without a fetch.
        QCOMPARE(failureText<LocalMediaMissing>(downloadLocalMedia(scopeA, "/other", fetchOf(&calls, "x"))),
            QStringLiteral("LocalMediaMissing"));
        QCOMPARE(calls, 0);
        // The update ends without an error but writes nothing, so a late caller cannot bring the
        // erased index back.
        run(updateLocalLibrary(scopeA, "/doc", exportEntry("doc.pdf")));
        QVERIFY(!folder.hasFile(scopeA, indexEndpoint));
        QVERIFY(run(readLocalLibrary(scopeA)).isEmpty());
        // Other scopes work as before.
        store(scopeB, "/doc", "content of B");
        QCOMPARE(run(readLocalMedia(scopeB, "/doc")).value(), QByteArray("content of B"));
    }

    void downloadRunningDuringErasureStoresNothing()
    {
        MediaFolder folder;
        int calls = 0;
        // The download is already running when the erasure starts, so the scope has to be checked
        // again once the bytes arrive, before anything is stored.
        auto download = downloadLocalMedia(scopeA, "/late", fetchOf(&calls, "late bytes"));
        run(eraseLocalLibrary(scopeA));
        QCOMPARE(failureText<LocalMediaMissing>(std::move(download)), QStringLiteral("LocalMediaMissing"));
        QVERIFY(!folder.hasFile(scopeA, "/late"));
    }

    void erasureGoesOnPastAnUnreadableIndex()
    {
        MediaFolder folder;
        store(scopeA, "/doc", "content");
        // After the reset nothing in memory names "/doc", and the index is about to become
        // unreadable, so the erasure has to find it through the list of written files on disk.
        LocalMediaStorage::resetForTesting();
        folder.writeRaw(scopeA, indexEndpoint, "not json");
        // The unreadable index does not make the erasure fail; its file is removed with the
        // others.
        run(eraseLocalLibrary(scopeA));
        QVERIFY(!folder.hasFile(scopeA, "/doc"));
        QVERIFY(!folder.hasFile(scopeA, indexEndpoint));
    }

    void erasureThatLeavesAFileFailsAndCanRunAgain()
    {
        MediaFolder folder;
        store(scopeA, "/doc", "content");
        store(scopeA, "/stuck", "content");
        // A folder where the item file should be cannot be removed as a file.
        const QString stuck = folder.path(scopeA, "/stuck");
        QFile::remove(stuck);
        // The inner folder keeps the obstacle from being empty, so removing it as an empty
        // directory would fail too.
        QVERIFY(QDir().mkpath(stuck + "/inside"));
        // One file that cannot be removed makes the erasure report a failure, but the others still
        // go, as the check on "/doc" shows.
        QVERIFY(failureText<LocalMediaFileError>(eraseLocalLibrary(scopeA)) != "<succeeded>");
        QVERIFY(!folder.hasFile(scopeA, "/doc"));

        QVERIFY(QDir(stuck).removeRecursively());
        LocalMediaStorage::resetForTesting(); // also after a restart the list of written files is still there
        // The item is planted again without the library, so the second erasure can know of it only
        // if the failed one kept the list of written files.
        folder.writeRaw(scopeA, "/stuck", "content");
        run(eraseLocalLibrary(scopeA));
        QVERIFY(!folder.hasFile(scopeA, "/stuck"));
    }
};

// Timers and coroutines need an event loop but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(LocalMediaLibraryTest)
#include "test_local_media_library.moc"
