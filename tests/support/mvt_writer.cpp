/*
 * Builds vector tiles (MVT) byte by byte in the protobuf wire format. A caller adds layers, gives
 * them features whose geometry comes from points(), line(), lines() or polygon() and whose
 * properties come from the typed value functions, then calls write(). write() works from the
 * inside out, feature into layer into tile, because a length prefix needs the finished size of
 * what it wraps. Input is encoded without being validated, so rawTags and extraFields can put
 * content into a tile that the property path would not produce. denseTile() drives the same path
 * with pseudo-random features.
 */
#include "support/mvt_writer.h"

#include <cmath>
#include <cstring>
#include <random>

namespace quorvane::test {

// write() uses this to share equal values within a layer. The kind takes part, so intValue(1) and
// uintValue(1) stay separate entries; a NaN never equals itself and gets a new entry each time.
bool MvtWriter::PropertyValue::operator==(const PropertyValue &other) const
{
    return kind == other.kind && text == other.text && number == other.number && integer == other.integer
        && flag == other.flag;
}

MvtWriter::PropertyValue MvtWriter::string(const QString &text)
{
    PropertyValue v;
    v.kind = PropertyValue::String;
    v.text = text;
    return v;
}

// Widening to double is exact, so encodeValue() gets the same float back when it narrows the
// number again.
MvtWriter::PropertyValue MvtWriter::floatValue(float value)
{
    PropertyValue v;
    v.kind = PropertyValue::Float;
    v.number = value;
    return v;
}

MvtWriter::PropertyValue MvtWriter::doubleValue(double value)
{
    PropertyValue v;
    v.kind = PropertyValue::Double;
    v.number = value;
    return v;
}

MvtWriter::PropertyValue MvtWriter::intValue(std::int64_t value)
{
    PropertyValue v;
    v.kind = PropertyValue::Int;
    v.integer = value;
    return v;
}

// Shares the signed field with the other integer kinds. The largest 64-bit value is held as -1 and
// turns back into itself when encodeValue() casts it to unsigned.
MvtWriter::PropertyValue MvtWriter::uintValue(std::uint64_t value)
{
    PropertyValue v;
    v.kind = PropertyValue::UInt;
    v.integer = std::int64_t(value);
    return v;
}

MvtWriter::PropertyValue MvtWriter::sintValue(std::int64_t value)
{
    PropertyValue v;
    v.kind = PropertyValue::SInt;
    v.integer = value;
    return v;
}

MvtWriter::PropertyValue MvtWriter::boolValue(bool value)
{
    PropertyValue v;
    v.kind = PropertyValue::Bool;
    v.flag = value;
    return v;
}

// Takes over the encoded geometry; id and properties are set afterwards through the returned
// reference to the stored feature.
MvtWriter::Feature &MvtWriter::Layer::addFeature(GeomType type, std::vector<std::uint32_t> geometry)
{
    Feature &f = features.emplace_back();
    f.type = type;
    f.geometry = std::move(geometry);
    return f;
}

// denseTile() keeps four of these references while it adds further layers, so m_layers has to be a
// container whose emplace_back leaves existing elements in place.
MvtWriter::Layer &MvtWriter::addLayer(const QString &name, std::uint32_t extent)
{
    Layer &layer = m_layers.emplace_back();
    layer.name = name;
    layer.extent = extent;
    return layer;
}

// Seven bits per byte, lowest group first, with the high bit set on all but the last byte: 300
// becomes AC 02. Zero still gives one byte, and a full 64-bit value takes ten.
QByteArray MvtWriter::varint(std::uint64_t value)
{
    QByteArray out;
    while (value >= 0x80) {
        out.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
    return out;
}

// The wire type fills the low three bits and must stay below 8: field 3 with type 2 gives 26.
// Widening comes first so that a large field number loses no bits in the shift.
QByteArray MvtWriter::tag(std::uint32_t field, std::uint32_t wireType)
{
    return varint((std::uint64_t(field) << 3) | wireType);
}

QByteArray MvtWriter::lengthDelimited(std::uint32_t field, const QByteArray &body)
{
    return tag(field, 2) + varint(std::uint64_t(body.size())) + body;
}

// One tag and one byte length cover all values. An empty list would still write a zero-length
// field, which is why write() checks for emptiness first.
QByteArray MvtWriter::packed(std::uint32_t field, const std::vector<std::uint32_t> &values)
{
    QByteArray body;
    for (std::uint32_t v : values)
        body += varint(v);
    return lengthDelimited(field, body);
}

QByteArray MvtWriter::varintField(std::uint32_t field, std::uint64_t value)
{
    return tag(field, 0) + varint(value);
}

// The field number tells a reader the value's type. Float and double bytes are copied in host
// order, which is the wire's order on a little-endian machine.
QByteArray MvtWriter::encodeValue(const PropertyValue &value)
{
    switch (value.kind) {
    case PropertyValue::String:
        return lengthDelimited(1, value.text.toUtf8());
    case PropertyValue::Float: {
        const float f = float(value.number);
        char bytes[4];
        std::memcpy(bytes, &f, 4);
        return tag(2, 5) + QByteArray(bytes, 4);
    }
    case PropertyValue::Double: {
        char bytes[8];
        std::memcpy(bytes, &value.number, 8);
        return tag(3, 1) + QByteArray(bytes, 8);
    }
    case PropertyValue::Int:
        // A negative value becomes a huge unsigned one and takes ten bytes; SInt keeps small
        // negatives short.
        return varintField(4, std::uint64_t(value.integer));
    case PropertyValue::UInt:
        return varintField(5, std::uint64_t(value.integer));
    case PropertyValue::SInt:
        // Zigzag: the shift by 63 gives all ones for a negative value and zero otherwise, so -2
        // becomes 3 and 2 becomes 4.
        return varintField(6, (std::uint64_t(value.integer) << 1) ^ std::uint64_t(value.integer >> 63));
    case PropertyValue::Bool:
        return varintField(7, value.flag ? 1 : 0);
    }
    return {};
}

QByteArray MvtWriter::write() const
{
    QByteArray tile;
    for (const Layer &layer : m_layers) {
        QByteArray body = lengthDelimited(1, layer.name.toUtf8());
        // Keys and values are numbered per layer, in order of first use. Features (class=a,
        // name=x) and (class=b, name=x) get the tags 0 0 1 1 and 0 2 1 1, with the values stored
        // as a, x, b.
        QList<QString> keys;
        QList<PropertyValue> values;
        for (const Feature &f : layer.features) {
            QByteArray fb;
            // Tests for presence, not value, so an id of 0 is written too.
            if (f.id)
                fb += varintField(1, *f.id);
            std::vector<std::uint32_t> tags;
            // Raw tags replace the properties entirely: the feature's properties then add no keys
            // or values, and the indexes may point at nothing.
            if (f.rawTags) {
                tags = *f.rawTags;
            } else {
                for (const auto &[key, value] : f.properties) {
                    qsizetype k = keys.indexOf(key);
                    if (k < 0) {
                        keys.append(key);
                        k = keys.size() - 1;
                    }
                    qsizetype v = values.indexOf(value);
                    if (v < 0) {
                        values.append(value);
                        v = values.size() - 1;
                    }
                    tags.push_back(std::uint32_t(k));
                    tags.push_back(std::uint32_t(v));
                }
            }
            if (!tags.empty())
                fb += packed(2, tags);
            fb += varintField(3, std::uint64_t(f.type));
            if (!f.geometry.empty())
                fb += packed(4, f.geometry);
            // Appended verbatim, so these bytes must already be complete encoded fields.
            fb += f.extraFields;
            body += lengthDelimited(2, fb);
        }
        // The lists are complete only once the features have been encoded. Their order must stay
        // as it is, since the tags refer to positions.
        for (const QString &key : keys)
            body += lengthDelimited(3, key.toUtf8());
        for (const PropertyValue &value : values)
            body += lengthDelimited(4, encodeValue(value));
        body += varintField(5, layer.extent);
        body += varintField(15, layer.version);
        body += layer.extraFields;
        tile += lengthDelimited(3, body);
    }
    return tile;
}

// A single move command carries the count for all points, and each point is relative to the one
// before: (5,7), (3,2) is stored as the steps 5 7 -2 -5.
std::vector<std::uint32_t> MvtWriter::points(const QList<Pt> &pts)
{
    std::vector<std::uint32_t> out { command(1, std::uint32_t(pts.size())) };
    std::int64_t cx = 0, cy = 0;
    for (const Pt &p : pts) {
        out.push_back(zigzag(p.first - cx));
        out.push_back(zigzag(p.second - cy));
        cx = p.first;
        cy = p.second;
    }
    return out;
}

namespace {
// Appends one line or ring: a move to the first point, then one line command counting the rest. cx
// and cy carry the cursor from run to run, as a later part starts relative to the end of the
// previous one. An empty run leaves both output and cursor alone.
void appendRun(
    std::vector<std::uint32_t> &out, const QList<MvtWriter::Pt> &pts, std::int64_t &cx, std::int64_t &cy, bool close)
{
    if (pts.isEmpty())
        return;
    out.push_back(MvtWriter::command(1, 1));
    out.push_back(MvtWriter::zigzag(pts[0].first - cx));
    out.push_back(MvtWriter::zigzag(pts[0].second - cy));
    cx = pts[0].first;
    cy = pts[0].second;
    if (pts.size() > 1) {
        out.push_back(MvtWriter::command(2, std::uint32_t(pts.size() - 1)));
        for (qsizetype i = 1; i < pts.size(); ++i) {
            out.push_back(MvtWriter::zigzag(pts[i].first - cx));
            out.push_back(MvtWriter::zigzag(pts[i].second - cy));
            cx = pts[i].first;
            cy = pts[i].second;
        }
    }
    // Closing takes no coordinates and leaves the cursor on the last point given, so a ring is
    // passed without repeating its first point.
    if (close)
        out.push_back(MvtWriter::command(7, 1));
}
} // namespace

std::vector<std::uint32_t> MvtWriter::line(const QList<Pt> &part)
{
    return lines({ part });
}

std::vector<std::uint32_t> MvtWriter::lines(const QList<QList<Pt>> &parts)
{
    // Stays empty when no part has points, and write() then leaves the geometry field out.
    std::vector<std::uint32_t> out;
    std::int64_t cx = 0, cy = 0;
    for (const auto &part : parts)
        appendRun(out, part, cx, cy, false);
    return out;
}

std::vector<std::uint32_t> MvtWriter::polygon(const QList<QList<Pt>> &rings)
{
    std::vector<std::uint32_t> out;
    std::int64_t cx = 0, cy = 0;
    for (const auto &ring : rings)
        appendRun(out, ring, cx, cy, true);
    return out;
}

// The seed fixes the sequence of draws, so a repeated call gives the same tile; another standard
// library may map the draws to other numbers. Adding, removing or reordering a coord() call
// changes everything generated after it.
QByteArray MvtWriter::denseTile(int vertices, std::uint32_t seed)
{
    std::mt19937 random(seed);
    auto coord = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    static const char *classes[] = { "residential", "primary", "secondary", "tertiary", "service", "track" };
    MvtWriter writer;
    Layer &buildings = writer.addLayer(QStringLiteral("building"));
    Layer &roads = writer.addLayer(QStringLiteral("transportation"));
    Layer &water = writer.addLayer(QStringLiteral("water"));
    Layer &pois = writer.addLayer(QStringLiteral("poi"));
    int made = 0;
    std::uint64_t id = 1;
    // Features are added whole, so the total can pass the target by up to 239 points, when a lake
    // of 240 is added one short of it. A target of 0 gives four layers without features.
    while (made < vertices) {
        // Out of ten draws, four make a building, three a road, one a lake and two a single point.
        const int pick = coord(0, 9);
        if (pick < 4) {
            // A small building: one ring of 5 to 12 points around a centre.
            const int cx = coord(0, 4096), cy = coord(0, 4096), n = coord(5, 12);
            QList<Pt> ring;
            for (int i = 0; i < n; ++i) {
                const double a = -2 * 3.14159265358979 * i / n;
                // The cast cuts towards zero: with n = 8, the second point lies at +63, -63 from
                // the centre. Points may fall outside 0 to 4096.
                ring.append({ cx + std::int64_t(90 * std::cos(a)), cy + std::int64_t(90 * std::sin(a)) });
            }
            Feature &f = buildings.addFeature(Polygon, polygon({ ring }));
            f.id = id++;
            f.properties.append({ QStringLiteral("render_height"), intValue(coord(3, 60)) });
            f.properties.append({ QStringLiteral("colour"), string(QStringLiteral("#%1").arg(coord(0, 15), 0, 16)) });
            made += n;
        } else if (pick < 7) {
            // A road of 10 to 60 points.
            const int n = coord(10, 60);
            QList<Pt> part;
            int x = coord(0, 4096), y = coord(0, 4096);
            for (int i = 0; i < n; ++i) {
                // Each step starts from the last point, so a road can wander out of the tile.
                x += coord(-300, 300);
                y += coord(-300, 300);
                part.append({ x, y });
            }
            Feature &f = roads.addFeature(LineString, line(part));
            f.id = id++;
            f.properties.append({ QStringLiteral("class"), string(QString::fromLatin1(classes[coord(0, 5)])) });
            f.properties.append({ QStringLiteral("name"), string(QStringLiteral("Calle %1").arg(coord(1, 400))) });
            f.properties.append({ QStringLiteral("oneway"), boolValue(coord(0, 1) == 1) });
            f.properties.append({ QStringLiteral("layer"), sintValue(coord(-2, 2)) });
            made += n;
        } else if (pick < 8) {
            // A lake with an island: an outer ring and a hole.
            const int cx = coord(300, 3800), cy = coord(300, 3800), n = coord(40, 120);
            const int r = coord(300, 2000);
            QList<Pt> outer, hole;
            for (int i = 0; i < n; ++i) {
                const double a = -2 * 3.14159265358979 * i / n;
                outer.append({ cx + std::int64_t(r * std::cos(a)), cy + std::int64_t(r * std::sin(a)) });
                // Prepending reverses the order, so the hole winds the opposite way to the outer
                // ring. r / 4 is an integer division: 1001 gives 250.
                hole.prepend({ cx + std::int64_t(r / 4 * std::cos(a)), cy + std::int64_t(r / 4 * std::sin(a)) });
            }
            Feature &f = water.addFeature(Polygon, polygon({ outer, hole }));
            f.id = id++;
            f.properties.append({ QStringLiteral("class"), string(QStringLiteral("lake")) });
            f.properties.append({ QStringLiteral("area"), doubleValue(coord(1000, 90000) / 7.0) });
            made += 2 * n;
        } else {
            Feature &f = pois.addFeature(Point, points({ { coord(0, 4096), coord(0, 4096) } }));
            f.id = id++;
            f.properties.append({ QStringLiteral("name"), string(QStringLiteral("Lugar %1").arg(id)) });
            f.properties.append({ QStringLiteral("rank"), uintValue(std::uint64_t(coord(1, 30))) });
            // Eighths are exact in a float, so a reader can compare the score without a tolerance.
            f.properties.append({ QStringLiteral("score"), floatValue(float(coord(0, 100)) / 8) });
            made += 1;
        }
    }
    return writer.write();
}

} // namespace quorvane::test
