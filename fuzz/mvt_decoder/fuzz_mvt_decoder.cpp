// Any bytes in: decoding them as a vector tile, and decoding every feature's properties, must not crash, leak or
// grow without bound, and decoding with rings on demand must give the same features and rings. Only the decoder's
// own format error is expected.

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
    // Decoded with rings on demand, the same features come out with the same rings.
    try {
        const vme::MvtTile eager = vme::decodeMvt(reinterpret_cast<const char *>(data), size);
        vme::MvtTile lazy = vme::decodeMvt(reinterpret_cast<const char *>(data), size, false);
        if (lazy.layers.size() != eager.layers.size())
            __builtin_trap();
        for (std::size_t i = 0; i < lazy.layers.size(); ++i) {
            lazy.layers[i].decodeGeometry();
            if (lazy.layers[i].features.size() != eager.layers[i].features.size())
                __builtin_trap();
            for (std::size_t k = 0; k < lazy.layers[i].features.size(); ++k) {
                if (*lazy.layers[i].features[k].rings != *eager.layers[i].features[k].rings)
                    __builtin_trap();
            }
        }
    } catch (const vme::MvtFormatError &) { }
    return 0;
}
