/*
 * Serves map tiles out of one remote PMTiles archive without downloading it tile by tile in
 * advance. Opening reads the header and root directory; a load then turns the tile key into an id,
 * follows directory entries from the root through leaf directories, and fetches the bytes the last
 * entry points at. Requests for the same tile or the same leaf share one running task, and decoded
 * leaves are cached. Fetches go through one range reader, which may switch for good to a whole
 * archive held in memory. Coroutines hold a shared pointer to the provider and test its disposed
 * flag again after waiting.
 */
#include "provider/pmtiles/pmtiles_vector_tile_provider.h"

#include "core/clock.h"
#include "core/gzip.h"
#include "core/redact_keys.h"
#include "style/logger.h"

#include <QUrl>

#include <limits>

namespace vme {

namespace {

// Value 1 means stored plain and falls through unchanged; open() has already refused anything but
// 1 and 2. The cap limits how far a small compressed directory can expand.
QByteArray unpackDirectory(const QByteArray &bytes, int compression)
{
    if (compression == 2)
        return gunzip(bytes, pmTilesMaxDirectoryBytes);
    return bytes;
}

// Rethrows the stored exception to reach its message. Keys are redacted because messages can
// contain the archive URL and this text goes to the log.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return redactKeys(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

PmTilesRangeReader::PmTilesRangeReader(std::shared_ptr<HttpClient> client, QString url, HttpHeaders headers)
    : client(std::move(client)), url(std::move(url)), headers(std::move(headers))
{ }

QByteArray PmTilesRangeReader::sliceOfWhole(std::int64_t offset, std::int64_t length, bool tolerateShort) const
{
    const QByteArray &whole = *m_whole;
    // Lets an archive smaller than the opening read pass: 5000 bytes are returned whole when 16384
    // were asked for at offset 0.
    if (offset == 0 && tolerateShort && whole.size() <= length)
        return whole;
    // The sum cannot overflow, because fetch() has checked the range before it calls this.
    if (whole.size() < offset + length)
        throw RangeNotSupported();
    return whole.mid(offset, length);
}

QCoro::Task<QByteArray> PmTilesRangeReader::fetch(std::int64_t offset, std::int64_t length, bool tolerateShort)
{
    // Besides refusing empty ranges, this keeps offset + length within the signed 64-bit range for
    // the header value and the slices below.
    if (offset < 0 || length <= 0 || length > std::numeric_limits<std::int64_t>::max() - offset)
        throw PmTilesException(QStringLiteral("invalid range %1+%2").arg(offset).arg(length));
    if (m_whole)
        co_return sliceOfWhole(offset, length, tolerateShort);
    if (m_rangeRefused)
        throw RangeNotSupported(QStringLiteral("host ignores range requests and the archive is too large to hold"));

    const QString shownUrl = redactKeys(url);
    HttpHeaders rangeHeaders = headers;
    // The last byte in a range header is inclusive, hence the - 1: offset 0 and length 16384 ask
    // for bytes=0-16383.
    rangeHeaders.insert(QStringLiteral("range"), QStringLiteral("bytes=%1-%2").arg(offset).arg(offset + length - 1));
    // A 206 never needs more than the range; a 200 (range ignored) is accepted up to the whole-archive cap.
    HttpResponse response;
    ++m_requests;
    try {
        response = co_await client->get(QUrl(url), rangeHeaders, std::max(length, maxWholeArchiveBytes));
    } catch (const HttpError &e) {
        // An error that carries status 200 comes from a host that ignored the range. The flag
        // makes later calls fail at once instead of starting the same large download again.
        if (e.status == 200)
            m_rangeRefused = true;
        throw;
    }
    if (response.status == 206) {
        const auto size = response.body.size();
        // A longer body is refused even where short ones are tolerated, since it cannot be the
        // range that was asked for.
        if (size == length || (tolerateShort && size > 0 && size < length))
            co_return response.body;
        throw HttpError(
            QStringLiteral("range answer of %1 bytes for %2 requested: %3").arg(size).arg(length).arg(shownUrl));
    }
    if (response.status == 200) {
        // The server ignored the range and sent the whole archive: keep it so that no later range downloads it
        // again.
        m_whole = response.body;
        co_return sliceOfWhole(offset, length, tolerateShort);
    }
    // Some hosts answer 416 when the range reaches past the end of a small file. The opening read
    // then asks once more without the range header and keeps the whole body.
    if (tolerateShort && response.status == 416) {
        ++m_requests;
        HttpResponse plain = co_await client->get(QUrl(url), headers, maxWholeArchiveBytes);
        if (plain.status == 200) {
            m_whole = plain.body;
            co_return plain.body;
        }
        // The error below then reports the status of the second answer, not the 416.
        response.status = plain.status;
    }
    throw HttpError(QStringLiteral("HTTP %1 for range request %2").arg(response.status).arg(shownUrl));
}

QCoro::Task<std::shared_ptr<PmTilesVectorTileProvider>> PmTilesVectorTileProvider::open(QString url,
    std::shared_ptr<HttpClient> client, HttpHeaders headers, std::optional<int> maxZoom, std::optional<int> minZoom,
    Logger &logger, Clock *clock)
{
    auto reader = std::make_shared<PmTilesRangeReader>(std::move(client), std::move(url), std::move(headers));
    // Short answers are tolerated here only, because the archive size is not yet known and may be
    // below 16384 bytes.
    const QByteArray first = co_await reader->fetch(0, 16384, true);
    const PmTilesHeader header = PmTilesHeader::parse(first);
    for (int compression : { header.internalCompression, header.tileCompression }) {
        if (compression != 1 && compression != 2)
            throw PmTilesException(QStringLiteral("unsupported compression %1 (only none and gzip)").arg(compression));
    }
    // These limits come before the casts to signed below and keep rootOffset + rootLength far from
    // overflow.
    if (header.rootDirectoryLength == 0 || header.rootDirectoryLength > std::uint64_t(pmTilesMaxDirectoryBytes)
        || header.rootDirectoryOffset > std::uint64_t(1) << 53)
        throw PmTilesException(QStringLiteral("root directory out of range"));
    // An archive whose sections start past the largest signed 64-bit offset cannot be addressed by a range request;
    // it is refused here rather than tile by tile.
    constexpr auto maxOffset = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (header.leafDirectoriesOffset > maxOffset)
        throw PmTilesException(
            QStringLiteral("leaf directory section offset %1 out of range").arg(header.leafDirectoriesOffset));
    if (header.tileDataOffset > maxOffset)
        throw PmTilesException(QStringLiteral("tile data section offset %1 out of range").arg(header.tileDataOffset));
    const auto rootOffset = std::int64_t(header.rootDirectoryOffset);
    const auto rootLength = std::int64_t(header.rootDirectoryLength);
    QByteArray rootBytes;
    // A root of 300 bytes at offset 127 ends at 427 and is cut from the first read; one that ends
    // past the bytes in hand costs a second request.
    if (first.size() < rootOffset + rootLength)
        rootBytes = co_await reader->fetch(rootOffset, rootLength);
    else
        rootBytes = QByteArray::fromRawData(first.constData() + rootOffset, rootLength);
    PmTilesDirectory root = PmTilesDirectory::decode(unpackDirectory(rootBytes, header.internalCompression));
    const int minZ = minZoom.value_or(header.minZoom);
    const int maxZ = maxZoom.value_or(header.maxZoom);
    co_return std::make_shared<PmTilesVectorTileProvider>(
        std::move(reader), header, std::move(root), minZ, maxZ, logger, clock ? *clock : Clock::system());
}

PmTilesVectorTileProvider::PmTilesVectorTileProvider(std::shared_ptr<PmTilesRangeReader> reader, PmTilesHeader header,
    PmTilesDirectory root, int minZoom, int maxZoom, Logger &logger, Clock &clock)
    : m_reader(std::move(reader)),
      m_header(header),
      m_logger(logger),
      m_clock(clock),
      m_minZoom(minZoom),
      m_maxZoom(maxZoom),
      m_root(std::make_shared<const PmTilesDirectory>(std::move(root))),
      m_leaves(32, 2097152, [](const DirectoryPtr &d) { return std::int64_t(48) * d->entries.size(); })
{ }

QCoro::Task<TileResponse> PmTilesVectorTileProvider::load(TileKey key, CancellationTokenPtr cancel)
{
    // Zooms above 26 are turned away here because zxyToTileId() would throw, and load() has to
    // report results instead. This test precedes the disposed one, so an out-of-range zoom gives
    // "not found" even after dispose().
    if (key.z < m_minZoom || key.z > m_maxZoom || key.z > 26)
        co_return TileResponseNotFound {};
    if (m_disposed)
        co_return TileResponseCancelled {};
    const std::uint64_t tileId = zxyToTileId(int(key.z), key.x, key.y);
    // The running task holds this pointer, so the provider outlives its callers if they let go of
    // it during a download.
    auto self = shared_from_this();
    auto flight = m_tileFlights.run(
        tileId,
        [self, tileId](std::shared_ptr<JoinedCancellationToken> token) { return loadTile(self, tileId, token); },
        std::move(cancel));
    co_return co_await flight;
}

void PmTilesVectorTileProvider::dispose()
{
    if (m_disposed)
        return;
    // Set before the flights are cleared. Tasks that are still running read the flag when they
    // resume and end as cancelled.
    m_disposed = true;
    m_tileFlights.clear();
    m_leafFlights.clear();
}

QCoro::Task<TileResponse> PmTilesVectorTileProvider::loadTile(std::shared_ptr<PmTilesVectorTileProvider> self,
    std::uint64_t tileId, std::shared_ptr<JoinedCancellationToken> token)
{
    std::exception_ptr failure;
    try {
        DirectoryPtr directory = self->m_root;
        // Allows the root and two levels of leaves. The bound also ends a chain of leaf pointers
        // that leads back to itself, which then counts as "not found".
        for (int lookup = 0; lookup < 3; ++lookup) {
            if (self->m_disposed || token->isCancelled())
                co_return TileResponseCancelled {};
            const auto entry = directory->find(tileId);
            if (!entry)
                co_return TileResponseNotFound {};
            if (entry->runLength > 0) {
                // Tested before the fetch, so an oversized entry costs no download.
                if (entry->length > std::uint64_t(maxTileBytes))
                    throw PmTilesException(QStringLiteral("tile entry of %1 bytes is too large").arg(entry->length));
                // fetch() refuses a zero length, and a data response must not be empty, so an
                // empty entry counts as a missing tile.
                if (entry->length == 0)
                    co_return TileResponseNotFound {};
                const PmTilesRange range = pmTilesEntryRange(self->m_header.tileDataOffset, *entry, "tile");
                const auto bytes = co_await fetchRetrying(self, range.offset, range.length, token);
                if (!bytes)
                    co_return TileResponseCancelled {};
                if (bytes->isEmpty())
                    co_return TileResponseNotFound {};
                co_return TileResponseData { *bytes };
            }
            // Run length 0 marks a leaf pointer. The token is not handed on, because other tiles
            // may be waiting for the same leaf.
            DirectoryPtr leaf = co_await leafDirectory(self, *entry);
            if (self->m_disposed || token->isCancelled())
                co_return TileResponseCancelled {};
            directory = std::move(leaf);
        }
        co_return TileResponseNotFound {};
    } catch (...) {
        failure = std::current_exception();
    }
    // An error that arrives after cancellation or disposal is reported as cancelled and stays out
    // of the log, so the key is not treated as failed.
    if (self->m_disposed || token->isCancelled())
        co_return TileResponseCancelled {};
    self->m_logger.log(QStringLiteral("pmtiles tile %1 failed: %2").arg(tileId).arg(errorText(failure)));
    co_return TileResponseError {};
}

QCoro::Task<PmTilesVectorTileProvider::DirectoryPtr> PmTilesVectorTileProvider::leafDirectory(
    std::shared_ptr<PmTilesVectorTileProvider> self, PmTilesEntry entry)
{
    // The offset within the leaf section is enough as a key, since one provider reads one archive.
    if (auto cached = self->m_leaves.get(entry.offset))
        co_return *cached;
    auto flight = self->m_leafFlights.run(
        entry.offset, [self, entry](std::shared_ptr<JoinedCancellationToken>) { return downloadLeaf(self, entry); });
    co_return co_await flight;
}

QCoro::Task<PmTilesVectorTileProvider::DirectoryPtr> PmTilesVectorTileProvider::downloadLeaf(
    std::shared_ptr<PmTilesVectorTileProvider> self, PmTilesEntry entry)
{
    // Limits the stored size before the download; unpackDirectory() limits the unpacked size
    // separately.
    if (entry.length == 0 || entry.length > std::uint64_t(pmTilesMaxDirectoryBytes))
        throw PmTilesException(QStringLiteral("leaf directory of %1 bytes out of range").arg(entry.length));
    const PmTilesRange range = pmTilesEntryRange(self->m_header.leafDirectoriesOffset, entry, "leaf directory");
    // With no caller's token, one tile being cancelled cannot stop a leaf that others need. An
    // empty result therefore means the provider was disposed, and loadTile() turns the exception
    // below into a cancelled response.
    const auto bytes = co_await fetchRetrying(self, range.offset, range.length, CancellationToken::none());
    if (!bytes)
        throw PmTilesException(QStringLiteral("leaf directory fetch cancelled"));
    auto directory = std::make_shared<const PmTilesDirectory>(
        PmTilesDirectory::decode(unpackDirectory(*bytes, self->m_header.internalCompression)));
    // Reached only after a successful decode, so a failed leaf is not cached and a later load
    // tries again.
    self->m_leaves.put(entry.offset, directory);
    co_return directory;
}

// Gives nullopt when abandoned and throws when the fetch finally fails. Errors other than
// HttpError, such as an invalid range, are not retried, as the same request would fail again.
QCoro::Task<std::optional<QByteArray>> PmTilesVectorTileProvider::fetchRetrying(
    std::shared_ptr<PmTilesVectorTileProvider> self, std::int64_t offset, std::int64_t length,
    CancellationTokenPtr token)
{
    for (int attempt = 0;; ++attempt) {
        if (self->m_disposed || token->isCancelled())
            co_return std::nullopt;
        std::exception_ptr retryable;
        try {
            co_return co_await self->m_reader->fetch(offset, length);
        } catch (const HttpError &) {
            // Attempts 0, 1 and 2 are made; the third failure goes to the caller.
            if (attempt >= retryCount)
                throw;
            retryable = std::current_exception();
        } catch (const RangeNotSupported &e) {
            self->m_logger.log(QStringLiteral("pmtiles range request rejected: ") + redactKeys(e.message));
            throw;
        }
        // Waits 250 ms, then 500 ms. The wait stands outside the handler because C++ does not
        // allow co_await inside a catch block. Cancellation during the wait is noticed at the top
        // of the loop.
        co_await self->m_clock.sleep(std::chrono::milliseconds(250 << attempt));
    }
}

} // namespace vme
