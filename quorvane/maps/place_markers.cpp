/*
 * Turns a place's JSON into a map marker: a pixmap drawn with QPainter, plus the point, size,
 * alignment and key. warehousePinMarker and sharedLocationMarker both turn down pins that have a
 * facility or lack a position before they draw. The first then picks the teardrop, photo or
 * location drawing by the pin's fields, while the second draws the same round bubble whatever the
 * kind. Nothing is kept between calls, so a photo that arrives later shows only once the caller
 * asks again with its bytes.
 */
#include "quorvane/maps/place_markers.h"

#include "quorvane/maps/pin_helpers.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/image_decoding.h"
#include "quorvane/ui/themed_icon.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace quorvane {

namespace {

bool isParking(const QJsonObject &pin)
{
    return pin.value(QStringLiteral("kind")).toString() == QLatin1String("parking");
}

// Allocates device pixels while callers draw in logical ones: a box of 54 at ratio 2 is 108 pixels
// wide, yet a painter on it still sees 54. The fill is needed because a new QPixmap starts with
// undefined content.
QPixmap canvas(QSizeF size, qreal ratio)
{
    QPixmap pixmap((size * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The photo clipped to a circle, or the fallback square with its icon when there are no usable bytes.
void drawPhoto(QPainter &p, const QRectF &circle, const std::optional<QByteArray> &photo, const QColor &fallbackFill,
    const QString &fallbackIcon, const QColor &iconColour)
{
    QImage image;
    // The size asked for is in device pixels, so a circle of 40 at ratio 2 asks for 80 by 80.
    if (photo)
        image = decodePhoto(
            *photo, (circle.size() * p.device()->devicePixelRatioF()).toSize(), Qt::KeepAspectRatioByExpanding);
    p.save();
    QPainterPath clip;
    clip.addEllipse(circle);
    p.setClipPath(clip);
    if (!image.isNull()) {
        // Scaled to cover the circle and centred on it, so the longer side is cut: a 200 by 100
        // photo in a circle of 40 becomes 80 by 40 and loses 20 on the left and 20 on the right.
        const QSizeF scaled = QSizeF(image.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(circle.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image);
    } else {
        // The clip cuts this rectangle too, so the fallback shows as a disc.
        p.fillRect(circle, fallbackFill);
        const double icon = circle.width() * 0.55;
        themedIcon(fallbackIcon, iconColour)
            .paint(&p, QRectF(circle.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)).toRect());
    }
    p.restore();
}

QPixmap parkingPixmap(const QJsonObject &pin, const std::optional<QByteArray> &photo, qreal ratio)
{
    std::optional<QImage> decoded;
    if (pin.value(QStringLiteral("has_photo")) == QJsonValue(true) && photo) {
        QImage image;
        image.loadFromData(*photo);
        if (!image.isNull())
            decoded = image;
    }
    return parkingMapPin(parkingMapPinSize, decoded, ratio);
}

QPixmap photoPixmap(const QJsonObject &pin, double box, const std::optional<QByteArray> &photo, qreal ratio)
{
    QPixmap pixmap = canvas(QSizeF(box, box), ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double diameter = businessPinSize(pin);
    const QRectF circle((box - diameter) / 2, (box - diameter) / 2, diameter, diameter);
    // A soft shadow under the white ring.
    for (int i = 3; i >= 1; --i) {
        // Each translucent ellipse outgrows the circle by i and sits 2 lower. The widest, i = 3,
        // reaches 1 above the circle and 5 below it; the margin (box - diameter) / 2 has to hold
        // that or the pixmap's edge cuts it.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 0x16));
        p.drawEllipse(circle.adjusted(-i, -i + 2, i, i + 2));
    }
    p.setBrush(Qt::white);
    p.drawEllipse(circle);
    drawPhoto(p, circle.adjusted(3, 3, -3, -3), photo, QColor(0xEC, 0xEF, 0xF1), QStringLiteral("photo_camera"),
        QColor(0x60, 0x7D, 0x8B));
    return pixmap;
}

QPixmap locationPixmap(const QJsonObject &pin, double box, qreal ratio)
{
    QPixmap pixmap = canvas(QSizeF(box, box), ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Both sizes centre on whole pixels, so toRect shifts nothing: (54 - 38) / 2 = 8 and (44 - 26)
    // / 2 = 9.
    const double icon = familiarMapPin(pin) ? 38 : 26;
    themedIcon(QStringLiteral("location_on"), QColor(0x26, 0x79, 0xFF))
        .paint(&p, QRectF((box - icon) / 2, (box - icon) / 2, icon, icon).toRect());
    return pixmap;
}

} // namespace

QPixmap parkingMapPin(double s, const std::optional<QImage> &photo, qreal ratio)
{
    const double w = s, h = s * 7 / 6;
    QPixmap pixmap((QSizeF(w, h) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    // The outline starts and ends at the tip, (w / 2, h - 4), which is (24, 52) in a pin of 48 by
    // 56. The 4 pixels below leave room for the white edge and for the shadow, drawn 2 lower. The
    // curves on the right mirror those on the left.
    body.moveTo(w / 2, h - 4);
    body.cubicTo(w / 2 - 3, h - 10, 4, 0.57 * h, 4, 0.39 * h);
    body.cubicTo(4, 0.19 * h, 0.27 * w, 3, w / 2, 3);
    body.cubicTo(0.73 * w, 3, w - 4, 0.19 * h, w - 4, 0.39 * h);
    body.cubicTo(w - 4, 0.57 * h, w / 2 + 3, h - 10, w / 2, h - 4);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0E, 0x25, 0x45, 0x55));
    p.drawPath(body.translated(0, 2));
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, QColor(0x32, 0x7C, 0xF4));
    gradient.setColorAt(1, QColor(0x19, 0x59, 0xD1));
    p.setBrush(gradient);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(body);
    const QRectF content(0.12 * s, 0.08 * s, 0.76 * s, 0.76 * s);
    QFont font = p.font();
    font.setWeight(QFont::ExtraBold);
    if (photo && !photo->isNull()) {
        p.save();
        QPainterPath clip;
        clip.addEllipse(content);
        p.setClipPath(clip);
        const QSizeF scaled = QSizeF(photo->size()).scaled(content.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(content.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), *photo);
        p.restore();
        // Drawn after the restore because the badge lies partly outside the photo's circle, where
        // the clip would cut it. For s = 48 it is 18.24 wide with its corner at (29.76, 24.48).
        const double d = 0.38 * s;
        const QRectF badge(w - d, 0.51 * s, d, d);
        p.setPen(QPen(Qt::white, 1.6));
        p.setBrush(QColor(0x21, 0x64, 0xDE));
        p.drawEllipse(badge);
        // Below s = 4 the truncated size would be 0, which QFont does not accept, hence the lower
        // bound.
        font.setPixelSize(std::max(1, int(0.25 * s)));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, QStringLiteral("P"));
    } else {
        font.setPixelSize(std::max(1, int(0.5 * s)));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(content, Qt::AlignCenter, QStringLiteral("P"));
    }
    return pixmap;
}

double warehousePinBoxSize(const QJsonObject &pin)
{
    // Has to stay equal to parkingMapPinSize: the marker's size comes from this number but the
    // pixmap from that constant, and both must give 48 by 56.
    if (isParking(pin))
        return 48;
    return familiarMapPin(pin) ? 54 : 44;
}

std::optional<MapMarker> warehousePinMarker(const QJsonObject &pin, const std::optional<QByteArray> &photo, qreal ratio)
{
    // A missing value and a JSON null both mean no facility; any other value gives no marker.
    const QJsonValue facility = pin.value(QStringLiteral("facility_pin_id"));
    const std::optional<LatLng> at = pinPosition(pin);
    if (!at || !(facility.isNull() || facility.isUndefined()))
        return std::nullopt;
    MapMarker marker;
    marker.point = *at;
    marker.key = stablePinMarkerKey(jsonText(pin.value(QStringLiteral("id"))));
    const double size = warehousePinBoxSize(pin);
    if (isParking(pin)) {
        marker.size = parkingMapPinBox(size);
        marker.alignment = Qt::AlignTop | Qt::AlignHCenter; // the box above the point: the tip is on the place
        marker.pixmap = parkingPixmap(pin, photo, ratio);
    } else {
        marker.size = QSizeF(size, size);
        marker.alignment = Qt::AlignCenter;
        // The flag alone picks the drawing: when it is set but the bytes are not there yet,
        // photoPixmap draws its camera icon rather than the location pin.
        marker.pixmap = pin.value(QStringLiteral("has_photo")) == QJsonValue(true) ? photoPixmap(pin, size, photo, ratio)
                                                                                  : locationPixmap(pin, size, ratio);
    }
    return marker;
}

QPixmap roundPlacePixmap(const QJsonObject &pin, double box, const std::optional<QByteArray> &photo, qreal ratio)
{
    QPixmap pixmap = canvas(QSizeF(box, box), ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double diameter = businessPinSize(pin);
    const QRectF circle((box - diameter) / 2, (box - diameter) / 2, diameter, diameter);
    // A soft shadow (black at 26 %, blurred over about 4 pixels) under the white disc.
    p.setPen(Qt::NoPen);
    // Each layer has alpha int(16.575) = 16, and they add up where they overlap. The widest
    // outgrows the disc by 2 and sits 1 lower, so it ends 3 below the disc.
    for (int i = 4; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, int(0.26 * 255 / 4)));
        p.drawEllipse(circle.adjusted(-i / 2.0, -i / 2.0 + 1, i / 2.0, i / 2.0 + 1));
    }
    p.setBrush(Qt::white);
    p.drawEllipse(circle);
    const QColor blue(0x21, 0x64, 0xDE);
    const QRectF inner = circle.adjusted(2, 2, -2, -2);
    QImage image;
    if (pin.value(QStringLiteral("has_photo")) == QJsonValue(true) && photo)
        image = decodePhoto(
            *photo, (inner.size() * p.device()->devicePixelRatioF()).toSize(), Qt::KeepAspectRatioByExpanding);
    if (!image.isNull()) {
        p.save();
        QPainterPath clip;
        clip.addEllipse(inner);
        p.setClipPath(clip);
        const QSizeF scaled = QSizeF(image.size()).scaled(inner.size(), Qt::KeepAspectRatioByExpanding);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(inner.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), image);
        p.restore();
    } else {
        // The parking icon is for a parking without the photo flag; one whose flagged photo is
        // absent or does not decode gets the corporate_fare icon.
        const bool parking = isParking(pin) && pin.value(QStringLiteral("has_photo")) != QJsonValue(true);
        const double icon = diameter * 0.55;
        themedIcon(parking ? QStringLiteral("local_parking") : QStringLiteral("corporate_fare"), blue)
            .paint(&p, QRectF(circle.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)).toRect());
    }
    return pixmap;
}

std::optional<MapMarker> sharedLocationMarker(
    const QJsonObject &pin, const std::optional<QByteArray> &photo, qreal ratio, const MapCamera *camera)
{
    const QJsonValue facility = pin.value(QStringLiteral("facility_pin_id"));
    const std::optional<LatLng> at = pinPosition(pin);
    if (!at || !(facility.isNull() || facility.isUndefined()))
        return std::nullopt;
    // Not warehousePinBoxSize, which gives a parking 48 for its teardrop: here a parking is a
    // round bubble centred on its point as well.
    const double box = familiarMapPin(pin) ? 54 : 44;
    MapMarker marker;
    marker.point = *at;
    marker.size = QSizeF(box, box);
    marker.alignment = Qt::AlignCenter;
    marker.key = stablePinMarkerKey(jsonText(pin.value(QStringLiteral("id"))), camera, box);
    marker.pixmap = roundPlacePixmap(pin, box, photo, ratio);
    return marker;
}

} // namespace quorvane
