/*
 * Turns raw JSON message records into decisions a conversation page can act on: what to request,
 * how an answer joins the list, which ids to report back, and what a message shows and offers.
 * Apart from the random send key, the functions keep no state; the loaded list and the sets of
 * acknowledged ids come in as arguments, and new values go out. One load passes through the query,
 * then the test for unseen messages against the old list, then the merge. The merges keep the
 * newest answer at the end of the list, which the next query and the receipts rely on.
 */
#include "quorvane/messaging/chat_records.h"

#include "quorvane/api/api_path.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/offline_pdf_documents.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace quorvane {

// The id is encoded here, before a suffix is added, so an id containing a slash cannot change the
// depth of the path. The other paths must be built on this one to keep that.
QString ChatAttachmentPaths::base(const QString &attachmentId)
{
    return QStringLiteral("/chat/attachments/") + ApiPath::segment(attachmentId);
}

QString ChatAttachmentPaths::file(const QString &attachmentId)
{
    return base(attachmentId) + QStringLiteral("/file");
}

QString ChatAttachmentPaths::page(const QString &attachmentId, int page)
{
    return base(attachmentId) + QStringLiteral("/pages/") + QString::number(page);
}

QString ChatAttachmentPaths::state(const QString &attachmentId)
{
    return base(attachmentId) + QStringLiteral("/state");
}

QString ChatAttachmentPaths::downloaded(const QString &attachmentId)
{
    return base(attachmentId) + QStringLiteral("/downloaded");
}

namespace ChatRules {

QString newSendKey()
{
    QByteArray bytes(24, Qt::Uninitialized);
    // Every byte is overwritten by the generator, which is why the array may start uninitialized.
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

QString attachmentId(const ChatAttachmentRecord &attachment)
{
    return jsonText(attachment.value(QStringLiteral("id")));
}

bool isPdf(const ChatAttachmentRecord &attachment)
{
    return jsonText(attachment.value(QStringLiteral("content_type"))) == QLatin1String("application/pdf");
}

bool isPhoto(const ChatAttachmentRecord &attachment)
{
    return jsonText(attachment.value(QStringLiteral("content_type"))).startsWith(QLatin1String("image/"));
}

// Accepts a JSON number or numeric text: 2.9 gives 2, " 12 " gives 12, and "abc" parses as 0 and
// so gives 1.
int attachmentPages(const ChatAttachmentRecord &attachment)
{
    const QJsonValue value = attachment.value(QStringLiteral("pages"));
    double pages = 1;
    if (value.isDouble())
        pages = value.toDouble();
    else if (value.isString())
        pages = value.toString().trimmed().toDouble();
    if (!std::isfinite(pages) || pages < 1)
        return 1;
    // The cap comes before the cast because converting a double outside the range of int is
    // undefined behaviour.
    return int(std::min(std::trunc(pages), 1e6));
}

int storedPages(const ChatAttachmentRecord &attachment)
{
    return std::min(attachmentPages(attachment), maxPdfPages);
}

// The PDF choice wins over the name. Only the name is examined, never the content, and
// lower-casing makes "FOTO.PNG" count as PNG.
QString attachmentMimeType(const QString &fileName, bool pdf)
{
    if (pdf)
        return QStringLiteral("application/pdf");
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".png")))
        return QStringLiteral("image/png");
    if (lower.endsWith(QLatin1String(".webp")))
        return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

bool isOwn(const ChatMessageRecord &message, const QString &ownMemberId)
{
    return jsonText(message.value(QStringLiteral("sender_id"))) == ownMemberId;
}

namespace {

QString idOf(const QJsonObject &record)
{
    return jsonText(record.value(QStringLiteral("id")));
}

// Lets the merges test each message with one hash lookup instead of scanning the other list.
QSet<QString> idsOf(const QList<ChatMessageRecord> &messages)
{
    QSet<QString> ids;
    for (const ChatMessageRecord &m : messages)
        ids.insert(idOf(m));
    return ids;
}

} // namespace

// The incoming copy replaces the loaded one, so changed fields take effect. Loaded A B C with
// incoming B D gives A C B D.
QList<ChatMessageRecord> mergeIncoming(const QList<ChatMessageRecord> &loaded, const QList<ChatMessageRecord> &incoming)
{
    const QSet<QString> incomingIds = idsOf(incoming);
    QList<ChatMessageRecord> merged;
    merged.reserve(loaded.size() + incoming.size());
    for (const ChatMessageRecord &m : loaded) {
        if (!incomingIds.contains(idOf(m)))
            merged.append(m);
    }
    merged.append(incoming);
    return merged;
}

