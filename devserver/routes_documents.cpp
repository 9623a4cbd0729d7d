// Transport documents: the cartas de porte (DeCA) of trips and the manual ones traffic issues for a member. The
// backend checks access, the form's limits and measures, keeps the driver's data from the profile and drops a
// repeated request id.

#include "devserver/carta_pdf.h"
#include "devserver/dev_server.h"
#include "devserver/request_checks.h"
#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_documents.h"

#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QRegularExpression>

#include <qrencode.h>

#include <cmath>

namespace quorvane::devserver {

namespace {

using namespace shell;

// Serves two families of documents from one store of versions: those with a tripId, reached
// through a trip, and those with a rootId, reached by traffic and grouped under their first
// version. Handlers that read versions settle who is calling, collect the matching versions newest
// first, then list them, return the fields of one, or build its PDF or page image for that
// request. Both ways of issuing end in issue(), where the new version is appended. Versions travel
// as pointers into the store, so they must be read before anything is appended. Files attached to
// a trip come from the seed data instead.
constexpr const char *publicBase = "https://documentos.quorvane.es/deca/";

// Bounds on the length of one text field, both inclusive, counted in QString units after the ends
// are trimmed.
struct Limit
{
    const char *key;
    int min;
    int max;
};

// A minimum of 0 makes a field optional, since a missing field counts as length 0; a minimum of 1
// or more makes it required. The order matters to the client: checkFields stops at the first
// failure, so the earliest bad field here is the one reported.
const Limit textLimits[] = { { "trip_reference", 0, 80 }, { "driver_name", 0, 160 },
    { "driver_identity_number", 1, 24 }, { "driver_telephone", 0, 40 }, { "consignee_address", 0, 320 },
    { "contractual_shipper_name", 2, 160 }, { "contractual_shipper_tax_id", 4, 32 },
    { "contractual_shipper_address", 5, 250 }, { "actual_carrier_name", 2, 160 }, { "actual_carrier_tax_id", 4, 32 },
    { "actual_carrier_address", 0, 320 }, { "loading_business_name", 0, 160 }, { "loading_business_tax_id", 0, 32 },
    { "origin", 2, 250 }, { "destination", 2, 250 }, { "cargo_description", 3, 250 }, { "cargo_package_unit", 0, 40 },
    { "cargo_alternative_unit", 0, 40 }, { "tractor_plate", 4, 24 }, { "trailer_plate", 0, 24 },
    { "special_circulation_authorization", 0, 100 }, { "consignee_name", 0, 160 }, { "additional_notes", 0, 500 } };

// The path in "loc" names the nested field, so a bad origin gives ["body", "fields", "origin"].
// Errors about members directly under the body go through sendValidation instead.
void fieldError(httplib::Response &res, const QString &field, const QString &message)
{
    sendJson(res, 422,
        QJsonObject { { "detail",
            QJsonArray { QJsonObject { { "loc", QJsonArray { "body", "fields", field } }, { "msg", message },
                { "type", "value_error" } } } } });
}

// Gives versions without a reference a key of their own, so they group together like those of a
// named shipment. issue() turns a typed "principal" into an empty reference, which keeps the two
// spellings in one group.
QString shipmentKey(const DecaVersion &version)
{
    return version.shipmentRef.isEmpty() ? QStringLiteral("principal") : version.shipmentRef;
}

// Ends in the version's id and then its root, or its trip when there is no root: version 7 of trip
// 12 ends in "7-12", and version 9 of manual root 5 in "9-5".
QString publicUrl(const DecaVersion &version)
{
    return QString::fromLatin1(publicBase)
        + QStringLiteral("%1-%2").arg(version.id).arg(version.rootId ? version.rootId : version.tripId);
}

// The optional members tell the two families apart: root_id and reference appear only for manual
// documents, whose rootId is not 0, and shipment_ref only when the version names a shipment.
QJsonObject versionJson(const DecaVersion &version)
{
    const QString url = publicUrl(version);
    QJsonObject json { { "id", version.id }, { "revision", version.revision },
        { "created_at", version.createdAt.toUTC().toString(Qt::ISODate) }, { "public_url", url },
        { "download_url", url + QStringLiteral(".pdf") },
        { "pages", version.pages } };
    if (!version.shipmentRef.isEmpty())
        json.insert("shipment_ref", version.shipmentRef);
    if (version.rootId) {
        json.insert("root_id", version.rootId);
        json.insert("reference", version.fields.value("trip_reference"));
    }
    return json;
}

// Newest first: the backend's order, which makes the first version per shipment its current one.
QList<const DecaVersion *> tripVersions(DevServer &server, int tripId)
{
    // Seeding runs before the store is read, so versions it adds are in the list and no pointer is
    // taken before it has finished.
    seedTripDecas(server, tripId);
    QList<const DecaVersion *> list;
    const DecaStore &store = decaStore(server);
    // Versions are appended as they are issued, so walking backwards gives the newest first. The
    // test on tripId itself keeps id 0 from matching manual versions, which carry no trip.
    for (auto it = store.versions.crbegin(); it != store.versions.crend(); ++it)
        if (it->tripId == tripId && tripId)
            list.append(&*it);
    return list;
}

// The versions of one manual document, newest first. A root id of 0 finds nothing, although trip
// versions hold 0 there, and a root of another company gives an empty list, which callers answer
// with 404.
QList<const DecaVersion *> rootVersions(DevServer &server, int companyId, int rootId)
{
    QList<const DecaVersion *> list;
    const DecaStore &store = decaStore(server);
    for (auto it = store.versions.crbegin(); it != store.versions.crend(); ++it)
        if (it->rootId == rootId && rootId && it->companyId == companyId)
            list.append(&*it);
    return list;
}

// With currentOnly, keeps the first version met for each shipment, which is the current one only
// because callers pass the list newest first. Versions 9 and 8 without a reference and 6 for
// shipment "B" come out as 9 and 6.
void sendList(httplib::Response &res, const QList<const DecaVersion *> &versions, bool currentOnly = false)
{
    QJsonArray list;
    QStringList seen;
    for (const DecaVersion *version : versions) {
        if (currentOnly && seen.contains(shipmentKey(*version)))
            continue;
        seen.append(shipmentKey(*version));
        list.append(versionJson(*version));
    }
    sendJson(res, 200, list);
}

// Searches only the list it is given, so an id that belongs to another trip or root is not found
// even though the store holds it.
const DecaVersion *findVersion(const QList<const DecaVersion *> &versions, const std::string &capture)
{
    const int id = pathId(capture);
    for (const DecaVersion *version : versions)
        if (version->id == id)
            return version;
    return nullptr;
}

// The dark modules of a QR code of the text, row by row; empty when it cannot be encoded.
QList<QList<bool>> qrModules(const QString &text)
{
    QList<QList<bool>> rows;
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library choose the smallest symbol that fits the text, at error
    // correction level M; the 8-bit mode takes the UTF-8 bytes as they are.
    QRcode *code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return rows;
    // The symbol is a square stored as one byte per module, width by width. Only the lowest bit
    // says whether a module is dark; the others carry details of the encoding and must be masked
    // off.
    for (int y = 0; y < code->width; ++y) {
        QList<bool> row;
        for (int x = 0; x < code->width; ++x)
            row.append(code->data[y * code->width + x] & 1);
        rows.append(row);
    }
    // The library allocated the symbol and the caller owns it, so it is freed once its modules are
    // copied.
    QRcode_free(code);
    return rows;
}

} // namespace

// A PDF of A4 pages, written with Qt's PDF writer: the page number and the lines on each page and, when given, the QR
// code of `qrText` at the foot of the first page.
QByteArray simplePdf(const QStringList &lines, int pageCount, const QString &qrText)
{
    // A count of 0 or less still gives one page.
    const int pages = std::max(1, pageCount);
    const QList<QList<bool>> qr = qrText.isEmpty() ? QList<QList<bool>>() : qrModules(qrText);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // Writer and painter live in an inner block because the PDF is completed only when they
        // end; bytes must not be returned before that. The painter is declared after the writer so
        // that it is destroyed first.
        QPdfWriter writer(&buffer);
        setUpA4Writer(writer);
        QPainter painter;
        if (!painter.begin(&writer))
            return {};
        const int width = writer.width();
        const int height = writer.height();
        const int qrScale = 3;
        // The side grows with the symbol: 29 modules at 3 units each take 87 units.
        const int qrSide = qrScale * int(qr.size());
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(10);
        QFont heading = font;
        heading.setBold(true);
        heading.setPixelSize(12);
        // Each page starts again from the first line; text that does not fit is left out and not
        // carried to the next page.
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            painter.setPen(Qt::black);
            painter.setFont(heading);
            painter.drawText(QRect(50, 40, width - 100, 20), Qt::AlignLeft | Qt::AlignVCenter,
                QStringLiteral("Página %1 de %2").arg(page + 1).arg(pages));
            painter.setFont(font);
            // The lines stop above the code's place on the first page and above the foot on the others.
            const int bottom = height - 50 - (page == 0 && !qr.isEmpty() ? qrSide + 10 : 0);
            int y = 70;
            for (const QString &line : lines) {
                // Measures the wrapped line first, because its height decides both whether it
                // still fits and where the next one starts.
                const QRect box = painter.boundingRect(QRect(50, y, width - 100, 1000), Qt::TextWordWrap, line);
                if (y + box.height() > bottom)
                    break;
                painter.drawText(box, Qt::TextWordWrap, line);
                y += box.height() + 3;
            }
            if (page == 0 && !qr.isEmpty()) {
                // Anchors the code to the bottom right corner inside the 50-unit margins, so a
                // larger symbol grows up and to the left.
                const int left = width - 50 - qrSide;
                const int top = height - 50 - qrSide;
                for (int row = 0; row < qr.size(); ++row)
                    for (int col = 0; col < qr[row].size(); ++col)
                        if (qr[row][col])
                            painter.fillRect(left + col * qrScale, top + row * qrScale, qrScale, qrScale, Qt::black);
            }
        }
    }
    return bytes;
}

