#pragma once

#include "core/shared_result.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vme {

class HttpClient;
class Logger;

// A malformed glyph PBF.
class GlyphFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One signed-distance glyph of a range.
struct SdfGlyph
{
    // Glyph boxes from the network larger than this are kept for their metrics but never packed.
    static constexpr int maxSide = 512;

    int id = 0;
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    int advance = 0;
    std::optional<QByteArray> bitmap; // (width + 6) × (height + 6) distance values, row by row
    int atlasX = 0;
    int atlasY = 0;

    int bitmapWidth() const { return width + 6; }
    bool hasBitmap() const;
};

// The glyphs of one range of 256 code units, their bitmaps packed into one image.
class GlyphRange
{
public:
    QMap<int, SdfGlyph> glyphs;
    QImage image;

    // Packs the bitmaps tallest first on shelves with 1-pixel gaps. Throws GlyphFormatError when the packed image
    // would be unreasonably large.
    static std::shared_ptr<GlyphRange> build(QMap<int, SdfGlyph> glyphs);
    void dispose() { image = QImage(); }
};

// Decodes the glyph protobuf of vector map styles. Throws GlyphFormatError.
QMap<int, SdfGlyph> decodeGlyphPbf(const QByteArray &bytes);

// Loads and keeps the signed-distance glyph ranges of one style, one request per (font stack, range start).
// Create it with std::make_shared. A range that fails stays empty for the life of the source; its characters are
// drawn with system fonts.
class GlyphSource : public std::enable_shared_from_this<GlyphSource>
{
public:
    using RangeLoader = std::function<QCoro::Task<QByteArray>(QString fontStack, int rangeStart)>;
    using RangeKey = std::pair<QString, int>;
    using Ready = SharedResult<bool>;

    GlyphSource(RangeLoader fetch, std::shared_ptr<HttpClient> ownedClient, QString urlTemplate, Logger &logger);
    ~GlyphSource();

    // Starts loading every listed key not yet known. None when every listed key has settled; otherwise a result
    // that completes (never with an error) once the listed unsettled keys have.
    std::optional<Ready> ensure(const QList<RangeKey> &keys);

    std::shared_ptr<const GlyphRange> rangeOf(const QString &fontStack, int rangeStart) const;
    bool isLoading(const QString &fontStack, int rangeStart) const;

    static QString glyphRangeUrl(const QString &urlTemplate, const QString &fontStack, int rangeStart);

    void dispose();
    bool isDisposed() const { return m_disposed; }

    const QString urlTemplate;

private:
    struct Range
    {
        std::optional<Ready> done;
        std::shared_ptr<GlyphRange> range;
        bool settled = false;
    };

    static QCoro::Task<bool> load(std::shared_ptr<GlyphSource> self, RangeKey key);
    static QCoro::Task<bool> all(QList<Ready> pending);

    RangeLoader m_fetch;
    std::shared_ptr<HttpClient> m_ownedClient;
    Logger &m_logger;
    QHash<RangeKey, std::shared_ptr<Range>> m_ranges;
    bool m_disposed = false;
};

} // namespace vme
