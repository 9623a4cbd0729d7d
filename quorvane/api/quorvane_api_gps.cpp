// QuorvaneApi: GPS queue upload, shift end records, the live GPS send and the erasure of a deleted account's local
// data. Points and shift ends are written to the secure storage before anything is sent, and leave it only after
// the backend took them, so a failed upload or a crash between two steps loses nothing.

#include "quorvane/api/local_data_owner.h"
#include "quorvane/api/quorvane_api.h"

#include "platform/clock.h"
#include "platform/secure_storage.h"
#include "quorvane/api/access_token_claims_record.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/gps_page_queue.h"
#include "quorvane/api/live_gps_uploader.h"
#include "quorvane/i18n/ui_strings.h"

#include <QJsonDocument>
#include <QTimer>

#include <stdexcept>

namespace quorvane {

namespace {

QString compactJson(const QJsonObject &object)
{
    // Storage values are texts, so the UTF-8 bytes are turned back into a QString here; the
    // readers in this file undo that with toUtf8() before parsing.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString compactJson(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A JSON value as text: texts as they are, whole numbers written without a fraction; empty for anything else.
QString idText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The double 1234567.0 passes the comparison and comes out as "1234567"; without the
        // qint64 step QString::number would write "1.23457e+06", which matches no id. A value with
        // a fraction, such as 4.5, takes the second branch.
        return number == double(qint64(number)) ? QString::number(qint64(number)) : QString::number(number);
    }
    return {};
}

QString gpsQueuePrefix(const QString &memberId)
{
    // The closing underscore ends the member id. The prefix for member 1, "quorvane_gps_queue_1_",
    // therefore does not match a key of member 12, "quorvane_gps_queue_12_7".
    return QStringLiteral("quorvane_gps_queue_") + memberId + QLatin1Char('_');
}

// Whether a storage key belongs to the GPS and shift data of one of the members.
bool memberGpsKey(const QString &key, const QStringList &members)
{
    for (const QString &member : members) {
        // An empty id would turn the fixed beginnings of the keys into keys of their own, so it is
        // skipped and matches nothing.
        if (member.isEmpty())
            continue;
        // Queue keys go on with a shift id after the member, so they are compared by prefix. The
        // other three kinds end with the member id and are compared whole, otherwise the records
        // of member 12 would count as those of member 1.
        if (key.startsWith(gpsQueuePrefix(member)) || key == QuorvaneApi::pendingGpsShiftsKey(member)
            || key == QuorvaneApi::activeShiftKey(member) || key == QuorvaneApi::pendingShiftKey(member))
            return true;
    }
    return false;
}

} // namespace

// ---- Keys -----------------------------------------------------------------------------------------------------------

QString QuorvaneApi::gpsQueueKey(const QString &memberId, const QString &shiftId)
{
    // This text serves three purposes: it names the queue for the storage, it is the key in
    // m_gpsQueues, and it is what syncBufferedGps joins parallel uploads under.
    return gpsQueuePrefix(memberId) + shiftId;
}

QString QuorvaneApi::pendingGpsShiftsKey(const QString &memberId)
{
    return QStringLiteral("quorvane_pending_gps_shifts_") + memberId;
}

QString QuorvaneApi::activeShiftKey(const QString &memberId)
{
    return QStringLiteral("quorvane_active_shift_") + memberId;
}

QString QuorvaneApi::pendingShiftKey(const QString &memberId)
{
    return QStringLiteral("quorvane_shift_end_") + memberId;
}

// ---- GPS queues -----------------------------------------------------------------------------------------------------

std::shared_ptr<GpsPageQueue> QuorvaneApi::gpsQueue(const QString &memberId, const QString &shiftId)
{
    const QString key = gpsQueueKey(memberId, shiftId);
    auto it = m_gpsQueues.find(key);
    // Callers asking for the same member and shift get the same queue object until an erasure
    // empties the map. The shared pointer keeps a queue alive for a coroutine that already holds
    // it when that happens.
    if (it == m_gpsQueues.end())
        it = m_gpsQueues.insert(key, std::make_shared<GpsPageQueue>(m_storage, key));
    return *it;
}

