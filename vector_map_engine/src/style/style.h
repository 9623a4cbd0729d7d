#pragma once

#include "style/source_attribution.h"
#include "style/source_descriptors.h"
#include "style/sprite_atlas.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vme {

class GlyphSource;
class Loader;
class Theme;

// One read map style: everything in it belongs to the style until dispose(), except the caller's HTTP client.
class Style
{
public:
    Style() = default;
    Style(const Style &) = delete;
    Style &operator=(const Style &) = delete;
    ~Style();

    std::shared_ptr<Theme> theme;
    TileProviders providers;
    QList<std::pair<QString, RasterTileSource>> rasterSources;
    std::optional<SpriteAtlas> sprites;
    std::shared_ptr<GlyphSource> glyphs;
    QList<StyleAttribution> attributions;

    // The raster source of an id, or none.
    std::optional<RasterTileSource> rasterSource(const QString &sourceId) const;

    // Disposes the providers, the sprite sheet and the glyph source, and stops the background refreshes the read
    // started. The caller's client stays open. Idempotent.
    void dispose();
    bool isDisposed() const { return m_disposed; }

private:
    friend class StyleReader;
    std::vector<std::shared_ptr<Loader>> m_loaders;
    bool m_disposed = false;
};

} // namespace vme
