#pragma once

#include <QHash>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace vme {

namespace detail {
template<typename V> struct IsSharedPtr : std::false_type
{
};
template<typename T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type
{
};

template<typename V> bool sameObject(const V &a, const V &b)
{
    if constexpr (IsSharedPtr<V>::value)
        return a.get() == b.get();
    else if constexpr (std::equality_comparable<V>)
        return a == b;
    else
        return false;
}
} // namespace detail

// A recency-ordered map with an entry limit, an optional cost budget and an eviction callback. Values that leave
// by eviction, replacement or clearing go to onEvict; remove() hands the value back instead.
template<typename K, typename V> class LruCache
{
public:
    using CostOf = std::function<std::int64_t(const V &)>;
    using OnEvict = std::function<void(const K &, const V &)>;

    explicit LruCache(
        int maxEntries, std::optional<std::int64_t> maxCost = std::nullopt, CostOf costOf = {}, OnEvict onEvict = {})
        : m_maxEntries(maxEntries), m_maxCost(maxCost), m_costOf(std::move(costOf)), m_onEvict(std::move(onEvict))
    { }
    // The index points into the entry list: a copy would share the original's entries.
    LruCache(const LruCache &) = delete;
    LruCache &operator=(const LruCache &) = delete;
    LruCache(LruCache &&) = default;
    LruCache &operator=(LruCache &&) = default;

    // Where an entry sits in one cache, so that a caller asking for the same key again and again can skip the key
    // lookup. A hint holds while no entry has left its cache since it was filled; it belongs to the key it was
    // filled for.
    class Hint
    {
        friend class LruCache;
        typename std::list<std::pair<K, V>>::iterator entry;
        std::uint64_t token = 0;
    };

    // The value, which becomes the most recent; none when absent.
    std::optional<V> get(const K &key)
    {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return std::nullopt;
        m_entries.splice(m_entries.end(), m_entries, it.value());
        return it.value()->second;
    }

    // get(key) through the hint, which is filled on the way.
    std::optional<V> get(const K &key, Hint &hint)
    {
        if (hint.token != 0 && hint.token == m_token.value) {
            Q_ASSERT(hint.entry->first == key);
            m_entries.splice(m_entries.end(), m_entries, hint.entry);
            return hint.entry->second;
        }
        auto it = m_index.find(key);
        if (it == m_index.end()) {
            hint.token = 0;
            return std::nullopt;
        }
        m_entries.splice(m_entries.end(), m_entries, it.value());
        hint.entry = it.value();
        hint.token = m_token.value;
        return it.value()->second;
    }

    void put(const K &key, V value)
    {
        if (auto it = m_index.find(key); it != m_index.end()) {
            m_token.renew();
            auto node = it.value();
            V old = std::move(node->second);
            m_totalCost -= costOf(old);
            m_entries.erase(node);
            m_index.erase(it);
            if (m_onEvict && !detail::sameObject(old, value))
                m_onEvict(key, old);
        }
        m_totalCost += costOf(value);
        m_entries.emplace_back(key, std::move(value));
        m_index.insert(key, std::prev(m_entries.end()));
        shrink();
    }

    std::optional<V> remove(const K &key)
    {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return std::nullopt;
        m_token.renew();
        auto node = it.value();
        V value = std::move(node->second);
        m_totalCost -= costOf(value);
        m_entries.erase(node);
        m_index.erase(it);
        return value;
    }

    bool containsKey(const K &key) const { return m_index.contains(key); }
    // The value without changing the recency order; null when absent.
    const V *peek(const K &key) const
    {
        auto it = m_index.constFind(key);
        return it == m_index.cend() ? nullptr : &it.value()->second;
    }

    void clear()
    {
        m_token.renew();
        auto snapshot = std::move(m_entries);
        m_entries.clear();
        m_index.clear();
        m_totalCost = 0;
        if (m_onEvict) {
            for (const auto &[key, value] : snapshot)
                m_onEvict(key, value);
        }
    }

    void removeWhere(const std::function<bool(const K &, const V &)> &test)
    {
        QList<K> keys;
        for (const auto &[key, value] : m_entries) {
            if (test(key, value))
                keys.append(key);
        }
        for (const K &key : keys) {
            if (auto value = remove(key); value && m_onEvict)
                m_onEvict(key, *value);
        }
    }

    void setMaxCost(std::optional<std::int64_t> maxCost)
    {
        m_maxCost = maxCost;
        shrink();
    }

    int size() const { return int(m_entries.size()); }
    std::int64_t totalCost() const { return m_totalCost; }
    int maxEntries() const { return m_maxEntries; }
    std::optional<std::int64_t> maxCost() const { return m_maxCost; }
    // Keys from least to most recent.
    QList<K> keys() const
    {
        QList<K> out;
        for (const auto &entry : m_entries)
            out.append(entry.first);
        return out;
    }

private:
    std::int64_t costOf(const V &value) const { return m_costOf ? m_costOf(value) : 0; }

    void shrink()
    {
        while (
            int(m_entries.size()) > m_maxEntries || (m_maxCost && m_totalCost > *m_maxCost && m_entries.size() > 1)) {
            m_token.renew();
            auto node = m_entries.begin();
            K key = node->first;
            V value = std::move(node->second);
            m_totalCost -= costOf(value);
            m_index.remove(key);
            m_entries.erase(node);
            if (m_onEvict)
                m_onEvict(key, value);
        }
    }

    int m_maxEntries;
    std::optional<std::int64_t> m_maxCost;
    CostOf m_costOf;
    OnEvict m_onEvict;
    std::list<std::pair<K, V>> m_entries;
    QHash<K, typename std::list<std::pair<K, V>>::iterator> m_index;
    std::int64_t m_totalCost = 0;
    // Changes whenever an entry leaves, and differs between caches (a moved cache takes a new one).
    struct Token
    {
        std::uint64_t value = next();
        Token() = default;
        Token(const Token &) : value(next()) { }
        Token &operator=(const Token &)
        {
            value = next();
            return *this;
        }
        void renew() { value = next(); }
        static std::uint64_t next()
        {
            static std::atomic<std::uint64_t> counter { 0 };
            return ++counter;
        }
    } m_token;
};

} // namespace vme
