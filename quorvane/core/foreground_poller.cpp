/*
 * Runs a callback periodically in the foreground by joining a repeating timer to the application's
 * lifecycle signal. Each lifecycle change drops the timer and a return to the foreground makes a
 * new one, so a null timer means not armed. The owner's checks are asked again before every tick
 * and every resume callback.
 */
#include "quorvane/core/foreground_poller.h"

#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/navigator.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace quorvane {

ForegroundPoller::ForegroundPoller(int periodMs, std::function<bool()> shouldRun, std::function<void()> onTick,
    std::function<void()> onResume, QObject *parent)
    : QObject(parent),
      m_periodMs(periodMs),
      m_shouldRun(std::move(shouldRun)),
      m_onTick(std::move(onTick)),
      m_onResume(std::move(onResume))
{ }

ForegroundPoller::~ForegroundPoller()
{
    dispose();
}

void ForegroundPoller::start()
{
    if (m_started)
        return;
    m_started = true;
    m_observer = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
        [this](AppLifecycle::State state) { onLifecycleChanged(state); });
    // When started in the background, the first timer comes with the change to Resumed.
    if (foreground())
        arm();
}

void ForegroundPoller::startOnFirstShow(QObject *page, std::function<void()> firstRun)
{
    if (m_firstShown)
        return;
    m_firstShown = true;
    // Using the page as context drops the call if the page is destroyed first.
    QTimer::singleShot(0, page, [this, firstRun = std::move(firstRun)]() {
        firstRun();
        start();
    });
}

void ForegroundPoller::arm()
{
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    if (m_precise)
        m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &ForegroundPoller::tick);
    m_timer->start(m_periodMs);
    m_armedAt = Clock::now();
}

void ForegroundPoller::cancel()
{
    delete m_timer;
    m_timer = nullptr;
}

void ForegroundPoller::tick()
{
    // A refused tick is skipped, not postponed: the timer keeps running and asks again one period
    // later.
    if (!m_started || !foreground() || !m_shouldRun || !m_shouldRun())
        return;
    if (m_onTick)
        m_onTick();
}

void ForegroundPoller::onLifecycleChanged(AppLifecycle::State state)
{
    // Every change stops the period; a return to the foreground starts a new one from now.
    cancel();
    if (!m_started || state != AppLifecycle::State::Resumed)
        return;
    arm();
    // The check is the owner's code and may destroy or dispose of this poller, so both are tested
    // before the resume callback is read.
    QPointer<ForegroundPoller> self(this);
    const std::function<bool()> &check = m_resumeCheck ? m_resumeCheck : m_shouldRun;
    if (check && check() && self && m_started && m_onResume)
        m_onResume();
}

void ForegroundPoller::dispose()
{
    m_started = false;
    cancel();
    disconnect(m_observer);
}

bool shownAsCurrentPage(const QWidget *page)
{
    if (!page->isVisible())
        return false;
    Navigator *navigator = Navigator::of(const_cast<QWidget *>(page));
    return !navigator || shownInCurrentPage(*navigator, page);
}

} // namespace quorvane