// Loaded C D with incoming A B C gives A B C D. The last element stays the same, so the "after"
// position of the next poll does not move back.
QList<ChatMessageRecord> mergeOlder(const QList<ChatMessageRecord> &loaded, const QList<ChatMessageRecord> &incoming)
{
    const QSet<QString> loadedIds = idsOf(loaded);
    QList<ChatMessageRecord> merged;
    merged.reserve(loaded.size() + incoming.size());
    for (const ChatMessageRecord &m : incoming) {
        if (!loadedIds.contains(idOf(m)))
            merged.append(m);
    }
    merged.append(loaded);
    return merged;
}

// Must be given the list as it was before the merge: once the incoming messages are in it, none of
// them counts as new.
QStringList newUnseen(const QList<ChatMessageRecord> &loaded, const QList<ChatMessageRecord> &incoming,
    const QString &ownMemberId, const QSet<QString> &readIds)
{
    const QSet<QString> loadedIds = idsOf(loaded);
    QStringList unseen;
    for (const ChatMessageRecord &m : incoming) {
        const QString id = idOf(m);
        if (!loadedIds.contains(id) && !isOwn(m, ownMemberId) && !readIds.contains(id))
            unseen.append(id);
    }
    return unseen;
}

bool followsEnd(bool forceBottom, bool openedOnMessage, std::optional<double> distanceToEnd)
{
    if (forceBottom)
        return true;
    if (openedOnMessage)
        return false;
    // With a position known, 99.5 pixels still follows and 100 does not.
    return !distanceToEnd || std::max(0.0, *distanceToEnd) < 100.0;
}

QString loadQuery(bool loaded, const QList<ChatMessageRecord> &messages, const QString &focusMessageId)
{
    // A finished load that brought nothing has no last id to continue from, so the focus message
    // or the plain first page is asked for again.
    if (loaded && !messages.isEmpty())
        return QStringLiteral("?after=") + ApiPath::query(idOf(messages.last()));
    if (!focusMessageId.isEmpty())
        return QStringLiteral("?around=") + ApiPath::query(focusMessageId);
    return QString();
}

// A shallow copy: keys missing from the row survive, a null in the row replaces the old value, and
// a nested object is replaced whole. The message is taken by value, so the caller's record stays
// unchanged.
ChatMessageRecord overlay(ChatMessageRecord message, const QJsonObject &row)
{
    for (auto it = row.begin(); it != row.end(); ++it)
        message.insert(it.key(), it.value());
    return message;
}

ChatMessageRecord blanked(ChatMessageRecord message)
{
    message.insert(QStringLiteral("deleted"), true);
    message.insert(QStringLiteral("body"), QString());
    // Stores an explicit null and keeps the key, so later tests for an attachment object fail.
    message.insert(QStringLiteral("attachment"), QJsonValue());
    return message;
}

QStringList deliveredBatch(
    const QList<ChatMessageRecord> &messages, const QString &ownMemberId, const QSet<QString> &deliveredIds)
{
    QStringList ids;
    QSet<QString> taken;
    for (const ChatMessageRecord &m : messages) {
        // Messages beyond the limit are left for a later call, which reaches them only if the
        // caller has added the acknowledged ids to the delivered set.
        if (ids.size() >= 500)
            break;
        if (isOwn(m, ownMemberId))
            continue;
        const QString id = idOf(m);
        if (!deliveredIds.contains(id) && !taken.contains(id)) {
            ids.append(id);
            taken.insert(id);
        }
    }
    return ids;
}

