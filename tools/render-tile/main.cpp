// render-tile --style FILE_OR_URL --tile Z/X/Y --size 256|512 --pixel-ratio R --out PNG
//
// Reads the style with the engine's style reader (a local file or an http(s) address), fetches the vector and
// raster tiles of its sources through the engine's providers (URL templates or PMTiles archives), prepares them
// as the tile stores do and draws them with the rasteriser slice by slice (recordSlice, compose, toImage), the
// map's own path. Z/X/Y names a Web Mercator tile area: at size 256 it is drawn as display tile Z/X/Y (style zoom
// Z-1, data tile Z-1); at 512 as the four display tiles of zoom Z+1 under it (style zoom Z, data tile Z), joined.
// Hillshade layers shade the style's elevation (raster-dem) tiles with the neighbours they need. The PNG is
// ceil(size x R) pixels square. Heatmap layers draw over the tiles as on the map, from the points of the area and
// of the display tiles around it (their kernels reach across tile edges). Labels are not drawn. Exits non-zero with
// a message on standard error when the style, a source or the tile cannot be read.

#include "core/cancellation_token.h"
#include "core/redact_keys.h"
#include "core/tile_zoom.h"
#include "pipeline/compiled_filters.h"
#include "pipeline/tile_filter_plan.h"
#include "pipeline/tile_preparation.h"
#include "provider/http_client.h"
#include "provider/vector_tile_provider.h"
#include "render/display_tile_data.h"
#include "render/heatmap_layouter.h"
#include "render/heatmap_painter.h"
#include "render/heatmap_worker.h"
#include "render/hillshade_renderer.h"
#include "render/tile_rasterizer.h"
#include "style/filter_ids.h"
#include "style/logger.h"
#include "style/style.h"
#include "style/style_reader.h"
#include "style/theme.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

using namespace vme;

namespace {

class StderrLogger : public Logger
{
public:
    void log(const QString &text) override { std::fprintf(stderr, "render-tile: %s\n", qPrintable(text)); }
};

// Answers file: URLs from the disk as a web server would (200 with the bytes, 404 when unreadable), so that the
// engine's style reader reads a local style document, and what it references relative to it, unchanged.
class LocalFileReply : public QNetworkReply
{
public:
    LocalFileReply(const QNetworkRequest &request, QObject *parent) : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        QFile file(request.url().toLocalFile());
        const bool ok = file.open(QIODevice::ReadOnly);
        if (ok)
            m_body = file.readAll();
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, ok ? 200 : 404);
        setHeader(QNetworkRequest::ContentLengthHeader, m_body.size());
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QTimer::singleShot(0, this, [this] {
            emit metaDataChanged();
            emit readyRead();
            emit finished();
        });
        setFinished(true);
    }
    void abort() override { }
    qint64 bytesAvailable() const override { return m_body.size() - m_offset + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, qint64(m_body.size()) - m_offset);
        if (n <= 0)
            return -1;
        std::memcpy(data, m_body.constData() + m_offset, size_t(n));
        m_offset += n;
        return n;
    }

private:
    QByteArray m_body;
    qint64 m_offset = 0;
};

class ToolNetworkAccess : public QNetworkAccessManager
{
protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        if (request.url().isLocalFile() && op == GetOperation)
            return new LocalFileReply(request, this);
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

struct Options
{
    QString style;
    TileKey tile;
    int size = 256;
    double pixelRatio = 1;
    QString out;
};

class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString &text)
{
    throw Failure(text.toStdString());
}

Options parseArguments(const QStringList &args)
{
    Options options;
    bool hasStyle = false, hasTile = false, hasSize = false, hasRatio = false, hasOut = false;
    for (int i = 0; i < args.size(); i += 2) {
        const QString &name = args[i];
        if (i + 1 >= args.size())
            fail(QStringLiteral("missing value for ") + name);
        const QString &value = args[i + 1];
        if (name == QLatin1String("--style")) {
            options.style = value;
            hasStyle = true;
        } else if (name == QLatin1String("--tile")) {
            static const QRegularExpression form(QStringLiteral(R"(^(\d{1,2})/(\d{1,10})/(\d{1,10})$)"));
            const auto match = form.match(value);
            if (!match.hasMatch())
                fail(QStringLiteral("invalid tile %1 (expected Z/X/Y)").arg(value));
            const std::int64_t z = match.captured(1).toLongLong();
            const std::int64_t x = match.captured(2).toLongLong();
            const std::int64_t y = match.captured(3).toLongLong();
            if (z > 29 || x >= (std::int64_t(1) << z) || y >= (std::int64_t(1) << z))
                fail(QStringLiteral("tile %1 lies outside the world").arg(value));
            options.tile = TileKey(z, x, y);
            hasTile = true;
        } else if (name == QLatin1String("--size")) {
            if (value != QLatin1String("256") && value != QLatin1String("512"))
                fail(QStringLiteral("invalid size %1 (256 or 512)").arg(value));
            options.size = value.toInt();
            hasSize = true;
        } else if (name == QLatin1String("--pixel-ratio")) {
            bool ok = false;
            options.pixelRatio = value.toDouble(&ok);
            if (!ok || !(options.pixelRatio > 0) || options.pixelRatio > 8)
                fail(QStringLiteral("invalid pixel ratio %1").arg(value));
            hasRatio = true;
        } else if (name == QLatin1String("--out")) {
            options.out = value;
            hasOut = true;
        } else {
            fail(QStringLiteral("unknown option ") + name);
        }
    }
    if (!hasStyle || !hasTile || !hasSize || !hasRatio || !hasOut)
        fail(QStringLiteral("usage: render-tile --style FILE_OR_URL --tile Z/X/Y --size 256|512 --pixel-ratio R "
                            "--out PNG"));
    return options;
}

