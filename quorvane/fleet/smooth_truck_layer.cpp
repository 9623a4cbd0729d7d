#include "quorvane/fleet/smooth_truck_layer.h"

#include "platform/clock.h"
#include "platform/map_view/frame_ticker.h"
#include "platform/map_view/map_camera.h"
#include "platform/map_view/map_view.h"
#include "quorvane/core/json_values.h"
#include "quorvane/ui/text_line.h"

#include <QHelpEvent>
#include <QPainter>
#include <QSet>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// About what one more drawing call costs, in pixels drawn.
constexpr qint64 mergeSlackPixels = 600;

} // namespace

double fleetMeters(LatLng p, LatLng q)
{
    if (p == q)
        return 0;
    constexpr double a = 6378137.0;
    constexpr double f = 1 / 298.257223563;
    constexpr double b = a * (1 - f);
    const double rad = M_PI / 180;
    const double L = (q.lon - p.lon) * rad;
    const double U1 = std::atan((1 - f) * std::tan(p.lat * rad));
    const double U2 = std::atan((1 - f) * std::tan(q.lat * rad));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1), sinU2 = std::sin(U2), cosU2 = std::cos(U2);
    double lambda = L, lambdaP = 0, sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    for (int i = 0; i < 200; ++i) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        sinSigma = std::sqrt((cosU2 * sinLambda) * (cosU2 * sinLambda)
            + (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda) * (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda));
        if (sinSigma == 0)
            return 0;
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1 - sinAlpha * sinAlpha;
        cos2SigmaM = cosSqAlpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cosSqAlpha : 0;
        const double C = f / 16 * cosSqAlpha * (4 + f * (4 - 3 * cosSqAlpha));
        lambdaP = lambda;
        lambda = L
            + (1 - C) * f * sinAlpha
                * (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        if (std::abs(lambda - lambdaP) <= 1e-12)
            break;
    }
    const double uSq = cosSqAlpha * (a * a - b * b) / (b * b);
    const double A = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
    const double B = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
    const double deltaSigma = B * sinSigma
        * (cos2SigmaM
            + B / 4
                * (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)
                    - B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) * (-3 + 4 * cos2SigmaM * cos2SigmaM)));
    const double s = b * A * (sigma - deltaSigma);
    return std::isfinite(s) ? std::round(s) : 0;
}

// ---- Fix ------------------------------------------------------------------------------------------------------

std::optional<TruckMapFix> TruckMapFix::fromRow(const QJsonObject &row, bool devicePosition)
{
    const QJsonObject motion = row.value(QStringLiteral("motion")).toObject();
    QJsonValue position = motion.value(QStringLiteral("road_position"));
    if (devicePosition && motion.value(QStringLiteral("position_source")).toString() != QLatin1String("gps-live"))
        position = row.value(QStringLiteral("last_position"));
    const std::optional<LatLng> point = fleetPoint(position);
    if (!point)
        return std::nullopt;
    TruckMapFix fix;
    const QJsonObject p = position.toObject();
    fix.position = *point;
    fix.recordedAt = fleetTime(p.value(QStringLiteral("at")));
    if (!fix.recordedAt)
        fix.recordedAt = fleetTime(p.value(QStringLiteral("recorded_at")));
    QString identity;
    for (const char *name : { "shift_id", "member_id", "id" }) {
        const QJsonValue v = row.value(QLatin1String(name));
        if (!v.isNull() && !v.isUndefined()) {
            identity = jsonText(v);
            break;
        }
    }
    fix.key = identity + QLatin1Char(':') + jsonText(row.value(QStringLiteral("plate")));
    fix.stale
        = motion.value(QStringLiteral("stale")).toBool() || row.value(QStringLiteral("active")) == QJsonValue(false);
    fix.inFacilityZone = motion.value(QStringLiteral("in_facility_zone")).toBool();
    const QJsonArray live = motion.value(QStringLiteral("live_positions")).toArray();
    const QJsonArray trail = motion.value(QStringLiteral("road_trail")).toArray();
    fix.live = !live.isEmpty();
    fix.path = fix.live ? live : trail;
    for (const QJsonValue &v : trail) {
        const auto at = fleetTime(v.toObject().value(QStringLiteral("at")));
        if (at && (!fix.lastTrailAt || *at > *fix.lastTrailAt))
            fix.lastTrailAt = at;
    }
    return fix;
}

