#pragma once

// One conversation between company members: the messages (paged back, polled every 3 seconds), the composer with
// attachments and mentions, the actions on a message, and the receipts and deletions kept in step with the
// backend. Bubbles are kept per message id and updated in place, so a poll never loses the scroll position, a text
// selection or the composer's focus.

#include "quorvane/messaging/chat_records.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorvane {

class ChatComposerEdit;
class ConversationBubble;
class ForegroundPoller;
class MemberAvatar;
class QuorvaneApi;

class ConversationPage : public QWidget
{
    Q_OBJECT
public:
    ConversationPage(QuorvaneApi *api, QString conversationId, QString ownMemberId, QString title,
        std::optional<QString> messageId = std::nullopt, bool trafficSide = false, QWidget *parent = nullptr);
    ~ConversationPage() override;

    QuorvaneApi *const api;
    const QString conversationId;
    const QString ownMemberId;
    const QString title;
    const std::optional<QString> messageId;
    const bool trafficSide;

    // ---- Loading ------------------------------------------------------------------------------------------------
    QCoro::Task<> load(bool forceBottom = false);
    QCoro::Task<> older();
    ChatMessageRecord normalizeMessage(const ChatMessageRecord &record);
    void followToEnd();

    // ---- Receipts and deletions ---------------------------------------------------------------------------------
    QCoro::Task<> acknowledgeDelivered();
    void scheduleRead();
    QCoro::Task<> acknowledgeVisible();
    QCoro::Task<> refreshReceipts();
    QCoro::Task<> refreshDeletedMessages();
    QCoro::Task<> applyDeleted(QList<QJsonObject> rows);

    // ---- Composer and actions -----------------------------------------------------------------------------------
    QCoro::Task<> send();
    QCoro::Task<> attach();
    QCoro::Task<> mention(bool typed = false);
    QCoro::Task<> messageActions(ChatMessageRecord message);
    // Sets the chosen attachment as attach() does after the picker.
    void chooseAttachment(const QByteArray &bytes, const QString &name, bool pdf);
    void clearAttachment();

    // ---- Screen -------------------------------------------------------------------------------------------------
    void showNewMessages();
    QCoro::Task<> showMessageInfo(ChatMessageRecord message);
    // The visible messages' ids, in list order.
    QStringList visibleIds() const;
    bool isCurrent() const;

    // State (fields of the conversation's state, read by the screen and the tests).
    QList<ChatMessageRecord> messages;
    bool loaded = false;
    bool loading = false;
    bool loadingOlder = false;
    bool hasOlder = false;
    std::optional<QString> error;
    bool resumed = true;
    bool focusHandled = false;
    QStringList unseenIds;
    QSet<QString> deletedIds;
    QSet<QString> erasedAttachmentIds;
    QSet<QString> deletingIds;
    QSet<QString> deliveredIds;
    QSet<QString> readIds;
    int stateOffset = 0;
    bool followingEnd = false;
    bool readScheduled = false;
    bool readBusy = false;
    bool deliveredBusy = false;
    bool receiptsBusy = false;
    bool stateBusy = false;
    std::optional<QString> clientId;
    QString clientIdText;
    std::optional<QByteArray> attachmentBytes;
    QString attachmentName;
    QString attachmentType;
    QString requestKey;
    bool sending = false;
    bool mentionBusy = false;

    ChatComposerEdit *composer() const { return m_composer; }
    QScrollArea *scrollArea() const { return m_scroll; }
    ConversationBubble *bubble(const QString &messageId) const { return m_bubbles.value(messageId); }

signals:
    // The screen shows the current state (after every state change).
    void rendered();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();
    void renderBubbles();
    // Places the rows of the list: row widgets exist only near the visible part (built, reused by message id, and
    // released far from it); the others count with their measured or estimated height.
    void layoutRows();
    ConversationBubble *ensureBubble(const ChatMessageRecord &message);
    int rowHeight(const QString &id, int index, int estimate) const;
    int measure(ConversationBubble *bubble) const;
    void releaseFarRows(int from, int to);
    QList<int> visibleRows() const;
    // The list's ids and whether each message carries an attachment, read again only when the list changed.
    void refreshRowKeys();
    void tick();
    void composerChanged();
    void trackOverlay(QWidget *content);
    QWidget *buildHeader();
    std::optional<double> distanceToEnd() const;
    bool hasScrollPosition() const;
    QCoro::Task<> deleteForAll(ChatMessageRecord message);
    void updateHeaderPhoto(const QList<ChatMessageRecord> &incoming);
    QCoro::Task<> deleteLocal(ChatMessageRecord message);

    ForegroundPoller *m_poller = nullptr;
    QLabel *m_titleLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLine = nullptr;
    QPushButton *m_newMessages = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QPushButton *m_olderButton = nullptr;
    QLabel *m_emptyText = nullptr;
    QWidget *m_attachmentLine = nullptr;
    QLabel *m_attachmentIcon = nullptr;
    QLabel *m_attachmentLabel = nullptr;
    QToolButton *m_removeAttachment = nullptr;
    QToolButton *m_attachButton = nullptr;
    QToolButton *m_mentionButton = nullptr;
    QToolButton *m_sendButton = nullptr;
    ChatComposerEdit *m_composer = nullptr;
    QHash<QString, ConversationBubble *> m_bubbles; // built rows by message id (near the visible part)
    QHash<QString, int> m_heights; // measured row heights at m_heightsWidth, by message id
    QSet<QString> m_dirtyHeights; // built rows to measure again
    int m_heightsWidth = -1;
    QStringList m_rowIds; // the last layout: message ids in list order, their tops and heights
    QList<int> m_rowTops;
    QList<int> m_rowHeights;
    bool m_layingOut = false;
    QStringList m_keyIds;
    QList<bool> m_keyAttachments;
    const void *m_keyData = nullptr;
    QList<QPointer<QWidget>> m_overlays;
    int m_followAttempts = 0;
    bool m_composerGuard = false;
    std::optional<bool> m_attachmentIconPdf;
    std::optional<bool> m_sendIconBusy;
    MemberAvatar *m_headerAvatar = nullptr;
    bool m_headerPhotoKnown = false;
};

} // namespace quorvane
