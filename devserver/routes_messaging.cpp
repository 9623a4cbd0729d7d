// Messaging: the conversations of a company's members (messages, attachments, receipts, deletion for all) and the
// people that can be mentioned. Only a conversation's members read or write it (404 for everybody else, so other
// conversations are never disclosed); only the author deletes a message (403).

#include "devserver/dev_server.h"

#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_documents.h"
#include "devserver/seed_messaging.h"
#include "devserver/server_store.h"

#include <httplib.h>

#include <QJsonArray>
#include <QRegularExpression>

#include <map>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace msg {
const char *const emptyMessage = "Escribe un mensaje.";
const char *const longMessage = "El mensaje admite como máximo 2000 caracteres.";
const char *const badAttachment = "Selecciona una foto o PDF de hasta 10 MB.";
const char *const onlyAuthor = "Solo quien envió el mensaje puede eliminarlo.";
const char *const fileGone = "El archivo ya no está disponible.";
const char *const badIds = "Indica los mensajes.";
const char *const emptyUrgent = "Escribe el mensaje urgente.";
const char *const longUrgent = "El mensaje urgente admite como máximo 4000 caracteres.";
const char *const badReceiver = "El destinatario no puede recibir mensajes.";
} // namespace msg

constexpr int kPage = 500;
constexpr int kMaxBody = 2000;

// The messaging data of this server, shared by the handlers below; serverStore is given a factory
// that builds the demo data from this server's seed. The reference is to the live data, so what
// one request changes through it the next one sees.
MessagingData &store(DevServer &server)
{
    return serverStore<MessagingData>(server, [&server]() { return MessagingData::demo(server.seed()); });
}

// Who takes part in messaging: an active member of the company who is not a pending contractor.
// Thread members, private receivers, urgent receivers and the people lists go through this test,
// so a member who stops being active drops out of them together.
bool admitted(const SeedMember &m, int companyId)
{
    return m.companyId == companyId && m.state == QLatin1String("active") && !isPendingContractor(m);
}

// The thread a conversation id names for the caller; empty when the caller may not use it.
QString threadOf(DevServer &server, const Caller &caller, const QString &conversationId)
{
    // The keys made here look like company:7, staff:7, office:12 and pair:5:9. threadMembers
    // splits them at the colons to find the members again, so the two functions must change
    // together.
    const SeedMember &me = *caller.member;
    const QString company = QString::number(caller.company->id);
    if (conversationId == QLatin1String("company-traffic"))
        return QStringLiteral("company:") + company;
    if (conversationId == QLatin1String("traffic-staff"))
        return isTraffic(me) ? QStringLiteral("staff:") + company : QString();
    // traffic names the caller's own office thread, so it has no meaning for traffic staff. They
    // reach the same thread through private- followed by the driver's id.
    if (conversationId == QLatin1String("traffic"))
        return isTraffic(me) ? QString() : QStringLiteral("office:%1").arg(me.id);
    if (!conversationId.startsWith(QLatin1String("private-")))
        return QString();
    // mid(8) skips the eight characters of private-. Naming oneself, an unknown member or one who
    // is not admitted gives an empty key, which the callers answer with 404.
    const SeedMember *other = server.seed().memberById(pathId(conversationId.mid(8).toStdString()));
    if (!other || other->id == me.id || !admitted(*other, caller.company->id))
        return QString();
    // A driver or contractor has one thread with the whole traffic office, keyed by their own id.
    // With driver 12 and traffic members 3 and 4, private-12 from 3, private-12 from 4 and
    // private-3 from 12 all give office:12.
    if (isTraffic(me) && !isTraffic(*other))
        return QStringLiteral("office:%1").arg(other->id);
    if (!isTraffic(me) && isTraffic(*other))
        return QStringLiteral("office:%1").arg(me.id);
    // Two people on the same side. The lower id goes first, so that 9 writing to 5 and 5 writing
    // to 9 both give pair:5:9; without this each would write into a thread of their own.
    return QStringLiteral("pair:%1:%2").arg(std::min(me.id, other->id)).arg(std::max(me.id, other->id));
}

// Whose messages a thread holds.
QList<int> threadMembers(SeedData &seed, int companyId, const QString &thread)
{
    // Membership is worked out from the key and the current members at each call and is not
    // stored, so a change of role or state takes effect at once, on old messages too.
    QList<int> ids;
    const QStringList parts = thread.split(QLatin1Char(':'));
    for (const SeedMember &m : seed.members) {
        if (!admitted(m, companyId))
            continue;
        bool in = false;
        if (parts.first() == QLatin1String("company"))
            in = true;
        else if (parts.first() == QLatin1String("staff"))
            in = isTraffic(m);
        else if (parts.first() == QLatin1String("office"))
            in = isTraffic(m) || QString::number(m.id) == parts.value(1);
        else if (parts.first() == QLatin1String("pair"))
            in = QString::number(m.id) == parts.value(1) || QString::number(m.id) == parts.value(2);
        if (in)
            ids.append(m.id);
    }
    return ids;
}

