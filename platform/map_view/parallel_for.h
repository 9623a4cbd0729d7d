#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace quorvane {

// Calls `body(i, thread)` for every i in 0..count-1 on up to `threads` threads: the calling thread (thread 0) and
// helpers from the global thread pool when it has room (threads 1 and up; no two run as the same thread at once).
// Indices are handed out one at a time to whichever thread is free, so a helper that starts late or is held up by a
// busy machine delays the whole by one call at most. Returns when every call has returned.
template<typename Body> void parallelFor(int count, int threads, const Body &body)
{
    if (count <= 0)
        return;
    threads = std::clamp(threads, 1, count);
    std::atomic<int> next { 0 };
    auto run = [&next, &body, count](int thread) {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            body(i, thread);
    };
    QSemaphore done;
    int started = 0;
    for (int t = 1; t < threads; ++t) {
        if (QThreadPool::globalInstance()->tryStart([&run, &done, t] {
                run(t);
                done.release();
            }))
            ++started;
    }
    run(0);
    done.acquire(started);
}

} // namespace quorvane
