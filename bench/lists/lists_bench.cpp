// The list pages at a large company's size. Run offscreen: ./lists_bench [page]. For each page and for 500 and
// 2,000 rows it prints two figures on the UI thread's processor time (so the fake backend's thread, the network and
// timers count on neither side): the first build, from making the page until it has loaded and painted, and an
// unchanged poll, from asking again until the same answer has been applied and painted, beside the same request made
// alone and decoded afresh (the client does not decode again an answer that arrives byte for byte as the last one, so
// an unchanged poll can cost less than that). Then their growth from 500 to 2,000 rows. Goals: at
// 500 rows a first build under 150 ms and a poll under 8 ms; each figure grows at most 4.5 times from 500 to 2,000 rows
// (linear growth is 4).

#include "api/api_test_support.h"
#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/messaging/chat_inbox_page.h"
#include "quorvane/messaging/notification_inbox.h"
#include "quorvane/staff/staff_directory.h"
#include "quorvane/staff/vehicle_directory_page.h"
#include "quorvane/trailers/deposits_page.h"

#include <QApplication>
#include <QJsonArray>
#include <QMutex>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace quorvane;
using namespace quorvane::test;

namespace {

constexpr int builds = 3;

// Processor time of the UI thread: its own work, without its waits for the backend's thread, the network or timers.
double threadMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
constexpr int polls = 9;

QString stamp(int i)
{
    return QDateTime(QDate(2026, 12, 18), QTime(18, 0), Qt::UTC).addSecs(-i * 577).toString(Qt::ISODate);
}

QJsonArray trucks(int n)
{
    QJsonArray rows;
    for (int i = 0; i < n; ++i)
        rows.append(QJsonObject { { "truck_id", i + 1 }, { "vehicle_version", 1 },
            { "plate", QStringLiteral("%1BCD").arg(1000 + i) },
            { "driver_name", QStringLiteral("Conductor %1").arg(i + 1) }, { "active", i % 3 == 0 },
            { "operational", i % 17 != 0 } });
    return rows;
}

QJsonArray staff(int n)
{
    QJsonArray rows;
    for (int i = 0; i < n; ++i)
        rows.append(QJsonObject { { "id", i + 100 }, { "full_name", QStringLiteral("Conductor %1").arg(i + 1) },
            { "username", QStringLiteral("c%1").arg(i + 1) }, { "role", i % 9 == 0 ? "contractor" : "driver" },
            { "state", "active" }, { "plate", QStringLiteral("%1BCD").arg(1000 + i) },
            { "has_profile_photo", false } });
    return rows;
}

QJsonArray conversations(int n)
{
    QJsonArray rows;
    for (int i = 0; i < n; ++i)
        rows.append(QJsonObject { { "id", QStringLiteral("private-%1").arg(i + 100) },
            { "member_id", QString::number(i + 100) }, { "full_name", QStringLiteral("Conductor %1").arg(i + 1) },
            { "plate", QStringLiteral("%1BCD").arg(1000 + i) }, { "last_at", stamp(i) },
            { "last_body", QStringLiteral("Llego a la descarga en veinte minutos.") }, { "unread_count", i % 4 },
            { "has_profile_photo", false } });
    return rows;
}

QJsonObject notifications(int n)
{
    QJsonArray items;
    for (int i = 0; i < n; ++i)
        items.append(QJsonObject { { "id", QString::number(n - i) }, { "kind", "trip_completed" },
            { "title", QStringLiteral("Viaje %1 completado").arg(n - i) }, { "created_at", stamp(i) },
            { "read", i % 5 != 0 } });
    return QJsonObject { { "items", items }, { "unread_count", n / 5 }, { "next_cursor", QJsonValue::Null } };
}

// `places` places with `perPlace` trailers each, loaded and empty ones in turn.
QJsonArray trailers(int places, int perPlace)
{
    QJsonArray rows;
    for (int p = 0; p < places; ++p)
        for (int t = 0; t < perPlace; ++t) {
            const int i = p * perPlace + t;
            const bool loaded = i % 3 == 0;
            rows.append(QJsonObject { { "id", i + 1 }, { "source", loaded ? "loaded" : "empty" },
                { "load_state", loaded ? "loaded" : "empty" },
                { "trailer_plate", QStringLiteral("R%1BCD").arg(1000 + i) },
                { "parking_name", QStringLiteral("Parking %1").arg(p + 1) },
                { "parking_address", QStringLiteral("Polígono %1, nave %2").arg(p + 1).arg(t + 1) },
                { "parking_pin_id", 7000 + p }, { "storage_kind", "parking" },
                { "state", loaded ? "stored" : "available" }, { "stored_at", stamp(i) }, { "assignment_version", 0 } });
        }
    return rows;
}

struct Bench : ApiFixture
{
    Bench()
    {
        signIn(tokenExpiringIn(24 * 3600, QStringLiteral("1")));
        backend.on("GET", "/fleet/catalog", [this](const FakeRequest &) { return FakeResponse::json(200, answer()); });
        backend.on("GET", "/staff", [this](const FakeRequest &) { return FakeResponse::json(200, answer()); });
        backend.on(
            "GET", "/chat/conversations", [this](const FakeRequest &) { return FakeResponse::json(200, answer()); });
        backend.on("GET", "/notifications", [this](const FakeRequest &) { return FakeResponse::json(200, answer()); });
        backend.on("GET", "/deposits", [this](const FakeRequest &) { return FakeResponse::json(200, answer()); });
        backend.on("GET", "/me", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        navigator = new Navigator;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->host());
        navigator->setRoot(new QWidget);
        window.resize(900, 900);
        window.show();
    }
    ~Bench() { delete navigator->host(); }