QJsonObject attachmentJson(const ChatAttachmentData &a)
{
    QJsonObject json { { "id", a.id }, { "filename", a.filename }, { "content_type", a.contentType } };
    if (a.contentType == QLatin1String("application/pdf"))
        json.insert("pages", a.pages);
    return json;
}

// Turns a stored message into its answer. members must be the members of the message's own thread,
// because the receipts are counted against that list; another list would give a wrong
// delivery_status. The sender's name, role and photo fields are left out when the sender is not
// found.
QJsonObject messageJson(DevServer &server, const ChatMessageData &m, const QList<int> &members)
{
    SeedData &seed = server.seed();
    const SeedMember *sender = seed.memberById(m.senderId);
    QJsonObject json { { "id", QString::number(m.id) }, { "sender_id", QString::number(m.senderId) },
        { "sent_at", m.sentAt.toUTC().toString(Qt::ISODateWithMs) }, { "deleted", m.deleted } };
    if (sender) {
        json.insert("sender_name", sender->fullName);
        json.insert("sender_role", sender->role);
        if (!sender->plate.isEmpty())
            json.insert("sender_plate", sender->plate);
        if (!sender->photoVersion.isEmpty())
            json.insert("sender_photo_version", sender->photoVersion);
        json.insert("sender_has_photo", !sender->photo.isEmpty());
    }
    MessagingData &data = store(server);
    // An attachmentId of 0 means the message has no file.
    const ChatAttachmentData *attachment = m.attachmentId ? data.attachment(m.attachmentId) : nullptr;
    // Deletion keeps the text and the file in the store and hides them here: the body goes out
    // empty, and the attachment's description moves from attachment to deleted_attachment.
    json.insert("body", m.deleted ? QString() : m.body);
    json.insert("attachment", !m.deleted && attachment ? QJsonValue(attachmentJson(*attachment)) : QJsonValue());
    json.insert("deleted_attachment", m.deleted && attachment ? QJsonValue(attachmentJson(*attachment)) : QJsonValue());

    // Receipts: read when every other member read it, delivered when every other member received it.
    int others = 0, delivered = 0, read = 0;
    QJsonArray readBy;
    for (int id : members) {
        if (id == m.senderId)
            continue;
        ++others;
        delivered += m.delivered.contains(id) || m.read.contains(id);
        if (m.read.contains(id)) {
            ++read;
            const SeedMember *reader = seed.memberById(id);
            readBy.append(QJsonObject { { "name", reader ? reader->fullName : QString() },
                { "read_at", m.read.value(id).toUTC().toString(Qt::ISODateWithMs) } });
        }
    }
    // read is tested first as the stronger state. With three others in the thread, 3 delivered and
    // 2 read gives delivered, 3 read gives read, and 2 delivered gives sent. The others > 0 test
    // keeps a thread with nobody else in it at sent, as 0 == 0 would otherwise count as read.
    json.insert("delivery_status",
        others > 0 && read == others            ? QStringLiteral("read")
            : others > 0 && delivered == others ? QStringLiteral("delivered")
                                                : QStringLiteral("sent"));
    json.insert("read_by", readBy);
    // receipt_rule is set from three members up, where delivery_status speaks for all the others
    // and not for one person.
    if (members.size() > 2)
        json.insert("receipt_rule", "all");
    return json;
}

struct Conversation
{
    Caller caller;
    QString thread;
    QList<int> members;
};

// Settles access for the /chat/with/ handlers: the caller first, then the thread. When nothing
// comes back the answer has already been written, so the handler must return without sending
// another.
std::optional<Conversation> conversation(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return std::nullopt;
    const QString thread = threadOf(server, *caller, QString::fromStdString(req.matches[1]));
    if (thread.isEmpty()) {
        sendError(res, 404, devserver::texts::notFound);
        return std::nullopt;
    }
    return Conversation { *caller, thread, threadMembers(server.seed(), caller->company->id, thread) };
}

// The pointers go into the store's message list, so acknowledge can write its marks through them.
// They hold only until a message is appended, which must not happen while a caller still uses
// them.
QList<ChatMessageData *> threadMessages(DevServer &server, const Conversation &c)
{
    QList<ChatMessageData *> list;
    for (ChatMessageData &m : store(server).messages) {
        if (m.companyId == c.caller.company->id && m.thread == c.thread)
            list.append(&m);
    }
    std::sort(list.begin(), list.end(), [](auto *a, auto *b) { return a->id < b->id; });
    return list;
}