// The image of one page (from 1) of a PDF as Qt Pdf renders it, on white, at 1.5 pixels per point; empty when the
// PDF does not load or has no such page.
QByteArray pagePng(const QByteArray &pdf, int page)
{
    // The document reads from this buffer while rendering, so the buffer is declared first and
    // outlives it.
    QBuffer source;
    source.setData(pdf);
    source.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&source);
    // The page number is checked here from 1, while Qt counts pages from 0, hence the page - 1 in
    // the calls below.
    if (document.status() != QPdfDocument::Status::Ready || page < 1 || page > document.pageCount())
        return {};
    // An A4 page of about 595 by 842 points becomes 893 by 1263 pixels.
    const QSize size = (document.pagePointSize(page - 1) * 1.5).toSize();
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The block ends the painter before the image is saved.
        QPainter painter(&image);
        painter.drawImage(0, 0, document.render(page - 1, size));
    }
    QByteArray png;
    QBuffer target(&png);
    target.open(QIODevice::WriteOnly);
    image.save(&target, "PNG");
    return png;
}

namespace {

// The file is built anew from the version's fields at each call. The QR modules encode the same
// address that is passed as text, so the two agree.
QByteArray pdfOf(const DecaVersion &version)
{
    return cartaDePortePdf(version, publicUrl(version), qrModules(publicUrl(version)));
}

void sendPdf(httplib::Response &res, const DecaVersion &version)
{
    const QByteArray pdf = pdfOf(version);
    res.status = 200;
    res.set_content(pdf.constData(), size_t(pdf.size()), "application/pdf");
}

// Checks the fields of an issue; answers 422 and returns false on the first failure.
bool checkFields(const QJsonObject &fields, httplib::Response &res)
{
    // The type is tested before the length because toString() gives an empty string for a number
    // or an object, which would pass as a missing optional field.
    for (const Limit &limit : textLimits) {
        const QJsonValue value = fields.value(QLatin1String(limit.key));
        if (!value.isNull() && !value.isUndefined() && !value.isString()) {
            fieldError(res, QLatin1String(limit.key), QStringLiteral("Se esperaba un texto."));
            return false;
        }
        // Trimming serves the measurement only: three spaces count as 0, but the text is stored as
        // it was sent.
        const qsizetype length = value.toString().trimmed().size();
        if (length < limit.min || length > limit.max) {
            fieldError(res, QLatin1String(limit.key), QStringLiteral("Revisa la longitud del campo."));
            return false;
        }
    }
    // The count is optional. When given it must be a whole number from 1 to 1000000, so 12 passes
    // while 2.5, 0 and the string "12" fail, and it then needs a unit.
    const QJsonValue count = fields.value("cargo_package_count");
    if (!count.isNull() && !count.isUndefined()) {
        const double n = count.toDouble(-1);
        if (!count.isDouble() || n != std::trunc(n) || n < 1 || n > 1000000) {
            fieldError(res, "cargo_package_count", QStringLiteral("Indica un número de palés válido."));
            return false;
        }
        if (fields.value("cargo_package_unit").toString().trimmed().isEmpty()) {
            fieldError(res, "cargo_package_unit", QStringLiteral("Indica la unidad de los palés o bultos."));
            return false;
        }
    }
    const QJsonValue weight = fields.value("cargo_weight_kg");
    const QJsonValue alternative = fields.value("cargo_alternative_quantity");
    const bool hasWeight = !weight.isNull() && !weight.isUndefined();
    const bool hasAlternative = !alternative.isNull() && !alternative.isUndefined();
    // A weight that is present must be valid by itself; a good alternative quantity does not make
    // up for a weight of 0.
    if (hasWeight
        && !(weight.isDouble() && std::isfinite(weight.toDouble()) && weight.toDouble() > 0
            && weight.toDouble() <= 1000000)) {
        fieldError(
            res, "cargo_weight_kg", QStringLiteral("Indica el peso o una magnitud alternativa de la mercancía."));
        return false;
    }
    if (hasAlternative
        && !(alternative.isDouble() && std::isfinite(alternative.toDouble()) && alternative.toDouble() > 0)) {
        fieldError(res, "cargo_alternative_quantity",
            QStringLiteral("Indica el peso o una magnitud alternativa de la mercancía."));
        return false;
    }
    // Without a weight, an alternative quantity with its unit is required. The error points at
    // what is missing: a quantity of 12 without a unit blames the unit, and neither measure blames
    // the weight.
    if (!hasWeight && !(hasAlternative && !fields.value("cargo_alternative_unit").toString().trimmed().isEmpty())) {
        fieldError(res, hasAlternative ? QStringLiteral("cargo_alternative_unit") : QStringLiteral("cargo_weight_kg"),
            QStringLiteral("Indica el peso o una magnitud alternativa de la mercancía."));
        return false;
    }
    // A missing date, or one that does not exist such as 30 February, parses as invalid and is
    // refused.
    const QDate day = QDate::fromString(fields.value("transport_date").toString(), Qt::ISODate);
    if (!day.isValid()) {
        fieldError(res, "transport_date", QStringLiteral("Indica una fecha de transporte válida."));
        return false;
    }
    return true;
}

// Adds a version after the checks; the answer is the new version (or the one a repeated request id made).
void issue(DevServer &server, httplib::Response &res, const QJsonObject &body, DecaVersion version,
    const QList<const DecaVersion *> &existing, const QJsonObject &lockedDriver)
{
    DecaStore &store = decaStore(server);
    const QString requestId = body.value("request_id").toString();
    // A repeat is looked for before the other checks, so a resent request gets its first answer
    // even though the version now exists and would demand a reason. Ids are compared within the
    // company, across trip and manual documents alike. A missing or empty id skips this, and each
    // such request makes its own version.
    if (!requestId.isEmpty()) {
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        if (!hex.match(requestId).hasMatch())
            return sendValidation(res, "request_id", QStringLiteral("Identificador de solicitud no válido."));
        for (const DecaVersion &earlier : store.versions)
            if (earlier.companyId == version.companyId && earlier.requestId == requestId)
                return sendJson(res, 200, versionJson(earlier));
    }
    if (!body.value("fields").isObject())
        return sendValidation(res, "fields", QStringLiteral("Se esperaba un objeto JSON."));
    QJsonObject fields = body.value("fields").toObject();
    // The profile's driver data replaces what the client sent before the checks run, so the limits
    // apply to the values that are stored.
    for (auto it = lockedDriver.constBegin(); it != lockedDriver.constEnd(); ++it)
        fields.insert(it.key(), it.value());
    if (!checkFields(fields, res))
        return;
    const QJsonValue ref = body.value("shipment_ref");
    if (!ref.isUndefined() && !ref.isNull() && !ref.isString())
        return sendValidation(res, "shipment_ref", QStringLiteral("Se esperaba un texto."));
    QString shipment = ref.toString().trimmed();
    // The default shipment is stored as an empty reference, whichever way the client names it.
    if (shipment == QLatin1String("principal"))
        shipment.clear();
    if (shipment.size() > 80)
        return sendValidation(res, "shipment_ref", QStringLiteral("Referencia de envío demasiado larga."));
    const DecaVersion *current = nullptr;
    // The first match is the newest version of this shipment, as the list runs newest first.
    for (const DecaVersion *earlier : existing)
        if (shipmentKey(*earlier) == (shipment.isEmpty() ? QStringLiteral("principal") : shipment)) {
            current = earlier;
            break;
        }
    const QString reason = body.value("revision_reason").toString().trimmed();
    // A reason is demanded only when the shipment already has a version; a first issue needs none.
    if (current && reason.isEmpty())
        return sendValidation(res, "revision_reason", QStringLiteral("Motivo obligatorio del cambio"));
    version.id = store.nextId++;
    // The first version of a manual document becomes its own root: id 5 gets root 5, and later
    // revisions arrive with root 5 already set. Trip versions keep root 0.
    if (version.tripId == 0 && !version.rootId)
        version.rootId = version.id;
    version.shipmentRef = shipment;
    // Revisions count per shipment: after revision 2 comes 3, while a new shipment of the same
    // trip starts at 1. The number is read through `current` before the append below, which can
    // move the stored versions and leave the pointers in `existing` dangling.
    version.revision = current ? current->revision + 1 : 1;
    version.fields = fields;
    version.requestId = requestId;
    version.reason = reason;
    version.createdAt = server.seed().now();
    store.versions.append(version);
    sendJson(res, 201, versionJson(version));
}

// The three fields issue() overwrites. A key absent from the demo data is not added, because
// inserting an undefined value leaves a QJsonObject without the key, so the client's value for it
// stands.
QJsonObject driverData(DevServer &server, int memberId)
{
    const QJsonObject all = demoDecaFields(server, 0, memberId);
    QJsonObject driver;
    for (const char *key : { "driver_name", "driver_identity_number", "driver_telephone" })
        driver.insert(QLatin1String(key), all.value(QLatin1String(key)));
    return driver;
}

// The first step of the trip handlers. They return without writing anything when it gives null, so
// the refusal has to be in `res` by then.
SeedTrip *decaTrip(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    return caller ? visibleTrip(server, *caller, req.matches[1], res) : nullptr;
}

void tripList(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    if (SeedTrip *trip = decaTrip(server, req, res))
        sendList(res, tripVersions(server, trip->id));
}

void tripCurrent(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    if (SeedTrip *trip = decaTrip(server, req, res))
        sendList(res, tripVersions(server, trip->id), true);
}

void tripDraft(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    SeedTrip *trip = decaTrip(server, req, res);
    if (!trip)
        return;
    // Proposes values from the trip and its driver without storing anything; a version exists only
    // after a POST.
    QJsonObject answer { { "fields", demoDecaFields(server, trip->id, trip->driverId) } };
    if (trip->record.value("deposit").isObject())
        answer.insert("storage_history_text",
            QStringLiteral("Depósito temporal en %1")
                .arg(trip->record.value("deposit").toObject().value("name").toString()));
    sendJson(res, 200, answer);
}

void tripData(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    SeedTrip *trip = decaTrip(server, req, res);
    if (!trip)
        return;
    const DecaVersion *version = findVersion(tripVersions(server, trip->id), req.matches[2]);
    if (!version)
        return sendError(res, 404, QStringLiteral("Documento no encontrado."));
    sendJson(res, 200, QJsonObject { { "fields", version->fields } });
}

void tripPdf(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    SeedTrip *trip = decaTrip(server, req, res);
    if (!trip)
        return;
    const DecaVersion *version = findVersion(tripVersions(server, trip->id), req.matches[2]);
    if (!version)
        return sendError(res, 404, QStringLiteral("Documento no encontrado."));
    sendPdf(res, *version);
}

void tripIssue(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    SeedTrip *trip = decaTrip(server, req, res);
    if (!trip)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    DecaVersion version;
    // Company and trip come from the trip the caller may see, not from the body, so a request
    // cannot file its document under another one.
    version.companyId = trip->companyId;
    version.tripId = trip->id;
    issue(server, res, *body, version, tripVersions(server, trip->id), driverData(server, trip->driverId));
}

// Manual documents: traffic only, within its company.
std::optional<int> memberOfCompany(DevServer &server, const Caller &caller, const QString &text)
{
    bool ok = false;
    const int id = text.toInt(&ok);
    const SeedMember *target = ok ? server.seed().memberById(id) : nullptr;
    if (!target || target->companyId != caller.company->id || target->state == QLatin1String("deleted"))
        return std::nullopt;
    return id;
}

void manualList(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const auto memberId = memberOfCompany(server, *caller, QString::fromStdString(req.get_param_value("member_id")));
    if (!memberId)
        return sendError(res, 404, QStringLiteral("Miembro no encontrado."));
    QJsonArray list;
    QSet<int> roots;
    const DecaStore &store = decaStore(server);
    // Going newest first, the first version met of each root is its current one: versions 5, 8 and
    // 9 of root 5 list only 9. Trip versions, with root 0, are passed over.
    for (auto it = store.versions.crbegin(); it != store.versions.crend(); ++it) {
        if (!it->rootId || it->memberId != *memberId || it->companyId != caller->company->id
            || roots.contains(it->rootId))
            continue;
        roots.insert(it->rootId);
        list.append(versionJson(*it));
    }
    sendJson(res, 200, list);
}

void manualDraft(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    int memberId = 0;
    // A draft for a revision takes its member from the newest version of the root, and root_id
    // wins when both parameters are sent. Text that is not a number becomes 0, which finds no
    // versions and ends in 404.
    if (req.has_param("root_id")) {
        const auto versions
            = rootVersions(server, caller->company->id, QString::fromStdString(req.get_param_value("root_id")).toInt());
        if (versions.isEmpty())
            return sendError(res, 404, QStringLiteral("Documento no encontrado."));
        memberId = versions.first()->memberId;
    } else if (req.has_param("member_id")) {
        const auto id = memberOfCompany(server, *caller, QString::fromStdString(req.get_param_value("member_id")));
        if (!id)
            return sendError(res, 404, QStringLiteral("Miembro no encontrado."));
        memberId = *id;
    }
    QJsonObject fields = demoDecaFields(server, 0, memberId);
    // The shipper starts blank, but checkFields requires all three of these, so they must be
    // filled in before the document can be issued.
    fields.remove("contractual_shipper_name");
    fields.remove("contractual_shipper_tax_id");
    fields.remove("contractual_shipper_address");
    // Without a member the driver fields are open to editing; with one, issue() overwrites them
    // from the profile, and the flag tells the client so.
    sendJson(res, 200, QJsonObject { { "fields", fields }, { "driver_locked", memberId != 0 } });
}

// Resolves the root and, if the route captures one, the version. When it returns null the 404 is
// already written. `versions` receives all versions of the root for callers that need more than
// the one returned.
const DecaVersion *manualVersion(DevServer &server, const Caller &caller, const httplib::Request &req,
    httplib::Response &res, QList<const DecaVersion *> &versions)
{
    versions = rootVersions(server, caller.company->id, pathId(req.matches[1]));
    if (versions.isEmpty()) {
        sendError(res, 404, QStringLiteral("Documento no encontrado."));
        return nullptr;
    }
    // Entry 0 is the whole path and entry 1 the root, so fewer than 3 entries means the route has
    // no version part; the newest version stands for the document.
    if (req.matches.size() < 3)
        return versions.first();
    const DecaVersion *version = findVersion(versions, req.matches[2]);
    if (!version)
        sendError(res, 404, QStringLiteral("Documento no encontrado."));
    return version;
}

void manualRoot(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    QList<const DecaVersion *> versions;
    // Called here for its 404 on an unknown root; the answer is the whole list it filled.
    if (caller && manualVersion(server, *caller, req, res, versions))
        sendList(res, versions);
}

void manualData(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    QList<const DecaVersion *> versions;
    // The conditional skips the lookup when the caller was refused, so a second answer does not
    // replace the refusal.
    if (const DecaVersion *version = caller ? manualVersion(server, *caller, req, res, versions) : nullptr)
        sendJson(res, 200, QJsonObject { { "fields", version->fields } });
}

void manualPdf(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    QList<const DecaVersion *> versions;
    if (const DecaVersion *version = caller ? manualVersion(server, *caller, req, res, versions) : nullptr)
        sendPdf(res, *version);
}

void manualIssue(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    DecaVersion version;
    version.companyId = caller->company->id;
    QJsonObject locked;
    const QJsonValue member = body->value("member_id");
    if (!member.isUndefined() && !member.isNull()) {
        // Going through a variant accepts the id as a number or a string: 7 and "7" both reach
        // member 7, while 7.5 fails to convert and gives 404.
        const auto id = memberOfCompany(server, *caller, member.toVariant().toString());
        if (!id)
            return sendError(res, 404, QStringLiteral("Miembro no encontrado."));
        version.memberId = *id;
        locked = driverData(server, *id);
    }
    // With no existing versions the result is revision 1 of a new root, and no reason is asked
    // for.
    issue(server, res, *body, version, {}, locked);
}

void manualRevision(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    QList<const DecaVersion *> versions;
    if (!caller || !manualVersion(server, *caller, req, res, versions))
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    DecaVersion version;
    version.companyId = caller->company->id;
    // Keeping the root makes issue() add to this document instead of starting a new one. The
    // member is carried over too, and a member_id in the body is not read. Both are copied before
    // issue() appends to the store.
    version.rootId = versions.first()->rootId;
    version.memberId = versions.first()->memberId;
    // A document without a member has no profile to draw on, so its driver fields come from the
    // request.
    issue(
        server, res, *body, version, versions, version.memberId ? driverData(server, version.memberId) : QJsonObject());
}

} // namespace

