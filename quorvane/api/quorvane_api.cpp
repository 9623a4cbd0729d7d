/*
 * Carries JSON calls from the public methods to the HTTP client and brings the decoded values
 * back. Ordinary calls pass through `send`, which joins identical reads, and then `sendOnce`,
 * which renews the session if needed, checks cooldowns, exchanges and decodes; the live fleet read
 * has a shorter road of its own. Two counters keep late data out: the session generation rejects
 * answers of an earlier session, and the write generation is part of the read keys, so that a
 * write retires shared and cached reads. Both are read before a request leaves, since they can
 * change during any wait.
 */
#include "quorvane/api/quorvane_api.h"

#include "platform/clock.h"
#include "platform/secure_storage.h"
#include "quorvane/api/answer_decoding.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/gps_page_queue.h"
#include "quorvane/api/live_gps_uploader.h"
#include "quorvane/api/server_clock.h"
#include "quorvane/core/app_configuration.h"
#include "quorvane/core/build_config.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/api/local_media_library.h"

#include <QJsonDocument>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace quorvane {

namespace {

const QString kVehicleList = QStringLiteral("/fleet/vehicles");
const QString kLiveFleet = QStringLiteral("/fleet/live-positions");
// In bytes of the answer's body; a larger vehicle list is still returned, but no entity-tag entry
// is made of it.
constexpr qsizetype kEtagBodyLimit = 4'000'000;

QuorvaneApiException noConnection()
{
    return QuorvaneApiException(quorvane::tr("Sin conexión con Quorvane. Comprueba Internet o inténtalo después."));
}

QuorvaneApiException unexpectedAnswer()
{
    return QuorvaneApiException(quorvane::tr("Respuesta inesperada del servidor."));
}

// The text is the one used for a missing session; status 409 is what marks a session that changed
// while the call was waiting.
QuorvaneApiException sessionChanged()
{
    return QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."), 409);
}

// Builds a cache key, for example "true", "abc", "4" and "/x" give "true|abc|4|/x". An empty first
// part would get no separator after it; the keys made here begin with a boolean word or a number,
// so this does not arise.
QString joinKey(std::initializer_list<QString> parts)
{
    QString key;
    for (const QString &part : parts) {
        if (!key.isEmpty())
            key += QLatin1Char('|');
        key += part;
    }
    return key;
}

} // namespace

QuorvaneApi::QuorvaneApi(QObject *parent) : QuorvaneApi(QuorvaneApiOptions {}, parent) { }

QuorvaneApi::QuorvaneApi(QuorvaneApiOptions options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    m_baseUrl = m_options.baseUrl.isEmpty() ? AppConfiguration::resolveApi() : m_options.baseUrl;
    // Paths bring their own leading "/", so a base ending in "/v1//" is cut to "/v1" to keep the
    // joined URL free of doubled slashes.
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
    // Only an absent option falls back to the built-in certificate; an empty byte array counts as
    // given and is used as it is.
    m_client = new ApiHttpClient(m_options.extraCaPem.value_or(QByteArray(buildConfig::extraCaPem())), this);
    m_storage = m_options.storage ? m_options.storage : &SecureStorage::instance();
    // The leading "::" is needed: inside the class the plain name means this member, which hides
    // the free function of the media library.
    eraseLocalLibrary = &::quorvane::eraseLocalLibrary;
}

QuorvaneApi::~QuorvaneApi() = default;

void QuorvaneApi::close()
{
    m_client->close();
}

QUrl QuorvaneApi::urlOf(const QString &path) const
{
    // Strict parsing does not repair bad characters, so values placed in a path must be
    // percent-encoded before they come here.
    return QUrl(m_baseUrl + path, QUrl::StrictMode);
}

QString QuorvaneApi::tokenOrPlaceholder() const
{
    // A missing token takes a value no token can have (tokens hold no "|"-free empty text and no spaces).
    return m_accessToken ? *m_accessToken : QStringLiteral("<no token>");
}

