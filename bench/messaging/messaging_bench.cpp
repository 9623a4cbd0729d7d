// A conversation of 500 messages (one full page), measured two ways on the same footing:
//   first build: the page is made, opened and loads the 500 messages;
//   poll: the same page, freshly built with the same 500 messages, polls and finds one new message.
// Each runs from its start until the page has settled: the load answered, the receipts, delivery, read and
// message-state requests that follow it answered, the scroll to the end finished and the page painted. Both count
// the UI thread's processor time only, so waits for the backend's thread, the network and timers count on neither
// side, and both go through the same wait. The goal is a poll that fits in one frame (16 ms) and costs at most a
// fifth of the first build; each run's figures and ratio are printed at the end.

#include "api/api_test_support.h"
#include "bench/bench_support.h"
#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/messaging/conversation_page.h"

#include <QMutex>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorvane;
using namespace quorvane::test;
using namespace quorvane::timing;

namespace {

// Fixed counts, so that each run of a benchmark is called once and the runs of the two pair up.
constexpr int repetitions = 5;
constexpr int iterations = 20;

struct Conversation
{
    QMutex mutex;
    QJsonArray messages;

    void append(int id)
    {
        QMutexLocker lock(&mutex);
        messages.append(QJsonObject { { "id", QString::number(id) }, { "sender_id", id % 3 ? "9" : "12" },
            { "sender_name", "Carlos Conductor" }, { "sender_role", "driver" },
            { "body", QStringLiteral("Mensaje %1: salgo de la nave en diez minutos, llego sobre las 12:30.").arg(id) },
            { "sent_at", QDateTime(QDate(2026, 12, 17), QTime(8, 0), Qt::UTC).addSecs(id * 30).toString(Qt::ISODate) },
            { "delivery_status", "read" } });
    }
    // The newest page of 500 without a cursor, else the messages after the given one.
    QJsonArray after(const QString &id)
    {
        QMutexLocker lock(&mutex);
        QJsonArray out;
        bool found = id.isEmpty();
        for (qsizetype i = id.isEmpty() ? std::max<qsizetype>(0, messages.size() - 500) : 0; i < messages.size();
             ++i) {
            const QJsonValue m = messages.at(i);
            if (found)
                out.append(m);
            else if (m.toObject().value("id").toString() == id)
                found = true;
        }
        return out;
    }
};

struct Bench : ApiFixture
{
    Bench()
    {
        signIn(tokenExpiringIn(24 * 3600, QStringLiteral("12")));
        for (int i = 1; i <= 500; ++i)
            chat.append(i);
        nextId = 501;
        backend.on("GET", "/chat/with/{id}",
            [this](const FakeRequest &r) { return FakeResponse::json(200, chat.after(r.query.value("after"))); });
        for (const char *path : { "/chat/with/{id}/message-state", "/chat/with/{id}/receipts" })
            backend.on("GET", path, [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        for (const char *path : { "/chat/with/{id}/delivered", "/chat/with/{id}/read" })
            backend.on("POST", path, [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        navigator = new Navigator;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->host());
        navigator->setRoot(new QWidget);
        window.resize(600, 900);
        window.show();
    }
    ~Bench() { delete navigator->host(); }

    static bool busy(const ConversationPage *page)
    {
        return !(page->loaded || page->error) || page->loading || page->deliveredBusy || page->receiptsBusy
            || page->stateBusy || page->readBusy || page->readScheduled || page->followingEnd;
    }

    // Runs the events until the page has nothing left to do, still after what its last step posted (the paint, a
    // queued read check) has run. The waits between are sleeps, which the thread's processor time does not count.
    static void settle(const ConversationPage *page)
    {
        while (QTest::qWaitFor([page] { return !busy(page); }, 30000)) {
            QCoreApplication::processEvents();
            if (!busy(page))
                return;
        }
    }

    ConversationPage *open()
    {
        auto *page
            = new ConversationPage(api.get(), QStringLiteral("company-traffic"), QStringLiteral("12"), "Tráfico");
        // Only the benchmark loads: the page's own 3 s ticks would come between the measured steps.
        page->findChild<ForegroundPoller *>()->dispose();
        navigator->push(page);
        settle(page);
        return page;
    }

    void close()
    {
        navigator->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    Conversation chat;
    int nextId = 0;
    QWidget window;
    Navigator *navigator = nullptr;
};
Bench *bench = nullptr;

void BM_FirstBuild(benchmark::State &state)
{
    ConversationPage *page = nullptr;
    timedOn(state, "first build", threadMs, {}, [&] { page = bench->open(); },
        [&] {
            if (page->messages.size() != 500)
                state.SkipWithError("the first page did not hold 500 messages");
            bench->close();
        });
}

void BM_Poll(benchmark::State &state)
{
    ConversationPage *page = nullptr;
    timedOn(state, "poll", threadMs,
        [&] {
            page = bench->open();
            bench->chat.append(bench->nextId++);
        },
        [&] {
            QCoro::Task<> poll = page->load();
            run(std::move(poll));
            Bench::settle(page);
        },
        [&] {
            if (page->messages.size() != 501)
                state.SkipWithError("the poll did not add the new message");
            bench->close();
        });
}

} // namespace

BENCHMARK(BM_FirstBuild)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(iterations)->Repetitions(repetitions);
BENCHMARK(BM_Poll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(iterations)->Repetitions(repetitions);

// Each run's figures on the UI thread's clock and their ratio.
void report()
{
    const std::vector<double> &builds = repetitionMeansMs()["first build"];
    const std::vector<double> &polls = repetitionMeansMs()["poll"];
    if (!builds.empty() && builds.size() == polls.size()) {
        std::printf("\n500 messages, UI thread time per run (goal: poll < 16 ms, poll / first build <= 0.2)\n");
        double low = 1e9;
        double high = 0;
        for (size_t i = 0; i < builds.size(); ++i) {
            const double ratio = polls[i] / builds[i];
            low = std::min(low, ratio);
            high = std::max(high, ratio);
            std::printf("run %zu: first build %.2f ms, poll with one new message %.2f ms, ratio %.3f\n", i + 1,
                builds[i], polls[i], ratio);
        }
        std::printf("ratio %.3f to %.3f over %zu runs\n", low, high, builds.size());
    }
    delete bench;
    bench = nullptr;
}

int main(int argc, char **argv)
{
    return runBenchmarks(
        argc, argv,
        [] {
            AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
            bench = new Bench;
        },
        report);
}
