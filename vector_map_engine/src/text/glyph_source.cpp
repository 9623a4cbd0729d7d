/*
 * Decodes glyph protobufs, packs their bitmaps into one image per range and keeps the ranges by
 * font stack and range start. ensure stores an entry and starts its load; load awaits the fetch
 * function, decodes, packs and settles the entry, which rangeOf and isLoading then report. The
 * range table and the disposed flag are the shared state: after dispose no load is started, and
 * one that finishes late drops its image. A failed load settles its entry without a range instead
 * of passing the error on.
 */
#include "text/glyph_source.h"

#include "provider/http_client.h"
#include "style/logger.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace vme {

namespace {

// A cursor over bytes it does not own, so the buffer must outlive it. Each read checks the end
// first and throws GlyphFormatError instead of running past it.
class PbfReader
{
public:
    PbfReader(const char *data, qsizetype size) : m_data(data), m_end(data + size) { }

    bool atEnd() const { return m_data >= m_end; }

    std::uint64_t varint()
    {
        std::uint64_t value = 0;
        // Seven bits per byte, lowest first, and a byte below 0x80 ends the number: 0xAC 0x02
        // gives 44 + (2 << 7) = 300. Ten bytes are enough for 64 bits.
        for (int i = 0; i < 10; ++i) {
            if (m_data >= m_end)
                throw GlyphFormatError("truncated varint");
            const auto byte = quint8(*m_data++);
            value |= std::uint64_t(byte & 0x7f) << (7 * i);
            if (byte < 0x80)
                return value;
        }
        throw GlyphFormatError("varint too long");
    }

    // A length-delimited payload; `what` names the error when it runs past the enclosing message.
    std::pair<const char *, qsizetype> bytes(const char *what)
    {
        const std::uint64_t length = varint();
        // Compared as unsigned before the pointer moves, so a huge length can neither wrap the
        // pointer nor turn negative in the cast below.
        if (length > std::uint64_t(m_end - m_data))
            throw GlyphFormatError(what);
        const char *start = m_data;
        m_data += length;
        return { start, qsizetype(length) };
    }

    void skip(std::uint32_t wireType)
    {
        switch (wireType) {
        case 0:
            varint();
            return;
        case 1:
            advance(8);
            return;
        case 2:
            bytes("truncated field");
            return;
        case 5:
            advance(4);
            return;
        default:
            throw GlyphFormatError("unsupported wire type " + std::to_string(wireType));
        }
    }

private:
    void advance(qsizetype n)
    {
        if (m_end - m_data < n)
            throw GlyphFormatError("truncated field");
        m_data += n;
    }

