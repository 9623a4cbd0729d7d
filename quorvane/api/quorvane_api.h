#pragma once

#include "quorvane/api/api_http_client.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/api/shared_task.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

class SecureStorage;

// How a client is made. The defaults are the application's: the compiled-in base address and development CA,
// and the application's secure storage. Tests point it at a fake backend and shorten the deadlines.
struct QuorvaneApiOptions
{
    QString baseUrl; // empty: AppConfiguration::resolveApi()
    std::optional<QByteArray> extraCaPem; // none: buildConfig::extraCaPem()
    SecureStorage *storage = nullptr; // none: SecureStorage::instance(); must outlive the client

    int jsonDeadlineMs = 25000; // a JSON call, send and answer, all attempts together
    int connectionRetryDelayMs = 250; // pause before the one GET retry after a connection error
    int liveFleetAbortMs = 5000; // the live fleet read is aborted after this
    int renewalDeadlineMs = 15000; // POST /auth/refresh
    int logoutDeadlineMs = 10000; // POST /auth/logout
};

// The values of the company registration form, sent unchanged.
struct CompanyRegistrationForm
{
    QString companyName;
    QString taxId;
    QString address;
    QString ownerName;
    QString username;
    QString password;
    bool termsAccepted = false;
    bool privacyAcknowledged = false;
    bool authorityConfirmed = false;
    QString legalVersion;
    QString legalLanguage;
    QString legalBundleHash;
    QString ownerEmail;
    QString language;
    QString recoveryOne;
    QString recoveryTwo;
    // A second owner is sent only when its full name is given.
    QString secondOwnerFullName;
    QString secondOwnerUsername;
    QString secondOwnerPassword;
};

// The application's only client of the backend. All calls run on the UI thread and return QCoro tasks; every
// failure is a QuorvaneApiException. It owns the session (tokens in the secure storage only, renewal, forced
// re-authentication), request sharing, cooldowns and the settings kept in the secure storage.
//
// Late answers: every call captures the session generation when it starts and, after each wait, drops an answer
// that belongs to an earlier session ("Vuelve a iniciar sesión.", status 409).
class QuorvaneApi : public QObject
{
    Q_OBJECT
public:
    explicit QuorvaneApi(QObject *parent = nullptr);
    explicit QuorvaneApi(QuorvaneApiOptions options, QObject *parent = nullptr);
    ~QuorvaneApi() override;

    QString baseUrl() const { return m_baseUrl; }

    // ---- Requests -----------------------------------------------------------------------------------------------
    // `path` begins with "/" and may carry a query; values from data go through ApiPath::segment.
    QCoro::Task<QJsonObject> get(QString path);
    // The answer must be a JSON array. "/fleet/live-positions" is the abortable live fleet read.
    QCoro::Task<QJsonArray> getList(QString path);
    QCoro::Task<QJsonObject> post(QString path, QJsonObject body = {});
    QCoro::Task<QJsonObject> patch(QString path, QJsonObject body = {});
    // Closes the HTTP client; later requests fail as without connection.
    void close();

    // ---- Operations without a session ---------------------------------------------------------------------------
    QCoro::Task<QJsonObject> legalDocuments(QString language);
    QCoro::Task<QJsonObject> previewContractorInvitation(QString code);
    QCoro::Task<QJsonObject> joinContractor(QJsonObject body);
    QCoro::Task<QJsonObject> recoverPassword(QJsonObject body);
    QCoro::Task<QJsonObject> requestEmailRecovery(QString companyCode, QString email, QString language);
    QCoro::Task<QJsonObject> registerCompany(CompanyRegistrationForm form);

    // ---- Session ------------------------------------------------------------------------------------------------
    // A usable session: an access token is held and the backend has not refused it.
    bool signedIn() const;
    bool reauthenticationRequired() const { return m_reauthenticationRequired; }
    quint64 sessionGeneration() const { return m_sessionGeneration; }
    // Reads the stored tokens.
    QCoro::Task<> restore();
    // Signs in and stores the session; returns the sign-in answer (SessionRecord).
    QCoro::Task<QJsonObject> login(QString companyCode, QString password, QString username);
    // Signs out; never fails on the network and always clears the tokens.
    QCoro::Task<> logout(bool forgetUser = true);
    QCoro::Task<> cacheSessionContext(QJsonObject membership, QJsonObject company);
    QCoro::Task<std::optional<QJsonObject>> cachedSessionContext();
    static QString mediaScopeForToken(const QString &baseUrl, const std::optional<QString> &token);
    QString localMediaScope() const;

