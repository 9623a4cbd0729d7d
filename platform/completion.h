#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane {

// A result that is delivered once and can be awaited from a QCoro coroutine. Copies share the same result. The
// awaiting coroutine is resumed from the event loop, never from inside complete(), so the code that completes (a
// pop, a button click, a destructor) always finishes its own work first.
template<typename T> class Completion
{
public:
    Completion() : d(std::make_shared<State>()) { }

    bool isDone() const { return d->value.has_value(); }

    // Delivers the result; later calls are ignored.
    void complete(T value)
    {
        if (d->value)
            return;
        d->value.emplace(std::move(value));
        if (auto waiter = std::exchange(d->waiter, nullptr)) {
            if (auto *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [waiter]() { waiter.resume(); }, Qt::QueuedConnection);
            else
                waiter.resume();
        }
    }

    auto operator co_await() const noexcept { return Awaiter { d }; }

private:
    struct State
    {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

    struct Awaiter
    {
        std::shared_ptr<State> d;
        bool await_ready() const noexcept { return d->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { d->waiter = handle; }
        T await_resume() { return *d->value; }
    };

    std::shared_ptr<State> d;
};

} // namespace quorvane
