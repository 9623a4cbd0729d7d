#pragma once

#include "style/eval_context.h"

#include <QHash>

#include <map>
#include <string>

namespace vme {

// Filter texts by id.
using FilterSources = std::map<int, std::string>;

// The layer filters one preparation worker has compiled for itself from their JSON texts, by filter id. Lives as
// long as its worker and only grows; never shared between threads.
class CompiledFilters
{
public:
    // Compiles each text as a layer filter (legacy or expression syntax) and stores it under its id. A text that
    // does not decode or compile leaves its id without a filter, so it is never evaluated here.
    void addAll(const FilterSources &sources);

    // The compiled filter of the id, or null.
    Evaluator find(int id) const { return m_filters.value(id); }
    int size() const { return int(m_filters.size()); }

private:
    QHash<int, Evaluator> m_filters;
};

} // namespace vme
