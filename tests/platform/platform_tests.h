#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <qcorotask.h>

class QWidget;
namespace quorvane {
class Navigator;
}

// Each test class of this executable registers itself here; main() runs them one after another.
using PlatformTestFactory = std::function<std::unique_ptr<QObject>()>;
int registerPlatformTest(PlatformTestFactory factory);

#define PLATFORM_TEST(Class)                                                                                           \
    static const int Class##Registered = registerPlatformTest([]() { return std::make_unique<Class>(); });

// A shown main window whose central area is a navigator's host, with a first page.
struct TestWindow
{
    TestWindow();
    ~TestWindow();
    std::unique_ptr<QWidget> window;
    quorvane::Navigator *navigator = nullptr;
    QWidget *root = nullptr;
};

// Whether the task ends with an exception of type E. QCoro::waitFor never returns when the awaited task throws, so
// tests of failures wait for this wrapper instead.
template<typename E, typename T> QCoro::Task<bool> failsWith(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const E &) {
        co_return true;
    } catch (...) {
        co_return false;
    }
    co_return false;
}
