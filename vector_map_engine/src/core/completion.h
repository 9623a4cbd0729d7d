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

// A value (or an exception) that its producer settles once and any number of coroutines may co_await, each getting
// a copy of it; copies share one state. Settling resumes the waiters within the settling call; settling again does
// nothing.
template<typename V> class Completion
{
    struct State
    {
        bool done = false;
        std::optional<V> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    Completion() : m_state(std::make_shared<State>()) { }

    bool isDone() const { return m_state->done; }
    bool sameAs(const Completion &other) const { return m_state == other.m_state; }
    // The completed value; a default value until then or after a failure.
    V value() const { return m_state->value ? *m_state->value : V {}; }

    // `beforeResume` (optional) runs once the state is settled, before the waiters resume.
    void complete(V value, const std::function<void()> &beforeResume = {})
    {
        if (m_state->done)
            return;
        m_state->value.emplace(std::move(value));
        settle(beforeResume);
    }
    void fail(std::exception_ptr error, const std::function<void()> &beforeResume = {})
    {
        if (m_state->done)
            return;
        m_state->error = std::move(error);
        settle(beforeResume);
    }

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
    void settle(const std::function<void()> &beforeResume)
    {
        m_state->done = true;
        if (beforeResume)
            beforeResume();
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        for (auto handle : waiters)
            handle.resume();
    }

    std::shared_ptr<State> m_state;
};

} // namespace vme
