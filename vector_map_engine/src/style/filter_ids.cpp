/*
 * Numbers JSON values by their serialised text, using a map from text to number and a list from
 * number to text that grow together under one mutex. intern rejects what has no faithful text,
 * serialises the rest and looks it up before adding it; source and count read the list.
 */
#include "filter_ids.h"

#include <QMutex>
#include <QMutexLocker>

#include <cmath>
#include <unordered_map>
#include <vector>

namespace vme {

namespace {

struct FilterIdTable
{
    // Guards both containers. table() hands out the reference without locking, so each user takes
    // the lock itself.
    QMutex mutex;
    std::unordered_map<std::string, int> ids;
    std::vector<std::string> sources;
};

FilterIdTable &table()
{
    static FilterIdTable instance;
    return instance;
}

// Needed because dump() does not fail on these values: it writes a non-finite number as null,
// which would give NaN the same number as a real null. Containers are searched to any depth.
bool encodable(const nlohmann::ordered_json &value)
{
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::number_float:
        return std::isfinite(value.get<double>());
    case nlohmann::ordered_json::value_t::array:
    case nlohmann::ordered_json::value_t::object:
        for (const auto &item : value) {
            if (!encodable(item))
                return false;
        }
        return true;
    case nlohmann::ordered_json::value_t::binary:
    case nlohmann::ordered_json::value_t::discarded:
        return false;
    default:
        return true;
    }
}

} // namespace

std::optional<int> FilterIds::intern(const nlohmann::ordered_json &filter)
{
    if (!encodable(filter))
        return std::nullopt;
    std::string text;
    try {
        text = filter.dump();
    } catch (const nlohmann::ordered_json::type_error &) {
        // Invalid UTF-8 inside a text: not encodable.
        return std::nullopt;
    }
    FilterIdTable &t = table();
    QMutexLocker locker(&t.mutex);
    const auto found = t.ids.find(text);
    if (found != t.ids.end())
        return found->second;
    // The next number is the list's size before the append, so a number is also its index in
    // sources. The text is copied into the list first and then moved into the map.
    const int id = int(t.sources.size());
    t.sources.push_back(text);
    t.ids.emplace(std::move(text), id);
    return id;
}

std::optional<std::string> FilterIds::source(int id)
{
    FilterIdTable &t = table();
    QMutexLocker locker(&t.mutex);
    if (id < 0 || id >= int(t.sources.size()))
        return std::nullopt;
    // Returned as a copy, which stays valid after the lock is released even if a later intern
    // makes the list reallocate.
    return t.sources[size_t(id)];
}

int FilterIds::count()
{
    FilterIdTable &t = table();
    QMutexLocker locker(&t.mutex);
    return int(t.sources.size());
}

} // namespace vme
