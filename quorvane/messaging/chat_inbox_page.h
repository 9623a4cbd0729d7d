#pragma once

// The member's conversations: the traffic office's conversations, work groups and private conversations, each with
// its last message and unread count, refreshed every 5 seconds while shown. A row (or a contact chosen in the
// picker of private conversations) goes to the opener's callback; the list reloads when that completes.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quorvane {

class ChatInboxRow;
class ForegroundPoller;
class KeyedCardColumn;
class QuorvaneApi;

using ConversationRecord = QJsonObject;

namespace ChatInboxRules {
// Driver-chats mode drops the staff conversation and the rows of traffic and groups.
bool keptInDriverChats(const ConversationRecord &row);
// A private conversation is listed once it has a message or unread ones; other rows always.
bool listed(const ConversationRecord &row);
// The row's title: "Tráfico", "Equipo de tráfico", the full name or "Contacto" (translated).
QString title(const ConversationRecord &row);
// The last-message line: "Mensaje eliminado", the message, or "Iniciar conversación" (translated).
QString lastLine(const ConversationRecord &row);
// The role line of the contact picker: "Jefe", "Coordinador" or "Conductor" (translated).
QString roleLine(const ConversationRecord &row);
int unread(const ConversationRecord &row);
} // namespace ChatInboxRules

class ChatInboxPage : public QWidget
{
    Q_OBJECT
public:
    using OpenConversation = std::function<QCoro::Task<>(ConversationRecord)>;

    ChatInboxPage(QuorvaneApi *api, OpenConversation openConversation, std::function<void()> receivedAddresses,
        bool driverChats, QWidget *parent = nullptr);
    ~ChatInboxPage() override;

    QCoro::Task<> load();
    QCoro::Task<> chooseContact();
    QCoro::Task<> openRow(ConversationRecord row);

    QList<ConversationRecord> rows() const { return m_rows; }
    bool loaded() const { return m_loaded; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    // The card of a listed row, by conversation id.
    QWidget *row(const QString &id) const;

signals:
    void rendered();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool isCurrent() const;
    void render();

    QuorvaneApi *m_api;
    OpenConversation m_open;
    std::function<void()> m_receivedAddresses;
    bool m_driverChats;
    QList<ConversationRecord> m_rows;
    bool m_loaded = false;
    bool m_loading = false;
    std::optional<QString> m_error;
    ForegroundPoller *m_poller = nullptr;

    QLabel *m_title = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QPushButton *m_newButton = nullptr;
    QPushButton *m_addresses = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLine = nullptr;
    QLabel *m_empty = nullptr;
    KeyedCardColumn *m_column = nullptr;
    int m_builtRows = 24; // how many of the listed rows have cards (more are made while scrolling down)
    int m_listedRows = 0;
    QHash<QString, ChatInboxRow *> m_rowWidgets;
    QList<QPointer<QWidget>> m_overlays;
};

} // namespace quorvane
