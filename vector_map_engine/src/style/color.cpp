/*
 * Parses CSS colour text into Color values: hex, rgb and hsl notations, and the named colours.
 * parseCssColor is the entry point and looks in a per-thread cache before calling parse, which
 * normalises the text and picks a parser by its prefix. The functional notations share args,
 * number and alphaOf, and a piece that cannot be read makes the whole colour fail with nullopt.
 */
#include "style/color.h"

#include "style/value.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>

namespace vme {

// Maps 0 to 255 onto 0 to 1, so 51 becomes 0.2. Nothing is clamped here; the parsers in this file
// pass values already in range.
Color Color::fromBytes(int red, int green, int blue, int alpha)
{
    return Color(red / 255.0, green / 255.0, blue / 255.0, alpha / 255.0);
}

namespace {

// The name must be in lower case, because parse lowers its input before the lookup. The colour is
// packed as 0xRRGGBB, without alpha.
struct NamedColor
{
    const char *name;
    unsigned rgb;
};

// CSS Color Module Level 4 named colours (all opaque).
constexpr NamedColor kNamedColors[] = {
    { "aliceblue", 0xf0f8ff },
    { "antiquewhite", 0xfaebd7 },
    { "aqua", 0x00ffff },
    { "aquamarine", 0x7fffd4 },
    { "azure", 0xf0ffff },
    { "beige", 0xf5f5dc },
    { "bisque", 0xffe4c4 },
    { "black", 0x000000 },
    { "blanchedalmond", 0xffebcd },
    { "blue", 0x0000ff },
    { "blueviolet", 0x8a2be2 },
    { "brown", 0xa52a2a },
    { "burlywood", 0xdeb887 },
    { "cadetblue", 0x5f9ea0 },
    { "chartreuse", 0x7fff00 },
    { "chocolate", 0xd2691e },
    { "coral", 0xff7f50 },
    { "cornflowerblue", 0x6495ed },
    { "cornsilk", 0xfff8dc },
    { "crimson", 0xdc143c },
    { "cyan", 0x00ffff },
    { "darkblue", 0x00008b },
    { "darkcyan", 0x008b8b },
    { "darkgoldenrod", 0xb8860b },
    { "darkgray", 0xa9a9a9 },
    { "darkgreen", 0x006400 },
    { "darkgrey", 0xa9a9a9 },
    { "darkkhaki", 0xbdb76b },
    { "darkmagenta", 0x8b008b },
    { "darkolivegreen", 0x556b2f },
    { "darkorange", 0xff8c00 },
    { "darkorchid", 0x9932cc },
    { "darkred", 0x8b0000 },
    { "darksalmon", 0xe9967a },
    { "darkseagreen", 0x8fbc8f },
    { "darkslateblue", 0x483d8b },
    { "darkslategray", 0x2f4f4f },
    { "darkslategrey", 0x2f4f4f },
    { "darkturquoise", 0x00ced1 },
    { "darkviolet", 0x9400d3 },
    { "deeppink", 0xff1493 },
    { "deepskyblue", 0x00bfff },
    { "dimgray", 0x696969 },
    { "dimgrey", 0x696969 },
    { "dodgerblue", 0x1e90ff },
    { "firebrick", 0xb22222 },
    { "floralwhite", 0xfffaf0 },
    { "forestgreen", 0x228b22 },
    { "fuchsia", 0xff00ff },
    { "gainsboro", 0xdcdcdc },
    { "ghostwhite", 0xf8f8ff },
    { "gold", 0xffd700 },
    { "goldenrod", 0xdaa520 },
    { "gray", 0x808080 },
    { "green", 0x008000 },
    { "greenyellow", 0xadff2f },
    { "grey", 0x808080 },
    { "honeydew", 0xf0fff0 },
    { "hotpink", 0xff69b4 },
    { "indianred", 0xcd5c5c },
    { "indigo", 0x4b0082 },
    { "ivory", 0xfffff0 },
    { "khaki", 0xf0e68c },
    { "lavender", 0xe6e6fa },
    { "lavenderblush", 0xfff0f5 },
    { "lawngreen", 0x7cfc00 },
    { "lemonchiffon", 0xfffacd },
    { "lightblue", 0xadd8e6 },
    { "lightcoral", 0xf08080 },
    { "lightcyan", 0xe0ffff },
    { "lightgoldenrodyellow", 0xfafad2 },
    { "lightgray", 0xd3d3d3 },
    { "lightgreen", 0x90ee90 },
    { "lightgrey", 0xd3d3d3 },
    { "lightpink", 0xffb6c1 },
    { "lightsalmon", 0xffa07a },
    { "lightseagreen", 0x20b2aa },
    { "lightskyblue", 0x87cefa },
    { "lightslategray", 0x778899 },
    { "lightslategrey", 0x778899 },
    { "lightsteelblue", 0xb0c4de },
    { "lightyellow", 0xffffe0 },
    { "lime", 0x00ff00 },
    { "limegreen", 0x32cd32 },
    { "linen", 0xfaf0e6 },
    { "magenta", 0xff00ff },
    { "maroon", 0x800000 },
    { "mediumaquamarine", 0x66cdaa },
    { "mediumblue", 0x0000cd },
    { "mediumorchid", 0xba55d3 },
    { "mediumpurple", 0x9370db },
    { "mediumseagreen", 0x3cb371 },
    { "mediumslateblue", 0x7b68ee },
    { "mediumspringgreen", 0x00fa9a },
    { "mediumturquoise", 0x48d1cc },
    { "mediumvioletred", 0xc71585 },
    { "midnightblue", 0x191970 },
    { "mintcream", 0xf5fffa },
    { "mistyrose", 0xffe4e1 },
    { "moccasin", 0xffe4b5 },
    { "navajowhite", 0xffdead },
    { "navy", 0x000080 },
    { "oldlace", 0xfdf5e6 },
    { "olive", 0x808000 },
    { "olivedrab", 0x6b8e23 },
    { "orange", 0xffa500 },
    { "orangered", 0xff4500 },
    { "orchid", 0xda70d6 },
    { "palegoldenrod", 0xeee8aa },
    { "palegreen", 0x98fb98 },
    { "paleturquoise", 0xafeeee },
    { "palevioletred", 0xdb7093 },
    { "papayawhip", 0xffefd5 },
    { "peachpuff", 0xffdab9 },
    { "peru", 0xcd853f },
    { "pink", 0xffc0cb },
    { "plum", 0xdda0dd },
    { "powderblue", 0xb0e0e6 },
    { "purple", 0x800080 },
    { "rebeccapurple", 0x663399 },
    { "red", 0xff0000 },
    { "rosybrown", 0xbc8f8f },
    { "royalblue", 0x4169e1 },
    { "saddlebrown", 0x8b4513 },
    { "salmon", 0xfa8072 },
    { "sandybrown", 0xf4a460 },
    { "seagreen", 0x2e8b57 },
    { "seashell", 0xfff5ee },
    { "sienna", 0xa0522d },
    { "silver", 0xc0c0c0 },
    { "skyblue", 0x87ceeb },
    { "slateblue", 0x6a5acd },
    { "slategray", 0x708090 },
    { "slategrey", 0x708090 },
    { "snow", 0xfffafa },
    { "springgreen", 0x00ff7f },
    { "steelblue", 0x4682b4 },
    { "tan", 0xd2b48c },
    { "teal", 0x008080 },
    { "thistle", 0xd8bfd8 },
    { "tomato", 0xff6347 },
    { "turquoise", 0x40e0d0 },
    { "violet", 0xee82ee },
    { "wheat", 0xf5deb3 },
    { "white", 0xffffff },
    { "whitesmoke", 0xf5f5f5 },
    { "yellow", 0xffff00 },
    { "yellowgreen", 0x9acd32 },
};

// Built on first use and only read afterwards, so threads can share it; the language makes the
// initialisation of a local static thread-safe. "transparent" is added by hand because the packed
// table has no room for an alpha.
const QHash<QString, Color> &namedColors()
{
    static const QHash<QString, Color> table = [] {
        QHash<QString, Color> t;
        t.insert(QStringLiteral("transparent"), Color(0, 0, 0, 0));
        for (const auto &n : kNamedColors)
            t.insert(QString::fromLatin1(n.name),
                Color::fromBytes(int((n.rgb >> 16) & 0xff), int((n.rgb >> 8) & 0xff), int(n.rgb & 0xff)));
        return t;
    }();
    return table;
}

// Accepts lower-case digits only, relying on parse having lowered the text. Returns -1 for
// anything else.
int hexDigit(QChar c)
{
    ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// Takes the digits without the leading '#'. Lengths 3 and 4 are the short forms and 6 and 8 the
// long ones; without alpha digits, the preset 255 keeps the colour opaque.
std::optional<Color> parseHex(QStringView digits)
{
    int bytes[4] = { 0, 0, 0, 255 };
    if (digits.size() == 3 || digits.size() == 4) {
        for (qsizetype i = 0; i < digits.size(); ++i) {
            int d = hexDigit(digits[i]);
            if (d < 0)
                return std::nullopt;
            // Multiplying by 17 doubles the digit: a is 10, and 170 is 0xaa. So f80 gives 255,
            // 136, 0, the same as ff8800.
            bytes[i] = d * 17;
        }
    } else if (digits.size() == 6 || digits.size() == 8) {
        for (qsizetype i = 0; i < digits.size(); i += 2) {
            int hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            bytes[i / 2] = hi * 16 + lo;
        }
    } else {
        return std::nullopt;
    }
    return Color::fromBytes(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Splits what stands between the first '(' and the last ')' at commas, slashes and white space
// alike, so the old and the new CSS syntax give the same list: "rgb(255 0 0 / 50%)" yields four
// pieces. Without a closing bracket lastIndexOf returns -1, which the second test catches.
std::optional<QStringList> args(const QString &text)
{
    qsizetype open = text.indexOf(u'(');
    if (open < 0)
        return std::nullopt;
    qsizetype close = text.lastIndexOf(u')');
    if (close < open)
        return std::nullopt;
    static const QRegularExpression argSeparators(QStringLiteral("[,/\\s]+"));
    return text.mid(open + 1, close - open - 1).split(argSeparators, Qt::SkipEmptyParts);
}

// Reads one argument; infinities do not make a colour.
std::optional<double> number(const QString &piece, double percentScale = 1)
{
    std::optional<double> v;
    if (piece.endsWith(u'%')) {
        v = parseNumberText(piece.left(piece.size() - 1));
        if (v)
            *v = *v / 100 * percentScale;
    } else {
        v = parseNumberText(piece);
    }
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

double clamp01(double v)
{
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// Clamps while the value is still a double, because converting one outside the range of int is
// undefined. Halves round away from zero, so 127.5 becomes 128.
int byteOf(double v)
{
    double r = std::round(v);
    return int(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// A missing fourth piece means opaque, but one that is present and unreadable returns nullopt, so
// the caller rejects the colour instead of guessing.
std::optional<double> alphaOf(const QStringList &pieces)
{
    if (pieces.size() < 4)
        return 1.0;
    auto a = number(pieces[3], 1);
    if (!a)
        return std::nullopt;
    return clamp01(*a);
}

// Channels may mix percentages and plain numbers, and values out of range are clamped by byteOf
// rather than refused. The alpha needs no such clamp, as alphaOf already holds it between 0 and 1.
std::optional<Color> parseRgb(const QString &text)
{
    auto pieces = args(text);
    if (!pieces || pieces->size() < 3)
        return std::nullopt;
    double ch[3];
    for (int i = 0; i < 3; ++i) {
        auto v = number((*pieces)[i], 255);
        if (!v)
            return std::nullopt;
        ch[i] = *v;
    }
    auto a = alphaOf(*pieces);
    if (!a)
        return std::nullopt;
    return Color::fromBytes(byteOf(ch[0]), byteOf(ch[1]), byteOf(ch[2]), int(std::round(*a * 255)));
}

// Converts by chroma: c is the spread between the strongest and weakest channel, x the middle
// channel, and m lifts all three to the wanted lightness. For hsl(120, 100%, 25%), c is 0.5, hp is
// 2, x is 0 and m is 0, giving 0, 128, 0, the same as the named green.
std::optional<Color> parseHsl(const QString &text)
{
    auto pieces = args(text);
    if (!pieces || pieces->size() < 3)
        return std::nullopt;
    QString huePiece = (*pieces)[0];
    huePiece.remove(QStringLiteral("deg"));
    auto hue = number(huePiece, 1);
    auto sat = number((*pieces)[1], 1);
    auto light = number((*pieces)[2], 1);
    auto alpha = alphaOf(*pieces);
    if (!hue || !sat || !light || !alpha)
        return std::nullopt;
    // fmod keeps the sign of its input, so 360 is added and the remainder taken again: -90 becomes
    // 270, and 360 becomes 0. This keeps hp below 6 for the sector choice.
    double h = std::fmod(std::fmod(*hue, 360) + 360, 360);
    double s = clamp01(*sat), l = clamp01(*light);
    double c = (1 - std::fabs(2 * l - 1)) * s;
    double hp = h / 60;
    double x = c * (1 - std::fabs(std::fmod(hp, 2) - 1));
    double r = 0, g = 0, b = 0;
    if (hp < 1) {
        r = c, g = x;
    } else if (hp < 2) {
        r = x, g = c;
    } else if (hp < 3) {
        g = c, b = x;
    } else if (hp < 4) {
        g = x, b = c;
    } else if (hp < 5) {
        r = x, b = c;
    } else {
        r = c, b = x;
    }
    double m = l - c / 2;
    return Color::fromBytes(byteOf((r + m) * 255), byteOf((g + m) * 255), byteOf((b + m) * 255), byteOf(*alpha * 255));
}

// Trimming and lowering here is what lets the helpers and the name table work with lower case
// alone. Names are tried last, after the prefixes that mark the other notations.
std::optional<Color> parse(const QString &input)
{
    const QString text = input.trimmed().toLower();
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith(u'#'))
        return parseHex(QStringView(text).mid(1));
    if (text.startsWith(QLatin1String("rgb")))
        return parseRgb(text);
    if (text.startsWith(QLatin1String("hsl")))
        return parseHsl(text);
    auto it = namedColors().constFind(text);
    if (it == namedColors().constEnd())
        return std::nullopt;
    return *it;
}

// Being thread_local, the table needs no lock, at the price of each thread parsing a colour once
// for itself.
QHash<QString, std::optional<Color>> &cache()
{
    thread_local QHash<QString, std::optional<Color>> instance;
    return instance;
}

} // namespace

// Failures are cached as well, so a bad string in a style is not parsed again on each evaluation.
// The key is the text as given, so "Red" and "red" take two entries with equal results.
std::optional<Color> parseCssColor(const QString &text)
{
    auto &c = cache();
    // Emptying the table at 1024 entries bounds its memory without tracking use. It happens before
    // the lookup, so no iterator into the old contents is left.
    if (c.size() >= 1024)
        c.clear();
    auto it = c.constFind(text);
    if (it != c.constEnd())
        return *it;
    auto result = parse(text);
    c.insert(text, result);
    return result;
}

// Counts the calling thread's entries only, failed texts included.
int cssColorCacheSize()
{
    return int(cache().size());
}

} // namespace vme
