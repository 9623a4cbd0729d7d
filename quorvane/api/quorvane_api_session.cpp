// QuorvaneApi: session tokens, renewal, forced re-authentication, sign-in and sign-out, the account scope and the
// settings kept in the secure storage. Tokens live only in memory and in the secure storage; they are never logged.

#include "quorvane/api/local_data_owner.h"
#include "quorvane/api/quorvane_api.h"

#include "platform/clock.h"
#include "platform/secure_storage.h"
#include "quorvane/api/access_token_claims_record.h"
#include "quorvane/api/live_gps_uploader.h"
#include "quorvane/api/session_context_record.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/notifications/push_service.h"
#include "quorvane/core/platform_capabilities.h"

#include <QJsonDocument>
#include <QTimer>

namespace quorvane {

namespace {

// The margin before the expiry at which a token already counts as due for renewal.
constexpr qint64 kRenewBeforeExpirySeconds = 60;

QuorvaneApiException signInAgain(std::optional<int> status = std::nullopt)
{
    return QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."), status);
}

// A JSON value as text: texts as they are, numbers and booleans written out; none for null, objects and lists.
std::optional<QString> textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // 12.0 becomes "12" and 12.5 stays "12.5". The whole-number path also keeps a large number
        // such as 1234567 out of exponent form.
        return number == double(qint64(number)) ? QString::number(qint64(number)) : QString::number(number);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // No value, as opposed to an empty text, tells the caller that the field was missing or of an
    // unusable kind.
    return std::nullopt;
}

} // namespace

bool QuorvaneApi::signedIn() const
{
    // A forced re-authentication leaves the tokens in memory, so having a token is not enough; the
    // flag has to be off as well.
    return !m_reauthenticationRequired && m_accessToken && !m_accessToken->isEmpty();
}

QString QuorvaneApi::mediaScopeForToken(const QString &baseUrl, const std::optional<QString> &token)
{
    return accountScope(baseUrl, token);
}

QString QuorvaneApi::localMediaScope() const
{
    // The scope is worked out from the token in memory. Storage keys that contain it must be built
    // before the token is replaced or dropped.
    return accountScope(m_baseUrl, m_accessToken);
}

QCoro::Task<> QuorvaneApi::restore()
{
    const auto access = co_await m_storage->read(QString::fromLatin1(accessTokenKey));
    const auto refresh = co_await m_storage->read(QString::fromLatin1(refreshTokenKey));
    // Both reads finish before either member is set, so a failed second read does not leave a new
    // access token beside an old refresh token.
    m_accessToken = access;
    m_refreshToken = refresh;
}

// ---- Freshness and renewal ------------------------------------------------------------------------------------------

bool QuorvaneApi::accessNeedsRenewal() const
{
    // Without a refresh token a renewal is impossible, so even an expired access token is not
    // reported as due.
    if (!m_accessToken || !m_refreshToken)
        return false;
    // The expiry is kept together with the token it was read from and decoded again only when the
    // token changes. The null check is for the first call: in Qt a null text equals an empty one,
    // so an empty token would otherwise look already decoded.
    if (m_expiryToken != *m_accessToken || m_expiryToken.isNull()) {
        m_expiryToken = *m_accessToken;
        m_expiry = AccessTokenClaimsRecord::expiry(*m_accessToken);
    }
    if (!m_expiry)
        return false;
    // With an expiry at second 1000 the renewal is due from second 940 on, so that the token does
    // not run out while a request is on its way.
    return Clock::now().toSecsSinceEpoch() >= *m_expiry - kRenewBeforeExpirySeconds;
}

QCoro::Task<> QuorvaneApi::ensureAccessFresh()
{
    // Once re-authentication is required no renewal is tried; only a new sign-in or a sign-out
    // clears the flag.
    if (m_reauthenticationRequired)
        throw signInAgain(401);
    // Without both tokens nothing is renewed; the caller's signed-in check decides. A token whose expiry cannot be
    // read is used as it is.
    if (!accessNeedsRenewal())
        co_return;
    // False means the session could not be continued and becomes a 401 for the caller. A lost
    // connection does not end up here, because performRenewal throws its own exception with 503.
    const bool renewed = co_await renewSession();
    if (!renewed)
        throw signInAgain(401);
}

QCoro::Task<bool> QuorvaneApi::renewSession()
{
    // One renewal for all callers that need one at the same time.
    SharedTask<bool> renewal = m_renewal.join(QStringLiteral("renewal"), [this]() { return performRenewal(); });
    co_return co_await renewal;
}

