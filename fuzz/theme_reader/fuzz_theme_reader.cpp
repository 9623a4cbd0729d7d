// Reads any JSON document as a map style: label rewrite, theme compilation and one evaluation of every layer's
// filter and of the background colour must never crash.
#include "style/label_language.h"
#include "style/logger.h"
#include "style/theme.h"
#include "style/theme_reader.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto document = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    if (document.is_discarded())
        return 0;
    const auto localized = vme::localizeStyle(document, QStringLiteral("es"));
    vme::CollectingLogger logger;
    vme::ThemeReader reader(logger);
    const auto theme = reader.read(localized);
    const vme::ValueMap properties { { "class", "road" }, { "name", "A" }, { "rank", 3 } };
    for (double zoom : { 0.0, 7.5, 22.0 }) {
        const vme::EvalContext context(zoom, properties, QStringLiteral("LineString"), vme::Value(1));
        for (const auto &layer : theme->layers)
            (void)layer->matches(context);
        (void)theme->backgroundColor(zoom);
    }
    return 0;
}
