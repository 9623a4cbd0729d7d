#include "quorvane/i18n/ui_strings.h"

#include "quorvane/i18n/medium_date.h"

#include "quorvane/i18n/translation_table.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace quorvane {

QString UiStrings::currentLanguage = QStringLiteral("es");

namespace {

const QString kWarningKey = QStringLiteral("⚠️ {0}");
const QString kGenericError = QStringLiteral("Operación no completada. Vuelve a intentarlo.");

// A placeholder "{N}" at `pos` of `text`: its number, and the position after the closing brace; -1 otherwise.
int placeholderAt(const QString &text, qsizetype pos, qsizetype *end)
{
    if (pos >= text.size() || text[pos] != u'{')
        return -1;
    qsizetype i = pos + 1;
    int number = 0;
    int digits = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < 9) {
        number = number * 10 + (text[i].unicode() - u'0');
        ++i;
        ++digits;
    }
    if (digits == 0 || i >= text.size() || text[i] != u'}')
        return -1;
    *end = i + 1;
    return number;
}

// Placeholder numbers of a text in the order they occur.
QList<int> placeholderNumbers(const QString &text)
{
    QList<int> out;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype end = 0;
        const int number = placeholderAt(text, i, &end);
        if (number >= 0) {
            out << number;
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

// The text form of an argument: errors through serverError, null as empty.
QString argumentText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    if (value.metaType() == QMetaType::fromType<ErrorText>())
        return UiStrings::serverError(value.value<ErrorText>().text);
    if (value.metaType() == QMetaType::fromType<QJsonValue>()) {
        const QJsonValue json = value.value<QJsonValue>();
        return json.isNull() || json.isUndefined() ? QString() : argumentText(json.toVariant());
    }
    return value.toString();
}

QString fillPlaceholders(const QString &text, const QVariantList &args)
{
    if (!text.contains(u'{'))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        qsizetype end = 0;
        const int number = placeholderAt(text, i, &end);
        if (number >= 0 && number < args.size()) {
            out += argumentText(args[number]);
            i = end;
        } else if (number >= 0) {
            out += QStringView(text).mid(i, end - i); // beyond the arguments: stays as written
            i = end;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

// The ICU locale of an interface language; English is British English (see UiStrings::locale).
QByteArray icuLocaleName(const QString &language)
{
    return language == QLatin1String("en") ? QByteArrayLiteral("en_GB") : language.toLatin1();
}

// The plural category ("one", "few", "many", "other", ...) of the whole number `n` in `language`, by the
// locale's plural rules; rules are built once per language.
QString pluralCategory(const QString &language, qlonglong n)
{
    static std::map<QString, std::unique_ptr<icu::PluralRules>> rules;
    auto it = rules.find(language);
    if (it == rules.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::PluralRules> made(
            icu::PluralRules::forLocale(icu::Locale(icuLocaleName(language).constData()), status));
        if (U_FAILURE(status))
            made.reset();
        it = rules.emplace(language, std::move(made)).first;
    }
    if (!it->second)
        return QStringLiteral("other");
    const icu::UnicodeString category = it->second->select(int32_t(std::clamp<qlonglong>(n, INT32_MIN, INT32_MAX)));
    return QString(reinterpret_cast<const QChar *>(category.getBuffer()), category.length());
}

// The plural form of table row `row` in `language` for its count argument; empty when the row has no plural
// forms, the count is not a whole number, or the language gives no form of the count's category.
QString pluralText(const QString &language, int row, const QVariantList &args)
{
    const int argument = TranslationTable::pluralArgument(row);
    if (argument < 0 || argument >= args.size())
        return QString();
    bool ok = false;
    const qlonglong n = argumentText(args[argument]).trimmed().toLongLong(&ok);
    if (!ok)
        return QString();
    return TranslationTable::pluralForm(language, row, pluralCategory(language, n));
}

// key -> index in the table.
const QHash<QString, int> &indices()
{
    static const QHash<QString, int> map = [] {
        QHash<QString, int> out;
        const QStringList &keys = TranslationTable::keys();
        out.reserve(keys.size());
        for (int i = 0; i < keys.size(); ++i)
            out.insert(keys[i], i);
        return out;
    }();
    return map;
}

// Every translation of every language -> its key; later languages replace earlier ones for the same text.
const QHash<QString, QString> &reverse()
{
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> out;
        const QStringList &keys = TranslationTable::keys();
        for (const QString &language : TranslationTable::languages()) {
            const QStringList &texts = TranslationTable::list(language);
            for (int i = 0; i < texts.size() && i < keys.size(); ++i)
                out.insert(texts[i], keys[i]);
        }
        return out;
    }();
    return map;
}

struct KeyPattern
{
    QString key;
    QRegularExpression matcher;
    QList<int> numbers; // placeholder numbers in the order they occur
    int literalLength = 0;
};

// Keys with placeholders, longest literal text first, so that the most specific key wins.
const std::vector<KeyPattern> &patterns()
{
    static const std::vector<KeyPattern> list = [] {
        std::vector<KeyPattern> out;
        for (const QString &key : TranslationTable::keys()) {
            const QList<int> numbers = placeholderNumbers(key);
            if (numbers.isEmpty())
                continue;
            QString literal = key;
            literal.remove(QRegularExpression(QStringLiteral("\\{[0-9]+\\}")));
            out.push_back({ key, UiStrings::pattern(key), numbers, int(literal.size()) });
        }
        std::stable_sort(out.begin(), out.end(),
            [](const KeyPattern &a, const KeyPattern &b) { return a.literalLength > b.literalLength; });
        return out;
    }();
    return list;
}

// A text with placeholders identifies a message only when enough of it is fixed wording: "En {0}" or "⚠️ {0}"
// would take any text for one of theirs.
bool identifiesMessage(const QString &text)
{
    QString literal = text;
    literal.remove(QRegularExpression(QStringLiteral("\\{[0-9]+\\}")));
    return literal.trimmed().size() >= 4;
}

// Matchers of the table texts that carry placeholders and whose fixed wording identifies them, keys and
// translations of every language, with the key and the language each renders ("" for the key itself); longest
// fixed wording first. They recognise a message that was already filled in some language (the client formats its
// own messages when it raises them, the backend fills its own).
struct FilledPattern
{
    QString key;
    QString language;
    QRegularExpression matcher;
    QList<int> numbers; // placeholder numbers in the order they occur in the text
    int literalLength = 0;
    QString prefix; // the fixed wording before the first placeholder and after the last one: a cheap first test
    QString suffix;
};

const std::vector<FilledPattern> &filledPatterns()
{
    static const std::vector<FilledPattern> list = [] {
        std::vector<FilledPattern> out;
        const QStringList &keys = TranslationTable::keys();
        QList<QPair<QString, const QStringList *>> lists { { QString(), &keys } };
        for (const QString &language : TranslationTable::languages())
            lists.append({ language, &TranslationTable::list(language) });
        const auto add = [&out](const QString &key, const QString &language, const QString &text) {
            const QList<int> numbers = placeholderNumbers(text);
            if (numbers.isEmpty() || !identifiesMessage(text))
                return;
            static const QRegularExpression placeholder(QStringLiteral("\\{[0-9]+\\}"));
            QString literal = text;
            literal.remove(placeholder);
            const QRegularExpressionMatch first = placeholder.match(text);
            QRegularExpressionMatch last;
            for (auto it = placeholder.globalMatch(text); it.hasNext();)
                last = it.next();
            out.push_back({ key, language, UiStrings::pattern(text), numbers, int(literal.size()),
                text.left(first.capturedStart()), text.mid(last.capturedEnd()) });
        };
        for (const auto &[language, texts] : std::as_const(lists)) {
            for (int i = 0; i < texts->size() && i < keys.size(); ++i)
                add(keys[i], language, texts->at(i));
            // A count filled in one of the language's plural forms ("Espera 1 segundo ...") is the same message.
            const QString code = language.isEmpty() ? QStringLiteral("es") : language;
            for (const auto &[row, text] : TranslationTable::pluralForms(code)) {
                if (row < keys.size())
                    add(keys[row], language, text);
            }
        }
        std::stable_sort(out.begin(), out.end(),
            [](const FilledPattern &a, const FilledPattern &b) { return a.literalLength > b.literalLength; });
        return out;
    }();
    return list;
}

// The values a pattern's match gives a key's placeholders, as format() takes them (the text of capture i + 1 for
// placeholder numbers[i], empty text for a placeholder the key skips), and the length of the captures together.
struct PlaceholderValues
{
    QVariantList args;
    qsizetype filled = 0;
};

PlaceholderValues placeholderValues(const QRegularExpressionMatch &match, const QList<int> &numbers)
{
    const int count = *std::max_element(numbers.cbegin(), numbers.cend()) + 1;
    PlaceholderValues values { QVariantList(count, QVariant(QString())) };
    for (int i = 0; i < numbers.size(); ++i) {
        values.args[numbers[i]] = match.captured(i + 1);
        values.filled += match.capturedLength(i + 1);
    }
    return values;
}

// The filled-in message `text` in the current language, when it is a table text (of `language`, or of any
// language when `language` is null) with its placeholders filled. `strict` asks in addition that the fixed wording
// is at least as long as the filled-in values together: "Trip {0}" does not make "Trip 12 not found" a message.
std::optional<QString> refilled(const QString &text, const QStringList *languages, bool strict)
{
    for (const FilledPattern &candidate : filledPatterns()) {
        if (languages && !languages->contains(candidate.language))
            continue;
        if (!text.startsWith(candidate.prefix) || !text.endsWith(candidate.suffix))
            continue;
        const QRegularExpressionMatch match = candidate.matcher.match(text);
        if (!match.hasMatch())
            continue;
        const PlaceholderValues values = placeholderValues(match, candidate.numbers);
        if (strict && values.filled > candidate.literalLength)
            continue;
        return UiStrings::format(candidate.key, values.args);
    }
    return std::nullopt;
}

// ICU formatting of one date with the best pattern of a skeleton in the current language. Formatters are built
// once per language and skeleton; the date is formatted at noon UTC in UTC, so the process time zone and
// daylight-saving changes never move it to another day.
// The medium date style of the language instead of a skeleton.
constexpr const char *mediumDateStyle = "";

QString formatSkeleton(const QDate &date, const char *skeleton)
{
    if (!date.isValid())
        return QString();
    const QString language = UiStrings::normalize(UiStrings::currentLanguage);
    static std::map<QString, std::unique_ptr<icu::DateFormat>> formatters;
    const QString cacheKey = language + u'|' + QLatin1String(skeleton);
    auto it = formatters.find(cacheKey);
    if (it == formatters.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(icuLocaleName(language).constData());
        std::unique_ptr<icu::DateFormat> formatter;
        if (skeleton == mediumDateStyle) {
            formatter.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
        } else {
            std::unique_ptr<icu::DateTimePatternGenerator> generator(
                icu::DateTimePatternGenerator::createInstance(locale, status));
            if (U_FAILURE(status) || !generator)
                return QString();
            const icu::UnicodeString pattern
                = generator->getBestPattern(icu::UnicodeString(skeleton, -1, US_INV), status);
            if (U_FAILURE(status))
                return QString();
            formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        }
        if (U_FAILURE(status) || !formatter)
            return QString();
        formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString("UTC", -1, US_INV)));
        it = formatters.emplace(cacheKey, std::move(formatter)).first;
    }
    const QDateTime noon(date, QTime(12, 0), QTimeZone::utc());
    icu::UnicodeString out;
    it->second->format(UDate(noon.toMSecsSinceEpoch()), out);
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

} // namespace

