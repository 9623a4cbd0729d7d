#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace quorvane {

// Short keys of the shell ("my_trips", "logout", ...) and their texts. Widgets have no build context to take a
// language from, so callers pass the language code explicitly (usually UiStrings::currentLanguage).
class QuorvaneI18n
{
public:
    // The text of a short key in `language`: its Spanish text (the key itself when unknown) translated by
    // UiStrings::lookup.
    static QString get(const QString &language, const QString &key);
    // The Spanish text of a short key, or the key itself when it is not a short key.
    static QString spanish(const QString &key);
    // All short keys, in a fixed order.
    static QStringList keys();
};

} // namespace quorvane
