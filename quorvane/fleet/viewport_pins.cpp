/*
 * Keeps a set of map pins current for a moving view. bounds() turns the visible area into a larger
 * box and its query, and two timers, one periodic and one short delay, both end in refresh(),
 * which does the reading. m_box and m_query change together, and refresh() compares its own copy
 * of the query with m_query to tell whether an answer is still wanted. After dispose() no new read
 * starts and a pending answer is dropped.
 */
#include "quorvane/fleet/viewport_pins.h"

#include "quorvane/api/quorvane_api.h"

#include <QUrlQuery>

#include <algorithm>

namespace quorvane {

ViewportPins::ViewportPins(
    QuorvaneApi *api, std::function<bool()> active, std::function<void(QJsonArray)> onPins, QObject *parent)
    : QObject(parent), m_api(api), m_active(std::move(active)), m_onPins(std::move(onPins))
{
    // The periodic timer is only configured here; start() sets it running.
    m_period.setInterval(periodMs);
    connect(&m_period, &QTimer::timeout, this, [this]() { refresh(); });
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, [this]() { refresh(); });
}

QString ViewportPins::boxQuery(const LatLngBounds &box)
{
    QUrlQuery query;
    // Five decimals are about 1.1 m of latitude. The fixed format also gives equal boxes equal
    // text, which refresh() relies on when it compares queries.
    query.addQueryItem(QStringLiteral("min_lat"), QString::number(box.south, 'f', 5));
    query.addQueryItem(QStringLiteral("max_lat"), QString::number(box.north, 'f', 5));
    query.addQueryItem(QStringLiteral("min_lng"), QString::number(box.west, 'f', 5));
    query.addQueryItem(QStringLiteral("max_lng"), QString::number(box.east, 'f', 5));
    return query.toString(QUrl::FullyEncoded);
}

void ViewportPins::start()
{
    if (m_disposed)
        return;
    if (!m_started) {
        m_started = true;
        m_period.start();
    }
    refresh();
}

void ViewportPins::bounds(const LatLngBounds &visible)
{
    if (m_disposed || !visible.isValid() || visible.crossesAntimeridian())
        return;
    const bool inside = visible.south >= m_box.south && visible.north <= m_box.north && visible.west >= m_box.west
        && visible.east <= m_box.east;
    // After invalidate() even a view inside the box goes on to a new box and a new read.
    if (inside && !m_invalid)
        return;
    // Read a box half a view larger on every side, so that small moves need no new read.
    const double dLat = (visible.north - visible.south) / 2;
    const double dLng = (visible.east - visible.west) / 2;
    // A view from 40.0 to 40.4 north has dLat 0.2 and gives a box from 39.8 to 40.6, twice its
    // height. Clamping keeps the box within valid coordinates near the poles and the 180°
    // meridian.
    m_box = LatLngBounds { std::max(-90.0, visible.south - dLat), std::max(-180.0, visible.west - dLng),
        std::min(90.0, visible.north + dLat), std::min(180.0, visible.east + dLng) };
    m_query = boxQuery(m_box);
    // Starting a running timer restarts it, so several box changes less than 180 ms apart end in
    // one read.
    m_settle.start();
}

QCoro::Task<> ViewportPins::refresh()
{
    if (m_disposed || !m_api || (m_active && !m_active()))
        co_return;
    if (m_loading) {
        // Requests made during a read collapse into this one flag, so however many arrive, one
        // further read follows.
        m_rerun = true;
        co_return;
    }
    // The object can be destroyed while the coroutine is suspended; after the co_await no member
    // may be touched before this pointer is checked.
    QPointer<ViewportPins> self(this);
    m_loading = true;
    m_invalid = false;
    // Copied because bounds() may replace m_query during the read.
    const QString query = m_query;
    try {
        QCoro::Task<QJsonArray> read = m_api->getList(QStringLiteral("/pins?") + query);
        const QJsonArray pins = co_await std::move(read);
        if (!self)
            co_return;
        if (!m_disposed && (!m_active || m_active()) && query == m_query && m_onPins)
            m_onPins(pins);
    } catch (...) {
        if (!self)
            co_return;
    }
    m_loading = false;
    // A changed query means the answer just read was not handed on, so the current box is read at
    // once instead of at the next period.
    if (m_rerun || query != m_query) {
        m_rerun = false;
        refresh();
    }
}

void ViewportPins::dispose()
{
    m_disposed = true;
    m_period.stop();
    m_settle.stop();
}

} // namespace quorvane