void listMessages(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto c = conversation(server, req, res);
    if (!c)
        return;
    const QList<ChatMessageData *> all = threadMessages(server, *c);
    // Without a cursor the newest kPage messages are sent: of 1200, positions 700 to 1199.
    qsizetype from = std::max<qsizetype>(0, all.size() - kPage);
    qsizetype to = all.size();
    // Position of the first message with this id or a higher one, or the size when there is none.
    // The id need not be in the thread: with ids 3, 5 and 9, index(6) is 2.
    const auto index = [&all](int id) {
        qsizetype i = 0;
        while (i < all.size() && all.at(i)->id < id)
            ++i;
        return i;
    };
    // Only one cursor is used, tried in this order. With ids 3, 5 and 9, after=5 looks up 6 and
    // starts at 9, and before=5 stops ahead of 5 and gives 3, so the named message is in neither
    // page.
    if (req.has_param("after")) {
        from = index(pathId(req.get_param_value("after")) + 1);
        to = std::min(all.size(), from + kPage);
    } else if (req.has_param("before")) {
        to = index(pathId(req.get_param_value("before")));
        from = std::max<qsizetype>(0, to - kPage);
    } else if (req.has_param("around")) {
        // The named message sits in the middle where there is room: at position 1000 of 2000 the
        // page runs from 750 to 1249, while at position 100 it runs from 0 to 499.
        const qsizetype at = index(pathId(req.get_param_value("around")));
        from = std::max<qsizetype>(0, at - kPage / 2);
        to = std::min(all.size(), from + kPage);
    }
    QJsonArray list;
    for (qsizetype i = from; i < to; ++i)
        list.append(messageJson(server, *all.at(i), c->members));
    sendJson(res, 200, list);
}

// Reads the comma separated ids parameter. Spaces around an id are trimmed, repeats and ids that
// are not positive are dropped, and past 500 the rest is ignored without an error.
QList<int> askedIds(const httplib::Request &req)
{
    QList<int> ids;
    for (const QString &part : QString::fromStdString(req.get_param_value("ids")).split(QLatin1Char(','))) {
        const int id = pathId(part.trimmed().toStdString());
        if (id > 0 && !ids.contains(id) && ids.size() < 500)
            ids.append(id);
    }
    return ids;
}

// Serves two routes. With state true it gives the deletion state of the asked messages; with state
// false it gives receipts, and those only for messages the caller sent. Ids that belong to another
// thread yield no row.
void messageRows(DevServer &server, const httplib::Request &req, httplib::Response &res, bool state)
{
    const auto c = conversation(server, req, res);
    if (!c)
        return;
    const QList<int> ids = askedIds(req);
    QJsonArray rows;
    for (ChatMessageData *m : threadMessages(server, *c)) {
        if (!ids.contains(m->id))
            continue;
        const QJsonObject full = messageJson(server, *m, c->members);
        if (state) {
            rows.append(QJsonObject { { "id", full.value("id") }, { "deleted", m->deleted },
                { "deleted_attachment", full.value("deleted_attachment") } });
        } else if (m->senderId == c->caller.member->id) {
            // receipt_rule is undefined in a conversation of two, and QJsonObject leaves out a key
            // whose value is undefined.
            rows.append(QJsonObject { { "id", full.value("id") }, { "delivery_status", full.value("delivery_status") },
                { "read_by", full.value("read_by") }, { "receipt_rule", full.value("receipt_rule") } });
        }
    }
    sendJson(res, 200, rows);
}

void acknowledge(DevServer &server, const httplib::Request &req, httplib::Response &res, bool read)
{
    const auto c = conversation(server, req, res);
    if (!c)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const QJsonValue list = body->value("message_ids");
    if (!list.isArray() || list.toArray().size() > 500)
        return sendValidation(res, QStringLiteral("message_ids"), QString::fromUtf8(msg::badIds));
    QList<int> ids;
    // Ids may come as strings, the form messageJson sends them in, or as numbers.
    for (const QJsonValue &v : list.toArray())
        ids.append(pathId(v.isString() ? v.toString().toStdString() : std::to_string(v.toInt())));
    const QDateTime now = server.seed().now();
    const int me = c->caller.member->id;
    for (ChatMessageData *m : threadMessages(server, *c)) {
        // Own messages are skipped, as receipts count only the others. An id from another
        // conversation is never met in this loop, so it changes nothing.
        if (!ids.contains(m->id) || m->senderId == me)
            continue;
        // The first time is kept, so a repeated acknowledgement does not move read_at. Reading
        // sets the delivered mark as well, for a client that did not make the delivered call.
        if (!m->delivered.contains(me))
            m->delivered.insert(me, now);
        if (read && !m->read.contains(me))
            m->read.insert(me, now);
    }
    sendJson(res, 200, QJsonObject {});
}

