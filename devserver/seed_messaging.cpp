/*
 * Builds the demo's conversations, attachments, notification histories and one urgent message, and
 * makes the attached pictures and PDFs byte by byte. MessagingData::demo does the filling through
 * small helpers that number each record from a counter and place it relative to the seed's clock.
 * Notifications name messages, trips and incidents by literal ids, so the order in which records
 * are created matters. The picture and PDF makers depend only on their arguments.
 */
#include "devserver/seed_messaging.h"

#include "devserver/seed.h"
#include "devserver/seed_markup.h"

#include <QRegularExpression>
#include <QtEndian>

#include <array>
#include <cmath>

namespace quorvane::devserver {

namespace {

// The CRC-32 that PNG chunks carry, worked out a byte at a time from a table of 256 remainders.
// The table is built on the first call and kept. The register starts with all bits set and is
// inverted at the end; empty data gives 0.
quint32 crc32(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : data)
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Writes one PNG chunk: length, type, data, checksum, with the numbers in big-endian order. The
// length counts the data alone, while the checksum covers type and data, which is why those two
// are joined first. `type` must have four characters. An empty chunk such as IEND still gets its
// checksum.
void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    QByteArray length(4, 0);
    qToBigEndian(quint32(data.size()), length.data());
    png.append(length);
    QByteArray body(type, 4);
    body.append(data);
    png.append(body);
    QByteArray crc(4, 0);
    qToBigEndian(crc32(body), crc.data());
    png.append(crc);
}

} // namespace

