// The REST client's sharing and its own overhead, against the loopback fake backend:
//  - 100 identical GETs started together reach the backend as one request;
//  - 100 callers that need a renewal at once cause one POST /auth/refresh;
//  - 1,000 sequential small GETs through QuorvaneApi against the same GETs through a bare QNetworkAccessManager:
//    wall time and the CPU time of the calling thread (where the client's own work runs), each per GET and as a
//    ratio, for each of several alternated runs and over all of them; the goal is a CPU ratio of at most 1.25.
//    The bare side does the work every answer needs as well (status, headers with the Date header looked up, the
//    JSON body parsed), so the ratio shows the client's own overhead. The backend sends its answers without delay
//    (TCP_NODELAY), so the wall time is not dominated by delayed acknowledgements.

#include "bench/bench_support.h"
#include "platform/memory_secure_storage.h"
#include "quorvane/api/quorvane_api.h"
#include "support/fake_backend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace quorvane;
using namespace quorvane::test;

namespace {

struct Setup
{
    Setup()
    {
        backend.on("GET", "/small", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "id", 1 }, { "name", "Acme" } });
        });
        backend.on("GET", "/trips", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { 1, 2, 3 }).withDelay(20);
        });
        backend.on("GET", "/items/{n}", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        backend.on("POST", "/auth/refresh", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "access_token", "fresh-token" }, { "refresh_token", "r2" } })
                .withDelay(20);
        });
        QuorvaneApiOptions options;
        options.baseUrl = backend.baseUrl().toString();
        options.extraCaPem = FakeBackend::caCertificatePem();
        options.storage = &storage;
        api = std::make_unique<QuorvaneApi>(options);
        signIn(QStringLiteral("bench-token"));
    }
    ~Setup() { api.reset(); }

    void signIn(const QString &token)
    {
        QCoro::waitFor(storage.write(QStringLiteral("quorvane_access_token"), token));
        QCoro::waitFor(storage.write(QStringLiteral("quorvane_refresh_token"), QStringLiteral("r1")));
        QCoro::waitFor(api->restore());
    }

    int count(const QString &path) const
    {
        int n = 0;
        for (const FakeRequest &r : backend.requests())
            n += r.path == path;
        return n;
    }

    FakeBackend backend;
    MemorySecureStorage storage;
    std::unique_ptr<QuorvaneApi> api;
};

Setup *g_setup = nullptr;

QString expiringToken()
{
    const auto part = [](const QByteArray &bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    const qint64 exp = QDateTime::currentSecsSinceEpoch() + 10;
    return part("{}") + '.' + part(QByteArray("{\"exp\":") + QByteArray::number(exp) + '}') + ".s";
}

template<typename T> void awaitAll(std::vector<QCoro::Task<T>> &tasks)
{
    for (auto &task : tasks)
        QCoro::waitFor(std::move(task));
}

void BM_IdenticalGetsShareOneRequest(benchmark::State &state)
{
    Setup &s = *g_setup;
    double requests = 0;
    for (auto _ : state) {
        const int before = s.count("/trips");
        std::vector<QCoro::Task<QJsonArray>> calls;
        for (int i = 0; i < 100; ++i)
            calls.push_back(s.api->getList(QStringLiteral("/trips")));
        awaitAll(calls);
        requests += s.count("/trips") - before;
    }
    state.counters["requests_per_100_gets"] = requests / double(state.iterations());
    if (requests != double(state.iterations()))
        state.SkipWithError("identical GETs were not shared");
}

void BM_OneRenewalFor100Callers(benchmark::State &state)
{
    Setup &s = *g_setup;
    double renewals = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.signIn(expiringToken());
        const int before = s.count("/auth/refresh");
        state.ResumeTiming();
        std::vector<QCoro::Task<QJsonObject>> calls;
        for (int i = 0; i < 100; ++i)
            calls.push_back(s.api->get(QStringLiteral("/items/%1").arg(i)));
        awaitAll(calls);
        renewals += s.count("/auth/refresh") - before;
    }
    state.counters["refreshes_per_100_callers"] = renewals / double(state.iterations());
    if (renewals != double(state.iterations()))
        state.SkipWithError("the renewal was not shared");
}