QStringList receiptIds(
    const QList<ChatMessageRecord> &messages, const QString &ownMemberId, const QSet<QString> &visibleIds)
{
    // Every poll runs this over the whole list: the cheap tests come first and the ids are read only for the
    // messages that qualify.
    QStringList ids;
    QSet<QString> taken;
    const auto take = [&](const QString &id) {
        if (!taken.contains(id)) {
            ids.append(id);
            taken.insert(id);
        }
    };
    // Visible own messages are taken whatever their status, including those already read.
    if (!visibleIds.isEmpty()) {
        for (const ChatMessageRecord &m : messages) {
            if (!isOwn(m, ownMemberId))
                continue;
            const QString id = idOf(m);
            if (visibleIds.contains(id))
                take(id);
        }
    }
    static const QJsonValue read(QStringLiteral("read"));
    // A missing status differs from "read" and so qualifies. With 30 visible ids taken, this adds
    // up to 70 more; with 120 it adds none, and the final cut keeps the first 100 in list order.
    for (auto it = messages.crbegin(); it != messages.crend() && ids.size() < 100; ++it) {
        if (it->value(QStringLiteral("delivery_status")) != read && isOwn(*it, ownMemberId))
            take(idOf(*it));
    }
    return ids.mid(0, 100);
}

QStringList stateIds(
    const QList<ChatMessageRecord> &messages, const QStringList &visibleIds, int offset, int *nextOffset)
{
    QStringList ids;
    for (const QString &id : visibleIds) {
        if (ids.size() >= 100)
            break;
        if (!ids.contains(id))
            ids.append(id);
    }
    const int n = int(messages.size());
    // Brings any offset into the list, even one left from a longer list: with 250 messages, 260
    // becomes 10 and -30 becomes 220. An empty list is handled apart because the remainder by zero
    // is undefined.
    const int o = n > 0 ? ((offset % n) + n) % n : 0;
    // Visits each position at most once, wrapping past the end, so a short list ends the loop
    // before 100 ids are found.
    for (int i = 0; i < n && ids.size() < 100; ++i) {
        const QString id = idOf(messages.at((o + i) % n));
        if (!ids.contains(id))
            ids.append(id);
    }
    if (nextOffset)
        *nextOffset = n > 0 ? (o + 100) % n : 0;
    return ids;
}

QString stamp(const QString &value)
{
    const std::optional<QDateTime> when = parseIsoDateTime(value);
    if (!when)
        return QString();
    return when->toLocalTime().toString(QStringLiteral("dd/MM HH:mm"));
}

std::optional<SharedAddress> sharedAddress(const ChatMessageRecord &message)
{
    static const QString prefix = QStringLiteral("📍 Dirección compartida: ");
    if (message.value(QStringLiteral("deleted")).toBool())
        return std::nullopt;
    const QString body = jsonText(message.value(QStringLiteral("body")));
    const QStringList lines = body.split(QLatin1Char('\n'));
    // At least three lines are required so that the address on the second line is never the pin
    // line itself.
    if (!body.startsWith(prefix) || lines.size() < 3 || !lines.last().startsWith(QLatin1String("Pin Quorvane: ")))
        return std::nullopt;
    SharedAddress shared;
    shared.place = lines.at(0).mid(prefix.size());
    shared.address = lines.at(1);
    if (lines.size() >= 4)
        shared.details = lines.mid(2, lines.size() - 3).join(QLatin1Char('\n'));
    return shared;
}

MessageActions messageActions(const ChatMessageRecord &message, const QString &ownMemberId)
{
    MessageActions actions;
    if (message.value(QStringLiteral("deleted")).toBool())
        return actions;
    const bool own = isOwn(message, ownMemberId);
    const bool hasAttachment = message.value(QStringLiteral("attachment")).isObject();
    const QString body = jsonText(message.value(QStringLiteral("body")));
    if (!own && !hasAttachment && body.trimmed().isEmpty())
        return actions;
    actions.copy = !body.trimmed().isEmpty();
    // An own message can be deleted for all even when it has neither text nor attachment.
    actions.deleteForAll = own;
    actions.deleteLocal = hasAttachment;
    return actions;
}

QString deliveryStatus(const ChatMessageRecord &message)
{
    const QJsonValue value = message.value(QStringLiteral("delivery_status"));
    return value.isUndefined() || value.isNull() ? QStringLiteral("sent") : jsonText(value);
}

bool mentionsAllowed(const QString &conversationId)
{
    return conversationId == QLatin1String("company-traffic");
}

// Elements that are not objects are skipped, so positions in the result may differ from those in
// the array.
QList<QJsonObject> objects(const QJsonArray &array)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : array) {
        if (v.isObject())
            out.append(v.toObject());
    }
    return out;
}

} // namespace ChatRules

} // namespace quorvane
