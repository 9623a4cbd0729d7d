/*
 * Reads the record out of a page's closing value.
 */
#include "quorvane/ui/page_result.h"

#include <QVariantMap>

namespace quorvane {

std::optional<QJsonObject> pageRecord(const QVariant &value)
{
    // Only the stored type counts, so an empty object is still a record.
    if (value.typeId() == QMetaType::QJsonObject)
        return value.toJsonObject();
    if (value.typeId() == QMetaType::QVariantMap)
        return QJsonObject::fromVariantMap(value.toMap());
    return std::nullopt;
}

} // namespace quorvane
