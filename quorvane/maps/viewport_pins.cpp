/*
 * Keeps a list of places in step with the visible part of a map. bounds() turns the view into a
 * padded box and its query and starts the settle timer; that timer, the period timer and start()
 * all lead to refresh(), which reads the list and hands it to a callback. The generation number
 * ties them together: bounds() and invalidate() raise it, and refresh() compares it after the read
 * to tell a current answer from an outdated one.
 */
#include "quorvane/maps/viewport_pins.h"

#include "quorvane/api/quorvane_api.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

ViewportPins::ViewportPins(QuorvaneApi *api, std::function<bool()> active, std::function<void(QJsonArray)> onPins,
    std::function<void(std::exception_ptr)> onError, QObject *parent)
    : QObject(parent), m_api(api), m_active(std::move(active)), m_onPins(std::move(onPins)),
      m_onError(std::move(onError))
{
    m_period.setInterval(periodMs);
    connect(&m_period, &QTimer::timeout, this, [this]() { refresh(); });
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, [this]() { refresh(); });
}

namespace {

// The small addend keeps a value already on a thousandth from slipping a whole step down through
// floating-point error; 40.1234 becomes 40.123.
double roundDown(double v)
{
    return std::floor(v * 1000 + 0.0000001) / 1000;
}

double roundUp(double v)
{
    return std::ceil(v * 1000 - 0.0000001) / 1000;
}

} // namespace

std::optional<LatLngBounds> ViewportPins::paddedBox(const LatLngBounds &view)
{
    if (!std::isfinite(view.north) || !std::isfinite(view.south) || !std::isfinite(view.east)
        || !std::isfinite(view.west))
        return std::nullopt;
    // A view across the antimeridian (east below west) would give a west edge above the east edge, which matches
    // nothing: the whole width of the world is asked for instead.
    const bool wraps = view.east < view.west;
    // 12% is added on either side: a view from 40.0 to 41.0 gives 39.88 to 41.12, so small pans
    // stay inside the box.
    const double latPad = std::abs(view.north - view.south) * 0.12;
    const double lngPad = std::abs(view.east - view.west) * 0.12;
    LatLngBounds box;
    box.south = std::clamp(roundDown(std::clamp(view.south - latPad, -85.0, 85.0)), -180.0, 180.0);
    box.north = std::clamp(roundUp(std::clamp(view.north + latPad, -85.0, 85.0)), -180.0, 180.0);
    box.west = wraps ? -180.0 : std::clamp(roundDown(view.west - lngPad), -180.0, 180.0);
    box.east = wraps ? 180.0 : std::clamp(roundUp(view.east + lngPad), -180.0, 180.0);
    return box;
}

QString ViewportPins::boxQuery(const LatLngBounds &box)
{
    return QStringLiteral("min_lat=%1&max_lat=%2&min_lng=%3&max_lng=%4")
        .arg(QString::number(box.south, 'f', 3), QString::number(box.north, 'f', 3),
            QString::number(box.west, 'f', 3), QString::number(box.east, 'f', 3));
}

void ViewportPins::start()
{
    if (m_disposed)
        return;
    m_settle.stop();
    if (!m_period.isActive())
        m_period.start();
    refresh();
}

void ViewportPins::bounds(const LatLngBounds &view)
{
    if (m_disposed)
        return;
    if (m_box && view.east >= view.west) {
        const LatLngBounds &box = *m_box;
        const bool inside = view.south >= box.south && view.north <= box.north && view.west >= box.west
            && view.east <= box.east;
        const double area = std::abs(view.north - view.south) * std::abs(view.east - view.west);
        const double boxArea = (box.north - box.south) * (box.east - box.west);
        // A view zoomed far in needs its own box: a 1 by 1 degree view has a box of about 1.54, so
        // below about 0.38 a new one is taken.
        if (inside && area >= boxArea / 4)
            return;
    }
    const std::optional<LatLngBounds> box = paddedBox(view);
    if (!box)
        return;
    const QString query = boxQuery(*box);
    if (query == m_query)
        return;
    m_box = box;
    m_query = query;
    ++m_generation;
    // Starting an active timer restarts the wait, so a continuous pan leads to one read after it
    // settles.
    m_settle.start();
}

void ViewportPins::invalidate()
{
    if (m_disposed)
        return;
    ++m_generation;
    m_settle.stop();
    if (m_loading)
        m_pending = true;
}

QCoro::Task<> ViewportPins::refresh()
{
    if (m_disposed || !m_api || !m_active || !m_active())
        co_return;
    if (m_loading) {
        // A running read of the same generation already brings the wanted data, so no second one
        // is queued.
        if (m_loadingGeneration != m_generation)
            m_pending = true;
        co_return;
    }
    QPointer<ViewportPins> self(this);
    const int generation = m_generation;
    m_loadingGeneration = generation;
    m_loading = true;
    const QString query = m_query;
    std::exception_ptr failure;
    QJsonArray pins;
    try {
        QCoro::Task<QJsonArray> read = m_api->getList(QStringLiteral("/pins?") + query);
        pins = co_await std::move(read);
    } catch (...) {
        failure = std::current_exception();
    }
    // The feed may be destroyed while the read runs, or by a callback, hence the second test
    // below.
    if (!self)
        co_return;
    const bool current = !m_disposed && m_active() && m_generation == generation;
    if (current && !failure && m_onPins)
        m_onPins(pins);
    else if (current && failure && m_onError)
        m_onError(failure);
    if (!self)
        co_return;
    m_loading = false;
    if (m_pending && !m_disposed) {
        m_pending = false;
        refresh();
    }
}

void ViewportPins::dispose()
{
    // A read still running ends normally, but its answer is dropped because of this flag.
    m_disposed = true;
    m_period.stop();
    m_settle.stop();
}

} // namespace quorvane
