// demo-tiles: the development backend's demo map region as one PMTiles archive.
//
//     demo-tiles --out maps/quorvane-demo.pmtiles
//
// A made-up but believable region around the dispatcher start camera (Madrid): a motorway ring with radial
// motorways and their refs, primary and secondary roads, a street grid with buildings and house numbers in the
// centre, a river, a reservoir, parks, woods, rail lines, a regional border and place names. Vector tiles in the
// OpenMapTiles schema for zooms 0 to 14, gzip-compressed. The output is the same on every run.
#include "support/mvt_writer.h"
#include "support/pmtiles_writer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointF>
#include <QRectF>
#include <QTextStream>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

using quorvane::test::MvtWriter;
using quorvane::test::PmTilesWriter;

namespace {

// Builds a fixed list of geographic features in memory, then cuts that list into map tiles. main
// calls buildRegion once; its helpers all append to the shared features vector through add. main
// then walks the tile numbers that touch the region at each zoom, and encodeTile projects the
// features due at that zoom, clips them to the tile plus a buffer, rounds them to whole units and
// hands them to the writer in the order they were built. Tiles that end up without features are
// left out of the archive. The features must therefore exist before the first encodeTile call.
constexpr int maxZoom = 14;
constexpr int extent = 4096;
// Geometry is kept up to 64 units beyond the tile, 1/64 of its width, so that lines and outlines
// are cut outside the visible square and not on its edge.
constexpr int buffer = 64;
constexpr double centreLat = 40.4168;
constexpr double centreLon = -3.7038;
// The region: about 50 km by 45 km around the centre.
constexpr double west = -4.02, east = -3.39, south = 40.22, north = 40.62;

enum class Kind { Point, Line, Polygon };

struct Feature
{
    // Stays the same in each tile the feature reaches, so the pieces of one road carry one id.
    std::uint64_t id = 0;
    QString layer;
    Kind kind = Kind::Line;
    // Geographic points (x = longitude, y = latitude); polygons: the outer ring without its closing point.
    std::vector<std::vector<QPointF>> parts;
    QList<QPair<QString, MvtWriter::PropertyValue>> properties;
    // The lowest zoom that includes the feature. There is no upper limit, so it stays in the tiles
    // up to zoom 14.
    int minZoom = 0;
};

std::vector<Feature> features;
std::uint64_t nextId = 1;

MvtWriter::PropertyValue text(const QString &value)
{
    return MvtWriter::string(value);
}

// Returns a reference into the features vector so that the caller can append properties. The next
// add may move the vector's storage, so finish with one reference before adding another feature,
// as road does with its two.
Feature &add(const QString &layer, Kind kind, std::vector<std::vector<QPointF>> parts, int minZoom)
{
    Feature f;
    f.id = nextId++;
    f.layer = layer;
    f.kind = kind;
    f.parts = std::move(parts);
    f.minZoom = minZoom;
    features.push_back(std::move(f));
    return features.back();
}

void named(Feature &f, const QString &name)
{
    f.properties.append({ QStringLiteral("name"), text(name) });
    f.properties.append({ QStringLiteral("name:es"), text(name) });
}

// A small deterministic generator for the wobbles of rivers and the sizes of buildings.
struct Lcg
{
    std::uint32_t state = 12345;
    double next()
    {
        // Unsigned arithmetic wraps at 2^32, which serves as the generator's modulus. Dropping the
        // low 8 bits, the least random ones, leaves 24, so the result runs from 0 to just under 1;
        // the first call gives about 0.0204.
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    }
};

QPointF offsetKm(double eastKm, double northKm)
{
    // A degree of longitude shrinks with the cosine of the latitude. The centre's cosine, about
    // 0.761, is used for the whole region, so 1 degree counts as about 84.75 km east and 110.57 km
    // north; 10 km east adds about 0.118 degrees.
    return QPointF(centreLon + eastKm / (111.32 * std::cos(centreLat * M_PI / 180)), centreLat + northKm / 110.57);
}

// Walks anticlockwise from due east and takes one random number per corner, n in all. The ring is
// left open, as polygons here need it; a road that should close must repeat the first point
// itself.
std::vector<QPointF> circle(QPointF centre, double radiusKmX, double radiusKmY, int n, double wobble, Lcg &rng)
{
    std::vector<QPointF> ring;
    const QPointF c0 = offsetKm(0, 0);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        // Scales both radii by 1 plus or minus half the wobble: 0.35 gives factors from 0.825 to
        // just under 1.175.
        const double r = 1 + wobble * (rng.next() - 0.5);
        const QPointF d = offsetKm(std::cos(a) * radiusKmX * r, std::sin(a) * radiusKmY * r) - c0;
        ring.push_back(centre + d);
    }
    return ring;
}

