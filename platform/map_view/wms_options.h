#pragma once

#include <QString>
#include <QUrl>

namespace quorvane {

// An OGC WMS GetMap source: every tile is requested as a 256-pixel image of its EPSG:3857 box.
struct WmsOptions
{
    QString baseUrl; // the service address, ending in "?" or with its own query
    QString version = QStringLiteral("1.1.1");
    QString layers;
    QString styles;
    QString format = QStringLiteral("image/png");
    bool transparent = true;
    QString crs = QStringLiteral("EPSG:3857");

    // The GetMap address of tile z/x/y: the base address, then service, request, layers, styles, format, the
    // reference system ("crs" from version 1.3 on, "srs" before), version, transparent, the tile's box and size.
    QUrl getMapUrl(int z, int x, int y, int tileSize = 256) const;
};

} // namespace quorvane
