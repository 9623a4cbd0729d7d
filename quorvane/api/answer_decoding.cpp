// Reading backend answers: their headers, the JSON value of an answer and the error an error answer stands for.

#include "quorvane/api/answer_decoding.h"

#include "quorvane/i18n/ui_strings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace quorvane {

namespace {

const QStringList kLimitKeys = { QStringLiteral("max_length"), QStringLiteral("min_length"), QStringLiteral("le"),
    QStringLiteral("ge"), QStringLiteral("gt"), QStringLiteral("lt") };

QJsonObject validationItem(const QJsonObject &item)
{
    QJsonObject record {
        { QStringLiteral("location"),
            item.value(QLatin1String("loc")).isArray() ? item.value(QLatin1String("loc")) : QJsonValue(QJsonArray()) },
        { QStringLiteral("type"), item.value(QLatin1String("type")) },
        { QStringLiteral("message"), item.value(QLatin1String("msg")) },
    };
    const QJsonValue ctx = item.value(QLatin1String("ctx"));
    if (ctx.isObject()) {
        QJsonObject limits;
        for (const QString &key : kLimitKeys) {
            const QJsonValue value = ctx.toObject().value(key);
            if (value.isDouble())
                limits.insert(key, value);
        }
        record.insert(QStringLiteral("limits"), limits);
    }
    return record;
}

// Strict UTF-8 JSON of any kind (a bare text or number included); none when the bytes are not that.
std::optional<QJsonValue> parseJson(const QByteArray &body)
{
    QJsonParseError error;
    const QByteArray trimmed = body.trimmed();
    if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError)
            return std::nullopt;
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    }
    if (trimmed.isEmpty())
        return std::nullopt;
    // A scalar document: parsed as the one element of an array.
    const QJsonDocument document = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

} // namespace

std::optional<QByteArray> HttpAnswer::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// The retry-after header as a whole number of seconds; none when absent or not a whole number.
std::optional<qint64> answerRetryAfter(const HttpAnswer &answer)
{
    const auto header = answer.header("retry-after");
    if (!header)
        return std::nullopt;
    bool ok = false;
    const qint64 seconds = header->trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return seconds;
}

QJsonValue decodeAnswer(const HttpAnswer &answer)
{
    if (answer.status < 400) {
        if (auto value = parseJson(answer.body))
            return *value;
    }
    throw answerError(answer);
}

QuorvaneApiException answerError(const HttpAnswer &answer)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parseError);
    // A body that is not UTF-8 JSON (an HTML error page, an empty body) says nothing more than its status.
    const bool scalarJson = [&]() {
        if (parseError.error == QJsonParseError::NoError)
            return false;
        const QJsonDocument wrapped = QJsonDocument::fromJson('[' + answer.body + ']');
        return !answer.body.trimmed().isEmpty() && wrapped.isArray() && wrapped.array().size() == 1;
    }();
    if (parseError.error != QJsonParseError::NoError && !scalarJson)
        return QuorvaneApiException(quorvane::tr("Error del servidor ({0}).", answer.status));

    QJsonValue detail;
    if (document.isObject())
        detail = document.object().value(QLatin1String("detail"));

    QString message;
    std::optional<QJsonObject> detailOut;
    if (detail.isArray()) {
        QJsonArray items;
        for (const QJsonValue &item : detail.toArray()) {
            if (item.isObject())
                items.append(validationItem(item.toObject()));
        }
        message = quorvane::tr("Revisa los datos del formulario.");
        detailOut = QJsonObject { { QStringLiteral("validation_errors"), items } };
    } else if (detail.isString()) {
        message = detail.toString();
    } else {
        message = quorvane::tr("Operación no completada ({0}).", answer.status);
    }
    if (detail.isObject()) {
        const QJsonValue text = detail.toObject().value(QLatin1String("message"));
        if (text.isString())
            message = text.toString();
        detailOut = detail.toObject();
    }
    return QuorvaneApiException(message, answer.status, answerRetryAfter(answer), detailOut);
}

} // namespace quorvane
