/*
 * Turns an HTML credit line into spans of plain text and links, and into one joined text. The
 * parser walks the anchor matches from left to right, adding the text between them as plain spans
 * and each labelled anchor as a span that may carry a target. Tags are blanked, entities decoded
 * and whitespace collapsed, in that order, for labels and plain text alike. The joined text is
 * built last, from the finished spans.
 */
#include "style/source_attribution.h"

#include <QRegularExpression>

namespace vme {

namespace {

const QRegularExpression &anchorPattern()
{
    // Groups 1, 2 and 3 hold the href in double quotes, single quotes or bare, and group 4 the
    // label. The label match is lazy, so it stops at the nearest closing tag and two links in a
    // row stay separate.
    static const QRegularExpression pattern(
        QStringLiteral(R"re(<a\b[^>]*?\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))[^>]*>(.*?)</a\s*>)re"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

const QRegularExpression &tagPattern()
{
    static const QRegularExpression pattern(QStringLiteral("<[^>]*>"));
    return pattern;
}

const QRegularExpression &whitespacePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\s+)"));
    return pattern;
}

QString decode(QString text)
{
    // "&amp;" goes last, so an escaped entity stays literal text.
    static const std::pair<const char *, const char *> entities[] = {
        { "&nbsp;", " " },
        { "&copy;", "\u00a9" },
        { "&quot;", "\"" },
        { "&#39;", "'" },
        { "&apos;", "'" },
        { "&lt;", "<" },
        { "&gt;", ">" },
        { "&amp;", "&" },
    };
    for (const auto &[entity, replacement] : entities)
        text.replace(QString::fromUtf8(entity), QString::fromUtf8(replacement));
    return text;
}

QString clean(const QString &fragment)
{
    QString text = fragment;
    // Tags go before entities are decoded, so "&lt;b&gt;" survives as the text "<b>". Each tag
    // becomes a blank so that "a<br>b" reads "a b"; the surplus blanks are collapsed afterwards.
    text.replace(tagPattern(), QStringLiteral(" "));
    text = decode(text);
    text.replace(whitespacePattern(), QStringLiteral(" "));
    return text.trimmed();
}

bool startsWithPunctuation(const QString &text)
{
    static const QString punctuation = QStringLiteral(",.;:!?)]");
    return !text.isEmpty() && punctuation.contains(text.front());
}

} // namespace

QString AttributionSpan::toString() const
{
    QString out = QLatin1Char('"') + text + QLatin1Char('"');
    if (link)
        out += QStringLiteral(" -> ") + *link;
    return out;
}

StyleAttribution StyleAttribution::parse(const QString &html)
{
    StyleAttribution result;
    result.html = html;
    // End of the last anchor handled; the text before it has already been dealt with.
    qsizetype position = 0;
    auto addPlain = [&](const QString &fragment) {
        const QString cleaned = clean(fragment);
        if (!cleaned.isEmpty())
            result.spans.append(AttributionSpan { cleaned, std::nullopt });
    };
    auto matches = anchorPattern().globalMatch(html);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        addPlain(html.mid(position, match.capturedStart() - position));
        // Moved on before the empty-label check below, so a skipped anchor is not picked up again
        // as plain text.
        position = match.capturedEnd();

        QString label = match.captured(4);
        label.replace(tagPattern(), QStringLiteral(" "));
        label = decode(label);
        label.replace(whitespacePattern(), QStringLiteral(" "));
        label = label.trimmed();

        QString href;
        // A group that took no part in the match has a start of -1, which shows which of the three
        // quoting forms was used.
        if (match.capturedStart(1) >= 0)
            href = match.captured(1);
        else if (match.capturedStart(2) >= 0)
            href = match.captured(2);
        else if (match.capturedStart(3) >= 0)
            href = match.captured(3);
        // An anchor with no text left, such as one around an image, is dropped together with its
        // target.
        if (label.isEmpty())
            continue;
        std::optional<QString> link;
        // An empty href leaves the span without a link, but its label is kept.
        if (!href.isEmpty())
            link = decode(href.trimmed());
        result.spans.append(AttributionSpan { label, link });
    }
    // The tail after the last anchor, or the whole fragment when there is none.
    addPlain(html.mid(position));

    for (qsizetype i = 0; i < result.spans.size(); ++i) {
        const QString &spanText = result.spans[i].text;
        // Spans are joined with a blank except before punctuation: "Map", "A" and ", B" become
        // "Map A, B".
        if (i > 0 && !startsWithPunctuation(spanText))
            result.text += QLatin1Char(' ');
        result.text += spanText;
    }
    return result;
}

} // namespace vme