// ---- Path -----------------------------------------------------------------------------------------------------

TruckMotionPath::TruckMotionPath(QList<LatLng> points, QList<std::optional<QDateTime>> timestamps)
    : m_points(std::move(points)), m_timestamps(std::move(timestamps))
{
    if (m_timestamps.size() != m_points.size())
        m_timestamps = QList<std::optional<QDateTime>>(m_points.size());
    m_cumulative.reserve(m_points.size());
    double sum = 0;
    for (qsizetype i = 0; i < m_points.size(); ++i) {
        if (i > 0)
            sum += fleetMeters(m_points[i - 1], m_points[i]);
        m_cumulative.append(sum);
    }
}

qsizetype TruckMotionPath::segmentFor(double target) const
{
    qsizetype lo = 1, hi = m_points.size() - 1;
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (m_cumulative[mid] >= target)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

LatLng TruckMotionPath::at(double t) const
{
    if (m_points.isEmpty())
        return {};
    if (t <= 0 || length() == 0)
        return m_points.first();
    if (t >= 1)
        return m_points.last();
    const double target = t * length();
    const qsizetype i = segmentFor(target);
    const double span = m_cumulative[i] - m_cumulative[i - 1];
    const double f = span == 0 ? 1 : (target - m_cumulative[i - 1]) / span;
    const LatLng a = m_points[i - 1], b = m_points[i];
    const auto mod360 = [](double v) { return std::fmod(std::fmod(v, 360) + 360, 360); };
    const double delta = mod360(b.lon - a.lon + 540) - 180;
    return LatLng { a.lat + (b.lat - a.lat) * f, mod360(a.lon + delta * f + 540) - 180 };
}

std::optional<QDateTime> TruckMotionPath::timeAt(double t) const
{
    if (m_points.isEmpty())
        return std::nullopt;
    if (t <= 0 || m_points.size() == 1)
        return m_timestamps.first();
    if (t >= 1 || length() == 0)
        return m_timestamps.last();
    const double target = t * length();
    const qsizetype i = segmentFor(target);
    const auto &a = m_timestamps[i - 1];
    const auto &b = m_timestamps[i];
    if (!a || !b)
        return std::nullopt;
    const double span = m_cumulative[i] - m_cumulative[i - 1];
    const double f = span == 0 ? 1 : (target - m_cumulative[i - 1]) / span;
    const qint64 micros = std::llround(double(a->msecsTo(*b)) * 1000.0 * f);
    return a->addMSecs(micros / 1000);
}

QList<LatLng> TruckMotionPath::remaining(double t) const
{
    t = std::clamp(t, 0.0, 1.0);
    QList<LatLng> result { at(t) };
    for (qsizetype i = 0; i < m_points.size(); ++i) {
        if (m_cumulative[i] > length() * t)
            result.append(m_points[i]);
    }
    return result;
}

QList<std::optional<QDateTime>> TruckMotionPath::remainingTimes(double t) const
{
    t = std::clamp(t, 0.0, 1.0);
    QList<std::optional<QDateTime>> result { timeAt(t) };
    for (qsizetype i = 0; i < m_points.size(); ++i) {
        if (m_cumulative[i] > length() * t)
            result.append(m_timestamps[i]);
    }
    return result;
}

std::optional<TruckMotionPath> receivedTruckPath(const TruckMapFix &from, const TruckMapFix &to, const QDateTime &now)
{
    if (from.stale || to.stale || !from.recordedAt || !to.recordedAt)
        return std::nullopt;
    const qint64 dt = from.recordedAt->msecsTo(*to.recordedAt);
    const qint64 lag = to.recordedAt->msecsTo(now);
    if (dt <= 0 || dt > 30000 || lag < -5000 || lag > 30000)
        return std::nullopt;
    const double d = fleetMeters(from.position, to.position);
    if (d > 55.0 * dt / 1000 + 30)
        return std::nullopt;
    QList<LatLng> points;
    QList<std::optional<QDateTime>> times;
    for (qsizetype i = to.path.size() - 1; i >= 0; --i) {
        if (!to.path[i].isObject())
            continue;
        const QJsonObject p = to.path[i].toObject();
        const auto at = fleetTime(p.value(QStringLiteral("at")));
        if (!at || *at > *to.recordedAt)
            continue;
        if (*at <= *from.recordedAt)
            break;
        const auto point = fleetCoordinate(p.value(QStringLiteral("lat")), p.value(QStringLiteral("lng")));
        if (p.value(QStringLiteral("break_before")).toBool() || !point || points.size() >= 256)
            return std::nullopt;
        points.prepend(*point);
        times.prepend(at);
    }
    const TruckMotionPath straight({ from.position, to.position }, { from.recordedAt, to.recordedAt });
    if ((to.inFacilityZone && !to.live) || points.isEmpty())
        return straight;
    points.prepend(from.position);
    points.append(to.position);
    times.prepend(from.recordedAt);
    times.append(to.recordedAt);
    TruckMotionPath candidate(points, times);
    const double first = fleetMeters(from.position, points[1]);
    const double last = fleetMeters(points[points.size() - 2], to.position);
    if (first <= std::max(d + 30, 80.0) && last <= 80 && candidate.length() <= 55.0 * dt / 1000 + 50
        && candidate.length() <= std::max(3 * d + 80, 300.0))
        return candidate;
    return straight;
}

// ---- Track ----------------------------------------------------------------------------------------------------

TruckMotionTrack::TruckMotionTrack(TruckMapFix first)
    : fix(std::move(first)), path({ fix.position }, { fix.recordedAt })
{ }

double TruckMotionTrack::progress(qint64 clock) const
{
    if (duration == 0)
        return 1;
    return std::clamp(double(clock - start) / double(duration), 0.0, 1.0);
}

std::optional<QDateTime> TruckMotionTrack::renderedAt(qint64 clock) const
{
    return moving(clock) ? path.timeAt(progress(clock)) : fix.recordedAt;
}

void TruckMotionTrack::snap()
{
    path = TruckMotionPath({ fix.position }, { fix.recordedAt });
    duration = 0;
}

void TruckMotionTrack::accept(const TruckMapFix &next, qint64 clock, const QDateTime &now, bool animate)
{
    if (next.recordedAt && fix.recordedAt && *next.recordedAt < *fix.recordedAt)
        return;
    if (next.position == fix.position) {
        const bool keep = animate && !next.stale && moving(clock);
        fix = next;
        if (!keep)
            snap();
        return;
    }
    const TruckMapFix old = fix;
    std::optional<TruckMotionPath> p;
    if (animate)
        p = receivedTruckPath(old, next, now);
    fix = next;
    const bool fresh = !next.live
        || (next.recordedAt && old.recordedAt && next.recordedAt->msecsTo(now) <= 8000
            && old.recordedAt->msecsTo(*next.recordedAt) <= 8000);
    if (p && fleetMeters(old.position, next.position) >= 0.5 && fresh) {
        const qint64 dt = old.recordedAt->msecsTo(*next.recordedAt);
        const qint64 sample = lastAcceptAt ? clock - *lastAcceptAt : dt;
        if (sample > 0 && sample < 8000)
            interval = interval * 0.65 + double(sample) * 0.35;
        lastAcceptAt = clock;
        const double t = progress(clock);
        QList<LatLng> points = path.remaining(t);
        QList<std::optional<QDateTime>> times = path.remainingTimes(t);
        points += p->points().mid(1);
        times += p->timestamps().mid(1);
        path = TruckMotionPath(points, times);
        start = clock;
        const double upper = next.live ? std::round(std::clamp(double(dt + 500), 3000.0, 6500.0)) : 6500.0;
        const double lower = next.live ? 900.0 : 1200.0;
        duration = qint64(std::clamp(std::round(std::max(interval, double(dt)) + 500), lower, upper));
        return;
    }
    snap();
    lastAcceptAt = clock;
}

// ---- Layer ----------------------------------------------------------------------------------------------------

SmoothTruckLayer::SmoothTruckLayer(QObject *parent) : MapLayer(parent)
{
    m_roadLayer.setSimplificationTolerance(0.3);
}

SmoothTruckLayer::~SmoothTruckLayer()
{
    stopTicker();
}

QDateTime SmoothTruckLayer::now() const
{
    return m_now ? m_now() : Clock::now();
}

void SmoothTruckLayer::setShowRoads(bool show)
{
    m_showRoads = show;
    requestRepaint();
}

void SmoothTruckLayer::setOverlays(const QList<MapLayer *> &overlays)
{
    m_overlays = overlays;
    for (MapLayer *overlay : overlays)
        connect(overlay, &MapLayer::repaintRequested, this, &MapLayer::requestRepaint, Qt::UniqueConnection);
    requestRepaint();
}

bool SmoothTruckLayer::roadReady(const QString &key) const
{
    const auto latest = m_latestRoads.constFind(key);
    const auto track = m_tracks.constFind(key);
    if (latest == m_latestRoads.constEnd() || !*latest || (*latest)->isEmpty() || track == m_tracks.constEnd()
        || !track->moving(m_clock))
        return true;
    const std::optional<QDateTime> trailAt = m_trailTimes.value(key);
    const std::optional<QDateTime> rendered = track->renderedAt(m_clock);
    if (!trailAt || !rendered)
        return false;
    return *rendered >= *trailAt;
}

void SmoothTruckLayer::setSamples(const QList<TruckMarkerSample> &samples)
{
    const QDateTime current = now();
    const bool animate = m_animating && m_active;
    QSet<QString> seen;
    QList<TruckMarkerSample> kept;
    for (const TruckMarkerSample &sample : samples) {
        const QString &k = sample.fix.key;
        seen.insert(k);
        auto track = m_tracks.find(k);
        if (track != m_tracks.end() && sample.fix.recordedAt && track->fix.recordedAt
            && *sample.fix.recordedAt < *track->fix.recordedAt) {
            // An older fix than the one shown: keep the previous sample's marker, take nothing from this one.
            const auto previous = std::find_if(
                m_samples.cbegin(), m_samples.cend(), [&](const TruckMarkerSample &s) { return s.fix.key == k; });
            kept.append(previous != m_samples.cend() ? *previous : sample);
            if (previous == m_samples.cend())
                kept.last().fix = track->fix;
            continue;
        }
        if (track == m_tracks.end())
            m_tracks.insert(k, TruckMotionTrack(sample.fix));
        else
            track->accept(sample.fix, m_clock, current, animate);
        m_latestRoads.insert(k, sample.roads);
        m_trailTimes.insert(k, sample.fix.lastTrailAt ? sample.fix.lastTrailAt : sample.fix.recordedAt);
        if (roadReady(k))
            m_shownRoads.insert(k, sample.roads);
        kept.append(sample);
    }
    m_samples = kept;
    for (auto *map : { &m_shownRoads, &m_latestRoads }) {
        for (auto it = map->begin(); it != map->end();)
            it = seen.contains(it.key()) ? std::next(it) : map->erase(it);
    }
    for (auto it = m_tracks.begin(); it != m_tracks.end();)
        it = seen.contains(it.key()) ? std::next(it) : m_tracks.erase(it);
    for (auto it = m_trailTimes.begin(); it != m_trailTimes.end();)
        it = seen.contains(it.key()) ? std::next(it) : m_trailTimes.erase(it);
    refreshRoads();
    updateTicker();
    placeFollowers();
    requestRepaint();
}

void SmoothTruckLayer::refreshRoads()
{
    QList<const MapPolyline *> identity;
    QList<MapPolyline> others, slowed, congested;
    for (const TruckMarkerSample &sample : std::as_const(m_samples)) {
        const TrailLines lines = m_shownRoads.value(sample.fix.key);
        if (!lines)
            continue;
        for (const MapPolyline &line : *lines) {
            identity.append(&line);
            if (line.color.rgb() == congestedColour.rgb() && line.color.alpha() == 255)
                congested.append(line);
            else if (line.color.rgb() == slowedColour.rgb() && line.color.alpha() == 255)
                slowed.append(line);
            else
                others.append(line);
        }
    }
    if (identity == m_roadIdentity)
        return;
    m_roadIdentity = identity;
    m_roadLines = others + slowed + congested;
    m_roadLayer.setPolylines(m_roadLines);
    requestRepaint();
}

void SmoothTruckLayer::updateTicker()
{
    const bool anyMoving = std::any_of(
        m_tracks.cbegin(), m_tracks.cend(), [this](const TruckMotionTrack &t) { return t.moving(m_clock); });
    if (!(m_animating && m_active && anyMoving)) {
        stopTicker();
        return;
    }
    if (m_tickerId != 0 || !view())
        return;
    FrameTicker *ticker = view()->ticker();
    m_clockBase = m_clock;
    m_tickerStartedAt = ticker->now();
    QPointer<SmoothTruckLayer> self(this);
    m_tickerId = ticker->start(this, [self](qint64 nowMs) {
        if (!self)
            return false;
        self->tick(nowMs - self->m_tickerStartedAt);
        return self->m_tickerId != 0;
    });
}

void SmoothTruckLayer::stopTicker()
{
    if (m_tickerId != 0 && view())
        view()->ticker()->stop(m_tickerId);
    m_tickerId = 0;
}

void SmoothTruckLayer::tick(qint64 elapsedMs)
{
    m_clock = m_clockBase + elapsedMs;
    if (!m_animating || !m_active) {
        settle();
        return;
    }
    bool changed = false;
    for (auto it = m_tracks.cbegin(); it != m_tracks.cend(); ++it) {
        if (!roadReady(it.key()))
            continue;
        const TrailLines latest = m_latestRoads.value(it.key());
        if (m_shownRoads.value(it.key()) == latest)
            continue;
        m_shownRoads.insert(it.key(), latest);
        changed = true;
    }
    if (changed)
        refreshRoads();
    placeFollowers();
    requestRepaint();
    const bool anyMoving = std::any_of(
        m_tracks.cbegin(), m_tracks.cend(), [this](const TruckMotionTrack &t) { return t.moving(m_clock); });
    if (!anyMoving)
        stopTicker();
}

void SmoothTruckLayer::settle()
{
    stopTicker();
    for (TruckMotionTrack &track : m_tracks)
        track.snap();
    for (auto it = m_latestRoads.cbegin(); it != m_latestRoads.cend(); ++it)
        m_shownRoads.insert(it.key(), it.value());
    refreshRoads();
    placeFollowers();
    requestRepaint();
}

void SmoothTruckLayer::setAnimating(bool allowed)
{
    if (m_animating == allowed)
        return;
    m_animating = allowed;
    if (!allowed)
        settle();
}

void SmoothTruckLayer::setActive(bool active)
{
    m_active = active;
    m_roadLayer.setActive(active);
    if (!active)
        settle();
}

void SmoothTruckLayer::attachTo(MapView *view)
{
    stopTicker();
    if (this->view())
        this->view()->removeEventFilter(this);
    MapLayer::attachTo(view);
    // The view asks for tooltips: a truck's marker names its truck.
    if (view)
        view->installEventFilter(this);
}

bool SmoothTruckLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip && view() && watched == view()) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString name = accessibleNameAt(help->pos(), view()->camera());
        if (!name.isEmpty()) {
            QToolTip::showText(help->globalPos(), plainToolTip(name), view());
            return true;
        }
    }
    return MapLayer::eventFilter(watched, event);
}