    QJsonValue answer()
    {
        QMutexLocker lock(&mutex);
        return served;
    }
    void serve(const QJsonValue &value)
    {
        QMutexLocker lock(&mutex);
        served = value;
    }

    // Runs the events until `done` holds, then once more for what its last step posted (the layout, the paint).
    static void settle(const std::function<bool()> &done)
    {
        QTest::qWaitFor(done, 60000);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    void close()
    {
        navigator->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QMutex mutex;
    QJsonValue served;
    int rows = 0; // how many rows are served
    QWidget window;
    Navigator *navigator = nullptr;
};
Bench *bench = nullptr;

// How one page is made, told it has loaded, and polled.
struct PageKind
{
    const char *name;
    std::function<QJsonValue(int)> data;
    std::function<QWidget *()> make;
    std::function<bool(QWidget *)> loaded;
    std::function<QCoro::Task<>(QWidget *)> poll;
    // What a poll asks for, and whether the answer is a list: the request alone is the poll's floor.
    QString path;
    bool list = true;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Figures
{
    double build = 0;
    double poll = 0;
    double request = 0; // the poll's request alone: download and decoding, no page
};

// The request with its answer decoded afresh: a query item of its own makes it a read the client has not made
// before, so that it cannot take the value of an identical earlier answer.
QCoro::Task<> request(QString path, bool list)
{
    static int fresh = 0;
    path += (path.contains(QLatin1Char('?')) ? QStringLiteral("&fresh=") : QStringLiteral("?fresh="))
        + QString::number(++fresh);
    if (list)
        co_await bench->api->getList(path);
    else
        co_await bench->api->get(path);
}

Figures measure(const PageKind &kind, int rows)
{
    bench->serve(kind.data(rows));
    bench->rows = rows;
    std::vector<double> built;
    std::vector<double> polled;
    for (int round = 0; round < builds; ++round) {
        const double start = threadMs();
        QWidget *page = kind.make();
        // Only the benchmark polls: the page's own timer would come between the measured steps.
        if (auto *poller = page->findChild<ForegroundPoller *>())
            poller->dispose();
        bench->navigator->push(page);
        Bench::settle([&] { return kind.loaded(page); });
        built.push_back(threadMs() - start);
        if (round == builds - 1) {
            for (int p = 0; p < polls; ++p) {
                const double at = threadMs();
                run(kind.poll(page));
                Bench::settle([] { return true; });
                polled.push_back(threadMs() - at);
            }
        }
        bench->close();
    }
    std::vector<double> requested;
    for (int p = 0; p < polls; ++p) {
        const double at = threadMs();
        run(request(kind.path, kind.list));
        Bench::settle([] { return true; });
        requested.push_back(threadMs() - at);
    }
    return { median(built), median(polled), median(requested) };
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
    bench = new Bench;
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    const std::vector<PageKind> kinds = {
        { "vehicle directory", [](int n) { return QJsonValue(trucks(n)); },
            [] { return new VehicleDirectoryPage(bench->api.get()); },
            [](QWidget *w) { return static_cast<VehicleDirectoryPage *>(w)->loadedOnce(); },
            [](QWidget *w) { return static_cast<VehicleDirectoryPage *>(w)->load(); }, "/fleet/catalog" },
        { "staff directory", [](int n) { return QJsonValue(staff(n)); },
            [] { return new StaffDirectory(bench->api.get(), QStringLiteral("owner"), {}); },
            [](QWidget *w) { return !static_cast<StaffDirectory *>(w)->firstLoad(); },
            [](QWidget *w) { return static_cast<StaffDirectory *>(w)->load(); }, "/staff" },
        { "chat inbox", [](int n) { return QJsonValue(conversations(n)); },
            [] { return new ChatInboxPage(bench->api.get(), {}, {}, false); },
            [](QWidget *w) { return static_cast<ChatInboxPage *>(w)->loaded(); },
            [](QWidget *w) { return static_cast<ChatInboxPage *>(w)->load(); }, "/chat/conversations" },
        { "notification inbox", [](int n) { return QJsonValue(notifications(n)); },
            [] { return new NotificationInbox(bench->api.get(), {}); },
            [](QWidget *w) {
                auto *inbox = static_cast<NotificationInbox *>(w);
                return !inbox->loading() && inbox->rowWidget(QString::number(bench->rows));
            },
            [](QWidget *w) { return static_cast<NotificationInbox *>(w)->load(); },
            "/notifications?order=chronological", false },
        // Rows are places here, four trailers each.
        { "deposits overview", [](int n) { return QJsonValue(trailers(n, 4)); },
            [] { return new DepositsPage(false, bench->api.get(), {}); },
            [](QWidget *w) { return static_cast<DepositsPage *>(w)->loadsFinished() > 0; },
            [](QWidget *w) { return static_cast<DepositsPage *>(w)->load(); },
            "/deposits?directory=true&include_assigned=true" },
        // Rows are the trailers of one place.
        { "depot page", [](int n) { return QJsonValue(trailers(1, n)); },
            [] {
                return new DepositsPage(
                    false, bench->api.get(), {}, QStringLiteral("7000"), QStringLiteral("Parking 1"));
            },
            [](QWidget *w) { return static_cast<DepositsPage *>(w)->loadsFinished() > 0; },
            [](QWidget *w) { return static_cast<DepositsPage *>(w)->load(); },
            "/deposits?directory=true&include_assigned=true&parking_key=7000" },
    };

    std::printf("%-20s %7s %14s %14s %16s\n", "page", "rows", "first build", "unchanged poll", "its request alone");
    bool met = true;
    for (const PageKind &kind : kinds) {
        if (!only.isEmpty() && only != QLatin1String(kind.name))
            continue;
        const Figures small = measure(kind, 500);
        const Figures large = measure(kind, 2000);
        std::printf(
            "%-20s %7d %11.2f ms %11.2f ms %13.2f ms\n", kind.name, 500, small.build, small.poll, small.request);
        std::printf(
            "%-20s %7d %11.2f ms %11.2f ms %13.2f ms\n", kind.name, 2000, large.build, large.poll, large.request);
        const double buildGrowth = small.build > 0 ? large.build / small.build : 0;
        const double pollGrowth = small.poll > 0 ? large.poll / small.poll : 0;
        std::printf("%-20s %7s %11.2f x  %11.2f x\n", kind.name, "growth", buildGrowth, pollGrowth);
        const bool pageMet = small.build < 150 && small.poll < 8 && buildGrowth <= 4.5 && pollGrowth <= 4.5;
        met = met && pageMet;
        std::printf("%-20s %7s %s\n", kind.name, "goals", pageMet ? "met" : "NOT met");
    }
    std::printf("goals: first build < 150 ms and poll < 8 ms at 500 rows, growth <= 4.5 x: %s\n",
        met ? "all met" : "not all met");
    delete bench;
    bench = nullptr;
    return 0;
}
