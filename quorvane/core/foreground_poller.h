#pragma once

#include "platform/app_lifecycle.h"

#include <QDateTime>
#include <QObject>

#include <functional>

class QTimer;
class QWidget;

namespace quorvane {

// A periodic callback that runs only while the application is in the foreground, and refreshes once at once when
// the application comes back. The owner disposes of it when its page closes.
//
//     auto *poller = new ForegroundPoller(5000, [this] { return isCurrent() && !m_loading; },
//         [this] { reload(); }, [this] { reload(); }, this);
//     poller->start();
class ForegroundPoller : public QObject
{
    Q_OBJECT
public:
    ForegroundPoller(int periodMs, std::function<bool()> shouldRun, std::function<void()> onTick,
        std::function<void()> onResume, QObject *parent = nullptr);
    ~ForegroundPoller() override;

    // Starts observing the application's lifecycle and arms the timer when in the foreground; nothing when started.
    void start();
    // For a page that starts its work when it is first shown (a shell section is built before it shows): the first
    // call runs `firstRun` and then start() on the next turn of the event loop, while `page` exists; later calls do
    // nothing.
    void startOnFirstShow(QObject *page, std::function<void()> firstRun);
    // Creates the periodic timer when there is none.
    void arm();
    // Stops for good: no callback is ever run again.
    void dispose();

    // True while the lifecycle state is not known yet or is "resumed".
    static bool foreground() { return AppLifecycle::instance().isForeground(); }

    // The check under which a return to the foreground runs its callback, when it is not the ticks' own: a page
    // that reloads at once on return, also while another page covers it.
    void setResumeCheck(std::function<bool()> check) { m_resumeCheck = std::move(check); }

    // A precise timer keeps the period exact (a coarse one may run up to 5 % short); for checks that count periods.
    void setPrecise(bool precise) { m_precise = precise; }

    // When the timer was last armed (start or return to the foreground): its ticks fall whole periods after it.
    const QDateTime &armedAt() const { return m_armedAt; }

    bool started() const { return m_started; }
    bool armed() const { return m_timer != nullptr; }
    int periodMs() const { return m_periodMs; }

private:
    void onLifecycleChanged(AppLifecycle::State state);
    void cancel();
    void tick();

    int m_periodMs;
    std::function<bool()> m_shouldRun;
    std::function<void()> m_onTick;
    std::function<void()> m_onResume;
    std::function<bool()> m_resumeCheck;
    QTimer *m_timer = nullptr;
    QMetaObject::Connection m_observer;
    bool m_started = false;
    bool m_firstShown = false;
    bool m_precise = false;
    QDateTime m_armedAt;
};

// Whether a page's periodic work may run: the page is visible and, when it has a navigator, shown within the
// navigator's current page with no dialog or sheet over it (shownInCurrentPage).
bool shownAsCurrentPage(const QWidget *page);

} // namespace quorvane