// The text of a new message: trimmed, 2000 characters at most; empty allowed only with a file.
std::optional<QString> messageText(const QString &raw, bool withFile, httplib::Response &res)
{
    const QString body = raw.trimmed();
    if (body.isEmpty() && !withFile) {
        sendValidation(res, QStringLiteral("body"), QString::fromUtf8(msg::emptyMessage));
        return std::nullopt;
    }
    // The limit is not measured with QString::size(), which counts UTF-16 units; many emoji take
    // two of those.
    if (codePointCount(body) > kMaxBody) {
        sendValidation(
            res, QStringLiteral("body"), QString::fromUtf8(msg::longMessage), QStringLiteral("string_too_long"));
        return std::nullopt;
    }
    return body;
}

// Does what conversation() does for routes that carry the receiver in the body. receiver takes the
// conversation ids that threadOf knows, such as traffic or private-12; a bare member id like 12
// gives 404.
std::optional<Conversation> receiverConversation(
    DevServer &server, const Caller &caller, const QString &receiver, httplib::Response &res)
{
    const QString thread = threadOf(server, caller, receiver.trimmed());
    if (thread.isEmpty()) {
        sendError(res, 404, devserver::texts::notFound);
        return std::nullopt;
    }
    return Conversation { caller, thread, threadMembers(server.seed(), caller.company->id, thread) };
}

// Appends a message to the store and returns a reference to the stored entry, not to the local
// copy, so that callers can still fill in clientId or attachmentId. The reference holds until the
// next message is appended. The body must have passed messageText already, as nothing is checked
// here.
ChatMessageData &newMessage(DevServer &server, const Conversation &c, const QString &body)
{
    MessagingData &data = store(server);
    ChatMessageData m;
    m.id = data.nextMessageId++;
    m.companyId = c.caller.company->id;
    m.thread = c.thread;
    m.senderId = c.caller.member->id;
    m.body = body;
    m.sentAt = server.seed().now();
    data.messages.append(m);
    return data.messages.last();
}

void sendMessage(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    // Each field is read only if the one before it was accepted, so at most one error is written
    // to the response.
    const auto receiver = textField(*body, QStringLiteral("receiver_id"), res);
    const auto text = receiver ? textField(*body, QStringLiteral("body"), res) : std::nullopt;
    const auto clientId = text ? textField(*body, QStringLiteral("client_id"), res) : std::nullopt;
    if (!clientId)
        return;
    const auto c = receiverConversation(server, *caller, *receiver, res);
    if (!c)
        return;
    // A repeated send (same client_id) answers the message it made.
    for (const ChatMessageData &m : store(server).messages) {
        // The search comes before the text is checked, and a match answers 200 where a new message
        // answers 201. An empty client_id takes no part, or a message sent without one would count
        // as a repeat of an earlier one.
        if (!clientId->isEmpty() && m.clientId == *clientId && m.senderId == caller->member->id)
            return sendJson(res, 200, messageJson(server, m, c->members));
    }
    const auto checked = messageText(*text, false, res);
    if (!checked)
        return;
    ChatMessageData &m = newMessage(server, *c, *checked);
    m.clientId = clientId->left(128);
    sendJson(res, 201, messageJson(server, m, c->members));
}

void sendAttachment(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    if (!req.is_multipart_form_data() || !req.has_file("file"))
        return sendValidation(res, QStringLiteral("file"), QString::fromUtf8(msg::badAttachment));
    // A form part that was not sent reads as empty text. For receiver_id that leads to 404 through
    // threadOf; for body it is allowed.
    const auto field = [&req](const char *name) {
        return req.has_file(name) ? QString::fromStdString(req.get_file_value(name).content) : QString();
    };
    const auto c = receiverConversation(server, *caller, field("receiver_id"), res);
    if (!c)
        return;
    // Cut before the comparison, so that the key compared has the same form as the one stored
    // below.
    const QString requestKey = field("request_key").left(128);
    MessagingData &data = store(server);
    for (const ChatAttachmentData &a : data.attachments) {
        if (!requestKey.isEmpty() && a.requestKey == requestKey && a.senderId == caller->member->id) {
            // If the message of a matching attachment is not found, the search goes on and the
            // upload may end up stored as new.
            if (const ChatMessageData *m = data.message(a.messageId))
                return sendJson(res, 200, messageJson(server, *m, c->members));
        }
    }
    const httplib::MultipartFormData file = req.get_file_value("file");
    const QByteArray content = QByteArray::fromStdString(file.content);
    // The type is taken from the bytes and held to these four; the content type declared in the
    // form is not used. An empty result is refused below.
    const QString type = sniffedType(content,
        { QStringLiteral("application/pdf"), QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
            QStringLiteral("image/webp") });
    if (content.isEmpty() || content.size() > kMaxUploadBytes || type.isEmpty())
        return sendValidation(res, QStringLiteral("file"), QString::fromUtf8(msg::badAttachment));
    // The caption is checked before newMessage, so that a refused upload leaves nothing in the
    // store. It may be empty, since the file is content enough.
    const auto checked = messageText(field("body"), true, res);
    if (!checked)
        return;
    ChatMessageData &m = newMessage(server, *c, *checked);
    ChatAttachmentData a;
    a.id = data.nextAttachmentId++;
    a.companyId = m.companyId;
    a.senderId = m.senderId;
    a.messageId = m.id;
    a.filename = cleanFileName(QString::fromStdString(file.filename),
        type == QLatin1String("application/pdf") ? QStringLiteral("documento.pdf") : QStringLiteral("foto.jpg"));
    a.contentType = type;
    a.bytes = content;
    a.pages = type == QLatin1String("application/pdf") ? pdfPageCount(content) : 1;
    a.requestKey = requestKey;
    a.thread = c->thread;
    data.attachments.append(a);
    // The link goes both ways: the attachment knows its message, for repeats and deletion, and the
    // message knows its attachment, which messageJson needs in the next line.
    m.attachmentId = a.id;
    sendJson(res, 201, messageJson(server, m, c->members));
}

