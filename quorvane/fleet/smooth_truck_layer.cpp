/*
 * Draws the trucks of a map and lets them glide from fix to fix instead of jumping. setSamples()
 * hands each truck's fix to its track, which extends a timed path; a frame ticker advances one
 * shared clock, by which trucks, labels and follower widgets are placed. A new trail is held back
 * until the drawn truck has caught up with it. Painting keeps one image of what lies under the
 * trucks and one of the markers. Switching animation off puts every truck on its latest fix.
 */
#include "quorvane/fleet/smooth_truck_layer.h"

#include "platform/clock.h"
#include "platform/map_view/frame_ticker.h"
#include "platform/map_view/layer_image_cache.h"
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
#include <array>
#include <cmath>
#include <vector>

namespace quorvane {

namespace {

// About what one more drawing call costs, in pixels drawn.
constexpr qint64 mergeSlackPixels = 600;

} // namespace

// Distance on the WGS-84 ellipsoid by Vincenty's inverse formula, rounded to whole metres. Steps
// under half a metre count as 0, so the sum over a dense path can fall short and a path of several
// points can have length 0. A result that is not finite becomes 0.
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
    // Refines the longitude difference on the auxiliary sphere until it moves by at most 1e-12
    // rad. Nearly opposite points may not converge, hence the bound of 200 rounds; the last values
    // are used then.
    for (int i = 0; i < 200; ++i) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        sinSigma = std::sqrt((cosU2 * sinLambda) * (cosU2 * sinLambda)
            + (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda) * (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda));
        // The points coincide on the sphere; going on would divide by zero for sinAlpha.
        if (sinSigma == 0)
            return 0;
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1 - sinAlpha * sinAlpha;
        // Along the equator cosSqAlpha is 0 and this term has no value; 0 avoids the division.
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
    // The `road_position` is used unless the caller asks for the device's position: then
    // `last_position` replaces it, except where the source is already "gps-live". Without a valid
    // point there is no fix at all.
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
    // The first of these that is neither missing nor null identifies the truck. The key ties its
    // track, trails and label place together from one setSamples() to the next; if it changes, the
    // truck starts anew without a glide.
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
    // Live positions take the place of the road trail as the path to glide along; an empty list
    // falls back to the trail.
    fix.live = !live.isEmpty();
    fix.path = fix.live ? live : trail;
    // Takes the latest time by comparison, not the last entry, and reads the road trail even when
    // the path is the live one, because this time tells how far the drawn trail reaches.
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
    // Both lists are indexed alike, so times that do not match the points in number are all
    // dropped rather than misaligned.
    if (m_timestamps.size() != m_points.size())
        m_timestamps = QList<std::optional<QDateTime>>(m_points.size());
    // m_cumulative[i] is the distance from the first point to point i. It starts at 0 and never
    // decreases, which the binary search in segmentFor() relies on.
    m_cumulative.reserve(m_points.size());
    double sum = 0;
    for (qsizetype i = 0; i < m_points.size(); ++i) {
        if (i > 0)
            sum += fleetMeters(m_points[i - 1], m_points[i]);
        m_cumulative.append(sum);
    }
}

// Finds the first index i >= 1 whose cumulative distance reaches the target, so that the target
// lies between points i - 1 and i. With distances 0, 100, 250 and target 150 it gives 2. It needs
// at least two points; at() and timeAt() rule out shorter paths first.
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
    // For target 150 between 100 and 250, f is 50 / 150, a third of the way. A span of 0 takes the
    // end point instead of dividing by zero.
    const double f = span == 0 ? 1 : (target - m_cumulative[i - 1]) / span;
    const LatLng a = m_points[i - 1], b = m_points[i];
    const auto mod360 = [](double v) { return std::fmod(std::fmod(v, 360) + 360, 360); };
    // The shorter way round in longitude: from 179 to -179 the sum is 182 and delta is 2, not
    // -358. The result is wrapped the same way, into -180 up to but not including 180.
    const double delta = mod360(b.lon - a.lon + 540) - 180;
    return LatLng { a.lat + (b.lat - a.lat) * f, mod360(a.lon + delta * f + 540) - 180 };
}

std::optional<QDateTime> TruckMotionPath::timeAt(double t) const
{
    if (m_points.isEmpty())
        return std::nullopt;
    if (t <= 0 || m_points.size() == 1)
        return m_timestamps.first();
    // Where the whole path has length 0 the last time applies, although at() gives the first
    // point: the truck stands there and its latest time holds.
    if (t >= 1 || length() == 0)
        return m_timestamps.last();
    const double target = t * length();
    const qsizetype i = segmentFor(target);
    const auto &a = m_timestamps[i - 1];
    const auto &b = m_timestamps[i];
    // A segment with an undated end has nothing to interpolate; roadReady() then holds a new trail
    // back.
    if (!a || !b)
        return std::nullopt;
    const double span = m_cumulative[i] - m_cumulative[i - 1];
    const double f = span == 0 ? 1 : (target - m_cumulative[i - 1]) / span;
    // Rounded to microseconds, then cut to whole milliseconds: a third of 1000 ms gives 333.
    const qint64 micros = std::llround(double(a->msecsTo(*b)) * 1000.0 * f);
    return a->addMSecs(micros / 1000);
}

