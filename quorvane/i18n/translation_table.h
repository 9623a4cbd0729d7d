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

// Plural forms. A row with plural forms chooses its text by the plural category of one count argument in the
// language ("one", "few", "many", ...); a category the row does not give falls back to the list's text.
// The placeholder number of row `row`'s count; -1 when the row has no plural forms.
int pluralArgument(int row);
// The form of row `row` in language `code` for `category`; a null text when the row gives none.
QString pluralForm(const QString &code, int row, QStringView category);
// Every plural form of language `code` (exactly as in languages()), with the row it belongs to.
QList<QPair<int, QString>> pluralForms(const QString &code);

namespace detail {
struct PluralFormData
{
    int row;
    int argument;
    int language;
    const char16_t *category;
    const char16_t *text;
};
} // namespace detail
} // namespace TranslationTable

} // namespace quorvane
