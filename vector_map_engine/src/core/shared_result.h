#pragma once

#include "core/completion.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace vme {

// The result of one asynchronous operation that any number of callers may co_await, each getting a copy of the
// value (or the operation's exception). Copies share one state.
template<typename V> class SharedResult : public Completion<V>
{
public:
    // Runs `task` to completion in the background; `onDone` (optional) runs once it has settled, before the
    // waiting callers resume.
    static SharedResult start(QCoro::Task<V> task, std::function<void()> onDone = {})
    {
        SharedResult result;
        drive(std::move(task), result, std::move(onDone));
        return result;
    }

private:
    static QCoro::Task<> drive(QCoro::Task<V> task, Completion<V> result, std::function<void()> onDone)
    {
        std::optional<V> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        if (error)
            result.fail(std::move(error), onDone);
        else
            result.complete(std::move(*value), onDone);
    }
};

} // namespace vme
