/*
 * Draws one version of a Carta de porte as an A4 PDF held in memory. cartaDePortePdf opens a
 * writer over a byte buffer and passes a single painter from page to page: the first page carries
 * the numbered form, the signatures and the QR code, later pages carry the notes, and each page
 * ends with its foot. Field values are read from the version's JSON as display text, then go
 * through section into rowsAt, which wraps them and prints a dash for an empty one. The layout is
 * fixed in points from the page's corner, so positions hold only on a writer prepared by
 * setUpA4Writer.
 */
#include "devserver/carta_pdf.h"

#include <QBuffer>
#include <QDate>
#include <QJsonValue>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace quorvane::devserver {

namespace {

// Points of an A4 page and its margins.
constexpr int pageWidth = 595;
constexpr int pageHeight = 842;
constexpr int margin = 36;
// 595 - 2 * 36 = 523 points between the margins.
constexpr int contentWidth = pageWidth - 2 * margin;
constexpr int gap = 8;
// Whole points: (523 - 8) / 2 gives 257, so the right-hand box ends one point short of the
// full-width boxes.
constexpr int halfWidth = (contentWidth - gap) / 2;

const QColor ink(0x1A, 0x1A, 0x1A);
const QColor muted(0x5B, 0x66, 0x7A);
const QColor rule(0x9A, 0xA3, 0xB2);
const QColor band(0xE8, 0xEC, 0xF2);

// One labelled value of a box. An empty value is allowed and keeps its place in the columns.
struct Row
{
    QString label;
    QString value;
};

// The size is in pixels, which equal points at the writer's 72 dpi, so text keeps its proportion
// to the boxes.
QFont font(int pixelSize, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// Turns a field into display text. Numbers follow Spanish format, without decimals when whole and
// with two otherwise: 12 gives "12" and 12.5 gives "12,50". A missing field, a null or a boolean
// gives an empty string, which is why parking_guarded_confirmed is read straight from the JSON
// instead.
QString text(const QJsonObject &fields, const char *key)
{
    const QJsonValue value = fields.value(QLatin1String(key));
    if (value.isDouble())
        return QLocale(QLocale::Spanish, QLocale::Spain).toString(value.toDouble(), 'f', value.toDouble() == std::floor(value.toDouble()) ? 0 : 2);
    return value.isString() ? value.toString().trimmed() : QString();
}

QString orDash(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("—") : value;
}

// Empty parts are dropped before joining, so a count without its unit prints as "12" with no stray
// separator.
QString joined(const QStringList &parts, const QString &separator = QStringLiteral(" · "))
{
    QStringList kept;
    for (const QString &part : parts)
        if (!part.isEmpty())
            kept << part;
    return kept.join(separator);
}

// Only the first ten characters are parsed, so a full timestamp works too: "2025-03-04T10:00:00Z"
// gives "04/03/2025". Text that is not an ISO date comes back unchanged, and so does an empty
// string.
QString dayText(const QString &iso)
{
    const QDate day = QDate::fromString(iso.left(10), Qt::ISODate);
    return day.isValid() ? day.toString(QStringLiteral("dd/MM/yyyy")) : iso;
}

// Rows of small labels above their values from (x, y), in `columns` columns; a value wraps in its column. Returns the
// line below the last row.
int rowsAt(QPainter &painter, int left, int y, int width, const QList<Row> &rows, int columns = 1)
{
    // Columns stand 10 points apart: three columns in 511 points are (511 - 20) / 3 = 163 wide.
    // `columns` must be at least 1, as it is the divisor.
    const int columnWidth = (width - (columns - 1) * 10) / columns;
    int column = 0;
    int rowHeight = 0;
    for (const Row &row : rows) {
        const int x = left + column * (columnWidth + 10);
        painter.setPen(muted);
        painter.setFont(font(7));
        painter.drawText(QRect(x, y, columnWidth, 9), Qt::AlignLeft | Qt::AlignVCenter, row.label);
        painter.setPen(ink);
        painter.setFont(font(9));
        // Measured with the painter's current font, so the font has to be set first. The 400
        // points are only room to measure in; the text is then drawn with the same flags in the
        // rectangle found, which keeps the same line breaks.
        const QRect valueBox
            = painter.boundingRect(QRect(x, y + 10, columnWidth, 400), Qt::TextWordWrap, orDash(row.value));
        painter.drawText(valueBox, Qt::TextWordWrap, orDash(row.value));
        // The tallest cell sets the height of its row: 10 points down to the value, the wrapped
        // value, then 5 of space.
        rowHeight = std::max(rowHeight, 10 + valueBox.height() + 5);
        if (++column == columns) {
            column = 0;
            y += rowHeight;
            rowHeight = 0;
        }
    }
    // After a full last row rowHeight is already 0; after a partly filled one its height is still
    // to be added.
    return y + rowHeight;
}

// A framed box with its title on a band and its rows inside; what does not fit is cut at the box's foot. Returns the
// line below the rows.
int section(QPainter &painter, const QRect &box, const QString &title, const QList<Row> &rows, int columns = 1)
{
    painter.setPen(QPen(rule, 0.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    const QRect head(box.left(), box.top(), box.width(), 15);
    // Starts one point in from the left and top, so that the band does not paint over the frame.
    painter.fillRect(head.adjusted(1, 1, 0, 0), band);
    painter.setPen(ink);
    painter.setFont(font(8, true));
    painter.drawText(head.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, title.toUpper());
    painter.save();
    // The clip begins below the band and stays inside the frame. It only hides what is drawn:
    // rowsAt still counts the hidden lines, so the returned line can lie below the box's foot.
    painter.setClipRect(box.adjusted(1, 16, -1, -1));
    const int end = rowsAt(painter, box.left() + 6, head.bottom() + 5, box.width() - 12, rows, columns);
    // Lifts the clip, without which whatever is drawn after this box would be cut to it.
    painter.restore();
    return end;
}

void signatureBox(QPainter &painter, const QRect &box, const QString &title, const QString &name)
{
    painter.setPen(QPen(rule, 0.8));
    painter.drawRect(box);
    painter.setPen(ink);
    painter.setFont(font(8, true));
    painter.drawText(box.adjusted(6, 4, -6, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title);
    painter.setPen(QPen(rule, 0.6, Qt::DashLine));
    // The signing line stands 22 points above the foot, which leaves room below it for the name,
    // or for the prompt when there is none.
    const int line = box.bottom() - 22;
    painter.drawLine(box.left() + 6, line, box.right() - 6, line);
    painter.setPen(muted);
    painter.setFont(font(7));
    painter.drawText(QRect(box.left() + 6, line + 3, box.width() - 12, 16), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
        name.isEmpty() ? QStringLiteral("Nombre, firma y fecha") : name);
}

QString documentNumber(const DecaVersion &version)
{
    // Pads the id with zeros to six digits: 42 gives "DeCA-000042". A longer id is printed whole.
    return QStringLiteral("DeCA-%1").arg(version.id, 6, 10, QLatin1Char('0'));
}

void pageFoot(QPainter &painter, const DecaVersion &version, int page, int pages)
{
    painter.setPen(QPen(rule, 0.6));
    // The rule lies at 810 and the text starts at 813, both inside the bottom margin, which begins
    // at 806.
    painter.drawLine(margin, pageHeight - margin + 4, pageWidth - margin, pageHeight - margin + 4);
    painter.setPen(muted);
    painter.setFont(font(7));
    const QRect foot(margin, pageHeight - margin + 7, contentWidth, 12);
    painter.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("Carta de porte %1 · versión %2").arg(documentNumber(version)).arg(version.revision));
    painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Página %1 de %2").arg(page).arg(pages));
}

// The title and the document's number block; returns the first free line below them.
int heading(QPainter &painter, const DecaVersion &version, bool continuation)
{
    const QJsonObject &f = version.fields;
    painter.setPen(ink);
    painter.setFont(font(20, true));
    painter.drawText(QRect(margin, margin, contentWidth - 200, 26), Qt::AlignLeft | Qt::AlignVCenter,
        continuation ? QStringLiteral("CARTA DE PORTE (cont.)") : QStringLiteral("CARTA DE PORTE"));
    painter.setPen(muted);
    painter.setFont(font(8));
    painter.drawText(QRect(margin, margin + 28, contentWidth - 200, 30), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
        QStringLiteral("Documento de control administrativo (DeCA) · Transporte de mercancías por carretera"));

    // The titles on the left are 200 points narrower than the content, which leaves this 190-point
    // block and a gap of 10.
    const QRect number(pageWidth - margin - 190, margin, 190, 58);
    painter.setPen(QPen(ink, 1.2));
    painter.drawRect(number);
    painter.setFont(font(7));
    painter.setPen(muted);
    painter.drawText(number.adjusted(8, 5, -8, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Nº de documento"));
    painter.setPen(ink);
    painter.setFont(font(12, true));
    painter.drawText(number.adjusted(8, 14, -8, 0), Qt::AlignLeft | Qt::AlignTop, documentNumber(version));
    painter.setFont(font(8));
    const QString shipment = version.shipmentRef.isEmpty() ? QStringLiteral("principal") : version.shipmentRef;
    painter.drawText(number.adjusted(8, 31, -8, 0), Qt::AlignLeft | Qt::AlignTop,
        QStringLiteral("Versión %1 · Envío %2").arg(version.revision).arg(shipment));
    const QString reference = text(f, "trip_reference");
    painter.drawText(number.adjusted(8, 43, -8, 0), Qt::AlignLeft | Qt::AlignTop,
        QStringLiteral("Referencia: %1").arg(orDash(reference)));
    // QRect::bottom() is top + height - 1, so this is 36 + 58 - 1 + 12 = 105 on first and
    // continuation pages alike.
    return number.bottom() + 12;
}

void firstPage(QPainter &painter, const DecaVersion &version, const QString &url, const QList<QList<bool>> &qr)
{
    const QJsonObject &f = version.fields;
    // y is the top of the current band of boxes. It advances by the fixed box height plus the gap,
    // not by what section returns, so a change to a box's height must be made in its y step as
    // well. From 105 the steps lead to 661 at the signatures' title and 739 below their boxes.
    int y = heading(painter, version, false);
    const int left = margin;
    const int right = margin + halfWidth + gap;

    section(painter, QRect(left, y, halfWidth, 92), QStringLiteral("1 · Cargador contractual"),
        { { QStringLiteral("Nombre o razón social"), text(f, "contractual_shipper_name") },
            { QStringLiteral("NIF"), text(f, "contractual_shipper_tax_id") },
            { QStringLiteral("Domicilio"), text(f, "contractual_shipper_address") } });
    section(painter, QRect(right, y, halfWidth, 92), QStringLiteral("2 · Transportista efectivo"),
        { { QStringLiteral("Nombre o razón social"), text(f, "actual_carrier_name") },
            { QStringLiteral("NIF"), text(f, "actual_carrier_tax_id") },
            { QStringLiteral("Domicilio"), text(f, "actual_carrier_address") } });
    y += 92 + gap;
    section(painter, QRect(left, y, halfWidth, 70), QStringLiteral("3 · Destinatario"),
        { { QStringLiteral("Nombre o razón social"), text(f, "consignee_name") },
            { QStringLiteral("Dirección"), text(f, "consignee_address") } });
    section(painter, QRect(right, y, halfWidth, 70), QStringLiteral("4 · Empresa en el punto de carga"),
        { { QStringLiteral("Nombre o razón social"), text(f, "loading_business_name") },
            { QStringLiteral("NIF"), text(f, "loading_business_tax_id") } });
    y += 70 + gap;
    section(painter, QRect(left, y, halfWidth, 52), QStringLiteral("5 · Origen"),
        { { QStringLiteral("Lugar de carga"), text(f, "origin") } });
    section(painter, QRect(right, y, halfWidth, 52), QStringLiteral("6 · Destino"),
        { { QStringLiteral("Lugar de entrega"), text(f, "destination") } });
    y += 52 + gap;

    const QString weight = text(f, "cargo_weight_kg");
    const QString alternative = joined({ text(f, "cargo_alternative_quantity"), text(f, "cargo_alternative_unit") }, QStringLiteral(" "));
    const QRect goods(left, y, contentWidth, 84);
    // The goods box holds two layouts: the description over the full width, then three columns
    // starting at the line section returns. A long description therefore pushes the columns down.
    const int below = section(painter, goods, QStringLiteral("7 · Mercancía"),
        { { QStringLiteral("Naturaleza de la mercancía"), text(f, "cargo_description") } });
    painter.save();
    // section has already lifted its own clip, so the same one is set again for the second set of
    // rows.
    painter.setClipRect(goods.adjusted(1, 16, -1, -1));
    rowsAt(painter, left + 6, below,  contentWidth - 12,
        { { QStringLiteral("Número de bultos"),
              joined({ text(f, "cargo_package_count"), text(f, "cargo_package_unit") }, QStringLiteral(" ")) },
            { QStringLiteral("Peso bruto"), weight.isEmpty() ? QString() : weight + QStringLiteral(" kg") },
            { QStringLiteral("Cantidad alternativa"), alternative } },
        3);
    painter.restore();
    y += 84 + gap;
    section(painter, QRect(left, y, halfWidth, 92), QStringLiteral("8 · Vehículo"),
        { { QStringLiteral("Matrícula del vehículo tractor"), text(f, "tractor_plate") },
            { QStringLiteral("Matrícula del semirremolque"), text(f, "trailer_plate") },
            { QStringLiteral("Autorización especial de circulación"), text(f, "special_circulation_authorization") } });
    section(painter, QRect(right, y, halfWidth, 92), QStringLiteral("9 · Conductor"),
        { { QStringLiteral("Nombre y apellidos"), text(f, "driver_name") },
            { QStringLiteral("DNI / NIE"), text(f, "driver_identity_number") },
            { QStringLiteral("Teléfono"), text(f, "driver_telephone") } });
    y += 92 + gap;

    // Shown in the local time of the machine that makes the PDF. An invalid time stays empty and
    // prints as a dash.
    const QString issued = version.createdAt.isValid()
        ? version.createdAt.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"))
        : QString();
    section(painter, QRect(left, y, contentWidth, 40), QStringLiteral("10 · Fechas"),
        { { QStringLiteral("Fecha del transporte"), dayText(text(f, "transport_date")) },
            { QStringLiteral("Fecha de emisión de esta versión"), issued } },
        2);
    y += 40 + gap;
    QList<Row> remarks;
    if (!version.reason.isEmpty())
        remarks << Row { QStringLiteral("Motivo de la versión %1").arg(version.revision), version.reason };
    if (f.value(QStringLiteral("parking_guarded_confirmed")).toBool())
        remarks << Row { QStringLiteral("Estacionamientos"),
            QStringLiteral("El conductor confirma que los estacionamientos indicados eran vigilados.") };
    // The notes row is added even when empty, so the box has one to three rows, side by side in
    // its three columns. Notes too long for the 70-point box are cut here; a continuation page
    // gives them the full width.
    remarks << Row { QStringLiteral("Notas"), text(f, "additional_notes") };
    section(painter, QRect(left, y, contentWidth, 70), QStringLiteral("11 · Observaciones"), remarks, 3);
    y += 70 + gap;

    // The signatures, then the code with what it verifies.
    const int third = (contentWidth - 2 * gap) / 3;
    const QString signatures = QStringLiteral("12 · Firmas");
    painter.setPen(ink);
    painter.setFont(font(8, true));
    painter.drawText(QRect(left, y, contentWidth, 12), Qt::AlignLeft | Qt::AlignVCenter, signatures.toUpper());
    y += 14;
    signatureBox(painter, QRect(left, y, third, 56), QStringLiteral("Cargador contractual"), text(f, "contractual_shipper_name"));
    signatureBox(painter, QRect(left + third + gap, y, third, 56), QStringLiteral("Transportista / conductor"), text(f, "driver_name"));
    signatureBox(painter, QRect(left + 2 * (third + gap), y, third, 56), QStringLiteral("Destinatario (recibí conforme)"), text(f, "consignee_name"));
    y += 56 + gap;

    // Whole points per module, at least 1, aiming at a side of 68: 33 modules give 68 / 33 = 2
    // points each and a side of 66. An empty matrix gives 0, which also avoids dividing by zero.
    const int scale = qr.isEmpty() ? 0 : std::max(1, 68 / int(qr.size()));
    const int side = scale * int(qr.size());
    const int qrLeft = pageWidth - margin - side;
    // Normally two points below the signatures, but moved up when the code would come within 4
    // points of the bottom margin: a side of 66 gives min(741, 736) = 736, still below the boxes
    // that end at 731.
    const int qrTop = std::min(y + 2, pageHeight - margin - side - 4);
    for (int row = 0; row < qr.size(); ++row)
        for (int col = 0; col < qr[row].size(); ++col)
            if (qr[row][col])
                painter.fillRect(qrLeft + col * scale, qrTop + row * scale, scale, scale, Qt::black);
    painter.setPen(ink);
    painter.setFont(font(8, true));
    const int textWidth = contentWidth - side - 12;
    painter.drawText(QRect(left, qrTop, textWidth, 12), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Verificación del documento"));
    painter.setPen(muted);
    painter.setFont(font(7));
    painter.drawText(QRect(left, qrTop + 14, textWidth, side), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
        QStringLiteral("Escanee el código QR o consulte %1 para comprobar esta versión ante la inspección. Documento "
                       "emitido electrónicamente; consérvese a bordo del vehículo durante todo el transporte.")
            .arg(url));
}

void continuationPage(QPainter &painter, const DecaVersion &version, int page)
{
    int y = heading(painter, version, true);
    const QString notes = text(version.fields, "additional_notes");
    // The height comes to 842 - 72 - 105 + 36 - 12 = 689, so the box ends at 794, 12 points above
    // the bottom margin.
    section(painter, QRect(margin, y, contentWidth, pageHeight - 2 * margin - y + margin - 12),
        QStringLiteral("Observaciones (continuación, hoja %1)").arg(page),
        { { QStringLiteral("Origen → destino"), joined({ text(version.fields, "origin"), text(version.fields, "destination") }, QStringLiteral(" → ")) },
            { QStringLiteral("Observaciones"), notes } });
}

} // namespace

void setUpA4Writer(QPdfWriter &writer)
{
    writer.setPageSize(QPageSize(QPageSize::A4));
    // No margins on the writer: the origin is the paper's corner, and the drawing code applies
    // `margin` itself.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72); // one unit per point: 595 x 842
    writer.setCreator(QStringLiteral("Quorvane"));
}

QByteArray cartaDePortePdf(const DecaVersion &version, const QString &verificationUrl, const QList<QList<bool>> &qr)
{
    // The page count is taken from the version, not worked out from the length of the notes. Zero
    // or less still gives the first page.
    const int pages = std::max(1, version.pages);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // This inner scope matters: the painter is destroyed first and then the writer, which
        // completes the PDF in the buffer before the bytes are returned.
        QPdfWriter writer(&buffer);
        setUpA4Writer(writer);
        writer.setTitle(QStringLiteral("Carta de porte %1 · versión %2").arg(documentNumber(version)).arg(version.revision));
        QPainter painter;
        // When painting cannot start, the caller gets an empty array.
        if (!painter.begin(&writer))
            return {};
        for (int page = 1; page <= pages; ++page) {
            // The writer begins on its first page, so a new one is asked for only from the second
            // on.
            if (page > 1)
                writer.newPage();
            if (page == 1)
                firstPage(painter, version, verificationUrl, qr);
            else
                continuationPage(painter, version, page);
            pageFoot(painter, version, page, pages);
        }
    }
    return bytes;
}

} // namespace quorvane::devserver