void deleteMessage(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    ChatMessageData *m = store(server).message(pathId(req.matches[1]));
    const QString thread = m ? m->thread : QString();
    const QList<int> members = m ? threadMembers(server.seed(), caller->company->id, thread) : QList<int>();
    // A missing message, another company's message and a thread the caller is not in get the same
    // 404. The 403 below is reached only by members, who can see the message anyway.
    if (!m || m->companyId != caller->company->id || !members.contains(caller->member->id))
        return sendError(res, 404, devserver::texts::notFound);
    if (m->senderId != caller->member->id)
        return sendError(res, 403, QString::fromUtf8(msg::onlyAuthor));
    // Deleting only sets a flag. The entry stays in its thread, so other clients can learn of the
    // deletion through message-state, and deleting again answers 200 once more.
    m->deleted = true;
    sendJson(res, 200, messageJson(server, *m, members));
}

// The attachment when the caller is a member of its conversation; 404 otherwise, 410 once its message is deleted.
ChatAttachmentData *visibleAttachment(
    DevServer &server, const Caller &caller, const std::string &id, httplib::Response &res, bool allowDeleted)
{
    MessagingData &data = store(server);
    // The attachment has its own copy of the thread key, so access is decided without looking at
    // its message. Access is tested before deletion, which gives a non-member 404 and not 410.
    ChatAttachmentData *a = data.attachment(pathId(id));
    if (!a || a->companyId != caller.company->id
        || !threadMembers(server.seed(), caller.company->id, a->thread).contains(caller.member->id)) {
        sendError(res, 404, devserver::texts::notFound);
        return nullptr;
    }
    const ChatMessageData *m = data.message(a->messageId);
    if (!allowDeleted && (!m || m->deleted)) {
        sendError(res, 410, QString::fromUtf8(msg::fileGone));
        return nullptr;
    }
    return a;
}

void attachmentFile(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const ChatAttachmentData *a = visibleAttachment(server, *caller, req.matches[1], res, false);
    if (!a)
        return;
    res.status = 200;
    res.set_content(a->bytes.toStdString(), a->contentType.toStdString());
}

void attachmentPage(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const ChatAttachmentData *a = visibleAttachment(server, *caller, req.matches[1], res, false);
    if (!a)
        return;
    const int page = pathId(req.matches[2]);
    // Pages count from 1 to a->pages. Images have no pages to draw, so they answer 404 here
    // although attachmentFile serves them.
    if (a->contentType != QLatin1String("application/pdf") || page < 1 || page > a->pages)
        return sendError(res, 404, devserver::texts::notFound);
    // The page as the PDF draws it; a file Qt Pdf cannot read gets a drawn stand-in page.
    QByteArray png = pagePng(a->bytes, page);
    if (png.isEmpty())
        png = demoPng(595, 842, true, page + a->id);
    res.status = 200;
    res.set_content(png.toStdString(), "image/png");
}

void attachmentState(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    // Deleted messages are let through here, because this route reports the deletion that the file
    // and page routes answer with 410.
    const ChatAttachmentData *a = visibleAttachment(server, *caller, req.matches[1], res, true);
    if (!a)
        return;
    const ChatMessageData *m = store(server).message(a->messageId);
    sendJson(res, 200, QJsonObject { { "id", a->id }, { "deleted", !m || m->deleted } });
}

void attachmentDownloaded(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    if (visibleAttachment(server, *caller, req.matches[1], res, false))
        sendJson(res, 200, QJsonObject {});
}

void participants(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    QJsonArray list;
    for (const SeedMember &m : server.seed().members) {
        if (!admitted(m, caller->company->id) || m.id == caller->member->id)
            continue;
        QJsonObject row { { "id", QString::number(m.id) }, { "full_name", m.fullName }, { "username", m.username },
            { "has_profile_photo", !m.photo.isEmpty() } };
        if (!m.photoVersion.isEmpty())
            row.insert("photo_version", m.photoVersion);
        list.append(row);
    }
    sendJson(res, 200, list);
}

