/*
 * Runs the test classes one after another in a single process, handing each the same arguments,
 * and exits with 0 only if no failures were counted.
 */
#include "engine_render_tests.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>

#include <memory>

int main(int argc, char **argv)
{
    // Has to come before any test asks for a standard path, so that the user's own folders stay
    // untouched.
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-engine-render-test"));
    int failures = 0;
    for (auto create :
        { createGridTest, createGeometryTest, createRasterizerTest, createRenderTileTest, createConventionTest }) {
        std::unique_ptr<QObject> test(create());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
