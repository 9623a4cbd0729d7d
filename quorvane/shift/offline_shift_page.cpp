/*
 * Keeps a running shift on screen without a connection and records its end locally. Three flags,
 * m_finished, m_reconnecting and m_locationPending, hold the page's state; refresh() derives the
 * widgets from them and has to follow each change. The finish button (after a dialog) and the end
 * timer both lead to finish(), while the retry button and the reconnect timer both lead to
 * reconnect(). These coroutines can outlive the page, so after a co_await they touch members only
 * behind a QPointer check.
 */
#include "quorvane/shift/offline_shift_page.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/background_shift_recovery.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/core/json_values.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/auth/root_callbacks.h"
#include "quorvane/ui/root_icon.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"

#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The co_return is never reached, but it makes this function a coroutine. The exception is
// therefore stored in the task and appears at the co_await, inside the try block of finish(); a
// plain function would throw at the call, outside it.
QCoro::Task<> missingClient()
{
    throw std::logic_error("no client");
    co_return;
}

// A button of the title bar: its symbol alone, named by its tooltip.
QToolButton *titleButton(const QString &objectName, RootIcon icon)
{
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(rootIcon(icon, AppTheme::textPrimary));
    button->setAutoRaise(true);
    styleBarButton(button);
    button->setIconSize(QSize(24, 24));
    return button;
}

} // namespace

OfflineShiftPage::OfflineShiftPage(QuorvaneApi *api, QString memberId, QJsonObject shift,
    std::function<QCoro::Task<>()> onReconnect, bool pendingEnd, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_memberId(std::move(memberId)),
      m_shift(std::move(shift)),
      m_onReconnect(std::move(onReconnect)),
      m_pendingEnd(pendingEnd)
{
    setObjectName(QStringLiteral("offlineShiftPage"));
    m_shiftId = jsonStringOrNumber(m_shift.value(QStringLiteral("id")));
    // Without a readable end the optional stays empty and endTick() does nothing, so the shift
    // does not end by itself.
    m_shiftEnd = parseIsoDateTime(m_shift.value(QStringLiteral("ends_at")).toString(), OffsetlessTime::Utc);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 12, 24, 24);
    layout->setSpacing(AppTheme::formSpacing);

    auto *titleBar = new QHBoxLayout;
    m_title = plainLabel();
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(AppTheme::titleSize);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    titleBar->addWidget(m_title, 1);
    auto *guide = titleButton(QStringLiteral("userGuide"), RootIcon::Book);
    connect(guide, &QToolButton::clicked, this, [this]() {
        if (Navigator *navigator = Navigator::of(this))
            navigator->push(createUserGuidePage(m_api, QStringLiteral("all"), false));
    });
    titleBar->addWidget(guide);
    auto *library = titleButton(QStringLiteral("localLibrary"), RootIcon::OfflinePin);
    connect(library, &QToolButton::clicked, this, [this]() {
        if (Navigator *navigator = Navigator::of(this))
            navigator->push(createLocalLibraryPage(m_api));
    });
    titleBar->addWidget(library);
    layout->addLayout(titleBar);
    // The untranslated key stays on the button so that refresh() can translate it again after a
    // language change. It must be set before the first refresh() below.
    guide->setProperty("labelKey", QStringLiteral("Guía de uso"));
    library->setProperty("labelKey", QStringLiteral("Archivos sin conexión"));

    layout->addStretch(1);
    m_gpsIcon = plainLabel();
    m_gpsIcon->setObjectName(QStringLiteral("gpsIcon"));
    m_gpsIcon->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_gpsIcon);
    m_status = plainLabel();
    m_status->setObjectName(QStringLiteral("shiftStatus"));
    m_laterNote = plainLabel();
    m_laterNote->setObjectName(QStringLiteral("laterNote"));
    m_warning = plainLabel();
    m_warning->setObjectName(QStringLiteral("locationWarning"));
    m_warning->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    for (QLabel *label : { m_status, m_laterNote, m_warning }) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    layout->addStretch(1);

    m_finishButton = colouredButton(new QPushButton, AppTheme::error);
    m_finishButton->setObjectName(QStringLiteral("finishShift"));
    m_finishButton->setIcon(rootIcon(RootIcon::Stop, Qt::white));
    m_finishButton->setMinimumHeight(AppTheme::filledButtonMinHeight);
    // The returned task is dropped here; the coroutine has already started and carries on by
    // itself.
    connect(m_finishButton, &QPushButton::clicked, this, [this]() { confirmFinish(); });
    layout->addWidget(m_finishButton);
    m_retryButton = textButton(new QPushButton);
    m_retryButton->setObjectName(QStringLiteral("retry"));
    connect(m_retryButton, &QPushButton::clicked, this, [this]() { reconnectQuietly(); });
    layout->addWidget(m_retryButton, 0, Qt::AlignHCenter);

    m_guideButton = guide;
    m_libraryButton = library;
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &OfflineShiftPage::refresh);

    // Start: the recorded end (if any) is the state, capture begins and both timers run while the page lives.
    m_finished = m_pendingEnd;
    begin();
    // The first automatic attempt comes one full period after opening, not at once; the retry
    // button does not wait for it.
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setInterval(reconnectPeriodMs);
    connect(m_reconnectTimer, &QTimer::timeout, this, [this]() { reconnectTick(); });
    m_reconnectTimer->start();
    m_endTimer = new QTimer(this);
    m_endTimer->setInterval(endCheckPeriodMs);
    connect(m_endTimer, &QTimer::timeout, this, &OfflineShiftPage::endTick);
    m_endTimer->start();
    refresh();
}