// Adds the drawn line and, if there is a name or a ref, a second feature with the same line in the
// label layer. Roads with neither, such as the rail lines, get no label feature.
void road(const QString &cls, std::vector<QPointF> line, const QString &name, const QString &ref, int minZoom)
{
    Feature &f = add(QStringLiteral("transportation"), Kind::Line, { line }, minZoom);
    f.properties.append({ QStringLiteral("class"), text(cls) });
    if (cls == QLatin1String("motorway"))
        f.properties.append({ QStringLiteral("oneway"), MvtWriter::intValue(0) });
    if (name.isEmpty() && ref.isEmpty())
        return;
    // Labels start at zoom 8 at the earliest: a motorway drawn from zoom 5 gets its name and ref
    // three zooms later. From here on f may dangle, because this add can move the vector.
    Feature &n = add(QStringLiteral("transportation_name"), Kind::Line, { std::move(line) }, std::max(minZoom, 8));
    n.properties.append({ QStringLiteral("class"), text(cls) });
    if (!name.isEmpty())
        named(n, name);
    if (!ref.isEmpty())
        n.properties.append({ QStringLiteral("ref"), text(ref) });
}

void place(const QString &cls, const QString &name, QPointF at, int rank, int minZoom)
{
    Feature &f = add(QStringLiteral("place"), Kind::Point, { { at } }, minZoom);
    named(f, name);
    f.properties.append({ QStringLiteral("class"), text(cls) });
    f.properties.append({ QStringLiteral("rank"), MvtWriter::intValue(rank) });
}

void area(const QString &layer, const QString &cls, std::vector<QPointF> ring, const QString &name, int minZoom)
{
    Feature &f = add(layer, Kind::Polygon, { std::move(ring) }, minZoom);
    f.properties.append({ QStringLiteral("class"), text(cls) });
    if (!name.isEmpty())
        named(f, name);
}

std::vector<QPointF> rect(QPointF a, QPointF b)
{
    return { a, QPointF(b.x(), a.y()), b, QPointF(a.x(), b.y()) };
}