QCoro::Task<QStringList> QuorvaneApi::pendingGpsShifts(QString memberId)
{
    std::optional<QString> stored;
    try {
        // A failed read, a missing record and a text that is no JSON list all give the same empty
        // result, so the caller cannot tell them apart.
        stored = co_await m_storage->read(pendingGpsShiftsKey(memberId));
    } catch (...) {
        co_return QStringList();
    }
    QStringList shifts;
    if (!stored)
        co_return shifts;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    if (!document.isArray())
        co_return shifts;
    for (const QJsonValue &value : document.array()) {
        // Entries that are not texts are skipped one by one; the rest keep their stored order.
        if (value.isString())
            shifts.append(value.toString());
    }
    co_return shifts;
}

QCoro::Task<> QuorvaneApi::forgetGpsShift(QString memberId, QString shiftId)
{
    // This reads, changes and writes the list in separate steps and takes no lock itself.
    // readGpsBatch calls it while holding m_gpsLock; another caller needs to hold it as well.
    QStringList shifts = co_await pendingGpsShifts(memberId);
    // Repeated entries go together: "7" taken out of ["7", "9", "7"] leaves ["9"].
    shifts.removeAll(shiftId);
    if (shifts.isEmpty()) {
        // When the last shift is gone the key itself is removed, so no empty list stays behind in
        // the storage.
        co_await m_storage->remove(pendingGpsShiftsKey(memberId));
    } else {
        co_await m_storage->write(pendingGpsShiftsKey(memberId), compactJson(QJsonArray::fromStringList(shifts)));
    }
}

QCoro::Task<int> QuorvaneApi::syncBufferedGps(QString memberId, QString shiftId)
{
    // A second call for the same member and shift joins the upload already running and gets its
    // total, so one batch is not posted twice side by side. The lambda can capture by reference
    // because both parameters live in this coroutine's frame, and uploadGps takes its own copies.
    SharedTask<int> shared
        = m_bufferedGpsSyncs.join(gpsQueueKey(memberId, shiftId), [&]() { return uploadGps(memberId, shiftId); });
    co_return co_await shared;
}

QCoro::Task<QJsonArray> QuorvaneApi::readGpsBatch(QString memberId, QString shiftId)
{
    // The permit covers the erasure check, the read and the change to the pending list, and is
    // given back on return, before uploadGps goes to the network.
    auto permit = co_await m_gpsLock.acquire();
    // Checked only after the lock is held. eraseLocalAccountTask adds its members to this set
    // under the same lock, so an upload that was waiting for the erasure ends here with an
    // exception and reads no queue.
    if (m_erasedGpsMembers.contains(memberId))
        throw GpsQueueStateError("GPS queue erased");
    const std::shared_ptr<GpsPageQueue> queue = gpsQueue(memberId, shiftId);
    const QJsonArray batch = co_await queue->read();
    // An empty read means the queue is drained. The shift leaves the pending list within the same
    // hold of the lock, so no other holder can act between the read and the removal.
    if (batch.isEmpty())
        co_await forgetGpsShift(memberId, shiftId);
    co_return QJsonArray(batch);
}

QCoro::Task<int> QuorvaneApi::uploadGps(QString memberId, QString shiftId)
{
    // Held for the whole upload, so the acknowledgements go to this object even if m_gpsQueues is
    // emptied meanwhile.
    const std::shared_ptr<GpsPageQueue> queue = gpsQueue(memberId, shiftId);
    const QString path = QStringLiteral("/shifts/") + ApiPath::segment(shiftId) + QStringLiteral("/positions/batch");
    // Counts points, not batches: batches of 100, 100 and 30 points make three requests and a
    // result of 230.
    int total = 0;
    // The loop ends with an empty batch or with an exception. An exception loses the running
    // total, but batches acknowledged before it stay acknowledged.
    for (;;) {
        const QJsonArray batch = co_await readGpsBatch(memberId, shiftId);
        if (batch.isEmpty())
            co_return total;
        // Sent first, dropped from the queue only once the backend took it: a batch sent but not acknowledged stays
        // at the head and goes again next time.
        QJsonObject body;
        body.insert(QStringLiteral("points"), batch);
        const QByteArray method("POST");
        co_await request(method, path, std::move(body));
        {
            // The lock is taken again just for the acknowledgement and not held during the
            // request, so that other users of it, such as savePendingShiftEnd, do not wait for the
            // network. The inner block gives it back before the next readGpsBatch asks for it.
            auto permit = co_await m_gpsLock.acquire();
            co_await queue->acknowledge(batch);
        }
        total += int(batch.size());
    }
}

