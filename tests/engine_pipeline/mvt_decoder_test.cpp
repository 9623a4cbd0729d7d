/*
 * Checks decodeMvt() on tiles assembled with MvtWriter, from single geometry commands up to whole
 * layers, and compares rings, bounds, ids, properties and error texts with values worked out
 * beforehand. Slots ending in _data fill a table, and the slot of the plain name runs once for
 * each of its rows. Several checks decode the same bytes twice, once with rings built in the pass
 * and once without, then call decodeGeometry() and expect the same result. Others drop the bytes
 * or the layers before reading, so the decoded data must keep alive whatever it refers to.
 */
#include "engine_pipeline_tests.h"

#include "mvt/mvt_decoder.h"
#include "support/mvt_writer.h"

#include <QTest>

#include <algorithm>

using namespace vme;
using quorvane::test::MvtWriter;

using Rings = QList<QList<float>>;
// The tables hold command vectors in a column, and QTest::addColumn needs a metatype for the
// column's type.
Q_DECLARE_METATYPE(std::vector<std::uint32_t>)

namespace {

// Copies the runs into plain lists that QCOMPARE can compare by value, each a flat x, y, x, y
// sequence. It dereferences the rings pointer, so a feature decoded without geometry must go
// through decodeGeometry() first.
Rings ringsOf(const MvtFeature &feature)
{
    Rings out;
    for (const auto &ring : *feature.rings)
        out.append(QList<float>(ring.begin(), ring.end()));
    return out;
}

// The geometry goes in as raw command integers, so a test can also write sequences that are not
// valid for the type.
QByteArray oneFeatureTile(MvtWriter::GeomType type, std::vector<std::uint32_t> geometry)
{
    MvtWriter writer;
    writer.addLayer(QStringLiteral("l")).addFeature(type, std::move(geometry));
    return writer.write();
}

// Field 3 of a tile holds a layer. The body is taken as it is, which lets tests wrap broken or
// empty layers too.
QByteArray layerOf(const QByteArray &body)
{
    return MvtWriter::lengthDelimited(3, body);
}

// `value` as a varint of at least `length` bytes: the bytes past its own length go on and carry zeros.
QByteArray paddedVarint(std::uint64_t value, int length)
{
    QByteArray out;
    // With value 5 and length 3 this gives 85 80 00: two bytes with the continuation bit, then a
    // closing zero. A length of 0 adds no padding, so 300 becomes AC 02.
    for (int i = 0; i < length - 1 || value >= 0x80; ++i) {
        out.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
    return out;
}

} // namespace

class MvtDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyInputAndLayerDefaults()
    {
        // No bytes at all make a valid tile without layers, not a format error.
        QCOMPARE(decodeMvt(QByteArray()).layers.size(), std::size_t(0));
        // A layer with an empty body is still kept. Its name stays empty and its extent falls back
        // to 4096.
        const MvtTile tile = decodeMvt(layerOf(QByteArray()));
        QCOMPARE(tile.layers.size(), std::size_t(1));
        QCOMPARE(tile.layers[0].name, QString());
        QCOMPARE(tile.layers[0].extent, std::int64_t(4096));
        QVERIFY(tile.layers[0].features.empty());
    }

    void geometry_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<std::vector<std::uint32_t>>("commands");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<Rings>("rings");
        // Parameters are deltas from the cursor in zigzag form, so zz(-2) is 3. A command integer
        // carries its id in the low three bits and its count above them, so cmd(1, 3) is 25.
        auto zz = &MvtWriter::zigzag;
        auto cmd = &MvtWriter::command;