// The point at t, then the vertices strictly beyond it; a vertex exactly at that distance is left
// out, as at(t) already stands for it. remainingTimes() applies the same test, so the two lists
// match index by index, as the constructor of a new path requires.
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

// The path between two fixes, or none when the truck has to jump: a stale or undated fix, fixes
// out of order or more than 30 s apart, a target over 30 s old or over 5 s ahead of now, too great
// a distance, or a break in the received positions. Received positions that make an implausible
// route give the straight line instead.
std::optional<TruckMotionPath> receivedTruckPath(const TruckMapFix &from, const TruckMapFix &to, const QDateTime &now)
{
    if (from.stale || to.stale || !from.recordedAt || !to.recordedAt)
        return std::nullopt;
    const qint64 dt = from.recordedAt->msecsTo(*to.recordedAt);
    const qint64 lag = to.recordedAt->msecsTo(now);
    if (dt <= 0 || dt > 30000 || lag < -5000 || lag > 30000)
        return std::nullopt;
    const double d = fleetMeters(from.position, to.position);
    // 55 m/s plus 30 m of slack: fixes 4 s apart may lie 250 m from each other.
    if (d > 55.0 * dt / 1000 + 30)
        return std::nullopt;
    QList<LatLng> points;
    QList<std::optional<QDateTime>> times;
    // Walks back from the newest position and stops at the first one not newer than `from`, which
    // relies on the path being in time order, oldest first. Positions later than `to` are skipped,
    // and prepending restores the order.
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
        // One break, one invalid coordinate or a 257th position between the fixes gives up the
        // whole glide, not just this point.
        if (p.value(QStringLiteral("break_before")).toBool() || !point || points.size() >= 256)
            return std::nullopt;
        points.prepend(*point);
        times.prepend(at);
    }
    const TruckMotionPath straight({ from.position, to.position }, { from.recordedAt, to.recordedAt });
    // In a facility zone only live positions are followed, not the road trail; with no positions
    // in between there is nothing to follow either.
    if ((to.inFacilityZone && !to.live) || points.isEmpty())
        return straight;
    points.prepend(from.position);
    points.append(to.position);
    times.prepend(from.recordedAt);
    times.append(to.recordedAt);
    TruckMotionPath candidate(points, times);
    const double first = fleetMeters(from.position, points[1]);
    const double last = fleetMeters(points[points.size() - 2], to.position);
    // The ends must join up with the fixes, and the route may not be much longer than the direct
    // way. With d = 60 m and 5 s between the fixes, the first leg may be 90 m, the last 80 m and
    // the whole 300 m, the smaller of 325 and 300.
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
    // A duration of 0 means that the truck stands: progress is 1 at once and nothing divides by
    // it.
    if (duration == 0)
        return 1;
    return std::clamp(double(clock - start) / double(duration), 0.0, 1.0);
}

std::optional<QDateTime> TruckMotionTrack::renderedAt(qint64 clock) const
{
    return moving(clock) ? path.timeAt(progress(clock)) : fix.recordedAt;
}

// Leaves a path of one point and no duration, so the truck is on its fix from this moment on.
void TruckMotionTrack::snap()
{
    path = TruckMotionPath({ fix.position }, { fix.recordedAt });
    duration = 0;
}