QCoro::Task<> QuorvaneApi::syncAllPendingGps(QString memberId)
{
    // Joined per member, one level above the join per shift in syncBufferedGps: a second call for
    // the member waits for the same pass over all the shifts.
    SharedTask<void> shared = m_memberGpsSyncs.join(memberId, [&]() { return syncMemberGps(memberId); });
    co_await shared;
}

QCoro::Task<> QuorvaneApi::syncMemberGps(QString memberId)
{
    QStringList shifts = co_await pendingGpsShifts(memberId);
    const std::optional<QJsonObject> active = co_await cachedActiveShift(memberId);
    if (active) {
        // The cached shift may hold its id as a number or as a text; idText brings both to the
        // form used in the pending list and the queue keys.
        const QString activeId = idText(active->value(QLatin1String("id")));
        if (!activeId.isEmpty()) {
            // The active shift goes first: with "9" active, ["5", "9", "12"] becomes ["9", "5",
            // "12"]. If the list does not name it, it is still put in front, so its queue is
            // looked at too.
            shifts.removeOne(activeId);
            shifts.prepend(activeId);
        }
    }
    for (const QString &shiftId : std::as_const(shifts)) {
        try {
            co_await syncBufferedGps(memberId, shiftId);
        } catch (const QuorvaneApiException &e) {
            // These two answers concern the session or its rights and not one shift, so the pass
            // ends and the caller gets the exception. Other failures move on to the next shift.
            if (e.status == 401 || e.status == 403)
                throw;
        } catch (...) {
            // A damaged queue or a failed batch of one shift does not hold back the others.
        }
    }
}

QCoro::Task<std::optional<QJsonObject>> QuorvaneApi::cachedActiveShift(QString memberId)
{
    std::optional<QString> stored;
    try {
        // A failed read counts as no active shift; syncMemberGps then works from the pending list
        // alone.
        stored = co_await m_storage->read(activeShiftKey(memberId));
    } catch (...) {
        co_return std::nullopt;
    }
    if (!stored)
        co_return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    if (!document.isObject())
        co_return std::nullopt;
    co_return document.object();
}

QCoro::Task<> QuorvaneApi::clearActiveShift(QString memberId)
{
    co_await m_storage->remove(activeShiftKey(memberId));
}

// ---- Shift end ------------------------------------------------------------------------------------------------------

QCoro::Task<> QuorvaneApi::savePendingShiftEnd(QString memberId, QString shiftId)
{
    // Taken before waiting for the lock, so that the wait does not move the recorded end of the
    // shift.
    const QDateTime finishedAt = Clock::now().toUTC();
    auto permit = co_await m_gpsLock.acquire();
    // Read under the same permit as the write below, so that the comparison and the write form one
    // step for everyone who takes the lock.
    const std::optional<QJsonObject> current = co_await pendingShiftEndRecord(memberId);
    // There is one record per member. A repeated call for the same shift leaves it alone, while a
    // record of another shift is replaced.
    if (current && current->value(QLatin1String("shift_id")).toString() == shiftId)
        co_return; // the first end time stays
    // Stored in UTC with milliseconds, the format finishPendingShift parses again.
    const QJsonObject record { { QStringLiteral("shift_id"), shiftId },
        { QStringLiteral("finished_at"), finishedAt.toString(Qt::ISODateWithMs) } };
    co_await m_storage->write(pendingShiftKey(memberId), compactJson(record));
}

