#pragma once

// Urgent staff messages: the poller that shows each pending urgent message in a dialog the member must acknowledge
// (and the backend's requests to set a recovery e-mail address), and the dialog in which traffic writes one.

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QLabel;
class QPushButton;
class QWidget;

namespace quorvane {

class ForegroundPoller;
class QuorvaneApi;

using UrgentStaffMessageRecord = QJsonObject;

class UrgentStaffInbox : public QObject
{
    Q_OBJECT
public:
    // `context` gives the widget under which dialogs open; `enabled` is true while the shell is shown; `routeIsCurrent`
    // tells whether the shell's own page is on top (the recovery request waits for it).
    UrgentStaffInbox(QuorvaneApi *api, std::function<QWidget *()> context, std::function<bool()> enabled,
        std::function<bool()> routeIsCurrent, QObject *parent = nullptr);
    ~UrgentStaffInbox() override;

    void start();
    QCoro::Task<> check();
    // Stops for good and closes the dialog or notice it shows, so nothing outlives the shell.
    void dispose();

    bool started() const { return m_started; }
    bool disposed() const { return m_disposed; }
    bool busy() const { return m_busy; }
    QSet<QString> putOff() const { return m_putOff; }
    // The urgent dialog on screen (its content widget), if any.
    QWidget *dialog() const { return m_dialog; }

private:
    QCoro::Task<> showUrgent(UrgentStaffMessageRecord message);
    QCoro::Task<> acknowledge(QString id);

    QuorvaneApi *m_api;
    std::function<QWidget *()> m_context;
    std::function<bool()> m_enabled;
    std::function<bool()> m_routeIsCurrent;
    ForegroundPoller *m_poller = nullptr;
    bool m_started = false;
    bool m_busy = false;
    bool m_disposed = false;
    QSet<QString> m_putOff;
    QPointer<QWidget> m_dialog;
    QPointer<QLabel> m_error;
    QPointer<QPushButton> m_okButton;
    bool m_sending = false;
};

// Opens the dialog in which traffic writes an urgent message to the member (its `id` and `full_name` are read);
// completes once the dialog has closed.
QCoro::Task<> composeUrgentStaffMessage(QWidget *context, QuorvaneApi *api, QJsonObject member);

} // namespace quorvane