// Takes the next fix of the same truck. An older one is ignored; one that has moved either
// lengthens the running glide or, where no path is found, moves the truck at once. `clock` is the
// layer's animation time in milliseconds, while `now` serves to judge the age of a fix.
void TruckMotionTrack::accept(const TruckMapFix &next, qint64 clock, const QDateTime &now, bool animate)
{
    if (next.recordedAt && fix.recordedAt && *next.recordedAt < *fix.recordedAt)
        return;
    if (next.position == fix.position) {
        // The running path already ends at this position, so a repeated fix only renews the data
        // and lets the glide finish. lastAcceptAt stays as it is, so the next interval is counted
        // from the last change of position.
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
    // A live fix glides only if it is at most 8 s old and at most 8 s after the one before; other
    // fixes have just the limits of receivedTruckPath().
    const bool fresh = !next.live
        || (next.recordedAt && old.recordedAt && next.recordedAt->msecsTo(now) <= 8000
            && old.recordedAt->msecsTo(*next.recordedAt) <= 8000);
    if (p && fleetMeters(old.position, next.position) >= 0.5 && fresh) {
        const qint64 dt = old.recordedAt->msecsTo(*next.recordedAt);
        const qint64 sample = lastAcceptAt ? clock - *lastAcceptAt : dt;
        // A running average of the time between fixes, with the new one weighted 0.35: 4000 and a
        // sample of 5000 give 4350. The clock advances only in tick(), so a sample of 0 means that
        // no frame ran in between and says nothing about the interval.
        if (sample > 0 && sample < 8000)
            interval = interval * 0.65 + double(sample) * 0.35;
        lastAcceptAt = clock;
        // Progress is measured with the old start and duration, so this must come before they are
        // replaced below. What is left of the old path is followed first, which keeps the truck
        // from jumping away from where it is drawn.
        const double t = progress(clock);
        QList<LatLng> points = path.remaining(t);
        QList<std::optional<QDateTime>> times = path.remainingTimes(t);
        // The old path ends where the new one begins, at the previous fix, so the new one's first
        // point is dropped.
        points += p->points().mid(1);
        times += p->timestamps().mid(1);
        path = TruckMotionPath(points, times);
        start = clock;
        const double upper = next.live ? std::round(std::clamp(double(dt + 500), 3000.0, 6500.0)) : 6500.0;
        const double lower = next.live ? 900.0 : 1200.0;
        // Half a second longer than fixes usually take, so that the next one tends to arrive
        // before the truck stops. Not live, an interval of 4350 and dt 5000 give 5500 ms. Live, an
        // interval of 4000 and dt 2000 would give 4500, but the upper limit is then 3000, which
        // keeps the drawn truck from falling far behind.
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
    ++m_roadsVersion;
    requestRepaint();
}

void SmoothTruckLayer::setOverlays(const QList<MapLayer *> &overlays)
{
    m_overlays = overlays;
    // UniqueConnection keeps an overlay that is handed over again from being connected twice.
    for (MapLayer *overlay : overlays)
        connect(overlay, &MapLayer::repaintRequested, this, &MapLayer::requestRepaint, Qt::UniqueConnection);
    requestRepaint();
}

// Whether the newest trail may be drawn. A gliding truck is drawn behind its latest fix, so the
// trail would run ahead of it; it waits until the rendered time reaches the trail's latest time. A
// truck that stands, has no track or has an empty trail is ready at once. With an unknown time the
// trail waits for the end of the glide.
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

// Takes over the full list of trucks; those missing from it lose their track, trails and times.
// The order of steps matters: the comparisons with m_samples need the previous list, so it is
// replaced only after the kept samples and label places are worked out, and the tracks are
// relinked after the last insertion and removal.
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
            // Without a previous sample the new one is used, but with the track's fix, so that
            // marker and track agree.
            if (previous == m_samples.cend())
                kept.last().fix = track->fix;
            continue;
        }
        if (track == m_tracks.end())
            m_tracks.insert(k, TruckMotionTrack(sample.fix));
        else
            track->accept(sample.fix, m_clock, current, animate);
        m_latestRoads.insert(k, sample.roads);
        // Written before roadReady(), which reads the latest trail, its time and the track just
        // updated. While the trail is not ready, the previous one stays in m_shownRoads.
        m_trailTimes.insert(k, sample.fix.lastTrailAt ? sample.fix.lastTrailAt : sample.fix.recordedAt);
        if (roadReady(k))
            m_shownRoads.insert(k, sample.roads);
        kept.append(sample);
    }
    // The kept picture of the markers holds them in the trucks' order: another order draws it anew.
    const bool sameOrder = kept.size() == m_samples.size()
        && std::equal(kept.cbegin(), kept.cend(), m_samples.cbegin(),
            [](const TruckMarkerSample &a, const TruckMarkerSample &b) { return a.fix.key == b.fix.key; });
    if (!sameOrder) {
        // Emptying m_lastItems makes each marker count as new in paintKept(). m_labelBoxes and
        // m_labelPlace go by index and mean nothing after a reorder; the places are carried over
        // by key, and a new truck starts with 0, above its bubble.
        m_keptValid = false;
        m_lastItems.clear();
        m_labelBoxes.clear(); // they were placed for other trucks
        // Each label tries first the place it took last.
        QHash<QString, qint8> places;
        for (qsizetype i = 0; i < m_samples.size() && i < m_labelPlace.size(); ++i)
            places.insert(m_samples[i].fix.key, m_labelPlace[i]);
        m_labelPlace = QList<qint8>(kept.size());
        for (qsizetype i = 0; i < kept.size(); ++i)
            m_labelPlace[i] = places.value(kept[i].fix.key, 0);
    }
    m_samples = kept;
    // What is held by key is cut down to the trucks of this list; a truck whose older fix was
    // ignored still counts as seen.
    for (auto *map : { &m_shownRoads, &m_latestRoads }) {
        for (auto it = map->begin(); it != map->end();)
            it = seen.contains(it.key()) ? std::next(it) : map->erase(it);
    }
    for (auto it = m_tracks.begin(); it != m_tracks.end();)
        it = seen.contains(it.key()) ? std::next(it) : m_tracks.erase(it);
    for (auto it = m_trailTimes.begin(); it != m_trailTimes.end();)
        it = seen.contains(it.key()) ? std::next(it) : m_trailTimes.erase(it);
    relinkTracks();
    refreshRoads();
    updateTicker();
    placeFollowers();
    requestRepaint();
}

