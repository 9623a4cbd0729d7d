// tile-dump FILE
// tile-dump --source URL --tile Z/X/Y
//
// Reads one vector tile from a file, or fetches it through the engine's own providers (a URL template with {z},
// {x} and {y}, or a PMTiles archive given as "pmtiles://URL" or by a URL ending in ".pmtiles"), and prints it as
// JSON: the source, the raw byte count, whether the bytes were gzip-compressed, and the decoded layers with their
// features (id, geometry type, properties and geometry in tile units). Exits non-zero with a message on standard
// error when the tile cannot be read or is not a valid vector tile.

#include "core/cancellation_token.h"
#include "core/gzip.h"
#include "core/redact_keys.h"
#include "mvt/mvt_decoder.h"
#include "provider/network_vector_tile_provider.h"
#include "provider/pmtiles/pmtiles_vector_tile_provider.h"
#include "style/logger.h"
#include "style/value.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <cstdio>

using namespace vme;

namespace {

// Logs to standard error, so that standard output carries only the JSON and can be piped.
class StderrLogger : public Logger
{
public:
    void log(const QString &text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
};

int usage()
{
    std::fprintf(stderr, "usage: tile-dump FILE\n       tile-dump --source URL --tile Z/X/Y\n");
    return 2;
}

// A value outside the three known types still gets a name, so its feature is printed rather than
// dropped.
const char *typeName(MvtGeomType type)
{
    switch (type) {
    case MvtGeomType::point:
        return "Point";
    case MvtGeomType::lineString:
        return "LineString";
    case MvtGeomType::polygon:
        return "Polygon";
    default:
        return "Unknown";
    }
}

// Points, lines and polygons share one nesting here, a list of rings that are each a list of [x,
// y] pairs; a reader of the output tells them apart by the type member.
Json featureJson(const MvtLayer &layer, const MvtFeature &feature)
{
    Json out = Json::object();
    out["id"] = feature.id;
    out["type"] = typeName(feature.type);
    Json properties = Json::object();
    for (const auto &[key, value] : feature.decodeProperties(layer, nullptr))
        properties[key.toStdString()] = valueToJson(value);
    out["properties"] = std::move(properties);
    Json rings = Json::array();
    for (const auto &ring : *feature.rings) {
        Json coordinates = Json::array();
        // A ring is a flat list of alternating x and y: 10, 20, 30, 40 becomes [[10, 20], [30,
        // 40]]. Testing i + 1 skips a last x without a y, and an empty ring gives an empty array.
        for (std::size_t i = 0; i + 1 < ring.size(); i += 2)
            coordinates.push_back(Json::array({ ring[i], ring[i + 1] }));
        rings.push_back(std::move(coordinates));
    }
    out["geometry"] = std::move(rings);
    out["bbox"] = Json::array({ feature.minX, feature.minY, feature.maxX, feature.maxY });
    return out;
}

// Prints the decoded tile; false (with a message) when the bytes are not a valid vector tile.
bool printTile(const QString &source, const QString &tile, const QByteArray &bytes)
{
    // The tile text is empty when the bytes came from a file; messages then name the source alone.
    const QString shown = tile.isEmpty() ? source : source + QLatin1Char(' ') + tile;
    QByteArray plain = bytes;
    MvtTile decoded;
    try {
        // Unpacking and decoding share one try block, so an exception from either ends as the same
        // message and a false result, before anything reaches standard output.
        if (bytes.size() >= 2 && isGzip(bytes))
            plain = gunzip(bytes, 16 * 1024 * 1024);
        decoded = decodeMvt(plain);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tile-dump: %s: invalid vector tile: %s\n", qPrintable(shown), e.what());
        return false;
    }
    Json out = Json::object();
    out["source"] = source.toStdString();
    if (!tile.isEmpty())
        out["tile"] = tile.toStdString();
    // The length as received: for a gzip tile this is the compressed size, not the size of what
    // was decoded.
    out["bytes"] = bytes.size();
    out["gzip"] = isGzip(bytes);
    Json layers = Json::array();
    for (const MvtLayer &layer : decoded.layers) {
        Json l = Json::object();
        l["name"] = layer.name.toStdString();
        l["extent"] = layer.extent;
        Json features = Json::array();
        for (const MvtFeature &feature : layer.features)
            features.push_back(featureJson(layer, feature));
        l["features"] = std::move(features);
        layers.push_back(std::move(l));
    }
    out["layers"] = std::move(layers);
    // Text from a tile may not be valid UTF-8, on which dump throws by default. The replace
    // handler substitutes the bad bytes instead, which matters because this call is outside the
    // try block above.
    std::printf("%s\n", out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return true;
}

// Opens the provider that fits the source, loads one tile and prints it. Gives the exit code: 0
// when the tile was printed, 1 for every failure to open, load or decode that it reports.
QCoro::Task<int> fetchTile(QString source, TileKey key)
{
    // Declared before the provider, which is handed a reference to it, so it is destroyed after
    // the local provider pointer.
    StderrLogger logger;
    const QString tile = QStringLiteral("%1/%2/%3").arg(key.z).arg(key.x).arg(key.y);
    // Messages and the JSON use this redacted form; only the provider gets the source as typed,
    // since it needs the keys to fetch.
    const QString shown = redactKeys(source);
    std::shared_ptr<VectorTileProvider> provider;
    try {
        // The suffix is tested on the URL's path, so a query does not hide it: archive.pmtiles?v=2
        // still counts as an archive.
        if (source.startsWith(QLatin1String("pmtiles://")) || QUrl(source).path().endsWith(QLatin1String(".pmtiles"))) {
            const QString url = source.startsWith(QLatin1String("pmtiles://")) ? source.mid(10) : source;
            provider = co_await PmTilesVectorTileProvider::open(
                url, std::make_shared<HttpClient>(), {}, std::nullopt, std::nullopt, logger);
        } else {
            provider = std::make_shared<NetworkVectorTileProvider>(source, HttpHeaders {}, 30, 0, logger);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tile-dump: cannot open %s: %s\n", qPrintable(shown), qPrintable(redactKeys(e.what())));
        co_return 1;
    }
    const TileResponse response = co_await provider->load(key, CancellationToken::none());
    provider->dispose();
    if (const auto *data = std::get_if<TileResponseData>(&response))
        co_return printTile(shown, tile, data->bytes) ? 0 : 1;
    const char *why = std::holds_alternative<TileResponseNotFound>(response) ? "the source has no tile there"
        : std::holds_alternative<TileResponseCancelled>(response)            ? "the request was cancelled"
                                                                             : "the request failed";
    std::fprintf(stderr, "tile-dump: tile %s of %s: %s\n", qPrintable(tile), qPrintable(shown), why);
    co_return 1;
}

// Chooses between the two command forms and ends the event loop with the result: 0 for a printed
// tile, 1 for one that could not be read or decoded, 2 for wrong arguments.
QCoro::Task<> run(QStringList args)
{
    int code = 0;
    // A lone argument starting with two dashes is taken for an incomplete option, not a file name,
    // and ends in the usage text.
    if (args.size() == 1 && !args.first().startsWith(QLatin1String("--"))) {
        QFile file(args.first());
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(
                stderr, "tile-dump: cannot read %s: %s\n", qPrintable(args.first()), qPrintable(file.errorString()));
            code = 1;
        } else {
            code = printTile(args.first(), QString(), file.readAll()) ? 0 : 1;
        }
    } else {
        // Options are found by name, so --tile may come before --source.
        const qsizetype sourceAt = args.indexOf(QStringLiteral("--source"));
        const qsizetype tileAt = args.indexOf(QStringLiteral("--tile"));
        static const QRegularExpression zxy(QStringLiteral(R"(^(\d+)/(-?\d+)/(-?\d+)$)"));
        // With --tile absent or last there is no value to read; the default match object reports
        // no match and leads to the usage text without indexing past the list.
        const auto match
            = tileAt >= 0 && tileAt + 1 < args.size() ? zxy.match(args[tileAt + 1]) : QRegularExpressionMatch();
        if (args.size() != 4 || sourceAt < 0 || sourceAt + 1 >= args.size() || !match.hasMatch()) {
            code = usage();
        } else {
            const TileKey key(
                match.captured(1).toLongLong(), match.captured(2).toLongLong(), match.captured(3).toLongLong());
            code = co_await fetchTile(args[sourceAt + 1], key);
        }
    }
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    // Posted rather than called directly, because exit has no effect until exec is running, and
    // the file form finishes without ever suspending. The coroutine takes its own copy of the
    // arguments, so it does not depend on this lambda after its first suspension.
    QTimer::singleShot(0, &app, [args] { run(args); });
    return app.exec();
}
