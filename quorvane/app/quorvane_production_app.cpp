/*
 * Runs the root widget that turns one state record into the single first screen on show. A session
 * load or a screen callback changes the state and then calls build, which derives the screen kind
 * and an identity string and replaces the widget only when that identity differs. Session work is
 * asynchronous: a run notes the generation number before it waits and drops its results if a
 * login, logout or newer load has raised it meanwhile. Code resuming after a wait also checks a
 * QPointer first, since the root may be gone by then.
 */
#include "quorvane/app/quorvane_production_app.h"

#include "quorvane/maps/pale_map_layer.h"
#include "quorvane/fleet/aerial_imagery.h"

#include "quorvane/api/read_together.h"
#include "quorvane/ui/app_theme.h"

#include "platform/clock.h"
#include "platform/navigator.h"
#include "quorvane/api/background_shift_recovery.h"
#include "quorvane/core/json_values.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/shift/offline_shift_page.h"
#include "quorvane/core/platform_capabilities.h"

#include <QJsonValue>
#include <QLocale>
#include <QProgressBar>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <chrono>

namespace quorvane {

namespace {

// Rethrows the stored exception to learn its type, as an exception_ptr cannot be inspected
// directly. Only an API answer of 401 or 403 counts as a refusal; a 500 or a network error gives
// false, so the caller keeps the session. The pointer must not be null.
bool refusedMember(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuorvaneApiException &e) {
        return e.status == 401 || e.status == 403;
    } catch (...) {
        return false;
    }
}

QString offlineText()
{
    return quorvane::tr("No se pudo conectar con Quorvane. Tu sesión se conserva.");
}

QString preferredLanguage(const QJsonObject &membership)
{
    // A missing or empty preference becomes "es" before normalizing, so a member record without
    // the field still yields a language.
    const QString preferred = jsonStringOrNumber(membership.value(QStringLiteral("preferred_language")));
    return UiStrings::normalize(preferred.isEmpty() ? QStringLiteral("es") : preferred);
}

// A detached run whose failure nobody waits for: it never reaches the event loop.
QCoro::Task<> runQuietly(QCoro::Task<> task)
{
    // The task is a parameter held by value, so it lives in this coroutine's frame until it
    // finishes. Callers may therefore drop the returned task at once.
    try {
        co_await task;
    } catch (...) { }
}

QCoro::Task<> runQuietly(QCoro::Task<bool> task)
{
    try {
        co_await task;
    } catch (...) { }
}

QWidget *createLoadingPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("loadingPage"));
    auto *layout = new QVBoxLayout(page);
    auto *progress = new QProgressBar;
    // An equal minimum and maximum of 0 makes Qt draw a busy indicator instead of a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(160);
    layout->addStretch(1);
    layout->addWidget(progress, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return page;
}

} // namespace

// The order of the tests is the rule: several fields can be set at once and the first match wins.
// With loading true and a membership already stored, the answer is still Loading, which lets
// loadSession fill in the state step by step without the shell appearing early.
FirstScreen chooseFirstScreen(const QuorvaneProductionAppState &state)
{
    if (state.loading)
        return FirstScreen::Loading;
    if (state.unlockRequired)
        return FirstScreen::SavedAccountUnlock;
    if (state.offlineMessage)
        return FirstScreen::OfflineStartup;
    // Tested before the membership because an offline start has a context but no membership; the
    // other way round it would end on the sign-in page.
    if (state.offlineContext)
        return FirstScreen::OfflineShift;
    if (!state.membership)
        return FirstScreen::Login;
    const QJsonObject &membership = *state.membership;
    // Only a JSON true forces the password change; a missing field or another type reads as false.
    if (membership.value(QStringLiteral("initial_password_change_required")).toBool(false))
        return FirstScreen::InitialPasswordChange;
    // A contractor reaches the shell only with state "active" and documents_approved exactly true.
    // An active contractor whose record lacks documents_approved goes to the documents page. Other
    // roles skip this test.
    if (membership.value(QStringLiteral("role")).toString() == QLatin1String("contractor")
        && (membership.value(QStringLiteral("state")).toString() != QLatin1String("active")
            || membership.value(QStringLiteral("documents_approved")) != QJsonValue(true)))
        return FirstScreen::ContractorDocuments;
    return FirstScreen::Shell;
}