QCoro::Task<std::optional<QJsonObject>> QuorvaneApi::pendingShiftEndRecord(QString memberId)
{
    std::optional<QString> stored;
    try {
        // Takes no lock of its own: savePendingShiftEnd and clearPendingShiftEnd call this with
        // m_gpsLock already held.
        stored = co_await m_storage->read(pendingShiftKey(memberId));
    } catch (...) {
        co_return std::nullopt;
    }
    // An empty text has to be caught here; the fallback at the end would turn it into a record
    // with an empty shift id.
    if (!stored || stored->isEmpty())
        co_return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    // A stored text of 81 is no JSON object, so it falls through and becomes a record with
    // shift_id "81" and no finished_at. Readers must therefore expect the time to be missing.
    if (document.isObject() && document.object().value(QLatin1String("shift_id")).isString())
        co_return document.object();
    // The older format: the bare shift id.
    co_return QJsonObject { { QStringLiteral("shift_id"), *stored } };
}

QCoro::Task<std::optional<QString>> QuorvaneApi::pendingShiftEnd(QString memberId)
{
    const std::optional<QJsonObject> record = co_await pendingShiftEndRecord(memberId);
    if (!record)
        co_return std::nullopt;
    co_return record->value(QLatin1String("shift_id")).toString();
}

QCoro::Task<> QuorvaneApi::clearPendingShiftEnd(QString memberId, std::optional<QString> shiftId)
{
    auto permit = co_await m_gpsLock.acquire();
    // With a shift id, the record goes only if it still names that shift: clearing shift 5 leaves
    // an end saved meanwhile for shift 6 in place. Without one, whatever is stored is removed.
    if (shiftId) {
        const std::optional<QJsonObject> current = co_await pendingShiftEndRecord(memberId);
        if (!current || current->value(QLatin1String("shift_id")).toString() != *shiftId)
            co_return;
    }
    co_await m_storage->remove(pendingShiftKey(memberId));
}

QCoro::Task<QJsonObject> QuorvaneApi::finishPendingShift(QString memberId, QString shiftId)
{
    const std::optional<QJsonObject> record = co_await pendingShiftEndRecord(memberId);
    QJsonObject body;
    // The stored time is sent only when the record belongs to this shift and the time can be
    // parsed; otherwise the body stays empty. The record is not removed here, that is the job of
    // clearPendingShiftEnd.
    if (record && record->value(QLatin1String("shift_id")).toString() == shiftId) {
        const QJsonValue finishedAt = record->value(QLatin1String("finished_at"));
        const QDateTime when
            = finishedAt.isString() ? QDateTime::fromString(finishedAt.toString(), Qt::ISODateWithMs) : QDateTime();
        if (when.isValid())
            body.insert(QStringLiteral("finished_at"), when.toUTC().toString(Qt::ISODateWithMs));
    }
    co_return co_await post(QStringLiteral("/shifts/") + ApiPath::segment(shiftId) + QStringLiteral("/finish"), body);
}

// ---- Live GPS -------------------------------------------------------------------------------------------------------

LiveGpsUploader &QuorvaneApi::liveGps()
{
    // Made on first use, which is why stopLiveGps checks the pointer before stopping it. The send
    // captures this object, which also owns the uploader.
    if (!m_liveGps) {
        // The desktop captures no positions, so nothing feeds the sender; it is made with its send all the same.
        m_liveGps = std::make_unique<LiveGpsUploader>(
            [this](QString shiftId, QJsonArray points) { return sendLiveGps(std::move(shiftId), std::move(points)); },
            []() { return Clock::now(); });
    }
    return *m_liveGps;
}

