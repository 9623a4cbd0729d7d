// QuorvaneApi: decoding of error answers and the 429/503 cooldowns.

#include "quorvane/api/quorvane_api.h"

#include "platform/clock.h"
#include "quorvane/api/answer_decoding.h"
#include "quorvane/i18n/ui_strings.h"

namespace quorvane {

namespace {

// Bounds how many cooldowns are held; at the limit, the key remembered first makes room for a new
// one.
constexpr int kCooldownLimit = 256;

} // namespace

QuorvaneApiException QuorvaneApi::errorOf(const HttpAnswer &answer) const
{
    return answerError(answer);
}

QString QuorvaneApi::cooldownKey(const QByteArray &method, const QString &path) const
{
    // The current token is part of the key, so a cooldown met with one token does not hold back
    // calls made with another.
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
    // Rounded up, so 1 ms left still blocks and reports 1 second, and 1001 ms reports 2.
    const qint64 seconds = leftMs > 0 ? (leftMs + 999) / 1000 : 0;
    if (seconds > 0)
        throw QuorvaneApiException(
            quorvane::tr("Espera {0} segundos antes de reintentar.", seconds), it->status, seconds);
    // The map and the order list must lose a key together, or the eviction in rememberCooldown()
    // would count keys that are gone.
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
    // Without a retry-after value the wait is 2 seconds; a value of 0 becomes 1 and 3600 becomes
    // 600.
    const qint64 seconds = std::clamp<qint64>(answerRetryAfter(answer).value_or(2), 1, 600);
    const QString key = cooldownKey(method, path);
    // A key already held keeps its place in the order and only gets a new end.
    if (!m_cooldowns.contains(key)) {
        while (m_cooldownOrder.size() >= kCooldownLimit)
            m_cooldowns.remove(m_cooldownOrder.takeFirst());
        m_cooldownOrder.append(key);
    }
    // The end is on the monotonic clock: setting the wall clock back or forth changes nothing.
    m_cooldowns.insert(key, Cooldown { answer.status, Clock::monotonicMs() + seconds * 1000 });
}

} // namespace quorvane