QuorvaneProductionApp::QuorvaneProductionApp(QWidget *parent)
    : QuorvaneProductionApp(QuorvaneApiOptions {}, defaultRootScreens(), parent)
{ }

// The client is a QObject child of the root, so it is never deleted by hand. The screens passed in
// must have their entries filled, because build calls them without a check; contractorJoin alone
// is tested before use.
QuorvaneProductionApp::QuorvaneProductionApp(QuorvaneApiOptions options, RootScreens screens, QWidget *parent)
    : QWidget(parent), m_api(new QuorvaneApi(options, this)), m_screens(std::move(screens))
{
    setObjectName(QStringLiteral("quorvaneRoot"));
    // The base map's tiles and a development build's imagery come from the backend this application talks to.
    PaleMapLayer::setApplicationBackend(m_api->baseUrl(), options.extraCaPem);
    setImageryBackend(m_api->baseUrl());
    // Without this a plain child widget would not paint the palette's window colour set below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppTheme::background);
    setPalette(palette);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_state.language = UiStrings::currentLanguage;
    // Must stay last: loadSession runs up to its first real wait inside this call, and its first
    // build already needs the layout and the language set above.
    start();
}

QuorvaneProductionApp::~QuorvaneProductionApp()
{
    // Closing the root: background work stops, the client's callbacks are cleared and its connections released.
    stopBackgroundWork();
    // The callbacks are cleared before the client closes. Their QPointer still holds while this
    // destructor body runs, so it would not stop a call made during close from reaching a root
    // being torn down.
    m_api->onReauthenticationRequired = nullptr;
    m_api->onLocalErasure = nullptr;
    m_api->close();
}

Navigator *QuorvaneProductionApp::navigatorKey()
{
    return Navigator::of(this);
}

// Installs the client's callbacks before the first load, because the requests of that load can
// already lead to a refused session or an erasure.
void QuorvaneProductionApp::start()
{
    QPointer<QuorvaneProductionApp> self(this);
    m_api->onReauthenticationRequired = [self]() {
        if (self)
            self->requirePasswordLogin();
    };
    m_api->onLocalErasure = [self]() -> QCoro::Task<> {
        // This lambda is not a coroutine itself: it returns the task of another function, so no
        // coroutine frame depends on its captures. If the root is gone the caller gets a task that
        // is already finished.
        if (!self)
            return []() -> QCoro::Task<> { co_return; }();
        return self->localErasure();
    };
    runQuietly(loadSession());
}

// ---- Session load ---------------------------------------------------------------------------------------------------

