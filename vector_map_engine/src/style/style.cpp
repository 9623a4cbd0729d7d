/*
 * Looks up raster sources by id with a linear scan and releases what a read style holds, once,
 * however often disposal is asked for.
 */
#include "style/style.h"

#include "provider/vector_tile_provider.h"
#include "style/style_loader.h"
#include "style/theme.h"
#include "text/glyph_source.h"

namespace vme {

Style::~Style() = default;

std::optional<RasterTileSource> Style::rasterSource(const QString &sourceId) const
{
    for (const auto &[id, source] : rasterSources) {
        if (id == sourceId)
            return source;
    }
    return std::nullopt;
}

void Style::dispose()
{
    if (m_disposed)
        return;
    // Set before the releases below, so that a nested or repeated call returns at once.
    m_disposed = true;
    providers.dispose();
    for (const auto &[id, source] : rasterSources) {
        if (source.provider)
            source.provider->dispose();
    }
    if (sprites)
        sprites->dispose();
    if (glyphs)
        glyphs->dispose();
    for (const auto &loader : m_loaders)
        loader->dispose();
}

} // namespace vme
