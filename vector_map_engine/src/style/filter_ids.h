#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vme {

// Process-wide numbering of layer filter texts. The theme reader interns the filter of every layer whose filter
// may be evaluated ahead in the tile preparation workers; the worker pool reads a filter's text back by its number
// when it sends filters to a worker that has not seen them yet. The workers never read this table: they receive
// the texts in their messages and compile their own filters, so no compiled filter is ever shared between threads.
//
// Numbers are 0, 1, 2, ... in the order in which distinct texts are first interned; a number never changes and is
// never reused while the process lives. The table is never cleared. It is meant for the UI thread; the accesses are
// nevertheless serialised so that a stray call from another thread cannot corrupt it.
class FilterIds
{
public:
    // The number of the filter's compact JSON text (object keys in their stored order). An absent filter (null) is
    // interned as the text null. Answers nothing, and stores nothing, when the value holds something JSON cannot
    // encode (a non-finite number, a text that is not valid UTF-8).
    static std::optional<int> intern(const nlohmann::ordered_json &filter);

    // The filter text of a number handed out by intern; nothing for an unknown number.
    static std::optional<std::string> source(int id);

    // How many distinct texts have been interned so far.
    static int count();
};

} // namespace vme
