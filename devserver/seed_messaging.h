#pragma once

// The demo data of messaging: the chat store (messages, attachments, receipts) of the demo company's conversations.
// Kept beside the main seed and created once per server when the messaging routes are registered.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace quorvane::devserver {

class SeedData;

struct ChatAttachmentData
{
    int id = 0;
    int companyId = 0;
    int senderId = 0;
    int messageId = 0;
    QString filename;
    QString contentType; // sniffed from the bytes
    QByteArray bytes;
    int pages = 1; // PDFs: the number of page images
    QString requestKey;
    QString thread;
};

// Threads: "company:<company>" (every admitted member), "staff:<company>" (traffic), "office:<member>" (a driver or
// contractor with the traffic office), "pair:<a>:<b>" (two members, a < b).
struct ChatMessageData
{
    int id = 0;
    int companyId = 0;
    QString thread;
    int senderId = 0;
    QString body;
    QDateTime sentAt;
    bool deleted = false;
    int attachmentId = 0;
    QString clientId;
    QMap<int, QDateTime> delivered; // member id → when
    QMap<int, QDateTime> read;
};

// One entry of a member's notification history.
struct NotificationData
{
    int id = 0;
    int memberId = 0;
    QString kind;
    QString title;
    QDateTime createdAt;
    bool read = false;
    QString targetId; // empty: none
    QString vacationId;
    QString conversationId;
    QString senderId;
    QString messageId;
};

// A change an administrator made to a member's account, as "staff_account" notifications point to it.
struct StaffActionData
{
    int id = 0;
    int companyId = 0;
    int memberId = 0; // whom the action concerns
    QString reason;
};

struct UrgentMessageData
{
    int id = 0;
    int companyId = 0;
    int senderId = 0;
    int receiverId = 0;
    QString body;
    QString action; // "setup_recovery_email" or empty
    QString clientId;
    QDateTime sentAt;
    bool acknowledged = false;
};

struct MessagingData
{
    QList<ChatMessageData> messages;
    QList<ChatAttachmentData> attachments;
    QList<NotificationData> notifications;
    QList<StaffActionData> staffActions;
    QList<UrgentMessageData> urgentMessages;
    int nextMessageId = 1;
    int nextAttachmentId = 1;
    int nextUrgentId = 1;

    ChatAttachmentData *attachment(int id);
    ChatMessageData *message(int id);

    // The demo conversations, relative to the seed's clock.
    static MessagingData demo(SeedData &seed);
};

class DevServer;
struct SeedMember;

// The unread chat messages and notifications of a member, for the activity counts.
struct MessagingCounts
{
    int chat = 0;
    int notifications = 0;
};
MessagingCounts messagingCounts(DevServer &server, const SeedMember &member);

// A PNG picture of the given size: a page with text lines (page true) or a photo-like landscape; `variant` changes
// its colours and lines.
QByteArray demoPng(int width, int height, bool page, int variant);
// A small PDF with one page per text.
QByteArray demoPdf(const QStringList &pageTexts);
// The number of pages of a PDF (1 when it cannot be told).
int pdfPageCount(const QByteArray &pdf);

} // namespace quorvane::devserver
