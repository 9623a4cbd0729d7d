#pragma once

// The markers of a recorded route: a black stop ("Parada · 12 min"), the truck at its newest sample and the start
// of the route. Each paints itself as a widget and as a pixmap for the map's marker layers (the fleet map shows
// the same stop marker).

#include <QPixmap>
#include <QString>
#include <QWidget>

class QPainter;

namespace quorvane {

class RouteStopMarker : public QWidget
{
public:
    static constexpr QSize box { 170, 80 };
    explicit RouteStopMarker(double minutes, QWidget *parent = nullptr);

    double minutes() const { return m_minutes; }
    // "Parada · {0} min" with the minutes in their plain number form (12, 12.5).
    static QString label(double minutes);
    static void paint(QPainter &painter, double minutes);
    static QPixmap pixmap(double minutes, qreal ratio);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_minutes;
};

class TruckRouteMarker : public QWidget
{
public:
    static constexpr QSize box { 108, 80 };
    TruckRouteMarker(QString driverName, QString plate, QString trailerPlate, QWidget *parent = nullptr);

    // The non-empty of driver name, plate and trailer plate joined with " · ".
    static QString toolTipText(const QString &driverName, const QString &plate, const QString &trailerPlate);
    static void paint(QPainter &painter, const QString &plate);
    static QPixmap pixmap(const QString &plate, qreal ratio);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_plate;
};

// The start of the route: a dot with the label "Inicio" under it, in a 65 × 48 box that stands on the position.
QPixmap routeStartPixmap(qreal ratio);
inline constexpr QSize routeStartBox { 65, 48 };
// The parking drop pin with a "P", its tip at the bottom centre of a 34 × 40 box.
QPixmap routeParkingPixmap(qreal ratio);
inline constexpr QSize routeParkingBox { 34, 40 };

} // namespace quorvane
