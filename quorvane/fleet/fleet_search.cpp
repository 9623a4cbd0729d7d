/*
 * Resolves a typed text to a camera move or to a list of candidates. search tries the trucks and
 * the loaded places synchronously and stops at the first match; otherwise it starts a timer that
 * leads to addressSearch. The backend's answer lands in m_results or m_message, and choose turns
 * one result into the marked point. The generation counter ties these steps together, and changed
 * tells the view to read the state again.
 */
#include "quorvane/fleet/fleet_search.h"

#include "quorvane/api/quorvane_api.h"
#include "quorvane/fleet/live_fleet.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"

#include <QJsonObject>
#include <QUrlQuery>

namespace quorvane {

FleetSearch::FleetSearch(QuorvaneApi *api, QObject *parent) : QObject(parent), m_api(api)
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(addressDelayMs);
    // The generation and the text are read when the timer fires. Both belong to the latest search,
    // since each new one stops the timer first.
    connect(m_timer, &QTimer::timeout, this, [this]() { addressSearch(m_generation, m_pendingText); });
}

FleetSearch::~FleetSearch() = default;

// Runs on each change of the text. An empty text just clears the results, the message and the
// point, without calling retainCamera.
void FleetSearch::search(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty() && retainCamera)
        retainCamera();
    m_timer->stop();
    // Makes answers still under way stale; stopping the timer alone would not hold back a request
    // already sent.
    ++m_generation;
    m_results = QJsonArray();
    m_message.reset();
    m_point.reset();
    m_searching = false;
    emit changed();
    if (trimmed.isEmpty())
        return;
    const QString q = trimmed.toLower();
    const QJsonArray rows = vehicles ? vehicles() : QJsonArray();
    for (const QJsonValue &row : rows) {
        const QString label
            = (jsonText(row[QStringLiteral("plate")]) + QLatin1Char(' ') + jsonText(row[QStringLiteral("driver_name")]))
                  .toLower();
        const auto at = fleetPoint(row[QStringLiteral("last_position")]);
        // A matching truck without a position object is passed over and the search goes on. One
        // whose position has unusable coordinates still ends the search, but the camera stays put.
        if (label.contains(q) && row[QStringLiteral("last_position")].isObject()) {
            if (at && moveCamera)
                moveCamera(*at, 16);
            return;
        }
    }
    const QJsonArray pins = places ? places() : QJsonArray();
    for (const QJsonValue &pin : pins) {
        const QString label
            = (jsonText(pin[QStringLiteral("title")]) + QLatin1Char(' ') + jsonText(pin[QStringLiteral("address")]))
                  .toLower();
        if (label.contains(q)) {
            const auto at = fleetCoordinate(pin[QStringLiteral("lat")], pin[QStringLiteral("lng")]);
            if (at && moveCamera)
                moveCamera(*at, 17);
            return;
        }
    }
    // The limit applies to the backend only: "ab" can match a plate above but ends here, while
    // "abc" starts the timer.
    if (trimmed.size() < 3)
        return;
    m_pendingText = trimmed;
    m_timer->start();
}

QCoro::Task<> FleetSearch::addressSearch(int generation, QString text)
{
    if (!m_api)
        co_return;
    QPointer<FleetSearch> self(this);
    m_searching = true;
    emit changed();
    QuorvaneApi *api = m_api;
    try {
        QUrlQuery pinQuery;
        pinQuery.addQueryItem(QStringLiteral("search"), text);
        const QString pinPath = QStringLiteral("/pins?") + pinQuery.toString(QUrl::FullyEncoded);
        const QJsonArray pins = co_await api->getList(pinPath);
        // A stale answer leaves without touching m_searching, because search has reset it and it
        // now belongs to the newer text.
        if (!self || m_generation != generation)
            co_return;
        QJsonArray candidates;
        // Places known to the backend take precedence, and the address search is asked only when
        // there are none.
        if (!pins.isEmpty()) {
            for (const QJsonValue &pin : pins) {
                QJsonObject item = pin.toObject();
                // Puts the title into the address field, so "Nave 3" at "Calle Mayor 1" reads
                // "Nave 3 · Calle Mayor 1".
                item.insert(QStringLiteral("address"),
                    jsonText(item.value(QStringLiteral("title"))) + QStringLiteral(" · ")
                        + jsonText(item.value(QStringLiteral("address"))));
                candidates.append(item);
            }
        } else {
            QUrlQuery addressQuery;
            addressQuery.addQueryItem(QStringLiteral("q"), text);
            const QString path = QStringLiteral("/addresses/search?") + addressQuery.toString(QUrl::FullyEncoded);
            candidates = co_await api->getList(path);
            if (!self || m_generation != generation)
                co_return;
        }
        m_results = QJsonArray();
        for (const QJsonValue &c : std::as_const(candidates)) {
            // Drops candidates without numeric coordinates; their range is checked later, in
            // choose.
            if (c.isObject() && c[QStringLiteral("lat")].isDouble() && c[QStringLiteral("lng")].isDouble())
                m_results.append(c);
        }
        if (m_results.isEmpty())
            m_message = quorvane::tr("Sin resultados. Prueba calle, número y localidad.");
    } catch (...) {
        // The failure of an outdated request must not replace the state of the current one.
        if (!self || m_generation != generation)
            co_return;
        m_message = quorvane::tr("No se pudieron buscar direcciones. Reintentar con calle, número y localidad.");
    }
    m_searching = false;
    emit changed();
}

// A result with unusable coordinates is ignored and leaves the list as it was. The point is set
// and announced before the camera moves.
void FleetSearch::choose(const QJsonObject &result)
{
    const auto at = fleetCoordinate(result.value(QStringLiteral("lat")), result.value(QStringLiteral("lng")));
    if (!at)
        return;
    m_point = at;
    m_results = QJsonArray();
    m_message.reset();
    emit changed();
    if (moveCamera)
        moveCamera(*at, 18);
}

void FleetSearch::clearPoint()
{
    m_point.reset();
    emit changed();
}

QString FleetSearch::credits() const
{
    if (m_results.isEmpty())
        return {};
    // One CartoCiudad result is enough to require its credit for the whole list.
    for (const QJsonValue &r : m_results) {
        if (r[QStringLiteral("source")].toString() == QLatin1String("CartoCiudad · IGN"))
            return QStringLiteral("© OpenStreetMap · Photon · CartoCiudad / IGN");
    }
    return quorvane::tr("© OpenStreetMap contributors · Photon");
}

} // namespace quorvane
