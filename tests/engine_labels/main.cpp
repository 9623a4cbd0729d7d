/*
 * Runs the four label test objects one after another, deleting each before the next is created,
 * and exits with 1 if any check failed.
 */
#include "engine_labels_tests.h"

#include "label_scenes.h"

#include <QGuiApplication>
#include <QTest>

#include <memory>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    labelharness::pinDefaultFont();
    int failures = 0;
    for (auto create :
        { createCollisionRulesTest, createLayoutIdentityTest, createLabelFrameTest, createLabelWorkerTest }) {
        std::unique_ptr<QObject> test(create());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
