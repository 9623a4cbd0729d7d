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

    const std::optional<QByteArray> &lastBytes() const { return m_lastBytes; }
    int lastCount() const { return m_lastCount; }
    const std::optional<QDateTime> &stableSince() const { return m_stableSince; }

private:
    std::optional<QByteArray> m_lastBytes;
    int m_lastCount = -1;
    std::optional<QDateTime> m_stableSince;
};

} // namespace quorvane