QString tr(const QString &key, const QVariantList &args)
{
    return UiStrings::format(key, args);
}

UiLanguage &UiLanguage::instance()
{
    static UiLanguage language;
    return language;
}

void UiStrings::setCurrentLanguage(const QString &code)
{
    const QString language = normalize(code);
    if (language == currentLanguage)
        return;
    currentLanguage = language;
    emit UiLanguage::instance().languageChanged();
}

QString UiStrings::format(const QString &key, const QVariantList &args, const QString &locale)
{
    const QString language = normalize(locale.isEmpty() ? currentLanguage : locale);
    QString text;
    if (!args.isEmpty()) {
        const auto row = indices().constFind(key);
        if (row != indices().constEnd())
            text = pluralText(language, *row, args);
    }
    if (text.isEmpty())
        text = lookup(language, key);
    return fillPlaceholders(text, args);
}

QString UiStrings::lookup(const QString &language, const QString &key)
{
    const auto it = indices().constFind(key);
    if (it == indices().constEnd())
        return key;
    const QStringList &texts = TranslationTable::list(normalize(language));
    return *it < texts.size() ? texts[*it] : key;
}

QString UiStrings::normalize(const QString &code)
{
    qsizetype end = code.size();
    for (const QChar separator : { u'-', u'_' }) {
        const qsizetype at = code.indexOf(separator);
        if (at >= 0 && at < end)
            end = at;
    }
    const QString part = code.left(end);
    return TranslationTable::languages().contains(part) ? part : QStringLiteral("es");
}

