/*
 * Fetches backend documents and their page images into the local media library, under the account
 * scope that was current when an operation began. The public coroutines read that scope once, wrap
 * a client call in a fetch function and hand both to the library with the endpoint. Each fetch
 * compares the scope before and after the network call, so an answer that arrives after a session
 * switch ends in an exception. Saving for offline use adds a retry layer for 429 answers and
 * checks between pages that the document is still stored.
 */
#include "quorvane/media/offline_pdf_documents.h"

#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/local_media_library.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// Holds an empty function until setDelayForTesting assigns one; savePdfOffline takes the empty
// state to mean the real timer.
OfflineDelay &testDelay()
{
    static OfflineDelay delay;
    return delay;
}

QCoro::Task<> timerDelay(int seconds)
{
    // The timer lives in the coroutine frame, so it outlasts the wait, and the coroutine resumes
    // on its single timeout.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(seconds * 1000);
    co_await timer;
}

void checkScope(QuorvaneApi *client, const QString &scope)
{
    if (client->localMediaScope() != scope)
        throw LocalMediaStateError(QStringLiteral("Session changed"));
}

// Takes its strings by value: the coroutine frame must own them, since a caller's references could
// be gone after the first suspension.
QCoro::Task<QByteArray> fetch(
    QuorvaneApi *client, QString scope, QString endpoint, AnswerKind kind = AnswerKind::Automatic)
{
    checkScope(client, scope);
    QByteArray bytes = co_await client->getProtectedBytes(endpoint, kind);
    // The session can change while the request is suspended; throwing here drops bytes requested
    // for the earlier scope.
    checkScope(client, scope);
    co_return bytes;
}

QCoro::Task<> fetchFile(
    QuorvaneApi *client, QString scope, QString endpoint, QString target, AnswerKind kind = AnswerKind::Document)
{
    checkScope(client, scope);
    co_await client->downloadProtectedFile(endpoint, target, kind);
    // The file is already written at this point, so a scope mismatch has to remove it before the
    // error goes on. An error of the download itself is thrown outside this block.
    try {
        checkScope(client, scope);
    } catch (...) {
        QFile::remove(target);
        throw;
    }
}

// Makes at most three attempts. A 429 on the first or second leads to a wait and another try; a
// 429 on the third, or any other status, is rethrown at once.
QCoro::Task<> offlineFileFetch(QuorvaneApi *client, QString scope, QString endpoint, QString target, OfflineDelay delay)
{
    for (int attempt = 1;; ++attempt) {
        // Carries the wait out of the handler, because co_await is not allowed inside a catch
        // block.
        std::optional<qint64> retryAfter;
        try {
            co_await fetchFile(client, scope, endpoint, target);
            co_return;
        } catch (const QuorvaneApiException &e) {
            if (e.status != 429 || attempt >= 3)
                throw;
            retryAfter = e.retryAfter;
        }
        const int seconds = offlineRetryDelaySeconds(retryAfter);
        co_await delay(seconds);
    }
}

// The same loop as offlineFileFetch for answers held in memory. Each attempt goes through fetch,
// so a session change during the wait is noticed before the next request is sent.
QCoro::Task<QByteArray> offlineFetch(QuorvaneApi *client, QString scope, QString endpoint, OfflineDelay delay)
{
    for (int attempt = 1;; ++attempt) {
        std::optional<qint64> retryAfter;
        try {
            QByteArray bytes = co_await fetch(client, scope, endpoint);
            co_return bytes;
        } catch (const QuorvaneApiException &e) {
            if (e.status != 429 || attempt >= 3)
                throw;
            retryAfter = e.retryAfter;
        }
        const int seconds = offlineRetryDelaySeconds(retryAfter);
        co_await delay(seconds);
    }
}

// The fetch functions handed to the library: plain lambdas that start the coroutine with copied arguments.
LocalMediaFetch plainFetch(QuorvaneApi *client, const QString &scope, const QString &endpoint, AnswerKind kind)
{
    // The lambda is not a coroutine itself: its captures become parameters of fetch, so the
    // running download does not depend on the closure staying alive.
    return [client, scope, endpoint, kind]() { return fetch(client, scope, endpoint, kind); };
}

LocalMediaFetch retryingFetch(QuorvaneApi *client, const QString &scope, const QString &endpoint, OfflineDelay delay)
{
    return [client, scope, endpoint, delay]() { return offlineFetch(client, scope, endpoint, delay); };
}

LocalMediaFileFetch plainFileFetch(
    QuorvaneApi *client, const QString &scope, const QString &endpoint, AnswerKind kind)
{
    return [client, scope, endpoint, kind](
               QString target) { return fetchFile(client, scope, endpoint, target, kind); };
}

LocalMediaFileFetch retryingFileFetch(
    QuorvaneApi *client, const QString &scope, const QString &endpoint, OfflineDelay delay)
{
    return [client, scope, endpoint, delay](
               QString target) { return offlineFileFetch(client, scope, endpoint, target, delay); };
}

