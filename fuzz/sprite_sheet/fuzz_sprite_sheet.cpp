// The first two bytes give the sheet image's size (1 to 256 pixels each way, filled with a pattern); the rest is
// read as the sprite index JSON. The index is parsed as the style reader does, and the sheet is repacked with its
// gutters; every sprite of the result is looked up. Only the index's documented failure is expected.

#include "style/sprite_atlas.h"

#include <QImage>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int width = data[0] + 1;
    const int height = data[1] + 1;
    const auto index = nlohmann::ordered_json::parse(data + 2, data + size, nullptr, false);
    if (index.is_discarded())
        return 0;
    vme::SpriteAtlas atlas;
    try {
        atlas.sprites = vme::SpriteAtlas::parseIndex(index);
    } catch (const std::invalid_argument &) {
        return 0;
    }
    QByteArray pixels(qsizetype(width) * height * 4, '\0');
    for (qsizetype i = 0; i < pixels.size(); ++i)
        pixels[i] = char(i * 37 % 251);
    atlas.image = vme::decodeRgbaPixels(pixels, width, height);
    const vme::SpriteAtlas packed = vme::padSpriteSheet(atlas);
    for (const auto &entry : packed.sprites)
        (void)packed[entry.first];
    return 0;
}
