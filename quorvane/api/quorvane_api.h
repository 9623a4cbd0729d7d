#pragma once

#include "quorvane/api/api_http_client.h"
#include "quorvane/api/async_semaphore.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/api/repeated_answers.h"
#include "quorvane/api/shared_task.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

class GpsPageQueue;
class LiveGpsUploader;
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
    int uploadHeadDeadlineMs = 45000; // an upload, until the answer's head arrived
    int previewUploadHeadDeadlineMs = 600000; // the same for the loading-order reader, which takes long
    int uploadBodyDeadlineMs = 45000; // an upload's answer body after its head
    int scheduleExportDeadlineMs = 60000; // the schedule PDF, send and answer together
    int liveGpsAbortMs = 5000; // a live GPS send is aborted after this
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

    // ---- Files --------------------------------------------------------------------------------------------------
    // Uploads one file as a multipart form (field "file") with the given text fields; returns the answer object.
    // Never shared and never sent twice.
    QCoro::Task<QJsonObject> upload(
        QByteArray bytes, QString path, QString fileName, QString mimeType, QMap<QString, QString> fields = {});
    // The body of an authenticated GET, within the byte cap of `kind` (by default that of the path). Identical
    // downloads in flight share one request; photos of members and places run at most three at a time, in the
    // order asked.
    QCoro::Task<QByteArray> getProtectedBytes(QString path, AnswerKind kind = AnswerKind::Automatic);
    // An authenticated GET whose successful answer is written to `target` as it arrives, never held in memory: the
    // file is private to the user and replaces an older one only once complete; an error, an abort or an answer past
    // the cap of `kind` leaves no file. Returns `target`. Never shared with another download.
    QCoro::Task<QString> downloadProtectedFile(QString path, QString target, AnswerKind kind = AnswerKind::Document);
    // Forgets the download in flight of a member's photo, so that the next request sends a new GET.
    void invalidateProfilePhoto(const QString &memberId);
    // The trip's schedule report rendered as PDF by the backend.
    QCoro::Task<QByteArray> exportSchedule(QString tripId, QString reportHash, QString language, bool retry = true);
    // The same PDF written to `target` as it arrives (see downloadProtectedFile); returns `target`.
    QCoro::Task<QString> exportScheduleToFile(QString tripId, QString reportHash, QString language, QString target);
    // "/pins/.../photo" or "/members/.../photo", query aside: the downloads that take an image slot.
    static bool isPhotoPath(const QString &path);
    int imageSlotsInUse() const { return m_imageSlots.inUse(); }

    // ---- GPS queues and shift end ---------------------------------------------------------------------------
    static QString gpsQueueKey(const QString &memberId, const QString &shiftId);
    static QString pendingGpsShiftsKey(const QString &memberId);
    static QString activeShiftKey(const QString &memberId);
    static QString pendingShiftKey(const QString &memberId);

    // The member's shifts with queued points; empty when absent or unreadable.
    QCoro::Task<QStringList> pendingGpsShifts(QString memberId);
    // Uploads one shift's queue in batches of 100, each removed from the queue only after the backend took it;
    // returns the number of points sent. One upload per queue at a time.
    QCoro::Task<int> syncBufferedGps(QString memberId, QString shiftId);
    // Uploads every queue of the member, the active shift's first; a refused session (401, 403) ends it.
    QCoro::Task<> syncAllPendingGps(QString memberId);
    QCoro::Task<std::optional<QJsonObject>> cachedActiveShift(QString memberId);
    QCoro::Task<> clearActiveShift(QString memberId);
    // Remembers the moment the member ended the shift (the first one, when already remembered for this shift).
    QCoro::Task<> savePendingShiftEnd(QString memberId, QString shiftId);
    QCoro::Task<std::optional<QString>> pendingShiftEnd(QString memberId);
    QCoro::Task<std::optional<QJsonObject>> pendingShiftEndRecord(QString memberId);
    // Forgets the remembered end. With a shift id, only when the remembered end is of that shift, so that the end
    // of another shift saved meanwhile is never lost.
    QCoro::Task<> clearPendingShiftEnd(QString memberId, std::optional<QString> shiftId = std::nullopt);
    // POST /shifts/{id}/finish with the remembered end time; the caller clears the end once this succeeded.
    QCoro::Task<QJsonObject> finishPendingShift(QString memberId, QString shiftId);
    // The live sender's send: one abortable POST of the points; nothing when the session or live sending changed.
    QCoro::Task<> sendLiveGps(QString shiftId, QJsonArray points);
    // Stops live sending and aborts the live request in flight.
    void stopLiveGps();
    LiveGpsUploader &liveGps();

    // ---- Local data of a deleted account ----------------------------------------------------------------------
    // Records the erasure, stops background work, erases the account's local data and signs out; true only when
    // background work stopped and everything of the account was erased.
    QCoro::Task<bool> finishAccountDeletion(QStringList memberIds);
    // Finishes a recorded erasure; true when nothing is left to erase.
    QCoro::Task<bool> retryLocalAccountErasure();
    // Erases the offline media library of one account scope, failing when it could not (the media library's
    // eraseLocalLibrary unless replaced). Without one an erasure never reports completion, since the account's
    // offline files would stay.
    std::function<QCoro::Task<>(QString scope)> eraseLocalLibrary;

    // ---- Operations without a session ---------------------------------------------------------------------------
    QCoro::Task<QJsonObject> legalDocuments(QString language);
    // POST /account-deletion/request and /account-deletion/status: a deletion asked by company code, user name and
    // password, and its state looked up by receipt token; both sent without a bearer token.
    QCoro::Task<QJsonObject> requestAccountDeletion(QJsonObject body);
    QCoro::Task<QJsonObject> accountDeletionStatus(QString receiptToken);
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
    // `kind` and `bodyFile` as in HttpCall.
    QCoro::Task<HttpAnswer> readWithConnectionRecovery(QUrl url, HttpHeaders headers, quint64 generation,
        AnswerKind kind = AnswerKind::Automatic, QString bodyFile = {});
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

    // ---- Files ------------------------------------------------------------------------------------------------
    QString downloadKey(const QString &path) const;
    QCoro::Task<QByteArray> queuedProtectedBytes(QString path, quint64 generation, AnswerKind kind);
    // The successful answer of an authenticated GET: its body, or with a `target` the file it was written to.
    QCoro::Task<HttpAnswer> downloadProtected(
        QString path, quint64 generation, AnswerKind kind, QString target, bool retryAuth = true);
    QCoro::Task<QJsonObject> sendUpload(
        QByteArray bytes, QString path, QString fileName, QString mimeType, QMap<QString, QString> fields);
    // The schedule export's answer: its body, or with a `target` the file it was written to.
    QCoro::Task<HttpAnswer> sendScheduleExport(
        QString tripId, QString reportHash, QString language, QString target, bool retry);

    // ---- GPS ------------------------------------------------------------------------------------------------
    std::shared_ptr<GpsPageQueue> gpsQueue(const QString &memberId, const QString &shiftId);
    QCoro::Task<int> uploadGps(QString memberId, QString shiftId);
    QCoro::Task<QJsonArray> readGpsBatch(QString memberId, QString shiftId);
    QCoro::Task<> syncMemberGps(QString memberId);
    QCoro::Task<> forgetGpsShift(QString memberId, QString shiftId);
    QCoro::Task<QStringList> erasureScopes(QStringList memberIds);
    QCoro::Task<bool> eraseLocalAccountTask(QJsonObject record);

    // ---- Session steps ------------------------------------------------------------------------------------------
    QCoro::Task<> ensureAccessFresh();
    bool accessNeedsRenewal() const;
    QCoro::Task<bool> renewSession();
    QCoro::Task<bool> performRenewal();
    QCoro::Task<bool> requestRenewal();
    QCoro::Task<> storeTokens(QString accessToken, std::optional<QString> refreshToken);
    void requireReauthentication(quint64 generation);
    void raiseSessionGeneration();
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
    // The last answers of GET reads, under their entity-tag key: one that comes again unchanged is not decoded again.
    RepeatedAnswers m_repeatedAnswers;

    // 429/503 cooldowns by token, method and path, in insertion order; `untilMs` is on Clock::monotonicMs(), so
    // a change of the wall clock neither ends nor stretches one.
    struct Cooldown
    {
        int status = 0;
        qint64 untilMs = 0;
    };
    QHash<QString, Cooldown> m_cooldowns;
    QStringList m_cooldownOrder;

    // Protected downloads in flight by session generation, token and path; photo downloads hold one of three slots.
    SingleFlight<QByteArray> m_protectedDownloads;
    AsyncSemaphore m_imageSlots { 3 };

    // The GPS lock serialises batch reads, acknowledgements, saved shift ends and the erasure's storage sweep.
    AsyncSemaphore m_gpsLock { 1 };
    QHash<QString, std::shared_ptr<GpsPageQueue>> m_gpsQueues;
    SingleFlight<int> m_bufferedGpsSyncs;
    SingleFlight<void> m_memberGpsSyncs;
    std::unique_ptr<LiveGpsUploader> m_liveGps;
    std::optional<QJsonObject> m_pendingErasure;
    QSet<QString> m_erasedGpsMembers; // members whose GPS data was erased in this run: their queues stay closed

    // Expiry of the access token, read once per token.
    mutable QString m_expiryToken;
    mutable std::optional<qint64> m_expiry;
};

} // namespace quorvane
