#pragma once

// Documents that the backend serves page by page (a transport document's preview, a PDF sent in a chat), kept in
// the offline media library of the signed-in account: one document item, an optional information item and one
// image item per page. Every operation works for the scope of the session signed in when it starts and stops with
// "Session changed" (LocalMediaStateError) when another session takes over while it runs.

#include "quorvane/api/api_http_client.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quorvane {

class QuorvaneApi;

// The endpoint of page n (1 to the page count).
using PdfPageEndpoint = std::function<QString(int page)>;
// Called after each stored page with its number and the page count.
using PdfSaveProgress = std::function<void(int page, int pages)>;
// Waits the given number of seconds (between two attempts of a download refused with 429).
using OfflineDelay = std::function<QCoro::Task<>(int seconds)>;

inline constexpr int maxPdfPages = 100;

// The stored item of the current scope, or fetched once through the client and stored.
// `kind` is the answer's byte cap (see AnswerKind): by default that of the path, a document's.
QCoro::Task<QByteArray> localDocument(
    QuorvaneApi *client, QString endpoint, AnswerKind kind = AnswerKind::Automatic);
// The stored item's file of the current scope, or streamed once through the client into the library's private
// folder: for whole documents, which are never held in memory.
QCoro::Task<QString> localDocumentFile(
    QuorvaneApi *client, QString endpoint, AnswerKind kind = AnswerKind::Document);
// Makes the document item present, then reads the information item's "pages": a whole number from 1 to 100, else
// "Invalid PDF page count" (LocalMediaFormatError).
QCoro::Task<int> localPdfPageCount(QuorvaneApi *client, QString document, QString info);
// Stores the document and its pages 1..pages in order, retrying a 429 answer twice. Items stored before a failure
// stay stored, and a later call goes on from there. The caller writes the library entry afterwards.
QCoro::Task<> savePdfOffline(
    QuorvaneApi *client, PdfSaveProgress progress, QString document, PdfPageEndpoint pageEndpoint, int pages);
// Deletes the document, pages 1..pages and the information item (their seen markers remain).
QCoro::Task<> deletePdfOffline(QuorvaneApi *client, QString document, PdfPageEndpoint pageEndpoint, int pages,
    std::optional<QString> info = std::nullopt);
// Tells the backend that a file was downloaded (POST path, empty object), only while `scope` is still the
// session's; every error is swallowed.
QCoro::Task<> acknowledgeLocalMedia(QuorvaneApi *client, QString path, QString scope);

// The wait after a 429: the retry-after seconds, 2 without them, kept within 1 to 60.
int offlineRetryDelaySeconds(std::optional<qint64> retryAfter);

class OfflinePdfDocuments
{
public:
    // Tests replace the timer wait between attempts; an empty function returns to the timer.
    static void setDelayForTesting(OfflineDelay delay);
};

} // namespace quorvane