// Draws either a page of mock text or a landscape with a trailer, as an uncompressed RGB raster
// that is then packed into PNG chunks. The same arguments give the same pixels. A page must be at
// least 4 pixels wide, because width / 4 serves as a divisor.
QByteArray demoPng(int width, int height, bool page, int variant)
{
    QByteArray raw;
    // Three bytes per pixel and one filter byte per row: 640 x 420 takes 1921 * 420 = 806820
    // bytes.
    raw.reserve((width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.append(char(0)); // no filter
        for (int x = 0; x < width; ++x) {
            int r = 255, g = 255, b = 255;
            if (page) {
                const int margin = width / 10;
                // The minimum of 6 keeps the divisor above zero and the ink at least 3 pixels
                // thick on small pages.
                const int lineHeight = std::max(6, height / 40);
                const int row = (y - margin) / lineHeight;
                // The right edge is ragged: at width 400 and variant 0, row 1 ends 37 pixels
                // before the margin and row 3 only 111 % 100 = 11.
                const bool inText = x > margin && x < width - margin - ((row * 37 + variant * 11) % (width / 4))
                    && y > margin && y < height - margin;
                // Ink fills the upper half of a row, and every seventh row (6, 13, ...) stays
                // blank like a gap between paragraphs. Row 0 is darker, as a title.
                if (inText && (y - margin) % lineHeight < lineHeight / 2 && row % 7 != 6) {
                    r = g = b = row == 0 ? 40 : 120;
                }
                if (y > margin / 2 && y < margin && x > margin && x < margin + width / 3)
                    r = 46, g = 156, b = 248; // a header band
            } else {
                // The horizon sits at 55, 60 or 65 % of the height. Variant 1 in a 420-pixel
                // picture puts it at 252.
                const double horizon = height * (0.55 + 0.05 * (variant % 3));
                if (y < horizon) {
                    r = 120 + y * 100 / height;
                    g = 170 + y * 60 / height;
                    b = 235;
                } else {
                    r = 90 + (x * 40 / width);
                    g = 110 + ((x + y) % 17);
                    b = 80;
                }
                // a trailer's side
                if (x > width / 5 && x < width * 4 / 5 && y > height / 3 && y < height * 2 / 3) {
                    // Variants 0 to 10 keep this within a byte: variant 1 gives 180, variant 10
                    // gives 0.
                    r = 200 - variant * 20;
                    g = 60;
                    b = 50;
                }
            }
            raw.append(char(r));
            raw.append(char(g));
            raw.append(char(b));
        }
    }
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The last three bytes stay zero, which in PNG means deflate compression, the standard filter
    // set and no interlacing.
    QByteArray header(13, 0);
    qToBigEndian(quint32(width), header.data());
    qToBigEndian(quint32(height), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 2; // RGB
    appendChunk(png, "IHDR", header);
    // qCompress writes a 4-byte length and then a zlib stream, which is what IDAT holds.
    appendChunk(png, "IDAT", qCompress(raw, 6).mid(4));
    appendChunk(png, "IEND", QByteArray());
    return png;
}

// Writes a PDF with one line of text on each A4 page. An object's number is its place in `objects`
// plus one, so the order of the appends has to follow the numbers used in the references: page i
// is object 4 + 2i and its content 5 + 2i. Three pages are therefore objects 4, 6 and 8.
// Characters outside Latin-1 are lost.
QByteArray demoPdf(const QStringList &pageTexts)
{
    QList<QByteArray> objects;
    const int pages = int(pageTexts.size());
    // 1 catalog, 2 pages, 3 font, then per page: page object and content stream.
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + i * 2) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [ " + kids + "] /Count " + QByteArray::number(pages) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int i = 0; i < pages; ++i) {
        QByteArray text = pageTexts.at(i).toLatin1();
        // Backslashes go first; otherwise those added before the parentheses would be doubled as
        // well.
        text.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
        // PDF measures from the bottom left in points, so 72, 760 is an inch from the left edge
        // and near the top of the 842-point page.
        const QByteArray stream = "BT /F1 18 Tf 72 760 Td (" + text + ") Tj ET";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents "
                + QByteArray::number(5 + i * 2) + " 0 R >>";
        objects << "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, since the table must point at its
        // first byte.
        offsets << int(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const int xref = int(pdf.size());
    // The table counts one entry more than there are objects, because entry 0 heads the list of
    // free ones. Each entry must be exactly 20 bytes long, hence the ten padded digits and the
    // space before the line break.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (int offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Counts the page objects by searching the bytes. The lookahead rejects /Pages, so a three-page
// file from demoPdf gives 3 and not 4. Latin-1 maps each byte to one character, so binary content
// does no harm to the search. The result is held between 1 and 500: bytes without any visible page
// object count as one page.
int pdfPageCount(const QByteArray &pdf)
{
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"));
    const QString text = QString::fromLatin1(pdf);
    int count = 0;
    auto it = page.globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return std::clamp(count, 1, 500);
}

// Returns null for an unknown id. The pointer leads into the list itself, so changes reach the
// stored record, but it must not be kept while attachments are added.
ChatAttachmentData *MessagingData::attachment(int id)
{
    for (ChatAttachmentData &a : attachments) {
        if (a.id == id)
            return &a;
    }
    return nullptr;
}

ChatMessageData *MessagingData::message(int id)
{
    for (ChatMessageData &m : messages) {
        if (m.id == id)
            return &m;
    }
    return nullptr;
}

MessagingData MessagingData::demo(SeedData &seed)
{
    MessagingData data;
    const QDateTime now = seed.now();
    const auto ago = [&now](int minutes) { return now.addSecs(-qint64(minutes) * 60); };
    // Everybody who was in a thread has read what came before the last hour.
    const auto add = [&data](int company, const QString &thread, int sender, const QString &body, QDateTime at,
                         QList<int> readers) -> ChatMessageData & {
        ChatMessageData m;
        m.id = data.nextMessageId++;
        m.companyId = company;
        m.thread = thread;
        m.senderId = sender;
        m.body = body;
        m.sentAt = at;
        // Readers get the message 30 seconds after it was sent and read it after 5 minutes. The
        // sender is skipped, so a list of everybody can be passed as it is. A message with readers
        // should be at least 5 minutes old, or it would be read in the future.
        for (int r : readers) {
            if (r != sender) {
                m.delivered.insert(r, at.addSecs(30));
                m.read.insert(r, at.addSecs(300));
            }
        }
        data.messages.append(m);
        // The reference points into the list, and the next add may move its elements. Finish with
        // one message, including its attachment, before adding another.
        return data.messages.last();
    };
    // Links both ways: the attachment takes the message's id, company, sender and thread, and the
    // message takes the attachment's id. The message must already have its id, so add comes first.
    const auto attach = [&data](ChatMessageData &m, const QString &filename, const QString &type,
                            const QByteArray &bytes, int pages) {
        ChatAttachmentData a;
        a.id = data.nextAttachmentId++;
        a.companyId = m.companyId;
        a.senderId = m.senderId;
        a.messageId = m.id;
        a.filename = filename;
        a.contentType = type;
        a.bytes = bytes;
        a.pages = pages;
        a.thread = m.thread;
        data.attachments.append(a);
        m.attachmentId = a.id;
    };

    const QString company = QStringLiteral("company:1");
    const QList<int> everybody { 1, 2, 3, 4, 6 };
    add(1, company, 2, QStringLiteral("Buenos días. Hoy hay descarga en Mercamadrid a las 10:00; salid con tiempo."),
        ago(26 * 60), everybody);
    // Twelve minutes after the message above, since a smaller number of minutes is a later time.
    add(1, company, 3, QStringLiteral("Recibido. Salgo de Zaragoza en 20 minutos."), ago(26 * 60 - 12), everybody);
    ChatMessageData &photo
        = add(1, company, 4, QStringLiteral("Precinto del remolque antes de salir."), ago(5 * 60), everybody);
    attach(photo, QStringLiteral("precinto_remolque.png"), QStringLiteral("image/png"), demoPng(640, 420, false, 1), 1);
    ChatMessageData &albaran
        = add(1, company, 3, QStringLiteral("Albarán firmado de la descarga."), ago(4 * 60), { 1, 2, 4 });
    attach(albaran, QStringLiteral("albaran_ALB-2291.pdf"), QStringLiteral("application/pdf"),
        demoPdf({ QStringLiteral("Albaran ALB-2291 - Pagina 1"), QStringLiteral("Albaran ALB-2291 - Pagina 2"),
            QStringLiteral("Albaran ALB-2291 - Pagina 3") }),
        3);
    // A deleted message stays in the list with an empty body and still uses up an id.
    ChatMessageData &gone = add(1, company, 4, QString(), ago(3 * 60), everybody);
    gone.deleted = true;
    // A place shared from the map: the conversation shows it as an address card.
    add(1, company, 2,
        QStringLiteral("📍 Dirección compartida: Mercamadrid\nCalle Eje 6, 28053 Madrid\nMuelle 14, preguntar por "
                       "Rosa\nPin Quorvane: 40.3660,-3.6580"),
        ago(2 * 60), everybody);
    // Only member 1 has read this, so it is still unread for the driver it addresses.
    add(1, company, 2, QStringLiteral("@conductor avísame cuando termines la descarga, por favor."), ago(40), { 1 });

    add(1, QStringLiteral("staff:1"), 1, QStringLiteral("Tomás, mañana necesito el cuadrante de la semana."),
        ago(30 * 60), { 1, 2 });
    add(1, QStringLiteral("staff:1"), 2, QStringLiteral("Te lo dejo preparado esta tarde."), ago(29 * 60), { 1, 2 });

    add(1, QStringLiteral("office:3"), 2, QStringLiteral("Carlos, ¿a qué hora llegas a Getafe?"), ago(90), { 3 });
    add(1, QStringLiteral("office:3"), 3, QStringLiteral("Sobre las 12:30 si no hay atasco."), ago(80), { 2 });
    add(1, QStringLiteral("office:4"), 1, QStringLiteral("Diana, recuerda pasar la ITV del remolque el jueves."),
        ago(50 * 60), { 4 });
    // No readers: the message has been neither delivered nor read.
    add(2, QStringLiteral("office:11"), 10, QStringLiteral("Iván, el muelle 3 está libre desde las 8:00."), ago(120),
        {});

    // A private chat between the two demo drivers, where one reader is everybody: Diana has read Carlos's messages
    // but the last one, which has only reached her device, so its ticks turn blue once she opens the chat.
    const QString drivers = QStringLiteral("pair:3:4");
    add(1, drivers, 4, QStringLiteral("Carlos, ¿queda sitio esta noche en el parking de Getafe?"), ago(75), { 3, 4 });
    add(1, drivers, 3, QStringLiteral("Esta mañana quedaban plazas al fondo, junto a la báscula."), ago(70), { 3, 4 });
    add(1, drivers, 4, QStringLiteral("Perfecto, gracias. Llego sobre las 21:00."), ago(65), { 3, 4 });
    ChatMessageData &unread
        = add(1, drivers, 3, QStringLiteral("Te guardo la plaza de al lado. Avísame al llegar."), ago(25), {});
    unread.delivered.insert(4, ago(24));

    // The week's roster the dispatcher promised the owner, as a PDF in the traffic team's chat (added last, so that
    // the messages above keep the ids the notifications name).
    ChatMessageData &roster
        = add(1, QStringLiteral("staff:1"), 2, QStringLiteral("Cuadrante de la semana."), ago(20 * 60), { 1, 2 });
    attach(roster, QStringLiteral("cuadrante_semana.pdf"), QStringLiteral("application/pdf"),
        demoPdf({ QStringLiteral("Cuadrante semanal - Pagina 1") }), 1);

    // Notification histories over several days, one of every kind the history acts on.
    int nextNotification = 1;
    // Returns the stored notification so that a caller can set its target in the same statement.
    // As with add, the reference holds only until the next call. Ids follow the order of creation,
    // not the times.
    const auto notify = [&data, &nextNotification, &ago](int member, const QString &kind, const QString &title,
                            int minutesAgo, bool read) -> NotificationData & {
        NotificationData n;
        n.id = nextNotification++;
        n.memberId = member;
        n.kind = kind;
        n.title = title;
        n.createdAt = ago(minutesAgo);
        n.read = read;
        data.notifications.append(n);
        return data.notifications.last();
    };
    const int day = 24 * 60;
    // The staff_account notifications below name these by the first number: 1 goes to member 3, 2
    // to both office members and 3 to member 6. The text of each entry matches the title of its
    // notification, so keep the two in step.
    data.staffActions
        = { { 1, 1, 3, QStringLiteral("Actualización del teléfono de contacto a petición del conductor.") },
              { 2, 1, 2, QStringLiteral("Permisos de planificación ampliados para cubrir vacaciones.") },
              { 3, 1, 6, QStringLiteral("Documentación revisada y cuenta activada.") } };
    // Both drivers get the same kinds at the same ages, with targets of their own. The two newest
    // are unread and everything from three hours back is read.
    for (int member : { 3, 4 }) {
        const QString trip = member == 3 ? QStringLiteral("101") : QStringLiteral("103");
        notify(member, QStringLiteral("trip_assigned"), QStringLiteral("Nuevo viaje asignado"), 20, false).targetId
            = trip;
        NotificationData &chat = notify(member, QStringLiteral("chat"), QStringLiteral("Nuevo mensaje"), 40, false);
        // Counting from 1, the seventh message added above is the one addressed to `conductor`,
        // sent 40 minutes ago like this notification. A message inserted before it would make the
        // id point elsewhere.
        chat.conversationId = QStringLiteral("company-traffic");
        chat.messageId = QStringLiteral("7");
        notify(member, QStringLiteral("trip_updated"), QStringLiteral("Viaje actualizado"), 3 * 60, true).targetId
            = member == 3 ? QStringLiteral("102") : QStringLiteral("104");
        // Incidents each member may open: the driver's own report, the paused cargo of the driver's trip.
        notify(member, QStringLiteral("incident"), QStringLiteral("Nueva incidencia"), day + 60, true).targetId
            = member == 3 ? QStringLiteral("1") : QStringLiteral("5");
        notify(
            member, QStringLiteral("truck_assigned"), QStringLiteral("Camión asignado · 1234BCD"), day + 5 * 60, true);
        notify(member, QStringLiteral("cancellation_requested"),
            QStringLiteral("Carga cancelada · Pendiente de confirmación"), 2 * day, true)
            .targetId
            = member == 3 ? QStringLiteral("106") : QStringLiteral("105");
        notify(member, QStringLiteral("trailer_deposit"), QStringLiteral("Remolque en depósito"), 2 * day + 90, true)
            .targetId
            = member == 3 ? QStringLiteral("110") : QStringLiteral("114");
        // These are incident ids from seedIncidents: the payments on trips 110 and 103 that await
        // confirmation.
        notify(member, QStringLiteral("payment_confirmation"), QStringLiteral("Confirmación de pago"), 3 * day, true)
            .targetId
            = member == 3 ? QStringLiteral("4") : QStringLiteral("9");
        notify(member, QStringLiteral("documents_expiring"),
            QStringLiteral("Tu tarjeta de conductor caduca en 30 días."), 4 * day, true);
    }
    notify(3, QStringLiteral("staff_account"), QStringLiteral("Cuenta actualizada · Teléfono"), 5 * day, true).targetId
        = QStringLiteral("1");
    // The driver's approved holidays (the office seed's third request after the file's two; the first two are a
    // medical leave and a refused day off).
    NotificationData &vacation
        = notify(4, QStringLiteral("vacation_approved"), QStringLiteral("Vacaciones aceptadas"), 13 * day, true);
    vacation.vacationId = QStringLiteral("5");
    vacation.targetId = QStringLiteral("5");
    // The two office members get separate copies, so each has a read state of their own.
    for (int member : { 1, 2 }) {
        NotificationData &request = notify(
            member, QStringLiteral("vacation_requested"), QStringLiteral("Solicitud de vacaciones"), 30, false);
        // The request is named by vacationId alone; targetId is left unset, unlike in the approved
        // holiday above.
        request.vacationId = QStringLiteral("1");
        notify(member, QStringLiteral("incident"), QStringLiteral("Nueva incidencia"), 70, false).targetId
            = QStringLiteral("3");
        // The cargo cancelled this morning (a trip without stops): the office opens it in the trip sheet.
        notify(member, QStringLiteral("cancellation_requested"),
            QStringLiteral("Carga cancelada · Pendiente de confirmación"), 35, true)
            .targetId
            = QStringLiteral("106");
        NotificationData &chat = notify(member, QStringLiteral("chat"), QStringLiteral("Nuevo mensaje"), 80, false);
        chat.conversationId = QStringLiteral("private-3");
        chat.messageId = QStringLiteral("10");
        notify(
            member, QStringLiteral("contractor_documents"), QStringLiteral("Documentación pendiente"), day + 30, true)
            .targetId
            = QStringLiteral("6");
        notify(member, QStringLiteral("trip_completed"), QStringLiteral("Viaje completado · TS-019"), day + 120, true)
            .targetId
            = QStringLiteral("111");
        notify(member, QStringLiteral("unpaid_urgent"), QStringLiteral("Incidencia de pago"), 2 * day, true).targetId
            = QStringLiteral("7");
        notify(member, QStringLiteral("staff_account"), QStringLiteral("Cuenta actualizada · Permisos"), 3 * day, true)
            .targetId
            = QStringLiteral("2");
        notify(
            member, QStringLiteral("offer_returned"), QStringLiteral("Oferta devuelta por el autónomo"), 4 * day, true)
            .targetId
            = QStringLiteral("112");
    }
    notify(6, QStringLiteral("contractor_approved"), QStringLiteral("Cuenta de autónomo activada"), 6 * day, true)
        .targetId
        = QStringLiteral("6");
    notify(6, QStringLiteral("trip_assigned"), QStringLiteral("Nuevo viaje asignado"), 45, false).targetId
        = QStringLiteral("107");
    notify(6, QStringLiteral("offer_accepted"), QStringLiteral("Oferta aceptada"), day, true).targetId
        = QStringLiteral("108");
    // This chat notification names only the sender, without a conversation or message id.
    notify(6, QStringLiteral("chat"), QStringLiteral("Nuevo mensaje"), 2 * day, true).senderId = QStringLiteral("2");
    notify(6, QStringLiteral("staff_account"), QStringLiteral("Cuenta actualizada · Documentación"), 3 * day, true)
        .targetId
        = QStringLiteral("3");

    // A request to set a recovery address for a member who has none (in the second demo company).
    UrgentMessageData recovery;
    recovery.id = data.nextUrgentId++;
    recovery.companyId = 2;
    recovery.senderId = 10;
    recovery.receiverId = 11;
    recovery.action = QStringLiteral("setup_recovery_email");
    recovery.body = QStringLiteral("Añade un correo de recuperación para poder restablecer tu contraseña.");
    recovery.sentAt = ago(60);
    data.urgentMessages.append(recovery);
    // Added after everything else, so the samples leave the ids of the messages and attachments
    // above unchanged.
    if (seed.markupSamples)
        addMarkupMessages(data, seed);
    return data;
}

} // namespace quorvane::devserver
