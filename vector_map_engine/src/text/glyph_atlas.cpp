#include "text/glyph_atlas.h"

#include <QPainter>

#include <algorithm>

namespace vme {

AtlasKey::AtlasKey(QString key, bool halo, int sizeKey)
    : key(std::move(key)), halo(halo), sizeKey(sizeKey), hash(qHashMulti(0, this->key, halo, sizeKey))
{ }

size_t qHash(const GlyphSpriteKey &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.fontStack, key.glyphId, key.sizeKey, key.haloWidth, key.haloBlur);
}

size_t qHash(const AtlasKey &key, size_t seed) noexcept
{
    return key.hash ^ seed;
}

size_t qHash(const SpriteKey &key, size_t seed) noexcept
{
    return std::visit([seed](const auto &k) { return qHash(k, seed); }, key) + key.index();
}

std::optional<GlyphAtlasCell> GlyphAtlas::lookup(const SpriteKey &key)
{
    auto it = m_cells.constFind(key);
    if (it == m_cells.cend())
        return std::nullopt;
    touch(it->page);
    return *it;
}

void GlyphAtlas::touch(int page)
{
    if (page >= 0 && page < m_pages.size())
        m_pages[page].lastUsed = m_frame;
}

std::optional<GlyphAtlasCell> GlyphAtlas::reserve(const SpriteKey &key, int width, int height, DrawSprite draw)
{
    if (auto cell = lookup(key))
        return cell;
    // Sizes are checked before the gap is added, so no sum can overflow.
    if (width < 0 || height < 0 || width > pageSize - 2 || height > pageSize - 2)
        return std::nullopt;
    const int w = width + 2, h = height + 2;
    for (int i = 0; i < m_pages.size(); ++i) {
        if (auto cell = place(i, key, w, h, draw))
            return cell;
    }
    if (m_pages.size() < maxPages) {
        Page fresh;
        fresh.lastUsed = m_frame;
        m_pages.append(std::move(fresh));
        return place(int(m_pages.size()) - 1, key, w, h, draw);
    }
    int victim = -1;
    for (int i = 0; i < m_pages.size(); ++i) {
        if (m_pages[i].lastUsed != m_frame && (victim < 0 || m_pages[i].lastUsed < m_pages[victim].lastUsed))
            victim = i;
    }
    if (victim < 0)
        return std::nullopt;
    evict(victim);
    return place(victim, key, w, h, draw);
}

std::optional<GlyphAtlasCell> GlyphAtlas::place(int index, const SpriteKey &key, int w, int h, DrawSprite &draw)
{
    Page &page = m_pages[index];
    if (page.cursorX + w > pageSize) {
        page.shelfY += page.shelfHeight;
        page.cursorX = 0;
        page.shelfHeight = 0;
    }
    if (page.shelfY + h > pageSize)
        return std::nullopt;
    GlyphAtlasCell cell { index, QRect(page.cursorX + 1, page.shelfY + 1, w - 2, h - 2) };
    page.cursorX += w;
    page.shelfHeight = std::max(page.shelfHeight, h);
    page.keys.append(key);
    page.pending.append({ cell.rect.topLeft(), std::move(draw) });
    page.lastUsed = m_frame;
    m_cells.insert(key, cell);
    return cell;
}

void GlyphAtlas::evict(int index)
{
    ++m_generation;
    for (const SpriteKey &key : std::as_const(m_pages[index].keys))
        m_cells.remove(key);
    Page fresh;
    fresh.lastUsed = m_pages[index].lastUsed;
    m_pages[index] = std::move(fresh);
}

void GlyphAtlas::flush()
{
    for (Page &page : m_pages) {
        if (page.pending.isEmpty())
            continue;
        const int height = std::min(page.shelfY + page.shelfHeight, pageSize);
        if (page.image.height() != height) {
            QImage grown(pageSize, height, QImage::Format_ARGB32_Premultiplied);
            grown.fill(Qt::transparent);
            if (!page.image.isNull()) {
                const qsizetype bytes = page.image.sizeInBytes();
                std::copy_n(page.image.constBits(), bytes, grown.bits());
            }
            page.image = std::move(grown);
        }
        for (auto &[topLeft, draw] : page.pending)
            draw(page.image, topLeft);
        page.pending.clear();
        page.tinted.clear();
    }
}

const QImage &GlyphAtlas::tintedPage(int index, quint32 argb)
{
    Page &page = m_pages[index];
    auto it = page.tinted.find(argb);
    if (it != page.tinted.end())
        return *it;
    QImage tinted(page.image.size(), QImage::Format_ARGB32_Premultiplied);
    const int alpha = qAlpha(argb);
    const QRgb premultiplied = qPremultiply(argb);
    for (int y = 0; y < tinted.height(); ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(page.image.constScanLine(y));
        auto *dst = reinterpret_cast<QRgb *>(tinted.scanLine(y));
        for (int x = 0; x < tinted.width(); ++x) {
            const int coverage = qAlpha(src[x]);
            if (coverage == 0) {
                dst[x] = 0;
            } else if (coverage == 255) {
                dst[x] = premultiplied;
            } else {
                dst[x] = qRgba(qRed(premultiplied) * coverage / 255, qGreen(premultiplied) * coverage / 255,
                    qBlue(premultiplied) * coverage / 255, alpha * coverage / 255);
            }
        }
    }
    return *page.tinted.insert(argb, std::move(tinted));
}

void GlyphAtlas::clear()
{
    ++m_generation;
    m_pages.clear();
    m_cells.clear();
}

} // namespace vme
