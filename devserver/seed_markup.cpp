/*
 * Puts tags into demo texts in two steps. addMarkupSamples changes the seed data and sets the flag
 * that MessagingData::demo checks, so it has to run before the messages are built.
 * addMarkupMessages then adds one chat message with an attached file.
 */
#include "devserver/seed_markup.h"

#include "devserver/seed.h"
#include "devserver/seed_messaging.h"

namespace quorvane::devserver {

namespace {

const QString nameTag = QStringLiteral("<b>Marca</b>");
const QString placeTag = QStringLiteral("<i>Muelle 3</i>");
const QString messageTag = QStringLiteral("<b>negrita</b>");
// A picture that does not exist: read as markup, a screen would look for it on the member's disk.
const QString pictureTag = QStringLiteral("<img src=\"/nonexistent/quorvane-markup.png\">");
const QString fileTag = QStringLiteral("<u>parte</u>");

} // namespace

// The tags are added to the present values, so a second call would add them again.
void addMarkupSamples(SeedData &seed)
{
    seed.markupSamples = true;
    if (SeedMember *driver = seed.memberByLogin(QStringLiteral("DEMO01"), QStringLiteral("conductor")))
        driver->fullName += QLatin1Char(' ') + nameTag;
    // Only the first trip of company 1 that has a destination is changed.
    for (SeedTrip &trip : seed.trips) {
        if (trip.companyId == 1 && !trip.destination.isEmpty()) {
            trip.destination += QLatin1Char(' ') + placeTag;
            break;
        }
    }
    for (ContractorDocument &document : seed.documents)
        document.filename = fileTag + QLatin1Char('_') + document.filename;
}

void addMarkupMessages(MessagingData &data, SeedData &seed)
{
    const SeedMember *sender = seed.memberByLogin(QStringLiteral("DEMO01"), QStringLiteral("trafico"));
    // Without this member nothing is added and no ids are used up.
    if (!sender)
        return;
    const QDateTime at = seed.now().addSecs(-5 * 60);
    ChatMessageData message;
    message.id = data.nextMessageId++;
    message.companyId = sender->companyId;
    message.thread = QStringLiteral("company:%1").arg(sender->companyId);
    message.senderId = sender->id;
    message.body = QStringLiteral("hola %1 %2").arg(pictureTag, messageTag);
    message.sentAt = at;

    ChatAttachmentData file;
    file.id = data.nextAttachmentId++;
    file.companyId = message.companyId;
    file.senderId = message.senderId;
    file.messageId = message.id;
    file.filename = fileTag + QStringLiteral("_descarga.pdf");
    file.contentType = QStringLiteral("application/pdf");
    file.bytes = demoPdf({ QStringLiteral("Parte de descarga") });
    file.thread = message.thread;
    // The link goes both ways, and both ids are set before the two records are copied into the
    // lists.
    message.attachmentId = file.id;
    data.attachments.append(file);
    data.messages.append(message);
}

QStringList markupSampleTags()
{
    // The picture tag is not in this list, although the chat message holds it.
    return { nameTag, placeTag, messageTag, fileTag };
}

} // namespace quorvane::devserver
