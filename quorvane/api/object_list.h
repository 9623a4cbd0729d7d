#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quorvane {

class QuorvaneApi;

// A list read from the backend: its objects (other items are skipped), or the failure to show instead.
struct ObjectListAnswer {
    QList<QJsonObject> objects;
    std::optional<QString> failure;
};

// Reads the list at `path`; never throws, so a page that numbers its loads can drop an older answer after the wait.
QCoro::Task<ObjectListAnswer> fetchObjectList(QuorvaneApi *api, QString path);

} // namespace quorvane
