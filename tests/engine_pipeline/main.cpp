/*
 * Runs the area's test objects in turn within one process, freeing each before the next is
 * created, and turns their failure counts into the exit status.
 */
#include "engine_pipeline_tests.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>

#include <memory>

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-engine-pipeline-test"));
    int failures = 0;
    for (auto create : { createMvtDecoderTest, createTilePreparationTest, createPlatformExecutorTest,
             createTileStoreTest, createTileDumpTest }) {
        std::unique_ptr<QObject> test(create());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    // An exit status may keep only eight bits, so 256 failures returned as a sum could read as
    // success.
    return failures == 0 ? 0 : 1;
}
