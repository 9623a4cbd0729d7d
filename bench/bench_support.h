#pragma once

// What the application benchmarks share: the mean time of each named run, the median times of two sides timed in
// turn, and a main that runs the registered benchmarks in an offscreen application between the program's own set-up
// and its report.

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvane::benchkit {

// A place's photo as the backend sends one: a 96x96 JPEG, its colour told by `i`.
inline QByteArray photo(int i)
{
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

} // namespace quorvane::benchkit

namespace quorvane::timing {

// The mean milliseconds of each run timed under a name.
inline std::map<std::string, double> &meanMs()
{
    static std::map<std::string, double> means;
    return means;
}

// The mean milliseconds of every repetition of each named run, in the order they ran.
inline std::map<std::string, std::vector<double>> &repetitionMeansMs()
{
    static std::map<std::string, std::vector<double>> means;
    return means;
}

// Processor time of the calling thread: on the UI thread its own work, without its waits for other threads, the
// network or timers.
inline qint64 threadNs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline double threadMs()
{
    return double(threadNs()) / 1e6;
}

inline void keepMean(const char *name, double totalMs, qint64 runs)
{
    const double mean = runs > 0 ? totalMs / double(runs) : 0;
    meanMs()[name] = mean;
    repetitionMeansMs()[name].push_back(mean);
}

// Times every call of `frame` and keeps their mean under `name`.
template<typename F> void timed(benchmark::State &state, const char *name, F &&frame)
{
    double total = 0;
    qint64 runs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        frame();
        total += timer.nsecsElapsed() / 1e6;
        ++runs;
    }
    keepMean(name, total, runs);
}

// Times every call of `step` on `clockMs` and reports it as the iteration's time (for benchmarks registered with
// UseManualTime()); `before` and `after`, when given, run around each call outside the timing. Keeps the mean under
// `name`.
template<typename F>
void timedOn(benchmark::State &state, const char *name, double (*clockMs)(), const std::function<void()> &before,
    F &&step, const std::function<void()> &after)
{
    double total = 0;
    qint64 runs = 0;
    for (auto _ : state) {
        if (before)
            before();
        const double start = clockMs();
        step();
        const double spent = clockMs() - start;
        state.SetIterationTime(spent / 1e3);
        total += spent;
        ++runs;
        if (after)
            after();
    }
    keepMean(name, total, runs);
}

// The median milliseconds of each side timed in turn under a name.
inline std::map<std::string, double> &medianMs()
{
    static std::map<std::string, double> medians;
    return medians;
}

// Times `ours` and `bare` in every iteration, in turn on the same thread, so that both sides meet the same load of
// the machine, and keeps the median of each side's calls under its name. `prepare`, when given, runs before each
// iteration outside the timing; the side that comes right after it meets the caches as it left them, so the sides
// take turns at coming first.
template<typename Ours, typename Bare>
void timedInTurn(benchmark::State &state, const char *oursName, Ours &&ours, const char *bareName, Bare &&bare,
    const std::function<void()> &prepare = {})
{
    std::vector<double> oursMs;
    std::vector<double> bareMs;
    QElapsedTimer timer;
    const auto timeOurs = [&] {
        timer.start();
        ours();
        oursMs.push_back(timer.nsecsElapsed() / 1e6);
    };
    const auto timeBare = [&] {
        timer.start();
        bare();
        bareMs.push_back(timer.nsecsElapsed() / 1e6);
    };
    bool oursFirst = true;
    for (auto _ : state) {
        if (prepare)
            prepare();
        if (oursFirst) {
            timeOurs();
            timeBare();
        } else {
            timeBare();
            timeOurs();
        }
        oursFirst = !oursFirst;
    }
    const auto median = [](std::vector<double> &samples) {
        if (samples.empty())
            return 0.0;
        std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(samples.size() / 2), samples.end());
        return samples[samples.size() / 2];
    };
    medianMs()[oursName] = median(oursMs);
    medianMs()[bareName] = median(bareMs);
}

// Runs the registered benchmarks in an application on the offscreen platform (unless another one is asked for):
// `setUp` once before them, `report` after them (the figures printed and what set-up made freed).
inline int runBenchmarks(int argc, char **argv, const std::function<void()> &setUp, const std::function<void()> &report)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    return 0;
}

} // namespace quorvane::timing
