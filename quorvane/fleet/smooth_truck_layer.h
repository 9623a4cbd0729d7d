#pragma once

#include "platform/map_view/layer_image_cache.h"
#include "platform/map_view/map_layer.h"
#include "platform/map_view/polyline_layer.h"
#include "quorvane/fleet/live_fleet.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSizeF>

#include <functional>
#include <optional>

namespace quorvane {

// Geodesic distance by Vincenty's inverse formula on the WGS-84 ellipsoid, rounded to whole metres (0 for
// coincident points or a result that does not converge to a finite value).
double fleetMeters(LatLng a, LatLng b);

// One truck position read from a fleet row.
struct TruckMapFix
{
    QString key;
    LatLng position;
    std::optional<QDateTime> recordedAt;
    bool stale = false;
    bool inFacilityZone = false;
    QJsonArray path;
    bool live = false;
    std::optional<QDateTime> lastTrailAt;

    static std::optional<TruckMapFix> fromRow(const QJsonObject &row, bool devicePosition = false);
};

// A path of points with their times and the running distance along it.
class TruckMotionPath
{
public:
    TruckMotionPath() = default;
    TruckMotionPath(QList<LatLng> points, QList<std::optional<QDateTime>> timestamps = {});

    const QList<LatLng> &points() const { return m_points; }
    const QList<std::optional<QDateTime>> &timestamps() const { return m_timestamps; }
    double length() const { return m_cumulative.isEmpty() ? 0 : m_cumulative.last(); }
    LatLng at(double t) const;
    std::optional<QDateTime> timeAt(double t) const;
    QList<LatLng> remaining(double t) const;
    QList<std::optional<QDateTime>> remainingTimes(double t) const;

private:
    qsizetype segmentFor(double target) const;

    QList<LatLng> m_points;
    QList<std::optional<QDateTime>> m_timestamps;
    QList<double> m_cumulative;
};

// The path between two fixes that the marker follows, or none when the movement must snap.
std::optional<TruckMotionPath> receivedTruckPath(const TruckMapFix &from, const TruckMapFix &to, const QDateTime &now);

// The animation state of one truck. Times on the layer clock are milliseconds.
struct TruckMotionTrack
{
    TruckMapFix fix;
    TruckMotionPath path;
    qint64 start = 0;
    qint64 duration = 0;
    std::optional<qint64> lastAcceptAt;
    double interval = 1000;

    TruckMotionTrack() = default;
    explicit TruckMotionTrack(TruckMapFix first);
    double progress(qint64 clock) const;
    bool moving(qint64 clock) const { return progress(clock) < 1; }
    std::optional<QDateTime> renderedAt(qint64 clock) const;
    LatLng positionAt(qint64 clock) const { return path.at(progress(clock)); }
    void snap();
    void accept(const TruckMapFix &next, qint64 clock, const QDateTime &now, bool animate);
};

// One truck handed to the layer: its fix, the marker drawn at it (a cached pixmap with its box; `centreOffset` is
// where the box centre lies from the truck's position), the trail polylines and what a tap on the marker does.
struct TruckMarkerSample
{
    TruckMapFix fix;
    QPixmap pixmap;
    QSizeF size;
    QPointF centreOffset;
    // The part of the box (box coordinates) that takes taps: the bubble and the plate chip.
    QRectF hitBox;
    QString key;
    TrailLines roads;
    std::function<void()> onTap;
    // What the marker is called for the user: shown as the tooltip over it ("Camión {0}" with the plate).
    QString accessibleName;
    // A widget that follows the marker (the selected truck's card), placed with its top-left at this box offset.
    QPointer<QWidget> follower;
    QPointF followerOffset;
    // The plate label, placed by the layer where it has room; without one the pixmap holds the whole marker.
    // `labelBox` is the label's usual place (box coordinates, the size of its picture); where that place is taken
    // by another label or a bubble, or kept free (the map credits), the label goes beside or below the bubble, or is
    // left out.
    QPixmap label;
    QRectF labelBox;
    // The selected truck: its label is placed before all others, then those of the moving trucks.
    bool selected = false;
};

// The trucks of a map: each marker glides from its last shown position to each new fix along the road points
// reported between the two fixes, and the road trails are drawn held back until the marker has reached them.
// Markers are drawn from cached pixmaps with hit testing; the layer ticks only while something moves, the view is
// active (its page current) and the application is in the foreground.
class SmoothTruckLayer : public MapLayer
{
    Q_OBJECT
public:
    explicit SmoothTruckLayer(QObject *parent = nullptr);
    ~SmoothTruckLayer() override;

