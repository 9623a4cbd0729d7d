#pragma once

#include <QHash>

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <utility>
#include <vector>

namespace vme {

enum class RenderPhase : std::uint8_t { raster, symbols };

// Pending render jobs of the map layer: per key at most one raster job and one symbols job, the most urgent
// handed out next, raster work always before label work. Every job leaves either through pop() (then it belongs
// to the caller) or through the discard callback. UI thread only.
template<typename Key, typename Job> class RenderJobQueue
{
public:
    struct Popped
    {
        Job job;
        Key key;
        RenderPhase phase;
    };

    explicit RenderJobQueue(std::function<void(Job)> onDiscard) : m_onDiscard(std::move(onDiscard)) { }
    RenderJobQueue(const RenderJobQueue &) = delete;
    RenderJobQueue &operator=(const RenderJobQueue &) = delete;

    // Discards the key's pending raster job, then its symbols job, and queues `job` last.
    void enqueueRaster(const Key &key, std::int64_t priority, Job job, bool resumed = false)
    {
        discard(m_raster, key);
        discard(m_symbols, key);
        m_raster.insert(key, priority, std::move(job), resumed);
    }

    // Discards the key's pending symbols job and queues `job` last; its raster job stays.
    void enqueueSymbols(const Key &key, std::int64_t priority, Job job, bool resumed = false)
    {
        discard(m_symbols, key);
        m_symbols.insert(key, priority, std::move(job), resumed);
    }

    const Job *pendingRaster(const Key &key) const { return m_raster.find(key); }
    const Job *pendingSymbols(const Key &key) const { return m_symbols.find(key); }

    void remove(const Key &key)
    {
        discard(m_raster, key);
        discard(m_symbols, key);
    }

    // Empties the queue first and only then hands every job (raster jobs in queue order, then symbols jobs) to
    // the discard callback.
    void clear()
    {
        std::vector<Job> jobs = m_raster.takeAll();
        std::vector<Job> symbols = m_symbols.takeAll();
        for (Job &job : symbols)
            jobs.push_back(std::move(job));
        for (Job &job : jobs)
            m_onDiscard(std::move(job));
    }

    bool isEmpty() const { return m_raster.isEmpty() && m_symbols.isEmpty(); }

    // The most urgent job: the best raster entry while one exists, else the best symbols entry. Best: the lowest
    // priority, then a resumed entry, then the earliest queued.
    std::optional<Popped> pop()
    {
        if (!m_raster.isEmpty()) {
            auto [key, job] = m_raster.takeBest();
            return Popped { std::move(job), std::move(key), RenderPhase::raster };
        }
        if (!m_symbols.isEmpty()) {
            auto [key, job] = m_symbols.takeBest();
            return Popped { std::move(job), std::move(key), RenderPhase::symbols };
        }
        return std::nullopt;
    }

private:
    struct Entry
    {
        Key key;
        Job job;
        std::int64_t priority = 0;
        bool resumed = false;
    };

    // An insertion-ordered map of entries.
    class Phase
    {
    public:
        void insert(const Key &key, std::int64_t priority, Job job, bool resumed)
        {
            m_entries.push_back(Entry { key, std::move(job), priority, resumed });
            m_index.insert(key, std::prev(m_entries.end()));
        }
        std::optional<Job> take(const Key &key)
        {
            const auto it = m_index.find(key);
            if (it == m_index.end())
                return std::nullopt;
            Job job = std::move(it.value()->job);
            m_entries.erase(it.value());
            m_index.erase(it);
            return job;
        }
        const Job *find(const Key &key) const
        {
            const auto it = m_index.constFind(key);
            return it == m_index.cend() ? nullptr : &it.value()->job;
        }
        std::pair<Key, Job> takeBest()
        {
            auto best = m_entries.begin();
            for (auto it = std::next(best); it != m_entries.end(); ++it) {
                if (it->priority < best->priority || (it->priority == best->priority && it->resumed && !best->resumed))
                    best = it;
            }
            std::pair<Key, Job> out(std::move(best->key), std::move(best->job));
            m_index.remove(out.first);
            m_entries.erase(best);
            return out;
        }
        std::vector<Job> takeAll()
        {
            std::vector<Job> jobs;
            jobs.reserve(m_entries.size());
            for (Entry &entry : m_entries)
                jobs.push_back(std::move(entry.job));
            m_entries.clear();
            m_index.clear();
            return jobs;
        }
        bool isEmpty() const { return m_entries.empty(); }

    private:
        std::list<Entry> m_entries;
        QHash<Key, typename std::list<Entry>::iterator> m_index;
    };

    void discard(Phase &phase, const Key &key)
    {
        if (std::optional<Job> job = phase.take(key))
            m_onDiscard(std::move(*job));
    }

    std::function<void(Job)> m_onDiscard;
    Phase m_raster;
    Phase m_symbols;
};

} // namespace vme