// ---- Conversation list -------------------------------------------------------------------------------------------

int unreadIn(DevServer &server, int companyId, const QString &thread, int memberId)
{
    int unread = 0;
    for (const ChatMessageData &m : store(server).messages) {
        // Own and deleted messages are never unread. messagingCounts keeps the same rule for the
        // total, so the two conditions must change together.
        if (m.companyId == companyId && m.thread == thread && m.senderId != memberId && !m.deleted
            && !m.read.contains(memberId))
            ++unread;
    }
    return unread;
}

// One row of the conversation list. id is what the client sends back and thread is what the store
// is searched by; both must name the same conversation, which is not checked here. A conversation
// without messages has no last_ fields but still an unread_count of 0.
QJsonObject conversationRow(DevServer &server, const Caller &caller, const QString &id, const QString &thread)
{
    QJsonObject row { { "id", id } };
    const ChatMessageData *last = nullptr;
    for (const ChatMessageData &m : store(server).messages) {
        if (m.companyId == caller.company->id && m.thread == thread && (!last || m.id > last->id))
            last = &m;
    }
    if (last) {
        // The file is looked up for its name, which takes the place of the text when a message has
        // an attachment and no caption.
        const ChatAttachmentData *file = last->attachmentId ? store(server).attachment(last->attachmentId) : nullptr;
        // A deleted message shows as deleted: neither its text nor its file's name is sent any more.
        row.insert("last_message", last->deleted ? QString() : last->body.isEmpty() && file ? file->filename : last->body);
        row.insert("last_message_deleted", last->deleted);
        row.insert("last_at", last->sentAt.toUTC().toString(Qt::ISODateWithMs));
    }
    row.insert("unread_count", unreadIn(server, caller.company->id, thread, caller.member->id));
    return row;
}

// Traffic: its staff conversation, the company group and every colleague; drivers and contractors: the traffic
// office, the company group and every other driver or contractor.
void conversations(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const bool trafficSide = isTraffic(*caller->member);
    QJsonArray list;
    const QString company = QString::number(caller->company->id);
    if (trafficSide) {
        QJsonObject staff = conversationRow(server, *caller, "traffic-staff", QStringLiteral("staff:") + company);
        staff.insert("full_name", "Equipo de tráfico");
        staff.insert("role", "traffic_team");
        staff.insert("shared", true);
        list.append(staff);
    } else {
        QJsonObject office
            = conversationRow(server, *caller, "traffic", QStringLiteral("office:%1").arg(caller->member->id));
        office.insert("full_name", "Tráfico");
        office.insert("shared", true);
        list.append(office);
    }
    QJsonObject group = conversationRow(server, *caller, "company-traffic", QStringLiteral("company:") + company);
    group.insert("full_name", "Grupo de la empresa");
    group.insert("role", "company_group");
    group.insert("shared", true);
    list.append(group);
    for (const SeedMember &m : server.seed().members) {
        // Drivers and contractors get no row for single traffic members, because each of those
        // would lead to the office thread that their first row already shows.
        if (!admitted(m, caller->company->id) || m.id == caller->member->id || (!trafficSide && isTraffic(m)))
            continue;
        const QString id = QStringLiteral("private-%1").arg(m.id);
        // The filter above leaves only admitted members other than the caller, so threadOf gives a
        // key here. For traffic, a driver's row is that driver's office thread, shared with the
        // other traffic members, and a traffic colleague's row is a pair.
        QJsonObject row = conversationRow(server, *caller, id, threadOf(server, *caller, id));
        row.insert("member_id", QString::number(m.id));
        row.insert("full_name", m.fullName);
        row.insert("role", m.role);
        if (!m.plate.isEmpty())
            row.insert("plate", m.plate);
        if (!m.photoVersion.isEmpty())
            row.insert("photo_version", m.photoVersion);
        row.insert("has_profile_photo", !m.photo.isEmpty());
        row.insert("shared", false);
        list.append(row);
    }
    sendJson(res, 200, list);
}

// ---- Notifications -----------------------------------------------------------------------------------------------

constexpr int kNotificationPage = 20;

// The optional ids are left out when empty and not sent as empty strings.
QJsonObject notificationJson(const NotificationData &n)
{
    QJsonObject json { { "id", n.id }, { "kind", n.kind }, { "title", n.title },
        { "created_at", n.createdAt.toUTC().toString(Qt::ISODateWithMs) }, { "read", n.read } };
    if (!n.targetId.isEmpty())
        json.insert("target_id", n.targetId);
    if (!n.vacationId.isEmpty())
        json.insert("vacation_id", n.vacationId);
    if (!n.conversationId.isEmpty())
        json.insert("conversation_id", n.conversationId);
    if (!n.senderId.isEmpty())
        json.insert("sender_id", n.senderId);
    if (!n.messageId.isEmpty())
        json.insert("message_id", n.messageId);
    return json;
}