QCoro::Task<> QuorvaneProductionApp::loadSession(bool unlocked)
{
    QPointer<QuorvaneProductionApp> self(this);
    QuorvaneApi *api = m_api; // owned by the root: usable while `self` holds
    // Each load takes its own number. If this load gets 1 and a sign-in during the reads raises
    // the counter to 2, the comparisons below fail and the late answers cannot overwrite the new
    // member.
    const quint64 generation = ++m_state.generation;
    m_state.loading = true;
    m_state.offlineMessage.reset();
    build();

    // A language stored on this device wins over the member's preference.
    try {
        const std::optional<QString> stored = co_await api->savedUiLanguage();
        if (!self)
            co_return;
        if (stored) {
            m_state.language = UiStrings::normalize(*stored);
            UiStrings::setCurrentLanguage(m_state.language);
            m_state.languageChosen = true;
        }
    } catch (...) { }
    if (!self)
        co_return;

    // Failures are carried out of the catch blocks in exception pointers because C++ does not
    // allow co_await inside a handler, and the handling below has to wait for further requests.
    std::exception_ptr failure;
    try {
        // Comes before restore, and a failure here skips restore and the reads and goes to the
        // failure handling below.
        co_await api->retryLocalAccountErasure();
        if (!self)
            co_return;
        co_await api->restore();
        if (!self)
            co_return;
        bool unlockNeeded = false;
        // After a successful unlock this runs again with unlocked set; asking once more would
        // bring the unlock page back in a loop.
        if (!unlocked) {
            unlockNeeded = co_await api->requiresDeviceUnlock();
            if (!self)
                co_return;
        }
        // Nothing is requested from the backend while an unlock is due; unlocked() starts a second
        // load that does so. If neither branch runs there is no sign-in to load, and with no
        // membership held the final build shows the sign-in page.
        if (unlockNeeded) {
            m_state.unlockRequired = true;
            build();
        } else if (api->signedIn()) {
            // Both reads start at once; the first failure fails the step without waiting for the other.
            QCoro::Task<std::pair<QJsonObject, QJsonObject>> reads
                = readTogether(api->get(QStringLiteral("/me")), api->get(QStringLiteral("/company/current")));
            const std::pair<QJsonObject, QJsonObject> answers = co_await reads;
            const QJsonObject &membership = answers.first;
            const QJsonObject &company = answers.second;
            if (!self || generation != m_state.generation)
                co_return;
            m_state.membership = membership;
            m_state.company = company;
            m_state.offlineContext.reset();
            if (!m_state.languageChosen)
                m_state.language = preferredLanguage(membership);
            // The loading flag is still set, so this build applies the member's language but keeps
            // the progress page. The shell appears with the build at the end of the load.
            build();
            try {
                // A failed write is ignored, as the session works without the copy. The copy is
                // what recoverOfflineContext reads at a later start without a connection.
                co_await api->cacheSessionContext(membership, company);
            } catch (...) { }
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    std::exception_ptr handlingFailure;
    if (failure) {
        // A load that has been overtaken must not act on its failure: it could sign out or show an
        // offline page to someone who has just signed in.
        if (generation != m_state.generation)
            co_return;
        try {
            if (refusedMember(failure)) {
                // Refused as a company member: the account may be a contractor's.
                std::exception_ptr contractorFailure;
                QJsonObject answer;
                try {
                    answer = co_await api->get(QStringLiteral("/contractors/session"));
                } catch (...) {
                    contractorFailure = std::current_exception();
                }
                if (!self)
                    co_return;
                // The state may have changed during the contractor request, so the generation is
                // compared again before the answer is used or the account is signed out.
                if (generation == m_state.generation) {
                    if (!contractorFailure) {
                        m_state.membership = answer.value(QStringLiteral("membership")).toObject();
                        m_state.company = answer.value(QStringLiteral("company")).toObject();
                        build();
                    } else if (refusedMember(contractorFailure)) {
                        // Not a member at all any more: signed out here, the user name stays for the sign-in page.
                        co_await api->logout(false);
                        if (!self)
                            co_return;
                    } else {
                        m_state.offlineMessage = offlineText();
                        build();
                    }
                }
            } else {
                // No connection, a time-out or another status: the stored session is kept.
                const std::optional<QJsonObject> context = co_await recoverOfflineContext();
                if (!self)
                    co_return;
                if (generation == m_state.generation) {
                    // Exactly one of context and message is left set. This matters because
                    // chooseFirstScreen tests the message first, so a leftover message would hide
                    // the offline shift page.
                    m_state.offlineContext = context;
                    if (context)
                        m_state.offlineMessage.reset();
                    else
                        m_state.offlineMessage = offlineText();
                    build();
                }
            }
        } catch (...) {
            // Kept until the loading flag has been cleared below; leaving at this point would
            // strand the user on the progress page.
            handlingFailure = std::current_exception();
        }
        if (!self)
            co_return;
    }

    // Only the newest load may end the loading state. An older one finishing now would otherwise
    // remove the progress page of the load that replaced it.
    if (generation == m_state.generation) {
        m_state.loading = false;
        build();
    }
    // The caller still learns of the failure: runQuietly drops it, while unlocked() passes it on
    // to the screen that awaits it.
    if (handlingFailure)
        std::rethrow_exception(handlingFailure);
}

QCoro::Task<std::optional<QJsonObject>> QuorvaneProductionApp::recoverOfflineContext()
{
    // The offline start from a cached shift exists only on a phone build; the desktop never recovers one.
    if (!PlatformCapabilities::mobileFeatures)
        co_return std::nullopt;
    QPointer<QuorvaneProductionApp> self(this);
    QuorvaneApi *api = m_api;
    try {
        // A member who may run shifts, as the last session on this device left it.
        const std::optional<QJsonObject> context = co_await api->cachedSessionContext();
        if (!self || !context)
            co_return std::nullopt;
        const QJsonObject membership = context->value(QStringLiteral("membership")).toObject();
        const QString role = membership.value(QStringLiteral("role")).toString();
        const QJsonValue memberId = membership.value(QStringLiteral("id"));
        // Passes active drivers and active contractors with approved documents, and requires the
        // id to be a JSON string, since it is the key for the cached shift and the pending end.
        if ((role != QLatin1String("driver") && role != QLatin1String("contractor"))
            || (role == QLatin1String("contractor")
                && membership.value(QStringLiteral("documents_approved")) != QJsonValue(true))
            || membership.value(QStringLiteral("state")).toString() != QLatin1String("active") || !memberId.isString())
            co_return std::nullopt;

        // Its running shift: started, and ending after its start and at most 15 hours later.
        const std::optional<QJsonObject> shift = co_await api->cachedActiveShift(memberId.toString());
        if (!self || !shift || !shift->value(QStringLiteral("id")).isString())
            co_return std::nullopt;
        const auto startedAt
            = parseIsoDateTime(shift->value(QStringLiteral("started_at")).toString(), OffsetlessTime::Utc);
        const auto endsAt = parseIsoDateTime(shift->value(QStringLiteral("ends_at")).toString(), OffsetlessTime::Utc);
        const QDateTime now = Clock::now().toUTC();
        // The span may be 54000 seconds at most: 08:00 to 23:00 passes, 08:00 to 23:01 gives 54060
        // and is rejected. A start in the future is rejected too, but an end already in the past
        // is accepted here and marked below.
        if (!startedAt || !endsAt || *startedAt > now || *endsAt < *startedAt || startedAt->secsTo(*endsAt) > 15 * 3600)
            co_return std::nullopt;

        const std::optional<QString> pendingEnd = co_await api->pendingShiftEnd(memberId.toString());
        if (!self)
            co_return std::nullopt;
        // pending_end is true when an end is already recorded or the planned end has been reached.
        // A shift from 08:00 to 16:00 opened at 17:00, or at exactly 16:00, is therefore shown as
        // ended.
        co_return QJsonObject { { QStringLiteral("member_id"), memberId.toString() },
            { QStringLiteral("shift"), *shift },
            { QStringLiteral("pending_end"), pendingEnd.has_value() || now >= *endsAt } };
    } catch (...) {
        // An unreadable cache is no offline context: the offline start page follows.
        co_return std::nullopt;
    }
}

// ---- Session changes ------------------------------------------------------------------------------------------------

void QuorvaneProductionApp::onLogin(const QJsonObject &session)
{
    // Raised before anything else, so that a load or reconnect still waiting sees a newer session
    // and discards its answers.
    ++m_state.generation;
    const QJsonObject membership = session.value(QStringLiteral("membership")).toObject();
    const QJsonObject company = session.value(QStringLiteral("company")).toObject();
    runQuietly(m_api->cacheSessionContext(membership, company));
    m_state.unlockRequired = false;
    m_state.sessionExpired = false;
    // A sign-in owns the screen: a load it overtook (its results are dropped) or an earlier offline start must not
    // keep the progress or offline page in front of the signed-in member.
    m_state.loading = false;
    m_state.offlineMessage.reset();
    m_state.membership = membership;
    m_state.company = company;
    // A language stored or picked on this device stays; the member's preference applies only while
    // no such choice exists.
    if (!m_state.languageChosen)
        m_state.language = preferredLanguage(membership);
    build();
}

// Resets only what the root holds and does not sign the client out; switchUser and localErasure
// call this for the screen side of their work. Clearing the loading flag is needed here because
// the overtaken load no longer does so once the generation has moved.
void QuorvaneProductionApp::onLogout()
{
    ++m_state.generation;
    stopBackgroundWork();
    m_state.unlockRequired = false;
    // Signing out always returns to the sign-in page, also over a load or an offline start it overtook.
    m_state.loading = false;
    m_state.offlineMessage.reset();
    m_state.membership.reset();
    m_state.company.reset();
    m_state.offlineContext.reset();
    build();
}

void QuorvaneProductionApp::onLanguageChanged(const QString &code)
{
    const QString language = UiStrings::normalize(code);
    UiStrings::setCurrentLanguage(language);
    m_state.languageChosen = true;
    m_state.language = language;
    // Applies the language before saving it, so the interface does not wait for storage and a
    // failed save still leaves it in force for this run.
    build();
    runQuietly(m_api->saveUiLanguage(language));
}

void QuorvaneProductionApp::requirePasswordLogin()
{
    // Several requests can be refused close together. A call that arrives while this one is still
    // running returns at once, so the state is not reset and the pages are not popped twice.
    if (m_state.reauthenticating)
        return;
    m_state.reauthenticating = true;
    ++m_state.generation;
    try {
        stopBackgroundWork();
        // The state is reset only if the client holds no session any more; while it is still
        // signed in the current screen stays.
        if (!m_api->signedIn()) {
            m_state.membership.reset();
            m_state.company.reset();
            m_state.offlineContext.reset();
            m_state.offlineMessage.reset();
            m_state.unlockRequired = false;
            // The generation was raised above, so a load in progress will not clear this flag
            // itself.
            m_state.loading = false;
            m_state.sessionExpired = true;
            build();
            // Pages, dialogs and sheets over the first screen close, so that the sign-in page is what remains.
            if (Navigator *navigator = navigatorKey())
                navigator->popUntilFirst();
        }
    } catch (...) { }
    m_state.reauthenticating = false;
}

QCoro::Task<> QuorvaneProductionApp::reconnectOffline()
{
    // Repeated presses of the page's reconnect action do not start parallel reads. The flag is
    // released at the end, also after a failure, so that another try is possible.
    if (m_state.reconnecting)
        co_return;
    m_state.reconnecting = true;
    // The number is read, not raised: a reconnect continues the current session and gives way to a
    // login, logout or load that happens meanwhile.
    const quint64 generation = m_state.generation;
    QPointer<QuorvaneProductionApp> self(this);
    QuorvaneApi *api = m_api;

    bool refused = false;
    try {
        QCoro::Task<std::pair<QJsonObject, QJsonObject>> reads
            = readTogether(api->get(QStringLiteral("/me")), api->get(QStringLiteral("/company/current")));
        const std::pair<QJsonObject, QJsonObject> answers = co_await reads;
        const QJsonObject &membership = answers.first;
        const QJsonObject &company = answers.second;
        if (!self)
            co_return;
        if (generation == m_state.generation) {
            try {
                co_await api->cacheSessionContext(membership, company);
            } catch (...) { }
            if (!self)
                co_return;
            // Checked a second time because writing the cache waits too, and a logout in that gap
            // must not be undone by storing the member again.
            if (generation == m_state.generation) {
                m_state.membership = membership;
                m_state.company = company;
                m_state.offlineContext.reset();
                m_state.offlineMessage.reset();
                build();
            }
        }
    } catch (const QuorvaneApiException &e) {
        // Only noted here, since the logout has to be awaited outside the handler. Failures other
        // than 401 and 403 leave the offline shift page and its context as they are.
        refused = e.status == 401 || e.status == 403;
    } catch (...) { }
    if (!self)
        co_return;
    if (refused && generation == m_state.generation) {
        try {
            co_await api->logout(false);
        } catch (...) { }
        if (!self)
            co_return;
        m_state.offlineContext.reset();
        m_state.membership.reset();
        m_state.company.reset();
        m_state.offlineMessage.reset();
        build();
    }
    m_state.reconnecting = false;
}

QCoro::Task<> QuorvaneProductionApp::localErasure()
{
    QPointer<QuorvaneProductionApp> self(this);
    std::exception_ptr stopFailure;
    // A failure to stop the background work is held back so that the root still returns to the
    // sign-in page, then rethrown at the end for the caller. A failure of configure is dropped.
    try {
        co_await backgroundRecovery().stop();
    } catch (...) {
        stopFailure = std::current_exception();
    }
    try {
        co_await BackgroundWorkSession::configure(false);
    } catch (...) { }
    if (self) {
        onLogout();
        // The end of the current frame: the sign-in page is in place before the erasure goes on.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    if (stopFailure)
        std::rethrow_exception(stopFailure);
}

QCoro::Task<> QuorvaneProductionApp::unlocked()
{
    // loadSession sets this flag but never clears it, so without this line the unlock page would
    // return after the load.
    m_state.unlockRequired = false;
    build();
    co_await loadSession(true);
}

QCoro::Task<> QuorvaneProductionApp::switchUser()
{
    QPointer<QuorvaneProductionApp> self(this);
    QuorvaneApi *api = m_api;
    // The steps are awaited in order, unlike in stopBackgroundWork, so background work has stopped
    // before the client signs out. If one throws, onLogout is not reached and the unlock page
    // stays.
    co_await backgroundRecovery().stop();
    if (!self)
        co_return;
    co_await BackgroundWorkSession::configure(false);
    if (!self)
        co_return;
    co_await api->logout();
    if (self)
        onLogout();
}

// Starts both stops without waiting, because its callers, the destructor among them, are not
// coroutines. It returns before the work is known to have ended, and failures are dropped.
void QuorvaneProductionApp::stopBackgroundWork()
{
    runQuietly(backgroundRecovery().stop());
    runQuietly(BackgroundWorkSession::configure(false));
}

BackgroundShiftRecovery &QuorvaneProductionApp::backgroundRecovery()
{
    // Created at first use, which may be a request to stop, and kept for as long as the root, so
    // the returned reference stays valid between calls.
    if (!m_backgroundRecovery)
        m_backgroundRecovery = std::make_unique<BackgroundShiftRecovery>(m_api);
    return *m_backgroundRecovery;
}

// ---- Callbacks handed to the screens
// ---------------------------------------------------------------------------------

LoginCallback QuorvaneProductionApp::loginCallback()
{
    // The callback holds a QPointer instead of the root itself, because a page may call it after
    // the root has been destroyed; it then does nothing.
    QPointer<QuorvaneProductionApp> self(this);
    return [self](const QJsonObject &session) {
        if (self)
            self->onLogin(session);
    };
}

LogoutCallback QuorvaneProductionApp::logoutCallback()
{
    QPointer<QuorvaneProductionApp> self(this);
    return [self]() {
        if (self)
            self->onLogout();
    };
}

LanguageCallback QuorvaneProductionApp::languageCallback()
{
    QPointer<QuorvaneProductionApp> self(this);
    return [self](const QString &code) {
        if (self)
            self->onLanguageChanged(code);
    };
}

// ---- First-screen choice --------------------------------------------------------------------------------------------

void QuorvaneProductionApp::build()
{
    UiStrings::setCurrentLanguage(UiStrings::normalize(m_state.language));
    // The default QLocale is process-wide, so it is set only when the language differs from the
    // one applied last.
    if (m_appliedLocale != UiStrings::currentLanguage) {
        m_appliedLocale = UiStrings::currentLanguage;
        QLocale::setDefault(UiStrings::locale(m_appliedLocale));
    }

    QPointer<QuorvaneProductionApp> self(this);
    const FirstScreen kind = chooseFirstScreen(m_state);
    const QJsonObject membership = m_state.membership.value_or(QJsonObject());
    const QString memberId = jsonStringOrNumber(membership.value(QStringLiteral("id")));
    // Each case sets an identity and a deferred maker. The maker runs only if the identity is new,
    // so repeated builds cost no widgets. Whatever should force a fresh screen when it changes has
    // to be part of the identity.
    QString identity;
    std::function<QWidget *()> make;
    switch (kind) {
    case FirstScreen::Loading:
        identity = QStringLiteral("loading");
        make = []() { return createLoadingPage(); };
        break;
    case FirstScreen::SavedAccountUnlock:
        identity = QStringLiteral("unlock");
        // Here this is enough for the maker, which runs before build returns. The inner callbacks
        // run much later from the screen and so use self.
        make = [this, self]() {
            return m_screens.savedAccountUnlock(
                m_api, loginCallback(),
                [self]() -> QCoro::Task<> {
                    if (!self)
                        return []() -> QCoro::Task<> { co_return; }();
                    return self->unlocked();
                },
                [self]() -> QCoro::Task<> {
                    if (!self)
                        return []() -> QCoro::Task<> { co_return; }();
                    return self->switchUser();
                });
        };
        break;
    case FirstScreen::OfflineStartup: {
        // The message is present whenever this kind was chosen, so it can be read without a check.
        // It is also part of the identity, so a different text makes a new page.
        const QString message = *m_state.offlineMessage;
        identity = QStringLiteral("offline-startup\n") + message;
        make = [this, self, message]() {
            return m_screens.offlineStartup(m_api, message, [self]() {
                if (self)
                    runQuietly(self->loadSession());
            });
        };
        break;
    }
    case FirstScreen::Login: {
        const bool expired = m_state.sessionExpired;
        // An expired session gives "login:expired" and a plain one "login:", so an open sign-in
        // page is rebuilt when the notice has to appear.
        identity = QStringLiteral("login:") + (expired ? QStringLiteral("expired") : QString());
        make = [this, expired]() { return m_screens.login(m_api, loginCallback(), languageCallback(), expired); };
        break;
    }
    case FirstScreen::InitialPasswordChange:
        identity = QStringLiteral("password:") + memberId;
        make = [this]() { return m_screens.initialPasswordChange(m_api, logoutCallback()); };
        break;
    case FirstScreen::ContractorDocuments: {
        const QString fullName = jsonStringOrNumber(membership.value(QStringLiteral("full_name")));
        // The name belongs to the identity because it is passed to the page at creation; a changed
        // name needs a new page.
        identity = QStringLiteral("contractor-documents:") + memberId + QLatin1Char(':') + fullName;
        make = [this, fullName]() {
            return m_screens.contractorDocuments(m_api, fullName, true, loginCallback(), logoutCallback());
        };
        break;
    }
    case FirstScreen::Shell: {
        // Without a company record the shell gets one that holds only the product's name.
        const QJsonObject company = m_state.company
            ? *m_state.company
            : QJsonObject { { QStringLiteral("name"), QStringLiteral("Quorvane") } };
        // A change of company or member makes a new shell: nothing of the earlier member's shell survives.
        identity = QStringLiteral("shell:") + jsonStringOrNumber(company.value(QStringLiteral("id"))) + QLatin1Char(':')
            + memberId;
        make = [this, membership, company]() {
            return m_screens.shell(m_api, membership, company, logoutCallback(), languageCallback());
        };
        break;
    }
    case FirstScreen::OfflineShift: {
        const QJsonObject context = *m_state.offlineContext;
        const QString contextMember = jsonStringOrNumber(context.value(QStringLiteral("member_id")));
        const QJsonObject shift = context.value(QStringLiteral("shift")).toObject();
        const bool pendingEnd = context.value(QStringLiteral("pending_end")) == QJsonValue(true);
        // The end marker turns "offline-shift:m1:s9" into "offline-shift:m1:s9:ended", so a shift
        // whose end becomes pending gets a new page rather than keeping the running one.
        identity = QStringLiteral("offline-shift:") + contextMember + QLatin1Char(':')
            + jsonStringOrNumber(shift.value(QStringLiteral("id")))
            + (pendingEnd ? QStringLiteral(":ended") : QString());
        make = [this, self, contextMember, shift, pendingEnd]() {
            return m_screens.offlineShift(
                m_api, contextMember, shift,
                [self]() -> QCoro::Task<> {
                    if (!self)
                        return []() -> QCoro::Task<> { co_return; }();
                    return self->reconnectOffline();
                },
                pendingEnd);
        };
        break;
    }
    }

    // Keeping the widget preserves what the user has typed or opened in it. The pointer is tested
    // as well because it becomes null if the screen was deleted elsewhere, and then a new one is
    // needed.
    if (m_screen && identity == m_screenIdentity)
        return;
    showScreen(kind, identity, make());
}

void QuorvaneProductionApp::showScreen(FirstScreen kind, const QString &identity, QWidget *screen)
{
    if (m_screen) {
        // The screen being replaced may be the one whose callback runs now: it goes once that has returned.
        m_screen->hide();
        // Taken out of the layout now, so the old screen takes up no space beside the new one
        // until the event loop deletes it.
        layout()->removeWidget(m_screen);
        m_screen->deleteLater();
    }
    m_screen = screen;
    m_screenKind = kind;
    m_screenIdentity = identity;
    if (screen) {
        // Adding the screen to the layout also makes it a child of the root, which then owns it.
        layout()->addWidget(screen);
        screen->show();
    }
}

// ---- Routes ---------------------------------------------------------------------------------------------------------

QWidget *QuorvaneProductionApp::openRoute(const QString &name)
{
    const QUrl url(name, QUrl::StrictMode);
    if (name.isEmpty() || !url.isValid())
        return nullptr;
    const bool joinRoute = url.path() == QLatin1String("/autonomos/registro")
        || (url.host() == QLatin1String("autonomos") && url.path() == QLatin1String("/registro"));
    if (!joinRoute)
        return nullptr;
    Navigator *navigator = navigatorKey();
    if (!navigator || !m_screens.contractorJoin)
        return nullptr;
    // Percent escapes are decoded, so "codigo=A%2FB" gives "A/B". Without the parameter the code
    // is empty and the page still opens.
    const QString code = QUrlQuery(url).queryItemValue(QStringLiteral("codigo"), QUrl::FullyDecoded);
    QWidget *page = m_screens.contractorJoin(m_api, loginCallback(), code);
    if (!page)
        return nullptr;
    navigator->push(page);
    return page;
}

} // namespace quorvane