QString UiStrings::owned(const QString &text)
{
    if (indices().contains(text))
        return lookup(currentLanguage, text);
    const auto known = reverse().constFind(text);
    if (known != reverse().constEnd())
        return lookup(currentLanguage, *known);
    for (const KeyPattern &candidate : patterns()) {
        const QRegularExpressionMatch match = candidate.matcher.match(text);
        if (!match.hasMatch())
            continue;
        PlaceholderValues values = placeholderValues(match, candidate.numbers);
        // A short key takes any text for one of its own ("Viaje {0}" would turn "Viaje completado · TS-019" into
        // "Trip completado · TS-019"): a key counts only where its fixed wording outweighs what was filled in. The
        // warning sign is the one exception: it wraps a whole message of its own.
        if (candidate.key != kWarningKey && values.filled > candidate.literalLength)
            continue;
        if (candidate.key == kWarningKey)
            values.args[0] = owned(values.args[0].toString());
        return format(candidate.key, values.args);
    }
    // A message filled in one of the languages (shown before the language changed, say).
    if (const std::optional<QString> message = refilled(text, nullptr, true))
        return *message;
    return text;
}

QString UiStrings::serverError(const QString &text)
{
    if (indices().contains(text) || reverse().contains(text))
        return owned(text);
    // A message of the table with its placeholders filled, as the key (the backend's language) or in the current
    // language (the client formats its own messages when it raises them), is shown in the current language. A
    // text that only looks like one in another language, or whose filled-in values outweigh the message's own
    // wording ("Status: 502 Bad Gateway", "Trip 12 not found"), is a technical text: the generic text instead.
    const QStringList languages { QString(), normalize(currentLanguage) };
    if (const std::optional<QString> message = refilled(text, &languages, true))
        return *message;
    return lookup(currentLanguage, kGenericError);
}