OfflineShiftPage::~OfflineShiftPage()
{
    // The timers are children, deleted by the base class destructor only after this body, so they
    // are stopped here first.
    m_reconnectTimer->stop();
    m_endTimer->stop();
    m_positionSubscription = false;
}

void OfflineShiftPage::refresh()
{
    m_title->setText(quorvane::tr("Jornada sin conexión"));
    const auto labelIcon = [](QWidget *button) {
        const QString text = quorvane::tr(button->property("labelKey").toString());
        button->setToolTip(plainToolTip(text));
        button->setAccessibleName(text);
    };
    labelIcon(m_guideButton);
    labelIcon(m_libraryButton);

    m_gpsIcon->setPixmap(
        rootIcon(m_finished ? RootIcon::GpsOff : RootIcon::GpsFixed, AppTheme::textSecondary, 72).pixmap(72, 72));
    m_status->setText(m_finished
            ? quorvane::tr("Fin de jornada pendiente de sincronización.")
            : quorvane::tr("La jornada continúa sin Internet. Los puntos GPS se guardan en este dispositivo."));
    m_laterNote->setText(quorvane::tr("Las demás funciones estarán disponibles al recuperar la conexión."));
    m_warning->setText(quorvane::tr("Ubicación pendiente de sincronización. Comprueba permisos y conexión."));
    // Only a failed finish() sets this flag, and nothing on the page clears it again.
    m_warning->setVisible(m_locationPending);
    m_finishButton->setText(quorvane::tr("Finalizar jornada"));
    m_finishButton->setVisible(!m_finished);
    m_retryButton->setText(quorvane::tr("Reintentar"));
    // Also disabled while an attempt started by the timer is running, since both share the flag.
    m_retryButton->setEnabled(!m_reconnecting);
}

void OfflineShiftPage::begin()
{
    // Position capture exists only on a phone build.
}

QCoro::Task<> OfflineShiftPage::confirmFinish()
{
    QPointer<OfflineShiftPage> guard(this);
    DialogSpec spec;
    spec.title = quorvane::tr("Finalizar jornada");
    spec.buttons = { { quorvane::tr("Cancelar"), false, false }, { quorvane::tr("Sí, finalizar"), true, true } };
    const QVariant answer = co_await showDialog(this, std::move(spec));
    // Any answer that does not convert to true, an invalid QVariant included, counts as
    // cancelling. If the end timer finished the shift while the dialog was open, finish() returns
    // at once.
    if (!guard || !answer.toBool())
        co_return;
    co_await finish();
}

QCoro::Task<> OfflineShiftPage::finish()
{
    if (m_finished)
        co_return;
    // Set before the first suspension, so a second press or a tick of the end timer cannot start
    // another end. It stays true even when saving fails, and the finish button stays hidden.
    m_finished = true;
    refresh();

    QPointer<OfflineShiftPage> guard(this);
    // Copied because the steps below may run after the page is destroyed. The api object must
    // therefore outlive this coroutine, not just the page.
    QuorvaneApi *api = m_api;
    const QString memberId = m_memberId;
    bool failed = false;
    // Started together, then awaited together.
    QCoro::Task<> handoff = BackgroundShiftRecovery::handoffToUi();
    WorkBubble::stop();
    m_positionSubscription = false;
    // Nothing has been awaited yet, so the page still exists and m_shiftId can be read directly.
    QCoro::Task<> saveEnd = api ? api->savePendingShiftEnd(memberId, m_shiftId) : missingClient();
    // Each task has its own try block, so a failed handoff does not skip waiting for the save. An
    // error from either one sets the same flag.
    try {
        co_await handoff;
    } catch (...) {
        failed = true;
    }
    try {
        co_await saveEnd;
    } catch (...) {
        failed = true;
    }

    if (failed) {
        // The end could not be kept: the cached shift goes, so it is not resumed as if still running.
        try {
            // An error while clearing is swallowed: endTick() and the dialog path have no caller
            // to pass it to.
            if (api)
                co_await api->clearActiveShift(memberId);
        } catch (...) { }
        if (guard)
            m_locationPending = true;
    }
    if (guard)
        refresh();
}

QCoro::Task<> OfflineShiftPage::reconnect()
{
    if (m_reconnecting)
        co_return;
    m_reconnecting = true;
    refresh();
    QPointer<OfflineShiftPage> guard(this);
    // A successful reconnection may remove this page and m_onReconnect with it. The local copy
    // keeps the callable alive while its coroutine runs.
    const std::function<QCoro::Task<>()> action = m_onReconnect;
    std::exception_ptr error;
    try {
        if (action)
            co_await action();
    } catch (...) {
        // Held back so that the flag is reset and the retry button enabled again before the error
        // reaches the caller.
        error = std::current_exception();
    }
    if (guard) {
        m_reconnecting = false;
        refresh();
    }
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> OfflineShiftPage::reconnectQuietly()
{
    try {
        co_await reconnect();
    } catch (...) {
        // A failed reconnection leaves the page as it was; the next tick tries again.
    }
}

// Reconnection goes on after the shift has finished; only restarting capture depends on
// m_finished. If an attempt is already running, reconnect() returns at once and only the capture
// check remains.
QCoro::Task<> OfflineShiftPage::reconnectTick()
{
    QPointer<OfflineShiftPage> guard(this);
    co_await reconnectQuietly();
    if (guard && !m_positionSubscription && !m_finished)
        begin();
}

void OfflineShiftPage::endTick()
{
    if (m_finished || !m_shiftEnd)
        return;
    // Both sides are in UTC. With an end of 18:00:00 a tick at 17:59:58 does nothing and the next,
    // at 18:00:03, ends the shift without asking, so the end comes up to one check period late.
    if (Clock::now().toUTC() >= *m_shiftEnd)
        finish();
}

} // namespace quorvane