// Pointers into m_tracks in the order of m_samples, which spare the layout a hash lookup per
// truck. They hold only until the hash gains or loses an entry or detaches, so this must follow
// each such change.
void SmoothTruckLayer::relinkTracks()
{
    m_sampleTracks.clear();
    m_sampleTracks.reserve(m_samples.size());
    for (const TruckMarkerSample &sample : std::as_const(m_samples)) {
        const auto track = m_tracks.constFind(sample.fix.key);
        m_sampleTracks.append(track == m_tracks.constEnd() ? nullptr : &*track);
    }
}

// Compares the addresses of the shown polylines with those of the last call: an unchanged trail
// keeps its shared list, so with equal addresses nothing is rebuilt and the image under the trucks
// stays valid.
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
            // The alpha is asked for as well, since rgb() leaves it out and a vehicle's own colour
            // has opacity 0.9: a vehicle coloured like a traffic state is not sorted among the
            // traffic lines.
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
    // Grouped across all trucks, so that one truck's ordinary trail does not come after another's
    // slowed or congested stretch.
    m_roadLines = others + slowed + congested;
    m_roadLayer.setPolylines(m_roadLines);
    ++m_roadsVersion;
    requestRepaint();
}

// Starts the ticker when a truck is moving and the layer may animate, and stops it otherwise.
// Called again while the ticker runs, it leaves the time base alone.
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
    // The clock goes on from where it stopped, not from the ticker's own time: with a base of
    // 12000 and a start at 500000, the frame at 500016 sets 12016. The start times stored in the
    // tracks thus stay comparable.
    m_clockBase = m_clock;
    m_tickerStartedAt = ticker->now();
    QPointer<SmoothTruckLayer> self(this);
    // The guarded pointer covers a layer deleted while the callback is still held. The callback
    // returns false once tick() has stopped the ticker.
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

// One frame: sets the clock, releases the trails whose trucks have caught up, moves the followers
// and asks for a repaint. The check for movement comes last, so the frame in which the last truck
// arrives is still drawn.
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
        // Lists are compared by identity, so a trail that did not change causes no rebuild.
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

// Ends all motion at once, with every truck on its latest fix and each latest trail shown, whether
// or not it was ready. No ticker is needed after that until setSamples() brings new movement.
void SmoothTruckLayer::settle()
{
    stopTicker();
    for (TruckMotionTrack &track : m_tracks)
        track.snap();
    relinkTracks(); // the loop above may have detached the tracks from a copy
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
    // Switching it on starts nothing by itself: the tracks stand still after settle(), and the
    // next setSamples() begins new glides.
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
    // Comes first, while view() is still the old one: the running id belongs to that view's
    // ticker.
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
    // The event is consumed only when a truck with a name is under the pointer; otherwise it goes
    // on to the base class.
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
    // Backwards, because later samples are drawn on top. A sample without a hit box takes hits in
    // its whole box, and a label counts through the box recorded at the last layout, since it may
    // stand away from its bubble.
    for (qsizetype i = m_samples.size() - 1; i >= 0; --i) {
        const TruckMarkerSample &sample = m_samples[i];
        const QRectF box = markerRect(sample, camera);
        const QRectF hit = sample.hitBox.isNull() ? box : sample.hitBox.translated(box.topLeft());
        if (hit.contains(screen) || (i < m_labelBoxes.size() && m_labelBoxes[i].contains(screen)))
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
    // Followers are widgets and not part of the painted picture, so they have to be moved along
    // with the map.
    placeFollowers();
}

std::optional<LatLng> SmoothTruckLayer::shownPosition(const QString &key) const
{
    const auto it = m_tracks.constFind(key);
    if (it == m_tracks.constEnd())
        return std::nullopt;
    return it->positionAt(m_clock);
}

// The same box as markerRect(), but by index through m_sampleTracks, which therefore has to be up
// to date with m_samples and m_tracks.
QRectF SmoothTruckLayer::boxOf(qsizetype i, const MapCamera &camera) const
{
    const TruckMarkerSample &sample = m_samples[i];
    const TruckMotionTrack *track = m_sampleTracks[i];
    const QPointF centre
        = camera.latLngToScreen(track ? track->positionAt(m_clock) : sample.fix.position) + sample.centreOffset;
    return QRectF(centre - QPointF(sample.size.width() / 2, sample.size.height() / 2), sample.size);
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
        // A follower never goes above m_followerTop, even when its truck is at the top edge or out
        // of view.
        at.setY(std::max(at.y(), m_followerTop));
        sample.follower->move(at);
    }
}

// These boxes are in view coordinates and stay put when the map moves, whereas obstacles are tied
// to map points and converted in placeLabels().
void SmoothTruckLayer::setLabelKeepOut(const QList<QRectF> &boxes)
{
    if (boxes == m_keepOut)
        return;
    m_keepOut = boxes;
    requestRepaint();
}