QCoro::Task<> QuorvaneApi::sendLiveGps(QString shiftId, QJsonArray points)
{
    // Both counters are noted before the first wait. The session counter moves with a sign-in, a
    // sign-out or a forced re-authentication, the live counter with each stopLiveGps.
    const quint64 generation = m_sessionGeneration;
    const quint64 liveGeneration = m_liveGeneration;
    co_await ensureAccessFresh();
    // A renewal can take a while. If the session changed or live sending was stopped meanwhile,
    // the points are dropped and not sent under another session. signedIn() also guarantees the
    // token that is dereferenced for the header below; nothing is awaited in between.
    if (m_sessionGeneration != generation || m_liveGeneration != liveGeneration || !signedIn())
        co_return;
    const QString path = QStringLiteral("/shifts/") + ApiPath::segment(shiftId) + QStringLiteral("/positions/live");
    // Uses the same method and path as rememberCooldown at the end, so that what one answer leaves
    // behind applies to the next live send for this shift.
    checkCooldown("POST", path);

    auto trigger = std::make_shared<AbortTrigger>();
    // Lets stopLiveGps reach the request while it runs. The timer below fires the same trigger, so
    // a stop and a missed deadline end the request in the same way.
    m_liveRequestAbort = trigger;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [trigger]() { trigger->fire(); });
    timer->start(m_options.liveGpsAbortMs);
    // On every way out: the timer goes and the trigger is cleared when it is still this request's.
    std::unique_ptr<QTimer, std::function<void(QTimer *)>> guard(timer, [this, trigger](QTimer *t) {
        t->stop();
        // The guard may run while the timer's own signal is still being delivered, so the timer is
        // deleted later from the event loop and not on the spot.
        t->deleteLater();
        // A newer send may have put its own trigger here already; clearing that one would leave
        // stopLiveGps unable to abort it.
        if (m_liveRequestAbort == trigger)
            m_liveRequestAbort.reset();
    });

    HttpCall call;
    call.method = "POST";
    call.url = urlOf(path);
    call.headers = { { "Authorization", "Bearer " + m_accessToken->toUtf8() }, { "Content-Type", "application/json" },
        { "Accept", "application/json" } };
    call.body = QJsonDocument(QJsonObject { { QStringLiteral("points"), points } }).toJson(QJsonDocument::Compact);
    call.abort = trigger;
    const HttpAnswer answer = co_await m_client->exchange(std::move(call));

    // Only the session counter matters from here on. An answer that arrives after a mere stop of
    // live sending is still evaluated, one that belongs to an earlier session is not.
    if (m_sessionGeneration != generation)
        co_return;
    if (answer.status == 401) {
        // The points are not sent again after a renewal.
        const bool renewed = co_await renewSession();
        if (renewed)
            co_return;
        // Does nothing if the failed renewal has already forced the re-authentication, because
        // that raised the session counter past the noted value.
        requireReauthentication(generation);
    }
    // Checked again because the step above may have ended the session; its answer then leaves no
    // cooldown behind.
    if (m_sessionGeneration == generation)
        rememberCooldown("POST", path, answer);
}

// ---- Erasure of a deleted account's local data ----------------------------------------------------------------------