    // The backend's current time (the workstation clock corrected by the backend's offset).
    void setNowSource(std::function<QDateTime()> now) { m_now = std::move(now); }
    void setShowRoads(bool show);
    // Layers drawn above the trails and below the trucks (not owned).
    void setOverlays(const QList<MapLayer *> &overlays);
    // The highest screen row a follower (the selected truck's card) may reach: the bars laid over the map's top
    // edge end there, and a card that would reach above it stays just below them.
    void setFollowerTop(int top)
    {
        m_followerTop = top;
        placeFollowers();
    }
    int followerTop() const { return m_followerTop; }
    // Those of the overlays that take the taps hitting no truck.
    void setTappableOverlays(const QList<MapLayer *> &overlays) { m_tappable = overlays; }
    void setSamples(const QList<TruckMarkerSample> &samples);
    // Boxes of the view (screen coordinates) that plate labels keep off, such as the map credits.
    void setLabelKeepOut(const QList<QRectF> &boxes);
    const QList<QRectF> &labelKeepOut() const { return m_keepOut; }
    // Boxes that follow points of the map (the plates and bubbles of parked trucks drawn by another layer): `box` is
    // in screen coordinates relative to the point's place. Labels of trucks on the road keep off them.
    struct AnchoredBox
    {
        LatLng point;
        QRectF box;
    };
    void setLabelObstacles(const QList<AnchoredBox> &boxes);
    // The plate labels drawn by the last paint (screen boxes), one per sample: an empty box where the label was
    // left out or the sample has none.
    const QList<QRectF> &labelBoxes() const { return m_labelBoxes; }
    // From how many trucks on the map the markers are kept as one picture between frames, in which only the markers
    // that moved by a device pixel are drawn again.
    static constexpr int keptPictureMinimum = 48;
    // Whether the last paint laid the kept picture over the view (for tests), and how many markers it drew.
    bool lastPaintUsedKeptPicture() const { return m_lastKept; }
    // How many times the trails and overlays under the trucks were drawn into their kept image (for tests).
    int underRenderCount() const { return m_under.renderCount(); }
    int lastPaintDrawnMarkers() const { return m_lastDrawn; }
    // Animations allowed (the page is current and in the foreground); false settles every track at once.
    void setAnimating(bool allowed);

    void paint(QPainter &painter, const MapCamera &camera) override;
    bool handleTap(QPointF screen, const MapCamera &camera) override;
    // The name of the topmost truck whose marker takes taps at a screen point (empty where there is none).
    QString accessibleNameAt(QPointF screen, const MapCamera &camera) const;
    void setActive(bool active) override;
    void cameraChanged(const MapCamera &camera) override;
    void attachTo(MapView *view) override;

