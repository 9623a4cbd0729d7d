/*
 * Packs small sprites into shared page images and hands out cells that say where each one lies. A
 * request for a new sprite books room and queues its draw callback, so the cell has no pixels and
 * empty row spans until the flush. The flush grows the page image, runs the queued draws, measures
 * the inked spans and then updates existing tinted copies. The frame counter decides which pages
 * may be emptied and which tinted copies stay; the generation counter changes when cells handed
 * out earlier lose their place.
 */
#include "text/glyph_atlas.h"

#include <QPainter>

#include <algorithm>

namespace vme {

// The hash is made once, with seed 0, and reads this->key because the parameter has already been
// moved from.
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
    // A hit counts as use, which keeps reserve from choosing this page as its victim in the
    // current frame.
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
        // The callback goes by reference and is moved from only when a page takes the sprite, so a
        // failed try leaves it intact for the next page.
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
        // Pages used in this frame are passed over, since their cells may already be handed out;
        // on a tie the lower index wins.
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
    // A full row opens a new shelf just below the tallest sprite of the current one.
    if (page.cursorX + w > pageSize) {
        page.shelfY += page.shelfHeight;
        page.cursorX = 0;
        page.shelfHeight = 0;
    }
    if (page.shelfY + h > pageSize)
        return std::nullopt;
    // The rectangle leaves out the gap: a sprite 10 wide at cursor 0 takes columns 0 to 11, and
    // its rectangle covers 1 to 10. The span index is read before the list grows, so it points at
    // the rows appended below.
    GlyphAtlasCell cell { index, QRect(page.cursorX + 1, page.shelfY + 1, w - 2, h - 2), int(page.spans.size()) };
    page.cursorX += w;
    page.shelfHeight = std::max(page.shelfHeight, h);
    page.keys.append(key);
    // Empty rows until the flush draws the sprite and measures them.
    page.spans.resize(page.spans.size() + cell.rect.height());
    page.pending.append({ cell.rect.adjusted(-1, -1, 1, 1), std::move(draw), cell });
    page.lastUsed = m_frame;
    m_cells.insert(key, cell);
    return cell;
}

// Forgets every key of the page, then replaces the page, which also drops its image, spans and
// tinted copies. The generation goes up because cells handed out for it no longer describe it.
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
                // Both images share width and format, so the old rows are a prefix of the new ones
                // and one block copy keeps every sprite in place.
                std::copy_n(page.image.constBits(), bytes, grown.bits());
            }
            page.image = std::move(grown);
        }
        for (auto &pending : page.pending)
            pending.draw(page.image, pending.area.topLeft() + QPoint(1, 1));
        // Measured once every new sprite is drawn.
        for (const auto &pending : std::as_const(page.pending))
            measureSpans(page.image, pending.cell.rect, page.spans.data() + pending.cell.rows);
        // The tinted copies grow with the page and take the new sprites' areas only.
        for (auto it = page.tinted.begin(); it != page.tinted.end(); ++it) {
            QImage &tinted = it->image;
            if (tinted.height() != page.image.height()) {
                QImage grown(page.image.size(), QImage::Format_ARGB32_Premultiplied);
                grown.fill(Qt::transparent);
                std::copy_n(tinted.constBits(), std::min(tinted.sizeInBytes(), grown.sizeInBytes()), grown.bits());
                tinted = std::move(grown);
            }
            for (const auto &pending : std::as_const(page.pending))
                tint(tinted, page.image, it.key(), pending.area.intersected(page.image.rect()));
        }
        page.pending.clear();
    }
}

void GlyphAtlas::beginFrame()
{
    ++m_frame;
    for (Page &page : m_pages) {
        // Entering frame 10, a copy last used in frame 9 is kept and one from frame 8 goes.
        for (auto it = page.tinted.begin(); it != page.tinted.end();)
            it = it->lastUsed < m_frame - 1 ? page.tinted.erase(it) : std::next(it);
    }
}

// Writes every pixel of the area, clearing those without coverage, so the target needs no earlier
// contents. Colour and alpha are scaled alike to stay premultiplied: opaque red at coverage 128
// gives red 128 and alpha 128.
void GlyphAtlas::tint(QImage &tinted, const QImage &coverage, quint32 argb, const QRect &area)
{
    const int alpha = qAlpha(argb);
    const QRgb premultiplied = qPremultiply(argb);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(coverage.constScanLine(y));
        auto *dst = reinterpret_cast<QRgb *>(tinted.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const int c = qAlpha(src[x]);
            if (c == 0) {
                dst[x] = 0;
            } else if (c == 255) {
                dst[x] = premultiplied;
            } else {
                dst[x] = qRgba(qRed(premultiplied) * c / 255, qGreen(premultiplied) * c / 255,
                    qBlue(premultiplied) * c / 255, alpha * c / 255);
            }
        }
    }
}

// Columns are stored relative to rect: with its left at 1, ink in page columns 4 to 9 gives begin
// 3 and end 9. Rows outside the image become empty spans.
void GlyphAtlas::measureSpans(const QImage &image, const QRect &rect, RowSpan *rows)
{
    const QRect area = rect & image.rect();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        RowSpan &span = rows[y - rect.top()];
        span = RowSpan {};
        if (y < area.top() || y > area.bottom())
            continue;
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        int left = area.left(), right = area.right();
        while (left <= right && qAlpha(line[left]) == 0)
            ++left;
        while (right >= left && qAlpha(line[right]) == 0)
            --right;
        if (left <= right)
            span = RowSpan { quint16(left - rect.left()), quint16(right + 1 - rect.left()) };
    }
}

std::int64_t GlyphAtlas::pageBytes() const
{
    std::int64_t bytes = 0;
    for (const Page &page : m_pages)
        bytes += page.image.sizeInBytes();
    return bytes;
}

std::int64_t GlyphAtlas::byteSize() const
{
    std::int64_t bytes = pageBytes();
    for (const Page &page : m_pages)
        for (const auto &tinted : page.tinted)
            bytes += tinted.image.sizeInBytes();
    return bytes;
}

int GlyphAtlas::tintedCount() const
{
    int count = 0;
    for (const Page &page : m_pages)
        count += int(page.tinted.size());
    return count;
}

const QImage &GlyphAtlas::tintedPage(int index, quint32 argb)
{
    Page &page = m_pages[index];
    auto it = page.tinted.find(argb);
    if (it == page.tinted.end()) {
        QImage tinted(page.image.size(), QImage::Format_ARGB32_Premultiplied);
        tint(tinted, page.image, argb, tinted.rect());
        it = page.tinted.insert(argb, Page::Tinted { std::move(tinted), m_frame });
    }
    it->lastUsed = m_frame;
    return it->image;
}

// Queued draws go with their pages, so sprites reserved but not yet flushed are lost too; the
// frame counter runs on.
void GlyphAtlas::clear()
{
    ++m_generation;
    m_pages.clear();
    m_cells.clear();
}

} // namespace vme
