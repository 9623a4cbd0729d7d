#pragma once

// Writes vector tiles (Mapbox Vector Tile 2.1 on the protobuf wire format) for tests and benchmarks: layers,
// features with ids, typed property values and point, line and polygon geometry. The low-level helpers also write
// broken tiles (raw fields, bad commands, wrong lengths).
//
//     MvtWriter writer;
//     auto &roads = writer.addLayer("roads");
//     auto &f = roads.addFeature(MvtWriter::LineString, MvtWriter::line({ { 0, 0 }, { 10, 0 } }));
//     f.id = 7;
//     f.properties.append({ "class", MvtWriter::string("primary") });
//     QByteArray tile = writer.write();

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <list>
#include <optional>
#include <vector>

namespace quorvane::test {

class MvtWriter
{
public:
    // Any number may be written (malformed tiles carry unknown types), so the type is a full 32-bit value.
    enum GeomType : std::uint32_t { Unknown = 0, Point = 1, LineString = 2, Polygon = 3 };

    // One typed value message.
    struct PropertyValue
    {
        enum Kind { String, Float, Double, Int, UInt, SInt, Bool };
        Kind kind = String;
        QString text;
        double number = 0;
        std::int64_t integer = 0;
        bool flag = false;

        bool operator==(const PropertyValue &other) const;
    };
    static PropertyValue string(const QString &text);
    static PropertyValue floatValue(float value);
    static PropertyValue doubleValue(double value);
    static PropertyValue intValue(std::int64_t value);
    static PropertyValue uintValue(std::uint64_t value);
    static PropertyValue sintValue(std::int64_t value);
    static PropertyValue boolValue(bool value);

    struct Feature
    {
        std::optional<std::uint64_t> id;
        GeomType type = Unknown;
        std::vector<std::uint32_t> geometry;
        QList<QPair<QString, PropertyValue>> properties;
        // Tags written as given instead of from `properties` (for out-of-range indices).
        std::optional<std::vector<std::uint32_t>> rawTags;
        // Written after the known fields.
        QByteArray extraFields;
    };

    struct Layer
    {
        QString name;
        std::uint32_t extent = 4096;
        std::uint32_t version = 2;
        std::list<Feature> features;
        // Written after the standard fields.
        QByteArray extraFields;

        Feature &addFeature(GeomType type, std::vector<std::uint32_t> geometry);
    };

    Layer &addLayer(const QString &name, std::uint32_t extent = 4096);
    QByteArray write() const;

    // Geometry commands. Coordinates are absolute; the commands carry zigzag-encoded deltas.
    using Pt = QPair<std::int64_t, std::int64_t>;
    static std::uint32_t command(std::uint32_t id, std::uint32_t count) { return (count << 3) | id; }
    static std::uint32_t zigzag(std::int64_t value) { return std::uint32_t((value << 1) ^ (value >> 63)); }
    // MoveTo with every point.
    static std::vector<std::uint32_t> points(const QList<Pt> &pts);
    // Each part: MoveTo, LineTo.
    static std::vector<std::uint32_t> line(const QList<Pt> &part);
    static std::vector<std::uint32_t> lines(const QList<QList<Pt>> &parts);
    // Each ring (without the closing point): MoveTo, LineTo, ClosePath.
    static std::vector<std::uint32_t> polygon(const QList<QList<Pt>> &rings);

    // Wire-format pieces for hand-made (broken) tiles.
    static QByteArray varint(std::uint64_t value);
    static QByteArray tag(std::uint32_t field, std::uint32_t wireType);
    static QByteArray lengthDelimited(std::uint32_t field, const QByteArray &body);
    static QByteArray packed(std::uint32_t field, const std::vector<std::uint32_t> &values);
    static QByteArray varintField(std::uint32_t field, std::uint64_t value);
    static QByteArray encodeValue(const PropertyValue &value);

    // A dense real-size tile: several layers of polygons, lines and points with typed properties, about
    // `vertices` vertices in all. Deterministic for a seed.
    static QByteArray denseTile(int vertices, std::uint32_t seed = 1);

private:
    std::list<Layer> m_layers;
};

} // namespace quorvane::test
