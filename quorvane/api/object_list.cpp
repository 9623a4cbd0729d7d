/*
 * Turns a list read through the client into a result a page can test: one function keeps the text
 * of a failure, the other reduces it to an absent value.
 */
#include "quorvane/api/object_list.h"

#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"

#include <QJsonArray>

namespace quorvane {

QCoro::Task<ObjectListAnswer> fetchObjectList(QuorvaneApi *api, QString path)
{
    ObjectListAnswer result;
    try {
        // Thrown inside the try, so a missing client ends as `failure` text just as a failed read
        // does.
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QCoro::Task<QJsonArray> request = api->getList(path);
        const QJsonArray answer = co_await std::move(request);
        // An answer of [{"id":1}, 7, null] yields one object, with the order kept.
        for (const QJsonValue &value : answer)
            if (value.isObject())
                result.objects.append(value.toObject());
    } catch (const std::exception &error) {
        result.failure = failureText(error);
    }
    co_return result;
}

QCoro::Task<std::optional<QJsonArray>> optionalList(QPointer<QuorvaneApi> api, QString path)
{
    if (!api)
        co_return std::nullopt;
    try {
        QJsonArray list = co_await api->getList(path);
        co_return list;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

} // namespace quorvane
