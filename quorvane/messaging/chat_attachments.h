#pragma once

// A chat message's file: the tile shown inside the message, the application-wide registry of files erased because
// their message was deleted for everybody, and the two ways the device's copies go (erasure of a deleted message's
// files, removal of the local copy on request).

#include "quorvane/api/api_http_client.h"
#include "quorvane/messaging/chat_records.h"

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace quorvane {

class QuorvaneApi;

// The media keys of attachment files erased in this run because their message was deleted (at most 2000, oldest
// dropped first). Lives in memory for the whole run; keys of another account's scope simply never match.
class DeletedChatFiles : public QObject
{
    Q_OBJECT
public:
    static inline constexpr int maxKeys = 2000;
    static DeletedChatFiles &instance();
    QStringList value() const { return m_keys; }
    bool contains(const QString &key) const { return m_keys.contains(key); }
    // Publishes a copy with the key added (the oldest dropped beyond maxKeys); listeners are told at once.
    void add(const QString &key);
    void clearForTesting() { m_keys.clear(); }

signals:
    void changed();

private:
    DeletedChatFiles() = default;
    QStringList m_keys;
};

// The media key of an attachment's file in the current session's scope.
QString deletedChatFileKey(QuorvaneApi *api, const QString &attachmentId);

// The byte cap of an attachment's download, from the content type of its message record (its path does not say):
// a picture's for pictures, a document's otherwise.
AnswerKind attachmentAnswerKind(const ChatAttachmentRecord &attachment);

// Erases the files of a deleted message's attachment: registry key first, then the file, its page images (up to
// maxPdfPages) and its offline library entry. Failures pass on; steps done before stay done.
QCoro::Task<> eraseDeletedChatFile(QuorvaneApi *api, ChatAttachmentRecord attachment);

// Asks, then removes the device's copy (file, library entry, page images). False when not confirmed. `pending` is
// awaited (its failure ignored) before anything is deleted.
QCoro::Task<bool> deleteChatAttachmentLocally(
    QWidget *context, QuorvaneApi *api, ChatAttachmentRecord attachment, std::function<QCoro::Task<>()> pending = {});

// The tile of an attachment inside a message: a thumbnail of a stored photo, else a row with the file's name and
// its local-copy state. A click opens the file viewer (fetching the file the first time); a right click or a long
// press runs the message's actions.
class ChatAttachmentView : public QWidget
{
    Q_OBJECT
public:
    ChatAttachmentView(QuorvaneApi *api, ChatAttachmentRecord attachment, std::function<void()> onLongPress,
        QWidget *parent = nullptr);

    QString endpoint() const;
    bool isPhoto() const;
    bool busy() const { return m_busy; }
    bool removed() const { return m_removed; }
    bool stored() const { return m_stored; }

    QCoro::Task<> restore();
    QCoro::Task<> open();

signals:
    void stateShown();
    // A click or a key opens the file (fetching it the first time).
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();

    QuorvaneApi *m_api;
    ChatAttachmentRecord m_attachment;
    std::function<void()> m_onLongPress;
    QByteArray m_bytes; // a picture's, for its thumbnail; a document stays on disk
    bool m_stored = false;
    bool m_busy = false;
    bool m_removed = false;
    QLabel *m_thumbnail = nullptr;
    QWidget *m_row = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_removedText = nullptr;
    QLabel *m_mark = nullptr;
    QTimer *m_pressTimer = nullptr;
    bool m_longPressed = false;
};

} // namespace quorvane
