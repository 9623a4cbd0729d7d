/*
 * Builds a Style from the URL of a style document. read() loads the JSON through a Loader,
 * localizes it, compiles the theme, turns vector and raster sources into providers, loads the
 * sprite sheet and sets up glyph loading. Relative references are resolved against the URL of the
 * document that holds them. A source or sprite sheet that fails is logged and left out; a failure
 * in the document, theme or glyph setup, or a style left without sources, disposes the style and
 * reaches the caller. The loaders are handed to the Style, whose dispose() stops them.
 */
#include "style/style_reader.h"

#include "cache/disk_cache.h"
#include "core/clock.h"
#include "core/redact_keys.h"
#include "provider/network_vector_tile_provider.h"
#include "provider/pmtiles/pmtiles_vector_tile_provider.h"
#include "style/expression_parser.h"
#include "style/label_language.h"
#include "style/logger.h"
#include "style/style.h"
#include "style/theme_reader.h"
#include "text/glyph_source.h"

#include <QSet>
#include <QUrl>

#include <cmath>

namespace vme {

using Json = nlohmann::ordered_json;

namespace {

// Shared by all readers in the process; a change applies to the expansions made after it.
QString mapboxHost = QStringLiteral("api.mapbox.com");

QString text(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// Exception texts can quote request URLs, so keys are redacted before the text goes to the log.
QString errorText(const std::exception &e)
{
    return redactKeys(QString::fromUtf8(e.what()));
}

// "minzoom"/"maxzoom" of a source: absent, or a number truncated to an integer.
std::optional<int> zoomOf(const Json &source, const char *key)
{
    auto it = source.find(key);
    if (it == source.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number())
        throw StyleReaderException(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    const double value = it->get<double>();
    // Checked before the cast, which is undefined for values an int cannot hold. 14.9 passes and
    // becomes 14, while 30.5 is refused rather than cut to 30.
    if (!std::isfinite(value) || value < 0 || value > 30)
        throw StyleReaderException(QStringLiteral("\"%1\" out of range").arg(QLatin1String(key)));
    return int(value);
}

QString insertSuffix(const QString &base, const QString &suffix)
{
    const qsizetype question = base.indexOf(QLatin1Char('?'));
    if (question < 0)
        return base + suffix;
    return base.left(question) + suffix + base.mid(question);
}

} // namespace

// A null clock selects the system clock. The client must not be null: the loaders send their
// requests through it and createProvider() reads its options.
StyleReader::StyleReader(QString uri, HttpHeaders headers, Logger &logger, std::shared_ptr<HttpClient> client,
    std::chrono::seconds styleMaxAge, QString language, Clock *clock)
    : uri(std::move(uri)),
      headers(std::move(headers)),
      logger(logger),
      client(std::move(client)),
      styleMaxAge(styleMaxAge),
      language(std::move(language)),
      m_clock(clock ? *clock : Clock::system())
{ }

QString StyleReader::mapboxApiHost()
{
    return mapboxHost;
}

void StyleReader::setMapboxApiHost(const QString &host)
{
    mapboxHost = host;
}

QString StyleReader::expandMapboxUri(const QString &uri)
{
    if (!uri.startsWith(QLatin1String("mapbox://")))
        return uri;
    const QString rest = uri.mid(9);
    const QString service = QStringLiteral("https://") + mapboxHost;
    if (rest.startsWith(QLatin1String("styles/")))
        return service + QStringLiteral("/styles/v1/") + rest.mid(7) + QStringLiteral("?access_token={key}");
    if (rest.startsWith(QLatin1String("sprites/")))
        return service + QStringLiteral("/styles/v1/") + rest.mid(8) + QStringLiteral("/sprite?access_token={key}");
    if (rest.startsWith(QLatin1String("fonts/")))
        return service + QStringLiteral("/fonts/v1/") + rest.mid(6) + QStringLiteral("?access_token={key}");
    return service + QStringLiteral("/v4/") + rest + QStringLiteral(".json?secure&access_token={key}");
}

// Makes a reference absolute. One that already is comes back untouched, without a pass through
// QUrl, so braces in a tile template stay as written. A reference starting with "//" gets https
// whatever scheme the base has.
QString StyleReader::resolve(const QString &reference, const QString &base)
{
    if (reference.startsWith(QLatin1String("http://")) || reference.startsWith(QLatin1String("https://"))
        || reference.startsWith(QLatin1String("asset://")))
        return reference;
    if (reference.startsWith(QLatin1String("//")))
        return QStringLiteral("https:") + reference;
    const QUrl baseUrl(base, QUrl::TolerantMode);
    // A base without a scheme cannot anchor anything, so the reference is returned as it stands.
    // With a usable base ending in "/a/style.json", "t/x.png" resolves to "/a/t/x.png".
    if (!baseUrl.isValid() || baseUrl.isRelative())
        return reference;
    return baseUrl.resolved(QUrl(reference, QUrl::TolerantMode)).toString(QUrl::FullyEncoded);
}

// QUrl percent-encodes braces, which would hide markers such as {z} from whoever fills in the
// template; they are put back after resolving. Use this instead of resolve() for any URL that is a
// template.
QString StyleReader::resolveTemplate(const QString &reference, const QString &base)
{
    QString out = resolve(reference, base);
    out.replace(QLatin1String("%7B"), QLatin1String("{"));
    out.replace(QLatin1String("%7D"), QLatin1String("}"));
    return out;
}

QString StyleReader::substitute(const QString &url)
{
    QString out = url;
    out.replace(QLatin1String("{key}"), QString());
    return out;
}

std::shared_ptr<Theme> StyleReader::compileTheme(const Json &document) const
{
    ThemeReader reader(logger);
    // The language is part of the theme's id, so one style read in two languages gives two
    // different ids.
    return reader.read(document, ThemeReader::idOf(document) + QStringLiteral("|language=") + language);
}

QCoro::Task<std::shared_ptr<Style>> StyleReader::read()
{
    std::shared_ptr<ByteCache> cache = co_await openStyleCache(styleMaxAge, logger, &m_clock);
    auto loader = std::make_shared<Loader>(client, cache, headers, logger);
    auto style = std::make_shared<Style>();
    // Registered before the first request, so that the catch block below stops this loader too
    // when the read fails.
    style->m_loaders.push_back(loader);
    try {
        const QString styleUrl = substitute(expandMapboxUri(uri));
        const Json loaded = co_await loader->loadJson(styleUrl);

        // Checked for their kinds only; nothing uses the values.
        if (auto it = loaded.find("center"); it != loaded.end()) {
            if (!it->is_array() || it->size() < 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
                throw StyleReaderException(QStringLiteral("style \"center\" is not a list of two numbers"));
        }
        if (auto it = loaded.find("zoom"); it != loaded.end() && !it->is_number())
            throw StyleReaderException(QStringLiteral("style \"zoom\" is not a number"));
        if (auto it = loaded.find("name"); it != loaded.end() && !it->is_string())
            throw StyleReaderException(QStringLiteral("style \"name\" is not a text"));

        // Everything from here on, including sources, sprite and glyphs, is read from the
        // localized copy; the theme must be compiled from it for labels to follow the language.
        const Json document = localizeStyle(loaded, language);
        style->theme = compileTheme(document);

        if (auto sources = document.find("sources"); sources != document.end() && sources->is_object()) {
            QSet<QString> gathered;
            for (const auto &[key, source] : sources->items()) {
                const QString id = QString::fromStdString(key);
                if (!source.is_object())
                    continue;
                const auto typeIt = source.find("type");
                const QString type = typeIt != source.end() && typeIt->is_string() ? text(*typeIt) : QString();
                if (type != QLatin1String("vector") && type != QLatin1String("raster")
                    && type != QLatin1String("raster-dem")) {
                    // The type as the log shows it: a text in quotes, a missing one as null, any
                    // other JSON value as its dump, such as 5.
                    const QString shown = typeIt == source.end() ? QStringLiteral("null")
                        : typeIt->is_string()                    ? QLatin1Char('"') + type + QLatin1Char('"')
                                                                 : QString::fromStdString(typeIt->dump());
                    logger.log(QStringLiteral("source \"%1\": type %2 skipped (only vector, raster and raster-dem "
                                              "sources are rendered)")
                                   .arg(id, shown));
                    continue;
                }
                // Each source has its own try block, so one that is malformed or unreachable costs
                // only itself.
                try {
                    const bool vector = type == QLatin1String("vector");
                    // The fallback for a source where neither the style nor its TileJSON gives a
                    // maxzoom.
                    const int maxZoom = vector ? 14 : 22;
                    QCoro::Task<std::optional<Source>> creating = createProvider(loader, source, styleUrl, maxZoom);
                    std::optional<Source> created = co_await std::move(creating);
                    // A source that names no tiles is passed over without a log line.
                    if (!created)
                        continue;
                    if (vector) {
                        style->providers.insert(id, created->provider);
                        if (auto promote = source.find("promoteId"); promote != source.end()) {
                            if (auto promoteId = PromoteId::parse(*promote))
                                style->providers.insertPromoteId(id, *promoteId);
                        }
                    } else {
                        RasterTileSource raster;
                        raster.provider = created->provider;
                        if (auto size = source.find("tileSize"); size != source.end() && size->is_number()) {
                            const double value = size->get<double>();
                            // Clamped before the cast, so 0 becomes 1 and 10000 becomes 4096.
                            // Without a numeric "tileSize" the default of RasterTileSource stays.
                            raster.tileSize = std::isfinite(value) ? int(std::clamp(value, 1.0, 4096.0)) : 512;
                        }
                        if (type == QLatin1String("raster-dem"))
                            raster.encoding = demEncoding(source);
                        style->rasterSources.append({ id, raster });
                    }
                    // The style's own attribution wins over the one from the TileJSON. An empty
                    // text counts as given, so a source can suppress the TileJSON's credit with
                    // "".
                    std::optional<QString> attribution;
                    if (auto it = source.find("attribution"); it != source.end() && it->is_string())
                        attribution = text(*it);
                    else
                        attribution = created->attribution;
                    if (attribution && !attribution->trimmed().isEmpty()) {
                        StyleAttribution parsed = StyleAttribution::parse(*attribution);
                        // Duplicates are judged by the parsed text: two sources with the same
                        // credit give one entry, in the place of the first.
                        if (!parsed.text.isEmpty() && !gathered.contains(parsed.text)) {
                            gathered.insert(parsed.text);
                            style->attributions.append(parsed);
                        }
                    }
                } catch (const std::exception &e) {
                    logger.log(QStringLiteral("source \"%1\" unavailable: %2").arg(id, errorText(e)));
                }
            }
        }
        // Checked only after the loop because failures inside it are merely logged. A style whose
        // sources were all skipped or failed ends here.
        if (style->providers.isEmpty() && style->rasterSources.isEmpty())
            throw StyleReaderException(QStringLiteral("style contains no usable sources"));

        if (auto sprite = document.find("sprite");
            sprite != document.end() && sprite->is_string() && !sprite->get<std::string>().empty()) {
            // Sprites are optional: after a failure the style is returned without a sheet.
            try {
                style->sprites = co_await loadSprites(loader, text(*sprite), styleUrl, logger);
            } catch (const std::exception &e) {
                logger.log(QStringLiteral("sprites unavailable: ") + errorText(e));
            }
        }
        style->glyphs = glyphSource(document, styleUrl, cache, *style);
    } catch (...) {
        // The caller never receives this style, so the providers and loaders gathered so far are
        // released before the error goes on.
        style->dispose();
        throw;
    }
    co_return style;
}

QCoro::Task<std::optional<StyleReader::Source>> StyleReader::createProvider(
    std::shared_ptr<Loader> loader, Json source, QString baseUrl, int defaultMaxZoom)
{
    std::optional<Json> tiles;
    if (auto it = source.find("tiles"); it != source.end() && !it->is_null()) {
        if (!it->is_array())
            throw StyleReaderException(QStringLiteral("\"tiles\" is not a list"));
        tiles = *it;
    }
    std::optional<int> minZoom = zoomOf(source, "minzoom");
    std::optional<int> maxZoom = zoomOf(source, "maxzoom");
    std::optional<QString> url;
    if (auto it = source.find("url"); it != source.end() && !it->is_null()) {
        if (!it->is_string())
            throw StyleReaderException(QStringLiteral("\"url\" is not a text"));
        url = text(*it);
        if (sourceUrl)
            url = sourceUrl(*url);
    }

    if (url && url->startsWith(QLatin1String("pmtiles://"))) {
        // The prefix has 10 characters; what follows is a reference of its own and may be relative
        // to the style.
        const QString archive = substitute(resolve(url->mid(10), baseUrl));
        auto provider
            = co_await PmTilesVectorTileProvider::open(archive, client, headers, maxZoom, minZoom, logger, &m_clock);
        if (provider->minZoom() > provider->maxZoom())
            throw StyleReaderException(QStringLiteral("minzoom above maxzoom"));
        // No attribution is passed on for an archive, so only the one in the style's source can be
        // shown.
        co_return Source { provider, std::nullopt };
    }

    std::optional<QString> attribution;
    QString templateBase = baseUrl;
    // An inline "tiles" list makes the TileJSON request unnecessary, even when the source also has
    // a "url".
    if (!tiles && url) {
        const QString tileJsonUrl = substitute(expandMapboxUri(resolve(*url, baseUrl)));
        const Json tileJson = co_await loader->loadJson(tileJsonUrl);
        if (auto it = tileJson.find("tiles"); it != tileJson.end() && it->is_array())
            tiles = *it;
        // Limits given in the style's source take precedence; the TileJSON only fills the gaps.
        if (!minZoom)
            minZoom = zoomOf(tileJson, "minzoom");
        if (!maxZoom)
            maxZoom = zoomOf(tileJson, "maxzoom");
        if (auto it = tileJson.find("attribution"); it != tileJson.end() && it->is_string())
            attribution = text(*it);
        // Templates found in a TileJSON are relative to that document, not to the style.
        templateBase = tileJsonUrl;
    }
    if (!tiles)
        co_return std::nullopt;
    std::optional<QString> tileTemplate;
    // The first text in the list is the one used; further entries, often mirrors of the same
    // tiles, are ignored.
    for (const auto &element : *tiles) {
        if (element.is_string()) {
            tileTemplate = text(element);
            break;
        }
    }
    if (!tileTemplate)
        co_return std::nullopt;
    const int maxZ = maxZoom.value_or(defaultMaxZoom);
    const int minZ = minZoom.value_or(0);
    // Tested with the defaults filled in: a vector source with minzoom 16 and no maxzoom anywhere
    // compares 16 with 14 and is refused.
    if (minZ > maxZ)
        throw StyleReaderException(QStringLiteral("minzoom above maxzoom"));
    // resolveTemplate() has to run first: it restores the braces that substitute() needs to find
    // its marker.
    const QString resolved = substitute(resolveTemplate(*tileTemplate, templateBase));
    auto provider = std::make_shared<NetworkVectorTileProvider>(
        resolved, headers, maxZ, minZ, logger, &m_clock, client->options());
    co_return Source { provider, attribution };
}

// A missing or unknown encoding falls back to terrain RGB. For "custom", a factor that is absent
// or not a number counts as 1 and the base shift as 0.
DemEncoding StyleReader::demEncoding(const Json &source)
{
    const auto it = source.find("encoding");
    const QString encoding = it != source.end() && it->is_string() ? text(*it) : QString();
    if (encoding == QLatin1String("terrarium"))
        return DemEncoding::terrarium();
    if (encoding == QLatin1String("custom")) {
        auto factor = [&](const char *key, double fallback) {
            auto f = source.find(key);
            return f != source.end() && f->is_number() ? f->get<double>() : fallback;
        };
        return DemEncoding { factor("redFactor", 1), factor("greenFactor", 1), factor("blueFactor", 1),
            factor("baseShift", 0) };
    }
    return DemEncoding::terrainRgb();
}

// Collects the distinct font stacks that layers name literally, in layer order, for glyphSource()
// to request early. Malformed layers are passed over, not reported.
QStringList StyleReader::fontStacks(const Json &style)
{
    QStringList stacks;
    const auto layers = style.find("layers");
    if (layers == style.end() || !layers->is_array())
        return stacks;
    for (const auto &layer : *layers) {
        if (!layer.is_object())
            continue;
        const auto layout = layer.find("layout");
        if (layout == layer.end() || !layout->is_object())
            continue;
        const auto font = layout->find("text-font");
        if (font == layout->end())
            continue;
        QString stack;
        if (font->is_string()) {
            stack = text(*font);
        } else if (font->is_array() && !font->empty()) {
            QStringList names;
            bool allTexts = true;
            for (const auto &name : *font) {
                if (!name.is_string()) {
                    allTexts = false;
                    break;
                }
                names.append(text(name));
            }
            // An array of texts can be a font list or an expression, and its first element
            // decides. ["A Regular", "B Bold"] becomes "A Regular,B Bold"; one that opens with an
            // operator name is skipped, since its fonts depend on evaluation. names.first() exists
            // here because the array is not empty and all its elements were texts.
            if (allTexts && !ExpressionParser::isExpressionOperator(names.first()))
                stack = names.join(QLatin1Char(','));
        }
        if (!stack.isEmpty() && !stacks.contains(stack))
            stacks.append(stack);
    }
    return stacks;
}

// Gives null when the style names no glyph URL. Otherwise glyph ranges get a Loader of their own
// on the same cache, and target takes a share of it so that disposing the style also stops its
// refreshes.
std::shared_ptr<GlyphSource> StyleReader::glyphSource(
    const Json &style, const QString &styleUrl, std::shared_ptr<ByteCache> cache, Style &target)
{
    const auto glyphs = style.find("glyphs");
    if (glyphs == style.end() || !glyphs->is_string() || glyphs->get<std::string>().empty())
        return nullptr;
    // Expansion comes first because it adds a {key} marker, which substitute() then handles last.
    const QString urlTemplate = substitute(resolveTemplate(expandMapboxUri(text(*glyphs)), styleUrl));
    auto glyphLoader = std::make_shared<Loader>(client, std::move(cache), headers, logger);
    target.m_loaders.push_back(glyphLoader);
    // The range loader holds the loader; it is a plain function returning the loader's coroutine.
    GlyphSource::RangeLoader fetch = [glyphLoader, urlTemplate](QString stack, int start) {
        return glyphLoader->loadBytes(GlyphSource::glyphRangeUrl(urlTemplate, stack, start));
    };
    auto source = std::make_shared<GlyphSource>(std::move(fetch), nullptr, urlTemplate, logger);
    // Only the range starting at 0 is asked for here, once per stack.
    QList<GlyphSource::RangeKey> keys;
    for (const QString &stack : fontStacks(style))
        keys.append({ stack, 0 });
    source->ensure(keys);
    return source;
}

// Tries the double-density sheet, then the plain one, and returns the first whose index and image
// both load. Gives nothing when neither does; each failed attempt is logged.
QCoro::Task<std::optional<SpriteAtlas>> StyleReader::loadSprites(
    std::shared_ptr<Loader> loader, QString sprite, QString styleUrl, Logger &logger)
{
    const QString base = substitute(expandMapboxUri(resolve(sprite, styleUrl)));
    static const std::pair<const char *, double> variants[] = { { "@2x", 2.0 }, { "", 1.0 } };
    for (const auto &[suffix, ratio] : variants) {
        const QString indexUrl = insertSuffix(base, QLatin1String(suffix) + QStringLiteral(".json"));
        const QString imageUrl = insertSuffix(base, QLatin1String(suffix) + QStringLiteral(".png"));
        // A new atlas for each variant, filled only after both downloads and the decoding have
        // succeeded.
        SpriteAtlas atlas;
        try {
            const Json index = co_await loader->loadJson(indexUrl);
            const QByteArray bytes = co_await loader->loadBytes(imageUrl);
            QImage image;
            if (!image.loadFromData(bytes) || image.isNull())
                throw std::runtime_error("image cannot be decoded");
            atlas.image = std::move(image);
            atlas.sprites = SpriteAtlas::parseIndex(index);
            atlas.pixelRatio = ratio;
            atlas.imageUrl = imageUrl;
        } catch (const std::exception &e) {
            logger.log(QStringLiteral("sprite sheet %1 not usable: %2").arg(redactKeys(indexUrl), errorText(e)));
            continue;
        }
        try {
            // The atlas is passed as a copy, so when repacking throws, the sheet as loaded is
            // still here to be returned. That is better than falling back to the lower density.
            co_return padSpriteSheet(atlas);
        } catch (const std::exception &e) {
            logger.log(QStringLiteral("sprite sheet %1 not repacked: %2").arg(redactKeys(imageUrl), errorText(e)));
            co_return atlas;
        }
    }
    co_return std::nullopt;
}

} // namespace vme
