#include "grid/tile_result_cache.h"

#include <QStringList>

#include <list>
#include <mutex>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vme {

namespace {

struct Registry
{
    // Least recently requested first.
    std::list<std::pair<QString, std::shared_ptr<TileResultCache>>> caches;

    auto find(const QString &signature)
    {
        auto it = caches.begin();
        while (it != caches.end() && it->first != signature)
            ++it;
        return it;
    }
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

std::int64_t g_disposedImages = 0;

// Tile images and the render surfaces they are drawn in are a quarter of a megabyte and more, made by the render
// threads and released by the cache on the UI thread. With glibc's sliding threshold, the first such block freed
// raises the threshold above its size, so that the later ones come from the render threads' heaps, where the space
// they leave is kept by the process (megabytes of it after a few minutes of panning). A fixed threshold keeps
// every block of that size in its own mapping, which goes back to the system when the image goes.
void mapLargeBlocksApart()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, TileResultCache::mappedBlockBytes); });
#endif
}

} // namespace

std::int64_t TileResult::cost() const
{
    std::int64_t bytes = image.isNull() ? 0 : std::int64_t(image.width()) * image.height() * 4;
    bytes += 64;
    if (heatmap) {
        for (const auto &points : *heatmap)
            if (points)
                bytes += points->byteSize();
    }
    return bytes;
}

TileResultCache::TileResultCache(std::int64_t maxBytes)
    : m_entries(
        maxEntries, maxBytes, [](const TileResult &result) { return result.cost(); },
        [](const TileKey &, const TileResult &result) {
            if (!result.image.isNull())
                ++g_disposedImages;
        })
{
    mapLargeBlocksApart();
}

std::shared_ptr<TileResultCache> TileResultCache::forSignature(const QString &signature, std::int64_t maxBytes)
{
    Registry &r = registry();
    std::shared_ptr<TileResultCache> cache;
    if (auto it = r.find(signature); it != r.caches.end()) {
        cache = it->second;
        r.caches.erase(it);
    } else {
        cache = std::make_shared<TileResultCache>(maxBytes);
    }
    cache->m_entries.setMaxCost(maxBytes);
    r.caches.emplace_back(signature, cache);
    trim(maxBytes);
    return cache;
}

void TileResultCache::trim(std::int64_t maxBytes)
{
    Registry &r = registry();
    std::int64_t total = 0;
    for (const auto &[signature, cache] : r.caches)
        total += cache->totalCost();
    const auto snapshot = r.caches;
    for (const auto &[signature, cache] : snapshot) {
        if (total <= maxBytes || r.caches.size() < 3)
            break;
        r.caches.erase(r.find(signature));
        const std::int64_t cost = cache->totalCost();
        cache->clear();
        total -= cost;
    }
}

void TileResultCache::releaseSignature(const QString &signature)
{
    Registry &r = registry();
    if (auto it = r.find(signature); it != r.caches.end())
        it->second->clear();
}

void TileResultCache::clearAll()
{
    for (const auto &[signature, cache] : registry().caches)
        cache->clear();
}

QStringList TileResultCache::signatures()
{
    QStringList out;
    for (const auto &[signature, cache] : registry().caches)
        out.append(signature);
    return out;
}

std::int64_t TileResultCache::disposedImages()
{
    return g_disposedImages;
}

std::optional<TileResult> TileResultCache::get(const TileKey &key)
{
    return m_entries.get(key);
}

void TileResultCache::put(const TileKey &key, std::shared_ptr<const HeatmapPointsList> heatmap, QImage image,
    std::shared_ptr<const void> labelHits, QSet<QString> sources, std::shared_ptr<const void> symbols)
{
    m_entries.put(key,
        TileResult {
            std::move(image), std::move(symbols), std::move(heatmap), std::move(sources), std::move(labelHits) });
}

void TileResultCache::removeWhere(const std::function<bool(const TileKey &)> &test)
{
    m_entries.removeWhere([&test](const TileKey &key, const TileResult &) { return test(key); });
}

void TileResultCache::clear()
{
    m_entries.clear();
}

namespace tile_retention {

bool currentLevelReady(const std::vector<TileStatus> &statuses)
{
    for (const TileStatus &status : statuses) {
        if (status.isLoading || !status.isFadedIn)
            return false;
    }
    return true;
}

namespace {

bool overlaps(const TileKey &a, const TileKey &b)
{
    if (a.z == b.z)
        return a.x == b.x && a.y == b.y;
    const TileKey &deep = a.z > b.z ? a : b;
    const TileKey &shallow = a.z > b.z ? b : a;
    const std::int64_t d = deep.z - shallow.z;
    if (d > 62)
        return false;
    return (deep.x >> d) == shallow.x && (deep.y >> d) == shallow.y;
}

} // namespace

bool retainedSymbolsNeeded(const std::vector<TileStatus> &statuses, bool retainedHasSymbols, const TileKey &retained)
{
    if (!retainedHasSymbols)
        return false;
    bool anyOverlap = false;
    for (const TileStatus &status : statuses) {
        if (!overlaps(status.key, retained))
            continue;
        if (!status.hasSymbols && status.isLoading)
            return true;
        anyOverlap = true;
    }
    return !anyOverlap;
}

} // namespace tile_retention

} // namespace vme
