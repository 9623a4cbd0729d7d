#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace quorvane {

// Whether the application is in the foreground. On the desktop that is while the main window is shown and not
// minimised; a window that only lost the focus stays in the foreground.
class AppLifecycle : public QObject
{
    Q_OBJECT
public:
    enum class State { Unknown, Resumed, Inactive, Hidden, Paused };
    Q_ENUM(State)

    static AppLifecycle &instance();

    State state() const { return m_state; }
    // True while the state is not known yet or is Resumed.
    bool isForeground() const { return isForegroundState(m_state); }
    static bool isForegroundState(State state) { return state == State::Unknown || state == State::Resumed; }

    // Follows the window from now on and takes its current state at once.
    void attachWindow(QWidget *mainWindow);

    void setStateForTesting(State state) { setState(state); }

signals:
    void stateChanged(quorvane::AppLifecycle::State state);
    // Emitted when the application returns to the foreground from the background.
    void resumed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppLifecycle() = default;
    void setState(State state);
    void updateFromWindow();

    QPointer<QWidget> m_window;
    State m_state = State::Unknown;
};

} // namespace quorvane
