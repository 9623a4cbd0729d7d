#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

class QPainter;

namespace vme {

// Key of the sprite of one SDF glyph at one device size: fill sprites have halo width and blur 0.
struct GlyphSpriteKey
{
    QString fontStack;
    int glyphId = 0;
    int sizeKey = 0;
    int haloWidth = 0;
    int haloBlur = 0;
    friend bool operator==(const GlyphSpriteKey &, const GlyphSpriteKey &) = default;
};

// Key of the sprite of one cluster paragraph (fill or halo) at one device size.
struct AtlasKey
{
    AtlasKey() = default;
    AtlasKey(QString key, bool halo, int sizeKey);
    QString key;
    bool halo = false;
    int sizeKey = 0;
    size_t hash = 0;
    friend bool operator==(const AtlasKey &a, const AtlasKey &b)
    {
        return a.hash == b.hash && a.sizeKey == b.sizeKey && a.halo == b.halo && a.key == b.key;
    }
};

using SpriteKey = std::variant<GlyphSpriteKey, AtlasKey>;

size_t qHash(const GlyphSpriteKey &key, size_t seed = 0) noexcept;
size_t qHash(const AtlasKey &key, size_t seed = 0) noexcept;
size_t qHash(const SpriteKey &key, size_t seed = 0) noexcept;

struct GlyphAtlasCell
{
    int page = -1;
    QRect rect; // the sprite's area on its page, without its 1-pixel gap
    int rows = -1; // the index of the sprite's first row span on its page
    friend bool operator==(const GlyphAtlasCell &, const GlyphAtlasCell &) = default;
};

// The inked pixels of one sprite row: the columns from begin to end (exclusive), counted from the sprite's left
// edge, hold every pixel of the row whose alpha is not zero; a row without ink has begin == end.
struct RowSpan
{
    quint16 begin = 0;
    quint16 end = 0;
};

// Paged shelf packing of device-size sprites: up to maxPages pages of pageSize pixels, each page growing downward
// shelf by shelf; with every page taken the least recently used one not used in this frame is emptied for the
// new sprite. Sprites are drawn into their page images at the next flush.
class GlyphAtlas
{
public:
    // Draws one sprite into a premultiplied ARGB page image with its top-left at the given point.
    using DrawSprite = std::function<void(QImage &page, QPoint topLeft)>;

    static constexpr int pageSize = 1024;
    static constexpr int maxPages = 6;

    // A new frame: tinted copies of colours that the last frame did not draw are dropped.
    void beginFrame();
    std::optional<GlyphAtlasCell> lookup(const SpriteKey &key);
    // The cell of the key, placing a new sprite when missing; none when the sprite is too large or every page was
    // used in this frame.
    std::optional<GlyphAtlasCell> reserve(const SpriteKey &key, int width, int height, DrawSprite draw);
    void flush();
    void clear();
    // Marks the page used in this frame.
    void touch(int page);

    int frame() const { return m_frame; }
    int generation() const { return m_generation; }
    int pageCount() const { return int(m_pages.size()); }
    int cellCount() const { return int(m_cells.size()); }
    // The page's image (none before its first flush).
    const QImage &pageImage(int page) const { return m_pages[page].image; }
    // The page's white coverage tinted with one colour (premultiplied). One copy is kept per page and colour in use;
    // sprites added to the page later are tinted into it alone, and a copy no frame drew goes at the next frame.
    const QImage &tintedPage(int page, quint32 argb);
    // The bytes of the page images and of their tinted copies; of the page images alone.
    std::int64_t byteSize() const;
    std::int64_t pageBytes() const;
    int tintedCount() const;
    int lastUsed(int page) const { return m_pages[page].lastUsed; }
    // The row spans of a flushed sprite, one per row of its rectangle (valid while the generation stays); none
    // for a cell that is not on its page.
    const RowSpan *rowSpans(const GlyphAtlasCell &cell) const
    {
        if (cell.page < 0 || cell.page >= m_pages.size() || cell.rows < 0)
            return nullptr;
        const Page &page = m_pages[cell.page];
        if (qsizetype(cell.rows) + cell.rect.height() > page.spans.size())
            return nullptr;
        return page.spans.constData() + cell.rows;
    }

private:
    struct Page
    {
        QImage image;
        int cursorX = 0;
        int shelfY = 0;
        int shelfHeight = 0;
        int lastUsed = 0;
        QList<SpriteKey> keys;
        struct Pending
        {
            QRect area; // the cell with its gap
            DrawSprite draw;
            GlyphAtlasCell cell;
        };
        QList<Pending> pending;
        QList<RowSpan> spans; // the rows of every sprite, each sprite's from its cell's index on
        struct Tinted
        {
            QImage image;
            int lastUsed = 0;
        };
        QHash<quint32, Tinted> tinted;
    };
    static void tint(QImage &tinted, const QImage &coverage, quint32 argb, const QRect &area);
    static void measureSpans(const QImage &image, const QRect &rect, RowSpan *rows);
    std::optional<GlyphAtlasCell> place(int page, const SpriteKey &key, int w, int h, DrawSprite &draw);
    void evict(int page);

    QList<Page> m_pages;
    QHash<SpriteKey, GlyphAtlasCell> m_cells;
    int m_frame = 0;
    int m_generation = 0;
};

} // namespace vme
