// Feeds arbitrary bytes to the PMTiles header parser, the directory decoder (plain and gzip-wrapped, as the
// provider meets them) and the directory lookup. Only the decoders' own exceptions are expected.

#include "core/gzip.h"
#include "provider/pmtiles/pmtiles_format.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        (void)vme::PmTilesHeader::parse(bytes);
    } catch (const vme::PmTilesException &) { }
    auto exercise = [](const QByteArray &input) {
        try {
            const vme::PmTilesDirectory directory = vme::PmTilesDirectory::decode(input);
            for (const auto &entry : directory.entries) {
                (void)directory.find(entry.tileId);
                (void)directory.find(entry.tileId + 1);
            }
            (void)directory.find(0);
        } catch (const vme::PmTilesException &) { }
    };
    exercise(bytes);
    if (vme::isGzip(bytes)) {
        try {
            exercise(vme::gunzip(bytes, 4 * 1024 * 1024));
        } catch (const vme::GzipError &) { }
    }
    if (size >= 3) {
        try {
            (void)vme::zxyToTileId(data[0] % 32, data[1], data[2]);
        } catch (const vme::PmTilesException &) { }
    }
    return 0;
}
