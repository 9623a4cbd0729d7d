#pragma once

// What the application benchmarks share: the mean time of each named run, and a main that runs the registered
// benchmarks in an offscreen application between the program's own set-up and its report.

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

namespace quorvane::timing {

// The mean milliseconds of each run timed under a name.
inline std::map<std::string, double> &meanMs()
{
    static std::map<std::string, double> means;
    return means;
}

// Times every call of `frame` and keeps their mean under `name`; `after`, when given, runs after each call outside
// the timing.
template<typename F>
void timed(benchmark::State &state, const char *name, F &&frame, const std::function<void()> &after = {})
{
    double total = 0;
    qint64 runs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        frame();
        total += timer.nsecsElapsed() / 1e6;
        ++runs;
        if (after) {
            state.PauseTiming();
            after();
            state.ResumeTiming();
        }
    }
    meanMs()[name] = total / double(runs);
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
