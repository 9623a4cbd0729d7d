/*
 * Builds a fixed demonstration bundle of legal texts and provider details as one JSON object. The
 * requested language is echoed back but does not select a text, so callers get the same Spanish
 * content for each one. A hash over the content and provider identifies the wording.
 */
#include "devserver/legal_documents.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace quorvane::devserver {

namespace {

// Each section becomes a two-element array, heading first, rather than an object, which keeps the
// sections in the order given.
QJsonObject document(const QString &title, const QList<QPair<QString, QString>> &sections)
{
    QJsonArray list;
    for (const auto &[heading, body] : sections)
        list.append(QJsonArray { heading, body });
    return QJsonObject { { "title", title }, { "sections", list } };
}

} // namespace

const QStringList &legalLanguages()
{
    // Built once on the first call, so the returned reference stays valid. legalDocuments() does
    // not consult this list, so a caller that wants only these codes must check beforehand.
    static const QStringList languages = { "es", "ro", "en", "fr", "it", "bg", "de", "pl" };
    return languages;
}

// One small bundle for every language (the texts are the development server's own placeholders).
QJsonObject legalDocuments(const QString &language)
{
    QJsonObject content {
        { "summary", "Documentos legales de demostración del servidor de desarrollo." },
        { "terms",
            document("Condiciones del servicio",
                { { "Objeto", "Servicio de demostración para desarrollo local." },
                    { "Uso", "Solo para pruebas; los datos se pierden al reiniciar." } }) },
        { "privacy",
            document("Información de privacidad",
                { { "Responsable", "Transportes Demo (datos ficticios)." },
                    { "Datos", "Solo se guardan en memoria." } }) },
        { "dpa", document("Acuerdo de encargo del tratamiento", { { "Alcance", "Sin tratamiento real de datos." } }) },
    };
    // These details are part of the hash too: changing the address alone gives a new bundle_hash.
    QJsonObject provider {
        { "legal_name", "Quorvane Desarrollo S.L." },
        { "tax_id", "B00000000" },
        { "address", "Calle Ejemplo 1, 28000 Madrid" },
        { "country", "España" },
        { "contact_email", "contacto@example.invalid" },
        { "privacy_email", "privacidad@example.invalid" },
        { "registry", "Registro Mercantil de ejemplo" },
        { "governing_law", "Ley española" },
        { "courts", "Juzgados de Madrid" },
        { "retention_schedule", "Mientras dure la sesión del servidor" },
        { "hosting_locations", "Equipo local" },
        { "subprocessors", "Ninguno" },
        { "international_transfers", "Ninguna" },
        { "return_deletion_procedure", "Los datos se borran al detener el servidor" },
        { "security_measures", "Solo escucha en 127.0.0.1" },
    };
    // QJsonObject keeps its keys sorted, so the compact text, and with it the hash, does not
    // depend on the order of the entries above. Language and version are left out: "es" and "de"
    // give the same hash, and raising kLegalVersion alone does not alter it. The 32 bytes are sent
    // as 64 hexadecimal digits.
    const QByteArray fingerprint = QCryptographicHash::hash(
        QJsonDocument(QJsonObject { { "content", content }, { "provider", provider } }).toJson(QJsonDocument::Compact),
        QCryptographicHash::Sha256);
    return QJsonObject {
        { "language", language },
        { "version", kLegalVersion },
        { "bundle_hash", QString::fromLatin1(fingerprint.toHex()) },
        { "status", "approved" },
        { "registration_available", true },
        { "content", content },
        { "provider", provider },
    };
}

} // namespace quorvane::devserver