    const char *m_data;
    const char *m_end;
};

std::int64_t zigzag(std::uint64_t value)
{
    // Undoes the sign folding of protobuf: 0, 1, 2, 3 become 0, -1, 1, -2.
    return std::int64_t(value >> 1) ^ -std::int64_t(value & 1);
}

int clampToInt(std::int64_t value)
{
    return int(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<SdfGlyph> decodeGlyph(const QByteArray &source, const char *data, qsizetype size)
{
    PbfReader reader(data, size);
    SdfGlyph glyph;
    bool hasId = false;
    while (!reader.atEnd()) {
        const std::uint64_t tag = reader.varint();
        // The tag holds the field number and the wire type together, so a known field with an
        // unexpected wire type falls to the default branch and is skipped.
        switch (tag) {
        case (1 << 3) | 0:
            // Capped while still unsigned; a value above the signed 64-bit range would otherwise
            // turn negative in the cast.
            glyph.id = clampToInt(std::int64_t(std::min<std::uint64_t>(reader.varint(), INT32_MAX)));
            hasId = true;
            break;
        case (2 << 3) | 2: {
            const auto [start, length] = reader.bytes("truncated bytes");
            // data points into source, so the offset between them locates the bitmap; mid gives
            // the glyph a byte array of its own.
            glyph.bitmap = source.mid(start - source.constData(), length);
            break;
        }
        case (3 << 3) | 0:
            glyph.width = clampToInt(std::int64_t(std::min<std::uint64_t>(reader.varint(), INT32_MAX)));
            break;
        case (4 << 3) | 0:
            glyph.height = clampToInt(std::int64_t(std::min<std::uint64_t>(reader.varint(), INT32_MAX)));
            break;
        case (5 << 3) | 0:
            glyph.left = clampToInt(zigzag(reader.varint()));
            break;
        case (6 << 3) | 0:
            glyph.top = clampToInt(zigzag(reader.varint()));
            break;
        case (7 << 3) | 0:
            glyph.advance = clampToInt(std::int64_t(std::min<std::uint64_t>(reader.varint(), INT32_MAX)));
            break;
        default:
            reader.skip(std::uint32_t(tag & 7));
        }
    }
    // The range is keyed by id, so a glyph that carries none is dropped.
    if (!hasId)
        return std::nullopt;
    return glyph;
}

} // namespace

bool SdfGlyph::hasBitmap() const
{
    // The sides come from the network: check them before any size arithmetic.
    if (!bitmap || width <= 0 || height <= 0 || width > maxSide || height > maxSide)
        return false;
    // Surplus bytes are accepted, too few are not, so build can read every row unchecked: a 10 ×
    // 12 glyph needs 16 × 18 = 288 bytes.
    return bitmap->size() >= qsizetype(width + 6) * (height + 6);
}

QMap<int, SdfGlyph> decodeGlyphPbf(const QByteArray &bytes)
{
    QMap<int, SdfGlyph> glyphs;
    PbfReader top(bytes.constData(), bytes.size());
    while (!top.atEnd()) {
        const std::uint64_t tag = top.varint();
        if (tag != ((1 << 3) | 2)) {
            top.skip(std::uint32_t(tag & 7));
            continue;
        }
        const auto [stackData, stackSize] = top.bytes("truncated message");
        PbfReader stack(stackData, stackSize);
        while (!stack.atEnd()) {
            const std::uint64_t stackTag = stack.varint();
            if (stackTag != ((3 << 3) | 2)) {
                stack.skip(std::uint32_t(stackTag & 7));
                continue;
            }
            const auto [glyphData, glyphSize] = stack.bytes("truncated message");
            // The first glyph with an id wins, also across several stacks in one message.
            if (auto glyph = decodeGlyph(bytes, glyphData, glyphSize); glyph && !glyphs.contains(glyph->id))
                glyphs.insert(glyph->id, *glyph);
        }
    }
    return glyphs;
}

std::shared_ptr<GlyphRange> GlyphRange::build(QMap<int, SdfGlyph> glyphs)
{
    auto range = std::make_shared<GlyphRange>();
    QList<int> packed;
    for (auto it = glyphs.cbegin(); it != glyphs.cend(); ++it) {
        if (it->hasBitmap())
            packed.append(it.key());
    }
    // With nothing to pack the range still gets a valid 1 × 1 image, and its glyphs keep their
    // metrics.
    if (packed.isEmpty()) {
        range->image = QImage(1, 1, QImage::Format_RGBA8888);
        range->image.fill(Qt::transparent);
        range->glyphs = std::move(glyphs);
        return range;
    }
    std::stable_sort(packed.begin(), packed.end(), [&](int a, int b) { return glyphs[a].height > glyphs[b].height; });
    std::int64_t widest = 0, area = 0;
    for (int id : packed) {
        const SdfGlyph &g = glyphs[id];
        widest = std::max<std::int64_t>(widest, g.bitmapWidth());
        // The extra column and row are the gaps between neighbours, so the square root below
        // estimates the side of a square that holds everything.
        area += std::int64_t(g.bitmapWidth() + 1) * (g.height + 7);
    }
    const double root = std::sqrt(double(area));
    std::int64_t power = 1;
    // The smallest power of two that reaches the root: an area of 50000 has the root 223.6 and
    // gives 256.
    while (double(power) < root)
        power *= 2;
    const std::int64_t width = std::max<std::int64_t>({ 64, widest, std::min<std::int64_t>(2048, power) });
    std::int64_t x = 0, y = 0, rowHeight = 0;
    for (int id : packed) {
        SdfGlyph &g = glyphs[id];
        // The first glyph of a shelf is placed without this test; the image is at least as wide as
        // the widest glyph, so it fits.
        if (x > 0 && x + g.bitmapWidth() > width) {
            y += rowHeight + 1;
            x = 0;
            rowHeight = 0;
        }
        g.atlasX = int(x);
        g.atlasY = int(y);
        rowHeight = std::max<std::int64_t>(rowHeight, g.height + 6);
        x += g.bitmapWidth() + 1;
    }
    const std::int64_t height = y + rowHeight;
    // Checked before the image is allocated.
    if (height > 16384)
        throw GlyphFormatError("glyph range image too large");
    QImage image(int(width), int(height), QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    for (int id : packed) {
        const SdfGlyph &g = glyphs[id];
        const auto *source = reinterpret_cast<const uchar *>(g.bitmap->constData());
        for (int r = 0; r < g.height + 6; ++r) {
            uchar *line = image.scanLine(g.atlasY + r) + qsizetype(g.atlasX) * 4;
            for (int c = 0; c < g.bitmapWidth(); ++c) {
                const uchar value = source[qsizetype(r) * g.bitmapWidth() + c];
                // The distance goes into all four channels; drawSdfCoverage reads it back from the
                // fourth.
                line[c * 4] = line[c * 4 + 1] = line[c * 4 + 2] = line[c * 4 + 3] = value;
            }
        }
    }
    range->image = std::move(image);
    range->glyphs = std::move(glyphs);
    return range;
}

GlyphSource::GlyphSource(
    RangeLoader fetch, std::shared_ptr<HttpClient> ownedClient, QString urlTemplate, Logger &logger)
    : urlTemplate(std::move(urlTemplate)),
      m_fetch(std::move(fetch)),
      m_ownedClient(std::move(ownedClient)),
      m_logger(logger)
{ }

GlyphSource::~GlyphSource() = default;

QString GlyphSource::glyphRangeUrl(const QString &urlTemplate, const QString &fontStack, int rangeStart)
{
    // Encoded like a URI component, with the commas between font names kept.
    QString stack = QString::fromLatin1(QUrl::toPercentEncoding(fontStack, "!*'()"));
    stack.replace(QLatin1String("%2C"), QLatin1String(","));
    QString url = urlTemplate;
    url.replace(QLatin1String("{fontstack}"), stack);
    // A range start of 256 becomes "256-511".
    url.replace(QLatin1String("{range}"), QStringLiteral("%1-%2").arg(rangeStart).arg(rangeStart + 255));
    return url;
}

std::optional<GlyphSource::Ready> GlyphSource::ensure(const QList<RangeKey> &keys)
{
    QList<Ready> pending;
    for (const RangeKey &key : keys) {
        auto it = m_ranges.find(key);
        if (it == m_ranges.end()) {
            auto entry = std::make_shared<Range>();
            it = m_ranges.insert(key, entry);
            // After disposal the key is stored as settled without a range, so callers see neither
            // a glyph nor a load to wait for.
            if (m_disposed) {
                entry->settled = true;
                continue;
            }
            // The entry is stored before the load starts, so later requests share it.
            entry->done = Ready::start(load(shared_from_this(), key));
        }
        const auto &entry = it.value();
        if (!entry->settled && entry->done)
            pending.append(*entry->done);
    }
    if (pending.isEmpty())
        return std::nullopt;
    if (pending.size() == 1)
        return pending.first();
    return Ready::start(all(pending));
}

QCoro::Task<bool> GlyphSource::all(QList<Ready> pending)
{
    // The loads are all under way already, so awaiting them in turn takes no longer than the
    // slowest.
    for (const Ready &ready : pending)
        co_await ready;
    co_return true;
}

QCoro::Task<bool> GlyphSource::load(std::shared_ptr<GlyphSource> self, RangeKey key)
{
    // The coroutine holds its own reference to the entry, because dispose clears the table while
    // the fetch may still be running. The self parameter keeps the source alive in the same way.
    std::shared_ptr<Range> entry = self->m_ranges.value(key);
    std::shared_ptr<GlyphRange> range;
    QString failure;
    try {
        const QByteArray bytes = co_await self->m_fetch(key.first, key.second);
        // Decoding and packing sit in the same try block as the fetch, so a malformed range ends
        // like a failed request.
        range = GlyphRange::build(decodeGlyphPbf(bytes));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull()) {
        // Nobody listens any more once the source is disposed.
        if (!self->m_disposed)
            self->m_logger.log(QStringLiteral("glyphs \"%1\" %2-%3 unavailable, drawn with system fonts: %4")
                                   .arg(key.first)
                                   .arg(key.second)
                                   .arg(key.second + 255)
                                   .arg(failure));
        range.reset();
    }
    // dispose could not reach this range, which was not in its entry yet, so its image is released
    // here.
    if (self->m_disposed && range) {
        range->dispose();
        range.reset();
    }
    if (entry) {
        entry->range = range;
        entry->settled = true;
    }
    co_return range != nullptr;
}

std::shared_ptr<const GlyphRange> GlyphSource::rangeOf(const QString &fontStack, int rangeStart) const
{
    const auto entry = m_ranges.value({ fontStack, rangeStart });
    // Null covers unknown, loading and failed ranges alike; isLoading tells a range still to come
    // from one that will not.
    if (!entry || !entry->settled)
        return nullptr;
    return entry->range;
}

bool GlyphSource::isLoading(const QString &fontStack, int rangeStart) const
{
    const auto entry = m_ranges.value({ fontStack, rangeStart });
    return entry && !entry->settled;
}

void GlyphSource::dispose()
{
    if (m_disposed)
        return;
    // Set before anything is released, so that a load resuming later sees it.
    m_disposed = true;
    for (const auto &entry : std::as_const(m_ranges)) {
        if (entry->range)
            entry->range->dispose();
    }
    m_ranges.clear();
    if (m_ownedClient)
        m_ownedClient->close();
}

} // namespace vme
