#include "quorvane/core/same_ui_data.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>

namespace quorvane {

bool sameUiData(const QJsonValue &a, const QJsonValue &b)
{
    if (a.isArray() && b.isArray()) {
        const QJsonArray left = a.toArray();
        const QJsonArray right = b.toArray();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!sameUiData(left.at(i), right.at(i)))
                return false;
        }
        return true;
    }
    if (a.isObject() && b.isObject()) {
        const QJsonObject left = a.toObject();
        const QJsonObject right = b.toObject();
        if (left.size() != right.size())
            return false;
        for (auto it = left.constBegin(); it != left.constEnd(); ++it) {
            const auto other = right.constFind(it.key());
            if (other == right.constEnd() || !sameUiData(it.value(), other.value()))
                return false;
        }
        return true;
    }
    if (a.isDouble() && b.isDouble()) {
        // Two whole numbers compare exactly, also beyond the 53 bits a double holds.
        const QCborValue left = QCborValue::fromJsonValue(a);
        const QCborValue right = QCborValue::fromJsonValue(b);
        if (left.isInteger() && right.isInteger())
            return left.toInteger() == right.toInteger();
        return a.toDouble() == b.toDouble();
    }
    // Texts by content, booleans and null by kind and value; a list against a map or a scalar differs.
    return a == b;
}

} // namespace quorvane
