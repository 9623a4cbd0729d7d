// Any bytes in: preparing them as a tile (plain, and gzip-wrapped when they carry the signature) with filters
// evaluated ahead must not crash. Only the preparation's documented failures are expected.

#include "core/gzip.h"
#include "mvt/mvt_decoder.h"
#include "pipeline/compiled_filters.h"
#include "pipeline/tile_preparation.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

vme::CompiledFilters &filters()
{
    static vme::CompiledFilters compiled = [] {
        vme::CompiledFilters f;
        f.addAll({ { 1, R"(["==", ["get", "class"], "primary"])" }, { 2, R"(["has", "name"])" },
            { 3, R"([">", ["to-number", ["get", "rank"]], 3])" }, { 4, R"(["==", ["geometry-type"], "Polygon"])" } });
        return f;
    }();
    return compiled;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    vme::PrepareInput input;
    input.z = 5;
    input.x = 3;
    input.y = 7;
    input.bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    // Every layer name a fuzzer easily makes ("" and one letter) is used, with all or some fields.
    input.usedFields = { { QString(), std::nullopt },
        { QStringLiteral("a"), QSet<QString> { QStringLiteral("class") } }, { QStringLiteral("b"), QSet<QString> {} } };
    input.promoteIds = { { QStringLiteral("a"), QStringLiteral("class") } };
    input.filterIds = vme::LayerFilterIds { { QString(), { 1, 2, 3, 4 } }, { QStringLiteral("a"), { 1, 4 } } };
    try {
        (void)vme::prepareTileSync(input, &filters());
    } catch (const vme::MvtFormatError &) {
    } catch (const vme::GzipError &) { }
    return 0;
}
