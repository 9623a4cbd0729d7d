#pragma once

// The legal documents the backend publishes: one bundle per interface language, with its version and fingerprint.
// A company registration must send back the version and fingerprint of the bundle its owner accepted.

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace quorvane::devserver {

inline constexpr const char *kLegalVersion = "2024.1";

// The eight interface languages, each of which has a bundle.
const QStringList &legalLanguages();
// The bundle of a language (one of legalLanguages()).
QJsonObject legalDocuments(const QString &language);

} // namespace quorvane::devserver
