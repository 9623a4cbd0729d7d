/*
 * Runs the registered QtTest classes in one process. Static initialisers put factories into a
 * shared list before main() starts. Once the QApplication exists, main() builds each test object
 * in turn, skips those that do not match a class name given on the command line, and hands the
 * rest to QTest::qExec. The exit code is 0 only if some class ran and none failed.
 */
#include "platform_tests.h"

#include "platform/navigator.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <vector>

namespace {
// The list is built on first use, so registrations from other source files work whatever the order
// of static initialisation.
std::vector<PlatformTestFactory> &factories()
{
    static std::vector<PlatformTestFactory> list;
    return list;
}
} // namespace

int registerPlatformTest(PlatformTestFactory factory)
{
    factories().push_back(std::move(factory));
    return int(factories().size());
}

TestWindow::TestWindow() : window(std::make_unique<QWidget>())
{
    navigator = new quorvane::Navigator;
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(navigator->host());
    root = new QWidget;
    root->setObjectName(QStringLiteral("root"));
    navigator->setRoot(root);
    window->resize(800, 600);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("test window did not become active");
}

TestWindow::~TestWindow() = default;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // "platform_tests NavigatorTest [QtTest options]" runs one test class only.
    QString onlyClass;
    std::vector<char *> args(argv, argv + argc);
    if (args.size() > 1 && args[1][0] != '-') {
        onlyClass = QString::fromLocal8Bit(args[1]);
        // QTest would read the class name as a test function, so it must not reach qExec.
        args.erase(args.begin() + 1);
    }
    int failures = 0;
    bool ranAny = false;
    for (const auto &factory : factories()) {
        std::unique_ptr<QObject> test = factory();
        if (!onlyClass.isEmpty() && onlyClass != QLatin1String(test->metaObject()->className()))
            continue;
        ranAny = true;
        failures += QTest::qExec(test.get(), int(args.size()), args.data());
    }
    if (!ranAny) {
        qWarning("no test class named %s", qPrintable(onlyClass));
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