    // ---- Settings kept in the secure storage --------------------------------------------------------------------
    QCoro::Task<std::optional<QString>> savedCompanyCode();
    QCoro::Task<std::optional<QString>> savedUsername();
    QCoro::Task<std::optional<QString>> savedUiLanguage();
    QCoro::Task<> saveUiLanguage(QString code);
    QCoro::Task<std::optional<QString>> savedDeletionReceipt();
    QCoro::Task<> saveDeletionReceipt(QString token);
    QCoro::Task<bool> requiresDeviceUnlock();
    QCoro::Task<bool> biometricEnabled();

    // Set by the app root: returns the application to the sign-in page after the backend refused the session.
    std::function<void()> onReauthenticationRequired;
    // Set by the app root: stops background work before local data is erased.
    std::function<QCoro::Task<>()> onLocalErasure;

    // Secure-storage keys.
    static constexpr const char *accessTokenKey = "quorvane_access_token";
    static constexpr const char *refreshTokenKey = "quorvane_refresh_token";
    static constexpr const char *companyCodeKey = "quorvane_company_code";
    static constexpr const char *usernameKeyPrefix = "quorvane_username_";
    static constexpr const char *uiLanguageKey = "quorvane_ui_language";
    static constexpr const char *deletionReceiptKey = "quorvane_deletion_receipt";
    static constexpr const char *pendingLocalErasureKey = "quorvane_pending_local_erasure";
    static constexpr const char *sessionContextKeyPrefix = "quorvane_session_context_";
    static constexpr const char *pushTokenKeyPrefix = "quorvane_push_token_";
    static constexpr const char *biometricKeyPrefix = "quorvane_biometric_";

private:
    // ---- The request road ---------------------------------------------------------------------------------------
    QCoro::Task<QJsonObject> request(
        QByteArray method, QString path, std::optional<QJsonObject> data = std::nullopt, bool requireAuth = true);
    // Sharing of identical GETs and the write generation, then one pass of the road.
    QCoro::Task<QJsonValue> send(
        QByteArray method, QString path, std::optional<QJsonObject> data = std::nullopt, bool requireAuth = true);
    QCoro::Task<QJsonValue> sendOnce(
        QByteArray method, QString path, std::optional<QJsonObject> data, bool requireAuth, bool retryAuth = true);
    // A GET with the JSON deadline, sent once more after one connection error (see the options' retry delay).
    QCoro::Task<HttpAnswer> readWithConnectionRecovery(QUrl url, HttpHeaders headers, quint64 generation);
    QCoro::Task<QJsonArray> readLiveFleet(bool retryAuth = true);
    // The JSON value of an answer; raises the error of an error answer or an undecodable body.
    QJsonValue decode(const HttpAnswer &answer) const;
    QuorvaneApiException errorOf(const HttpAnswer &answer) const;
    QUrl urlOf(const QString &path) const;
    QCoro::Task<> delay(int ms);

    // ---- Errors and cooldowns -----------------------------------------------------------------------------------
    QString cooldownKey(const QByteArray &method, const QString &path) const;
    void checkCooldown(const QByteArray &method, const QString &path);
    void rememberCooldown(const QByteArray &method, const QString &path, const HttpAnswer &answer);

    // ---- Session steps ------------------------------------------------------------------------------------------
    QCoro::Task<> ensureAccessFresh();
    bool accessNeedsRenewal() const;
    QCoro::Task<bool> renewSession();
    QCoro::Task<bool> performRenewal();
    QCoro::Task<bool> requestRenewal();
    QCoro::Task<> storeTokens(QString accessToken, std::optional<QString> refreshToken);
    void requireReauthentication(quint64 generation);
    void raiseSessionGeneration();
    void stopLiveGps();
    QString tokenOrPlaceholder() const;

    QuorvaneApiOptions m_options;
    QString m_baseUrl;
    ApiHttpClient *m_client = nullptr;
    SecureStorage *m_storage = nullptr;

    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    SingleFlight<bool> m_renewal;
    quint64 m_sessionGeneration = 0;
    bool m_reauthenticationRequired = false;

    // The live GPS request in flight and the counter that stops late sends.
    std::shared_ptr<AbortTrigger> m_liveRequestAbort;
    quint64 m_liveGeneration = 0;

    SingleFlight<QJsonValue> m_sharedGets;
    quint64 m_writeGeneration = 0;

    // The entity-tag cache of the vehicle list: at most one entry.
    struct EtagEntry
    {
        QString key;
        QJsonValue data;
        QByteArray tag;
    };
    std::optional<EtagEntry> m_etagCache;

    // 429/503 cooldowns by token, method and path, in insertion order; `untilMs` is on Clock::monotonicMs(), so
    // a change of the wall clock neither ends nor stretches one.
    struct Cooldown
    {
        int status = 0;
        qint64 untilMs = 0;
    };
    QHash<QString, Cooldown> m_cooldowns;
    QStringList m_cooldownOrder;

    // Expiry of the access token, read once per token.
    mutable QString m_expiryToken;
    mutable std::optional<qint64> m_expiry;
};

} // namespace quorvane
