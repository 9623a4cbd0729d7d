// A day at the office: a dispatcher signed in against the development backend keeps the program open with the fleet
// map shown while the shell's own timers poll (offers, activity counts, the live fleet, the heartbeat) and the client
// renews its access token. The shell's periods and the token's lifetime are divided by one speed factor, so that an
// eight-hour day passes in a few minutes with the polls of a whole day. At the start and after every hour of polls it
// prints the process's resident memory, open descriptors, threads and live QObjects, and at the end their growth per
// thousand polls after the first hour (the warm-up, which fills the caches).
//
//     soak_bench [--speed 120] [--hours 8] [--only offers|counts|fleet] [--bare N]

#include "devserver/devserver_process.h"
#include "platform/app_lifecycle.h"
#include "platform/map_view/map_view.h"
#include "platform/memory_secure_storage.h"
#include "platform/navigator.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/core/json_values.h"
#include "platform/secure_storage.h"
#include "quorvane/api/api_http_client.h"
#include "quorvane/shell/shell_menu_quick_start.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <malloc.h>
#include <memory>

// The object hooks of Qt's core library (what object inspectors use): a callback for every QObject made and gone.
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace {

using namespace quorvane;
using namespace quorvane::test;

// The indexes of Qt's hook table (stable since Qt 5.4).
constexpr int addObjectHook = 3;
constexpr int removeObjectHook = 4;

std::atomic<qint64> liveObjects { 0 };

void objectAdded(QObject *)
{
    ++liveObjects;
}

void objectRemoved(QObject *)
{
    --liveObjects;
}

struct Sample
{
    qint64 rssKb = 0;
    qint64 heapKb = 0; // what the allocator has handed out and not had back
    int descriptors = 0;
    int threads = 0;
    qint64 objects = 0;
    qint64 polls = 0;
};

qint64 statusValue(const QByteArray &status, const QByteArray &key)
{
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

Sample sample(qint64 polls)
{
    QFile file(QStringLiteral("/proc/self/status"));
    file.open(QIODevice::ReadOnly);
    const QByteArray status = file.readAll();
    Sample s;
    s.rssKb = statusValue(status, "VmRSS:");
    s.heapKb = qint64(mallinfo2().uordblks / 1024);
    s.threads = int(statusValue(status, "Threads:"));
    s.descriptors
        = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
    s.objects = liveObjects.load();
    s.polls = polls;
    return s;
}

// What the answers finished so far were, by kind of poll.
struct PollCounts
{
    qint64 offers = 0;
    qint64 counts = 0;
    qint64 fleet = 0;
    qint64 renewals = 0;
    qint64 other = 0;
    qint64 total() const { return offers + counts + fleet + renewals + other; }
};

void print(const char *when, const Sample &s, const PollCounts &p)
{
    std::printf("%-8s rss %8.1f MB  heap %7.1f MB  fds %4d  threads %3d  qobjects %7lld  polls %7lld (offers %lld, "
                "counts %lld, "
                "fleet %lld, renewals %lld, other %lld)\n",
        when, double(s.rssKb) / 1024.0, double(s.heapKb) / 1024.0, s.descriptors, s.threads,
        static_cast<long long>(s.objects), static_cast<long long>(s.polls), static_cast<long long>(p.offers),
        static_cast<long long>(p.counts), static_cast<long long>(p.fleet), static_cast<long long>(p.renewals),
        static_cast<long long>(p.other));
    std::fflush(stdout);
}

// Runs the event loop for a while, as the application's own loop runs (a test wait sleeps between its rounds).
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int optionValue(const QStringList &arguments, const QString &name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    qtHookData[addObjectHook] = reinterpret_cast<quintptr>(&objectAdded);
    qtHookData[removeObjectHook] = reinterpret_cast<quintptr>(&objectRemoved);
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int speed = std::max(1, optionValue(arguments, QStringLiteral("--speed"), 120));
    const int hours = std::max(2, optionValue(arguments, QStringLiteral("--hours"), 8));

    // An access token of 15 minutes is renewed a minute before it ends: every 14 minutes of the day.
    const int tokenSeconds = 60 + std::max(1, 14 * 60 / speed);
    // The map's tiles are served at the development backend's usual port; another free one when it is taken (the
    // map then shows its error, and the rest of the day is the same).
    const QStringList serverArguments { QStringLiteral("--access-ttl"), QString::number(tokenSeconds) };
    auto server = std::make_unique<DevserverProcess>(
        serverArguments + QStringList { QStringLiteral("--port"), QStringLiteral("18443") });
    if (!server->started())
        server = std::make_unique<DevserverProcess>(serverArguments);
    if (!server->started()) {
        std::fprintf(stderr, "the development backend did not start:\n%s\n", qPrintable(server->output()));
        return 1;
    }
    AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
    ClientHandle client = server->client();
    run(client->login(QStringLiteral("DEMO01"), kDemoPassword, QStringLiteral("trafico")));
    const QJsonObject me = run(client->get(QStringLiteral("/me")));
    const QJsonObject company = run(client->get(QStringLiteral("/company/current")));
    // A dispatcher who went through the first-use guide on an earlier day; nothing reaches the desktop's keyring.
    SecureStorage::setInstance(std::make_shared<MemorySecureStorage>());

    // --bare N: N plain reads of the activity counts through the client alone, no shell, as the baseline of what the
    // client's own requests leave behind.
    if (const int bare = optionValue(arguments, QStringLiteral("--bare"), 0); bare > 0) {
        // The growth is counted after the first 250 reads, which open the connections and fill what they keep.
        const qint64 start = qint64(mallinfo2().uordblks);
        qint64 warm = start;
        const int warmUp = std::min(250, bare / 2);
        const ApiHttpClient *http = client->findChild<ApiHttpClient *>();
        for (int i = 1; i <= bare; ++i) {
            run(client->get(QStringLiteral("/activity-counts")));
            if (i == warmUp)
                warm = qint64(mallinfo2().uordblks);
            if (i % 250 == 0 || i == bare) {
                std::printf("bare reads %5d  heap %7.1f MB  qobjects %lld  connections released %d times\n", i,
                    double(mallinfo2().uordblks) / 1048576.0, static_cast<long long>(liveObjects.load()),
                    http ? http->connectionReleases() : -1);
                std::fflush(stdout);
            }
        }
        const qint64 end = qint64(mallinfo2().uordblks);
        std::printf("heap in use: %.1f MB at the start, %.1f MB after %d reads, %.1f MB at the end\n",
            double(start) / 1048576.0, double(warm) / 1048576.0, warmUp, double(end) / 1048576.0);
        std::printf("heap growth per 1000 bare reads after the first %d: %+.1f kB\n", warmUp,
            double(end - warm) / 1024.0 / (double(bare - warmUp) / 1000.0));
        return 0;
    }
    PollCounts polls;
    QNetworkAccessManager *network = client->findChild<QNetworkAccessManager *>();
    QObject::connect(network, &QNetworkAccessManager::finished, network, [&polls](QNetworkReply *reply) {
        const QString path = reply->url().path();
        if (path.endsWith(QLatin1String("/offers")) || path.contains(QLatin1String("/offers?")))
            ++polls.offers;
        else if (path.endsWith(QLatin1String("/activity-counts")))
            ++polls.counts;
        else if (path.contains(QLatin1String("/fleet/")))
            ++polls.fleet;
        else if (path.endsWith(QLatin1String("/auth/refresh")))
            ++polls.renewals;
        else
            ++polls.other;
    });

    ShellTimings timings;
    timings.offersMs = std::max(1, timings.offersMs / speed);
    timings.countsMs = std::max(1, timings.countsMs / speed);
    timings.heartbeatMs = std::max(1, timings.heartbeatMs / speed);
    timings.fleetMs = std::max(1, timings.fleetMs / speed);
    // --only offers|counts|fleet: the other polls at an hour's period, to tell which one grows.
    const qsizetype only = arguments.indexOf(QStringLiteral("--only"));
    if (only >= 0 && only + 1 < arguments.size()) {
        const QString kept = arguments.at(only + 1);
        if (kept != QLatin1String("offers"))
            timings.offersMs = 3600000;
        if (kept != QLatin1String("counts"))
            timings.countsMs = 3600000;
        if (kept != QLatin1String("fleet"))
            timings.fleetMs = 3600000;
    }
    auto *navigator = new Navigator;
    auto *shell = new AuthenticatedShell(
        client.api.get(), me, company, [] {}, [](const QString &) {}, timings);
    run(QuickStartProgress::complete(jsonText(company.value(QStringLiteral("id"))), shell->myId()));
    navigator->host()->resize(1400, 900);
    navigator->setRoot(shell);
    navigator->host()->show();
    shell->goSection(ShellSection::home);

    std::printf("A day at the office: %d hours at %d times the speed (an hour every %.1f s; offers every %d ms, counts "
                "every %d ms, the fleet every %d ms, the heartbeat every %d ms, a token of %d s)\n",
        hours, speed, 3600.0 / speed, timings.offersMs, timings.countsMs, timings.fleetMs, timings.heartbeatMs,
        tokenSeconds);
    // The first screen: the fleet map drawn once. The window counts as in the foreground all day (the offscreen
    // platform reports its application inactive once it shows).
    runFor(2000);
    AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Paused);
    AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
    bool mapShown = false;
    for (MapView *map : shell->findChildren<MapView *>())
        mapShown = mapShown || map->isVisible();
    std::printf("fleet map shown: %s\n", mapShown ? "yes" : "no");
    QList<Sample> samples { sample(polls.total()) };
    print("start", samples.first(), polls);
    const int hourMs = 3600 * 1000 / speed;
    for (int hour = 1; hour <= hours; ++hour) {
        runFor(hourMs);
        samples << sample(polls.total());
        print(qPrintable(QStringLiteral("hour %1").arg(hour)), samples.last(), polls);
    }

    // Growth after the warm-up hour, per thousand polls.
    const Sample &warm = samples.at(1);
    const Sample &last = samples.last();
    std::printf("heap in use: %.1f MB at the start, %.1f MB after the warm-up hour, %.1f MB at the end\n",
        double(samples.first().heapKb) / 1024.0, double(warm.heapKb) / 1024.0, double(last.heapKb) / 1024.0);
    const double thousands = double(last.polls - warm.polls) / 1000.0;
    if (thousands > 0) {
        std::printf(
            "growth per 1000 polls after hour 1: rss %+.1f kB, heap %+.1f kB, fds %+.2f, threads %+.2f, qobjects %+.1f "
            "(%.0f polls)\n",
            double(last.rssKb - warm.rssKb) / thousands, double(last.heapKb - warm.heapKb) / thousands,
            double(last.descriptors - warm.descriptors) / thousands, double(last.threads - warm.threads) / thousands,
            double(last.objects - warm.objects) / thousands, thousands * 1000);
    }
    // What the timers asked for against what a day at the shell's own periods asks for: a poll waits for the one
    // before it, so the day's count is reached only as fast as the answers come.
    const ShellTimings day;
    // The backend closes a connection after a few requests: the TLS connections the client opened, and how often it
    // let its idle ones go with what they held.
    if (const ApiHttpClient *http = client->findChild<ApiHttpClient *>())
        std::printf("TLS connections opened: %d since the connections were last released, released %d times\n",
            http->handshakesHeld(), http->connectionReleases());
    std::printf("polls made: offers %lld of %d, counts %lld of %d, fleet %lld of %d, token renewals %lld\n",
        static_cast<long long>(polls.offers), hours * 3600 * 1000 / day.offersMs, static_cast<long long>(polls.counts),
        hours * 3600 * 1000 / day.countsMs, static_cast<long long>(polls.fleet), hours * 3600 * 1000 / day.fleetMs,
        static_cast<long long>(polls.renewals));
    shell->dispose();
    delete navigator->host();
    AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    return 0;
}
