#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <memory>

namespace quorvane {

// Calls `body(i, thread)` for every i in 0..count-1 on up to `threads` threads: the calling thread (thread 0) and
// helpers from the global thread pool when it has room (threads 1 and up; no two run as the same thread at once).
// Indices are handed out one at a time to whichever thread is free, so a helper that starts late or is held up by a
// busy machine delays the whole by one call at most. A helper that only gets to run once every index has been
// handed out is not waited for (on a busy machine it may start long after the work is done). Returns when every
// call has returned.
template<typename Body> void parallelFor(int count, int threads, const Body &body)
{
    if (count <= 0)
        return;
    threads = std::clamp(threads, 1, count);
    if (threads == 1) {
        for (int i = 0; i < count; ++i)
            body(i, 0);
        return;
    }
    // Shared with the helpers, which may outlive this call when they start late; they touch `body` only after
    // joining, and this call waits for every helper that joined.
    struct State
    {
        std::atomic<int> next { 0 };
        // Helpers at work, and a bit set once the calling thread has run out of indices: no helper joins after it.
        std::atomic<int> joined { 0 };
        QSemaphore done;
        const Body *body = nullptr;
        int count = 0;
    };
    static constexpr int closed = 1 << 30;
    auto state = std::make_shared<State>();
    state->body = &body;
    state->count = count;
    auto run = [](State &s, int thread) {
        for (int i = s.next.fetch_add(1); i < s.count; i = s.next.fetch_add(1))
            (*s.body)(i, thread);
    };
    for (int t = 1; t < threads; ++t) {
        QThreadPool::globalInstance()->tryStart([state, run, t] {
            int joined = state->joined.load();
            do {
                if (joined & closed)
                    return;
            } while (!state->joined.compare_exchange_weak(joined, joined + 1));
            run(*state, t);
            // The last helper to leave after the calling thread closed the work wakes it.
            if (state->joined.fetch_sub(1) == (closed | 1))
                state->done.release();
        });
    }
    run(*state, 0);
    if ((state->joined.fetch_or(closed) & ~closed) != 0)
        state->done.acquire();
}

} // namespace quorvane
