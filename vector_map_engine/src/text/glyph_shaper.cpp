/*
 * Turns one label text into glyphs placed line by line. shapeGlyphs looks up a glyph for each code
 * unit, breakLines cuts the entries into lines, lineWidth trims and measures each line, and a pen
 * then walks the lines to fill the parallel lists of the result. Em lengths are multiplied by 24
 * on entry, so all later arithmetic is in pixels of the 24-pixel em. The result is handed out as
 * const and shared; justified copies it and shifts the copy instead of shaping again.
 */
#include "text/glyph_shaper.h"

#include <cmath>
#include <limits>

namespace vme {

using detail::ShapingEntry;

namespace {

bool isSpace(const ShapingEntry &e)
{
    return e.code == u' ';
}

bool breaksAfter(char16_t c)
{
    switch (c) {
    case u' ':
    case u'&':
    case u'(':
    case u')':
    case u'+':
    case u'-':
    case u'/':
    case 0x00ad:
    case 0x00b7:
    case 0x200b:
    case 0x2010:
    case 0x2013:
        return true;
    default:
        return false;
    }
}

// Trims leading spaces and glyph-less entries off the line in place; the width leaves trailing ones out.
double lineWidth(QList<ShapingEntry> &line, double spacing)
{
    qsizetype first = 0;
    while (first < line.size() && (isSpace(line[first]) || !line[first].glyph))
        ++first;
    if (first > 0)
        line.remove(0, first);
    qsizetype last = line.size();
    while (last > 0 && (isSpace(line[last - 1]) || !line[last - 1].glyph))
        --last;
    double width = 0;
    int counted = 0;
    for (qsizetype i = 0; i < last; ++i) {
        if (line[i].glyph) {
            width += line[i].glyph->advance + spacing;
            ++counted;
        }
    }
    // Spacing was added after every glyph, so the last one's is taken back: advances 10 and 12
    // with spacing 2 give 12 + 14 - 2 = 24.
    return counted == 0 ? 0.0 : width - spacing;
}

} // namespace

namespace detail {

QList<std::pair<int, double>> breakCandidates(const QList<ShapingEntry> &entries, bool hasMaxWidth)
{
    QList<std::pair<int, double>> candidates;
    const qsizetype n = entries.size();
    // Stops before the last entry, so entries[j + 1] exists and no candidate starts an empty line
    // at the end.
    for (qsizetype j = 0; j + 1 < n; ++j) {
        const char16_t c = entries[j].code;
        if (c == u'\n') {
            // badness adds the penalty times its own size, here -100 million, which outweighs
            // ordinary raggedness and makes the line feed a forced break.
            candidates.append({ int(j + 1), -10000.0 });
        } else if (hasMaxWidth && breaksAfter(c)) {
            double penalty = c == u'(' ? 50.0 : 0.0;
            if (entries[j + 1].code == u')')
                penalty += 50.0;
            candidates.append({ int(j + 1), penalty });
        }
    }
    return candidates;
}

QList<QList<ShapingEntry>> breakLines(
    const QList<ShapingEntry> &entries, std::optional<double> maxWidth, double spacing)
{
    const qsizetype n = entries.size();
    const auto candidates = breakCandidates(entries, maxWidth.has_value());
    if (candidates.isEmpty())
        return { entries };
    // prefix[i] is the width of the entries before i without spaces, so a line from a to b
    // measures prefix[b] - prefix[a]. The total below does count spaces.
    QList<double> prefix(n + 1, 0.0);
    double total = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto &e = entries[i];
        const double w = e.glyph ? e.glyph->advance + spacing : 0.0;
        prefix[i + 1] = prefix[i] + (e.glyph && !isSpace(e) ? w : 0.0);
        total += w;
    }
    if (maxWidth) {
        bool forced = false;
        for (const auto &c : candidates)
            forced = forced || c.second < 0;
        if (total <= *maxWidth && !forced)
            return { entries };
    }
    // Aims at lines of equal width instead of full ones: a total of 250 with a limit of 100 needs
    // 3 lines, so the target is 83.3.
    const double target = maxWidth ? total / std::max(1.0, std::ceil(total / *maxWidth)) : total;
    auto badness = [target](double w, double penalty, bool last) {
        const double d = (w - target) * (w - target);
        // A short last line costs half and a long one double: with target 80, width 60 costs 200
        // and width 100 costs 800.
        if (last)
            return w >= target ? d * 2 : d / 2;
        return d + std::abs(penalty) * penalty;
    };
    const qsizetype count = candidates.size() + 1;
    QList<double> best(count);
    QList<qsizetype> previous(count, -1);
    for (qsizetype i = 0; i < count; ++i) {
        const bool last = i == candidates.size();
        const int position = last ? int(n) : candidates[i].first;
        const double penalty = last ? 0.0 : candidates[i].second;
        const double x = prefix[position];
        // Starts from the cost of one line reaching back to the start of the text; the loop then
        // tries every earlier candidate as the previous break. On equal cost the later one wins.
        best[i] = badness(x, penalty, last);
        for (qsizetype k = 0; k < i; ++k) {
            const double cost = best[k] + badness(x - prefix[candidates[k].first], penalty, last);
            if (cost <= best[i]) {
                best[i] = cost;
                previous[i] = k;
            }
        }
    }
    QList<int> cuts;
    // Follows the chosen breaks back from the end of the text; -1 marks a line that starts at the
    // first entry.
    for (qsizetype i = previous[count - 1]; i >= 0; i = previous[i])
        cuts.prepend(candidates[i].first);
    QList<QList<ShapingEntry>> lines;
    int start = 0;
    for (int cut : cuts) {
        lines.append(entries.mid(start, cut - start));
        start = cut;
    }
    lines.append(entries.mid(start));
    return lines;
}

} // namespace detail