QCoro::Task<QStringList> QuorvaneApi::erasureScopes(QStringList memberIds)
{
    QStringList scopes;
    // Keeps the order of finding and drops repeats, since the token and the stored records often
    // lead to the same scope. The scope of the session in use comes first when its token belongs
    // to the account.
    const auto add = [&scopes](const QString &scope) {
        if (!scopes.contains(scope))
            scopes.append(scope);
    };

    // The token in memory counts only when it is one of the deleted account's memberships (or, without readable
    // claims, a session in use): a stale token of another account, kept while the sign-in page is shown, must
    // never have that other account's data erased.
    if (m_accessToken) {
        const std::optional<QJsonObject> claims = AccessTokenClaimsRecord::payload(*m_accessToken);
        const std::optional<QString> identity = AccessTokenClaimsRecord::membershipIdentity(*m_accessToken);
        bool belongs = signedIn();
        // With readable claims the signed-in state no longer counts: for the members "42" and "57"
        // a mid of 42 belongs and a mid of 99 does not. finishAccountDeletion strips empty ids
        // beforehand, so a missing mid matches nothing.
        if (identity && claims)
            belongs = memberIds.contains(idText(claims->value(QLatin1String("mid"))));
        if (belongs) {
            add(localMediaScope());
            const QJsonValue sub = claims ? claims->value(QLatin1String("sub")) : QJsonValue();
            // Only a token with exactly this issuer and audience has its subject used to work out
            // the scopes of the account's other memberships, which are not the one signed in now.
            if (claims && claims->value(QLatin1String("iss")) == QJsonValue(QStringLiteral("quorvane"))
                && claims->value(QLatin1String("aud")) == QJsonValue(QStringLiteral("quorvane-api"))
                && sub.isString()) {
                for (const QString &member : std::as_const(memberIds))
                    add(accountScopeForMember(m_baseUrl, sub.toString(), member));
            }
        }
    }

    // Without such a token (a deletion from the sign-in page) the scopes are those whose cached session context
    // or whose owner record (kept after a sign-out) names one of the deleted memberships.
    try {
        const QString contextPrefix = QString::fromLatin1(sessionContextKeyPrefix);
        const QString ownerPrefix = QString::fromLatin1(quorvane::localDataOwnerKeyPrefix);
        const QStringList keys = co_await m_storage->keys();
        for (const QString &key : keys) {
            const bool context = key.startsWith(contextPrefix);
            if (!context && !key.startsWith(ownerPrefix))
                continue;
            const std::optional<QString> text = co_await m_storage->read(key);
            if (!text)
                continue;
            // The two kinds of record differ: the session context is a JSON object with the id
            // under membership, the owner record is the bare member id, as cacheSessionContext
            // writes them.
            const QString member = context ? idText(QJsonDocument::fromJson(text->toUtf8())
                                                        .object()
                                                        .value(QLatin1String("membership"))
                                                        .toObject()
                                                        .value(QLatin1String("id")))
                                           : *text;
            // cacheSessionContext builds both keys as prefix plus scope, so what follows the
            // prefix is the scope.
            if (!member.isEmpty() && memberIds.contains(member))
                add(key.mid(context ? contextPrefix.size() : ownerPrefix.size()));
        }
    } catch (...) {
        // The scopes found so far.
    }
    co_return scopes;
}

QCoro::Task<bool> QuorvaneApi::finishAccountDeletion(QStringList memberIds)
{
    QStringList members;
    for (const QString &member : std::as_const(memberIds)) {
        // Empty and repeated ids go first, because the comparisons in erasureScopes rely on a list
        // without empty entries.
        if (!member.isEmpty() && !members.contains(member))
            members.append(member);
    }
    // Must come before the logout below, which removes the token and the session context that the
    // scopes are found by.
    const QStringList scopes = co_await erasureScopes(members);
    // The single scope is the first one found, or an empty text when there is none.
    // eraseLocalAccountTask reads it only from records without a list of scopes.
    const QJsonObject record { { QStringLiteral("scope"), scopes.value(0) },
        { QStringLiteral("scopes"), QJsonArray::fromStringList(scopes) },
        { QStringLiteral("members"), QJsonArray::fromStringList(members) } };
    m_pendingErasure = record;
    try {
        // Stored before anything is erased, so that retryLocalAccountErasure can take up the work
        // after a restart.
        co_await m_storage->write(QString::fromLatin1(pendingLocalErasureKey), compactJson(record));
    } catch (...) {
        // The record in memory still drives this run.
    }

    bool stopped = true;
    // A hook that throws does not stop the erasure, it only makes the final result false. Without
    // a hook there is nothing to stop.
    if (onLocalErasure) {
        try {
            co_await onLocalErasure();
        } catch (...) {
            stopped = false;
        }
    }

    bool erased = false;
    try {
        erased = co_await eraseLocalAccountTask(record);
    } catch (...) {
        erased = false;
    }

    try {
        // Runs whether or not the erasure succeeded, and forgets the saved user name too.
        co_await logout(true);
    } catch (...) {
        // If the logout fails part way, the session must still end in memory: requests under way
        // see the raised counter and the tokens are gone.
        raiseSessionGeneration();
        m_accessToken.reset();
        m_refreshToken.reset();
    }
    co_return stopped &&erased;
}

