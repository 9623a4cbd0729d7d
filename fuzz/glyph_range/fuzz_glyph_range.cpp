// Feeds arbitrary bytes to the glyph range decoder and packs what it decodes into the range's image, as the glyph
// source does with a downloaded range. Only the decoder's own format error is expected.

#include "text/glyph_source.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        auto range = vme::GlyphRange::build(vme::decodeGlyphPbf(bytes));
        for (const auto &glyph : range->glyphs) {
            if (glyph.hasBitmap())
                (void)range->image.pixel(glyph.atlasX, glyph.atlasY);
        }
    } catch (const vme::GlyphFormatError &) { }
    return 0;
}