qsizetype SmoothTruckLayer::sampleAt(QPointF screen, const MapCamera &camera) const
{
    for (qsizetype i = m_samples.size() - 1; i >= 0; --i) {
        const TruckMarkerSample &sample = m_samples[i];
        const QRectF box = markerRect(sample, camera);
        const QRectF hit = sample.hitBox.isNull() ? box : sample.hitBox.translated(box.topLeft());
        if (hit.contains(screen))
            return i;
    }
    return -1;
}

QString SmoothTruckLayer::accessibleNameAt(QPointF screen, const MapCamera &camera) const
{
    const qsizetype i = sampleAt(screen, camera);
    return i < 0 ? QString() : m_samples[i].accessibleName;
}

void SmoothTruckLayer::cameraChanged(const MapCamera &)
{
    placeFollowers();
}

std::optional<LatLng> SmoothTruckLayer::shownPosition(const QString &key) const
{
    const auto it = m_tracks.constFind(key);
    if (it == m_tracks.constEnd())
        return std::nullopt;
    return it->positionAt(m_clock);
}

QRectF SmoothTruckLayer::markerRect(const TruckMarkerSample &sample, const MapCamera &camera) const
{
    const auto it = m_tracks.constFind(sample.fix.key);
    const LatLng at = it == m_tracks.constEnd() ? sample.fix.position : it->positionAt(m_clock);
    const QPointF centre = camera.latLngToScreen(at) + sample.centreOffset;
    return QRectF(centre - QPointF(sample.size.width() / 2, sample.size.height() / 2), sample.size);
}