// Ends a running save with LocalMediaMissing once the document's file is no longer in the library.
QCoro::Task<> checkDocumentStillStored(QuorvaneApi *client, QString scope, QString document)
{
    checkScope(client, scope);
    const std::optional<QString> stored = co_await localMediaFile(scope, document);
    if (!stored)
        throw LocalMediaMissing();
}

} // namespace

int offlineRetryDelaySeconds(std::optional<qint64> retryAfter)
{
    // No value gives 2, 0 gives 1 and 3600 gives 60. Clamping comes before the cast, so the
    // narrowing to int loses nothing.
    return int(std::clamp<qint64>(retryAfter.value_or(2), 1, 60));
}

void OfflinePdfDocuments::setDelayForTesting(OfflineDelay delay)
{
    testDelay() = std::move(delay);
}

QCoro::Task<QByteArray> localDocument(QuorvaneApi *client, QString endpoint, AnswerKind kind)
{
    const QString scope = client->localMediaScope();
    const LocalMediaFetch fetcher = plainFetch(client, scope, endpoint, kind);
    QByteArray bytes = co_await downloadLocalMedia(scope, endpoint, fetcher);
    co_return bytes;
}

QCoro::Task<QString> localDocumentFile(QuorvaneApi *client, QString endpoint, AnswerKind kind)
{
    const QString scope = client->localMediaScope();
    const LocalMediaFileFetch fetcher = plainFileFetch(client, scope, endpoint, kind);
    QString path = co_await downloadLocalMediaFile(scope, endpoint, fetcher);
    co_return path;
}

QCoro::Task<int> localPdfPageCount(QuorvaneApi *client, QString document, QString info)
{
    co_await localDocumentFile(client, document);
    const QByteArray bytes = co_await localDocument(client, info);
    QJsonParseError error {};
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        throw LocalMediaFormatError(QStringLiteral("Invalid PDF page count"));
    // A missing key yields an undefined value, which is not a double and fails like a wrong type;
    // the string "12" is refused too.
    const QJsonValue pages = json.object().value(QStringLiteral("pages"));
    if (!pages.isDouble())
        throw LocalMediaFormatError(QStringLiteral("Invalid PDF page count"));
    const double value = pages.toDouble();
    // 12.0 passes, 12.5 fails the floor test, and 0 and 101 fail the range. The cast below relies
    // on these checks.
    if (!std::isfinite(value) || std::floor(value) != value || value < 1 || value > maxPdfPages)
        throw LocalMediaFormatError(QStringLiteral("Invalid PDF page count"));
    co_return int(value);
}

QCoro::Task<> savePdfOffline(
    QuorvaneApi *client, PdfSaveProgress progress, QString document, PdfPageEndpoint pageEndpoint, int pages)
{
    if (pages < 1 || pages > maxPdfPages)
        throw LocalMediaFormatError(QStringLiteral("Invalid PDF page count"));
    const QString scope = client->localMediaScope();
    // Chosen once, so all downloads of this save wait the same way even if the test delay is
    // replaced meanwhile.
    const OfflineDelay delay = testDelay() ? testDelay() : OfflineDelay(&timerDelay);

    const LocalMediaFileFetch documentFetch = retryingFileFetch(client, scope, document, delay);
    co_await downloadLocalMediaFile(scope, document, documentFetch);
    for (int page = 1; page <= pages; ++page) {
        // Checked before each page, so deleting the document during a save stops it from storing
        // further pages.
        co_await checkDocumentStillStored(client, scope, document);
        const QString endpoint = pageEndpoint(page);
        const LocalMediaFetch pageFetch = retryingFetch(client, scope, endpoint, delay);
        co_await downloadLocalMedia(scope, endpoint, pageFetch);
        if (progress)
            progress(page, pages);
    }
    // The check in the loop ran before the last page's download; this one notices a deletion made
    // during it.
    co_await checkDocumentStillStored(client, scope, document);
}

QCoro::Task<> deletePdfOffline(
    QuorvaneApi *client, QString document, PdfPageEndpoint pageEndpoint, int pages, std::optional<QString> info)
{
    const QString scope = client->localMediaScope();
    // The document goes first, so a save still running in this scope stops at its next check.
    co_await deleteLocalMedia(scope, document);
    for (int page = 1; page <= pages; ++page) {
        // Must give the same endpoints as at saving time, or the stored pages are not found.
        const QString endpoint = pageEndpoint(page);
        co_await deleteLocalMedia(scope, endpoint);
    }
    if (info)
        co_await deleteLocalMedia(scope, *info);
}

QCoro::Task<> acknowledgeLocalMedia(QuorvaneApi *client, QString path, QString scope)
{
    // The scope comes from the caller, so a session change since the download ends the call
    // quietly, without a request.
    if (client->localMediaScope() != scope)
        co_return;
    try {
        const QJsonObject empty;
        co_await client->post(path, empty);
    } catch (...) {
        // The acknowledgement is a courtesy to the backend; the file is already on the device.
    }
}

} // namespace quorvane
