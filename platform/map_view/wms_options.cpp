/*
 * Builds the GetMap address of one map tile. The tile's zoom, column and row become a box in
 * metres, and that box and the layer settings are appended to the base address, with text values
 * percent-encoded.
 */
#include "platform/map_view/wms_options.h"

#include <QStringList>
#include <QVersionNumber>

#include <cmath>

namespace quorvane {

namespace {
constexpr double earthHalfCircumference = 20037508.342789244; // metres, EPSG:3857

QString encoded(const QString &value)
{
    // Reserved characters are escaped too, so "EPSG:3857" becomes "EPSG%3A3857"; the result is
    // plain ASCII.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString number(double v)
{
    // Enough digits for centimetres at any zoom, no exponent.
    QString s = QString::number(v, 'f', 6);
    // Stripping ends once the point is gone, so "100.000000" becomes "100" and not "1".
    while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.'))))
        s.chop(1);
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}
} // namespace

QUrl WmsOptions::getMapUrl(int z, int x, int y, int tileSize) const
{
    // For z=1, x=1, y=0 the span is 20037508.342789 and the box
    // 0,0,20037508.342789,20037508.342789.
    const double span = 2.0 * earthHalfCircumference / std::exp2(z);
    const double minX = -earthHalfCircumference + x * span;
    const double maxX = minX + span;
    // Rows count downwards from the northern edge, so y is subtracted here while x is added above.
    const double maxY = earthHalfCircumference - y * span;
    const double minY = maxY - span;
    const bool crsParam = QVersionNumber::fromString(version) >= QVersionNumber(1, 3);
    QString url = baseUrl;
    url += QStringLiteral("&service=WMS&request=GetMap");
    url += QStringLiteral("&layers=") + encoded(layers);
    url += QStringLiteral("&styles=") + encoded(styles);
    url += QStringLiteral("&format=") + encoded(format);
    url += QStringLiteral("&") + (crsParam ? QStringLiteral("crs") : QStringLiteral("srs")) + QStringLiteral("=")
        + encoded(crs);
    url += QStringLiteral("&version=") + encoded(version);
    url += QStringLiteral("&transparent=") + (transparent ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    url += QStringLiteral("&width=%1&height=%1").arg(tileSize);
    url += QStringLiteral("&bbox=") + QStringList { number(minX), number(minY), number(maxX), number(maxY) }.join(',');
    return QUrl(url, QUrl::StrictMode);
}

} // namespace quorvane
