#pragma once

#include "quorvane/maps/zone_geometry.h"

#include <QJsonObject>
#include <QMetaType>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace quorvane {

class MapBaseLayers;
class MapCamera;
class MapView;
class MarkerLayer;
class PolygonLayer;
class PolylineLayer;
class QuorvaneApi;
class ZoneFleetLayer;

// The drawing modes of the zone editor, in the order of its chips.
enum class ZoneDrawingMode { Move, Freehand, Lines, Exit };

// The result of the zone editor when it closes itself: the closed outline, and whether it was marked as an exit
// area.
struct ZoneEditorResult
{
    ZonePoints points;
    bool exitMark = false;
};

// A zone drawn under the outline being edited: another place's zone (grey and not selectable) or another zone of
// the same facility.
struct ZoneEntry
{
    QJsonObject pin;
    ZonePoints points;
    QString role; // the place's automation_role; "exit" is drawn without fill
    bool selectable = true;
};

struct ZoneEditorOptions
{
    QuorvaneApi *api = nullptr;
    LatLng pinPosition;
    std::optional<LatLng> initialCenter;
    std::optional<double> initialZoom;
    std::function<void(const MapCamera &)> onCameraChanged;
    QWidget *header = nullptr; // taken over by the page
    std::function<void()> onDelete;
    // Given: saving calls it and the page stays open. Absent: saving asks for confirmation and closes the page.
    std::function<QCoro::Task<>(ZonePoints, bool)> onSave;
    QList<ZoneEntry> otherZones;
    std::function<void(ZoneEntry)> onZoneTap;
    ZonePoints initialPoints;
    bool requirePin = false;
    bool allowExitMark = false;
    bool initialExitMark = false;
};

// "Automatizar zona": the page on which a zone is drawn around a building or yard by taps, straight drags or a
// freehand stroke, corrected and closed, over the company's live trucks. Distances are measured on the screen.
class ZoneEditorPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr double closeDistance = 4.0;

    explicit ZoneEditorPage(ZoneEditorOptions options, QWidget *parent = nullptr);

    MapView *map() const { return m_map; }
    ZoneFleetLayer *fleetLayer() const { return m_fleet; }
    ZoneDrawingMode mode() const { return m_mode; }
    const ZonePoints &points() const { return m_points; }
    bool closed() const { return m_closed; }
    bool exitMark() const { return m_exitMark; }
    QString errorText() const { return m_error; }
    std::optional<QPointF> hover() const { return m_hover; }
    QPushButton *saveButton() const { return m_save; }
    QList<QPushButton *> modeChips() const { return m_chips; }

    void setMode(ZoneDrawingMode mode);
    // A point at screen position p: added unless closed, within 4 px of the last point or over the limit.
    void add(QPointF p);
    // A tap at p: closes on the first point (3 points or more), else adds.
    void tap(QPointF p);
    void undo();
    void clearPoints();
    void closeOutline();
    QCoro::Task<> save();
    // The point list was changed from outside (tests): redraw.
    void setPointsForTesting(const ZonePoints &points, bool closed);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void dragStarted(QPointF p);
    void dragged(QPointF p);
    void dragEnded();
    void hovered(QPointF p);
    void mapTapped(LatLng point);
    void render();
    void retranslate();
    QPointF screenOf(LatLng point) const;

    ZoneEditorOptions m_options;
    MapView *m_map = nullptr;
    MapBaseLayers *m_base = nullptr;
    PolygonLayer *m_others = nullptr;
    PolygonLayer *m_zone = nullptr;
    PolylineLayer *m_lines = nullptr;
    ZoneFleetLayer *m_fleet = nullptr;
    MarkerLayer *m_markers = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_undo = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_close = nullptr;
    QList<QPushButton *> m_chips;
    QList<ZoneDrawingMode> m_chipModes;
    ZoneDrawingMode m_mode = ZoneDrawingMode::Move;
    ZonePoints m_points;
    bool m_closed = false;
    bool m_exitMark = false;
    QString m_error;
    std::optional<QPointF> m_hover;
    bool m_fitted = false;
};

// "Posición del pin" / "Añadir parking en el mapa": the position of a place, chosen by a click on the map or by an
// address search. Closes with the chosen point (a LatLng) by its button, or at once on a click in returnOnTap mode.
class AddressField;
class PinPositionPage : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        LatLng initialPosition;
        QuorvaneApi *api = nullptr;
        bool returnOnTap = false;
        bool parkingMode = false;
        std::function<void(QString)> onAddressChanged;
    };
    static constexpr int addressRadiusMetres = 50;

    explicit PinPositionPage(Options options, QWidget *parent = nullptr);

    LatLng position() const { return m_position; }
    MapView *map() const { return m_map; }
    AddressField *addressField() const { return m_address; }
    // A point chosen on the map.
    void choose(LatLng point);
    // A suggestion chosen in the address field.
    void chooseAddress(const QJsonObject &suggestion);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void retranslate();
    void finish(LatLng point);

    Options m_options;
    MapView *m_map = nullptr;
    MapBaseLayers *m_base = nullptr;
    MarkerLayer *m_marker = nullptr;
    AddressField *m_address = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_done = nullptr;
    LatLng m_position;
    std::optional<LatLng> m_addressPoint;
};

} // namespace quorvane

Q_DECLARE_METATYPE(quorvane::ZoneEditorResult)