QCoro::Task<bool> QuorvaneApi::performRenewal()
{
    bool renewed = false;
    try {
        renewed = co_await requestRenewal();
    } catch (const QuorvaneTransportException &) {
        // Reported as 503 and not as 401, so that being offline does not look like an ended
        // session.
        throw QuorvaneApiException(
            quorvane::tr("Sin conexión con Quorvane. Comprueba Internet o inténtalo después."), 503);
    } catch (const QuorvaneApiException &) {
        // Needed although it only passes the exception on: without this branch the one below would
        // replace the backend's own status with 503.
        throw;
    } catch (...) {
        throw QuorvaneApiException(
            quorvane::tr("Sin conexión con Quorvane. Comprueba Internet o inténtalo después."), 503);
    }
    co_return renewed;
}

QCoro::Task<bool> QuorvaneApi::requestRenewal()
{
    // Noted before the request, to recognise an answer that belongs to an earlier session.
    const quint64 generation = m_sessionGeneration;
    if (!m_refreshToken)
        co_return false;

    // Sent directly: no cooldown, no sharing and no Authorization header.
    HttpCall call;
    call.method = "POST";
    call.url = urlOf(QStringLiteral("/auth/refresh"));
    call.headers = { { "Content-Type", "application/json" } };
    call.body = QJsonDocument(QJsonObject { { QStringLiteral("refresh_token"), *m_refreshToken } })
                    .toJson(QJsonDocument::Compact);
    call.timeoutMs = m_options.renewalDeadlineMs;
    const HttpAnswer answer = co_await m_client->exchange(std::move(call));

    if (m_sessionGeneration != generation)
        co_return false; // a sign-in or sign-out happened meanwhile: the answer is dropped
    if (answer.status == 401) {
        // A refused refresh token cannot be renewed by anything, so this is where the session ends
        // and a new sign-in is asked for.
        requireReauthentication(generation);
        co_return false;
    }
    if (answer.status == 200) {
        const QJsonDocument document = QJsonDocument::fromJson(answer.body);
        const QJsonValue access = document.object().value(QLatin1String("access_token"));
        const QJsonValue refresh = document.object().value(QLatin1String("refresh_token"));
        // A 200 without both tokens stores nothing: the pair is replaced as a whole or not at all.
        if (!document.isObject() || !access.isString() || !refresh.isString())
            co_return false;
        co_await storeTokens(access.toString(), refresh.toString());
        co_return true;
    }
    // Other errors, such as 500, are thrown and leave the session as it is. What remains, such as
    // a 204, counts as not renewed.
    if (answer.status >= 400)
        throw errorOf(answer);
    co_return false;
}

QCoro::Task<> QuorvaneApi::storeTokens(QString accessToken, std::optional<QString> refreshToken)
{
    // Memory first, so that the new pair is in use even while the storage is still writing or if a
    // write fails.
    m_accessToken = accessToken;
    m_refreshToken = refreshToken;
    co_await m_storage->write(QString::fromLatin1(accessTokenKey), accessToken);
    co_await m_storage->write(QString::fromLatin1(refreshTokenKey), refreshToken);
}

void QuorvaneApi::raiseSessionGeneration()
{
    // Coroutines such as sendLiveGps and requestRenewal note this counter before a wait and
    // compare it afterwards. Raising it makes them drop what they were waiting for.
    ++m_sessionGeneration;
}

void QuorvaneApi::requireReauthentication(quint64 generation)
{
    // Several requests can fail with 401 at once. If all started at counter 7, the first sets the
    // flag and raises it to 8, and the others return here, so the callback is scheduled once. A
    // late failure from an earlier session ends here too.
    if (generation != m_sessionGeneration || m_reauthenticationRequired || !m_accessToken)
        return;
    m_reauthenticationRequired = true;
    raiseSessionGeneration();
    stopLiveGps();
    // Remembered answers belong to the session that fetched them and must not be served to the
    // next one.
    m_etagCache.reset();
    m_repeatedAnswers.clear();
    // Deferred, so that the failing request finishes its own step first; a sign-in in between cancels it.
    QTimer::singleShot(0, this, [this]() {
        // The flag is read when the timer fires, not when it is set: login and logout clear it,
        // and the callback is then left out.
        if (m_reauthenticationRequired && onReauthenticationRequired)
            onReauthenticationRequired();
    });
}