QString styleUri(const QString &style)
{
    const QUrl url(style);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file"))
        return style;
    const QFileInfo info(style);
    if (!info.isFile())
        fail(QStringLiteral("cannot read style %1: no such file").arg(style));
    return QUrl::fromLocalFile(info.absoluteFilePath()).toString();
}

// The prepared tiles and raster tiles the display tiles of one drawing need, loaded once per data key.
class TileSources
{
public:
    TileSources(Style &style, Logger &logger) : m_style(style), m_logger(logger) { }

    // The data of a display tile; with `vectorOnly`, its vector sources alone.
    QCoro::Task<DisplayTileData> dataFor(TileKey display, bool vectorOnly = false)
    {
        DisplayTileData data;
        data.key = display;
        for (const auto &[sourceId, provider] : m_style.providers.providers()) {
            const std::optional<TileKey> dataKey
                = tile_zoom::dataKeyForDisplay(display, -1, provider->maxZoom(), provider->minZoom());
            if (!dataKey)
                continue;
            if (PreparedTilePtr tile = co_await vectorTile(sourceId, provider, *dataKey))
                data.sources.insert(sourceId, tile);
        }
        if (vectorOnly)
            co_return data;
        for (const auto &[sourceId, source] : m_style.rasterSources) {
            const std::optional<TileKey> dataKey = tile_zoom::dataKeyForDisplay(
                display, source.tileSize > 256 ? -1 : 0, source.provider->maxZoom(), source.provider->minZoom(), true);
            if (!dataKey)
                continue;
            std::optional<QImage> image = co_await rasterImage(sourceId, source.provider, *dataKey);
            if (!image)
                continue;
            data.rasters.insert(sourceId, RasterTile { *dataKey, std::move(*image) });
            if (!source.encoding)
                continue;
            // Elevation tiles shade with the neighbours whose edges border the display tile.
            data.demEncodings.insert(sourceId, *source.encoding);
            std::vector<RasterTile> neighbours;
            for (const auto &[dx, dy] : HillshadeRenderer::neighboursNeeded(display, *dataKey)) {
                const std::optional<TileKey> key = HillshadeRenderer::neighbourKey(*dataKey, dx, dy);
                if (!key)
                    continue;
                if (std::optional<QImage> around = co_await rasterImage(sourceId, source.provider, *key))
                    neighbours.push_back(RasterTile { *key, std::move(*around) });
            }
            data.neighbourRasters.insert(sourceId, std::move(neighbours));
        }
        co_return data;
    }

private:
    // A raster or elevation tile's image, decoded once per source and key; none when the source has no such tile.
    QCoro::Task<std::optional<QImage>> rasterImage(
        QString sourceId, std::shared_ptr<VectorTileProvider> provider, TileKey key)
    {
        const QString cacheKey = sourceId + QLatin1Char('/') + key.toString();
        if (const auto it = m_images.constFind(cacheKey); it != m_images.cend())
            co_return it.value();
        const std::optional<QByteArray> bytes = co_await load(sourceId, provider, key);
        std::optional<QImage> image;
        if (bytes) {
            image = QImage::fromData(maybeGunzip(*bytes));
            if (image->isNull())
                fail(QStringLiteral("source %1: tile %2 is not an image").arg(sourceId, key.toString()));
        }
        m_images.insert(cacheKey, image);
        co_return image;
    }

