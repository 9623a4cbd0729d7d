#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <cstddef>
#include <type_traits>

class QDate;
class QJsonObject;
class QJsonValue;
class QRegularExpression;

class QLocale;

namespace quorvane {

// An error passed as an argument of tr/UiStrings::format: it is shown as UiStrings::serverError(text), never raw.
struct ErrorText
{
    QString text;
};

} // namespace quorvane

Q_DECLARE_METATYPE(quorvane::ErrorText)

namespace quorvane {

// Translates an interface text. `key` is the literal written in the code (almost always the Spanish text);
// the result is its text in UiStrings::currentLanguage with the placeholders {0}, {1}, ... filled from `args`.
// A key the table does not know is returned as written, placeholders filled.
//
// Inside a QObject subclass a bare `tr(...)` resolves to QObject::tr, which knows nothing of our table: write
// `quorvane::tr(...)` there (a test fails on any call that would reach Qt's).
QString tr(const QString &key, const QVariantList &args = {});

namespace detail {
template<typename T> QVariant trArgument(const T &value)
{
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, QVariant>)
        return value;
    else if constexpr (std::is_same_v<D, std::nullptr_t>)
        return QVariant();
    else if constexpr (std::is_same_v<D, ErrorText>)
        return QVariant::fromValue(value);
    else if constexpr (std::is_same_v<D, bool>)
        return QVariant(value);
    else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>)
        return QVariant(qlonglong(value));
    else if constexpr (std::is_integral_v<D>)
        return QVariant(qulonglong(value));
    else if constexpr (std::is_floating_point_v<D>)
        return QVariant(double(value));
    else if constexpr (std::is_convertible_v<const T &, QString> || std::is_constructible_v<QString, const T &>)
        return QVariant(QString(value));
    else if constexpr (std::is_same_v<D, QStringView>)
        return QVariant(value.toString());
    else
        return QVariant::fromValue(value);
}
} // namespace detail

// tr with the arguments written out: tr("En {0}", name), tr("{0} viajes", count), tr("⚠️ {0}", ErrorText{e}).
// Each argument becomes a QVariant: texts, numbers, ErrorText, or a null QVariant / nullptr (shown empty).
template<typename... A> QString tr(const QString &key, const A &...args)
{
    return quorvane::tr(key, QVariantList { detail::trArgument(args)... });
}

// The run-time translation engine. All members are static and meant for the UI thread.
class UiStrings
{
public:
    // The interface language: one of the eight codes of QuorvaneLanguage::all(); "es" at start.
    static QString currentLanguage;
    // Sets currentLanguage to normalize(code) and, when that changed it, emits UiLanguage::languageChanged.
    static void setCurrentLanguage(const QString &code);

    // The translation of `key` into `locale` (empty: currentLanguage) with its placeholders filled; "{0} viajes"
    // follows the plural rules of the target language.
    static QString format(const QString &key, const QVariantList &args, const QString &locale = {});
    // The entry of `key` in the list of normalize(language); `key` itself when it is not a table key.
    static QString lookup(const QString &language, const QString &key);
    // The language part of a code ("ro_RO" -> "ro") when it is one of the eight codes, otherwise "es".
    static QString normalize(const QString &code);
    // A text that came from elsewhere (a key, a translation in any language, or a key or a translation with its
    // placeholders filled) in the current language; an unknown text unchanged. Screens pass the texts they keep
    // through it when the language changes.
    static QString owned(const QString &text);
    // The text to show for an error message: a key or a translation in the current language; the filled-in form
    // of a table message, written as the key or in the current language and mostly made of the message's own
    // wording, in the current language; anything else becomes a generic "try again" text, so that technical
    // messages never reach the member.
    static QString serverError(const QString &text);
    // The matcher of a key with placeholders: anchored, literal parts exact, each placeholder a lazy capture.
    static QRegularExpression pattern(const QString &key);

    // "Lunes, 16 de noviembre de 2026" style long date in the current language (first letter upper-cased).
    static QString fullDate(const QDate &date, bool year = true);
    // Seven abbreviated weekday names in the current language, Monday first.
    static QStringList weekdays();
    // Month name and year in the current language, first letter upper-cased (a heading: "Febrero de 2026").
    static QString monthYear(const QDate &date);
    // The locale of an interface language (the current one when empty): dates, numbers and the first weekday.
    // English is British English, so that its dates are day-first and its weeks start on Monday like the other
    // seven languages'.
    static QLocale locale(const QString &code = {});
    // The title to show for a notification record (keys `title` and `kind`).
    static QString notice(const QJsonObject &record);
    // The text of a `parking_presence` object; empty for null, undefined or a non-object.
    static QString parkingPresence(const QJsonValue &record);
};

// Announces language changes. Screen parts that must follow the interface language (the "localized" ones:
// SoftCard, GradientButton and most pages) connect to languageChanged() and re-translate their texts in place;
// there is no rebuild of the widget tree.
class UiLanguage : public QObject
{
    Q_OBJECT

public:
    static UiLanguage &instance();

signals:
    // Emitted by UiStrings::setCurrentLanguage whenever the language actually changes.
    void languageChanged();

private:
    UiLanguage() = default;
};

} // namespace quorvane
