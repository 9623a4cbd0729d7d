// Writes signed-distance glyph ranges (the glyph PBF format of map styles) from a TrueType font: bitmaps at the
// 24-pixel em with a 3-pixel border, the distance to the glyph outline measured exactly per pixel.
//
// glyph-ranges --font FILE --stack NAME --out DIR [--ranges 0,256,...] [--chars TEXT] [--qrc FILE --qrc-prefix P]
// Every range is written to DIR/NAME/START-END.pbf; --chars keeps only the listed characters (test fixtures).

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRawFont>

#include <cmath>
#include <cstdio>

namespace {

// Also the pixel size the font is loaded at, so outline coordinates are already in bitmap pixels.
constexpr int emSize = 24;
constexpr int border = 3;
constexpr double radius = 8; // distance in pixels spanned by the whole value range
constexpr double cutoff = 0.25; // 1 − the outline's value ÷ 255

// Protobuf base-128 encoding: seven bits per byte, lowest group first, with the high bit set on
// all but the last byte. 300 becomes 0xAC 0x02, and 0 still takes one byte.
void varint(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// The field number sits above the three wire type bits: field 3 with type 2 gives 3 * 8 + 2 = 26.
void tag(QByteArray &out, int field, int wireType)
{
    varint(out, quint64(field) << 3 | quint64(wireType));
}

// The length precedes the content, so a nested message has to be complete before it is passed in
// here.
void bytesField(QByteArray &out, int field, const QByteArray &bytes)
{
    tag(out, field, 2);
    varint(out, quint64(bytes.size()));
    out.append(bytes);
}

void uintField(QByteArray &out, int field, quint64 value)
{
    tag(out, field, 0);
    varint(out, value);
}

void sintField(QByteArray &out, int field, qint64 value)
{
    tag(out, field, 0);
    // Zigzag coding keeps small negative numbers short: -1 becomes 1, 1 becomes 2 and -2 becomes
    // 3. The right shift yields all ones for a negative value and zero otherwise.
    varint(out, quint64((value << 1) ^ (value >> 63)));
}

double segmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a, ap = p - a;
    // This is the squared length, which is what the projection below divides by. Clamping t keeps
    // the nearest point on the segment: from (0,0) to (4,0) with p at (6,0), t is 24 / 16 = 1.5,
    // cut to 1, and the distance is 2. A segment of zero length is treated as the point a.
    const double length = QPointF::dotProduct(ab, ab);
    const double t = length > 0 ? std::clamp(QPointF::dotProduct(ap, ab) / length, 0.0, 1.0) : 0.0;
    const QPointF nearest = a + ab * t;
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

// Builds one glyph message, or returns an empty array when the font has no glyph for the code,
// which rangeFile takes as a signal to leave it out.
QByteArray glyphMessage(const QRawFont &font, char32_t code)
{
    const auto indexes = font.glyphIndexesForString(QString::fromUcs4(&code, 1));
    // Index 0 is the font's missing-glyph shape and must not be written as if it were the
    // character.
    if (indexes.size() != 1 || indexes.first() == 0)
        return {};
    const quint32 index = indexes.first();
    const auto advances = font.advancesForGlyphIndexes(QList<quint32> { index });
    const QPainterPath path = font.pathForGlyph(index);
    const QRectF box = path.boundingRect();
    QByteArray glyph;
    uintField(glyph, 1, code);
    int width = 0, height = 0, left = 0, top = 0;
    // A glyph without ink, such as a space, gets no bitmap but still records its zero size and its
    // advance.
    if (!box.isEmpty()) {
        left = int(std::floor(box.left()));
        const int right = int(std::ceil(box.right()));
        const int upper = int(std::floor(box.top()));
        const int lower = int(std::ceil(box.bottom()));
        width = right - left;
        height = lower - upper;
        // Font y grows downward from the baseline, so upper is negative for ink above it. With
        // upper at -18, top is 18 - 24 = -6.
        top = -upper - emSize;
        const QList<QPolygonF> outlines = path.toSubpathPolygons();
        // The bitmap includes the border on all sides, while the width and height fields written
        // below leave it out: a 10 by 18 glyph stores 16 * 24 = 384 bytes.
        QByteArray bitmap((width + 2 * border) * (height + 2 * border), 0);
        for (int y = 0; y < height + 2 * border; ++y) {
            for (int x = 0; x < width + 2 * border; ++x) {
                // Samples at the pixel centre, shifted so that column and row 0 fall in the
                // border.
                const QPointF p(left - border + x + 0.5, upper - border + y + 0.5);
                double distance = std::numeric_limits<double>::infinity();
                for (const QPolygonF &outline : outlines) {
                    for (qsizetype i = 0; i + 1 < outline.size(); ++i)
                        distance = std::min(distance, segmentDistance(p, outline[i], outline[i + 1]));
                    // Closes a subpath whose last point differs from its first; otherwise the
                    // closing edge would be missing from the distances.
                    if (outline.size() > 1 && outline.first() != outline.last())
                        distance = std::min(distance, segmentDistance(p, outline.last(), outline.first()));
                }
                const double signedDistance = path.contains(p) ? -distance : distance;
                // Distance is negative inside the outline. The edge itself gives 255 - 63.75,
                // rounded to 191; 2 pixels inside reaches 255 and 6 pixels outside reaches 0, with
                // the clamp holding anything further.
                const double value = 255 - 255 * (signedDistance / radius + cutoff);
                bitmap[y * (width + 2 * border) + x] = char(std::clamp(int(std::lround(value)), 0, 255));
            }
        }
        bytesField(glyph, 2, bitmap);
    }
    uintField(glyph, 3, quint64(width));
    uintField(glyph, 4, quint64(height));
    sintField(glyph, 5, left);
    sintField(glyph, 6, top);
    uintField(glyph, 7, quint64(std::lround(advances.value(0).x())));
    return glyph;
}

// Wraps one stack message holding the name, the range label and the glyphs found. A range with no
// glyphs still yields a valid file.
QByteArray rangeFile(const QRawFont &font, const QString &stack, int start, const QString &only)
{
    QByteArray stackMessage;
    bytesField(stackMessage, 1, stack.toUtf8());
    bytesField(stackMessage, 2, QStringLiteral("%1-%2").arg(start).arg(start + 255).toUtf8());
    for (int code = start; code < start + 256; ++code) {
        // Null means no filter, whereas an empty but non-null string would exclude every
        // character.
        if (!only.isNull() && !only.contains(QChar(code)))
            continue;
        if (code < 0x20 || !font.supportsCharacter(char32_t(code)))
            continue;
        const QByteArray glyph = glyphMessage(font, char32_t(code));
        if (!glyph.isEmpty())
            bytesField(stackMessage, 3, glyph);
    }
    QByteArray file;
    bytesField(file, 1, stackMessage);
    return file;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the application object, which picks its platform plugin on
    // construction; this one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption fontOption("font", "TrueType font file.", "file");
    const QCommandLineOption stackOption("stack", "Font stack name.", "name");
    const QCommandLineOption outOption("out", "Output folder.", "dir");
    const QCommandLineOption rangesOption(
        "ranges", "Range starts, comma separated.", "list", "0,256,512,768,1024,1280");
    const QCommandLineOption charsOption("chars", "Only these characters.", "text");
    parser.addOptions({ fontOption, stackOption, outOption, rangesOption, charsOption });
    parser.process(app);
    if (!parser.isSet(fontOption) || !parser.isSet(stackOption) || !parser.isSet(outOption)) {
        std::fprintf(stderr, "glyph-ranges: --font, --stack and --out are required\n");
        return 2;
    }
    // Hinting is turned off so that outlines are not adjusted to the pixel grid before distances
    // are measured.
    const QRawFont font(parser.value(fontOption), emSize, QFont::PreferNoHinting);
    if (!font.isValid()) {
        std::fprintf(stderr, "glyph-ranges: cannot read %s\n", qPrintable(parser.value(fontOption)));
        return 1;
    }
    const QString stack = parser.value(stackOption);
    const QString only = parser.isSet(charsOption) ? parser.value(charsOption) : QString();
    QDir out(parser.value(outOption));
    // Creates the stack's folder under the output folder, along with missing parents, since
    // opening a file for writing creates no folders.
    if (!out.mkpath(stack)) {
        std::fprintf(stderr, "glyph-ranges: cannot create %s\n", qPrintable(out.filePath(stack)));
        return 1;
    }
    for (const QString &item : parser.value(rangesOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int start = item.toInt(&ok);
        // Starts must be multiples of 256; the highest, 0xff00, ends at 0xffff, so every code fits
        // the single QChar used by the filter. A bad start ends the run, but files of earlier
        // ranges stay written.
        if (!ok || start < 0 || start % 256 != 0 || start > 0xff00) {
            std::fprintf(stderr, "glyph-ranges: bad range start %s\n", qPrintable(item));
            return 2;
        }
        QFile file(out.filePath(QStringLiteral("%1/%2-%3.pbf").arg(stack).arg(start).arg(start + 255)));
        if (!file.open(QIODevice::WriteOnly) || file.write(rangeFile(font, stack, start, only)) < 0) {
            std::fprintf(stderr, "glyph-ranges: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
