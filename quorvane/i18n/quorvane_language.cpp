/*
 * Supplies the fixed list of interface languages, built on first use and returned by reference.
 * The codes stand in the same order as in TranslationTable::languages(), and each name is written
 * in its own language.
 */
#include "quorvane/i18n/quorvane_language.h"

namespace quorvane {

const QList<QuorvaneLanguage> &QuorvaneLanguage::all()
{
    static const QList<QuorvaneLanguage> languages = {
        { QStringLiteral("es"), QStringLiteral("Español") },
        { QStringLiteral("ro"), QStringLiteral("Română") },
        { QStringLiteral("en"), QStringLiteral("English") },
        { QStringLiteral("fr"), QStringLiteral("Français") },
        { QStringLiteral("it"), QStringLiteral("Italiano") },
        { QStringLiteral("bg"), QStringLiteral("Български") },
        { QStringLiteral("de"), QStringLiteral("Deutsch") },
        { QStringLiteral("pl"), QStringLiteral("Polski") },
    };
    return languages;
}

} // namespace quorvane