    QCoro::Task<std::optional<QByteArray>> load(
        QString sourceId, std::shared_ptr<VectorTileProvider> provider, TileKey key)
    {
        const TileResponse response = co_await provider->load(key, CancellationToken::none());
        if (const auto *bytes = std::get_if<TileResponseData>(&response))
            co_return bytes->bytes;
        if (std::holds_alternative<TileResponseNotFound>(response))
            co_return std::nullopt;
        fail(QStringLiteral("cannot read source %1 at %2").arg(sourceId, key.toString()));
    }

    QCoro::Task<PreparedTilePtr> vectorTile(QString sourceId, std::shared_ptr<VectorTileProvider> provider, TileKey key)
    {
        const QString cacheKey = sourceId + QLatin1Char('/') + key.toString();
        if (m_prepared.contains(cacheKey))
            co_return m_prepared.value(cacheKey);
        const std::optional<QByteArray> bytes = co_await load(sourceId, provider, key);
        PreparedTilePtr tile;
        if (bytes) {
            PrepareInput input;
            input.z = key.z;
            input.x = key.x;
            input.y = key.y;
            input.bytes = *bytes;
            std::vector<const ThemeLayer *> layers;
            for (const auto &layer : m_style.theme->layers) {
                if (layer->source != sourceId || !layer->sourceLayer)
                    continue;
                layers.push_back(layer.get());
                auto it = input.usedFields.find(*layer->sourceLayer);
                if (it == input.usedFields.end())
                    input.usedFields.insert(*layer->sourceLayer, layer->usedProperties);
                else if (it.value() && layer->usedProperties)
                    it.value()->unite(*layer->usedProperties);
                else
                    it.value() = std::nullopt;
            }
            if (const auto promote = m_style.providers.promoteIdOf(sourceId)) {
                for (const QString &name : input.usedFields.keys()) {
                    if (const auto property = promote->propertyFor(name))
                        input.promoteIds.insert(name, *property);
                }
            }
            TileFilterPlan plan(layers, provider->maxZoom(), provider->minZoom());
            input.filterIds = plan.idsAt(int(key.z));
            CompiledFilters filters;
            if (input.filterIds) {
                FilterSources texts;
                for (const auto &ids : *input.filterIds)
                    for (const int id : ids)
                        if (auto text = FilterIds::source(id))
                            texts.emplace(id, *text);
                filters.addAll(texts);
            }
            try {
                tile = prepareTileSync(input, &filters);
            } catch (const std::exception &e) {
                fail(QStringLiteral("source %1: tile %2 cannot be decoded: %3")
                         .arg(sourceId, key.toString(), QString::fromUtf8(e.what())));
            }
        }
        m_prepared.insert(cacheKey, tile);
        co_return tile;
    }

    Style &m_style;
    Logger &m_logger;
    QHash<QString, PreparedTilePtr> m_prepared;
    QHash<QString, std::optional<QImage>> m_images;
};