void buildRegion()
{
    // One generator serves the whole region, so the order of the calls below is part of the
    // output. Adding a town or changing a corner count shifts the random numbers of everything
    // built after it.
    Lcg rng;
    const QPointF c = offsetKm(0, 0);
    // Regional border far to the north-west and a reservoir, woods and the big parks.
    {
        Feature &f = add(QStringLiteral("boundary"), Kind::Line,
            { { offsetKm(-26, 17), offsetKm(-14, 21), offsetKm(-2, 22), offsetKm(12, 21), offsetKm(26, 19) } }, 0);
        f.properties.append({ QStringLiteral("admin_level"), MvtWriter::intValue(4) });
    }
    area(QStringLiteral("water"), QStringLiteral("lake"), circle(offsetKm(-9, 13), 2.6, 1.4, 28, 0.35, rng), {}, 6);
    {
        Feature &label = add(QStringLiteral("water_name"), Kind::Point, { { offsetKm(-9, 13) } }, 9);
        named(label, QStringLiteral("Embalse de El Pardo"));
        label.properties.append({ QStringLiteral("class"), text(QStringLiteral("lake")) });
    }
    area(QStringLiteral("landcover"), QStringLiteral("wood"), circle(offsetKm(-10, 9), 5.5, 3.5, 32, 0.3, rng), {}, 6);
    area(QStringLiteral("landcover"), QStringLiteral("wood"), circle(offsetKm(15, -12), 3, 2, 24, 0.3, rng), {}, 7);
    area(QStringLiteral("landcover"), QStringLiteral("farmland"), circle(offsetKm(18, 8), 6, 4, 24, 0.25, rng), {}, 7);
    area(QStringLiteral("park"), QStringLiteral("park"), circle(offsetKm(-5.2, 0.5), 2.4, 2.0, 24, 0.25, rng),
        QStringLiteral("Casa de Campo"), 8);
    area(QStringLiteral("park"), QStringLiteral("park"), rect(offsetKm(1.3, -0.4), offsetKm(2.6, 0.9)),
        QStringLiteral("Parque del Buen Retiro"), 10);
    area(QStringLiteral("park"), QStringLiteral("park"), circle(offsetKm(4, -5.5), 1.2, 0.8, 16, 0.2, rng),
        QStringLiteral("Parque Lineal del Sureste"), 10);

    // Residential and industrial land around the centre and the towns.
    const struct Town
    {
        const char *name;
        // Kilometres east and north of the centre, as offsetKm takes them.
        double e, n;
        int rank;
    } towns[] = { { "Alcobendas", 2, 13.5, 4 }, { "Getafe", -1.5, -12.5, 4 }, { "Leganés", -6.5, -10.5, 4 },
        { "Alcorcón", -11.5, -6.5, 4 }, { "Pozuelo de Alarcón", -10.5, 1.5, 5 }, { "Majadahonda", -15.5, 4.5, 5 },
        { "Coslada", 13.5, 1.5, 5 }, { "Rivas-Vaciamadrid", 15, -9, 5 }, { "Las Rozas", -17, 9, 5 },
        { "San Fernando de Henares", 17.5, 3, 6 } };
    area(QStringLiteral("landuse"), QStringLiteral("residential"), circle(c, 6.5, 6, 40, 0.15, rng), {}, 6);
    for (const Town &t : towns) {
        area(QStringLiteral("landuse"), QStringLiteral("residential"),
            circle(offsetKm(t.e, t.n), 1.8, 1.5, 20, 0.3, rng), {}, 8);
        place(QStringLiteral("town"), QString::fromUtf8(t.name), offsetKm(t.e, t.n), t.rank, 6);
    }
    area(QStringLiteral("landuse"), QStringLiteral("industrial"), circle(offsetKm(8, -3), 1.6, 1.1, 16, 0.3, rng), {},
        9);
    area(QStringLiteral("landuse"), QStringLiteral("industrial"), circle(offsetKm(-3, -8), 1.8, 1.2, 16, 0.3, rng), {},
        9);
    // Together with the regional border this is all that zooms 0 to 4 contain; the motorways
    // follow at zoom 5.
    place(QStringLiteral("city"), QStringLiteral("Madrid"), c, 1, 0);
    const struct Quarter
    {
        const char *name;
        double e, n;
    } quarters[] = { { "Centro", -0.3, 0 }, { "Chamberí", -0.6, 1.6 }, { "Salamanca", 1.6, 1.5 }, { "Retiro", 2, -0.8 },
        { "Arganzuela", -0.3, -1.7 }, { "Tetuán", -0.5, 3.6 }, { "Chamartín", 1.6, 3.5 }, { "Latina", -3, -1.5 },
        { "Carabanchel", -2.5, -3.8 }, { "Usera", 0, -3.8 }, { "Moncloa", -2.3, 1.8 }, { "Ciudad Lineal", 4.5, 2 } };
    for (const Quarter &q : quarters)
        place(QStringLiteral("suburb"), QString::fromUtf8(q.name), offsetKm(q.e, q.n), 10, 11);

    // The river through the city and a stream.
    {
        std::vector<QPointF> river;
        for (int i = 0; i <= 60; ++i) {
            const double t = i / 60.0;
            // Runs from 9 km west and 12.4 km north, inside the reservoir's outline, to about 0.1
            // km east and 14.4 km south. The sine and cosine terms add the meanders.
            river.push_back(offsetKm(-9 + 8.5 * t + 0.6 * std::sin(t * 14), 12 - 26 * t + 0.4 * std::cos(t * 9)));
        }
        Feature &f = add(QStringLiteral("waterway"), Kind::Line, { river }, 6);
        f.properties.append({ QStringLiteral("class"), text(QStringLiteral("river")) });
        named(f, QStringLiteral("Río Manzanares"));
        std::vector<QPointF> stream;
        for (int i = 0; i <= 30; ++i) {
            const double t = i / 30.0;
            stream.push_back(offsetKm(20 - 14 * t, 6 - 16 * t + 0.5 * std::sin(t * 11)));
        }
        Feature &s = add(QStringLiteral("waterway"), Kind::Line, { stream }, 8);
        s.properties.append({ QStringLiteral("class"), text(QStringLiteral("river")) });
        named(s, QStringLiteral("Río Jarama"));
    }

    // The motorway ring and the radial motorways with their refs.
    {
        std::vector<QPointF> ring = circle(c, 4.2, 3.8, 48, 0.04, rng);
        // Repeats the first corner, since a line is not closed by itself and would leave a gap in
        // the ring.
        ring.push_back(ring.front());
        road(QStringLiteral("motorway"), ring, QStringLiteral("Autovía de Circunvalación M-30"), QStringLiteral("M-30"),
            5);
        std::vector<QPointF> outer = circle(c, 11, 10, 64, 0.05, rng);
        outer.push_back(outer.front());
        road(QStringLiteral("motorway"), outer, QStringLiteral("Autopista de Circunvalación M-40"),
            QStringLiteral("M-40"), 5);
        const struct Radial
        {
            const char *name;
            const char *ref;
            // Degrees anticlockwise from east: 80 points almost north, -85 almost south.
            double angle;
        } radials[] = { { "Autovía del Norte", "A-1", 80 }, { "Autovía del Nordeste", "A-2", 30 },
            { "Autovía del Este", "A-3", -30 }, { "Autovía del Sur", "A-4", -85 },
            { "Autovía del Suroeste", "A-5", -150 }, { "Autovía del Noroeste", "A-6", 145 },
            { "Autovía de Toledo", "A-42", -110 } };
        for (const Radial &r : radials) {
            std::vector<QPointF> line;
            const double a = r.angle * M_PI / 180;
            for (int i = 0; i <= 12; ++i) {
                // Thirteen points, from 4 km out, close to the inner ring, to 28 km, which is
                // beyond the region's box.
                const double d = 4 + i * 2.0;
                const double bend = 0.3 * std::sin(i * 0.7 + r.angle);
                // Rotates the point (d, bend) by the motorway's angle, so bend moves it sideways
                // by at most 0.3 km. Inside the sine above, the angle only shifts the phase, which
                // gives the motorways different curves.
                line.push_back(offsetKm(std::cos(a) * d - std::sin(a) * bend, std::sin(a) * d + std::cos(a) * bend));
            }
            road(QStringLiteral("motorway"), line, QString::fromUtf8(r.name), QString::fromUtf8(r.ref), 5);
        }
    }
    // Primary roads between the towns and trunk roads through the centre.
    {
        road(QStringLiteral("trunk"),
            { offsetKm(0.2, -4), offsetKm(0.3, -1), offsetKm(0.5, 0), offsetKm(0.8, 2), offsetKm(1.0, 4) },
            QStringLiteral("Paseo de la Castellana"), {}, 7);
        road(QStringLiteral("trunk"),
            { offsetKm(-4, 0.1), offsetKm(-1, 0.05), offsetKm(0, 0.1), offsetKm(2, 0.4), offsetKm(4.2, 0.8) },
            QStringLiteral("Calle de Alcalá"), {}, 8);
        // Links each town to the next one in the array, so the array's order decides the routes.
        // Ten towns give nine roads, M-500 to M-548 in steps of 6, each named after its far end.
        for (std::size_t i = 0; i + 1 < std::size(towns); ++i) {
            const Town &a = towns[i];
            const Town &b = towns[i + 1];
            road(QStringLiteral("primary"),
                { offsetKm(a.e, a.n), offsetKm((a.e + b.e) / 2 + 1, (a.n + b.n) / 2 - 1), offsetKm(b.e, b.n) },
                QStringLiteral("Carretera de %1").arg(QString::fromUtf8(b.name)),
                QStringLiteral("M-%1").arg(500 + 6 * int(i)), 7);
        }
    }
    // Secondary roads: a coarse grid across the city.
    const QStringList northSouth { QStringLiteral("Calle de Bravo Murillo"), QStringLiteral("Calle de Serrano"),
        QStringLiteral("Calle de Velázquez"), QStringLiteral("Calle de la Princesa"), QStringLiteral("Calle de Toledo"),
        QStringLiteral("Calle de Embajadores"), QStringLiteral("Avenida de América"),
        QStringLiteral("Calle de Arturo Soria") };
    const QStringList eastWest { QStringLiteral("Gran Vía"), QStringLiteral("Calle de Goya"),
        QStringLiteral("Calle Mayor"), QStringLiteral("Calle de Atocha"), QStringLiteral("Calle de O'Donnell"),
        QStringLiteral("Calle de Raimundo Fernández Villaverde"), QStringLiteral("Calle de Francisco Silvela"),
        QStringLiteral("Calle de Méndez Álvaro") };
    // The count must match both name lists, which hold eight entries each. The north-south roads
    // lie 1 km apart from -3.5 to 3.5, the east-west ones 0.9 km apart from -3.2 to 3.1.
    for (int i = 0; i < 8; ++i) {
        const double e = -3.5 + i;
        road(QStringLiteral("secondary"), { offsetKm(e, -3.5), offsetKm(e + 0.2, 0), offsetKm(e, 3.5) }, northSouth[i],
            {}, 9);
        const double n = -3.2 + i * 0.9;
        road(QStringLiteral("secondary"), { offsetKm(-3.8, n), offsetKm(0, n + 0.15), offsetKm(3.8, n) }, eastWest[i],
            {}, 9);
    }
    // Tertiary roads to the towns' centres.
    for (const Town &t : towns) {
        road(QStringLiteral("tertiary"), { offsetKm(t.e - 1.5, t.n), offsetKm(t.e + 1.5, t.n + 0.2) },
            QStringLiteral("Avenida de %1").arg(QString::fromUtf8(t.name)), {}, 10);
        road(QStringLiteral("tertiary"), { offsetKm(t.e, t.n - 1.4), offsetKm(t.e - 0.1, t.n + 1.4) },
            QStringLiteral("Calle Real"), {}, 10);
    }
    // The street grid of the centre with its buildings and house numbers.
    const QStringList streetNames { QStringLiteral("Calle de los Almendros"), QStringLiteral("Calle del Olivo"),
        QStringLiteral("Calle de la Fuente"), QStringLiteral("Calle del Prado"), QStringLiteral("Calle de la Paz"),
        QStringLiteral("Calle de San Bernardo"), QStringLiteral("Calle de Fuencarral"), QStringLiteral("Calle del Pez"),
        QStringLiteral("Calle de la Luna"), QStringLiteral("Calle del Barco"), QStringLiteral("Calle de Hortaleza"),
        QStringLiteral("Calle de las Infantas"), QStringLiteral("Calle del Clavel"),
        QStringLiteral("Calle de la Reina"), QStringLiteral("Calle de Válgame Dios"),
        QStringLiteral("Calle de Augusto Figueroa") };
    // Counts of blocks, not streets: 44 by 36 blocks of 0.22 km cover 9.68 by 7.92 km. The street
    // loops include the last index to draw the closing edge, giving 45 and 37 streets, while the
    // block loop stops before it.
    constexpr int columns = 44, rows = 36;
    constexpr double stepKm = 0.22;
    const double e0 = -4.8, n0 = -3.9;
    for (int i = 0; i <= columns; ++i) {
        road(QStringLiteral("minor"), { offsetKm(e0 + i * stepKm, n0), offsetKm(e0 + i * stepKm, n0 + rows * stepKm) },
            streetNames[i % streetNames.size()], {}, 12);
    }
    for (int j = 0; j <= rows; ++j) {
        road(QStringLiteral("minor"),
            { offsetKm(e0, n0 + j * stepKm), offsetKm(e0 + columns * stepKm, n0 + j * stepKm) },
            streetNames[(j + 7) % streetNames.size()], {}, 12);
    }
    for (int i = 0; i < columns; ++i) {
        for (int j = 0; j < rows; ++j) {
            // The block's south-west corner, in kilometres from the centre.
            const double be = e0 + i * stepKm, bn = n0 + j * stepKm;
            // No blocks west of the river, in the Retiro or in the Casa de Campo.
            const bool retiro = be > 1.1 && be < 2.7 && bn > -0.6 && bn < 1.0;
            // Because only that corner is tested, the Retiro limits begin 0.2 km before the park's
            // west and south edges; otherwise a block starting just outside would put buildings in
            // it. The first column to pass the western limit is i = 7, at -3.26 km. Skipped blocks
            // take no random numbers.
            if (be < -3.4 || retiro || std::hypot(be + 5.2, bn - 0.5) < 2.6)
                continue;
            // Four buildings in a two by two pattern: k % 2 picks west or east, k / 2 south or
            // north.
            for (int k = 0; k < 4; ++k) {
                // An offset is 0.02 to 0.03 km, or 0.12 to 0.13 in the second position, and a side
                // is under 0.08 km. The first building thus ends before 0.11 and the second before
                // 0.21, so they neither touch each other nor reach the next street at 0.22.
                const double ox = (k % 2) * 0.1 + 0.02 + 0.01 * rng.next();
                const double oy = (k / 2) * 0.1 + 0.02 + 0.01 * rng.next();
                // Each draw has its own initializer, which fixes their order. As arguments of one
                // call they could be evaluated in any order, and the output might differ between
                // compilers.
                const double w = 0.06 + 0.02 * rng.next(), h = 0.06 + 0.02 * rng.next();
                const QPointF a = offsetKm(be + ox, bn + oy);
                const QPointF b = offsetKm(be + ox + w, bn + oy + h);
                add(QStringLiteral("building"), Kind::Polygon, { rect(a, b) }, 13);
                Feature &number = add(QStringLiteral("housenumber"), Kind::Point,
                    { { QPointF((a.x() + b.x()) / 2, (a.y() + b.y()) / 2) } }, 14);
                // Even columns get odd numbers and odd columns even ones, rising northwards: j = 2
                // and k = 3 give 1 + 2 * 11 = 23 in column 8 and 24 in column 9.
                number.properties.append(
                    { QStringLiteral("housenumber"), text(QString::number(1 + 2 * (j * 4 + k) + (i % 2))) });
            }
        }
    }
    // Service roads and paths in the parks, rail lines to the stations.
    road(QStringLiteral("path"), { offsetKm(-6.5, 0.2), offsetKm(-5.2, 1.4), offsetKm(-4, 0.3) }, {}, {}, 13);
    road(QStringLiteral("service"), { offsetKm(1.4, -0.2), offsetKm(2.5, 0.8) }, {}, {}, 13);
    road(QStringLiteral("rail"), { offsetKm(0.6, -1.2), offsetKm(0.9, -4), offsetKm(2, -9), offsetKm(3, -20) }, {}, {},
        8);
    road(
        QStringLiteral("rail"), { offsetKm(0.6, -1.2), offsetKm(3, -0.5), offsetKm(9, 1), offsetKm(20, 4) }, {}, {}, 8);
    road(QStringLiteral("rail"), { offsetKm(0.9, 4.2), offsetKm(1.5, 8), offsetKm(2, 20) }, {}, {}, 8);
}

