#pragma once

// The records of the conversations and the rules the conversation page and its attachments follow, kept apart from
// the widgets so that they run without a window.
//
// ChatMessageRecord: a message as GET /chat/with/{id} lists it (id, sender_id, sender_name, sender_role,
// sender_plate, sender_photo_version, sender_has_photo, body, attachment, sent_at, delivery_status, deleted,
// deleted_attachment, read_by, receipt_rule; local_media_revision is set on this device only).
// ChatAttachmentRecord: the object under a message's `attachment` (id, filename, content_type, pages).

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane {

using ChatMessageRecord = QJsonObject;
using ChatAttachmentRecord = QJsonObject;

// The endpoints of one attachment. Every path below an attachment is made here, so that the media keys, the
// offline library's entries and the library page name the same items.
struct ChatAttachmentPaths
{
    static QString base(const QString &attachmentId); // "/chat/attachments/{id}", the id percent-encoded
    static QString file(const QString &attachmentId); // base + "/file"
    static QString page(const QString &attachmentId, int page); // base + "/pages/{n}"
    static QString state(const QString &attachmentId); // base + "/state"
    static QString downloaded(const QString &attachmentId); // base + "/downloaded"
};

namespace ChatRules {

// Send keys: 24 bytes of the secure random source as 48 lower-case hexadecimal digits.
QString newSendKey();

// The attachment's id as text.
QString attachmentId(const ChatAttachmentRecord &attachment);
bool isPdf(const ChatAttachmentRecord &attachment);
bool isPhoto(const ChatAttachmentRecord &attachment);
// `pages` as a whole number (fraction dropped); 1 when missing, not a number, or below 1.
int attachmentPages(const ChatAttachmentRecord &attachment);
// The pages whose images are stored and erased: attachmentPages limited to maxPdfPages. Later pages are shown
// without being kept on the device.
int storedPages(const ChatAttachmentRecord &attachment);

// The MIME type of a chosen attachment: "application/pdf" for the PDF choice; for a photo by the name's ending
// (".png", ".webp", anything else "image/jpeg").
QString attachmentMimeType(const QString &fileName, bool pdf);

// Whether a message is the user's own.
bool isOwn(const ChatMessageRecord &message, const QString &ownMemberId);

// The first-page decision: a first answer of exactly 500 messages means older ones may exist.
inline constexpr int pageSize = 500;

// A poll or first load: the loaded messages not among the incoming ones, in their order, then every incoming one
// in the answer's order (a repeated message moves to the end).
QList<ChatMessageRecord> mergeIncoming(
    const QList<ChatMessageRecord> &loaded, const QList<ChatMessageRecord> &incoming);
// An older page: the incoming messages not yet loaded, then the loaded list (the loaded copy wins).
QList<ChatMessageRecord> mergeOlder(const QList<ChatMessageRecord> &loaded, const QList<ChatMessageRecord> &incoming);
// The messages of others that arrived new (not loaded before) and were not acknowledged as read.
QStringList newUnseen(const QList<ChatMessageRecord> &loaded, const QList<ChatMessageRecord> &incoming,
    const QString &ownMemberId, const QSet<QString> &readIds);
// Whether a load follows the end: always when forced; never for a page opened on a message; otherwise when there is
// no scroll position yet or the distance to the end (negative read as 0) is below 100 pixels.
bool followsEnd(bool forceBottom, bool openedOnMessage, std::optional<double> distanceToEnd);
// The query of a load: "?after=<last id>" once a load has brought messages, else "?around=<focus>" for a page
// opened on a message, else nothing. Ids are query-encoded.
QString loadQuery(bool loaded, const QList<ChatMessageRecord> &messages, const QString &focusMessageId);

// Copies the row's keys over the message.
ChatMessageRecord overlay(ChatMessageRecord message, const QJsonObject &row);
// A message known as deleted shows blank: deleted true, body "" and attachment null.
ChatMessageRecord blanked(ChatMessageRecord message);

// Delivered acknowledgement: ids of messages of others not yet acknowledged, oldest first, at most 500.
QStringList deliveredBatch(
    const QList<ChatMessageRecord> &messages, const QString &ownMemberId, const QSet<QString> &deliveredIds);
// Receipts: the visible own messages first, then own messages not "read" from the newest back, up to 100 ids.
QStringList receiptIds(
    const QList<ChatMessageRecord> &messages, const QString &ownMemberId, const QSet<QString> &visibleIds);
// Message state: the visible messages (up to 100), then the rotating window from `offset`; returns the ids and the
// next offset.
QStringList stateIds(
    const QList<ChatMessageRecord> &messages, const QStringList &visibleIds, int offset, int *nextOffset);

// The day, month, hour and minute of a timestamp in local time, "DD/MM HH:MM"; "" when it cannot be read.
QString stamp(const QString &value);

// A shared address: the place, the address and the lines between them; none when the body is not one.
struct SharedAddress
{
    QString place;
    QString address;
    QString details;
};
std::optional<SharedAddress> sharedAddress(const ChatMessageRecord &message);

// The actions a message offers: copy (its trimmed body is not empty), delete for all (own message), delete from
// the device (it carries an attachment object). None for a deleted message, nor for a message of others with
// neither text nor attachment.
struct MessageActions
{
    bool copy = false;
    bool deleteForAll = false;
    bool deleteLocal = false;
    bool any() const { return copy || deleteForAll || deleteLocal; }
};
MessageActions messageActions(const ChatMessageRecord &message, const QString &ownMemberId);

// The delivery status shown for a message ("sent" when missing).
QString deliveryStatus(const ChatMessageRecord &message);

// Whether the conversation offers mentions.
bool mentionsAllowed(const QString &conversationId);

// The objects of a JSON list, copied, in order.
QList<QJsonObject> objects(const QJsonArray &array);

} // namespace ChatRules

} // namespace quorvane
