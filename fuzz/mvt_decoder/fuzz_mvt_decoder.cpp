// Any bytes in: decoding them as a vector tile, and decoding every feature's properties, must not crash, leak or
// grow without bound. Only the decoder's own format error is expected.

#include "mvt/mvt_decoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        const vme::MvtTile tile = vme::decodeMvt(reinterpret_cast<const char *>(data), size);
        for (const auto &layer : tile.layers) {
            for (const auto &feature : layer.features)
                (void)feature.decodeProperties(layer, nullptr);
        }
    } catch (const vme::MvtFormatError &) { }
    return 0;
}
