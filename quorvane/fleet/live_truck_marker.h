#pragma once

#include <QFrame>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace quorvane {

// What one truck shows on the map: the plate chip, the round truck bubble with its pointer tip and, when expanded,
// the info card with the driver, plate, status, presence, trailer and last signal and three actions. The bubble,
// chip and tip are one cached pixmap per plate and box size; only the expanded card is a widget.
struct LiveTruckMarker
{
    QString driverName;
    QString plate;
    QString statusText;
    std::optional<QString> presenceText;
    std::optional<QString> trailerPlate;
    QString signalText;
    bool expanded = false;
    std::function<void()> onTap;
    std::function<void()> onClose;
    std::function<void()> onProfile;
    std::function<void()> onShiftLog;
    std::function<void()> onZoneEvents;

    // Box sizes of the marker and where the truck's position lies: 29 px below the box centre.
    static QSizeF boxSize(bool selected) { return selected ? QSizeF(270, 500) : QSizeF(142, 96); }
    static constexpr double pointBelowCentre = 29;
    // The pixmap of the bubble, tip and chip in a box of `box` (cached per plate, size and pixel ratio); without a
    // plate, the bubble and tip alone, which every truck of one box size shares.
    static QPixmap pixmap(const QString &plate, QSizeF box, qreal pixelRatio);
    // The plate chip on its own (with its shadow), for a map that places each plate where it has room, and the
    // chip's usual place in the box (box coordinates, the size of labelPixmap's picture). Empty without a plate.
    static QPixmap labelPixmap(const QString &plate, QSizeF box, qreal pixelRatio);
    static QRectF labelRect(const QString &plate, QSizeF box);
    // The part of the box that takes taps: the bubble and the chip.
    static QRectF hitBox(const QString &plate, QSizeF box);
    // The accessible name of the bubble: "Camión {0}" with the plate.
    static QString bubbleLabel(const QString &plate);
    // The card's height and its box offset for a box height.
    static double cardHeight(double boxHeight);
    static QRectF cardRect(QSizeF box);
    static QColor statusColour(const QString &statusText);
    static qsizetype cachedPixmaps();
};

// The expanded info card of the selected truck.
class LiveTruckCard : public QFrame
{
    Q_OBJECT
public:
    LiveTruckCard(const LiveTruckMarker &marker, QSizeF box, QWidget *parent = nullptr);
};

} // namespace quorvane