QCoro::Task<> bareGets(QNetworkAccessManager *network, QUrl url, int count)
{
    for (int i = 0; i < count; ++i) {
        QNetworkRequest request(url);
        request.setSslConfiguration(fakeBackendSslConfiguration());
        request.setRawHeader("Accept", "application/json");
        QNetworkReply *reply = network->get(request);
        co_await reply;
        // What the client does with every answer: the status, the headers (the Date header read), the JSON body.
        benchmark::DoNotOptimize(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        const QList<QNetworkReply::RawHeaderPair> headers = reply->rawHeaderPairs();
        for (const auto &[name, value] : headers) {
            if (name.compare("date", Qt::CaseInsensitive) == 0)
                benchmark::DoNotOptimize(value);
        }
        benchmark::DoNotOptimize(QJsonDocument::fromJson(reply->readAll()).object());
        reply->deleteLater();
    }
}

QCoro::Task<> clientGets(QuorvaneApi *api, int count)
{
    for (int i = 0; i < count; ++i)
        benchmark::DoNotOptimize(co_await api->get(QStringLiteral("/small")));
}

// Wall and calling-thread CPU time of the measured runs, and how many GETs they made.
struct Totals
{
    qint64 wallNs = 0;
    qint64 cpuNs = 0;
    qint64 gets = 0;
};
// One entry per measured run, in run order.
std::vector<Totals> g_bare;
std::vector<Totals> g_client;

// Runs `run` (which makes `gets` GETs) and records its wall and CPU time as one run.
template<typename Run> void measure(std::vector<Totals> &runs, int gets, Run run)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 cpu = quorvane::timing::threadNs();
    run();
    Totals totals;
    totals.cpuNs = quorvane::timing::threadNs() - cpu;
    totals.wallNs = timer.nsecsElapsed();
    totals.gets = gets;
    runs.push_back(totals);
}

Totals sum(const std::vector<Totals> &runs)
{
    Totals all;
    for (const Totals &run : runs) {
        all.wallNs += run.wallNs;
        all.cpuNs += run.cpuNs;
        all.gets += run.gets;
    }
    return all;
}

void printComparison(const char *label, const Totals &bare, const Totals &client)
{
    const auto perGet = [](qint64 ns, qint64 gets) { return double(ns) / double(gets) / 1000.0; };
    const double bareWall = perGet(bare.wallNs, bare.gets), clientWall = perGet(client.wallNs, client.gets);
    const double bareCpu = perGet(bare.cpuNs, bare.gets), clientCpu = perGet(client.cpuNs, client.gets);
    std::printf("  %-8s %10.1f %10.1f %7.3f    %10.1f %10.1f %7.3f\n", label, bareWall, clientWall,
        clientWall / bareWall, bareCpu, clientCpu, clientCpu / bareCpu);
}

void BM_SequentialGetsBare(benchmark::State &state)
{
    Setup &s = *g_setup;
    QNetworkAccessManager network;
    const QUrl url = s.backend.url(QStringLiteral("/small"));
    QCoro::waitFor(bareGets(&network, url, 10)); // connection up
    for (auto _ : state)
        measure(g_bare, 1000, [&] { QCoro::waitFor(bareGets(&network, url, 1000)); });
}

void BM_SequentialGetsQuorvaneApi(benchmark::State &state)
{
    Setup &s = *g_setup;
    s.signIn(QStringLiteral("bench-token"));
    QCoro::waitFor(clientGets(s.api.get(), 10));
    for (auto _ : state)
        measure(g_client, 1000, [&] { QCoro::waitFor(clientGets(s.api.get(), 1000)); });
}

BENCHMARK(BM_IdenticalGetsShareOneRequest)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OneRenewalFor100Callers)->Unit(benchmark::kMillisecond)->Iterations(20);
// Alternated, so that a slower phase of the machine falls on both sides.
constexpr int kSequentialRuns = 5;
[[maybe_unused]] const bool g_sequentialRegistered = [] {
    for (int i = 0; i < kSequentialRuns; ++i) {
        benchmark::RegisterBenchmark("BM_SequentialGetsBare", BM_SequentialGetsBare)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark("BM_SequentialGetsQuorvaneApi", BM_SequentialGetsQuorvaneApi)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    return true;
}();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup setup;
    g_setup = &setup;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_bare.empty() && g_bare.size() == g_client.size()) {
        std::printf("sequential GETs, per GET (us): bare QNetworkAccessManager against QuorvaneApi\n");
        std::printf("  %-8s %10s %10s %7s    %10s %10s %7s\n", "run", "bare wall", "api wall", "ratio", "bare CPU",
            "api CPU", "ratio");
        for (size_t i = 0; i < g_bare.size(); ++i)
            printComparison(std::to_string(i + 1).c_str(), g_bare[i], g_client[i]);
        printComparison("all", sum(g_bare), sum(g_client));
        std::printf("  (CPU: the calling thread's; goal: CPU ratio <= 1.25)\n");
    }
    g_setup = nullptr;
    return 0;
}
