#pragma once

#include <QString>

#include <optional>

namespace vme {

// Locale-aware number text (CLDR data), optionally as a currency amount or with a unit symbol. Integer and
// fraction digits together stay within 15 significant digits. Formatters are cached per thread (at most 32).
QString formatNumber(double value, const std::optional<QString> &locale, const std::optional<QString> &currency,
    const std::optional<QString> &unit, std::optional<int> minFractionDigits, std::optional<int> maxFractionDigits);

// The symbol of a unit (compound units joined by "/", counted units singular or plural by the value).
QString unitSymbol(const QString &unit, double value);

// Number of decimal digits before the point of |value| (1 below 1).
int integerDigits(double value);

// Number of formatters currently cached on this thread (for tests).
int numberFormatCacheSize();

} // namespace vme