// Newest first: by time, then by id.
QList<NotificationData *> memberNotifications(DevServer &server, int memberId)
{
    QList<NotificationData *> list;
    for (NotificationData &n : store(server).notifications) {
        if (n.memberId == memberId)
            list.append(&n);
    }
    // The id settles equal times, so the order does not vary between requests; the cursor in
    // notifications() depends on that.
    std::sort(list.begin(), list.end(),
        [](auto *a, auto *b) { return a->createdAt != b->createdAt ? a->createdAt > b->createdAt : a->id > b->id; });
    return list;
}

void notifications(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const QList<NotificationData *> all = memberNotifications(server, caller->member->id);
    qsizetype from = 0;
    if (req.has_param("before")) {
        // The cursor names the last notification of the previous page.
        const int before = pathId(req.get_param_value("before"));
        // An unknown cursor leaves from at the end, which gives an empty page and not the first
        // one again.
        from = all.size();
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all.at(i)->id == before) {
                from = i + 1;
                break;
            }
        }
    }
    QJsonArray items;
    const qsizetype to = std::min(all.size(), from + kNotificationPage);
    for (qsizetype i = from; i < to; ++i)
        items.append(notificationJson(*all.at(i)));
    // Counted over all of the member's notifications, not just this page.
    int unread = 0;
    for (const NotificationData *n : all)
        unread += !n->read;
    QJsonObject page { { "items", items }, { "unread_count", unread } };
    // A cursor is sent only when entries remain. With 45 notifications the pages hold 20, 20 and
    // 5: the first cursor is the id at position 19, the second the one at position 39, and the
    // third page has none.
    if (to < all.size() && to > from)
        page.insert("next_cursor", QString::number(all.at(to - 1)->id));
    sendJson(res, 200, page);
}

void readNotification(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const int id = pathId(req.matches[1]);
    for (NotificationData &n : store(server).notifications) {
        // The member is part of the match, so another member's notification answers 404 like an
        // unknown id. Marking a notification that is already read succeeds again.
        if (n.id == id && n.memberId == caller->member->id) {
            n.read = true;
            return sendJson(res, 200, notificationJson(n));
        }
    }
    sendError(res, 404, devserver::texts::notFound);
}

void staffAction(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const int id = pathId(req.matches[1]);
    for (const StaffActionData &a : store(server).staffActions) {
        // An action whose member is not found also ends in the 404 below, as there would be no
        // name to send.
        const SeedMember *subject = server.seed().memberById(a.memberId);
        // Traffic reads its company's actions; anybody else only those about themselves.
        if (a.id == id && a.companyId == caller->company->id && subject
            && (isTraffic(*caller->member) || subject->id == caller->member->id))
            return sendJson(res, 200,
                QJsonObject { { "id", a.id }, { "subject_name", subject->fullName }, { "reason", a.reason } });
    }
    sendError(res, 404, devserver::texts::notFound);
}

// ---- Urgent staff messages ---------------------------------------------------------------------------------------

QJsonObject urgentJson(DevServer &server, const UrgentMessageData &m)
{
    const SeedMember *sender = server.seed().memberById(m.senderId);
    QJsonObject json { { "id", m.id }, { "sender_name", sender ? sender->fullName : QString() }, { "body", m.body },
        { "sent_at", m.sentAt.toUTC().toString(Qt::ISODateWithMs) } };
    if (!m.action.isEmpty())
        json.insert("action", m.action);
    return json;
}

void pendingUrgent(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    QJsonArray list;
    for (const UrgentMessageData &m : store(server).urgentMessages) {
        // A message stays pending until acknowledgeUrgent sets its flag; fetching the list does
        // not change it.
        if (m.receiverId != caller->member->id || m.acknowledged)
            continue;
        // The recovery request is over once the member has an address.
        if (m.action == QLatin1String("setup_recovery_email") && !caller->member->email.isEmpty())
            continue;
        list.append(urgentJson(server, m));
    }
    sendJson(res, 200, list);
}

