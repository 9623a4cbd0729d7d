#pragma once

#include "quorvane/fleet/aerial_imagery.h"

#include <QScrollArea>

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QPushButton>

#include <functional>
#include <optional>

namespace quorvane {

// The column of map buttons beside the fleet search dock: the satellite switch above the company places switch.
class FleetDisplayControls : public QFrame
{
    Q_OBJECT
public:
    FleetDisplayControls(std::function<void()> onTogglePins, QWidget *parent = nullptr);

    QPushButton *satelliteButton() const { return m_satellite; }
    QPushButton *pinsButton() const { return m_pins; }
    // Shows the places switch for places shown or hidden, and the satellite switch for the global switch.
    void setCompanyPinsVisible(bool visible);
    void updateSatellite();

private:
    QPushButton *m_satellite = nullptr;
    QPushButton *m_pins = nullptr;
};

// The credits chip of a map: over the vector map its short credit and an info icon, over imagery the icon alone;
// a tap opens the "Fuentes del mapa" dialog for the sources in use.
class MapImageryAttribution : public QPushButton
{
    Q_OBJECT
public:
    explicit MapImageryAttribution(QWidget *parent = nullptr);
    void setSources(bool satellite, std::optional<AerialSource> national);

private:
    bool m_satellite = false;
    std::optional<AerialSource> m_national;
};

// The map sources: the national orthophoto (when there is one), the worldwide mosaic (over imagery) and the base map.
class MapSourcesPanel : public QScrollArea
{
    Q_OBJECT
public:
    MapSourcesPanel(bool satellite, const std::optional<AerialSource> &national, QWidget *parent = nullptr);
};

// The "Fuentes del mapa" dialog over the context's main window, closed with "Cerrar" or Esc.
QCoro::Task<> showMapSources(QWidget *context, bool satellite, std::optional<AerialSource> national);

} // namespace quorvane