QCoro::Task<> QuorvaneApi::delay(int ms)
{
    // The timer belongs to the client, so a client that is gone never resumes the waiting call.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->start(ms);
    co_await qCoro(timer, &QTimer::timeout);
    timer->deleteLater();
}

// ---- Public requests ------------------------------------------------------------------------------------------------

QCoro::Task<QJsonObject> QuorvaneApi::get(QString path)
{
    co_return co_await request("GET", std::move(path));
}

QCoro::Task<QJsonArray> QuorvaneApi::getList(QString path)
{
    // This path never reaches `send`, so two live reads at the same time are two requests, and
    // neither is kept in a cache.
    if (path == kLiveFleet)
        co_return co_await readLiveFleet();
    const QJsonValue value = co_await send("GET", std::move(path));
    if (!value.isArray())
        throw unexpectedAnswer();
    co_return value.toArray();
}

QCoro::Task<QJsonObject> QuorvaneApi::post(QString path, QJsonObject body)
{
    co_return co_await request("POST", std::move(path), std::move(body));
}

QCoro::Task<QJsonObject> QuorvaneApi::patch(QString path, QJsonObject body)
{
    co_return co_await request("PATCH", std::move(path), std::move(body));
}

QCoro::Task<QJsonObject> QuorvaneApi::request(
    QByteArray method, QString path, std::optional<QJsonObject> data, bool requireAuth)
{
    const QJsonValue value = co_await send(std::move(method), std::move(path), std::move(data), requireAuth);
    if (!value.isObject())
        throw unexpectedAnswer();
    co_return value.toObject();
}

// ---- Operations without a session ----------------------------------------------------------------------------------

QCoro::Task<QJsonObject> QuorvaneApi::legalDocuments(QString language)
{
    // The final false keeps the session out of the call: no renewal beforehand, no bearer token,
    // and a 401 goes to `decode` like other answers instead of starting a renewal.
    co_return co_await request(
        "GET", QStringLiteral("/legal/current?language=") + ApiPath::query(language), std::nullopt, false);
}

QCoro::Task<QJsonObject> QuorvaneApi::previewContractorInvitation(QString code)
{
    QJsonObject body { { QStringLiteral("code"), code } };
    co_return co_await request("POST", QStringLiteral("/contractors/invitations/preview"), std::move(body), false);
}

QCoro::Task<QJsonObject> QuorvaneApi::joinContractor(QJsonObject body)
{
    co_return co_await request("POST", QStringLiteral("/contractors/join"), std::move(body), false);
}

QCoro::Task<QJsonObject> QuorvaneApi::recoverPassword(QJsonObject body)
{
    co_return co_await request("POST", QStringLiteral("/auth/recovery/reset"), std::move(body), false);
}

QCoro::Task<QJsonObject> QuorvaneApi::requestEmailRecovery(QString companyCode, QString email, QString language)
{
    QJsonObject body { { QStringLiteral("email"), email }, { QStringLiteral("language"), language },
        { QStringLiteral("company_code"), companyCode } };
    co_return co_await request("POST", QStringLiteral("/auth/email/recover"), std::move(body), false);
}

QCoro::Task<QJsonObject> QuorvaneApi::registerCompany(CompanyRegistrationForm form)
{
    QJsonObject body {
        { QStringLiteral("company_name"), form.companyName },
        { QStringLiteral("tax_id"), form.taxId },
        { QStringLiteral("address"), form.address },
        { QStringLiteral("owner_name"), form.ownerName },
        { QStringLiteral("username"), form.username },
        { QStringLiteral("password"), form.password },
        { QStringLiteral("terms_accepted"), form.termsAccepted },
        { QStringLiteral("privacy_acknowledged"), form.privacyAcknowledged },
        { QStringLiteral("authority_confirmed"), form.authorityConfirmed },
        { QStringLiteral("legal_version"), form.legalVersion },
        { QStringLiteral("legal_language"), form.legalLanguage },
        { QStringLiteral("legal_bundle_hash"), form.legalBundleHash },
        { QStringLiteral("owner_email"), form.ownerEmail },
        { QStringLiteral("language"), form.language },
        { QStringLiteral("recovery_one"), form.recoveryOne },
        { QStringLiteral("recovery_two"), form.recoveryTwo },
    };
    // Without a full name the whole "second_owner" object is left out, even if its user name or
    // password is filled in.
    if (!form.secondOwnerFullName.isEmpty()) {
        body.insert(QStringLiteral("second_owner"),
            QJsonObject { { QStringLiteral("full_name"), form.secondOwnerFullName },
                { QStringLiteral("username"), form.secondOwnerUsername },
                { QStringLiteral("password"), form.secondOwnerPassword } });
    }
    co_return co_await request("POST", QStringLiteral("/auth/register-company"), std::move(body), false);
}