    // Advances the layer clock by `elapsedMs` since the ticker started (tests and the ticker).
    void tick(qint64 elapsedMs);
    qint64 clock() const { return m_clock; }
    bool ticking() const { return m_tickerId != 0; }
    const QHash<QString, TruckMotionTrack> &tracks() const { return m_tracks; }
    const QList<MapPolyline> &roadLines() const { return m_roadLines; }
    // Where a truck's marker is drawn now.
    std::optional<LatLng> shownPosition(const QString &key) const;
    // The screen box of a sample's marker.
    QRectF markerRect(const TruckMarkerSample &sample, const MapCamera &camera) const;
    const QList<TruckMarkerSample> &samples() const { return m_samples; }
    void settle();

private:
    bool roadReady(const QString &key) const;
    void refreshRoads();
    void relinkTracks();
    void paintUnder(QPainter &painter, const MapCamera &camera);
    void updateTicker();
    void stopTicker();
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The index of the topmost sample whose marker takes taps at a screen point, or -1.
    qsizetype sampleAt(QPointF screen, const MapCamera &camera) const;
    void placeFollowers();
    QDateTime now() const;
    // The parts of a marker pixmap that hold painted pixels, with their place in it (device pixels), cut out once
    // per pixmap.
    struct PaintedPart
    {
        QPoint offset;
        QPixmap pixmap;
    };
    const QList<PaintedPart> &paintedParts(const QPixmap &pixmap);
    // One picture drawn for a frame: a marker's bubble or its label, at a device pixel.
    struct DrawItem
    {
        QPixmap pixmap;
        QPoint origin;
        QRect rect() const { return QRect(origin, pixmap.size()); }
        bool operator==(const DrawItem &o) const
        {
            return origin == o.origin && pixmap.cacheKey() == o.pixmap.cacheKey();
        }
    };
    // A sample whose label is to be placed: its rank (the selected truck 0, moving trucks 1, others 2) and box.
    struct LabelWish
    {
        qsizetype sample;
        int rank;
        QRectF box;
    };
    QList<DrawItem> layoutMarkers(const MapCamera &camera);
    QRectF boxOf(qsizetype sample, const MapCamera &camera) const;
    void placeLabels(
        const MapCamera &camera, QList<LabelWish> &wanted, const QList<QRectF> &bubbles, QList<DrawItem> &items);
    void drawItem(QPainter &painter, const DrawItem &item);
    // Lays the kept picture of the markers over the view after bringing it up to date; false where the frame is
    // better drawn directly (too much moved, another pixel ratio, a turned painter).
    bool paintKept(QPainter &painter, const MapCamera &camera, const QList<DrawItem> &items);

    QList<TruckMarkerSample> m_samples;
    QList<MapLayer *> m_overlays;
    QList<MapLayer *> m_tappable;
    int m_followerTop = 0;
    QHash<QString, TruckMotionTrack> m_tracks;
    QHash<QString, TrailLines> m_shownRoads;
    QHash<QString, TrailLines> m_latestRoads;
    QHash<QString, std::optional<QDateTime>> m_trailTimes;
    PolylineLayer m_roadLayer;
    QList<MapPolyline> m_roadLines;
    QList<const MapPolyline *> m_roadIdentity;
    bool m_showRoads = true;
    bool m_animating = true;
    bool m_active = true;
    qint64 m_clock = 0;
    qint64 m_clockBase = 0;
    qint64 m_tickerStartedAt = 0;
    int m_tickerId = 0;
    std::function<QDateTime()> m_now;
    QHash<qint64, QList<PaintedPart>> m_paintedParts; // by pixmap cache key
    LayerImageCache m_under; // the trails and overlays
    QList<quint64> m_underSeen;
    quint64 m_underVersion = 0;
    quint64 m_roadsVersion = 0;
    QList<QRectF> m_keepOut;
    QList<AnchoredBox> m_obstacles;
    QList<QRectF> m_labelBoxes;
    QList<qint8> m_labelPlace; // per sample: the place its label took last, tried first
    // Per sample: its track (the tracks change only with the samples).
    QList<const TruckMotionTrack *> m_sampleTracks;
    QList<DrawItem> m_lastItems; // what the last frame drew
    QImage m_kept; // the markers of the last frame, when valid
    bool m_keptValid = false;
    bool m_lastKept = false;
    int m_lastDrawn = 0;
};

} // namespace quorvane
