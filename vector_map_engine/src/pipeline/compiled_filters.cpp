/*
 * Turns filter texts into evaluators one entry at a time, so a bad text costs only its own id.
 */
#include "pipeline/compiled_filters.h"

#include "style/expression_parser.h"

#include <nlohmann/json.hpp>

namespace vme {

void CompiledFilters::addAll(const FilterSources &sources)
{
    for (const auto &[id, text] : sources) {
        try {
            const Json json = Json::parse(text);
            ExpressionParser parser;
            Evaluator filter = parser.parseFilter(json);
            if (filter)
                m_filters.insert(id, std::move(filter));
            else
                m_filters.remove(id);
        } catch (...) {
            // A filter stored earlier under this id goes too.
            m_filters.remove(id);
        }
    }
}

} // namespace vme