void SmoothTruckLayer::placeFollowers()
{
    if (!view())
        return;
    const MapCamera &camera = view()->camera();
    for (const TruckMarkerSample &sample : std::as_const(m_samples)) {
        if (!sample.follower)
            continue;
        const QRectF box = markerRect(sample, camera);
        QPoint at = (box.topLeft() + sample.followerOffset).toPoint();
        at.setY(std::max(at.y(), m_followerTop));
        sample.follower->move(at);
    }
}

void SmoothTruckLayer::paint(QPainter &painter, const MapCamera &camera)
{
    if (m_showRoads && !m_roadLines.isEmpty())
        m_roadLayer.paint(painter, camera);
    for (MapLayer *overlay : std::as_const(m_overlays)) {
        if (overlay->isVisible())
            overlay->paint(painter, camera);
    }
    const QRectF viewBox(QPointF(0, 0), camera.nonRotatedSize());
    for (const TruckMarkerSample &sample : std::as_const(m_samples)) {
        const QRectF box = markerRect(sample, camera);
        if (!box.intersects(viewBox) || sample.pixmap.isNull())
            continue;
        // Only the painted parts of the box are drawn: a marker's box is mostly transparent.
        // The box starts on a whole device pixel, so that the parts meet exactly.
        const qreal ratio = sample.pixmap.devicePixelRatio();
        const QPointF origin(std::round(box.left() * ratio), std::round(box.top() * ratio));
        for (const PaintedPart &part : paintedParts(sample.pixmap))
            painter.drawPixmap((origin + QPointF(part.offset)) / ratio, part.pixmap);
    }
}