// ---- Sharing and the write generation -------------------------------------------------------------------------------

QCoro::Task<QJsonValue> QuorvaneApi::send(
    QByteArray method, QString path, std::optional<QJsonObject> data, bool requireAuth)
{
    if (method == "GET") {
        // Identical GETs in flight share one request. The key holds the write generation, so a GET started during
        // or after a write never joins one that began before it.
        const QString key = joinKey({ requireAuth ? QStringLiteral("true") : QStringLiteral("false"),
            tokenOrPlaceholder(), QString::number(m_writeGeneration), path });
        SharedTask<QJsonValue> shared
            = m_sharedGets.join(key, [&]() { return sendOnce(method, path, std::nullopt, requireAuth); });
        co_return co_await shared;
    }
    // Writes are never shared; the generation is raised when one starts and again when it ends, whatever the end.
    ++m_writeGeneration;
    // The failure is held until the generation has been raised again, because a write that failed
    // on the way back may still have changed data on the backend.
    std::exception_ptr error;
    QJsonValue value;
    try {
        value = co_await sendOnce(std::move(method), std::move(path), std::move(data), requireAuth);
    } catch (...) {
        error = std::current_exception();
    }
    // If the generation was 4, the write made it 5 at its start and makes it 6 here. Reads begun
    // before, during and after it thus have different keys, for sharing as well as for the
    // entity-tag and repeated-answer caches.
    ++m_writeGeneration;
    if (error)
        std::rethrow_exception(error);
    co_return value;
}

// ---- The request road -----------------------------------------------------------------------------------------------