void SmoothTruckLayer::setLabelObstacles(const QList<AnchoredBox> &boxes)
{
    m_obstacles = boxes;
    requestRepaint();
}

// Also fills the kept image, so its result may depend only on the camera and on what paint() lists
// in `under`; anything else would leave an outdated picture on screen.
void SmoothTruckLayer::paintUnder(QPainter &painter, const MapCamera &camera)
{
    if (m_showRoads && !m_roadLines.isEmpty())
        m_roadLayer.paint(painter, camera);
    for (MapLayer *overlay : std::as_const(m_overlays)) {
        if (overlay->isVisible())
            overlay->paint(painter, camera);
    }
}

void SmoothTruckLayer::paint(QPainter &painter, const MapCamera &camera)
{
    // What lies under the trucks (the trails, the places) changes far less often than the trucks move: it is kept as
    // an image while neither it nor the camera changes, so that a frame of gliding trucks does not draw it again.
    QList<quint64> under { quint64(m_showRoads), m_roadsVersion };
    // A change in one of these entries, or in the number of overlays, raises m_underVersion and so
    // has the image drawn again.
    for (const MapLayer *overlay : std::as_const(m_overlays))
        under << quint64(overlay->isVisible()) << overlay->contentVersion();
    if (under != m_underSeen) {
        m_underSeen = under;
        ++m_underVersion;
    }
    const bool anything = (m_showRoads && !m_roadLines.isEmpty())
        || std::any_of(m_overlays.cbegin(), m_overlays.cend(), [](const MapLayer *o) { return o->isVisible(); });
    if (!anything) {
        m_under.clear();
    } else if (painter.transform().isIdentity()) {
        m_under.paint(painter, camera, m_underVersion, [this](QPainter &p, const MapCamera &c) { paintUnder(p, c); });
    } else {
        // A scaled or shifted painter is drawn on directly, without the kept image.
        paintUnder(painter, camera);
    }
    const QList<DrawItem> items = layoutMarkers(camera);
    painter.save();
    // Whole device pixels, never filtered.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // paintKept() compares with m_lastItems, so that list is replaced only at the end. It is
    // stored after a direct frame too, so that the next frame can compare again.
    m_lastKept = paintKept(painter, camera, items);
    if (!m_lastKept) {
        for (const DrawItem &item : items)
            drawItem(painter, item);
        m_lastDrawn = int(items.size());
    }
    painter.restore();
    m_lastItems = items;
}

// Lists the pictures of this frame in drawing order, markers in the trucks' order and then the
// labels, with origins in device pixels. It also rebuilds m_labelBoxes, which sampleAt() reads.
QList<SmoothTruckLayer::DrawItem> SmoothTruckLayer::layoutMarkers(const MapCamera &camera)
{
    QList<DrawItem> items;
    items.reserve(m_samples.size() * 2);
    QList<LabelWish> wanted;
    QList<QRectF> bubbles; // labels keep off the trucks' bubbles (all but their rims)
    const QRectF viewBox(QPointF(0, 0), camera.nonRotatedSize());
    m_labelBoxes = QList<QRectF>(m_samples.size());
    for (qsizetype i = 0; i < m_samples.size(); ++i) {
        const TruckMarkerSample &sample = m_samples[i];
        const QRectF box = boxOf(i, camera);
        // Widened by a box width to each side and a box height below, but not above: a label can
        // stand right of, left of or below its truck, so a truck just beyond the top or a side of
        // the view may still show one.
        if (sample.pixmap.isNull() || !box.adjusted(-box.width(), 0, box.width(), box.height()).intersects(viewBox))
            continue;
        if (box.intersects(viewBox) && !sample.hitBox.isNull())
            bubbles.append(sample.hitBox.translated(box.topLeft()).adjusted(4, 4, -4, -4));
        if (box.intersects(viewBox)) {
            // The box starts on a whole device pixel, so that the parts of its picture meet exactly.
            const qreal ratio = sample.pixmap.devicePixelRatio();
            items.append(DrawItem {
                sample.pixmap, QPoint(int(std::round(box.left() * ratio)), int(std::round(box.top() * ratio))) });
        }
        if (!sample.label.isNull() && !sample.labelBox.isEmpty()) {
            int rank = 2;
            if (sample.selected) {
                rank = 0;
            } else if (const TruckMotionTrack *track = m_sampleTracks[i]; track && track->moving(m_clock)) {
                rank = 1;
            }
            wanted.append(LabelWish { i, rank, box });
        }
    }
    placeLabels(camera, wanted, bubbles, items);
    return items;
}

