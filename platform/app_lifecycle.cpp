/*
 * Derives the application's state from one attached window. Its show, hide and state-change events
 * reach the event filter, which re-reads the window and passes Resumed or Paused to setState,
 * where the signals are emitted.
 */
#include "platform/app_lifecycle.h"

#include <QEvent>
#include <QWidget>

namespace quorvane {

AppLifecycle &AppLifecycle::instance()
{
    // Allocated once and never deleted, so no destructor runs at exit.
    static AppLifecycle *lifecycle = new AppLifecycle;
    return *lifecycle;
}

void AppLifecycle::attachWindow(QWidget *mainWindow)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = mainWindow;
    if (!mainWindow)
        return;
    mainWindow->installEventFilter(this);
    updateFromWindow();
}

bool AppLifecycle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            updateFromWindow();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppLifecycle::updateFromWindow()
{
    if (!m_window)
        return;
    const bool shown = m_window->isVisible() && !(m_window->windowState() & Qt::WindowMinimized);
    setState(shown ? State::Resumed : State::Paused);
}

void AppLifecycle::setState(State state)
{
    if (state == m_state)
        return;
    // Taken before m_state changes. Unknown counts as foreground, so going from Unknown to Resumed
    // emits stateChanged but not resumed.
    const bool wasForeground = isForeground();
    m_state = state;
    emit stateChanged(state);
    if (!wasForeground && state == State::Resumed)
        emit resumed();
}

} // namespace quorvane