namespace {

// "preview-info" and "preview/{n}.png" of a version.
void sendPreviewInfo(httplib::Response &res, const DecaVersion &version)
{
    sendJson(res, 200, QJsonObject { { "pages", std::max(1, version.pages) } });
}

void sendPreviewPage(httplib::Response &res, const DecaVersion &version, const std::string &capture)
{
    const int page = pathId(capture);
    // Pages count from 1. The bound is the same as the count preview-info reports, and a page
    // outside it is refused before the PDF is built.
    if (page < 1 || page > std::max(1, version.pages))
        return sendError(res, 404, QStringLiteral("Documento no encontrado."));
    const QByteArray png = pagePng(pdfOf(version), page);
    res.status = 200;
    res.set_content(png.constData(), size_t(png.size()), "image/png");
}

// Shared by the two trip previews; on null the answer has already been written.
const DecaVersion *tripVersion(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    SeedTrip *trip = decaTrip(server, req, res);
    if (!trip)
        return nullptr;
    const DecaVersion *version = findVersion(tripVersions(server, trip->id), req.matches[2]);
    if (!version)
        sendError(res, 404, QStringLiteral("Documento no encontrado."));
    return version;
}

void tripPreviewInfo(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    if (const DecaVersion *version = tripVersion(server, req, res))
        sendPreviewInfo(res, *version);
}

void tripPreviewPage(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    if (const DecaVersion *version = tripVersion(server, req, res))
        sendPreviewPage(res, *version, req.matches[3]);
}

void manualPreviewInfo(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    QList<const DecaVersion *> versions;
    if (const DecaVersion *version = caller ? manualVersion(server, *caller, req, res, versions) : nullptr)
        sendPreviewInfo(res, *version);
}

void manualPreviewPage(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    QList<const DecaVersion *> versions;
    if (const DecaVersion *version = caller ? manualVersion(server, *caller, req, res, versions) : nullptr)
        sendPreviewPage(res, *version, req.matches[3]);
}

// GET /trips/{id}/documents: the files attached to a trip its assignee or traffic may see.
void tripDocuments(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    SeedTrip *trip = decaTrip(server, req, res);
    if (!trip)
        return;
    // Seeding comes before the list is read, here and in the download below.
    seedTripDocuments(server);
    QJsonArray list;
    for (const TripDocument &document : server.seed().tripDocuments)
        if (document.tripId == trip->id)
            list.append(QJsonObject { { "id", document.id }, { "filename", document.filename },
                { "content_type", document.contentType },
                { "uploaded_at", document.uploadedAt.toUTC().toString(Qt::ISODate) } });
    sendJson(res, 200, list);
}

void tripDocumentFile(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    SeedTrip *trip = decaTrip(server, req, res);
    if (!trip)
        return;
    seedTripDocuments(server);
    const int id = pathId(req.matches[2]);
    for (const TripDocument &document : server.seed().tripDocuments) {
        // Both ids must match, so a document's id under another trip's path gives 404.
        if (document.tripId != trip->id || document.id != id)
            continue;
        res.status = 200;
        res.set_content(
            document.content.constData(), size_t(document.content.size()), document.contentType.toStdString());
        return;
    }
    sendError(res, 404, QStringLiteral("Documento no encontrado."));
}

} // namespace

