// Serves the input as a PMTiles archive over an in-process network that answers range requests the way a well
// behaved server does (206 with the range, cut at the end of the archive; 416 for a range that starts past it),
// opens it with the provider and loads a few tiles of every zoom the header claims. The provider may refuse the
// archive or fail a tile with its own exceptions and errors; the sanitizers report anything else.

#include "core/clock.h"
#include "provider/http_client.h"
#include "provider/pmtiles/pmtiles_vector_tile_provider.h"
#include "style/logger.h"

#include "fuzz/support/memory_reply.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using RangeReply = fuzzsupport::MemoryReply;

class ArchiveNetwork : public QNetworkAccessManager
{
public:
    QByteArray archive;
    int requests = 0;

protected:
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request, QIODevice *) override
    {
        ++requests;
        static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d+)-(\\d+)$"));
        const auto match = pattern.match(QString::fromLatin1(request.rawHeader("range")));
        if (!match.hasMatch())
            return new RangeReply(request, 200, archive, this);
        bool ok = false;
        const qint64 first = match.captured(1).toLongLong(&ok);
        const qint64 last = ok ? match.captured(2).toLongLong(&ok) : -1;
        if (!ok || first > last || first >= archive.size())
            return new RangeReply(request, 416, {}, this);
        const qint64 end = std::min<qint64>(last, archive.size() - 1);
        return new RangeReply(request, 206, archive.mid(first, end - first + 1), this);
    }
};

QCoro::Task<> openAndLoad(std::shared_ptr<vme::HttpClient> client, vme::Logger *logger, vme::Clock *clock,
    std::uint8_t pick, bool *done)
{
    try {
        auto provider = co_await vme::PmTilesVectorTileProvider::open(
            QStringLiteral("https://tiles.example/archive.pmtiles"), client, {}, std::nullopt, std::nullopt, *logger,
            clock);
        const int minZoom = std::max(provider->minZoom(), 0);
        const int maxZoom = std::min(provider->maxZoom(), 26);
        // The first and last tile of each zoom and one picked by the input, up to eight zooms.
        for (int z = minZoom; z <= maxZoom && z < minZoom + 8; ++z) {
            const std::int64_t side = std::int64_t(1) << z;
            for (const auto &[x, y] : { std::pair<std::int64_t, std::int64_t>(0, 0), { side - 1, side - 1 },
                     { (pick * 7919) % side, (pick * 104729) % side } })
                (void)co_await provider->load(vme::TileKey(z, x, y), nullptr);
        }
        provider->dispose();
    } catch (const std::exception &) {
        // PmTilesException, RangeNotSupported, GzipError or HttpError: the archive was refused.
    }
    *done = true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int qtArgc = 1;
    static char name[] = "fuzz_pmtiles_archive";
    static char *qtArgv[] = { name, nullptr };
    new QCoreApplication(qtArgc, qtArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static ArchiveNetwork *network = new ArchiveNetwork;
    network->archive = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    network->requests = 0;
    auto client = std::make_shared<vme::HttpClient>(vme::HttpOptions {}, network);
    vme::CollectingLogger logger;
    vme::ManualClock clock;
    bool done = false;
    auto task = openAndLoad(client, &logger, &clock, size > 0 ? data[size - 1] : 0, &done);
    // Every answer arrives from the event loop; a load that never ends is reported by the fuzzer's time-out.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    client->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
