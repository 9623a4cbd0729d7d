/*
 * Runs each test object in turn within one application, continuing past failures.
 */
#include "relief_tests.h"

#include <QGuiApplication>
#include <QTest>

#include <memory>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int failures = 0;
    for (auto create : { createHillshadeTest, createHeatmapGridTest, createHeatmapLayoutTest, createHeatmapWorkerTest,
             createHeatmapPainterTest, createRenderTileReliefTest }) {
        std::unique_ptr<QObject> test(create());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    // Collapsed to 0 or 1, since a sum of 256 would wrap to exit status 0 on Unix.
    return failures == 0 ? 0 : 1;
}
