#pragma once

#include <nlohmann/json.hpp>

namespace vme::expreval {

// Runs one expression case: {"expression": E, "inputs": [[G, F], ...], "propertySpec": S (optional)}.
// Answers {"compiled": {...}, "outputs": [...]}, as written by the expr-eval tool.
nlohmann::ordered_json run(const nlohmann::ordered_json &input);

} // namespace vme::expreval