void sendUrgent(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const auto text = textField(*body, QStringLiteral("body"), res);
    const auto clientId = text ? textField(*body, QStringLiteral("client_id"), res) : std::nullopt;
    if (!clientId)
        return;
    const QJsonValue receiverValue = body->value("receiver_id");
    // receiver_id is a plain member id here, as a string or a number, and not a conversation id as
    // in sendMessage.
    const int receiverId = pathId(
        receiverValue.isString() ? receiverValue.toString().toStdString() : std::to_string(receiverValue.toInt()));
    const SeedMember *receiver = server.seed().memberById(receiverId);
    if (!receiver || !admitted(*receiver, caller->company->id) || receiver->id == caller->member->id)
        return sendValidation(res, QStringLiteral("receiver_id"), QString::fromUtf8(msg::badReceiver));
    MessagingData &data = store(server);
    for (const UrgentMessageData &m : data.urgentMessages) {
        // An empty client_id never matches, so messages sent without one are each stored.
        if (!clientId->isEmpty() && m.clientId == *clientId && m.senderId == caller->member->id)
            return sendJson(res, 200, urgentJson(server, m));
    }
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return sendValidation(res, QStringLiteral("body"), QString::fromUtf8(msg::emptyUrgent));
    if (codePointCount(trimmed) > 4000)
        return sendValidation(
            res, QStringLiteral("body"), QString::fromUtf8(msg::longUrgent), QStringLiteral("string_too_long"));
    UrgentMessageData m;
    m.id = data.nextUrgentId++;
    m.companyId = caller->company->id;
    m.senderId = caller->member->id;
    m.receiverId = receiver->id;
    m.body = trimmed;
    m.clientId = clientId->left(128);
    m.sentAt = server.seed().now();
    data.urgentMessages.append(m);
    sendJson(res, 201, urgentJson(server, m));
}

void acknowledgeUrgent(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const int id = pathId(req.matches[1]);
    for (UrgentMessageData &m : store(server).urgentMessages) {
        // Only the receiver can acknowledge; for the sender or anybody else the id answers 404.
        if (m.id == id && m.receiverId == caller->member->id) {
            m.acknowledged = true; // a repeat succeeds too
            return sendJson(res, 200, QJsonObject { { "id", m.id }, { "acknowledged", true } });
        }
    }
    sendError(res, 404, devserver::texts::notFound);
}

} // namespace

void registerMessagingRoutes(DevServer &server)
{
    // The store is dropped and asked for again at registration, so messaging starts from the demo
    // data. That data is built from the server's seed, which must therefore be in place before
    // this runs.
    forgetServerStore<MessagingData>(server);
    store(server);
    server.get(R"(/chat/with/([^/]+))", listMessages);
    // The lambdas fix the last argument, so that receipts and message-state share messageRows, and
    // delivered and read share acknowledge.
    server.get(R"(/chat/with/([^/]+)/receipts)",
        [](DevServer &s, const httplib::Request &req, httplib::Response &res) { messageRows(s, req, res, false); });
    server.get(R"(/chat/with/([^/]+)/message-state)",
        [](DevServer &s, const httplib::Request &req, httplib::Response &res) { messageRows(s, req, res, true); });
    server.post(R"(/chat/with/([^/]+)/delivered)",
        [](DevServer &s, const httplib::Request &req, httplib::Response &res) { acknowledge(s, req, res, false); });
    server.post(R"(/chat/with/([^/]+)/read)",
        [](DevServer &s, const httplib::Request &req, httplib::Response &res) { acknowledge(s, req, res, true); });
    server.post("/chat/messages", sendMessage);
    server.post("/chat/attachments", sendAttachment);
    server.post(R"(/chat/messages/([^/]+)/delete)", deleteMessage);
    server.get(R"(/chat/attachments/([^/]+)/file)", attachmentFile);
    server.get(R"(/chat/attachments/([^/]+)/pages/([^/]+))", attachmentPage);
    server.get(R"(/chat/attachments/([^/]+)/state)", attachmentState);
    server.post(R"(/chat/attachments/([^/]+)/downloaded)", attachmentDownloaded);
    server.get("/chat/participants", participants);
    server.get("/chat/conversations", conversations);
    server.get("/notifications", notifications);
    server.post(R"(/notifications/([^/]+)/read)", readNotification);
    server.get(R"(/staff/actions/([^/]+))", staffAction);
    server.get("/staff/urgent-messages/pending", pendingUrgent);
    server.post("/staff/urgent-messages", sendUrgent);
    server.post(R"(/staff/urgent-messages/([^/]+)/acknowledge)", acknowledgeUrgent);
}

MessagingCounts messagingCounts(DevServer &server, const SeedMember &member)
{
    MessagingCounts counts;
    const QString company = QString::number(member.companyId);
    for (const ChatMessageData &m : store(server).messages) {
        if (m.companyId != member.companyId || m.senderId == member.id || m.deleted || m.read.contains(member.id))
            continue;
        // Membership is tested because the loop runs over the whole company's messages, including
        // pairs and office threads the member has no part in. It comes after the simpler tests, as
        // threadMembers walks the whole member list at each call.
        if (threadMembers(server.seed(), member.companyId, m.thread).contains(member.id))
            ++counts.chat;
    }
    for (const NotificationData &n : store(server).notifications)
        counts.notifications += n.memberId == member.id && !n.read;
    return counts;
}

} // namespace quorvane::devserver
