// QuorvaneApi: multipart uploads, protected downloads with their photo slots, and the schedule PDF.

#include "quorvane/api/quorvane_api.h"

#include "quorvane/api/api_path.h"
#include "quorvane/api/multipart_form.h"
#include "quorvane/i18n/ui_strings.h"

#include <QFile>

namespace quorvane {

namespace {

// Compared with the whole path in sendUpload() to choose the head deadline, so the same path with
// a query string would get the ordinary one.
const QString kPreviewUpload = QStringLiteral("/trips/automatico/preview");

// Built locally when the session generation moved on during a wait; the 409 here is not a status
// the backend sent.
QuorvaneApiException sessionChanged()
{
    return QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."), 409);
}

} // namespace

// ---- Uploads --------------------------------------------------------------------------------------------------------

QCoro::Task<QJsonObject> QuorvaneApi::upload(
    QByteArray bytes, QString path, QString fileName, QString mimeType, QMap<QString, QString> fields)
{
    // The sign-in check follows this wait, because the session can change while the coroutine is
    // suspended.
    co_await ensureAccessFresh();
    if (!signedIn())
        throw QuorvaneApiException(quorvane::tr("Sesión caducada."));

    // The write generation is raised when the upload starts and again when it ends, whatever the end, so that no
    // GET started around it shares an answer from before it.
    ++m_writeGeneration;
    // The exception is held back so that the second raise runs on failure too: an upload that
    // timed out here may still have been stored by the server.
    std::exception_ptr error;
    QJsonObject answer;
    try {
        answer = co_await sendUpload(
            std::move(bytes), std::move(path), std::move(fileName), std::move(mimeType), std::move(fields));
    } catch (...) {
        error = std::current_exception();
    }
    ++m_writeGeneration;
    if (error)
        std::rethrow_exception(error);
    co_return answer;
}

// Sends one upload and checks its answer. It reads m_accessToken without a check of its own and
// relies on the signedIn() check that upload() makes just before.
QCoro::Task<QJsonObject> QuorvaneApi::sendUpload(
    QByteArray bytes, QString path, QString fileName, QString mimeType, QMap<QString, QString> fields)
{
    const quint64 generation = m_sessionGeneration;
    // A running cooldown throws here, before the form is built and before anything is sent.
    checkCooldown("POST", path);

    MultipartForm form;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        form.addField(it.key(), it.value());
    form.addFile(QStringLiteral("file"), fileName, mimeType, bytes);

    HttpCall call;
    call.method = "POST";
    call.url = urlOf(path);
    call.headers = { { "Authorization", "Bearer " + m_accessToken->toUtf8() }, { "Content-Type", form.contentType() } };
    call.body = form.body();
    call.headTimeoutMs
        = path == kPreviewUpload ? m_options.previewUploadHeadDeadlineMs : m_options.uploadHeadDeadlineMs;
    call.bodyTimeoutMs = m_options.uploadBodyDeadlineMs;

    HttpAnswer answer;
    // The transport handler must stand before the QuorvaneApiException one, its base class;
    // otherwise transport failures would be rethrown untranslated. The replacement carries no
    // status, kind or network error code.
    try {
        answer = co_await m_client->exchange(std::move(call));
    } catch (const QuorvaneTransportException &) {
        throw QuorvaneApiException(quorvane::tr("Error de red al subir documento."));
    } catch (const QuorvaneApiException &) {
        throw;
    } catch (...) {
        throw QuorvaneApiException(quorvane::tr("Error de red al subir documento."));
    }

    // This check comes before the 401 and cooldown handling, since both act on the current
    // session: an old answer could otherwise sign out the new one, or file a cooldown under its
    // token.
    if (m_sessionGeneration != generation)
        throw sessionChanged();
    if (answer.status == 401) {
        // The token is renewed for the next attempt; this upload is not sent again and fails with the 401.
        const bool renewed = co_await renewSession();
        if (!renewed)
            requireReauthentication(generation);
    }
    rememberCooldown("POST", path, answer);
    // An empty 2xx answer (204 No Content) is a successful upload without an answer object.
    if (answer.status >= 200 && answer.status < 300 && answer.body.trimmed().isEmpty())
        co_return QJsonObject();
    // Only an object counts as an answer here: a 200 with the body [] ends in the exception below.
    const QJsonValue value = decode(answer);
    if (!value.isObject())
        throw QuorvaneApiException(quorvane::tr("Respuesta inválida al subir archivo."));
    co_return value.toObject();
}

// ---- Protected downloads --------------------------------------------------------------------------------------------

bool QuorvaneApi::isPhotoPath(const QString &path)
{
    // The query is cut off first, so "/members/7/photo?size=2" counts as a photo while
    // "/trips/7/photo" does not.
    const qsizetype query = path.indexOf(QLatin1Char('?'));
    const QString bare = query < 0 ? path : path.left(query);
    return bare.endsWith(QLatin1String("/photo"))
        && (bare.startsWith(QLatin1String("/pins/")) || bare.startsWith(QLatin1String("/members/")));
}

QString QuorvaneApi::downloadKey(const QString &path) const
{
    // With the generation and the token in the key, a request made after a new sign-in or a token
    // renewal does not join a download started before it.
    return QString::number(m_sessionGeneration) + QLatin1Char('|') + tokenOrPlaceholder() + QLatin1Char('|') + path;
}

// Callers asking for the same key share one download. queuedProtectedBytes() takes its arguments
// by value, so the running download does not depend on the path held by the caller that started
// it. The Automatic key is the bare path, the same form that invalidateProfilePhoto() builds; the
// two must stay alike for the photo to be forgotten.
QCoro::Task<QByteArray> QuorvaneApi::getProtectedBytes(QString path, AnswerKind kind)
{
    const quint64 generation = m_sessionGeneration;
    // A call with its own cap does not share the answer of one with another cap.
    const QString key = kind == AnswerKind::Automatic ? path : QString::number(int(kind)) + QLatin1Char('#') + path;
    SharedTask<QByteArray> shared = m_protectedDownloads.join(
        downloadKey(key), [&]() { return queuedProtectedBytes(path, generation, kind); });
    co_return co_await shared;
}

// Neither shared nor queued for a photo slot: each call makes its own request and writes to its
// own target.
QCoro::Task<QString> QuorvaneApi::downloadProtectedFile(QString path, QString target, AnswerKind kind)
{
    const quint64 generation = m_sessionGeneration;
    const HttpAnswer answer = co_await downloadProtected(std::move(path), generation, kind, std::move(target));
    co_return answer.bodyFile;
}

void QuorvaneApi::invalidateProfilePhoto(const QString &memberId)
{
    // The download already running goes on and still reaches those who asked for it.
    m_protectedDownloads.forget(
        downloadKey(QStringLiteral("/members/") + ApiPath::segment(memberId) + QStringLiteral("/photo")));
}

QCoro::Task<QByteArray> QuorvaneApi::queuedProtectedBytes(QString path, quint64 generation, AnswerKind kind)
{
    // Stays empty for other paths, which do not queue. For a photo, the permit lives in this
    // coroutine's frame until the download ends, including a resend after a 401.
    AsyncSemaphore::Permit slot;
    if (isPhotoPath(path))
        slot = co_await m_imageSlots.acquire();
    // The wait for a slot can be long; a download whose session ended meanwhile stops here without
    // sending a request.
    if (m_sessionGeneration != generation)
        throw sessionChanged();
    const HttpAnswer answer = co_await downloadProtected(std::move(path), generation, kind, QString());
    co_return answer.body;
}

// Fetches one protected path into memory, or into target when that is not empty. The generation
// comes from the caller, so a session change during any earlier wait, such as the one for a photo
// slot, is noticed too. A 401 leads to one renewal and one resend, because the nested call passes
// retryAuth as false.
QCoro::Task<HttpAnswer> QuorvaneApi::downloadProtected(
    QString path, quint64 generation, AnswerKind kind, QString target, bool retryAuth)
{
    co_await ensureAccessFresh();
    if (m_sessionGeneration != generation)
        throw sessionChanged();
    checkCooldown("GET", path);
    if (!signedIn())
        throw QuorvaneApiException(quorvane::tr("Inicia sesión."));

    HttpAnswer answer;
    try {
        HttpHeaders headers;
        headers.append({ QByteArray("Authorization"), "Bearer " + m_accessToken->toUtf8() });
        // path and target are handed over as copies, because the cooldown, the resend and the
        // final file check still need them.
        answer = co_await readWithConnectionRecovery(urlOf(path), std::move(headers), generation, kind, target);
    } catch (const QuorvaneTransportException &) {
        throw QuorvaneApiException(quorvane::tr("No se pudo descargar la imagen."));
    } catch (const QuorvaneApiException &) {
        throw;
    } catch (...) {
        throw QuorvaneApiException(quorvane::tr("No se pudo descargar la imagen."));
    }

    // A file written for an answer that is not taken is removed again.
    const auto dropFile = [&answer]() {
        if (!answer.bodyFile.isEmpty())
            QFile::remove(answer.bodyFile);
    };
    // Must precede rememberCooldown(), whose key uses the current token and would otherwise put
    // this answer's cooldown on the new session.
    if (m_sessionGeneration != generation) {
        dropFile();
        throw sessionChanged();
    }
    // Recorded before the throw below, so a 429 or 503 starts its cooldown even though the call
    // fails.
    rememberCooldown("GET", path, answer);
    if (answer.status == 401) {
        bool renewed = false;
        if (retryAuth)
            renewed = co_await renewSession();
        if (renewed)
            co_return co_await downloadProtected(std::move(path), generation, kind, std::move(target), false);
        // Reached when the renewal failed or this was already the resend; the 401 then goes on to
        // the throw below.
        requireReauthentication(generation);
    }
    if (answer.status >= 400)
        throw errorOf(answer);
    // Any content type. A file is only ever the whole body of a 2xx answer; another answer has no file to give.
    if (!target.isEmpty() && answer.bodyFile.isEmpty())
        throw QuorvaneApiException(quorvane::tr("No se pudo descargar el archivo."));
    co_return answer;
}

// ---- Schedule PDF ---------------------------------------------------------------------------------------------------

QCoro::Task<QByteArray> QuorvaneApi::exportSchedule(QString tripId, QString reportHash, QString language, bool retry)
{
    // The empty target keeps the PDF in memory. With retry false, a 401 asks for a new sign-in at
    // once, without trying a renewal.
    const HttpAnswer answer = co_await sendScheduleExport(
        std::move(tripId), std::move(reportHash), std::move(language), QString(), retry);
    co_return answer.body;
}

QCoro::Task<QString> QuorvaneApi::exportScheduleToFile(
    QString tripId, QString reportHash, QString language, QString target)
{
    const HttpAnswer answer = co_await sendScheduleExport(
        std::move(tripId), std::move(reportHash), std::move(language), std::move(target), true);
    co_return answer.bodyFile;
}

QCoro::Task<HttpAnswer> QuorvaneApi::sendScheduleExport(
    QString tripId, QString reportHash, QString language, QString target, bool retry)
{
    co_await ensureAccessFresh();
    // Taken after the freshness wait, so the check below measures only changes during the
    // exchange. A resend takes its own value.
    const quint64 generation = m_sessionGeneration;

    MultipartForm form;
    form.addField(QStringLiteral("report_hash"), reportHash);
    form.addField(QStringLiteral("language"), language);
    form.addField(QStringLiteral("require_map"), QStringLiteral("false"));

    HttpCall call;
    call.method = "POST";
    call.url = urlOf(QStringLiteral("/trips/") + ApiPath::segment(tripId) + QStringLiteral("/horario/pdf"));
    call.headers = { { "Content-Type", form.contentType() } };
    // There is no sign-in check here: without a token the request goes out with no Authorization
    // header, and the server's answer decides.
    if (m_accessToken)
        call.headers.append({ "Authorization", "Bearer " + m_accessToken->toUtf8() });
    call.body = form.body();
    call.timeoutMs = m_options.scheduleExportDeadlineMs;
    call.answerKind = AnswerKind::Document;
    call.bodyFile = target;
    // Time-outs and connection failures reach the caller as they are.
    const HttpAnswer answer = co_await m_client->exchange(std::move(call));

    // A file written for an answer that is not taken is removed again.
    const auto dropFile = [&answer]() {
        if (!answer.bodyFile.isEmpty())
            QFile::remove(answer.bodyFile);
    };
    // Checked before the 401 branch, so that an answer to the old session neither renews nor ends
    // the new one.
    if (m_sessionGeneration != generation) {
        dropFile();
        throw sessionChanged();
    }
    if (answer.status == 401) {
        bool renewed = false;
        if (retry)
            renewed = co_await renewSession();
        // The parameters were only copied from above, so they are still whole for the resend,
        // which builds a new form and picks up the renewed token.
        if (renewed)
            co_return co_await sendScheduleExport(
                std::move(tripId), std::move(reportHash), std::move(language), std::move(target), false);
        requireReauthentication(generation);
    }
    if (answer.status >= 400)
        throw errorOf(answer);
    // A missing content type counts as an empty one and is refused, while "application/pdf;
    // charset=binary" passes. A body of another type may already have been written to the target,
    // hence the removal.
    if (!answer.header("content-type").value_or(QByteArray()).contains("application/pdf")
        || (!target.isEmpty() && answer.bodyFile.isEmpty())) {
        dropFile();
        throw QuorvaneApiException(quorvane::tr("No se pudo descargar el PDF."));
    }
    co_return answer;
}

} // namespace quorvane