QRegularExpression UiStrings::pattern(const QString &key)
{
    QString expression;
    qsizetype literalStart = 0;
    for (qsizetype i = 0; i < key.size();) {
        qsizetype end = 0;
        if (placeholderAt(key, i, &end) >= 0) {
            expression += QRegularExpression::escape(key.mid(literalStart, i - literalStart));
            expression += QStringLiteral("(.*?)");
            i = literalStart = end;
        } else {
            ++i;
        }
    }
    expression += QRegularExpression::escape(key.mid(literalStart));
    return QRegularExpression(
        QRegularExpression::anchoredPattern(expression), QRegularExpression::DotMatchesEverythingOption);
}

QString UiStrings::fullDate(const QDate &date, bool year)
{
    QString text = formatSkeleton(date, year ? "yMMMMEEEEd" : "MMMMEEEEd");
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QStringList UiStrings::weekdays()
{
    QStringList names;
    const QDate monday(2026, 11, 16);
    for (int i = 0; i < 7; ++i)
        names << formatSkeleton(monday.addDays(i), "E");
    return names;
}

QString UiStrings::monthYear(const QDate &date)
{
    QString text = formatSkeleton(date, "yMMMM");
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QLocale UiStrings::locale(const QString &code)
{
    const QString language = normalize(code.isEmpty() ? currentLanguage : code);
    if (language == QLatin1String("en"))
        return QLocale(QLocale::English, QLocale::UnitedKingdom);
    return QLocale(language);
}

QString mediumDate(const QDate &date)
{
    return formatSkeleton(date, mediumDateStyle);
}

QString UiStrings::notice(const QJsonObject &record)
{
    const QString title = record.value(QLatin1String("title")).toString();
    const QString kind = record.value(QLatin1String("kind")).toString();
    const QString separator = QStringLiteral(" · ");

    static const QString collectedResumed = QStringLiteral("Remolque retirado · Transporte reanudado · ");
    if (title.startsWith(collectedResumed)) {
        return quorvane::tr(QStringLiteral("Remolque retirado")) + separator
            + quorvane::tr(QStringLiteral("Transporte reanudado")) + separator + title.mid(collectedResumed.size());
    }
    // The place after the separator may be longer than the wording: the key is named, not guessed.
    for (const QString &key : { QStringLiteral("Remolque retirado · {0}"), QStringLiteral("Remolque en depósito · {0}") }) {
        const QString prefix = key.chopped(3);
        if (title.startsWith(prefix))
            return quorvane::tr(key, title.mid(prefix.size()));
    }
    static const QString truckAssigned = QStringLiteral("Camión asignado · ");
    if (kind == QLatin1String("truck_assigned") && title.startsWith(truckAssigned))
        return quorvane::tr(QStringLiteral("Camión asignado · {0}"), title.mid(truckAssigned.size()));
    if (kind == QLatin1String("staff_account")) {
        QStringList pieces = title.split(separator);
        for (QString &piece : pieces)
            piece = owned(piece);
        return pieces.join(separator);
    }
    static const QString addressShared = QStringLiteral("Tráfico te ha enviado una dirección: ");
    if (title.startsWith(addressShared))
        return quorvane::tr(QStringLiteral("Dirección compartida · {0}"), title.mid(addressShared.size()));
    const QString own = owned(title);
    if (own != title || indices().contains(title))
        return own;

    static const QHash<QString, QString> kindTitles = {
        { QStringLiteral("cancellation_requested"), QStringLiteral("Carga cancelada · Pendiente de confirmación") },
        { QStringLiteral("cancellation_confirmed"), QStringLiteral("Cancelación confirmada") },
        { QStringLiteral("cancellation_resumed"), QStringLiteral("Viaje reanudado") },
        { QStringLiteral("chat"), QStringLiteral("Nuevo mensaje") },
        { QStringLiteral("trip_assigned"), QStringLiteral("Nuevo viaje asignado") },
        { QStringLiteral("trip_updated"), QStringLiteral("Viaje actualizado") },
        { QStringLiteral("incident"), QStringLiteral("Nueva incidencia") },
        { QStringLiteral("unpaid_urgent"), QStringLiteral("Incidencia de pago") },
        { QStringLiteral("payment_confirmation"), QStringLiteral("Confirmación de pago") },
        { QStringLiteral("vacation_requested"), QStringLiteral("Solicitud de vacaciones") },
        { QStringLiteral("vacation_approved"), QStringLiteral("Vacaciones aceptadas") },
        { QStringLiteral("vacation_rejected"), QStringLiteral("Vacaciones no aceptadas") },
        { QStringLiteral("contractor_documents"), QStringLiteral("Documentación pendiente") },
        { QStringLiteral("contractor_review"), QStringLiteral("Revisión de documentación") },
        { QStringLiteral("contractor_approved"), QStringLiteral("Cuenta de autónomo activada") },
        { QStringLiteral("trailer_deposit"), QStringLiteral("Remolque en depósito") },
        { QStringLiteral("trailer_collected"), QStringLiteral("Remolque retirado") },
    };
    const auto known = kindTitles.constFind(kind);
    return known == kindTitles.constEnd() ? title : quorvane::tr(*known);
}

QString UiStrings::parkingPresence(const QJsonValue &record)
{
    if (!record.isObject())
        return QString();
    const QJsonObject presence = record.toObject();
    const QString status = presence.value(QLatin1String("status")).toString();
    const bool stale = presence.value(QLatin1String("stale")).toBool();
    const QJsonValue parkingName = presence.value(QLatin1String("parking_name"));
    if (status == QLatin1String("inside") && parkingName.isString()) {
        return stale ? quorvane::tr(QStringLiteral("Última detección: en {0}"), parkingName.toString())
                     : quorvane::tr(QStringLiteral("En {0}"), parkingName.toString());
    }
    if (status == QLatin1String("ambiguous"))
        return quorvane::tr(QStringLiteral("Zonas solapadas: revisar parking"));
    if (status == QLatin1String("outside")) {
        return stale ? quorvane::tr(QStringLiteral("Última posición fuera de parking"))
                     : quorvane::tr(QStringLiteral("Fuera de las zonas de parking"));
    }
    static const QString waiting = QStringLiteral("Esperando confirmación GPS del parking");
    if (presence.value(QLatin1String("label")).toString() == waiting)
        return quorvane::tr(waiting);
    return quorvane::tr(QStringLiteral("Pendiente de GPS"));
}

} // namespace quorvane