QCoro::Task<bool> QuorvaneApi::eraseLocalAccountTask(QJsonObject record)
{
    const QJsonValue membersValue = record.value(QLatin1String("members"));
    // Throwing here and below leaves the pending record in place, since it is removed only at the
    // very end. A retry then goes through all steps again.
    if (!membersValue.isArray())
        throw std::runtime_error("erasure record without members");
    QStringList members;
    for (const QJsonValue &value : membersValue.toArray()) {
        const QString member = idText(value);
        if (!member.isEmpty())
            members.append(member);
    }

    {
        // Held over the removal, the retiring and the final check, so that no batch is read or
        // acknowledged in between.
        auto permit = co_await m_gpsLock.acquire();
        const QStringList keys = co_await m_storage->keys();
        for (const QString &key : keys) {
            if (memberGpsKey(key, members))
                co_await m_storage->remove(key);
        }
        // Only the queues of the deleted members are retired. Those of other members merely leave
        // the map, and gpsQueue makes them again under the same key when needed.
        for (const auto &queue : std::as_const(m_gpsQueues)) {
            if (memberGpsKey(queue->key(), members))
                queue->retire();
        }
        m_gpsQueues.clear();
        // From here on readGpsBatch refuses these members, also for uploads that were waiting for
        // this lock.
        for (const QString &member : std::as_const(members))
            m_erasedGpsMembers.insert(member);
        // Nothing of these members may be left behind.
        const QStringList left = co_await m_storage->keys();
        for (const QString &key : left) {
            if (memberGpsKey(key, members))
                throw std::runtime_error("GPS data of a deleted member is still stored");
        }
    }

    const QJsonValue scopesValue = record.value(QLatin1String("scopes"));
    QStringList scopes;
    // A list, even an empty one, takes precedence; the single scope is used only when the record
    // has no list.
    if (scopesValue.isArray()) {
        for (const QJsonValue &value : scopesValue.toArray()) {
            if (value.isString() && !value.toString().isEmpty())
                scopes.append(value.toString());
        }
    } else if (record.value(QLatin1String("scope")).isString()) {
        scopes.append(record.value(QLatin1String("scope")).toString());
    }
    // An erasure that could not find where the account keeps its offline files has erased nothing of them: it is
    // not complete, and its record stays.
    if (scopes.isEmpty())
        throw std::runtime_error("no local scope of the deleted account was found");
    // Checked before the loop, so that no scope loses its stored keys while its offline files
    // cannot be erased.
    if (!eraseLocalLibrary)
        throw std::runtime_error("the offline files cannot be erased");

    for (const QString &scope : std::as_const(scopes)) {
        // The files go first and the keys that lead to the scope after them. If erasing the files
        // throws, this scope's keys are still there.
        co_await eraseLocalLibrary(scope);
        co_await m_storage->remove(QString::fromLatin1(sessionContextKeyPrefix) + scope);
        co_await m_storage->remove(QString::fromLatin1(biometricKeyPrefix) + scope);
        co_await m_storage->remove(QString::fromLatin1(pushTokenKeyPrefix) + scope);
        co_await m_storage->remove(QString::fromLatin1(quorvane::localDataOwnerKeyPrefix) + scope);
    }

    // The stored record goes before the one in memory: if this removal throws, m_pendingErasure is
    // still set and a retry starts from it.
    co_await m_storage->remove(QString::fromLatin1(pendingLocalErasureKey));
    m_pendingErasure.reset();
    co_return true;
}

QCoro::Task<bool> QuorvaneApi::retryLocalAccountErasure()
{
    try {
        // The record in memory comes first, as it exists even when storing it failed. The stored
        // one serves a run started after the deletion.
        std::optional<QJsonObject> record = m_pendingErasure;
        if (!record) {
            const std::optional<QString> stored = co_await m_storage->read(QString::fromLatin1(pendingLocalErasureKey));
            // No record means that no erasure is outstanding, which counts as success. A record
            // that cannot be parsed gives false and stays stored.
            if (!stored)
                co_return true;
            const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
            if (!document.isObject())
                co_return false;
            record = document.object();
        }
        const bool erased = co_await eraseLocalAccountTask(*record);
        co_return erased;
    } catch (...) {
        co_return false;
    }
}

} // namespace quorvane