// ---- tiling ----

QPointF project(QPointF lonLat, int z)
{
    // Web Mercator in units of tiles: the whole part is the tile number, the fraction the position
    // inside it, and y grows southwards. At zoom 14 the centre has x = 8023.44, so it lies in
    // column 8023, 0.44 of the way across. The formula has no finite value at the poles.
    const double n = std::pow(2.0, z);
    const double x = (lonLat.x() + 180) / 360 * n;
    const double lat = lonLat.y() * M_PI / 180;
    const double y = (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / M_PI) / 2 * n;
    return QPointF(x, y);
}

using Ring = std::vector<QPointF>;

// Sutherland-Hodgman against an axis-aligned rectangle.
Ring clipPolygon(Ring ring, const QRectF &r)
{
    // Trims the ring against one edge and replaces it with the result, so the four calls below
    // work one after another. The modulo joins the last corner to the first because rings are
    // stored open. An empty ring passes through unchanged.
    const auto side
        = [&ring](const std::function<bool(QPointF)> &inside, const std::function<QPointF(QPointF, QPointF)> &cut) {
              Ring out;
              for (std::size_t i = 0; i < ring.size(); ++i) {
                  const QPointF p = ring[i], q = ring[(i + 1) % ring.size()];
                  if (inside(p))
                      out.push_back(p);
                  // cut runs only when the two ends lie on different sides of the edge, so the
                  // divisions in atX and atY never meet a zero difference.
                  if (inside(p) != inside(q))
                      out.push_back(cut(p, q));
              }
              ring = std::move(out);
          };
    const double l = r.left(), rt = r.right(), t = r.top(), b = r.bottom();
    const auto atX = [](QPointF p, QPointF q, double x) {
        return QPointF(x, p.y() + (q.y() - p.y()) * (x - p.x()) / (q.x() - p.x()));
    };
    const auto atY = [](QPointF p, QPointF q, double y) {
        return QPointF(p.x() + (q.x() - p.x()) * (y - p.y()) / (q.y() - p.y()), y);
    };
    side([l](QPointF p) { return p.x() >= l; }, [&](QPointF p, QPointF q) { return atX(p, q, l); });
    side([rt](QPointF p) { return p.x() <= rt; }, [&](QPointF p, QPointF q) { return atX(p, q, rt); });
    side([t](QPointF p) { return p.y() >= t; }, [&](QPointF p, QPointF q) { return atY(p, q, t); });
    side([b](QPointF p) { return p.y() <= b; }, [&](QPointF p, QPointF q) { return atY(p, q, b); });
    return ring;
}

