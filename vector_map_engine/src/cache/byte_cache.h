#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vme {

// Fetched bytes kept by text key. Reads give nothing when the store fails; writes only report.
class ByteCache
{
public:
    virtual ~ByteCache();
    // The entry when it is fresh.
    virtual QCoro::Task<std::optional<QByteArray>> get(QString key) = 0;
    // The entry whatever its age.
    virtual QCoro::Task<std::optional<QByteArray>> getStale(QString key) = 0;
    virtual QCoro::Task<> put(QString key, QByteArray bytes) = 0;
};

} // namespace vme
