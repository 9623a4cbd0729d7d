/*
 * Pins down the contractor and date helpers with fixed inputs and exact expected results. Nearly
 * every test is table-driven: a slot ending in _data fills the rows, and Qt Test then runs the
 * slot of the same name once per row. Records come from one small builder, and expiry is judged
 * against a fixed instant instead of the clock. The expected times assume that local time is
 * Europe/Madrid, and the expected texts are Spanish unless a row sets another language. The
 * interface language is shared between tests, so the test that changes it has to put Spanish back.
 */
#include "contractor_tests.h"

#include "quorvane/auth/contractor_documents_page.h"
#include "quorvane/auth/contractor_invitations_page.h"
#include "quorvane/auth/contractor_join_page.h"
#include "quorvane/auth/contractor_records.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/staff/user_guide_page.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

using namespace quorvane;

namespace {

// Builds the smallest record these tests need. The id is kind and status joined, for example
// "itvapproved", so two records of the same kind and status share an id.
ContractorDocumentRecord document(const QString &kind, const QString &status, const QJsonValue &validUntil = {})
{
    ContractorDocumentRecord record { { "id", kind + status }, { "kind", kind }, { "status", status } };
    // Only an undefined value leaves the key out; a null is stored as null. A default-built
    // QJsonValue is null, so a call without the third argument stores a null expiry.
    if (!validUntil.isUndefined())
        record.insert("valid_until", validUntil);
    return record;
}

// The instant at which expiry is judged: 12:00 UTC, which is 13:00 in Madrid. Rows with an expiry
// close to it depend on this value, so moving it can turn their results round.
const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

} // namespace

