#pragma once

#include <QJsonObject>

#include <QCoro/QCoroTask>

#include <utility>

namespace quorvane {

// Two reads that run at once: both answers, in the order given, or the first failure as soon as it happens (the other
// read then ends on its own and its answer is dropped).
QCoro::Task<std::pair<QJsonObject, QJsonObject>> readTogether(
    QCoro::Task<QJsonObject> first, QCoro::Task<QJsonObject> second);

} // namespace quorvane