        // The deltas (1,2), (1,1) and (-2,0) add up to the points (1,2), (2,3) and (0,3), which
        // share one run instead of getting one each.
        QTest::newRow("multipoint is one run")
            << 1 << std::vector<std::uint32_t> { cmd(1, 3), zz(1), zz(2), zz(1), zz(1), zz(-2), zz(0) } << true
            << Rings { { 1, 2, 2, 3, 0, 3 } };
        // The cursor carries over between parts: the second moveto adds (0,5) to the line's end at
        // (5,0) and so starts at (5,5), not at (0,5).
        QTest::newRow("two line parts") << 2
                                        << std::vector<std::uint32_t> { cmd(1, 1), zz(0), zz(0), cmd(2, 1), zz(5),
                                               zz(0), cmd(1, 1), zz(0), zz(5), cmd(2, 2), zz(1), zz(0), zz(0), zz(1) }
                                        << true << Rings { { 0, 0, 5, 0 }, { 5, 5, 6, 5, 6, 6 } };
        // The first point, (1,1), forms a part of one point and is dropped, but it still moves the
        // cursor, so the line starts at (1,1) + (2,2) = (3,3).
        QTest::newRow("moveto of two keeps only the last point's part")
            << 2 << std::vector<std::uint32_t> { cmd(1, 2), zz(1), zz(1), zz(2), zz(2), cmd(2, 1), zz(1), zz(0) }
            << true << Rings { { 3, 3, 4, 3 } };
        // The first ring has only two points and is discarded, yet the cursor stays at its last
        // point, (4,0). Closing a ring does not return the cursor to the ring's start, so the next
        // ring begins at (4,0).
        QTest::newRow("short polygon ring discarded")
            << 3
            << std::vector<std::uint32_t> { cmd(1, 1), zz(0), zz(0), cmd(2, 1), zz(4), zz(0), cmd(7, 1), cmd(1, 1),
                   zz(0), zz(0), cmd(2, 2), zz(4), zz(0), zz(0), zz(4), cmd(7, 1) }
            << true << Rings { { 4, 0, 8, 0, 8, 4 } };
        // When no ring is left the feature itself goes, so a kept feature never has an empty ring
        // list here.
        QTest::newRow("polygon without a full ring dropped")
            << 3 << std::vector<std::uint32_t> { cmd(1, 1), zz(0), zz(0), cmd(2, 1), zz(4), zz(0), cmd(7, 1) } << false
            << Rings {};
        // The moveto that follows does not rescue the feature: a bad start drops it whole.
        QTest::newRow("lineto first drops the feature")
            << 2 << std::vector<std::uint32_t> { cmd(2, 1), zz(1), zz(1), cmd(1, 1), zz(0), zz(0) } << false
            << Rings {};
        // The line from (0,0) to (1,1) is already complete when the unknown command comes, and it
        // is dropped along with the rest.
        QTest::newRow("command 3 drops the feature")
            << 2 << std::vector<std::uint32_t> { cmd(1, 1), zz(0), zz(0), cmd(2, 1), zz(1), zz(1), cmd(3, 1) } << false
            << Rings {};
        // The count of 9 is ignored and the ring closes once. The start point is not repeated at
        // the end of the run, so the three points give six floats.
        QTest::newRow("closepath with any count")
            << 3
            << std::vector<std::uint32_t> { cmd(1, 1), zz(0), zz(0), cmd(2, 2), zz(4), zz(0), zz(0), zz(4), cmd(7, 9) }
            << true << Rings { { 0, 0, 4, 0, 4, 4 } };
        // The command claims five points but only three pairs follow. Those three are kept and the
        // feature is not treated as broken.
        QTest::newRow("count beyond the data is cut short")
            << 1 << std::vector<std::uint32_t> { cmd(1, 5), zz(1), zz(1), zz(1), zz(1), zz(1), zz(1) } << true
            << Rings { { 1, 1, 2, 2, 3, 3 } };
        // The first ring's shoelace sum is -100, so it is reversed. The second ring's sum is +1,
        // and it is reversed as well: the first ring decides for both, which keeps their windings
        // opposite to each other.
        QTest::newRow("counter-clockwise first ring reverses every ring")
            << 3 << MvtWriter::polygon({ { { 0, 0 }, { 0, 10 }, { 10, 10 } }, { { 2, 2 }, { 3, 2 }, { 3, 3 } } })
            << true << Rings { { 10, 10, 0, 10, 0, 0 }, { 3, 3, 3, 2, 2, 2 } };
        // Here the shoelace sum is +100, the sign that needs no reversal with y pointing down.
        QTest::newRow("clockwise first ring unchanged")
            << 3 << MvtWriter::polygon({ { { 0, 0 }, { 10, 0 }, { 10, 10 } } }) << true
            << Rings { { 0, 0, 10, 0, 10, 10 } };
        // Points on one line give a sum of 0, which must not count as the sign that reverses.
        QTest::newRow("all rings of zero area unchanged")
            << 3 << MvtWriter::polygon({ { { 0, 0 }, { 5, 0 }, { 10, 0 } } }) << true
            << Rings { { 0, 0, 5, 0, 10, 0 } };
        // A moveto with count 0 takes no parameters, and for the point type the lineto's (3,4) is
        // still collected as a point.
        QTest::newRow("points after a moveto of none")
            << 1 << std::vector<std::uint32_t> { cmd(1, 0), cmd(2, 1), zz(3), zz(4) } << true << Rings { { 3, 4 } };
        // The same commands as in the row above, now with the line type, leave nothing to keep.
        QTest::newRow("line moveto of none then lineto dropped")
            << 2 << std::vector<std::uint32_t> { cmd(1, 0), cmd(2, 1), zz(3), zz(4) } << false << Rings {};
        // Closing adds no point to a line and does not end the part, so the lineto continues from
        // (0,0) to (2,0). The last moveto leaves a single point, (2,1), which is dropped.
        QTest::newRow("line part after a closepath") << 2
                                                     << std::vector<std::uint32_t> { cmd(1, 1), zz(0), zz(0), cmd(7, 1),
                                                            cmd(2, 1), zz(2), zz(0), cmd(1, 1), zz(0), zz(1) }
                                                     << true << Rings { { 0, 0, 2, 0 } };
        QTest::newRow("type 7 is unknown") << 7 << MvtWriter::points({ { 1, 1 } }) << false << Rings {};
        QTest::newRow("type 0 is unknown") << 0 << MvtWriter::points({ { 1, 1 } }) << false << Rings {};
        QTest::newRow("empty geometry") << 1 << std::vector<std::uint32_t> {} << false << Rings {};
        // This is the largest count that fits in a command, 536870911 points. Only one pair
        // follows, so memory must be sized by the data present and not by the claim.
        QTest::newRow("huge count claim")
            << 1 << std::vector<std::uint32_t> { cmd(1, (1u << 29) - 1), zz(7), zz(8) } << true << Rings { { 7, 8 } };
    }

    void geometry()
    {
        QFETCH(int, type);
        QFETCH(std::vector<std::uint32_t>, commands);
        QFETCH(bool, kept);
        QFETCH(Rings, rings);
        const QByteArray bytes = oneFeatureTile(MvtWriter::GeomType(type), commands);
        const MvtTile tile = decodeMvt(bytes);
        QCOMPARE(tile.layers.size(), std::size_t(1));
        // A dropped feature leaves its layer in place with no features, which is why the layer
        // count above is 1 for both outcomes.
        QCOMPARE(tile.layers[0].features.size(), std::size_t(kept ? 1 : 0));
        if (kept)
            QCOMPARE(ringsOf(tile.layers[0].features[0]), rings);
        // Decoded without geometry, the same features are kept, and their rings come when asked for.
        MvtTile lazy = decodeMvt(bytes, false);
        // Whether a feature is kept has to be settled in the first pass, although no rings are
        // built in it. Otherwise feature positions would shift when the geometry is decoded later.
        QCOMPARE(lazy.layers.at(0).features.size(), std::size_t(kept ? 1 : 0));
        if (kept) {
            // A null rings pointer is the sign that geometry is still to be built;
            // decodeGeometry() fills it in for the layer's features.
            QVERIFY(!lazy.layers[0].features[0].rings);
            lazy.layers[0].decodeGeometry();
            QCOMPARE(ringsOf(lazy.layers[0].features[0]), rings);
            // The bounds are compared only after decodeGeometry(), since the lazy pass need not
            // have them ready.
            QCOMPARE(lazy.layers[0].features[0].minX, tile.layers[0].features[0].minX);
            QCOMPARE(lazy.layers[0].features[0].maxY, tile.layers[0].features[0].maxY);
        }
    }

    void packedValuesOfEveryLength_data()
    {
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("longest");
        QTest::addColumn<quint64>("above32");
        QTest::addColumn<bool>("atTheEnd");
        // With deltas below 200 in size the zigzag values stay below 400, so each takes one or two
        // bytes. A longest of 0 means no padding.
        QTest::newRow("one and two bytes") << 200 << 0 << quint64(0) << false;
        QTest::newRow("one and two bytes at the tile's end") << 200 << 0 << quint64(0) << true;
        QTest::newRow("up to five bytes") << (1 << 27) << 0 << quint64(0) << false;
        QTest::newRow("padded up to twenty bytes") << 300 << 20 << quint64(0) << false;
        QTest::newRow("padded at the tile's end") << 300 << 20 << quint64(0) << true;
        // Bit 35 is set in every third value and makes it six bytes long. The points must come out
        // as if it were absent, because only the low 32 bits count.
        QTest::newRow("bits past 32 dropped") << 300 << 0 << (quint64(1) << 35) << false;
    }

    void packedValuesOfEveryLength()
    {
        QFETCH(int, scale);
        QFETCH(int, longest);
        QFETCH(quint64, above32);
        QFETCH(bool, atTheEnd);
        // A multipoint of an odd number of points whose values take from one to many bytes, in an order that puts
        // value boundaries everywhere.
        const int count = 97;
        // One moveto claims all 97 points, so 194 coordinate values follow it as a single packed
        // run.
        QByteArray commands = MvtWriter::varint(MvtWriter::command(1, count));
        QList<float> expected;
        std::int64_t x = 0, y = 0;
        for (int k = 0; k < 2 * count; ++k) {
            // The sign flips after every two values, so x and y both move up and down. With scale
            // 200 the deltas run 0, 119, -38, -157, giving the points (0,119) and (-38,-38).
            const std::int64_t delta = (k % 4 < 2 ? 1 : -1) * ((std::int64_t(k) * 7919) % scale);
            // Padding makes neighbouring values differ in length: for k = 0 to 3 and a longest of
            // 20, the lengths are 1, 6, 11 and 16. An eleven-byte varint is accepted here inside a
            // packed field, while malformed() expects the same length to fail where a tag is read.
            const int length = longest > 0 ? 1 + (k * 5) % longest : 0;
            commands += paddedVarint(MvtWriter::zigzag(delta) | (k % 3 == 0 ? above32 : 0), length);
            std::int64_t &axis = k % 2 == 0 ? x : y;
            axis += delta;
            // Values alternate between x and y, so a point is complete only at odd k. The sums are
            // kept as integers and turned into floats at the end, so no rounding builds up.
            if (k % 2 == 1)
                expected << float(x) << float(y);
        }
        // The feature is written by hand because its geometry holds padded varints: field 1 is the
        // id, 3 the type and 4 the packed commands.
        const QByteArray feature = MvtWriter::lengthDelimited(
            2, MvtWriter::varintField(1, 5) + MvtWriter::varintField(3, 1) + MvtWriter::lengthDelimited(4, commands));
        QByteArray bytes = layerOf(MvtWriter::lengthDelimited(1, "l") + feature);
        // Without this second layer the last coordinate byte is also the last byte of the tile, so
        // a decoder that reads several bytes at once has nothing behind it to read. With it, more
        // than 40 bytes follow.
        if (!atTheEnd)
            bytes += layerOf(MvtWriter::lengthDelimited(1, QByteArray(40, 'n')));

        const MvtTile tile = decodeMvt(bytes);
        QCOMPARE(tile.layers.size(), std::size_t(atTheEnd ? 1 : 2));
        QCOMPARE(tile.layers[0].features.size(), std::size_t(1));
        QCOMPARE(ringsOf(tile.layers[0].features[0]), Rings { expected });
        QCOMPARE(tile.layers[0].features[0].id, std::int64_t(5));
        // The expected box is rebuilt from the expected points, starting from the first one and
        // not from 0, so a box that wrongly included the origin would show.
        float minX = expected[0], maxX = expected[0], minY = expected[1], maxY = expected[1];
        for (qsizetype i = 0; i < expected.size(); i += 2) {
            minX = std::min(minX, expected[i]);
            maxX = std::max(maxX, expected[i]);
            minY = std::min(minY, expected[i + 1]);
            maxY = std::max(maxY, expected[i + 1]);
        }
        QCOMPARE(tile.layers[0].features[0].minX, double(minX));
        QCOMPARE(tile.layers[0].features[0].maxX, double(maxX));
        QCOMPARE(tile.layers[0].features[0].minY, double(minY));
        QCOMPARE(tile.layers[0].features[0].maxY, double(maxY));
        MvtTile lazy = decodeMvt(bytes, false);
        lazy.layers[0].decodeGeometry();
        QCOMPARE(ringsOf(lazy.layers[0].features[0]), Rings { expected });
    }

    void boundingBoxAndId()
    {
        MvtWriter writer;
        // Each limit comes from a different place in the line: -5 and 20 from the first point, -7
        // from the second, 600 from the third. The 600 lies past the extent of 512, so the box
        // must not be clipped to the tile.
        auto &f = writer.addLayer(QStringLiteral("l"), 512)
                      .addFeature(MvtWriter::LineString, MvtWriter::line({ { -5, 20 }, { 30, -7 }, { 600, 8 } }));
        f.id = 42;
        const MvtTile tile = decodeMvt(writer.write());
        const MvtFeature &feature = tile.layers[0].features[0];
        QCOMPARE(tile.layers[0].extent, std::int64_t(512));
        QCOMPARE(feature.id, std::int64_t(42));
        QCOMPARE(feature.type, MvtGeomType::lineString);
        QCOMPARE(feature.minX, -5.0);
        QCOMPARE(feature.minY, -7.0);
        QCOMPARE(feature.maxX, 600.0);
        QCOMPARE(feature.maxY, 20.0);
    }

    void properties()
    {
        MvtWriter writer;
        auto &layer = writer.addLayer(QStringLiteral("l"));
        auto &f = layer.addFeature(MvtWriter::Point, MvtWriter::points({ { 1, 1 } }));
        // One property for each kind of value the format can store. The fractions 1.5 and -2.25
        // are exact in binary, so the comparisons below need no tolerance.
        f.properties = { { "s", MvtWriter::string(QStringLiteral("é\u00f1")) }, { "f", MvtWriter::floatValue(1.5f) },
            { "d", MvtWriter::doubleValue(-2.25) }, { "i", MvtWriter::intValue(-3) },
            { "u", MvtWriter::uintValue(0x8000000000000000ull) }, { "z3", MvtWriter::sintValue(-2) },
            { "z4", MvtWriter::sintValue(2) }, { "b", MvtWriter::boolValue(true) } };
        const MvtTile tile = decodeMvt(writer.write());
        const MvtLayer &l = tile.layers[0];
        // A null set means no filter: all the properties are decoded. The layer is passed along
        // because a feature holds only indices into the layer's keys and values.
        const ValueMap props = l.features[0].decodeProperties(l, nullptr);
        QCOMPARE(props.find("s")->string(), QStringLiteral("é\u00f1"));
        QCOMPARE(props.find("f")->number(), 1.5);
        QVERIFY(props.find("f")->isDouble());
        QCOMPARE(props.find("d")->number(), -2.25);
        QCOMPARE(props.find("i")->toInteger(), std::int64_t(-3));
        // An unsigned 2^63 does not fit a signed 64-bit integer. Its bits are kept, so it reads as
        // the smallest negative number.
        QCOMPARE(props.find("u")->toInteger(), std::numeric_limits<std::int64_t>::min());
        QCOMPARE(props.find("z3")->toInteger(), std::int64_t(-2));
        QCOMPARE(props.find("z4")->toInteger(), std::int64_t(2));
        QCOMPARE(props.find("b")->toBool(), true);

        // The filter limits which keys are decoded. A wanted key that the feature lacks adds no
        // entry, not even a null one, so the size is 1.
        const QSet<QString> wanted { QStringLiteral("i"), QStringLiteral("missing") };
        const ValueMap some = l.features[0].decodeProperties(l, &wanted);
        QCOMPARE(some.size(), 1);
        QVERIFY(some.contains("i"));
    }

    void valueMessages_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        // The message holds two value fields, and the later one wins whatever its type.
        QTest::newRow("string then int gives the int")
            << MvtWriter::lengthDelimited(1, "x") + MvtWriter::varintField(4, 9) << QStringLiteral("9");
        // Zigzag in the sint field maps odd numbers to negatives: 3 becomes -2, and 4 in the next
        // row becomes 2.
        QTest::newRow("sint 3") << MvtWriter::varintField(6, 3) << QStringLiteral("-2");
        QTest::newRow("sint 4") << MvtWriter::varintField(6, 4) << QStringLiteral("2");
        QTest::newRow("bool 2") << MvtWriter::varintField(7, 2) << QStringLiteral("true");
        QTest::newRow("no known field is null") << MvtWriter::varintField(9, 2) << QStringLiteral("null");
        // Field 1 should be a string with a length. Written as a varint it is skipped like an
        // unknown field and does not fail the tile.
        QTest::newRow("known field, wrong wire type") << MvtWriter::varintField(1, 2) << QStringLiteral("null");
    }

    void valueMessages()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        // Field 4 of a layer is one entry of its value table. Even an entry that decodes to null
        // takes its place there, since tags refer to values by position.
        const QByteArray body = MvtWriter::lengthDelimited(4, value);
        const MvtTile tile = decodeMvt(layerOf(body));
        QCOMPARE(tile.layers[0].values.size(), std::size_t(1));
        // Comparing JSON text lets one string column cover numbers, booleans and null alike.
        QCOMPARE(jsonText(tile.layers[0].values[0]), expected);
    }

    // Rings come in the same pass for the layers asked for; the others keep their features, tags and bounds to be,
    // and build the same rings when asked, also after the caller's bytes are gone.
    void ringsOnlyForTheLayersAskedFor()
    {
        MvtWriter writer;
        writer.addLayer(QStringLiteral("roads"))
            .addFeature(MvtWriter::LineString, MvtWriter::line({ { 1, 2 }, { 30, 40 } }))
            .properties.append({ QStringLiteral("class"), MvtWriter::string(QStringLiteral("primary")) });
        auto &water = writer.addLayer(QStringLiteral("water"));
        water.addFeature(MvtWriter::Polygon, MvtWriter::polygon({ { { 0, 0 }, { 10, 0 }, { 10, 10 } } }));
        water.addFeature(MvtWriter::LineString, { MvtWriter::command(2, 1), 2, 2 }); // dropped: line before move
        QByteArray bytes = writer.write();
        const MvtTile eager = decodeMvt(bytes);
        // The callback is asked by layer name, and only layers it accepts get their rings in this
        // pass.
        MvtTile tile = decodeMvtWithRings(bytes, [](const QString &name) { return name == QLatin1String("roads"); });
        // The test gives up its own handle on the bytes before the water layer is built, so the
        // tile must itself keep what decodeGeometry() reads.
        bytes = QByteArray();
        QCOMPARE(tile.layers.size(), std::size_t(2));
        QVERIFY(tile.layers[0].features.at(0).rings);
        QCOMPARE(ringsOf(tile.layers[0].features[0]), ringsOf(eager.layers[0].features[0]));
        QCOMPARE(tile.layers[0].features[0].decodeProperties(tile.layers[0], nullptr).find("class")->string(),
            QStringLiteral("primary"));
        MvtLayer &lazy = tile.layers[1];
        // The line that starts with a lineto is already gone, though no geometry of this layer has
        // been built yet.
        QCOMPARE(lazy.features.size(), std::size_t(1));
        QVERIFY(!lazy.features[0].rings);
        lazy.decodeGeometry();
        QCOMPARE(ringsOf(lazy.features[0]), ringsOf(eager.layers[1].features[0]));
        QCOMPARE(lazy.features[0].maxX, 10.0);
        // A layer decoded with its rings has nothing left to build.
        tile.layers[0].decodeGeometry();
        // Calling decodeGeometry() on a finished layer must neither clear its runs nor append them
        // a second time.
        QCOMPARE(ringsOf(tile.layers[0].features[0]), ringsOf(eager.layers[0].features[0]));
    }

    // A layer whose points fill many blocks of the decoder's buffer, with dropped features in between: every kept
    // feature reads its own runs, decoded in the same pass or later, also after the tile's bytes and the other
    // features are gone.
    void largeLayerKeepsEveryFeaturesRuns()
    {
        MvtWriter writer;
        auto &layer = writer.addLayer(QStringLiteral("roads"));
        Rings expected;
        for (int i = 0; i < 2500; ++i) {
            // Every seventh feature, from i = 3 on, starts with a lineto and is dropped. Nothing
            // is added to the expected list for it, so that list keeps the same positions as the
            // decoded features.
            if (i % 7 == 3) {
                layer.addFeature(MvtWriter::LineString, { MvtWriter::command(2, 1), 2, 2 });
                continue;
            }
            QList<MvtWriter::Pt> part;
            QList<float> flat;
            for (int k = 0; k < 20 + i % 5; ++k) {
                // Coordinates depend on both i and k, so a run read from the wrong place in the
                // buffer shows up. Feature 1 starts (1,-1), (8,2) and has 21 points.
                part.append({ i % 100 + 7 * k, 3 * k - i });
                flat << float(i % 100 + 7 * k) << float(3 * k - i);
            }
            layer.addFeature(MvtWriter::LineString, MvtWriter::line(part));
            expected.append(flat);
        }
        QByteArray bytes = writer.write();
        MvtTile eager = decodeMvt(bytes);
        MvtTile lazy = decodeMvt(bytes, false);
        bytes = QByteArray();
        // The geometry is built only after the bytes were given up above, whereas the eager tile
        // had its rings before that.
        lazy.layers[0].decodeGeometry();
        for (MvtTile *tile : { &eager, &lazy }) {
            std::vector<MvtFeature> &features = tile->layers[0].features;
            QCOMPARE(features.size(), std::size_t(expected.size()));
            // Only every third feature kept, the rest of the layer released.
            std::vector<GeometryRingsPtr> kept;
            for (std::size_t i = 0; i < features.size(); i += 3)
                kept.push_back(features[i].rings);
            // This destroys the features and leaves the features reference dangling, so it must
            // not be used after this point. Only the kept ring pointers still hold the point data
            // alive.
            tile->layers.clear();
            for (std::size_t j = 0; j < kept.size(); ++j) {
                QCOMPARE(kept[j]->size(), std::size_t(1));
                const auto run = (*kept[j])[0];
                // Entry j was taken from feature 3 * j, hence the same step in the expected list.
                QCOMPARE(QList<float>(run.begin(), run.end()), expected[qsizetype(3 * j)]);
            }
        }
    }

    void tagsResolveAgainstLaterKeysAndSkipBadPairs()
    {
        // Features come before keys and values; pairs with indices out of range are skipped, an odd last tag is
        // ignored and a later pair of the same key wins.
        MvtWriter writer;
        auto &layer = writer.addLayer(QStringLiteral("l"));
        auto &f = layer.addFeature(MvtWriter::Point, MvtWriter::points({ { 1, 1 } }));
        // The first feature fills the layer's tables: key 0 is a, key 1 is b, value 0 is 1 and
        // value 1 is 2. The raw tags below rely on these positions.
        f.properties = { { "a", MvtWriter::intValue(1) }, { "b", MvtWriter::intValue(2) } };
        auto &g = layer.addFeature(MvtWriter::Point, MvtWriter::points({ { 1, 1 } }));
        // Read in pairs: (0,0) sets a to 1, (5,0) has no such key, (0,9) has no such value, (1,0)
        // sets b to 1, (0,1) sets a to 2, and the last 1 has no partner.
        g.rawTags = std::vector<std::uint32_t> { 0, 0, 5, 0, 0, 9, 1, 0, 0, 1, 1 };
        auto &h = layer.addFeature(MvtWriter::Point, MvtWriter::points({ { 1, 1 } }));
        // Two separate varint fields instead of one packed field with a length.
        h.extraFields = MvtWriter::varintField(2, 0) + MvtWriter::varintField(2, 0);
        const MvtTile tile = decodeMvt(writer.write());
        const MvtLayer &l = tile.layers[0];
        QCOMPARE(l.features.size(), std::size_t(3));
        const ValueMap first = l.features[0].decodeProperties(l, nullptr);
        QCOMPARE(first.size(), 2);
        const ValueMap second = l.features[1].decodeProperties(l, nullptr);
        QCOMPARE(second.size(), 2);
        QCOMPARE(second.find("a")->toInteger(), std::int64_t(2));
        QCOMPARE(second.find("b")->toInteger(), std::int64_t(1));
        // Tags written unpacked are not read.
        QVERIFY(l.features[2].decodeProperties(l, nullptr).isEmpty());
    }

    void twoLayersOfOneNameAreBothKept()
    {
        MvtWriter writer;
        writer.addLayer(QStringLiteral("a")).addFeature(MvtWriter::Point, MvtWriter::points({ { 1, 1 } }));
        writer.addLayer(QStringLiteral("a")).addFeature(MvtWriter::Point, MvtWriter::points({ { 2, 2 } }));
        // Layers are neither merged nor replaced by name, so code that looks one up by name has to
        // expect duplicates.
        QCOMPARE(decodeMvt(writer.write()).layers.size(), std::size_t(2));
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // A feature with a type and no geometry is well formed; the last row uses it to put
        // something valid ahead of the damage.
        const QByteArray feature = MvtWriter::lengthDelimited(2, MvtWriter::varintField(3, 1));
        QTest::newRow("wire type 3") << MvtWriter::tag(1, 3) << QStringLiteral("unsupported wire type 3");
        QTest::newRow("wire type 7 in a layer")
            << layerOf(MvtWriter::tag(9, 7)) << QStringLiteral("unsupported wire type 7");
        // A 64-bit value never needs more than ten bytes. The eleventh is present here, so the
        // length is the fault and not missing data.
        QTest::newRow("eleven-byte varint")
            << QByteArray(10, char(0x80)) + QByteArray(1, 1) << QStringLiteral("varint too long");
        QTest::newRow("truncated varint") << QByteArray("\x08\x80", 2) << QStringLiteral("truncated varint");
        QTest::newRow("layer past the end")
            << MvtWriter::tag(3, 2) + MvtWriter::varint(40) + QByteArray(5, 0) << QStringLiteral("truncated message");
        // Read as a signed number this length is negative and would pass a plain check against the
        // bytes left.
        QTest::newRow("layer length 2^63")
            << MvtWriter::tag(3, 2) + MvtWriter::varint(0x8000000000000000ull) << QStringLiteral("truncated message");
        QTest::newRow("skipped field past the end")
            << MvtWriter::tag(7, 2) + MvtWriter::varint(3) + "ab" << QStringLiteral("truncated field");
        // Added to the read position this length wraps around to just before it, so the check has
        // to compare with the remaining bytes instead of computing an end.
        QTest::newRow("skipped length 2^64-1")
            << MvtWriter::tag(7, 2) + MvtWriter::varint(~0ull) << QStringLiteral("truncated field");
        QTest::newRow("fixed64 past the end")
            << MvtWriter::tag(7, 1) + QByteArray(7, 0) << QStringLiteral("truncated field");
        QTest::newRow("fixed32 past the end")
            << MvtWriter::tag(7, 5) + QByteArray(3, 0) << QStringLiteral("truncated field");
        QTest::newRow("name past the end")
            << layerOf(MvtWriter::tag(1, 2) + MvtWriter::varint(9) + "abc") << QStringLiteral("truncated string");
        QTest::newRow("float with three bytes")
            << layerOf(MvtWriter::lengthDelimited(4, MvtWriter::tag(2, 5) + QByteArray(3, 0)))
            << QStringLiteral("truncated float");
        QTest::newRow("double with seven bytes")
            << layerOf(MvtWriter::lengthDelimited(4, MvtWriter::tag(3, 1) + QByteArray(7, 0)))
            << QStringLiteral("truncated double");
        QTest::newRow("feature past the end")
            << layerOf(MvtWriter::tag(2, 2) + MvtWriter::varint(30) + "x") << QStringLiteral("truncated message");
        QTest::newRow("geometry past the end")
            << layerOf(MvtWriter::lengthDelimited(2, MvtWriter::tag(4, 2) + MvtWriter::varint(50) + "\x09"))
            << QStringLiteral("truncated packed field");
        // The packed field is two bytes long and its second byte asks for another. Bytes do
        // follow, 28 01, but they belong to the layer, so the check must stop at the end of the
        // field and not at the end of the tile.
        QTest::newRow("varint running out of the packed field") << layerOf(
            MvtWriter::lengthDelimited(2, MvtWriter::tag(4, 2) + MvtWriter::varint(2) + "\x09\x80") + "\x28\x01")
                                                                << QStringLiteral("truncated varint in packed field");
        // Properties are decoded on demand, yet broken tags must already fail in decodeMvt(), so
        // that decodeProperties() does not meet them later.
        QTest::newRow("tags with a broken varint")
            << layerOf(MvtWriter::lengthDelimited(2, MvtWriter::tag(2, 2) + MvtWriter::varint(1) + "\xff"))
            << QStringLiteral("truncated varint in packed field");
        // The tag announces a varint and the layer ends there. The good feature before it does not
        // save the tile: no partial result is returned.
        QTest::newRow("valid feature, broken later field")
            << layerOf(feature + MvtWriter::tag(5, 0)) << QStringLiteral("truncated varint");
    }

    void malformed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        try {
            (void)decodeMvt(bytes);
            QFAIL("decoded a broken tile");
        } catch (const MvtFormatError &e) {
            // The exact text is compared, so rewording a message in the decoder means changing the
            // table as well.
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        // The failure is the tile's alone: the next tile decodes.
        QCOMPARE(
            decodeMvt(oneFeatureTile(MvtWriter::Point, MvtWriter::points({ { 1, 2 } }))).layers.size(), std::size_t(1));
    }

    void everyTruncationFailsCleanly()
    {
        // Every prefix of a real tile either decodes or fails with a format error.
        const QByteArray tile = MvtWriter::denseTile(300, 7);
        int failures = 0;
        // The lengths tried are 0, 7, 14 and so on, below the full size. A cut may fall between
        // two layers and decode, which is why no exact number of failures is expected.
        for (qsizetype n = 0; n < tile.size(); n += 7) {
            try {
                (void)decodeMvt(tile.left(n));
            } catch (const MvtFormatError &) {
                // Only the format error is caught; an exception of another type would leave the
                // loop and fail the test.
                ++failures;
            }
        }
        QVERIFY(failures > 0);
        QCOMPARE(decodeMvt(tile).layers.size(), std::size_t(4));
    }
};

QObject *createMvtDecoderTest()
{
    // The object has no parent, so the caller owns it; main() holds it in a unique_ptr. The
    // factory lets the class stay in this source file, which is also why the moc output is
    // included below.
    return new MvtDecoderTest;
}

#include "mvt_decoder_test.moc"