// The patterns overlap and the HTTP library takes the first that matches, so fixed words go before
// captures: "/deca/current" and "/deca/draft" also fit the pattern of tripPdf, and
// "/manual-deca/draft" fits that of manualRoot. Moved below them, they would be looked up as ids.
// The handlers read captures by position: 1 is the trip or root, 2 the version or file, 3 the
// preview page.
void registerDocumentRoutes(DevServer &server)
{
    server.get(R"(/trips/([^/]+)/deca/([^/]+)/preview-info)", tripPreviewInfo);
    server.get(R"(/trips/([^/]+)/deca/([^/]+)/preview/([0-9]+)\.png)", tripPreviewPage);
    server.get(R"(/manual-deca/([^/]+)/versions/([^/]+)/preview-info)", manualPreviewInfo);
    server.get(R"(/manual-deca/([^/]+)/versions/([^/]+)/preview/([0-9]+)\.png)", manualPreviewPage);
    server.get(R"(/trips/([^/]+)/documents)", tripDocuments);
    server.get(R"(/trips/([^/]+)/documents/([^/]+))", tripDocumentFile);
    server.get(R"(/trips/([^/]+)/deca)", tripList);
    server.get(R"(/trips/([^/]+)/deca/current)", tripCurrent);
    server.get(R"(/trips/([^/]+)/deca/draft)", tripDraft);
    server.get(R"(/trips/([^/]+)/deca/([^/]+)/data)", tripData);
    server.get(R"(/trips/([^/]+)/deca/([^/]+))", tripPdf);
    server.post(R"(/trips/([^/]+)/deca)", tripIssue);
    server.get(R"(/manual-deca)", manualList);
    server.get(R"(/manual-deca/draft)", manualDraft);
    server.post(R"(/manual-deca)", manualIssue);
    server.get(R"(/manual-deca/([^/]+))", manualRoot);
    server.post(R"(/manual-deca/([^/]+)/revisions)", manualRevision);
    server.get(R"(/manual-deca/([^/]+)/versions/([^/]+)/data)", manualData);
    server.get(R"(/manual-deca/([^/]+)/versions/([^/]+))", manualPdf);
}

} // namespace quorvane::devserver
