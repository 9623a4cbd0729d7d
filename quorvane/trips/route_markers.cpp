/*
 * Paints the markers of a route map: black stops, the truck, the start and the parking pin. Stop
 * and truck each have one static paint function, which both the live widget's paintEvent() and
 * pixmap() call, so the two forms look alike. Pixmaps start from blank(), which carries the device
 * pixel ratio, and the drawing code works in logical pixels throughout. Positions are derived from
 * the fixed box sizes, so changing a box moves what is inside it.
 */
#include "quorvane/trips/route_markers.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/maps/place_markers.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QFontMetricsF>
#include <QJsonValue>
#include <QPainter>
#include <QPainterPath>

namespace quorvane {

namespace {

const QColor darkLabel(0x19, 0x21, 0x2D);

// The 2 pixel pen straddles the edge and adds 1 pixel all round: a diameter of 16 covers 18. Pen
// and brush stay changed afterwards, so callers set their own before drawing on.
void ringDot(QPainter &p, QPointF centre, double diameter)
{
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::black);
    p.drawEllipse(centre, diameter / 2, diameter / 2);
}

// Allocates size times ratio in device pixels, rounded, then records the ratio so painters keep
// using logical units: 40 x 41 at 1.25 becomes 50 x 51 real pixels. Filling is required, as a new
// pixmap has undefined content.
QPixmap blank(QSize size, qreal ratio)
{
    QPixmap pixmap((QSizeF(size) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

// ---- Black stop -----------------------------------------------------------------------------------------------

RouteStopMarker::RouteStopMarker(double minutes, QWidget *parent) : QWidget(parent), m_minutes(minutes)
{
    // paint() measures from box and not from the widget's actual size, so the widget has to be
    // exactly that large.
    setFixedSize(box);
    setAttribute(Qt::WA_TranslucentBackground);
}

QString RouteStopMarker::label(double minutes)
{
    return quorvane::tr("Parada · {0} min", jsonText(QJsonValue(minutes)));
}

void RouteStopMarker::paint(QPainter &p, double minutes)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(box.width() / 2.0, box.height() / 2.0);
    ringDot(p, centre, 16);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    const QString text = label(minutes);
    const QFontMetricsF metrics(font);
    // The chip grows with the text up to the box width less 4. Text is elided at chip width less
    // 8, so with 14 pixels of padding it is shortened only once the box limits the chip.
    const double width = std::min<double>(box.width() - 4, metrics.horizontalAdvance(text) + 14);
    // The dot reaches 9 pixels below the centre with its outline, so starting at 11 leaves a gap
    // of 2.
    const QRectF chip(centre.x() - width / 2, centre.y() + 11, width, 20);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(chip, 8, 8);
    p.setPen(Qt::black);
    p.drawText(chip, Qt::AlignCenter, metrics.elidedText(text, Qt::ElideRight, chip.width() - 8));
}

QPixmap RouteStopMarker::pixmap(double minutes, qreal ratio)
{
    QPixmap out = blank(box, ratio);
    QPainter p(&out);
    paint(p, minutes);
    return out;
}

void RouteStopMarker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, m_minutes);
}

// ---- Truck ----------------------------------------------------------------------------------------------------

TruckRouteMarker::TruckRouteMarker(QString driverName, QString plate, QString trailerPlate, QWidget *parent)
    : QWidget(parent), m_plate(plate)
{
    setFixedSize(box);
    setAttribute(Qt::WA_TranslucentBackground);
    setToolTip(plainToolTip(toolTipText(driverName, plate, trailerPlate)));
}

// Empty parts are left out together with their separator: no driver, plate "A1" and trailer "B2"
// give "A1 · B2". With all three empty the result is an empty string.
QString TruckRouteMarker::toolTipText(const QString &driverName, const QString &plate, const QString &trailerPlate)
{
    QStringList parts;
    for (const QString &part : { driverName, plate, trailerPlate })
        if (!part.isEmpty())
            parts.append(part);
    return parts.join(QStringLiteral(" · "));
}

// The painting order builds the shape: the pointer first, then the dot over its tip, then the
// label over its base.
void TruckRouteMarker::paint(QPainter &p, const QString &plate)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(box.width() / 2.0, box.height() / 2.0);
    const QRectF label(4, centre.y() - 8 - 24, box.width() - 8, 24);
    // The pointer: from the label's bottom edge down to the dot's centre, white outline first.
    QPainterPath pointer;
    // The label ends 8 above the centre. The pointer starts 2 higher, hidden under the label, and
    // runs 10 down, so its tip lands exactly on the centre.
    pointer.moveTo(centre.x() - 8, label.bottom() - 2);
    pointer.lineTo(centre.x(), label.bottom() - 2 + 10);
    pointer.lineTo(centre.x() + 8, label.bottom() - 2);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(pointer);
    // The fill covers the inner half of the 3 pixel outline, leaving about 1.5 pixels of white
    // outside.
    p.fillPath(pointer, darkLabel);
    ringDot(p, centre, 14);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(darkLabel);
    p.drawRoundedRect(label, 8, 8);
    const QIcon truck = themedIcon(QStringLiteral("local_shipping"), Qt::white);
    truck.paint(&p, QRect(int(label.left()) + 6, int(label.top()) + 5, 14, 14));
    QFont font = p.font();
    font.setPixelSize(10);
    font.setBold(false);
    p.setFont(font);
    // A plate of blanks alone counts as missing and gets the fallback text.
    const QString text = plate.trimmed().isEmpty() ? quorvane::tr("Sin matrícula") : plate.trimmed();
    // The left inset of 24 is the icon's offset of 6, its width of 14 and a gap of 4.
    const QRectF textBox = label.adjusted(24, 0, -6, 0);
    p.setPen(Qt::white);
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetricsF(font).elidedText(text, Qt::ElideRight, textBox.width()));
}

QPixmap TruckRouteMarker::pixmap(const QString &plate, qreal ratio)
{
    QPixmap out = blank(box, ratio);
    QPainter p(&out);
    paint(p, plate);
    return out;
}

void TruckRouteMarker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, m_plate);
}

// ---- Start and parking ----------------------------------------------------------------------------------------

QPixmap routeStartPixmap(qreal ratio)
{
    QPixmap out = blank(routeStartBox, ratio);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    const double cx = routeStartBox.width() / 2.0;
    // With its outline the dot spans y = 1 to 16, clear of the box's top edge and 4 above the
    // label at 20.
    ringDot(p, QPointF(cx, 8.5), 13);
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    const QRectF label(4, 20, routeStartBox.width() - 8, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(darkLabel);
    p.drawRoundedRect(label, 7, 7);
    p.setPen(Qt::white);
    p.drawText(label, Qt::AlignCenter,
        QFontMetricsF(font).elidedText(quorvane::tr("Inicio"), Qt::ElideRight, label.width() - 6));
    return out;
}

// The width comes from routeParkingBox, the same constant drawContent() uses as the size of the
// parking marker, so picture and marker follow one value.
QPixmap routeParkingPixmap(qreal ratio)
{
    return parkingMapPin(routeParkingBox.width(), std::nullopt, ratio);
}

} // namespace quorvane
