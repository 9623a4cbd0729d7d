#pragma once

#include "platform/map_view/lat_lng.h"
#include "platform/map_view/tile_layer.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPainterPath>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane {

// One national orthophoto service drawn over the worldwide mosaic from zoom 8, clipped to its countries.
struct AerialSource
{
    QString id;
    QString attribution;
    QString licence;
    QString sourcePage;
    QString resolution;
    QString captureDate;
    QString wmsVersion;
    QStringList countries;
    double south = 0, west = 0, north = 0, east = 0;
    QString xyzPath; // tile template path (tile services), or empty
    QString wmsPath; // WMS endpoint path (WMS services), or empty
    QString wmsLayer;
    int maxNativeZoom = 19;

    LatLngBounds tileBounds() const { return LatLngBounds { south, west, north, east }; }
};

// The national sources in the order they are tried.
const QList<AerialSource> &aerialSources();
// The source to draw at a point and zoom: none below zoom 8 or for a point that is not finite; else the first source
// whose bounds hold the point and one of whose countries' borders holds it.
std::optional<AerialSource> aerialSourceAt(LatLng point, double zoom);
// Even-odd point-in-polygon over every ring of the country's border.
bool insideCountry(LatLng point, const QString &code);
// The border rings of a country, [longitude, latitude] pairs.
const QList<QList<QPointF>> &countryRings(const QString &code);

// The imagery hosts, from one table; a development build points them all at the development backend.
QString imageryHost(const QString &sourceId);
// The backend the application talks to: a development build asks it for the imagery, whatever port the build named,
// as the base map asks it for the tiles. Empty: the build's own address.
void setImageryBackend(const QString &apiBase);
// The address a source's paths follow: https:// and the host, or the development backend's whole address.
QString imageryBase(const QString &sourceId);
// The tile layer options of the worldwide mosaic and of a national source.
TileLayerOptions mosaicTileOptions();
TileLayerOptions aerialTileOptions(const AerialSource &source);
// The screen clip of a source: every ring of its countries, even-odd.
QPainterPath aerialClip(const AerialSource &source, const MapCamera &camera);

// The credit lines: of the vector map, of the worldwide mosaic and of a national source ("attribution · licence").
// They are shown as they are, in every language.
QString vectorMapCredit();
QString mosaicCredit();
QString nationalCredit(const AerialSource &source);

// The application-wide satellite switch: off at start, never stored; every map page follows it.
class SatelliteView : public QObject
{
    Q_OBJECT
public:
    static SatelliteView &instance();
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

signals:
    void changed(bool enabled);

private:
    bool m_enabled = false;
};

// The network access of the imagery layers: trusts the development CA as the application's other clients do.
class ImageryNetworkAccess : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit ImageryNetworkAccess(QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override;

private:
    QList<QSslCertificate> m_extraCa;
};

} // namespace quorvane
