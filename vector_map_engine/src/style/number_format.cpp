/*
 * Turns a number into locale-aware text with ICU. formatNumber first trims the requested fraction
 * digits, then takes a formatter from a per-thread map keyed by locale, currency and the trimmed
 * digit counts; a miss goes through createFormat, which settles the locale and applies the digit
 * limits. The unit is not part of that key, since its symbol is appended to the finished text.
 * When ICU cannot supply a formatter, the output gets plainer instead of failing.
 */
#include "style/number_format.h"

#include <QHash>

#include <unicode/curramt.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace vme {

namespace {

using Key = std::tuple<std::optional<QString>, std::optional<QString>, std::optional<int>, std::optional<int>>;

struct KeyLess
{
    bool operator()(const Key &a, const Key &b) const { return a < b; }
};

// One map per thread, so lookups need no lock and formatters stay on the thread that made them.
std::map<Key, std::unique_ptr<icu::NumberFormat>, KeyLess> &formats()
{
    thread_local std::map<Key, std::unique_ptr<icu::NumberFormat>, KeyLess> instance;
    return instance;
}

// ICU builds a Locale for well-formed tags it has no data for, so the list of available locales
// has to decide. The scan is linear but runs only when a formatter is created.
bool hasData(const icu::Locale &locale)
{
    int32_t count = 0;
    const icu::Locale *available = icu::NumberFormat::getAvailableLocales(count);
    for (int32_t i = 0; i < count; ++i) {
        if (available[i] == locale)
            return true;
    }
    return false;
}

// Tries ever looser readings: the text as a language tag, then as an ICU locale name such as
// de_DE, then its bare language, and last the default locale. The tag de-XX has no data of its own
// and ends up as de.
icu::Locale resolveLocale(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return icu::Locale::getDefault();
    const QByteArray tag = text->toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale given = icu::Locale::forLanguageTag(tag.constData(), status);
    if (U_SUCCESS(status) && !given.isBogus() && hasData(given))
        return given;
    icu::Locale canonical = icu::Locale::createCanonical(tag.constData());
    if (!canonical.isBogus() && hasData(canonical))
        return canonical;
    icu::Locale language(U_SUCCESS(status) ? given.getLanguage() : canonical.getLanguage());
    if (!language.isBogus() && hasData(language))
        return language;
    return icu::Locale::getDefault();
}

std::unique_ptr<icu::NumberFormat> createFormat(const Key &key)
{
    const auto &[locale, currency, minDigits, maxDigits] = key;
    icu::Locale loc = resolveLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> fmt(currency ? icu::NumberFormat::createInstance(loc, UNUM_CURRENCY, status)
                                                    : icu::NumberFormat::createInstance(loc, UNUM_DECIMAL, status));
    if (U_FAILURE(status) || !fmt) {
        // ICU calls do nothing when handed a failed status, so it is reset before the retry with
        // the root locale. A null result is cached too and makes formatNumber use QString::number.
        status = U_ZERO_ERROR;
        fmt.reset(icu::NumberFormat::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            return nullptr;
    }
    if (currency) {
        const std::u16string code = currency->toUpper().toStdU16String();
        UErrorCode cs = U_ZERO_ERROR;
        fmt->setCurrency(code.c_str(), cs);
    }
    // The minimum is applied last and wins over a smaller maximum: a maximum of 2 with a minimum
    // of 4 ends as 4 and 4. A maximum of 0 for a currency that shows 2 digits pulls the minimum
    // down to 0.
    if (maxDigits) {
        int m = std::clamp(*maxDigits, 0, 20);
        fmt->setMaximumFractionDigits(m);
        if (fmt->getMinimumFractionDigits() > m)
            fmt->setMinimumFractionDigits(m);
    }
    if (minDigits) {
        int m = std::clamp(*minDigits, 0, 20);
        fmt->setMinimumFractionDigits(m);
        if (fmt->getMaximumFractionDigits() < m)
            fmt->setMaximumFractionDigits(m);
    }
    return fmt;
}

QString unitSymbolTable(const QString &unit, bool &found)
{
    static const QHash<QString, QString> simple = {
        { "acre", "ac" },
        { "bit", "bit" },
        { "byte", "byte" },
        { "celsius", QStringLiteral("\u00B0C") },
        { "centimeter", "cm" },
        { "degree", "deg" },
        { "fahrenheit", QStringLiteral("\u00B0F") },
        { "fluid-ounce", "fl oz" },
        { "foot", "ft" },
        { "gallon", "gal" },
        { "gigabit", "Gb" },
        { "gigabyte", "GB" },
        { "gram", "g" },
        { "hectare", "ha" },
        { "hour", "hr" },
        { "inch", "in" },
        { "kilobit", "kb" },
        { "kilobyte", "kB" },
        { "kilogram", "kg" },
        { "kilometer", "km" },
        { "liter", "L" },
        { "megabit", "Mb" },
        { "megabyte", "MB" },
        { "meter", "m" },
        { "petabyte", "PB" },
        { "second", "sec" },
        { "terabit", "Tb" },
        { "microsecond", QStringLiteral("\u03BCs") },
        { "mile", "mi" },
        { "mile-scandinavian", "smi" },
        { "milliliter", "mL" },
        { "millimeter", "mm" },
        { "millisecond", "ms" },
        { "minute", "min" },
        { "nanosecond", "ns" },
        { "ounce", "oz" },
        { "percent", "%" },
        { "pound", "lb" },
        { "stone", "st" },
        { "terabyte", "TB" },
        { "yard", "yd" },
    };
    auto it = simple.constFind(unit);
    found = it != simple.constEnd();
    return found ? *it : QString();
}

} // namespace

int integerDigits(double value)
{
    double a = std::fabs(value);
    // Written as a negation so that NaN, for which every comparison is false, also returns here.
    // 0.5 gives 1, while -250 goes on and gives 3.
    if (!(a >= 1) || !std::isfinite(a))
        return 1;
    // log10 is exact at powers of ten; the correction guards against rounding just below a boundary.
    int digits = int(std::floor(std::log10(a))) + 1;
    if (std::pow(10.0, digits - 1) > a)
        --digits;
    else if (std::pow(10.0, digits) <= a)
        ++digits;
    return digits;
}

QString unitSymbol(const QString &unit, double value)
{
    static const QHash<QString, QString> compound
        = { { "kilometer-per-hour", "km/h" }, { "mile-per-hour", "mph" }, { "mile-per-gallon", "mpg" } };
    static const QHash<QString, QPair<QString, QString>> counted = { { "day", { "day", "days" } },
        { "week", { "wk", "wks" } }, { "month", { "mth", "mths" } }, { "year", { "yr", "yrs" } } };
    const qsizetype per = unit.indexOf(QLatin1String("-per-"));
    if (per > 0) {
        // Looked up before splitting, because the parts of mile-per-hour would give "mi/hr".
        auto it = compound.constFind(unit);
        if (it != compound.constEnd())
            return *it;
        // Both halves are resolved in the singular, so "gallon-per-day" becomes "gal/day". The 5
        // is the length of "-per-".
        return unitSymbol(unit.left(per), 1) + QLatin1Char('/') + unitSymbol(unit.mid(per + 5), 1);
    }
    auto c = counted.constFind(unit);
    // Only exactly 1 is singular; 0, 1.5 and -1 take the plural.
    if (c != counted.constEnd())
        return value == 1 ? c->first : c->second;
    bool found = false;
    QString symbol = unitSymbolTable(unit, found);
    return found ? symbol : unit;
}

QString formatNumber(double value, const std::optional<QString> &locale, const std::optional<QString> &currency,
    const std::optional<QString> &unit, std::optional<int> minFractionDigits, std::optional<int> maxFractionDigits)
{
    // A double holds about 15 reliable decimal digits, so digits before the point use up those
    // after it: 12345678.9 has 8, which leaves 7, and a requested maximum of 10 becomes 7. Limits
    // that were not given stay unset and leave the choice to ICU.
    const int budget = std::max(15 - integerDigits(value), 0);
    if (maxFractionDigits && *maxFractionDigits > budget)
        maxFractionDigits = budget;
    if (minFractionDigits && *minFractionDigits > budget)
        minFractionDigits = budget;
    const Key key { locale, currency, minFractionDigits, maxFractionDigits };
    auto &cache = formats();
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Dropping the whole map when it is full bounds its size without tracking use. The
        // iterator is then taken anew from emplace.
        if (cache.size() >= 32)
            cache.clear();
        it = cache.emplace(key, createFormat(key)).first;
    }
    QString text;
    if (it->second) {
        icu::UnicodeString out;
        it->second->format(value, out);
        // Both types hold UTF-16 units. The length is passed because the buffer need not end in a
        // null.
        text = QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
    } else {
        text = QString::number(value);
    }
    if (!unit || currency)
        return text;
    // These symbols follow the number without a space. The value is not scaled for percent: 50
    // gives "50%".
    static const QStringList tight = { "celsius", "fahrenheit", "percent" };
    if (tight.contains(*unit))
        return text + unitSymbol(*unit, value);
    return text + QLatin1Char(' ') + unitSymbol(*unit, value);
}

int numberFormatCacheSize()
{
    return int(formats().size());
}

} // namespace vme