namespace {

// Label boxes already placed, looked up by the cells of a coarse grid over the view: each cell holds a chain of the
// boxes that reach into it.
class LabelGrid
{
public:
    // Holds a reference to keepOut, so the list must outlive the grid. A view of 1000 by 600 gives
    // 8 by 5 cells, and even an empty view gets one. `expected` only sizes the first allocation.
    LabelGrid(QSizeF view, const QList<QRectF> &keepOut, qsizetype expected)
        : m_view(QPointF(0, 0), view),
          m_keepOut(keepOut),
          m_columns(std::max(1, int(std::ceil(view.width() / cell)))),
          m_rows(std::max(1, int(std::ceil(view.height() / cell)))),
          m_heads(size_t(m_columns) * m_rows, -1)
    {
        m_boxes.reserve(size_t(expected));
        m_links.reserve(size_t(expected) * 2);
    }

    // A box must lie wholly in the view, clear of the keep-out boxes and of those already
    // inserted. Searching the cells it reaches is enough, since two boxes that overlap inside the
    // view share at least one cell.
    bool fits(const QRectF &box) const
    {
        if (!m_view.contains(box))
            return false;
        for (const QRectF &k : m_keepOut) {
            if (k.intersects(box))
                return false;
        }
        const Span c = span(box);
        for (int y = c.y0; y <= c.y1; ++y) {
            for (int x = c.x0; x <= c.x1; ++x) {
                for (int l = m_heads[size_t(y) * m_columns + x]; l >= 0; l = m_links[size_t(l)].next) {
                    if (m_boxes[size_t(m_links[size_t(l)].box)].intersects(box))
                        return false;
                }
            }
        }
        return true;
    }

    void insert(const QRectF &box)
    {
        const int index = int(m_boxes.size());
        m_boxes.push_back(box);
        const Span c = span(box);
        for (int y = c.y0; y <= c.y1; ++y) {
            for (int x = c.x0; x <= c.x1; ++x) {
                // The new link becomes the head of the cell's chain and points to the former head;
                // -1 ends a chain. A box across four cells gets four links but is stored once.
                int &head = m_heads[size_t(y) * m_columns + x];
                m_links.push_back(Link { index, head });
                head = int(m_links.size()) - 1;
            }
        }
    }

private:
    static constexpr double cell = 128;
    struct Span
    {
        int x0, x1, y0, y1;
    };
    struct Link
    {
        int box;
        int next;
    };

    Span span(const QRectF &box) const
    {
        // Inclusive ranges: a box from x 120 to 200 covers columns 0 and 1. Clamping puts a box
        // that sticks out of the view into the edge cells, so its visible part is still found.
        return Span { std::clamp(int(box.left() / cell), 0, m_columns - 1),
            std::clamp(int(box.right() / cell), 0, m_columns - 1), std::clamp(int(box.top() / cell), 0, m_rows - 1),
            std::clamp(int(box.bottom() / cell), 0, m_rows - 1) };
    }

    QRectF m_view;
    const QList<QRectF> &m_keepOut;
    // Declared before m_heads, whose size is computed from both counts: members are initialised in
    // the order of declaration.
    int m_columns;
    int m_rows;
    std::vector<int> m_heads;
    std::vector<Link> m_links;
    std::vector<QRectF> m_boxes;
};

} // namespace

// Each label, in order of rank, takes the first of four places that is still free and is left out
// of this frame if none is. The place found is remembered in m_labelPlace and tried first next
// time, which keeps labels from hopping about while trucks move.
void SmoothTruckLayer::placeLabels(
    const MapCamera &camera, QList<LabelWish> &wanted, const QList<QRectF> &bubbles, QList<DrawItem> &items)
{
    m_labelPlace.resize(m_samples.size());
    if (wanted.isEmpty())
        return;
    // The selected truck's label first, then those of the moving trucks, then the others in their order.
    std::stable_sort(
        wanted.begin(), wanted.end(), [](const LabelWish &a, const LabelWish &b) { return a.rank < b.rank; });
    LabelGrid grid(camera.nonRotatedSize(), m_keepOut, wanted.size() + bubbles.size());
    // The selected truck's label may cover a neighbour's bubble; the others keep off every bubble.
    bool bubblesIn = false;
    QList<QPair<qsizetype, DrawItem>> placed;
    placed.reserve(wanted.size());
    for (const LabelWish &wish : std::as_const(wanted)) {
        // Bubbles and obstacles enter the grid once, before the first label that is not a selected
        // truck's.
        if (wish.rank > 0 && !bubblesIn) {
            for (const QRectF &bubble : bubbles)
                grid.insert(bubble);
            const QRectF view(QPointF(0, 0), camera.nonRotatedSize());
            for (const AnchoredBox &o : std::as_const(m_obstacles)) {
                const QRectF box = o.box.translated(camera.latLngToScreen(o.point));
                if (box.intersects(view))
                    grid.insert(box);
            }
            bubblesIn = true;
        }
        const qsizetype i = wish.sample;
        const TruckMarkerSample &sample = m_samples[i];
        const QRectF &box = wish.box;
        const QRectF bubble = sample.hitBox.isNull() ? box : sample.hitBox.translated(box.topLeft());
        const QSizeF size = sample.labelBox.size();
        const QPointF point = box.center() - sample.centreOffset; // the truck's position
        // Above the bubble (its usual place), right of it, left of it, below the truck's point.
        const std::array<QPointF, 4> places4 { box.topLeft() + sample.labelBox.topLeft(),
            QPointF(bubble.right() + 3, bubble.center().y() - size.height() / 2),
            QPointF(bubble.left() - 3 - size.width(), bubble.center().y() - size.height() / 2),
            QPointF(point.x() - size.width() / 2, point.y() + 3) };
        const int previous = m_labelPlace[i];
        const qreal ratio = sample.label.devicePixelRatio();
        for (int attempt = 0; attempt < 4; ++attempt) {
            // The remembered place first, then the others in their usual order: with 2 remembered
            // the order is 2, 0, 1, 3.
            const int place = attempt == 0 ? previous : (attempt <= previous ? attempt - 1 : attempt);
            const QPointF at = places4[place];
            const QPoint origin(int(std::round(at.x() * ratio)), int(std::round(at.y() * ratio)));
            // The box as it will be drawn, after rounding to device pixels; testing the unrounded
            // one could let neighbours overlap by a pixel.
            const QRectF drawn(QPointF(origin) / ratio, QSizeF(sample.label.size()) / ratio);
            if (!grid.fits(drawn))
                continue;
            grid.insert(drawn);
            m_labelPlace[i] = qint8(place);
            m_labelBoxes[i] = drawn;
            placed.append({ i, DrawItem { sample.label, origin } });
            break;
        }
    }
    // Over every bubble, in the trucks' order (labels never overlap one another).
    std::sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &p : std::as_const(placed))
        items.append(p.second);
}

