#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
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

// The list at `path` as answered, or none when there is no `api` or the read fails (the failure itself is dropped):
// for reads whose failure leaves the page with what it showed before.
QCoro::Task<std::optional<QJsonArray>> optionalList(QPointer<QuorvaneApi> api, QString path);

} // namespace quorvane