QCoro::Task<QJsonValue> QuorvaneApi::sendOnce(
    QByteArray method, QString path, std::optional<QJsonObject> data, bool requireAuth, bool retryAuth)
{
    // Done before the generation is captured, because this wait can itself change the session; the
    // sign-in check below then sees the state it left behind.
    if (requireAuth && (m_reauthenticationRequired || accessNeedsRenewal()))
        co_await ensureAccessFresh();
    // Nothing is awaited from here until the headers are built, so this generation and the token
    // sent belong to the same session. An await added in between would break that.
    const quint64 generation = m_sessionGeneration;
    checkCooldown(method, path);
    if (requireAuth && !signedIn())
        throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));

    HttpHeaders headers { { "Accept", "application/json" }, { "Content-Type", "application/json" } };
    if (requireAuth)
        headers.append({ "Authorization", "Bearer " + m_accessToken->toUtf8() });

    const bool vehicleList = method == "GET" && path == kVehicleList;
    QString etagKey;
    std::optional<QJsonValue> etagData;
    // One key serves both the entity-tag entry and the repeated answers. It is fixed before
    // sending, so a read overtaken by a write is stored under the old generation, where later
    // reads do not find it.
    if (method == "GET")
        etagKey = joinKey(
            { QString::number(m_sessionGeneration), tokenOrPlaceholder(), QString::number(m_writeGeneration), path });
    if (vehicleList) {
        if (m_etagCache && m_etagCache->key == etagKey) {
            headers.append({ "If-None-Match", m_etagCache->tag });
            // The value is copied now because another read may replace the cache entry during the
            // wait, and a 304 must be answered with the data whose tag was sent.
            etagData = m_etagCache->data;
        }
    }

    bool renewAndRepeat = false;
    try {
        HttpAnswer answer;
        if (method == "GET") {
            // Only reads get the second attempt after a connection error. A write has a single
            // exchange, since after a dropped connection nobody can tell whether the backend
            // carried it out.
            answer = co_await readWithConnectionRecovery(urlOf(path), headers, generation);
        } else if (method == "POST" || method == "PATCH") {
            HttpCall call;
            call.method = method;
            call.url = urlOf(path);
            call.headers = headers;
            // A write without data sends "{}". `value_or` copies here, which leaves `data` intact
            // for the repeat after a renewed 401.
            call.body = QJsonDocument(data.value_or(QJsonObject())).toJson(QJsonDocument::Compact);
            call.timeoutMs = m_options.jsonDeadlineMs;
            answer = co_await m_client->exchange(std::move(call));
        } else {
            throw QuorvaneApiException(quorvane::tr("Método HTTP no permitido."));
        }

        if (const auto date = answer.header("date"))
            ServerClock::noteDate(*date);
        // An answer for an earlier session is dropped.
        if (requireAuth && m_sessionGeneration != generation)
            throw sessionChanged();

        // Trace of a refused token: the first pass gets 401, renewal succeeds and the request is
        // repeated with `retryAuth` false. A second 401 skips this branch, asks for
        // re-authentication and is then decoded as the error it is. A renewal that returns false
        // takes that same way at once.
        if (answer.status == 401 && requireAuth && retryAuth) {
            // Errors of the renewal are the result of this call.
            const bool renewed = co_await renewSession();
            renewAndRepeat = renewed;
        }
        if (!renewAndRepeat) {
            if (answer.status == 401 && requireAuth)
                requireReauthentication(generation);
            // Must come before `decode`, which throws for an error answer and would leave the
            // cooldown unrecorded.
            rememberCooldown(method, path, answer);
            // `etagData` is set only when this request carried If-None-Match; any other 304 goes
            // on to `decode`.
            if (answer.status == 304 && etagData)
                co_return *etagData;
            // A write answered with an empty 2xx (204 No Content, or 200/201 without a body) succeeded: it has no
            // answer object to return, which is not a server error.
            if (method != "GET" && answer.status >= 200 && answer.status < 300 && answer.body.trimmed().isEmpty())
                co_return QJsonValue(QJsonObject());
            // A read answered exactly as the last time it was made (same session, token and writes) gets the value
            // decoded then.
            const bool repeatable = method == "GET" && answer.status == 200 && !answer.body.isEmpty();
            if (repeatable) {
                if (std::optional<QJsonValue> same = m_repeatedAnswers.find(etagKey, answer.body))
                    co_return *same;
            }
            QJsonValue result = decode(answer);
            // Reached only after decoding succeeded, so an error answer never replaces the entry.
            // An answer without a tag, or one over the size limit, leaves the former entry in
            // place.
            if (vehicleList && answer.header("etag") && answer.body.size() <= kEtagBodyLimit)
                m_etagCache = EtagEntry { etagKey, result, *answer.header("etag") };
            if (repeatable)
                m_repeatedAnswers.store(etagKey, answer.body, result);
            co_return result;
        }
    } catch (const QuorvaneTransportException &) {
        throw noConnection();
    } catch (const QuorvaneApiException &) {
        // Passed on unchanged to keep its text and status, such as the 409 of a changed session;
        // the handler below would turn it into a connection error.
        throw;
    } catch (...) {
        throw noConnection();
    }
    // The token was renewed after a 401: one more full pass, which does not renew again.
    co_return co_await sendOnce(std::move(method), std::move(path), std::move(data), requireAuth, false);
}

