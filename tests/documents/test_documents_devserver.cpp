// The transport documents against the built development backend: every page of every carta de porte renders with
// Qt Pdf and is not blank, its preview pages match, and the trip's delivery notes are served to traffic.

#include "devserver/devserver_process.h"
#include "support/task_runner.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QRegularExpression>
#include <QTest>

using namespace quorvane::test;

namespace {

// Some pixel differs from the first one.
bool drawn(const QImage &image)
{
    // A failed render or decode gives a null image, which counts as not drawn, so callers need no
    // separate check.
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    // Every second pixel in each direction is read, so a page of 300 by 424 takes at most 150 ×
    // 212 = 31800 comparisons.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// The share of pixels whose grey level differs clearly between two images of one size.
double differingShare(const QImage &a, const QImage &b)
{
    // Images that cannot be compared count as wholly different, so a check for a small share
    // fails. The null test also keeps two null images, whose sizes are equal, from reaching a
    // division by zero.
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 64)
                ++differing;
    return double(differing) / (double(a.width()) * a.height());
}

// A page of a PDF as Qt Pdf draws it at a size, on white.
QImage renderedOnWhite(QPdfDocument &document, int page, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has undefined contents, and a rendered page can be transparent where nothing is
    // printed. Without the white fill those areas would not match the preview's paper.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(0, 0, document.render(page, size));
    return image;
}

} // namespace