// Qt Test runs the private slots as tests, matching each one to its rows by name. Renaming a test
// without its _data slot would cut it off from its table.
class ContractorRulesTest : public QObject
{
    Q_OBJECT
private slots:
    // Backend dates inside sentences are written as the interface language writes dates, never as ISO text; a
    // time falls on its local (Madrid) day.
    void backendDatesAreShownInTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("shown");
        QTest::newRow("expiry, es") << "es" << "expiry" << "2026-12-31" << "Caduca: 31 dic 2026";
        QTest::newRow("expiry, fr") << "fr" << "expiry" << "2026-12-31" << "Expire le : 31 déc. 2026";
        // Madrid is one hour ahead in winter, so 23:30 UTC on 31 December is 00:30 on 1 January
        // there, and day, month and year all change.
        QTest::newRow("expiry at a late UTC hour, en")
            << "en" << "expiry" << "2026-12-31T23:30:00Z" << "Expires: 1 Jan 2027";
        QTest::newRow("leave day, es") << "es" << "date" << "2027-01-05" << "5 ene 2027";
        QTest::newRow("leave day, de") << "de" << "date" << "2027-01-05" << "05.01.2027";
        // 08:30 UTC is 09:30 in Madrid; seconds and milliseconds are dropped from the shown time,
        // not rounded up.
        QTest::newRow("created, es") << "es" << "dateTime" << "2026-03-01T08:30:15.789+00:00" << "1 mar 2026 09:30";
        QTest::newRow("created, fr") << "fr" << "dateTime" << "2026-03-01T08:30:15Z" << "1 mars 2026 09:30";
        QTest::newRow("guide read, es") << "es" << "guideRead" << "2026-03-01T08:30:15Z" << "1 mar 2026 09:30";
        QTest::newRow("guide read, it") << "it" << "guideRead" << "2026-03-01T08:30:15Z" << "1 mar 2026 09:30";
        // Text that can't be read as a date is handed back unchanged, so the user still sees what
        // the backend sent.
        QTest::newRow("no date is shown as it came") << "es" << "date" << "pronto" << "pronto";
    }
    void backendDatesAreShownInTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, place);
        QFETCH(QString, iso);
        QFETCH(QString, shown);
        UiStrings::setCurrentLanguage(language);
        // QCOMPARE and QVERIFY return from the function when they fail. The guard still runs then,
        // so a failing row can't leave its language behind for the tests that expect Spanish
        // texts.
        const auto restore = qScopeGuard([]() { UiStrings::setCurrentLanguage(QStringLiteral("es")); });
        QString text;
        // The place column picks the helper under test. An expiry line that is absent becomes an
        // empty string, which matches no row here and so fails the comparison.
        if (place == QLatin1String("expiry"))
            text = contractorDocumentExpiryLine(document("itv", "approved", QJsonValue(iso))).value_or(QString());
        else if (place == QLatin1String("date"))
            text = shownDate(QJsonValue(iso));
        else if (place == QLatin1String("dateTime"))
            text = shownDateTime(QJsonValue(iso));
        else
            text = guideReadAt(QJsonValue(iso));
        QCOMPARE(text, shown);
        QVERIFY(!text.contains(QLatin1String("2026-")));
    }

    void invitationCodeFromLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::newRow("plain code, trimmed") << "  INV-42 \n"
                                             << "INV-42";
        QTest::newRow("query") << "https://app.example/autonomos/registro?codigo=AB12"
                               << "AB12";
        // The value ends at the next ampersand and is percent-decoded, so Z%209 becomes "Z 9"; the
        // parameters around it are ignored.
        QTest::newRow("query among others") << "https://app.example/registro?x=1&codigo=Z%209&y=2"
                                            << "Z 9";
        // By URL rules everything after # is the fragment, even a question mark, so this link has
        // no query of its own and the code has to be found inside the fragment.
        QTest::newRow("only inside the fragment") << "https://app.example/#/autonomos/registro?codigo=FR-7"
                                                  << "FR-7";
        // With this scheme "autonomos" is the URL's host and only "/registro" its path, so finding
        // the code must not depend on the full route being in the path.
        QTest::newRow("custom scheme host route") << "quorvane://autonomos/registro?codigo=K1"
                                                  << "K1";
        // A link that carries no codigo is treated like typed text: it is only trimmed and
        // otherwise returned whole.
        QTest::newRow("link without codigo stays as typed") << " https://app.example/registro?x=1 "
                                                            << "https://app.example/registro?x=1";
        QTest::newRow("empty") << "   "
                               << "";
    }
    void invitationCodeFromLinks()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QCOMPARE(invitationCode(text), code);
    }

    void joinFormCheck_data()
    {
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << "Ana Ruiz"
                               << "anaruiz"
                               << "Camion2026" << true;
        // Sits on each lower limit at once: two characters of name and three of user name after
        // trimming, and eight of password with a capital and a digit.
        QTest::newRow("shortest accepted") << " Al "
                                           << " ana "
                                           << "Abcdefg1" << true;
        QTest::newRow("name of one character after trimming") << "  A  "
                                                              << "anaruiz"
                                                              << "Camion2026" << false;
        // Four characters as typed but two once trimmed, so the length must be taken after
        // trimming.
        QTest::newRow("user name of two characters") << "Ana Ruiz"
                                                     << " an "
                                                     << "Camion2026" << false;
        QTest::newRow("password without a digit") << "Ana Ruiz"
                                                  << "anaruiz"
                                                  << "CamionSinNumero" << false;
        QTest::newRow("password without capital") << "Ana Ruiz"
                                                  << "anaruiz"
                                                  << "camion2026" << false;
        // Seven characters with a capital and digits, so length is the one rule that fails it.
        QTest::newRow("password too short") << "Ana Ruiz"
                                            << "anaruiz"
                                            << "Cam2026" << false;
    }
    void joinFormCheck()
    {
        QFETCH(QString, fullName);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(bool, valid);
        QCOMPARE(contractorJoinFormValid(fullName, username, password), valid);
    }

    void joinBodyTrimsAndUpperCases()
    {
        // The password keeps its outer blanks, since they may be part of it, while the other
        // padded fields are trimmed. The plate is also put in capitals, and a blank telephone is
        // sent as an empty string, not left out.
        const QJsonObject body
            = contractorJoinBody("INV-1", "  Ana Ruiz ", " anaruiz ", " Camion2026 ", " ", " 1234 abc ", "ro");
        // Comparing whole objects also catches a missing or an extra key. The parentheses around
        // the expected object keep the macro from splitting it at its commas.
        QCOMPARE(body,
            (QJsonObject { { "code", "INV-1" }, { "full_name", "Ana Ruiz" }, { "username", "anaruiz" },
                { "password", " Camion2026 " }, { "preferred_language", "ro" }, { "telephone", "" },
                { "plate", "1234 ABC" } }));
    }

    void instants_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // empty: does not parse
        QTest::newRow("UTC") << "2026-03-10T11:59:59Z"
                             << "2026-03-10T11:59:59.000Z";
        // 13:00 at two hours ahead is 11:00 UTC, and the microseconds .123456 are cut to the
        // milliseconds .123.
        QTest::newRow("offset and micros") << "2026-03-10T13:00:00.123456+02:00"
                                           << "2026-03-10T11:00:00.123Z";
        // Madrid is two hours ahead in July, so 10:00 becomes 08:00 UTC; the January row below
        // moves by one hour only. Together they show that the offset follows the date.
        QTest::newRow("no offset is local") << "2026-07-01T10:00:00"
                                            << "2026-07-01T08:00:00.000Z";
        QTest::newRow("space separator") << "2026-01-01 10:00:00"
                                         << "2026-01-01T09:00:00.000Z";
        // Local midnight on 1 January is 23:00 UTC on the day before, so the UTC text falls in the
        // previous year.
        QTest::newRow("bare date is local midnight") << "2026-01-01"
                                                     << "2025-12-31T23:00:00.000Z";
        QTest::newRow("garbage") << "next spring"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void instants()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const auto parsed = parseIsoDateTime(text);
        // An empty expected text stands for a failed parse, so a value must be present exactly
        // when the row names one. This comes before the parsed value is read.
        QCOMPARE(parsed.has_value(), !utc.isEmpty());
        if (parsed)
            QCOMPARE(parsed->toUTC().toString(Qt::ISODateWithMs), utc);
    }

    void documentStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QJsonValue>("validUntil");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expiryLine"); // empty: none
        const QJsonValue none;
        QTest::newRow("approved, no expiry") << "approved" << none << false << "Aprobado"
                                             << "";
        QTest::newRow("approved, null expiry") << "approved" << QJsonValue(QJsonValue::Null) << false << "Aprobado"
                                               << "";
        // One second before the fixed instant. Expiry overrides the approved status in the text,
        // while the expiry line still gives the date.
        QTest::newRow("approved, past expiry") << "approved" << QJsonValue("2026-03-10T11:59:59Z") << true << "Caducado"
                                               << "Caduca: 10 mar 2026";
        // 00:30 at two hours ahead is 22:30 UTC and 23:30 in Madrid, both on 31 December, so the
        // shown day is earlier than the one written in the value.
        QTest::newRow("rejected, future expiry") << "rejected" << QJsonValue("2027-01-01T00:30:00+02:00") << false
                                                 << "Rechazado · sube un documento corregido"
                                                 << "Caduca: 31 dic 2026";
        QTest::newRow("pending, local date shown")
            << "uploaded" << QJsonValue("2026-12-31T23:30:00Z") << false << "Pendiente de revisión"
            << "Caduca: 1 ene 2027";
        // Without a readable date there is nothing to compare, so the document keeps its approved
        // status, and the raw text goes into the expiry line.
        QTest::newRow("unparseable expiry never expires") << "approved" << QJsonValue("pronto") << false << "Aprobado"
                                                          << "Caduca: pronto";
        // An empty status gets the same text as an uploaded document.
        QTest::newRow("missing status is pending") << "" << none << false << "Pendiente de revisión"
                                                   << "";
    }
    void documentStatus()
    {
        QFETCH(QString, status);
        QFETCH(QJsonValue, validUntil);
        QFETCH(bool, expired);
        QFETCH(QString, text);
        QFETCH(QString, expiryLine);
        const ContractorDocumentRecord record = document("itv", status, validUntil);
        QCOMPARE(contractorDocumentExpired(record, now), expired);
        QCOMPARE(contractorDocumentStatusText(record, now), text);
        // The expiry line takes no current time: it depends on the record alone and reads the same
        // before and after expiry.
        QCOMPARE(contractorDocumentExpiryLine(record).value_or(QString()), expiryLine);
    }

    void readiness_data()
    {
        QTest::addColumn<QStringList>("approvedKinds");
        QTest::addColumn<QString>("extra"); // "expired:<kind>", "pending:<kind>" or empty
        QTest::addColumn<bool>("ready");
        // The kinds that must all be approved and unexpired. The rows below cut this list with
        // mid(), so its order decides which kind is missing.
        const QStringList four { "transport_authorization", "vehicle_insurance", "itv", "cargo_insurance" };
        QTest::newRow("four required approved") << four << "" << true;
        QTest::newRow("identity proof not needed") << four << "pending:identity_proof" << true;
        QTest::newRow("one missing") << QStringList(four.mid(0, 3)) << "" << false;
        // mid(0, 3) drops cargo_insurance, the last of the four, and the extra document brings it
        // back in a state that must not count.
        QTest::newRow("missing one only pending") << QStringList(four.mid(0, 3)) << "pending:cargo_insurance" << false;
        QTest::newRow("missing one only expired") << QStringList(four.mid(0, 3)) << "expired:cargo_insurance" << false;
        // mid(1) drops transport_authorization. With the identity proof there are again four
        // approved documents, so counting approved ones would not be enough.
        QTest::newRow("identity proof does not replace one")
            << QStringList(four.mid(1)) << "approved:identity_proof" << false;
        QTest::newRow("nothing") << QStringList() << "" << false;
    }
    void readiness()
    {
        QFETCH(QStringList, approvedKinds);
        QFETCH(QString, extra);
        QFETCH(bool, ready);
        QList<ContractorDocumentRecord> documents;
        for (const QString &kind : approvedKinds)
            documents << document(kind, "approved", QJsonValue("2030-01-01T00:00:00Z"));
        if (!extra.isEmpty()) {
            // Splits "expired:cargo_insurance" into "expired" and "cargo_insurance". A word other
            // than "expired" is used directly as the record's status.
            const QString how = extra.section(':', 0, 0);
            const QString kind = extra.section(':', 1);
            // Expired is not built as a status of its own: the document stays approved, and its
            // date, 1 March, lies before the fixed instant of 10 March.
            if (how == "expired")
                documents << document(kind, "approved", QJsonValue("2026-03-01T00:00:00Z"));
            else
                documents << document(kind, how);
        }
        QCOMPARE(contractorDocumentsReady(documents, now), ready);
    }

    void kindsInOrder()
    {
        QStringList kinds;
        QStringList required;
        for (const ContractorDocumentKind &kind : contractorDocumentKinds()) {
            kinds << kind.kind;
            if (kind.required)
                required << kind.kind;
        }
        QCOMPARE(kinds,
            (QStringList {
                "transport_authorization", "vehicle_insurance", "itv", "cargo_insurance", "identity_proof" }));
        // The required kinds must be exactly the first four, in the same order, which leaves
        // identity_proof last and optional.
        QCOMPARE(required, kinds.mid(0, 4));
    }

    void downloadNames_data()
    {
        QTest::addColumn<QJsonValue>("filename");
        QTest::addColumn<QString>("saved");
        QTest::newRow("plain") << QJsonValue("itv.pdf") << "itv.pdf";
        QTest::newRow("slashes") << QJsonValue("uploads/2026/itv.pdf") << "itv.pdf";
        QTest::newRow("backslashes") << QJsonValue("C:\\docs\\seguro.png") << "seguro.png";
        // Both separators can occur in one name, so the cut has to come after the last of either
        // kind: here the backslash before tarjeta.jpg, not the slash.
        QTest::newRow("mixed") << QJsonValue("a\\b/c\\tarjeta.jpg") << "tarjeta.jpg";
        QTest::newRow("missing") << QJsonValue() << "documento.pdf";
        // With no name to use, the download falls back to a fixed one.
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "documento.pdf";
    }
    void downloadNames()
    {
        QFETCH(QJsonValue, filename);
        QFETCH(QString, saved);
        ContractorDocumentRecord record { { "id", "1" } };
        if (!filename.isUndefined())
            record.insert("filename", filename);
        QCOMPARE(contractorDownloadName(record), saved);
    }

    void expiryDayIsEndOfLocalDay_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("sent");
        // The chosen day stays valid to its last second: 23:59:59 in Madrid is 22:59:59 UTC in
        // winter. The summer row gives 21:59:59, as the offset is then two hours.
        QTest::newRow("winter") << QDate(2026, 12, 31) << "2026-12-31T22:59:59.000Z";
        QTest::newRow("summer") << QDate(2026, 7, 15) << "2026-07-15T21:59:59.000Z";
    }
    void expiryDayIsEndOfLocalDay()
    {
        QFETCH(QDate, day);
        QFETCH(QString, sent);
        QCOMPARE(contractorValidUntil(day), sent);
    }

    void uploadPaths()
    {
        // Without an expiry the valid_until parameter is left out altogether, not sent empty.
        QCOMPARE(contractorUploadPath("itv", std::nullopt), QString("/contractors/documents?kind=itv"));
        // The colons of the time are percent-encoded as %3A, while hyphens and the dot stay as
        // they are.
        QCOMPARE(contractorUploadPath("cargo_insurance", QString("2026-12-31T22:59:59.000Z")),
            QString("/contractors/documents?kind=cargo_insurance&valid_until=2026-12-31T22%3A59%3A59.000Z"));
    }

    void mimeTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow("pdf") << "seguro.pdf"
                             << "application/pdf";
        QTest::newRow("upper-case PDF") << "SEGURO.PDF"
                                        << "application/pdf";
        // Only the part after the last dot counts, and its case doesn't matter.
        QTest::newRow("png") << "foto.final.Png"
                             << "image/png";
        QTest::newRow("jpg") << "foto.jpg"
                             << "image/jpeg";
        QTest::newRow("jpeg") << "foto.jpeg"
                              << "image/jpeg";
        // An extension that isn't recognised falls back to image/jpeg, so the result is never
        // empty here.
        QTest::newRow("other") << "notas.txt"
                               << "image/jpeg";
    }
    void mimeTypes()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(carrierMimeType(name), mime);
    }

    void invitationStatusLines_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("sent") << "sent"
                              << "Invitación enviada por correo.";
        QTest::newRow("queued") << "queued"
                                << "Invitación preparada para enviar por correo.";
        // A status other than sent or queued, including an empty one, must not claim that a mail
        // goes out; the text asks the user to share the code instead.
        QTest::newRow("unknown") << "disabled"
                                 << "Invitación creada. Comparte el código de forma privada.";
        QTest::newRow("missing") << ""
                                 << "Invitación creada. Comparte el código de forma privada.";
    }
    void invitationStatusLines()
    {
        QFETCH(QString, status);
        QFETCH(QString, line);
        QCOMPARE(invitationStatusText(status), line);
    }
};

// The class uses Q_OBJECT inside a source file, so its generated moc code has to be included after
// the class.
CONTRACTOR_TEST(ContractorRulesTest)
#include "test_contractor_rules.moc"
