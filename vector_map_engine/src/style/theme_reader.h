#pragma once

#include "style/theme.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <memory>
#include <optional>

namespace vme {

class Logger;

// Compiles the decoded JSON of a map style document into a Theme. Each layer is compiled with its own expression
// parser. Reading never fails as a whole: a malformed layer is skipped, a value that cannot be used falls back to
// the property's default, and every problem is reported to the logger as a text naming the layer.
//
// The result keeps per-property evaluation caches and belongs to the thread that evaluates it: a worker that needs
// a theme reads its own from the style document.
class ThemeReader
{
public:
    explicit ThemeReader(Logger &logger);

    // `id` names the theme; idOf(style) when none is given.
    std::shared_ptr<Theme> read(const nlohmann::ordered_json &style, const std::optional<QString> &id = {});

    // The style's "name" (the text "style" when absent), "@", its "version" ("0" when absent), "#", its
    // "modified" (empty when absent), each in its plain text form: a style named Bright at version 8 is Bright@8#.
    static QString idOf(const nlohmann::ordered_json &style);

    Logger &logger;

private:
    void reportSkipped(const nlohmann::ordered_json &layer, const QString &failure);
};

} // namespace vme
