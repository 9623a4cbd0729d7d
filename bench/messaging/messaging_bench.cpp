// A conversation of 500 messages (one full page). The first build opens the page and shows all 500 bubbles; a poll
// on the open page brings one new message and its bubbles are kept and updated in place. Both go through the same
// in-process backend, so the request costs appear on both sides; the poll's request alone is measured too. The goal
// is a poll whose own work (beyond its request) fits in one frame (16 ms) and that costs at most a fifth of the first
// build; the figures and the ratio are printed at the end.

#include "api/api_test_support.h"
#include "bench/bench_support.h"
#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "quorvane/foreground_poller.h"
#include "quorvane/messaging/conversation_page.h"

#include <QApplication>
#include <QMutex>
#include <QTest>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace quorvane;
using namespace quorvane::test;
using namespace quorvane::timing;

namespace {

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
    QJsonArray after(const QString &id)
    {
        QMutexLocker lock(&mutex);
        if (id.isEmpty())
            return messages;
        QJsonArray out;
        bool found = false;
        for (const QJsonValue &m : std::as_const(messages)) {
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

    ConversationPage *open()
    {
        auto *page
            = new ConversationPage(api.get(), QStringLiteral("company-traffic"), QStringLiteral("12"), "Tráfico");
        // Only the benchmark loads: the page's own 3 s ticks would overlap the timed polls.
        page->findChild<ForegroundPoller *>()->dispose();
        navigator->push(page);
        if (!QTest::qWaitFor([page] { return page->loaded || page->error; }, 60000))
            qWarning("the conversation did not load within a minute");
        QCoreApplication::processEvents(); // the layout of the new bubbles
        return page;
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
    timed(state, "first build", [&] { page = bench->open(); },
        [&] {
            if (page->messages.size() != 500)
                state.SkipWithError("the first page did not hold 500 messages");
            bench->navigator->pop();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        });
}

void BM_Poll(benchmark::State &state)
{
    ConversationPage *page = bench->open();
    bench->chat.append(bench->nextId++);
    timed(state, "poll",
        [&] {
            QCoro::Task<> poll = page->load();
            run(std::move(poll));
            QCoreApplication::processEvents();
            if (page->messages.size() != bench->nextId - 1)
                state.SkipWithError("a poll did not add the new message");
        },
        [&] {
            // The next poll brings one more message; the list keeps growing past the first page.
            bench->chat.append(bench->nextId++);
        });
    bench->navigator->pop();
}

// The poll's request alone: the same path after the last message, answered with no message.
void BM_Request(benchmark::State &state)
{
    QString last;
    {
        QMutexLocker lock(&bench->chat.mutex);
        last = bench->chat.messages.last().toObject().value("id").toString();
    }
    const QString path = QStringLiteral("/chat/with/company-traffic?after=") + last;
    timed(state, "request", [&] {
        QCoro::Task<QJsonArray> request = bench->api->getList(path);
        if (!run(std::move(request)).isEmpty())
            state.SkipWithError("the request answered messages");
        QCoreApplication::processEvents();
    }, {});
}

} // namespace

BENCHMARK(BM_Request)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FirstBuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Poll)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char **argv)
{
    return runBenchmarks(
        argc, argv,
        [] {
            AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
            bench = new Bench;
        },
        [] {
            if (meanMs().count("poll") && meanMs().count("first build") && meanMs().count("request")) {
                const double own = meanMs()["poll"] - meanMs()["request"];
                std::printf("\n500 messages: poll with one new message %.2f ms, of which the request alone %.2f ms and "
                            "the page's own work %.2f ms (goal < 16 ms, one frame)\n",
                    meanMs()["poll"], meanMs()["request"], own);
                std::printf("first build %.2f ms; poll / first build %.3f (goal <= 0.2)\n", meanMs()["first build"],
                    meanMs()["poll"] / meanMs()["first build"]);
            }
            delete bench;
        });
}
