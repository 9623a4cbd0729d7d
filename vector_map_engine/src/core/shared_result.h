#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vme {

// The result of one asynchronous operation that any number of callers may co_await, each getting a copy of the
// value (or the operation's exception). Copies share one state.
template<typename V> class SharedResult
{
    struct State
    {
        std::optional<V> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    SharedResult() : m_state(std::make_shared<State>()) { }

    // Runs `task` to completion in the background; `onDone` (optional) runs once it has settled, before the
    // waiting callers resume.
    static SharedResult start(QCoro::Task<V> task, std::function<void()> onDone = {})
    {
        SharedResult result;
        drive(std::move(task), result.m_state, std::move(onDone));
        return result;
    }

    bool isDone() const { return m_state->done; }
    bool sameAs(const SharedResult &other) const { return m_state == other.m_state; }

    struct Awaiter
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        V await_resume() const
        {
            if (state->error)
                std::rethrow_exception(state->error);
            return *state->value;
        }
    };
    Awaiter operator co_await() const { return Awaiter { m_state }; }

private:
    static QCoro::Task<> drive(QCoro::Task<V> task, std::shared_ptr<State> state, std::function<void()> onDone)
    {
        try {
            state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        if (onDone)
            onDone();
        auto waiters = std::move(state->waiters);
        state->waiters.clear();
        for (auto handle : waiters)
            handle.resume();
    }

    std::shared_ptr<State> m_state;
};

} // namespace vme
