#pragma once

// The member's notification history: newest first, grouped by day, paged back by a cursor, its first page polled
// every 2 seconds while shown. New notifications that arrive while the list is scrolled down wait behind a button
// instead of moving the list. A tap runs the action of the notification's kind and marks it read.

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvane {

class ForegroundPoller;
class KeyedCardColumn;
class QuorvaneApi;

using NotificationRecord = QJsonObject;

namespace NotificationRules {
// The copied objects of a page's `items`.
QList<NotificationRecord> rows(const QJsonObject &page);
// A notification's id as text: 5 and "5" are the same notification.
QString idOf(const NotificationRecord &row);
std::optional<QDateTime> moment(const NotificationRecord &row);
bool olderThanHead(const NotificationRecord &row, const QList<NotificationRecord> &head);
// The shown list after a head: the head, then (unless complete or reset) the shown rows older than it.
QList<NotificationRecord> mergeHead(
    const QList<NotificationRecord> &shown, const QList<NotificationRecord> &head, bool complete, bool reset);
// The day header: "Hoy · ", "Ayer · " or nothing before the long date.
QString dayTitle(const QDate &day, const QDate &today);
// The unread count of a page as a whole number.
int unreadCount(const QJsonObject &page);
} // namespace NotificationRules

struct NotificationCallbacks
{
    std::function<QCoro::Task<>(QString conversationId, QString messageId)> openConversationAt;
    std::function<void(int)> unreadCount;
    std::function<void()> close;
    std::function<QCoro::Task<>(QString conversationId)> openConversation;
    std::function<QCoro::Task<>(QString tripId)> openTrip;
    std::function<QCoro::Task<>(QString incidentId)> openIncident;
    std::function<QCoro::Task<>(QString memberId, QString name)> openCarrierDocuments;
    std::function<QCoro::Task<>(NotificationRecord notification)> openVacation;
};

class NotificationInbox : public QWidget
{
    Q_OBJECT
public:
    NotificationInbox(QuorvaneApi *api, NotificationCallbacks callbacks, QWidget *parent = nullptr);
    ~NotificationInbox() override;

    QCoro::Task<> load(bool manual = false);
    QCoro::Task<> loadOlder();
    void showNew();
    QCoro::Task<> open(NotificationRecord row);
    void onScroll();

    QList<NotificationRecord> shown() const { return m_shown; }
    QList<NotificationRecord> held() const { return m_held; }
    int heldNew() const { return m_heldNew; }
    int unread() const { return m_unread; }
    std::optional<QString> nextCursor() const { return m_nextCursor; }
    bool loading() const { return m_loading; }
    bool loadingOlder() const { return m_loadingOlder; }
    bool opening() const { return m_opening; }
    std::optional<QString> error() const { return m_error; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QWidget *rowWidget(const QString &id) const { return m_rowWidgets.value(id); }

signals:
    void loadFinished();
    void rendered();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool isCurrent() const;
    void render();
    void mergeHeld();
    QCoro::Task<> runAction(NotificationRecord row);
    QCoro::Task<> showTextDialog(QString title, QString text, QString button);

    QuorvaneApi *m_api;
    NotificationCallbacks m_callbacks;
    QList<NotificationRecord> m_shown;
    QList<NotificationRecord> m_held;
    int m_heldNew = 0;
    bool m_heldComplete = false;
    int m_unread = 0;
    std::optional<QString> m_nextCursor;
    quint64 m_generation = 0;
    bool m_loadedOnce = false;
    bool m_loading = false;
    bool m_loadingOlder = false;
    bool m_opening = false;
    std::optional<QString> m_error;
    ForegroundPoller *m_poller = nullptr;

    QLabel *m_title = nullptr;
    QPushButton *m_newButton = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLine = nullptr;
    QScrollArea *m_scroll = nullptr;
    KeyedCardColumn *m_column = nullptr;
    int m_builtRows = 30; // how many of the shown rows have cards (more are made while scrolling down)
    QLabel *m_closingText = nullptr;
    QPushButton *m_olderButton = nullptr;
    QHash<QString, QWidget *> m_rowWidgets;
    QHash<QString, QLabel *> m_headers;
    QList<QPointer<QWidget>> m_overlays;
};

} // namespace quorvane
