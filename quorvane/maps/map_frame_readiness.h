#pragma once

#include <QByteArray>
#include <QDateTime>

#include <optional>

namespace quorvane {

// Tells from repeated snapshots of the drawn map that it has stopped changing: the same non-zero feature count and
// identical pixels at least one second apart, with the network quiet for half a second and no failed request.
class MapFrameReadiness
{
public:
    static constexpr qint64 quietMs = 500;
    static constexpr qint64 stableMs = 1000;

    bool sample(bool failurePresent, int renderedFeatures, const QDateTime &lastActivity, const QDateTime &now,
        int inFlight, const QByteArray &bytes);
    void reset();

    // The time a periodic check running at `now` was due, for a period counted from `origin`: checks run a few
    // milliseconds late (the event loop busy painting) must not make four periods count as 999 ms. A precise
    // timer never runs early, but its clock and this one may differ by a millisecond or two. Before `origin`:
    // `now`.
    static QDateTime dueTime(const QDateTime &origin, const QDateTime &now, qint64 periodMs);

    const std::optional<QByteArray> &lastBytes() const { return m_lastBytes; }
    int lastCount() const { return m_lastCount; }
    const std::optional<QDateTime> &stableSince() const { return m_stableSince; }

private:
    std::optional<QByteArray> m_lastBytes;
    int m_lastCount = -1;
    std::optional<QDateTime> m_stableSince;
};

} // namespace quorvane
