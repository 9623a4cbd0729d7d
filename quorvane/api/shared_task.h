#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane {

// One running operation that any number of callers can await: all of them get the same value, or the same
// exception (its dynamic type kept). A QCoro::Task hands its result to a single awaiter, so single-flight work
// (shared GETs, token renewal, downloads, GPS uploads) goes through this instead.
//
//     SharedTask<QJsonValue> shared = SharedTask<QJsonValue>::start(fetch());
//     QJsonValue a = co_await shared; // in several coroutines at once
template<typename T> class SharedTask
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State
    {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
        std::vector<std::function<void()>> onFinished;
    };

public:
    SharedTask() = default;

    // Takes over a started task; the task runs to its end even when nobody awaits it any more.
    static SharedTask start(QCoro::Task<T> task)
    {
        SharedTask shared;
        shared.d = std::make_shared<State>();
        drive(shared.d, std::move(task));
        return shared;
    }

    bool isValid() const { return bool(d); }
    bool isDone() const { return d && d->done; }
    bool operator==(const SharedTask &other) const { return d == other.d; }

    // Runs `callback` once the operation has ended, before any awaiting caller resumes; at once when it has ended.
    void onFinished(std::function<void()> callback) const
    {
        if (d->done)
            callback();
        else
            d->onFinished.push_back(std::move(callback));
    }

    auto operator co_await() const noexcept { return Awaiter { d }; }

private:
    struct Awaiter
    {
        std::shared_ptr<State> d;
        bool await_ready() const noexcept { return d->done; }
        void await_suspend(std::coroutine_handle<> handle) { d->waiters.push_back(handle); }
        T await_resume() const
        {
            if (d->error)
                std::rethrow_exception(d->error);
            if constexpr (!std::is_void_v<T>)
                return *d->value;
        }
    };

    static QCoro::Task<> drive(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->value.emplace();
            } else {
                state->value.emplace(co_await task);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        for (auto &callback : std::exchange(state->onFinished, {}))
            callback();
        // Waiters resume in the order they joined; each runs until its next suspension.
        for (auto waiter : std::exchange(state->waiters, {}))
            waiter.resume();
    }

    std::shared_ptr<State> d;
};

// Operations in flight by key: a caller joins the running operation of its key or starts a new one, which is
// forgotten as soon as it ends. forget() drops a key early, so that the next caller starts afresh while the
// dropped operation still reaches those who joined it.
template<typename T> class SingleFlight
{
    using Map = QHash<QString, SharedTask<T>>;

public:
    SingleFlight() : m_map(std::make_shared<Map>()) { }
    SingleFlight(const SingleFlight &) = delete;
    SingleFlight &operator=(const SingleFlight &) = delete;

    // The running operation of `key`, or the one `start()` (returning a QCoro::Task<T>) begins now.
    template<typename Start> SharedTask<T> join(const QString &key, Start &&start)
    {
        if (auto it = m_map->constFind(key); it != m_map->cend())
            return *it;
        SharedTask<T> shared = SharedTask<T>::start(std::forward<Start>(start)());
        if (shared.isDone())
            return shared;
        m_map->insert(key, shared);
        std::weak_ptr<Map> weakMap = m_map;
        shared.onFinished([weakMap, key, shared]() mutable {
            // Only remove the entry when it is still this operation: a newer one may have replaced it.
            if (auto map = weakMap.lock(); map && map->value(key) == shared)
                map->remove(key);
            shared = {};
        });
        return shared;
    }

    std::optional<SharedTask<T>> find(const QString &key) const
    {
        if (auto it = m_map->constFind(key); it != m_map->cend())
            return *it;
        return std::nullopt;
    }
    void forget(const QString &key) { m_map->remove(key); }
    bool contains(const QString &key) const { return m_map->contains(key); }
    qsizetype size() const { return m_map->size(); }

private:
    std::shared_ptr<Map> m_map;
};

} // namespace quorvane
