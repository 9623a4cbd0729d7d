#include "quorvane/fleet/aerial_imagery.h"

#include "platform/map_view/map_camera.h"
#include "quorvane/api/api_http_client.h"
#include "quorvane/build_config.h"

#include <QHash>
#include <QNetworkRequest>
#include <QPainterPath>
#include <QSslConfiguration>

#include <cmath>

namespace quorvane {

const QList<AerialSource> &aerialSources()
{
    static const QList<AerialSource> sources = [] {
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
        list[9].xyzPath = QStringLiteral("/basemap/bmaporthofoto30cm/normal/google3857/{z}/{y}/{x}.jpeg");
        list[13].xyzPath = QStringLiteral(
            "/tm/wmts/1.0.0/foto/default/GMC/{z}/{y}/{x}.jpg?ASUTUS=Quorvane&KESKKOND=LIVE&IS=Quorvane");
        return list;
    }();
    return sources;
}

// Country borders as coarse rings of [longitude, latitude]. HAND-MADE: a few dozen points per country traced by
// hand, standing in for a table generated from a public-domain border data set; good enough to choose a source,
// too coarse to clip imagery exactly at a border.
const QList<QList<QPointF>> &countryRings(const QString &code)
{
    static const QHash<QString, QList<QList<QPointF>>> rings = [] {
        QHash<QString, QList<QList<QPointF>>> r;
        const auto ring = [](std::initializer_list<double> flat) {
            QList<QPointF> points;
            for (auto it = flat.begin(); it != flat.end(); it += 2)
                points.append(QPointF(*it, *(it + 1)));
            return points;
        };
        r[QStringLiteral("ES")]
            = { ring({ -9.3, 43.0, -8.9, 41.9, -8.1, 42.05, -6.6, 41.95, -6.2, 41.6, -6.9, 41.0, -6.9, 40.2, -7.0, 39.7,
                    -7.5, 39.6, -7.0, 38.9, -7.3, 38.4, -7.0, 38.0, -7.5, 37.2, -6.3, 36.8, -5.6, 36.0, -4.4, 36.7,
                    -2.1, 36.7, -0.7, 37.6, 0.2, 38.8, -0.3, 39.5, 0.9, 40.8, 3.2, 41.9, 3.2, 42.4, 1.7, 42.5, -1.8,
                    43.35, -4.5, 43.4, -7.7, 43.75 }),
                  ring({ 2.3, 39.6, 3.5, 39.95, 3.3, 39.3, 2.7, 39.35 }), // Mallorca
                  ring({ -18.2, 27.7, -13.4, 29.5, -13.3, 28.0, -15.4, 27.7, -17.9, 27.6 }) }; // Canary Islands
        r[QStringLiteral("PT")] = { ring({ -8.9, 41.9, -8.1, 42.05, -6.6, 41.95, -6.2, 41.6, -6.9, 41.0, -6.9, 40.2,
            -7.0, 39.7, -7.5, 39.6, -7.0, 38.9, -7.3, 38.4, -7.0, 38.0, -7.5, 37.2, -8.9, 37.0, -8.8, 38.0, -9.5, 38.7,
            -9.5, 39.4, -8.9, 40.2, -8.7, 41.2 }) };
        r[QStringLiteral("FR")]
            = { ring({ 2.52, 51.09, 4.2, 49.95, 5.8, 49.5, 8.2, 49.0, 7.6, 47.6, 6.1, 46.2, 7.0, 45.9, 6.6, 45.1, 7.7,
                    44.0, 7.5, 43.8, 6.2, 43.1, 4.6, 43.4, 3.1, 43.1, 3.2, 42.4, 1.7, 42.5, -1.8, 43.35, -1.2, 44.6,
                    -1.2, 46.2, -2.2, 47.1, -4.7, 48.4, -1.4, 48.7, -1.9, 49.7, 0.2, 49.7, 1.6, 50.9 }),
                  ring({ 8.6, 41.4, 9.6, 42.1, 9.4, 43.0, 8.6, 42.4 }) }; // Corsica
        r[QStringLiteral("BE")] = { ring(
            { 2.52, 51.09, 3.4, 51.4, 4.4, 51.4, 5.8, 51.2, 5.7, 50.8, 6.4, 50.3, 5.8, 49.5, 4.8, 49.8, 4.2, 49.95 }) };
        r[QStringLiteral("NL")] = { ring({ 3.4, 51.4, 4.4, 51.4, 5.8, 51.2, 5.7, 50.8, 6.1, 50.8, 6.0, 51.9, 6.8, 52.0,
            7.1, 52.6, 7.2, 53.25, 6.0, 53.5, 4.7, 53.0, 4.0, 52.0 }) };
        r[QStringLiteral("LU")] = { ring({ 6.1, 50.18, 6.5, 49.8, 6.4, 49.46, 5.8, 49.5, 5.72, 49.9 }) };
        r[QStringLiteral("CH")]
            = { ring({ 6.1, 46.2, 7.0, 45.9, 7.9, 45.9, 8.4, 46.4, 9.0, 45.8, 9.5, 46.3, 10.1, 46.2, 10.47, 46.86, 9.60,
                47.04, 9.47, 47.06, 9.52, 47.27, 9.5, 47.55, 8.6, 47.8, 7.6, 47.6, 6.9, 47.4, 6.0, 46.6 }) };
        r[QStringLiteral("LI")] = { ring({ 9.47, 47.06, 9.60, 47.04, 9.61, 47.27, 9.52, 47.27 }) };
        r[QStringLiteral("AT")]
            = { ring({ 9.53, 47.05, 10.47, 46.86, 12.3, 46.8, 13.7, 46.5, 15.0, 46.65, 16.1, 46.8, 16.5, 47.5, 17.1,
                48.0, 16.9, 48.6, 15.0, 49.0, 13.8, 48.8, 13.0, 48.3, 12.8, 47.6, 10.5, 47.5, 9.62, 47.26 }) };
        r[QStringLiteral("SI")] = { ring(
            { 13.7, 46.5, 15.0, 46.65, 16.1, 46.8, 16.5, 46.5, 15.6, 46.2, 15.3, 45.5, 13.6, 45.46, 13.6, 46.1 }) };
        r[QStringLiteral("CZ")] = { ring(
            { 12.1, 50.3, 14.8, 50.9, 16.3, 50.7, 18.8, 49.5, 17.1, 48.8, 15.0, 49.0, 13.8, 48.8, 12.5, 49.6 }) };
        r[QStringLiteral("SK")] = { ring({ 16.9, 48.6, 17.1, 48.0, 18.8, 47.8, 20.3, 48.3, 22.1, 48.4, 22.54, 49.07,
            20.9, 49.3, 18.8, 49.5, 17.1, 48.8 }) };
        r[QStringLiteral("PL")] = { ring({ 14.2, 53.9, 14.8, 50.9, 16.3, 50.7, 18.8, 49.5, 20.9, 49.3, 22.54, 49.07,
            24.1, 50.8, 23.6, 52.6, 23.9, 53.9, 22.8, 54.35, 19.6, 54.4, 18.6, 54.7, 16.5, 54.5 }) };
        r[QStringLiteral("RO")] = { ring({ 22.88, 47.95, 24.9, 47.7, 26.6, 48.25, 28.2, 46.9, 28.2, 45.5, 29.7, 45.2,
            28.6, 43.75, 25.4, 43.65, 22.7, 44.2, 21.4, 44.8, 20.26, 46.1, 21.6, 47.0 }) };
        r[QStringLiteral("EE")] = { ring({ 24.3, 57.87, 25.8, 57.85, 27.4, 57.55, 27.8, 58.3, 27.4, 59.0, 28.18, 59.47,
                                        25.5, 59.65, 23.4, 59.2, 23.5, 58.3 }),
            ring({ 21.8, 58.3, 22.1, 58.6, 23.3, 58.5, 22.2, 57.9 }) }; // Saaremaa
        return r;
    }();
    static const QList<QList<QPointF>> none;
    const auto it = rings.constFind(code);
    return it == rings.constEnd() ? none : *it;
}

bool insideCountry(LatLng point, const QString &code)
{
    bool inside = false;
    for (const QList<QPointF> &ring : countryRings(code)) {
        bool flag = false;
        for (qsizetype i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const QPointF &a = ring[i];
            const QPointF &b = ring[j];
            if ((a.y() > point.lat) != (b.y() > point.lat)) {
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
    if (zoom < 8 || !std::isfinite(point.lat) || !std::isfinite(point.lon))
        return std::nullopt;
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

QString imageryHost(const QString &sourceId)
{
    // A development build serves every source from the development backend (a host with its path prefix).
    const QString development = QString::fromUtf8(buildConfig::devImageryUrl());
    if (!development.isEmpty())
        return development + QStringLiteral("/imagery/") + sourceId;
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
    return hosts.value(sourceId);
}

QString imageryBase(const QString &sourceId)
{
    const QString host = imageryHost(sourceId);
    return host.contains(QStringLiteral("://")) ? host : QStringLiteral("https://") + host;
}


TileLayerOptions mosaicTileOptions()
{
    TileLayerOptions options;
    options.key = QStringLiteral("satellite-global-2016");
    options.urlTemplate
        = imageryBase(QStringLiteral("mosaic")) + QStringLiteral("/wmts/1.0.0/s2cloudless_3857/default/g/{z}/{y}/{x}.jpg");
    options.maxNativeZoom = 14;
    options.minZoom = 0;
    options.maxZoom = 25;
    options.headers.insert("User-Agent", "com.quorvane.app");
    return options;
}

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

QPainterPath aerialClip(const AerialSource &source, const MapCamera &camera)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (const QString &country : source.countries) {
        for (const QList<QPointF> &ring : countryRings(country)) {
            if (ring.size() < 3)
                continue;
            QPolygonF polygon;
            for (const QPointF &p : ring)
                polygon << camera.latLngToScreen(LatLng { p.y(), p.x() });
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
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit changed(enabled);
}

ImageryNetworkAccess::ImageryNetworkAccess(QObject *parent)
    : QNetworkAccessManager(parent),
      m_extraCa(QSslCertificate::fromData(QByteArray(buildConfig::extraCaPem()), QSsl::Pem))
{ }

QNetworkReply *ImageryNetworkAccess::createRequest(Operation op, const QNetworkRequest &request, QIODevice *data)
{
    // The development CA vouches for loopback hosts only, never for the imagery providers.
    if (m_extraCa.isEmpty() || !ApiHttpClient::isLoopbackHost(request.url().host()))
        return QNetworkAccessManager::createRequest(op, request, data);
    QNetworkRequest trusted(request);
    QSslConfiguration ssl = trusted.sslConfiguration();
    ssl.addCaCertificates(m_extraCa);
    trusted.setSslConfiguration(ssl);
    return QNetworkAccessManager::createRequest(op, trusted, data);
}

} // namespace quorvane