// The slots share one running backend and its data, so what one slot creates is still there for
// the next. Each slot signs in for itself, and those that create documents keep away from trip
// 101, whose versions and notes are counted.
class DocumentsDevserverTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before the other slots and skips them if it fails. The server's own
    // output becomes the failure text, which tells why it did not start.
    void initTestCase() { QVERIFY2(m_server.started(), qPrintable(m_server.output())); }

    void everyPageIsDrawn()
    {
        const QString token = m_server.signIn("conductor").value("access_token").toString();
        const QJsonArray versions
            = QJsonDocument::fromJson(m_server.request("GET", "/trips/101/deca", {}, token).body).array();
        // The seeded trip has exactly three versions; a change to the seed data has to be matched
        // here.
        QCOMPARE(versions.size(), 3);
        bool twoPages = false;
        for (const QJsonValue &v : versions) {
            const QString base = "/trips/101/deca/" + QString::number(v.toObject().value("id").toInt());
            const RawAnswer pdf = m_server.request("GET", base, {}, token);
            QCOMPARE(pdf.status, 200);
            // The document reads from this buffer, so the buffer must stay open and outlive it.
            // Declared first, it is destroyed last.
            QBuffer buffer;
            buffer.setData(pdf.body);
            buffer.open(QIODevice::ReadOnly);
            QPdfDocument document;
            document.load(&buffer);
            QCOMPARE(document.status(), QPdfDocument::Status::Ready);
            const int pages = m_server.request("GET", base + "/preview-info", {}, token).json().value("pages").toInt();
            // The backend's page count must agree with Qt Pdf's, because the loop below uses it to
            // index both the PDF and the previews.
            QCOMPARE(document.pageCount(), pages);
            // Remembers whether some version has two pages. Without one, the loop below might
            // never get past a first page, and the check after the loop would fail.
            twoPages = twoPages || pages == 2;
            for (int page = 0; page < pages; ++page) {
                // The size keeps the proportions of A4: 424 / 300 is about 1.41, as is 842 / 595.
                QVERIFY2(drawn(document.render(page, QSize(300, 424))), qPrintable(base));
                // Qt Pdf counts pages from 0 and the preview address from 1, so page 0 is compared
                // with /preview/1.png.
                const RawAnswer png
                    = m_server.request("GET", base + QStringLiteral("/preview/%1.png").arg(page + 1), {}, token);
                QCOMPARE(png.status, 200);
                // Bytes that are not a PNG give a null image, which drawn() then refuses.
                const QImage preview = QImage::fromData(png.body, "PNG").convertToFormat(QImage::Format_RGB32);
                QVERIFY(drawn(preview));
                // The preview is the PDF's own page, not a sketch of it.
                const double share = differingShare(preview, renderedOnWhite(document, page, preview.size()));
                // Two renderings need not be identical, so fewer than one pixel in a hundred may
                // differ clearly.
                QVERIFY2(share < 0.01, qPrintable(QStringLiteral("%1: %2 of the preview differs").arg(base).arg(share)));
            }
            // One past the last page must be missing: with two pages, /preview/3.png answers 404.
            QCOMPARE(m_server.request("GET", base + QStringLiteral("/preview/%1.png").arg(pages + 1), {}, token).status,
                404);
        }
        QVERIFY(twoPages);
        // Another driver's trip reads as missing.
        const QString other = m_server.signIn("conductora").value("access_token").toString();
        const QString first = QString::number(versions[0].toObject().value("id").toInt());
        QCOMPARE(m_server.request("GET", "/trips/101/deca/" + first + "/preview-info", {}, other).status, 404);
    }

    void theDeliveryNotesAreServed()
    {
        const QString token = m_server.signIn("trafico").value("access_token").toString();
        const QJsonArray notes
            = QJsonDocument::fromJson(m_server.request("GET", "/trips/101/documents", {}, token).body).array();
        // The seed gives this trip two notes, which is why the upload test further down uses trip
        // 102.
        QCOMPARE(notes.size(), 2);
        for (const QJsonValue &v : notes) {
            const QJsonObject note = v.toObject();
            const RawAnswer file = m_server.request(
                "GET", "/trips/101/documents/" + QString::number(note.value("id").toInt()), {}, token);
            QCOMPARE(file.status, 200);
            // The file name decides the check: a .jpg must decode to a picture that is not blank,
            // anything else must begin with the PDF signature.
            if (note.value("filename").toString().endsWith(".jpg"))
                QVERIFY(drawn(QImage::fromData(file.body, "JPG")));
            else
                QVERIFY(file.body.startsWith("%PDF"));
        }
        QCOMPARE(m_server.request("GET", "/trips/201/documents", {}, token).status, 404);
    }

    // A manual document goes out in a traffic member's own name: the draft for each of them is complete enough to
    // be issued, identity number included.
    void trafficMembersCanIssueManualDocuments()
    {
        for (const char *username : { "trafico", "owner" }) {
            const QString token = m_server.signIn(username).value("access_token").toString();
            // The account's own id is used as member_id, so each account asks for a draft with
            // itself as the driver.
            const QString id = QString::number(m_server.request("GET", "/me", {}, token).json().value("id").toInt());
            const QJsonObject draft = m_server.request("GET", "/manual-deca/draft?member_id=" + id, {}, token).json();
            QVERIFY2(draft.value("driver_locked").toBool(), username);
            const QJsonObject fields = draft.value("fields").toObject();
            // toString() gives an empty text for a missing or null value too, so all three cases
            // fail here.
            QVERIFY2(!fields.value("driver_identity_number").toString().isEmpty(), username);
        }
    }

    // Every carta de porte of the seeded trip is an A4 document with its sections in Spanish, its number and version,
    // and the values under them: never a field's code name nor a raw true/false.
    void theCartaReadsAsADocument()
    {
        const QString token = m_server.signIn("conductor").value("access_token").toString();
        const QJsonArray versions
            = QJsonDocument::fromJson(m_server.request("GET", "/trips/101/deca", {}, token).body).array();
        QVERIFY(!versions.isEmpty());
        // The first half finds lowercase words joined by an underscore, such as tractor_plate, the
        // second finds bare JSON literals. A plate such as 1234LKM matches neither.
        const QRegularExpression codeName(QStringLiteral("\\b[a-z]+_[a-z_]+\\b|\\b(true|false|null)\\b"));
        for (const QJsonValue &v : versions) {
            const QString id = QString::number(v.toObject().value("id").toInt());
            const RawAnswer pdf = m_server.request("GET", "/trips/101/deca/" + id, {}, token);
            QBuffer buffer;
            buffer.setData(pdf.body);
            buffer.open(QIODevice::ReadOnly);
            QPdfDocument document;
            document.load(&buffer);
            QCOMPARE(document.status(), QPdfDocument::Status::Ready);
            // Page sizes are in points of 1/72 inch. A4 is 210 by 297 mm, about 595.3 by 841.9
            // points, so a tolerance of one point absorbs the rounding.
            const QSizeF a4 = document.pagePointSize(0);
            QVERIFY2(std::abs(a4.width() - 595) < 1 && std::abs(a4.height() - 842) < 1, qPrintable(id));
            // Just the first page is read, so the headings and values expected below must all
            // stand there.
            const QString text = document.getAllText(0).text();
            const QJsonObject fields
                = m_server.request("GET", "/trips/101/deca/" + id + "/data", {}, token).json().value("fields").toObject();
            // The id is padded with zeros to six places, so version 7 reads DeCA-000007.
            QStringList expected { "CARTA DE PORTE", "Nº de documento", QStringLiteral("DeCA-%1").arg(id, 6, QLatin1Char('0')),
                QStringLiteral("Versión %1").arg(v.toObject().value("revision").toInt()), "CARGADOR CONTRACTUAL",
                "TRANSPORTISTA EFECTIVO", "DESTINATARIO", "ORIGEN", "DESTINO", "MERCANCÍA", "Número de bultos",
                "Peso bruto", "VEHÍCULO", "CONDUCTOR", "FECHAS", "FIRMAS", "Verificación del documento" };
            // The expected values come from the version's own data, not from constants, so they
            // follow the seed.
            for (const char *key : { "contractual_shipper_name", "actual_carrier_name", "origin", "destination",
                     "cargo_description", "tractor_plate", "driver_name", "driver_identity_number" })
                expected << fields.value(QLatin1String(key)).toString();
            for (const QString &part : std::as_const(expected))
                QVERIFY2(text.contains(part), qPrintable(id + ": " + part));
            const QRegularExpressionMatch raw = codeName.match(text);
            QVERIFY2(!raw.hasMatch(), qPrintable(id + ": " + raw.captured()));
        }
    }

    // The backend's issue rules for a manual document: a repeated request id answers the version it made, the
    // driver's data of a chosen member is taken from the member, refusals name their field, and a revision needs
    // its reason.
    void theBackendKeepsItsIssueRules()
    {
        const QString token = m_server.signIn("trafico").value("access_token").toString();
        const QJsonObject draft = m_server.request("GET", "/manual-deca/draft?member_id=3", {}, token).json();
        // The name in the draft is the reference for the check that a different name sent by the
        // client is not kept.
        const QString driverName = draft.value("fields").toObject().value("driver_name").toString();
        QVERIFY(!driverName.isEmpty());
        QJsonObject fields = draft.value("fields").toObject();
        fields.insert("contractual_shipper_name", "Frutas del Ebro S.L.");
        fields.insert("contractual_shipper_tax_id", "B50123456");
        fields.insert("contractual_shipper_address", "Calle Mayor 12, 50001 Zaragoza");
        fields.insert("origin", "Zaragoza");
        fields.insert("destination", "Barcelona");
        fields.insert("cargo_description", "Fruta de hueso en cajas");
        fields.insert("cargo_weight_kg", 1200);
        // Today's date keeps the body from depending on a fixed day that would grow old.
        fields.insert("transport_date", QDate::currentDate().toString(Qt::ISODate));
        fields.insert("driver_name", "Otro Nombre"); // locked: the member's own data is kept
        // Fixed here so that the same body can be sent twice. The later bodies change the first
        // digit, which makes them new requests and not repeats of this one.
        const QString requestId = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QJsonObject body { { "fields", fields }, { "member_id", "3" }, { "request_id", requestId } };

        const RawAnswer first = m_server.request("POST", "/manual-deca", body, token);
        QCOMPARE(first.status, 201);
        // root_id names the document with all its versions, while id names this one version. The
        // later addresses need both.
        const QString root = QString::number(first.json().value("root_id").toInt());
        const QString version = QString::number(first.json().value("id").toInt());
        const RawAnswer again = m_server.request("POST", "/manual-deca", body, token);
        // 201 says a version was made and 200 that an earlier one was returned. The equal ids and
        // the list of one version confirm that the repeat added nothing.
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json().value("id"), first.json().value("id"));
        const RawAnswer versions = m_server.request("GET", "/manual-deca/" + root, {}, token);
        QCOMPARE(QJsonDocument::fromJson(versions.body).array().size(), 1);
        const QJsonObject kept
            = m_server.request("GET", "/manual-deca/" + root + "/versions/" + version + "/data", {}, token).json();
        QCOMPARE(kept.value("fields").toObject().value("driver_name").toString(), driverName);

        // A refusal names its field in the validation shape.
        QJsonObject incomplete = body;
        QJsonObject withoutOrigin = fields;
        withoutOrigin.remove("origin");
        incomplete.insert("fields", withoutOrigin);
        incomplete.insert("request_id", QStringLiteral("1123456789abcdef0123456789abcdef"));
        const RawAnswer refused = m_server.request("POST", "/manual-deca", incomplete, token);
        QCOMPARE(refused.status, 422);
        const QJsonArray detail = refused.json().value("detail").toArray();
        QCOMPARE(detail.size(), 1);
        // The last part of loc is the field key, which lets a client mark the right field on its
        // form.
        QCOMPARE(detail.first().toObject().value("loc").toArray(), (QJsonArray { "body", "fields", "origin" }));
        QVERIFY(!detail.first().toObject().value("msg").toString().isEmpty());
        QCOMPARE(detail.first().toObject().value("type").toString(), QStringLiteral("value_error"));

        // A revision without its reason (or with a blank one) is refused; with it, it is the second version.
        QJsonObject revision { { "fields", fields }, { "request_id", QStringLiteral("2123456789abcdef0123456789abcdef") } };
        for (const QJsonValue &reason : { QJsonValue(), QJsonValue("   ") }) {
            if (!reason.isUndefined())
                revision.insert("revision_reason", reason);
            const RawAnswer noReason = m_server.request("POST", "/manual-deca/" + root + "/revisions", revision, token);
            QCOMPARE(noReason.status, 422);
            // The reason stands beside fields in the body, not inside it, so its path has two
            // parts where the origin's had three.
            QCOMPARE(noReason.json().value("detail").toArray().first().toObject().value("loc").toArray(),
                (QJsonArray { "body", "revision_reason" }));
        }
        revision.insert("revision_reason", "Cambio de matrícula");
        const RawAnswer revised = m_server.request("POST", "/manual-deca/" + root + "/revisions", revision, token);
        QCOMPARE(revised.status, 201);
        // The first issue was revision 1, so this one is 2. It joins the same root, whose list
        // grows from one version to two.
        QCOMPARE(revised.json().value("revision").toInt(), 2);
        QCOMPARE(QJsonDocument::fromJson(m_server.request("GET", "/manual-deca/" + root, {}, token).body).array().size(), 2);
    }

    // A loading order photographed as WebP is attached to its trip like a PDF or a JPEG.
    void aWebpLoadingOrderIsAttached()
    {
        ClientHandle client = m_server.client();
        run(client->login("DEMO01", kDemoPassword, "trafico"));
        // Builds the smallest container the upload needs. The four size bytes are little-endian,
        // so 1a000000 is 26, which covers what follows: WEBP and VP8L with 4 bytes each and 18
        // zero bytes. The zeros hold no picture, so the test is about the type being accepted, not
        // about the image.
        QByteArray webp("RIFF");
        webp += QByteArray::fromHex("1a000000");
        webp += "WEBPVP8L";
        webp += QByteArray(18, '\0');
        const QJsonObject saved = run(client->upload(webp, "/trips/102/documents", "orden.webp", "image/webp"));
        // The type and the name must come back as sent, not changed to those of a PDF or JPEG.
        QCOMPARE(saved.value("content_type").toString(), QStringLiteral("image/webp"));
        QCOMPARE(saved.value("filename").toString(), QStringLiteral("orden.webp"));
    }

private:
    // One process serves the whole run, so the backend is not started again for each slot.
    DevserverProcess m_server;
};

// Unlike the guiless main, this one creates a GUI application object, which suits a test that
// renders and paints pages.
QTEST_MAIN(DocumentsDevserverTest)
#include "test_documents_devserver.moc"
