#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace quorvane {

// The constant translation table, generated at build time from assets/i18n/*.json.
// keys() is sorted by UTF-16 code units; every language list is index-aligned with it: entry i of list(L) is the
// translation of key i into language L. The Spanish list equals the key list except at the few English keys.
namespace TranslationTable {
const QStringList &keys();
// The eight language codes, in the order of the language menu: es ro en fr it bg de pl.
const QStringList &languages();
// The list of one language code (exactly as in languages()); an empty list for any other code.
const QStringList &list(const QString &code);
} // namespace TranslationTable

} // namespace quorvane