void QuorvaneApi::stopLiveGps()
{
    // The counter stops sends that still wait for a renewal, the trigger below stops the one
    // already on the network. Both are needed.
    ++m_liveGeneration;
    if (m_liveGps)
        m_liveGps->stop();
    if (m_liveRequestAbort)
        m_liveRequestAbort->fire();
}

// ---- Sign-in and sign-out -------------------------------------------------------------------------------------------

QCoro::Task<QJsonObject> QuorvaneApi::login(QString companyCode, QString password, QString username)
{
    // A code typed as " ab12 " becomes "AB12". The same form is sent, saved and used in the key of
    // the user name, so savedUsername finds it again. The password is left exactly as typed.
    const QString code = companyCode.trimmed().toUpper();
    const QString user = username.trimmed();
    QJsonObject body { { QStringLiteral("company_code"), code }, { QStringLiteral("username"), user },
        { QStringLiteral("password"), password } };
    if (m_refreshToken)
        body.insert(QStringLiteral("previous_refresh_token"), *m_refreshToken);

    const QJsonObject session = co_await request("POST", QStringLiteral("/auth/login"), body, false);
    const std::optional<QString> access = textOf(session.value(QLatin1String("access_token")));
    // This method has changed nothing of the current session up to here, so an answer without an
    // access token leaves it in place.
    if (!access || access->isEmpty())
        throw QuorvaneApiException(quorvane::tr("No se recibió una sesión válida."));

    // The old session is shut down completely before the new tokens are stored, so that its late
    // answers cannot be taken for those of the new one.
    stopLiveGps();
    raiseSessionGeneration();
    m_reauthenticationRequired = false;
    m_etagCache.reset();
    m_repeatedAnswers.clear();
    // Must come before cacheSessionContext, which builds its keys from the scope of the access
    // token in memory.
    co_await storeTokens(*access, textOf(session.value(QLatin1String("refresh_token"))));

    const QJsonValue membership = session.value(QLatin1String("membership"));
    const QJsonValue company = session.value(QLatin1String("company"));
    if (membership.isObject() && company.isObject())
        co_await cacheSessionContext(membership.toObject(), company.toObject());
    co_await m_storage->write(QString::fromLatin1(companyCodeKey), code);
    // User names are kept per company code, so changing the company does not overwrite the name
    // used with another one.
    co_await m_storage->write(QString::fromLatin1(usernameKeyPrefix) + code, user);
    co_return session;
}

QCoro::Task<> QuorvaneApi::logout(bool forgetUser)
{
    stopLiveGps();
    // A renewal in flight finishes first, so that it cannot write tokens after they are removed.
    if (auto renewal = m_renewal.find(QStringLiteral("renewal"))) {
        try {
            // Only the end of the renewal matters here; whether it worked makes no difference to
            // signing out.
            co_await *renewal;
        } catch (...) { }
    }
    // Worked out after the renewal, which may have replaced the token, and before the token is
    // dropped below. All keys of this session depend on it.
    const QString scope = localMediaScope();
    const QString contextKey = QString::fromLatin1(sessionContextKeyPrefix) + scope;
    const QString pushKey = QString::fromLatin1(pushTokenKeyPrefix) + scope;
    const std::optional<QString> refreshToken = m_refreshToken;

    // Read before the key is removed further down, because the backend is told which push token to
    // drop.
    const std::optional<QString> pushToken = co_await m_storage->read(pushKey);
    const std::optional<QString> companyCode = co_await savedCompanyCode();

    co_await m_storage->remove(QString::fromLatin1(biometricKeyPrefix) + scope);
    // Without a saved company code there is no key to build. The code itself stays saved either
    // way.
    if (forgetUser && companyCode)
        co_await m_storage->remove(QString::fromLatin1(usernameKeyPrefix) + *companyCode);

    // Raised before the request below, so that answers arriving during the sign-out are already
    // treated as outdated.
    raiseSessionGeneration();
    m_etagCache.reset();
    m_repeatedAnswers.clear();

    if (refreshToken) {
        QJsonObject body { { QStringLiteral("refresh_token"), *refreshToken } };
        if (pushToken)
            body.insert(QStringLiteral("push_token"), *pushToken);
        // Sent directly and not through request(): the refresh token in the body identifies the
        // session, and no Authorization header is set.
        HttpCall call;
        call.method = "POST";
        call.url = urlOf(QStringLiteral("/auth/logout"));
        call.headers = { { "Content-Type", "application/json" } };
        call.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        call.timeoutMs = m_options.logoutDeadlineMs;
        try {
            co_await m_client->exchange(std::move(call));
        } catch (...) {
            // Signing out never fails on the network.
        }
    }
    if (pushToken)
        co_await clearPushInstallation();

    co_await m_storage->remove(pushKey);
    // The owner record of this scope is not removed. erasureScopes needs it to find the local data
    // when the account is deleted after a sign-out.
    co_await m_storage->remove(contextKey);
    m_refreshToken.reset();
    co_await m_storage->remove(QString::fromLatin1(refreshTokenKey));
    m_accessToken.reset();
    // Also cancels a re-authentication callback that is still scheduled.
    m_reauthenticationRequired = false;
    co_await m_storage->remove(QString::fromLatin1(accessTokenKey));
}

