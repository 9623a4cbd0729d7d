#pragma once

#include "provider/http_client.h"
#include "style/source_descriptors.h"
#include "style/sprite_atlas.h"
#include "style/style_loader.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vme {

class ByteCache;
class Clock;
class GlyphSource;
class Logger;
class Style;
class Theme;
class VectorTileProvider;

// Turns one map style document into a Style: the compiled theme, a tile provider per usable vector, raster and
// raster-dem source, the repacked sprite sheet, the glyph source and the sources' attributions. Only a style
// that cannot be loaded, whose theme cannot be compiled, or that has no usable source fails, with
// StyleReaderException (or the error of the load); everything else is reported to the logger and left out.
class StyleReader
{
public:
    StyleReader(QString uri, HttpHeaders headers, Logger &logger, std::shared_ptr<HttpClient> client,
        std::chrono::seconds styleMaxAge, QString language, Clock *clock = nullptr);

    QCoro::Task<std::shared_ptr<Style>> read();

    // URI forms of the style document's references.
    static QString expandMapboxUri(const QString &uri);
    static QString resolve(const QString &reference, const QString &base);
    static QString resolveTemplate(const QString &reference, const QString &base);
    static QString substitute(const QString &url);

    // The host "mapbox://" URIs expand to.
    static QString mapboxApiHost();
    static void setMapboxApiHost(const QString &host);

    static QCoro::Task<std::optional<SpriteAtlas>> loadSprites(
        std::shared_ptr<Loader> loader, QString sprite, QString styleUrl, Logger &logger);

    // The font stacks of the literal "text-font" values of the style's layers, first seen first.
    static QStringList fontStacks(const nlohmann::ordered_json &style);

    const QString uri;
    const HttpHeaders headers;
    Logger &logger;
    const std::shared_ptr<HttpClient> client;
    const std::chrono::seconds styleMaxAge;
    const QString language;
    // Rewrites the "url" of every source before it is used; none: as written.
    std::function<QString(const QString &)> sourceUrl;

private:
    struct Source
    {
        std::shared_ptr<VectorTileProvider> provider;
        std::optional<QString> attribution;
    };

    // Compiles the (label-rewritten) document into the theme.
    std::shared_ptr<Theme> compileTheme(const nlohmann::ordered_json &document) const;
    QCoro::Task<std::optional<Source>> createProvider(
        std::shared_ptr<Loader> loader, nlohmann::ordered_json source, QString baseUrl, int defaultMaxZoom);
    std::shared_ptr<GlyphSource> glyphSource(
        const nlohmann::ordered_json &style, const QString &styleUrl, std::shared_ptr<ByteCache> cache, Style &target);
    static DemEncoding demEncoding(const nlohmann::ordered_json &source);

    Clock &m_clock;
};

} // namespace vme