// Liang-Barsky per segment; consecutive kept pieces join into one run.
std::vector<Ring> clipLine(const Ring &line, const QRectF &r)
{
    std::vector<Ring> runs;
    Ring current;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        QPointF p = line[i], q = line[i + 1];
        double t0 = 0, t1 = 1;
        const double dx = q.x() - p.x(), dy = q.y() - p.y();
        bool visible = true;
        // For the left, right, top and bottom edge: a negative value means the segment heads
        // inwards across that edge, a positive one outwards, and zero that it runs parallel.
        // Parallel segments are dropped only if they lie outside.
        const double ps[4] = { -dx, dx, -dy, dy };
        const double qs[4] = { p.x() - r.left(), r.right() - p.x(), p.y() - r.top(), r.bottom() - p.y() };
        for (int k = 0; k < 4 && visible; ++k) {
            if (ps[k] == 0) {
                if (qs[k] < 0)
                    visible = false;
                continue;
            }
            // The fraction of the segment at which it meets the edge. From x = -564 to 436 with
            // the left edge at -64, that is -500 / -1000 = 0.5, so t0 rises to 0.5 and the first
            // half is cut off.
            const double t = qs[k] / ps[k];
            if (ps[k] < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            if (t0 > t1)
                visible = false;
        }
        if (!visible) {
            if (current.size() > 1)
                runs.push_back(current);
            current.clear();
            continue;
        }
        const QPointF a(p.x() + t0 * dx, p.y() + t0 * dy), b(p.x() + t1 * dx, p.y() + t1 * dy);
        // A start that differs from the run's last point means the line has come in again, so a
        // new run begins. Otherwise only the end is appended and the shared corner is stored once.
        if (current.empty() || current.back() != a) {
            if (current.size() > 1)
                runs.push_back(current);
            current = { a };
        }
        current.push_back(b);
        // The segment left the rectangle before its end, so the run is finished here and a later
        // return starts another.
        if (t1 < 1) {
            runs.push_back(current);
            current.clear();
        }
    }
    if (current.size() > 1)
        runs.push_back(current);
    return runs;
}