QCoro::Task<HttpAnswer> QuorvaneApi::readWithConnectionRecovery(
    QUrl url, HttpHeaders headers, quint64 generation, AnswerKind kind, QString bodyFile)
{
    // One deadline covers both attempts and the pause. With 25000 ms, a connection error after
    // 3000 ms leaves 22000, and after the 250 ms pause the second attempt gets about 21750. An
    // error after 24800 ms leaves only 200, less than the pause, so it is rethrown at once.
    const qint64 started = Clock::monotonicMs();
    const int deadline = m_options.jsonDeadlineMs;
    bool failedOnce = false;
    // Tested again after the pause, so a session that changed meanwhile ends in `sessionChanged`
    // and the old token is not sent a second time.
    while (m_sessionGeneration == generation) {
        const qint64 left = deadline - (Clock::monotonicMs() - started);
        if (left <= 0)
            throw QuorvaneTransportException(
                QuorvaneTransportException::Kind::Timeout, 4, QStringLiteral("The request timed out"));
        // C++ does not allow `co_await` inside a catch handler, so the handler only sets this flag
        // and the pause happens after it.
        bool retry = false;
        try {
            HttpCall call;
            call.url = url;
            call.headers = headers;
            call.timeoutMs = int(left);
            call.answerKind = kind;
            call.bodyFile = bodyFile;
            co_return co_await m_client->exchange(std::move(call));
        } catch (const QuorvaneTransportException &e) {
            // Only a connection error is retried, once, and only with time left for the pause and a new attempt.
            const qint64 remaining = deadline - (Clock::monotonicMs() - started);
            if (e.kind != QuorvaneTransportException::Kind::Connection || failedOnce
                || m_sessionGeneration != generation || remaining <= m_options.connectionRetryDelayMs)
                throw;
            failedOnce = true;
            retry = true;
        }
        if (retry)
            co_await delay(m_options.connectionRetryDelayMs);
    }
    throw sessionChanged();
}

QCoro::Task<QJsonArray> QuorvaneApi::readLiveFleet(bool retryAuth)
{
    co_await ensureAccessFresh();
    if (!signedIn())
        throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."), 401);
    // Taken after the renewal wait and together with the token used below, for the same reason as
    // in `sendOnce`.
    const quint64 generation = m_sessionGeneration;
    checkCooldown("GET", kLiveFleet);

    // No sharing, no JSON deadline and no retry here: a hanging read is aborted and the abort reaches the caller.
    auto trigger = std::make_shared<AbortTrigger>();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // The callback holds its own reference to the trigger, so the trigger exists for as long as
    // the timer can fire.
    connect(timer, &QTimer::timeout, this, [trigger]() { trigger->fire(); });
    timer->start(m_options.liveFleetAbortMs);
    // Stops the timer on every way out, including an exception from the exchange, which would
    // otherwise leave it running under this client.
    std::unique_ptr<QTimer, void (*)(QTimer *)> timerGuard(timer, [](QTimer *t) {
        t->stop();
        t->deleteLater();
    });

    HttpCall call;
    call.url = urlOf(kLiveFleet);
    call.headers = { { "Authorization", "Bearer " + m_accessToken->toUtf8() }, { "Accept", "application/json" } };
    call.abort = trigger;
    const HttpAnswer answer = co_await m_client->exchange(std::move(call));
    // Released as soon as the answer is there: the abort limit covers the exchange alone, not a
    // renewal that may follow.
    timerGuard.reset();
    if (const auto date = answer.header("date"))
        ServerClock::noteDate(*date);

    if (m_sessionGeneration != generation)
        throw sessionChanged();
    if (answer.status == 401) {
        bool renewed = false;
        if (retryAuth)
            renewed = co_await renewSession();
        // The repeat captures a new generation and starts a new abort timer; with false it cannot
        // renew again, so there are at most two passes.
        if (renewed)
            co_return co_await readLiveFleet(false);
        requireReauthentication(generation);
    }
    // As in `sendOnce`, recorded before decoding, because an error answer leaves this method by
    // exception on the next step.
    rememberCooldown("GET", kLiveFleet, answer);
    const QJsonValue value = decode(answer);
    if (!value.isArray())
        throw unexpectedAnswer();
    co_return value.toArray();
}

QJsonValue QuorvaneApi::decode(const HttpAnswer &answer) const
{
    return decodeAnswer(answer);
}

} // namespace quorvane
