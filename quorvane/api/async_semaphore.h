#pragma once

#include <QtGlobal>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace quorvane {

// A fair asynchronous semaphore for coroutines on one thread: `co_await semaphore.acquire()` gives a Permit once one
// of the `permits` is free, in the order the callers asked. Destroying the Permit releases it, whatever way the
// holder's code ends; a released permit goes straight to the first waiter. With one permit it is a lock.
//
//     auto permit = co_await m_lock.acquire();
//     ... // one holder at a time
class AsyncSemaphore
{
    struct State
    {
        int permits = 1;
        int inUse = 0;
        std::deque<std::coroutine_handle<>> waiters;
    };

public:
    explicit AsyncSemaphore(int permits = 1) : d(std::make_shared<State>()) { d->permits = permits; }
    AsyncSemaphore(const AsyncSemaphore &) = delete;
    AsyncSemaphore &operator=(const AsyncSemaphore &) = delete;

    class Permit
    {
    public:
        Permit() = default;
        explicit Permit(std::shared_ptr<State> state) : d(std::move(state)) { }
        Permit(Permit &&other) noexcept : d(std::exchange(other.d, nullptr)) { }
        Permit &operator=(Permit &&other) noexcept
        {
            if (this != &other) {
                release();
                d = std::exchange(other.d, nullptr);
            }
            return *this;
        }
        Permit(const Permit &) = delete;
        Permit &operator=(const Permit &) = delete;
        ~Permit() { release(); }

        // Gives the permit back early; nothing when it was already given back.
        void release()
        {
            if (auto state = std::exchange(d, nullptr))
                AsyncSemaphore::handBack(state);
        }

    private:
        std::shared_ptr<State> d;
    };

    struct Awaiter
    {
        std::shared_ptr<State> d;
        bool await_ready() const noexcept
        {
            if (d->inUse < d->permits && d->waiters.empty()) {
                ++d->inUse;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> handle) { d->waiters.push_back(handle); }
        // A waiter is resumed with the permit already counted for it.
        Permit await_resume() const noexcept { return Permit(d); }
    };

    Awaiter acquire() { return Awaiter { d }; }

    int inUse() const { return d->inUse; }
    qsizetype waiting() const { return qsizetype(d->waiters.size()); }

private:
    static void handBack(const std::shared_ptr<State> &state)
    {
        if (state->waiters.empty()) {
            --state->inUse;
            return;
        }
        // The permit passes to the first waiter (the count stays); it runs until its next suspension.
        const std::coroutine_handle<> next = state->waiters.front();
        state->waiters.pop_front();
        next.resume();
    }

    std::shared_ptr<State> d;
};

} // namespace quorvane
