#pragma once

#include "core/cancellation_token.h"
#include "core/shared_result.h"

#include <QHash>

#include <functional>
#include <memory>

namespace vme {

// Lets concurrent requests for one key share one asynchronous operation. The operation's token is joined by every
// caller's token, so it reports cancelled only once every caller has cancelled.
template<typename K, typename V> class SingleFlight
{
public:
    using Loader = std::function<QCoro::Task<V>(std::shared_ptr<JoinedCancellationToken>)>;

    SingleFlight() : m_flights(std::make_shared<QHash<K, Flight>>()) { }
    SingleFlight(const SingleFlight &) = delete;
    SingleFlight &operator=(const SingleFlight &) = delete;

    // Joins the running flight of `key`, or starts `loader` as a new one. A missing token counts as
    // CancellationToken::none(). Errors of the loader reach every caller.
    SharedResult<V> run(const K &key, const Loader &loader, CancellationTokenPtr cancellation = nullptr)
    {
        if (!cancellation)
            cancellation = CancellationToken::none();
        if (auto it = m_flights->find(key); it != m_flights->end()) {
            it->token->join(std::move(cancellation));
            return it->result;
        }
        auto token = std::make_shared<JoinedCancellationToken>();
        token->join(std::move(cancellation));
        const quint64 id = ++m_nextId;
        m_flights->insert(key, Flight { token, SharedResult<V>(), id });
        std::weak_ptr<QHash<K, Flight>> flights = m_flights;
        QCoro::Task<V> task = loader(token);
        auto result = SharedResult<V>::start(std::move(task), [flights, key, id] {
            if (auto map = flights.lock()) {
                auto it = map->find(key);
                if (it != map->end() && it->id == id)
                    map->erase(it);
            }
        });
        // The loader may have finished (and removed nothing, as the entry had no result yet) synchronously.
        if (auto it = m_flights->find(key); it != m_flights->end() && it->id == id) {
            if (result.isDone())
                m_flights->erase(it);
            else
                it->result = result;
        }
        return result;
    }

    // Forgets every flight; running loaders go on and find no entry of theirs to remove.
    void clear() { m_flights->clear(); }

    bool contains(const K &key) const { return m_flights->contains(key); }
    qsizetype size() const { return m_flights->size(); }

private:
    struct Flight
    {
        std::shared_ptr<JoinedCancellationToken> token;
        SharedResult<V> result;
        quint64 id = 0;
    };
    std::shared_ptr<QHash<K, Flight>> m_flights;
    quint64 m_nextId = 0;
};

} // namespace vme