void SmoothTruckLayer::drawItem(QPainter &painter, const DrawItem &item)
{
    // Only the painted parts of a picture are drawn: a marker's box is mostly transparent.
    const qreal ratio = item.pixmap.devicePixelRatio();
    // Origin and offset are both in device pixels; dividing their sum by the ratio gives the
    // painter's coordinates.
    for (const PaintedPart &part : paintedParts(item.pixmap))
        painter.drawPixmap(QPointF(item.origin + part.offset) / ratio, part.pixmap);
}

namespace {

// A picture at a place. cacheKey() identifies a pixmap's content: a copy shares it and a repainted
// pixmap gets another, so equal keys stand for the same pixels.
struct ItemKey
{
    qint64 pixmap;
    QPoint origin;
    bool operator==(const ItemKey &o) const { return pixmap == o.pixmap && origin == o.origin; }
};

size_t qHash(const ItemKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.pixmap, k.origin.x(), k.origin.y());
}

} // namespace

// Draws the markers through the kept image, changing only what differs from the last frame. A
// result of false means that nothing was drawn and that paint() has to draw the items itself.
bool SmoothTruckLayer::paintKept(QPainter &painter, const MapCamera &camera, const QList<DrawItem> &items)
{
    QPaintDevice *device = painter.device();
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    const QSize pixels = (camera.nonRotatedSize() * ratio).toSize();
    bool fit = m_samples.size() >= keptPictureMinimum && painter.transform().isIdentity() && !pixels.isEmpty();
    // The boxes below are in device pixels, so each picture must have the device's own ratio.
    for (qsizetype i = 0; fit && i < items.size(); ++i)
        fit = items[i].pixmap.devicePixelRatio() == ratio;
    if (!fit) {
        m_keptValid = false;
        m_kept = QImage();
        return false;
    }
    // What changed since the last frame: the boxes of the pictures drawn then and not now, and now and not then.
    // Every other picture is drawn where it was, in the same order (the trucks' order, then the labels, which never
    // overlap), so that outside those boxes the last frame is this one.
    QHash<ItemKey, int> before;
    // A count per picture and place, not a set, since two trucks may show the same picture at the
    // same spot; each match uses up one.
    before.reserve(m_lastItems.size());
    for (const DrawItem &item : std::as_const(m_lastItems))
        ++before[ItemKey { item.pixmap.cacheKey(), item.origin }];
    QList<QRect> dirty;
    qint64 dirtyArea = 0;
    // A third of the view: 360000 for 1200 by 900 pixels.
    const qint64 limit = qint64(pixels.width()) * pixels.height() / 3;
    // Much moved (the camera, a zoom in on a busy road): drawing the frame directly costs less than keeping it.
    constexpr qsizetype mostDirty = 160;
    // Returns false once a limit is passed, which ends both loops below early.
    const auto addDirty = [&](const QRect &r) {
        dirty.append(r);
        dirtyArea += qint64(r.width()) * r.height();
        return dirty.size() <= mostDirty && dirtyArea <= limit;
    };
    bool few = true;
    for (qsizetype i = 0; few && i < items.size(); ++i) {
        const auto it = before.find(ItemKey { items[i].pixmap.cacheKey(), items[i].origin });
        if (it != before.end() && *it > 0)
            --*it;
        else
            few = addDirty(items[i].rect());
    }
    // What is still counted in `before` was drawn last time and is not drawn now, so its box has
    // to be cleared.
    for (qsizetype i = 0; few && i < m_lastItems.size(); ++i) {
        const auto it = before.find(ItemKey { m_lastItems[i].pixmap.cacheKey(), m_lastItems[i].origin });
        if (it != before.end() && *it > 0) {
            --*it;
            few = addDirty(m_lastItems[i].rect());
        }
    }
    if (!few) {
        // The image no longer matches the screen; the next frame that changes little builds it
        // again in full.
        m_keptValid = false;
        return false;
    }
    // The two boxes of a marker that moved by a pixel or two are one box.
    for (qsizetype i = 0; i < dirty.size(); ++i) {
        for (qsizetype j = i + 1; j < dirty.size(); ++j) {
            const QRect joined = dirty[i].united(dirty[j]);
            const auto area = [](const QRect &r) { return qint64(r.width()) * r.height(); };
            // Joined only where the boxes overlap and the joint area is at most 9/8 of both
            // together. A 100 by 100 box moved 2 px sideways gives 10200 against a limit of 22500.
            // Setting j back to i compares the grown box with all later ones again.
            if (dirty[i].intersects(dirty[j]) && area(joined) <= (area(dirty[i]) + area(dirty[j])) * 9 / 8) {
                dirty[i] = joined;
                dirty.removeAt(j);
                j = i;
            }
        }
    }
    QPainter kept;
    if (!m_keptValid || m_kept.size() != pixels || m_kept.devicePixelRatio() != ratio) {
        m_kept = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_kept.setDevicePixelRatio(ratio);
        m_kept.fill(Qt::transparent);
        kept.begin(&m_kept);
        for (const DrawItem &item : items)
            drawItem(kept, item);
        m_lastDrawn = int(items.size());
    } else {
        kept.begin(&m_kept);
        m_lastDrawn = 0;
        // Each area is emptied, then the items touching it are drawn again in order. The clip
        // matters because translucent pixels outside the area would be blended a second time.
        // Source mode is needed for the emptying: transparent drawn over old pixels would leave
        // them as they were.
        for (const QRect &area : std::as_const(dirty)) {
            const QRectF clip(QPointF(area.topLeft()) / ratio, QSizeF(area.size()) / ratio);
            kept.setClipRect(clip);
            kept.setCompositionMode(QPainter::CompositionMode_Source);
            kept.fillRect(clip, Qt::transparent);
            kept.setCompositionMode(QPainter::CompositionMode_SourceOver);
            for (const DrawItem &item : items) {
                if (item.rect().intersects(area)) {
                    drawItem(kept, item);
                    ++m_lastDrawn;
                }
            }
        }
    }
    kept.end();
    m_keptValid = true;
    painter.drawImage(QPointF(0, 0), m_kept);
    return true;
}

