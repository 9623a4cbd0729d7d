#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

// Runs a task to completion in a nested event loop and returns its value, rethrowing its exception (QCoro's
// waitFor alone would never return from a task that throws).
namespace engine_sources_test {

template<typename T> QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> capture(QCoro::Task<T> task)
{
    std::exception_ptr error;
    try {
        T value = co_await std::move(task);
        co_return std::make_pair(std::optional<T>(std::move(value)), std::exception_ptr());
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::make_pair(std::optional<T>(), error);
}

struct CapturedError
{
    std::exception_ptr error;
};

inline QCoro::Task<CapturedError> captureVoid(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return CapturedError { std::current_exception() };
    }
    co_return CapturedError {};
}

template<typename T> T awaitTask(QCoro::Task<T> &&task)
{
    auto result = QCoro::waitFor(capture(std::move(task)));
    if (result.second)
        std::rethrow_exception(result.second);
    return std::move(*result.first);
}

inline void awaitTask(QCoro::Task<> &&task)
{
    if (auto captured = QCoro::waitFor(captureVoid(std::move(task))); captured.error)
        std::rethrow_exception(captured.error);
}

} // namespace engine_sources_test
