#pragma once

#include "platform/map_view/marker_layer.h"
#include "quorvane/company_maps/fleet_map_state.h"

#include <QHash>
#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class FleetDisplayControls;
class MapImageryAttribution;
class ActivityBadge;
class CircleLayer;
class FleetSearch;
class GradientButton;
class LiveTruckCard;
class MapView;
class MapBaseLayers;
class MarkerLayer;
class SmoothTruckLayer;
class TileLayer;
struct TruckMarkerSample;

// What the fleet page hands back to the shell.
struct FleetPageCallbacks
{
    std::function<void()> openVehicleDirectory;
    std::function<void()> openDeposits;
    std::function<void()> openOffers;
    std::function<void()> manageIncidents;
    std::function<void(QJsonObject)> openDriver;
    std::function<void(QJsonObject)> showShiftLog;
    std::function<void(QString path)> openZoneEvents;
    std::function<void(LatLng)> createPlace;
    // A place's marker was tapped: its sheet.
    std::function<void(QJsonObject)> showPlace;
    std::function<int()> incidentCount;
    std::function<bool()> offersOpen;
    std::function<bool()> canCreatePins;
    // Animations and ticks are allowed: the page is current and the application in the foreground.
    std::function<bool()> animationsAllowed;
};

// The traffic home: one full-area map of the company's trucks with the shell's header over its top edge, the
// action bar, the notes, the search panel and the bottom dock with the place button, the search field and the
// imagery switch. It draws what its FleetMapState holds and updates in place when that changes.
class FleetMapPage : public QWidget
{
    Q_OBJECT
public:
    FleetMapPage(FleetMapState *state, QWidget *header, FleetPageCallbacks callbacks, QWidget *parent = nullptr);
    ~FleetMapPage() override;

    MapView *map() const { return m_map; }
    SmoothTruckLayer *trucks() const { return m_trucks; }
    MarkerLayer *parkedLayer() const { return m_parked; }
    MarkerLayer *placesLayer() const { return m_places; }
    FleetSearch *search() const { return m_search; }
    LiveTruckCard *card() const;
    QLineEdit *searchField() const { return m_searchField; }
    bool placingPin() const { return m_placingPin; }
    // The imagery layers while the satellite view is on (null otherwise), and the credits shown.
    TileLayer *mosaicLayer() const;
    TileLayer *nationalLayer() const;
    MapImageryAttribution *credits() const;
    FleetDisplayControls *displayControls() const { return m_controls; }
    // Applies the state to the map and the overlays.
    void applyState();
    // The marker texts of a truck on the road and of a parked truck.
    static QString liveTruckLabel(const QJsonObject &row);
    static QString signalTime(const QJsonValue &value, const QDateTime &now);
    static std::optional<QString> facilityLabel(const QJsonValue &presence);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutOverlays();
    void updateLabelKeepOut();
    void placeCredits();
    QWidget *buildActionBar();
    QWidget *buildDock();
    void updateSearchPanel();
    void updateCard();
    void placeParkedCard();
    bool frameTrucks(const QList<LatLng> &points);

    // The picture of a place's marker and what it shows.
    struct PlacePicture
    {
        QString version;
        int look = -1;
        qreal ratio = 0;
        MapMarker marker;
    };

    QPointer<FleetMapState> m_state;
    FleetPageCallbacks m_callbacks;
    QWidget *m_header = nullptr;
    MapView *m_map = nullptr;
    MapBaseLayers *m_layers = nullptr;
    SmoothTruckLayer *m_trucks = nullptr;
    CircleLayer *m_waits = nullptr;
    MarkerLayer *m_stops = nullptr;
    MarkerLayer *m_parked = nullptr;
    MarkerLayer *m_places = nullptr;
    MarkerLayer *m_searchPin = nullptr;
    QWidget *m_actionBar = nullptr;
    ActivityBadge *m_incidentBadge = nullptr;
    QLabel *m_pendingNote = nullptr;
    QLabel *m_errorCard = nullptr;
    QWidget *m_searchPanel = nullptr;
    QVBoxLayout *m_searchRows = nullptr;
    QWidget *m_dock = nullptr;
    GradientButton *m_placeButton = nullptr;
    QLineEdit *m_searchField = nullptr;
    FleetDisplayControls *m_controls = nullptr;
    QPointer<LiveTruckCard> m_card;
    QString m_cardKey;
    FleetSearch *m_search = nullptr;
    bool m_placingPin = false;
    QHash<QString, PlacePicture> m_placePictures; // by place id
    QHash<QString, QPixmap> m_parkedPictures; // by plate, selection and pixel ratio
};

} // namespace quorvane