std::shared_ptr<const ShapedGlyphs> shapeGlyphs(const QString &text, const GlyphLookup &lookup,
    std::optional<double> maxWidthEms, double justify, double letterSpacingEms, double lineHeightEms)
{
    const std::optional<double> maxWidth = maxWidthEms ? std::optional<double>(*maxWidthEms * 24) : std::nullopt;
    const double spacing = letterSpacingEms * 24;
    const double lineHeight = lineHeightEms * 24;
    QList<ShapingEntry> entries;
    entries.reserve(text.size());
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\n' || c == 0x200b) {
            entries.append({ c, nullptr });
            continue;
        }
        const SdfGlyph *glyph = lookup(c);
        if (!glyph)
            return nullptr;
        entries.append({ c, glyph });
    }
    auto lines = detail::breakLines(entries, maxWidth, spacing);
    auto shaped = std::make_shared<ShapedGlyphs>();
    shaped->lineWidths.reserve(lines.size());
    double widest = 0;
    for (auto &line : lines) {
        const double w = lineWidth(line, spacing);
        shaped->lineWidths.append(float(w));
        widest = std::max(widest, w);
    }
    shaped->glyphs.reserve(entries.size());
    shaped->positions.reserve(entries.size() * 2);
    shaped->lineOf.reserve(entries.size());
    for (qsizetype j = 0; j < lines.size(); ++j) {
        double x = (widest - shaped->lineWidths[j]) * justify;
        const double y = (double(j) + 0.5) * lineHeight;
        for (const auto &e : std::as_const(lines[j])) {
            if (!e.glyph)
                continue;
            if (e.glyph->hasBitmap()) {
                shaped->glyphs.append(*e.glyph);
                shaped->positions.append(float(x));
                shaped->positions.append(float(y));
                shaped->lineOf.append(quint16(std::min<qsizetype>(j, 0xffff)));
            }
            // The pen also moves for glyphs without a bitmap, such as spaces, which are left out
            // of the lists.
            x += e.glyph->advance + spacing;
        }
    }
    shaped->width = widest;
    shaped->lineCount = int(lines.size());
    shaped->height = shaped->lineCount * lineHeight;
    shaped->justify = justify;
    return shaped;
}

std::shared_ptr<const ShapedGlyphs> ShapedGlyphs::justified(
    const std::shared_ptr<const ShapedGlyphs> &self, double factor) const
{
    if (factor == justify || lineCount <= 1)
        return self;
    auto moved = std::make_shared<ShapedGlyphs>(*this);
    moved->justify = factor;
    // Only the difference of the factors is applied: a line of 60 in a block of 100 going from 0.5
    // to 1 moves by 40 × 0.5 = 20.
    for (qsizetype i = 0; i < glyphs.size(); ++i)
        moved->positions[i * 2] = float(positions[i * 2] + (width - lineWidths[lineOf[i]]) * (factor - justify));
    return moved;
}

} // namespace vme
