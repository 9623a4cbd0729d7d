/*
 * Decides which national orthophoto source covers a map point and prepares what is needed to draw
 * it over the worldwide mosaic. aerialSourceAt narrows the table by bounding box and then by
 * border rings; the source it returns goes to aerialTileOptions for the tile addresses, aerialClip
 * for the screen outline and nationalCredit for the credit line. Source addresses go through
 * imageryBase and imageryHost, so one development address can replace all the providers.
 * setImageryBackend has to run before the first aerialSources() call if sourcePage is to carry
 * that backend, because the table is built once. SatelliteView holds the on/off state, and
 * ImageryNetworkAccess adds the extra CA to loopback requests.
 */
#include "quorvane/fleet/aerial_imagery.h"

#include "platform/map_view/map_camera.h"
#include "quorvane/api/api_http_client.h"
#include "quorvane/core/build_config.h"
#include "quorvane/fleet/borders/country_borders_data.h"

#include <QHash>
#include <QNetworkRequest>
#include <QPainterPath>
#include <QSslConfiguration>

#include <cmath>

namespace quorvane {

// Order matters, since aerialSourceAt returns the first match. The table is built on the first
// call and stays unchanged, so references into it remain valid.
const QList<AerialSource> &aerialSources()
{
    static const QList<AerialSource> sources = [] {
        // The four doubles are south, west, north, east in degrees. A row with an empty path and
        // layer is a tile service whose xyzPath is filled in below.
        const auto wms = [](const char *id, const char *attribution, const char *licence, const char *resolution,
                             const char *date, const char *version, QStringList countries, double s, double w, double n,
                             double e, const char *path, const char *layer, int maxZoom) {
            AerialSource a;
            a.id = QString::fromUtf8(id);
            a.attribution = QString::fromUtf8(attribution);
            a.licence = QString::fromUtf8(licence);
            a.resolution = QString::fromUtf8(resolution);
            a.captureDate = QString::fromUtf8(date);
            a.wmsVersion = QString::fromUtf8(version);
            a.countries = countries;
            a.south = s;
            a.west = w;
            a.north = n;
            a.east = e;
            a.wmsPath = QString::fromUtf8(path);
            a.wmsLayer = QString::fromUtf8(layer);
            a.maxNativeZoom = maxZoom;
            // Fixed when the table is built, whereas the tile addresses are put together anew in
            // aerialTileOptions.
            a.sourcePage = imageryBase(a.id) + QLatin1Char('/');
            return a;
        };
        QList<AerialSource> list {
            wms("si", "© GURS", "CC BY 4.0", "0.25", "", "1.3.0", { "SI" }, 45.4, 13.1, 46.95, 16.65,
                "/wms-si-gurs-ins/ows?", "SI.GURS.ZPDZ:OI.OrthoimageCoverage", 19),
            wms("es", "© IGN / PNOA", "CC BY 4.0", "0.15–0.50", "", "1.1.1", { "ES" }, 27.5, -18.3, 44.0, 5.5,
                "/wms-inspire/pnoa-ma?", "OI.OrthoimageCoverage", 19),
            wms("ro", "© AIGA/MApN", "CC BY 4.0", "1.5", "2017–2020", "1.1.1", { "RO" }, 43.5, 20.1, 48.4, 29.8,
                "/network/rest/services/INSPIRE/OI_View/MapServer/exts/InspireView/service?", "OI.MosaicElement", 17),
            wms("fr", "© IGN France", "Licence Ouverte 2.0", "0.20", "", "1.3.0", { "FR" }, 41.3, -5.2, 51.2, 9.7,
                "/wms-r/wms?", "OI.OrthoimageCoverage.HR", 19),
            wms("pt", "© DGT", "CC BY 4.0", "0.30", "2023", "1.1.1", { "PT" }, 36.8, -9.6, 42.2, -6.0,
                "/wms/ortosat2023?", "ortoSat2023-CorVerdadeira", 19),
            wms("nl", "© Beeldmateriaal Nederland", "CC BY 4.0", "0.05–0.08", "", "1.1.1", { "NL" }, 50.7, 3.2, 53.7,
                7.3, "/hwh/luchtfotorgb/wms/v1_0?", "Actueel_orthoHR", 19),
            wms("be", "© NGI / IGN Belgium", "CC BY 4.0", "0.125–0.25", "2023", "1.1.1", { "BE" }, 49.4, 2.5, 51.6, 6.5,
                "/inspire/ortho/service?", "orthoimage_coverage", 19),
            wms("lu", "© ACT / geoportail.lu", "CC0", "0.10", "2025", "1.1.1", { "LU" }, 49.4, 5.7, 50.2, 6.6,
                "/public_map_layers/service?", "3207", 19),
            wms("ch", "© swisstopo", "swisstopo OGD", "0.10–0.25", "", "1.3.0", { "CH", "LI" }, 45.8, 5.9, 47.9, 10.6,
                "/?", "ch.swisstopo.swissimage-product", 19),
            wms("at", "© basemap.at / geoland.at", "CC BY 4.0", "0.20–0.30", "", "1.1.1", { "AT" }, 46.35, 9.5, 49.1,
                17.2, "", "", 19),
            wms("pl", "© GUGiK", "GUGiK open data", "0.25–0.50", "", "1.1.1", { "PL" }, 48.8, 14.0, 55.0, 24.8,
                "/wss/service/PZGIK/ORTO/WMS/StandardResolution?", "Raster", 19),
            wms("cz", "© ČÚZK", "CC BY 4.0", "0.125", "", "1.1.1", { "CZ" }, 48.5, 12.0, 51.1, 18.9,
                "/arcgis1/services/ORTOFOTO/MapServer/WMSServer?", "0", 19),
            wms("sk", "© GKÚ Bratislava / NLC", "CC BY 4.0", "0.15–0.20", "2023–2025", "1.1.1", { "SK" }, 47.7, 16.7,
                49.7, 22.6, "/zbgis_ortofoto_wms/service.svc/get?", "1", 19),
            wms("ee", "© Maa- ja Ruumiamet", "Open Data Licence", "0.10–0.40", "", "1.1.1", { "EE" }, 57.45, 21.5, 59.9,
                28.3, "", "", 18),
        };
        // These indexes are row positions counted from 0: 9 is "at" and 13 is "ee". Inserting,
        // removing or moving a row before them means changing the indexes too, or the template
        // lands on another country.
        list[9].xyzPath = QStringLiteral("/basemap/bmaporthofoto30cm/normal/google3857/{z}/{y}/{x}.jpeg");
        list[13].xyzPath = QStringLiteral(
            "/tm/wmts/1.0.0/foto/default/GMC/{z}/{y}/{x}.jpg?ASUTUS=Quorvane&KESKKOND=LIVE&IS=Quorvane");
        return list;
    }();
    return sources;
}

// Country borders: the generated table (borders/README.md), read once into rings per country.
const QList<QList<QPointF>> &countryRings(const QString &code)
{
    static const QHash<QString, QList<QList<QPointF>>> rings = [] {
        QHash<QString, QList<QList<QPointF>>> r;
        for (int i = 0; i < borders::ringCount; ++i) {
            const borders::Ring &entry = borders::rings[i];
            QList<QPointF> points;
            points.reserve(entry.count);
            // The table is one flat array of longitude, latitude pairs and offset counts pairs, so
            // offset 10 starts at double 20. The cast makes the product use the wider type.
            const double *pair = borders::coordinates + 2 * qsizetype(entry.offset);
            for (int k = 0; k < entry.count; ++k, pair += 2)
                points.append(QPointF(pair[0], pair[1]));
            // A country with several rings has several entries under one code; they are collected
            // here in table order.
            r[QString::fromLatin1(entry.code)].append(points);
        }
        return r;
    }();
    // An unknown code needs a list that outlives the call, because the function returns a
    // reference.
    static const QList<QList<QPointF>> none;
    const auto it = rings.constFind(code);
    return it == rings.constEnd() ? none : *it;
}

// Casts a ray eastwards from the point and counts the edges it crosses. Each ring gives its own
// odd or even result and the results are combined by toggling, so a point in a ring nested inside
// another is outside, as in an enclave. A code without rings gives false.
bool insideCountry(LatLng point, const QString &code)
{
    bool inside = false;
    for (const QList<QPointF> &ring : countryRings(code)) {
        bool flag = false;
        for (qsizetype i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const QPointF &a = ring[i];
            const QPointF &b = ring[j];
            // Strict comparison on both ends counts a vertex lying exactly on the ray's latitude
            // consistently for its two edges. It also skips horizontal edges, so the division
            // below never has a zero divisor.
            if ((a.y() > point.lat) != (b.y() > point.lat)) {
                // Longitude at which the edge meets the point's latitude. For a = (10, 40), b =
                // (12, 44) and latitude 41 it is 2 * 1 / 4 + 10 = 10.5, so longitude 10.2 toggles
                // the flag and 11 does not.
                const double crossing = (b.x() - a.x()) * (point.lat - a.y()) / (b.y() - a.y()) + a.x();
                if (point.lon < crossing)
                    flag = !flag;
            }
        }
        if (flag)
            inside = !inside;
    }
    return inside;
}

std::optional<AerialSource> aerialSourceAt(LatLng point, double zoom)
{
    // NaN has to be refused here: the comparisons of the box test are all false for it, so it
    // would count as inside every box.
    if (zoom < 8 || !std::isfinite(point.lat) || !std::isfinite(point.lon))
        return std::nullopt;
    // The box is a cheap first test and boxes overlap: latitude 39, longitude -8 lies in those of
    // both "es" and "pt". The border test then decides, and a miss moves on to the next source.
    for (const AerialSource &source : aerialSources()) {
        if (point.lon < source.west || point.lon > source.east || point.lat < source.south || point.lat > source.north)
            continue;
        for (const QString &country : source.countries) {
            if (insideCountry(point, country))
                return source;
        }
    }
    return std::nullopt;
}

namespace {

// A function-local static is constructed on first use, so callers do not depend on the
// initialisation order of globals.
QString &imageryBackend()
{
    static QString backend;
    return backend;
}

// Gives addresses one form, so that they can be compared as strings and joined to a path that
// starts with a slash: "base//" becomes "base".
QString withoutTrailingSlashes(QString address)
{
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

} // namespace

// An empty or blank address removes the override, and imageryHost goes back to the build's own
// address.
void setImageryBackend(const QString &apiBase)
{
    imageryBackend() = withoutTrailingSlashes(apiBase.trimmed());
}

QString imageryHost(const QString &sourceId)
{
    // A development build serves every source from the development backend (a host with its path prefix): the
    // backend the application runs against, as the base map's tiles are, when the build made both from one address.
    QString development = withoutTrailingSlashes(QString::fromUtf8(buildConfig::devImageryUrl()));
    if (!development.isEmpty()) {
        // The running backend replaces the build's address only if imagery and map tiles were
        // built with the same one. A separate imagery address is kept as it is.
        if (!imageryBackend().isEmpty()
            && development == withoutTrailingSlashes(QString::fromUtf8(buildConfig::mapTilesBackend())))
            development = imageryBackend();
        return development + QStringLiteral("/imagery/") + sourceId;
    }
    static const QHash<QString, QString> hosts {
        { QStringLiteral("mosaic"), QStringLiteral("tiles.maps.eox.at") },
        { QStringLiteral("si"), QStringLiteral("ipi.eprostor.gov.si") },
        { QStringLiteral("es"), QStringLiteral("www.ign.es") },
        { QStringLiteral("ro"), QStringLiteral("inspire.geomil.ro") },
        { QStringLiteral("fr"), QStringLiteral("data.geopf.fr") },
        { QStringLiteral("pt"), QStringLiteral("ortos.dgterritorio.gov.pt") },
        { QStringLiteral("nl"), QStringLiteral("service.pdok.nl") },
        { QStringLiteral("be"), QStringLiteral("wms.ngi.be") },
        { QStringLiteral("lu"), QStringLiteral("wms.geoportail.lu") },
        { QStringLiteral("ch"), QStringLiteral("wms.geo.admin.ch") },
        { QStringLiteral("at"), QStringLiteral("mapsneu.wien.gv.at") },
        { QStringLiteral("pl"), QStringLiteral("mapy.geoportal.gov.pl") },
        { QStringLiteral("cz"), QStringLiteral("ags.cuzk.cz") },
        { QStringLiteral("sk"), QStringLiteral("zbgisws.skgeodesy.sk") },
        { QStringLiteral("ee"), QStringLiteral("kaart.maaamet.ee") },
    };
    // An id that is not in the table gives an empty string.
    return hosts.value(sourceId);
}

// A development value already carries its scheme and path prefix and is returned whole; a bare
// host name gets https.
QString imageryBase(const QString &sourceId)
{
    const QString host = imageryHost(sourceId);
    return host.contains(QStringLiteral("://")) ? host : QStringLiteral("https://") + host;
}


TileLayerOptions mosaicTileOptions()
{
    TileLayerOptions options;
    options.key = QStringLiteral("satellite-global-2016");
    // The service expects the row {y} before the column {x}; swapping them would request other
    // tiles.
    options.urlTemplate
        = imageryBase(QStringLiteral("mosaic")) + QStringLiteral("/wmts/1.0.0/s2cloudless_3857/default/g/{z}/{y}/{x}.jpg");
    options.maxNativeZoom = 14;
    options.minZoom = 0;
    options.maxZoom = 25;
    options.headers.insert("User-Agent", "com.quorvane.app");
    return options;
}

// A source is addressed either by tile template or by WMS, and a non-empty xyzPath wins. The WMS
// options are set only in the other case, with urlTemplate left at its default.
TileLayerOptions aerialTileOptions(const AerialSource &source)
{
    TileLayerOptions options;
    options.key = QStringLiteral("aerial-") + source.id;
    options.maxNativeZoom = source.maxNativeZoom;
    options.minZoom = 0;
    options.maxZoom = 25;
    options.bounds = source.tileBounds();
    options.headers.insert("User-Agent", "com.quorvane.app");
    if (!source.xyzPath.isEmpty()) {
        options.urlTemplate = imageryBase(source.id) + source.xyzPath;
    } else {
        WmsOptions wms;
        wms.baseUrl = imageryBase(source.id) + source.wmsPath;
        wms.version = source.wmsVersion;
        wms.layers = source.wmsLayer;
        wms.format = QStringLiteral("image/png");
        wms.transparent = true;
        options.wms = wms;
    }
    return options;
}

// The path is in screen coordinates of the given camera, so it must be computed again when the
// camera changes.
QPainterPath aerialClip(const AerialSource &source, const MapCamera &camera)
{
    QPainterPath path;
    // With this rule a ring inside another cuts a hole, matching how insideCountry treats the
    // rings of a country.
    path.setFillRule(Qt::OddEvenFill);
    for (const QString &country : source.countries) {
        for (const QList<QPointF> &ring : countryRings(country)) {
            // Fewer than three points enclose no area.
            if (ring.size() < 3)
                continue;
            QPolygonF polygon;
            // Ring points hold longitude in x and latitude in y, while LatLng takes latitude
            // first.
            for (const QPointF &p : ring)
                polygon << camera.latLngToScreen(LatLng { p.y(), p.x() });
            // addPolygon leaves its subpath open unless the last point repeats the first.
            polygon << polygon.first();
            path.addPolygon(polygon);
        }
    }
    return path;
}

QString vectorMapCredit()
{
    return QStringLiteral("© OpenMapTiles · © OpenStreetMap contributors · OpenFreeMap");
}

QString mosaicCredit()
{
    return QStringLiteral("EOxCloudless https://s2maps.eu by EOX IT Services GmbH (Contains modified Copernicus "
                          "Sentinel data 2016) · CC BY 4.0");
}

// For the "si" source this gives "© GURS · CC BY 4.0".
QString nationalCredit(const AerialSource &source)
{
    return source.attribution + QStringLiteral(" · ") + source.licence;
}

SatelliteView &SatelliteView::instance()
{
    static SatelliteView view;
    return view;
}

void SatelliteView::setEnabled(bool enabled)
{
    // Setting the current value again emits nothing, so a control that follows changed() and also
    // calls this setter does not loop.
    if (m_enabled == enabled)
        return;
    // Stored before the signal, so a slot that reads enabled() sees the new value.
    m_enabled = enabled;
    emit changed(enabled);
}

// The certificates are parsed once per manager. If the text yields none, the list is empty and
// createRequest passes requests through unchanged.
ImageryNetworkAccess::ImageryNetworkAccess(QObject *parent)
    : QNetworkAccessManager(parent),
      m_extraCa(QSslCertificate::fromData(QByteArray(buildConfig::extraCaPem()), QSsl::Pem))
{ }

QNetworkReply *ImageryNetworkAccess::createRequest(Operation op, const QNetworkRequest &request, QIODevice *data)
{
    // The development CA vouches for loopback hosts only, never for the imagery providers.
    if (m_extraCa.isEmpty() || !ApiHttpClient::isLoopbackHost(request.url().host()))
        return QNetworkAccessManager::createRequest(op, request, data);
    // The request is const, so a copy carries the changed configuration. The extra certificates
    // are added to the request's existing CAs and do not replace them, and other requests are not
    // affected.
    QNetworkRequest trusted(request);
    QSslConfiguration ssl = trusted.sslConfiguration();
    ssl.addCaCertificates(m_extraCa);
    trusted.setSslConfiguration(ssl);
    return QNetworkAccessManager::createRequest(op, trusted, data);
}

} // namespace quorvane