// Cuts a picture into its painted parts and remembers them by cacheKey(). The reference points
// into m_paintedParts and may be lost with the next call, which can add or clear entries.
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
        // A band 100 wide followed by a row 40 wide: 100 is over 2 * 40 + 8 = 88, so a new band
        // starts. The extra 8 pixels tolerate small steps among narrow rows.
        if (!band.isNull() && band.united(row).width() > 2 * row.width() + 8)
            close();
        band = band.isNull() ? row : band.united(row);
    }
    close();
    // Each drawing call has a cost of its own: neighbouring bands are drawn as one where that adds few pixels.
    for (qsizetype i = 1; i < parts.size();) {
        const QRect joined = parts[i - 1].united(parts[i]);
        const auto area = [](const QRect &r) { return qint64(r.width()) * r.height(); };
        // Two stacked bands of 40 by 10 add no pixels and are joined; 100 by 25 directly over 42
        // by 44 would add 2552, above mergeSlackPixels, and they stay apart. After a join i stays,
        // so the grown band is compared with the next one.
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
        // The same ratio as the whole picture, so that the piece is drawn at the same scale.
        piece.setDevicePixelRatio(pixmap.devicePixelRatio());
        pieces.append(PaintedPart { part.topLeft(), piece });
    }
    // Pictures no longer in use leave their entries behind, so the table is emptied once it has
    // grown past 4096. Doing this before the insertion keeps the returned entry alive.
    if (m_paintedParts.size() > 4096)
        m_paintedParts.clear();
    return *m_paintedParts.insert(key, pieces);
}

bool SmoothTruckLayer::handleTap(QPointF screen, const MapCamera &camera)
{
    if (const qsizetype i = sampleAt(screen, camera); i >= 0) {
        if (m_samples[i].onTap) {
            // A copy, because the callback may lead to setSamples(), which replaces m_samples and
            // would destroy the function while it runs.
            const auto onTap = m_samples[i].onTap;
            onTap();
        }
        // A truck takes the tap even without a callback, so a place under it does not react.
        return true;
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
