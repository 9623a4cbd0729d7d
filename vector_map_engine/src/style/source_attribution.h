#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vme {

// One piece of an attribution: its plain text and, for a link, its target.
struct AttributionSpan
{
    QString text;
    std::optional<QString> link;

    friend bool operator==(const AttributionSpan &, const AttributionSpan &) = default;
    QString toString() const;
};

// The credits of a source, as the HTML fragment the style or TileJSON gave, as plain text, and as spans that
// remember which pieces were links. Equal when the fragments are equal.
class StyleAttribution
{
public:
    // Never fails: anything that is not a link becomes plain text with its tags turned into blanks.
    static StyleAttribution parse(const QString &html);

    QString html;
    QString text;
    QList<AttributionSpan> spans;

    friend bool operator==(const StyleAttribution &a, const StyleAttribution &b) { return a.html == b.html; }
};

inline size_t qHash(const StyleAttribution &attribution, size_t seed = 0) noexcept
{
    return qHash(attribution.html, seed);
}

} // namespace vme