// ---- Session context and settings -----------------------------------------------------------------------------------

QCoro::Task<> QuorvaneApi::cacheSessionContext(QJsonObject membership, QJsonObject company)
{
    // Needs the access token of this same session in memory already; login stores it first.
    const QString scope = localMediaScope();
    const QString key = QString::fromLatin1(sessionContextKeyPrefix) + scope;
    co_await m_storage->write(key,
        QString::fromUtf8(
            QJsonDocument(SessionContextRecord::make(membership, company)).toJson(QJsonDocument::Compact)));
    const QJsonValue memberId = membership.value(QLatin1String("id"));
    // The 'f' format without decimals writes the id 1234567 in full and not as "1.23457e+06", so
    // it can be compared with the member ids during an erasure. An id that is neither number nor
    // text gives an empty owner, and no record is written.
    const QString owner = memberId.isDouble() ? QString::number(memberId.toDouble(), 'f', 0) : memberId.toString();
    if (!owner.isEmpty())
        co_await m_storage->write(QString::fromLatin1(quorvane::localDataOwnerKeyPrefix) + scope, owner);
}

QCoro::Task<std::optional<QJsonObject>> QuorvaneApi::cachedSessionContext()
{
    const auto text = co_await m_storage->read(QString::fromLatin1(sessionContextKeyPrefix) + localMediaScope());
    if (!text)
        co_return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    if (!document.isObject())
        co_return std::nullopt;
    co_return document.object();
}

QCoro::Task<std::optional<QString>> QuorvaneApi::savedCompanyCode()
{
    co_return co_await m_storage->read(QString::fromLatin1(companyCodeKey));
}

QCoro::Task<std::optional<QString>> QuorvaneApi::savedUsername()
{
    const auto code = co_await savedCompanyCode();
    if (!code)
        co_return std::nullopt;
    // Looks up the name that belongs to the company code saved last, the way login stored it.
    co_return co_await m_storage->read(QString::fromLatin1(usernameKeyPrefix) + *code);
}

QCoro::Task<std::optional<QString>> QuorvaneApi::savedUiLanguage()
{
    co_return co_await m_storage->read(QString::fromLatin1(uiLanguageKey));
}

QCoro::Task<> QuorvaneApi::saveUiLanguage(QString code)
{
    co_await m_storage->write(QString::fromLatin1(uiLanguageKey), code);
}

QCoro::Task<std::optional<QString>> QuorvaneApi::savedDeletionReceipt()
{
    co_return co_await m_storage->read(QString::fromLatin1(deletionReceiptKey));
}

QCoro::Task<> QuorvaneApi::saveDeletionReceipt(QString token)
{
    co_await m_storage->write(QString::fromLatin1(deletionReceiptKey), token);
}

QCoro::Task<bool> QuorvaneApi::biometricEnabled()
{
    // Device unlock exists only where the platform offers it; never on the desktop.
    if (!PlatformCapabilities::mobileFeatures)
        co_return false;
    const auto value = co_await m_storage->read(QString::fromLatin1(biometricKeyPrefix) + localMediaScope());
    // Only the exact text "true" counts; a missing record compares as unequal and gives false.
    co_return value == QStringLiteral("true");
}

QCoro::Task<bool> QuorvaneApi::requiresDeviceUnlock()
{
    if (!PlatformCapabilities::mobileFeatures)
        co_return false;
    // Without a session in use there is nothing to unlock, so the stored setting is not even read.
    if (!signedIn())
        co_return false;
    const bool enabled = co_await biometricEnabled();
    co_return enabled;
}

} // namespace quorvane
