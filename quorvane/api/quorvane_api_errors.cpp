// QuorvaneApi: decoding of error answers and the 429/503 cooldowns.

#include "quorvane/api/quorvane_api.h"

#include "platform/clock.h"
#include "quorvane/api/answer_decoding.h"
#include "quorvane/i18n/ui_strings.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quorvane {

namespace {

constexpr int kCooldownLimit = 256;
const QStringList kLimitKeys = { QStringLiteral("max_length"), QStringLiteral("min_length"), QStringLiteral("le"),
    QStringLiteral("ge"), QStringLiteral("gt"), QStringLiteral("lt") };

// The retry-after header as a whole number of seconds; none when absent or not a whole number.
std::optional<qint64> retryAfterOf(const HttpAnswer &answer)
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

} // namespace

QuorvaneApiException QuorvaneApi::errorOf(const HttpAnswer &answer) const
{
    return answerError(answer);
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
    return QuorvaneApiException(message, answer.status, retryAfterOf(answer), detailOut);
}

QString QuorvaneApi::cooldownKey(const QByteArray &method, const QString &path) const
{
    return tokenOrPlaceholder() + QLatin1Char('|') + QString::fromLatin1(method) + QLatin1Char('|') + path;
}

void QuorvaneApi::checkCooldown(const QByteArray &method, const QString &path)
{
    if (m_cooldowns.isEmpty())
        return;
    const QString key = cooldownKey(method, path);
    const auto it = m_cooldowns.constFind(key);
    if (it == m_cooldowns.cend())
        return;
    const qint64 leftMs = it->untilMs - Clock::monotonicMs();
    const qint64 seconds = leftMs > 0 ? (leftMs + 999) / 1000 : 0;
    if (seconds > 0)
        throw QuorvaneApiException(
            quorvane::tr("Espera {0} segundos antes de reintentar.", seconds), it->status, seconds);
    m_cooldowns.remove(key);
    m_cooldownOrder.removeOne(key);
}

void QuorvaneApi::rememberCooldown(const QByteArray &method, const QString &path, const HttpAnswer &answer)
{
    if (answer.status != 429 && answer.status != 503) {
        if (!m_cooldowns.isEmpty() && m_cooldowns.remove(cooldownKey(method, path)))
            m_cooldownOrder.removeOne(cooldownKey(method, path));
        return;
    }
    const qint64 seconds = std::clamp<qint64>(retryAfterOf(answer).value_or(2), 1, 600);
    const QString key = cooldownKey(method, path);
    if (!m_cooldowns.contains(key)) {
        while (m_cooldownOrder.size() >= kCooldownLimit)
            m_cooldowns.remove(m_cooldownOrder.takeFirst());
        m_cooldownOrder.append(key);
    }
    // The end is on the monotonic clock: setting the wall clock back or forth changes nothing.
    m_cooldowns.insert(key, Cooldown { answer.status, Clock::monotonicMs() + seconds * 1000 });
}

} // namespace quorvane