// The map's own drawing path: slices until every layer is drawn, then compose and rasterise.
QImage drawDisplayTile(const DisplayTileData &data, const Theme &theme, double dpr, double styleZoom)
{
    std::vector<TilePicturePtr> pictures;
    TilePicturePtr last;
    int index = 0;
    while (index < int(theme.layers.size())) {
        auto [next, picture] = TileRasterizer::recordSlice(
            data, index, [] { return false; }, theme, dpr, styleZoom, last);
        if (picture) {
            pictures.push_back(picture);
            last = picture;
        }
        index = next;
    }
    TilePicturePtr composed = TileRasterizer::compose(std::move(pictures));
    const int n = TileRasterizer::imageSizeFor(dpr);
    if (!composed) {
        QImage empty(n, n, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        return empty;
    }
    return TileRasterizer::toImage(std::move(composed), dpr);
}

// Renders heatmap passes on the calling thread: the tool draws one image and waits for nothing.
class InlineHeatmapWorker : public HeatmapWorker
{
public:
    QCoro::Task<std::optional<HeatmapResult>> render(HeatmapJob job) override { co_return renderHeatmap(job); }
    void dispose() override { }
};

// The heatmap layers over an area of `side` world pixels at display zoom `zoom` whose top-left display tile is
// `first`, drawn onto `out` (ceil(side x dpr) pixels) as the map's heatmap painter draws them: the points of the
// area's display tiles and of the ring of display tiles around it feed one pass.
QCoro::Task<> drawHeatmaps(QImage &out, TileSources &sources, const Theme &theme, TileKey first, int across,
    double dpr, double styleZoom, Logger &logger)
{
    if (!HeatmapLayouter::any(theme))
        co_return;
    const std::int64_t z = first.z;
    const std::int64_t count = std::int64_t(1) << z;
    std::vector<HeatmapTile> tiles;
    for (int row = -1; row <= across; ++row) {
        for (int column = -1; column <= across; ++column) {
            const TileKey key(z, first.x + column, first.y + row);
            if (key.y < 0 || key.y >= count)
                continue;
            // Across the antimeridian the data is the wrapped tile's; the points keep the unwrapped place.
            const TileKey wrapped(z, ((key.x % count) + count) % count, key.y);
            DisplayTileData data;
            try {
                data = co_await sources.dataFor(wrapped, true);
            } catch (const std::exception &) {
                if (row >= 0 && row < across && column >= 0 && column < across)
                    throw;
                continue; // a tile around the area that cannot be read only loses its kernels' edges
            }
            const HeatmapLayouter::PreparedTileOf prepared = [&data](const QString &source) {
                return data.sources.value(source);
            };
            if (!HeatmapLayouter::hasSource(theme, prepared))
                continue;
            tiles.push_back(HeatmapTile { HeatmapLayouter::layout(wrapped, prepared, theme, styleZoom), key, {} });
        }
    }
    const double side = 256.0 * across;
    const QPointF centre(double(first.x) * 256 + side / 2, double(first.y) * 256 + side / 2);
    HeatmapPainter heatmaps({}, nullptr, [] { return std::make_unique<InlineHeatmapWorker>(); });
    heatmaps.setLogger(&logger);
    const HeatmapTilesSource source = [&tiles] { return tiles; };
    QPainter painter(&out);
    painter.scale(out.width() / side, out.height() / side);
    painter.translate(side / 2, side / 2);
    // The first call renders the pass (inline), the second draws its image.
    for (int i = 0; i < 2; ++i)
        heatmaps.paint(painter, 1, theme, source, QSizeF(side, side), double(z), dpr, 0, styleZoom, centre);
    heatmaps.dispose();
}

QCoro::Task<int> run(Options options)
{
    StderrLogger logger;
    auto network = new ToolNetworkAccess;
    auto client = std::make_shared<HttpClient>(HttpOptions {}, network);
    std::shared_ptr<Style> style;
    try {
        const QString uri = styleUri(options.style);
        StyleReader reader(uri, {}, logger, client, std::chrono::seconds(0), QString());
        QCoro::Task<std::shared_ptr<Style>> reading = reader.read();
        style = co_await std::move(reading);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "render-tile: cannot read style %s: %s\n", qPrintable(redactKeys(options.style)),
            qPrintable(redactKeys(QString::fromUtf8(e.what()))));
        co_return 1;
    }
    int code = 0;
    try {
        TileSources sources(*style, logger);
        const int n = int(std::ceil(options.size * options.pixelRatio));
        QImage out(n, n, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        const TileKey &t = options.tile;
        if (options.size == 256) {
            const DisplayTileData data = co_await sources.dataFor(t);
            const double styleZoom = double(std::max<std::int64_t>(t.z - 1, 0));
            {
                QPainter painter(&out);
                painter.drawImage(
                    QRect(0, 0, n, n), drawDisplayTile(data, *style->theme, options.pixelRatio, styleZoom));
            }
            co_await drawHeatmaps(out, sources, *style->theme, t, 1, options.pixelRatio, styleZoom, logger);
        } else {
            {
                QPainter painter(&out);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                for (int i = 0; i < 4; ++i) {
                    const TileKey display(t.z + 1, 2 * t.x + i % 2, 2 * t.y + i / 2);
                    const DisplayTileData data = co_await sources.dataFor(display);
                    const QImage image = drawDisplayTile(data, *style->theme, options.pixelRatio, double(t.z));
                    painter.drawImage(QRectF(i % 2 * n / 2.0, i / 2 * n / 2.0, n / 2.0, n / 2.0), image);
                }
            }
            co_await drawHeatmaps(out, sources, *style->theme, TileKey(t.z + 1, 2 * t.x, 2 * t.y), 2,
                options.pixelRatio, double(t.z), logger);
        }
        if (!out.save(options.out, "PNG"))
            fail(QStringLiteral("cannot write ") + options.out);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "render-tile: %s\n", qPrintable(redactKeys(QString::fromUtf8(e.what()))));
        code = 1;
    }
    style->dispose();
    co_return code;
}

QCoro::Task<> runAndQuit(Options options)
{
    int code = 1;
    try {
        code = co_await run(std::move(options));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "render-tile: %s\n", qPrintable(redactKeys(QString::fromUtf8(e.what()))));
    }
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Read before the application object exists: it would take options such as --style for itself.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    int appArgc = 1;
    QGuiApplication app(appArgc, argv);
    Options options;
    try {
        options = parseArguments(args);
    } catch (const Failure &e) {
        std::fprintf(stderr, "render-tile: %s\n", e.what());
        return 2;
    }
    QTimer::singleShot(0, [options] { runAndQuit(options); });
    return app.exec();
}