QList<MvtWriter::Pt> toTile(const Ring &points, bool dropRepeats)
{
    QList<MvtWriter::Pt> out;
    for (const QPointF &p : points) {
        const MvtWriter::Pt pt(std::llround(p.x()), std::llround(p.y()));
        // Compares after rounding, since distinct points often land on the same unit at low zooms:
        // at zoom 0 the whole region is only about 7 units wide.
        if (dropRepeats && !out.isEmpty() && out.back() == pt)
            continue;
        out.append(pt);
    }
    return out;
}

QByteArray encodeTile(int z, int x, int y)
{
    MvtWriter writer;
    // Holds the address of each layer in the writer, so a layer must stay where it is when later
    // ones are added.
    std::map<QString, MvtWriter::Layer *> layers;
    const double margin = double(buffer) / extent;
    // Spans -64 to 4160 on both axes. QRectF's right and bottom are exactly the start plus the
    // size, without the one-less rule of the integer QRect.
    const QRectF bounds(-buffer, -buffer, extent + 2 * buffer, extent + 2 * buffer);
    bool any = false;
    for (const Feature &f : features) {
        if (f.minZoom > z)
            continue;
        std::vector<Ring> parts;
        for (const Ring &part : f.parts) {
            Ring local;
            for (const QPointF &p : part) {
                const QPointF t = project(p, z);
                local.push_back(QPointF((t.x() - x) * extent, (t.y() - y) * extent));
            }
            parts.push_back(std::move(local));
        }
        std::vector<std::uint32_t> geometry;
        MvtWriter::GeomType type = MvtWriter::Unknown;
        if (f.kind == Kind::Point) {
            // Only the first point of the first part is used. One that lies within 64 units of an
            // edge is also written to the neighbouring tile.
            const QPointF p = parts.front().front();
            if (p.x() < -margin * extent || p.x() > extent * (1 + margin) || p.y() < -margin * extent
                || p.y() > extent * (1 + margin))
                continue;
            geometry = MvtWriter::points(toTile({ p }, false));
            type = MvtWriter::Point;
        } else if (f.kind == Kind::Line) {
            QList<QList<MvtWriter::Pt>> runs;
            for (const Ring &part : parts) {
                for (const Ring &run : clipLine(part, bounds)) {
                    QList<MvtWriter::Pt> pts = toTile(run, true);
                    // A run that rounds to a single point has no length left and is dropped; if no
                    // run remains, the feature is skipped for this tile.
                    if (pts.size() > 1)
                        runs.append(pts);
                }
            }
            if (runs.isEmpty())
                continue;
            geometry = MvtWriter::lines(runs);
            type = MvtWriter::LineString;
        } else {
            Ring clipped = clipPolygon(parts.front(), bounds);
            QList<MvtWriter::Pt> pts = toTile(clipped, true);
            // toTile compares neighbours only, so an end point equal to the first one is still
            // there and has to go, as the ring must stay open.
            while (pts.size() > 1 && pts.front() == pts.back())
                pts.removeLast();
            if (pts.size() < 3)
                continue;
            // Outer rings wind clockwise on screen (positive area with y down).
            double area = 0;
            for (qsizetype i = 0; i < pts.size(); ++i) {
                const auto &a = pts[i];
                const auto &b = pts[(i + 1) % pts.size()];
                // Sums up twice the signed area. The corners (0,0), (10,0), (10,10) give 100,
                // positive and clockwise on screen. The rings from circle and rect run
                // anticlockwise, so they come out negative and are reversed below.
                area += double(a.first) * double(b.second) - double(b.first) * double(a.second);
            }
            // The corners have collapsed onto a line, so there is no surface to fill and no
            // winding to choose.
            if (area == 0)
                continue;
            if (area < 0)
                std::reverse(pts.begin(), pts.end());
            geometry = MvtWriter::polygon({ pts });
            type = MvtWriter::Polygon;
        }
        // A reference to the map's slot: a missing layer appears as null, and the assignment below
        // fills the map itself. Since this comes after the skips above, a layer is created only
        // for a feature that is really written.
        MvtWriter::Layer *&layer = layers[f.layer];
        if (!layer)
            layer = &writer.addLayer(f.layer, extent);
        MvtWriter::Feature &out = layer->addFeature(type, std::move(geometry));
        out.id = f.id;
        out.properties = f.properties;
        any = true;
    }
    // An empty result tells main to leave the tile out.
    return any ? writer.write() : QByteArray();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes the demo map region as one PMTiles archive."));
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("out"), QStringLiteral("The archive to write."), QStringLiteral("file") });
    // Handles --help and unknown options itself by ending the program.
    parser.process(app);
    const QString out = parser.value(QStringLiteral("out"));
    if (out.isEmpty()) {
        QTextStream(stderr) << "demo-tiles: --out is required\n";
        return 2;
    }
    buildRegion();
    PmTilesWriter writer;
    writer.setInternalCompression(PmTilesWriter::Gzip);
    // The loop below passes tiles that are already gzipped, so the two must change together.
    writer.setTileCompression(PmTilesWriter::Gzip);
    writer.setMaxRootEntries(256);
    writer.setZoomRange(0, maxZoom);
    int tiles = 0;
    for (int z = 0; z <= maxZoom; ++z) {
        // Tile y grows southwards, so the north-west corner gives the lowest numbers and the
        // south-east corner the highest.
        const QPointF nw = project(QPointF(west, north), z);
        const QPointF se = project(QPointF(east, south), z);
        const double pad = double(buffer) / extent;
        // The pad also takes in tiles that touch the region only with their buffer. The box
        // selects whole tiles and does not cut features, so roads run on to the edge of the
        // outermost tiles. Numbers are not limited to the valid range, which works because the
        // region lies far from the poles and the 180th meridian.
        for (int x = int(std::floor(nw.x() - pad)); x <= int(std::floor(se.x() + pad)); ++x) {
            for (int y = int(std::floor(nw.y() - pad)); y <= int(std::floor(se.y() + pad)); ++y) {
                const QByteArray tile = encodeTile(z, x, y);
                if (tile.isEmpty())
                    continue;
                writer.addTile(z, x, y, PmTilesWriter::gzip(tile));
                ++tiles;
            }
        }
    }
    const QByteArray archive = writer.write();
    QDir().mkpath(QFileInfo(out).absolutePath());
    // Written under a temporary name first, so a failed write leaves an existing archive
    // untouched.
    QFile file(out + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size()) {
        QTextStream(stderr) << "demo-tiles: cannot write " << out << "\n";
        return 1;
    }
    file.close();
    // QFile::rename refuses to replace an existing file, so the old archive has to go first. The
    // new one is closed by then.
    QFile::remove(out);
    if (!QFile::rename(file.fileName(), out)) {
        QTextStream(stderr) << "demo-tiles: cannot write " << out << "\n";
        return 1;
    }
    QTextStream(stdout) << "demo-tiles: " << tiles << " tiles, " << archive.size() << " bytes in " << out << "\n";
    return 0;
}