const QList<SmoothTruckLayer::PaintedPart> &SmoothTruckLayer::paintedParts(const QPixmap &pixmap)
{
    const qint64 key = pixmap.cacheKey();
    if (const auto it = m_paintedParts.constFind(key); it != m_paintedParts.constEnd())
        return *it;
    // Rows with painted pixels, in bands: a row joins the band above it unless it is less than half as wide as the
    // band would become (the plate chip over the narrower bubble, the bubble over its tip); fully transparent rows
    // end a band and are left out.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QList<QRect> parts;
    QRect band;
    const auto close = [&]() {
        if (!band.isNull())
            parts.append(band);
        band = QRect();
    };
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        int left = -1;
        int right = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0) {
                if (left < 0)
                    left = x;
                right = x;
            }
        }
        if (left < 0) {
            close();
            continue;
        }
        const QRect row(left, y, right - left + 1, 1);
        if (!band.isNull() && band.united(row).width() > 2 * row.width() + 8)
            close();
        band = band.isNull() ? row : band.united(row);
    }
    close();
    // Each drawing call has a cost of its own: neighbouring bands are drawn as one where that adds few pixels.
    for (qsizetype i = 1; i < parts.size();) {
        const QRect joined = parts[i - 1].united(parts[i]);
        const auto area = [](const QRect &r) { return qint64(r.width()) * r.height(); };
        if (area(joined) - area(parts[i - 1]) - area(parts[i]) <= mergeSlackPixels) {
            parts[i - 1] = joined;
            parts.removeAt(i);
        } else {
            ++i;
        }
    }
    // Each part is a pixmap of its own: a whole pixmap takes the painter's direct path, a part of one is drawn as
    // a texture, which is slower than drawing the whole box.
    QList<PaintedPart> pieces;
    for (const QRect &part : std::as_const(parts)) {
        QPixmap piece = pixmap.copy(part);
        piece.setDevicePixelRatio(pixmap.devicePixelRatio());
        pieces.append(PaintedPart { part.topLeft(), piece });
    }
    if (m_paintedParts.size() > 4096)
        m_paintedParts.clear();
    return *m_paintedParts.insert(key, pieces);
}

bool SmoothTruckLayer::handleTap(QPointF screen, const MapCamera &camera)
{
    for (qsizetype i = m_samples.size() - 1; i >= 0; --i) {
        const TruckMarkerSample &sample = m_samples[i];
        const QRectF box = markerRect(sample, camera);
        const QRectF hit = sample.hitBox.isNull() ? box : sample.hitBox.translated(box.topLeft());
        if (hit.contains(screen)) {
            if (sample.onTap) {
                const auto onTap = sample.onTap;
                onTap();
            }
            return true;
        }
    }
    // The tappable layers drawn under the trucks (the places) take the taps that hit no truck, topmost first.
    for (qsizetype i = m_overlays.size() - 1; i >= 0; --i) {
        MapLayer *overlay = m_overlays[i];
        if (m_tappable.contains(overlay) && overlay->isVisible() && overlay->handleTap(screen, camera))
            return true;
    }
    return false;
}

} // namespace quorvane
