/*
 * Runs the three map layer test objects in turn under one QApplication, with QStandardPaths
 * switched to its test locations first, and exits with 1 if any check failed.
 */
#include <QApplication>
#include <QStandardPaths>
#include <QTest>

#include <memory>

QObject *createHitAreaTest();
QObject *createVectorTileLayerTest();
QObject *createLayerLabelsTest();

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    int failures = 0;
    for (auto create : { createHitAreaTest, createVectorTileLayerTest, createLayerLabelsTest }) {
        std::unique_ptr<QObject> test(create());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
