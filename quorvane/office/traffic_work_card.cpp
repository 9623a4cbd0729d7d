/*
 * Fetches a traffic member's shift, shows it with its duration and, when no member id was given,
 * lets the viewer start or finish it. load() and act() each replace m_shift with the server's
 * answer and end in render(), which sets the widgets from the state fields. act() raises
 * m_generation, so the answer of a load that began earlier is dropped instead of overwriting the
 * newer shift. Both coroutines check a QPointer to the card after each wait, as the card may be
 * destroyed meanwhile.
 */
#include "quorvane/office/traffic_work_card.h"

#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace quorvane {

namespace {

// Both functions below clamp to this; at the cap shiftDuration() gives 16666 h 40 min.
constexpr qint64 maxMinutes = 1000000;

std::optional<QDateTime> date(const QJsonValue &value)
{
    return parseIsoDateTime(jsonText(value));
}

} // namespace

QString shiftDuration(qint64 minutes)
{
    // A negative count becomes 0 and reads "0 h"; 120 reads "2 h" and 135 reads "2 h 15 min".
    const qint64 m = std::clamp<qint64>(minutes, 0, maxMinutes);
    if (m % 60 == 0)
        return quorvane::tr("{0} h", m / 60);
    return quorvane::tr("{0} h {1} min", m / 60, m % 60);
}

qint64 shiftMinutes(const QJsonObject &shift, const QDateTime &now)
{
    const std::optional<QDateTime> start = date(shift.value(QStringLiteral("started_at")));
    // Only the JSON boolean true counts as active; the text "true" or the number 1 makes the shift
    // a finished one that needs `finished_at`.
    const bool active = shift.value(QStringLiteral("active")) == QJsonValue(true);
    const std::optional<QDateTime> end = active ? std::optional<QDateTime>(now) : date(shift.value(QStringLiteral("finished_at")));
    if (!start || !end)
        return 0;
    // Offsets are taken into account: from 08:00+02:00 to 07:30Z is 90 minutes. Seconds left over
    // are cut off, so 3,599 s is 59 minutes, and an end before the start gives 0.
    return std::clamp<qint64>(start->toUTC().secsTo(end->toUTC()) / 60, 0, maxMinutes);
}

TrafficWorkCard::TrafficWorkCard(QuorvaneApi *api, std::optional<QString> memberId, QWidget *parent)
    : QWidget(parent), m_api(api), m_memberId(std::move(memberId))
{
    setObjectName(QStringLiteral("trafficWorkCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(6);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("trafficWorkProgress"));
    // An empty range makes the bar a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);
    m_status = plainLabel();
    m_status->setObjectName(QStringLiteral("trafficWorkStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setStyleSheet(QStringLiteral("color: #19212D; font-size: 12px;"));
    column->addWidget(m_status);
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("trafficWorkError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: #F44336;"));
    column->addWidget(m_errorLabel);
    m_retry = textButton(new QPushButton);
    m_retry->setObjectName(QStringLiteral("trafficWorkRetry"));
    connect(m_retry, &QPushButton::clicked, this, [this]() { load(); });
    column->addWidget(m_retry, 0, Qt::AlignLeft);
    m_button = new QPushButton;
    m_button->setObjectName(QStringLiteral("trafficWorkButton"));
    m_button->setMinimumHeight(52);
    m_button->setCursor(Qt::PointingHandCursor);
    // The direction is decided at the click, from the shift held then, so the connection need not
    // change when the shift does.
    connect(m_button, &QPushButton::clicked, this, [this]() { act(!active()); });
    column->addWidget(m_button);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    // load() renders only once it has its answer, so this call gives the card its waiting look
    // until then.
    render();
    m_poller = new ForegroundPoller(
        15000, [this]() { return current(); }, [this]() { load(); }, [this]() { load(); }, this);
    m_poller->start();
    load();
}

TrafficWorkCard::~TrafficWorkCard()
{
    // The poller's callbacks use this card's members, so it is disposed of here, while they still
    // exist, and not left to the QObject clean-up of children.
    if (m_poller)
        m_poller->dispose();
}

bool TrafficWorkCard::active() const
{
    return m_shift.value(QStringLiteral("active")) == QJsonValue(true);
}

bool TrafficWorkCard::current() const
{
    // Without a navigator around the card, plain visibility decides whether the poller may
    // refresh.
    const Navigator *navigator = Navigator::of(const_cast<TrafficWorkCard *>(this));
    return navigator ? shownInCurrentPage(*navigator, this) : isVisible();
}

void TrafficWorkCard::render()
{
    // Shown until the first load ends, whether it succeeds or fails; later polls refresh the card
    // without flashing the bar.
    m_progress->setVisible(m_firstLoad);
    // An answer without a readable start time counts as no shift, and the status line is hidden.
    const bool hasShift = date(m_shift.value(QStringLiteral("started_at"))).has_value();
    m_status->setVisible(hasShift);
    if (hasShift)
        m_status->setText((active() ? quorvane::tr("Jornada activa") : quorvane::tr("Última jornada"))
            + QStringLiteral(" · ") + shiftDuration(shiftMinutes(m_shift, Clock::now())));
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_errorLabel->setText(m_error.isEmpty() ? QString() : UiStrings::serverError(m_error));
    m_retry->setVisible(!m_error.isEmpty());
    m_retry->setText(quorvane::tr("Reintentar"));
    m_retry->setEnabled(!m_acting);
    m_button->setVisible(own());
    const bool running = active();
    m_button->setText(running ? quorvane::tr("Finalizar jornada") : quorvane::tr("Iniciar jornada"));
    m_button->setIcon(themedIcon(running ? QStringLiteral("stop") : QStringLiteral("play_arrow"), Qt::white));
    // Green to start, red to end; restyled only when that changes.
    if (!m_button->property("finishes").isValid() || m_button->property("finishes").toBool() != running)
        colouredButton(m_button, running ? QColor(0xC8, 0x4A, 0x4A) : QColor(0x28, 0x79, 0x4E));
    // Remembers which colour is applied. On the first render the property is not valid yet, so the
    // button is styled once whatever the state.
    m_button->setProperty("finishes", running);
    // Mirrors the guards in act(). After a failure the button stays disabled until a load succeeds
    // and clears m_error.
    m_button->setEnabled(!m_firstLoad && !m_acting && m_error.isEmpty());
}

QCoro::Task<> TrafficWorkCard::load()
{
    // A call that comes during an action or another load is dropped, not queued; the next poll
    // asks again.
    if (m_acting || m_loadInFlight)
        co_return;
    m_loadInFlight = true;
    // If this is 0 and act() raises the counter to 1 during the wait, neither the answer nor the
    // error of this load is taken over.
    const int generation = m_generation;
    QPointer<TrafficWorkCard> self(this);
    QPointer<QuorvaneApi> api = m_api;
    QString path = QStringLiteral("/traffic/shifts/current");
    if (m_memberId)
        path += QStringLiteral("?member_id=") + ApiPath::query(*m_memberId);
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QJsonObject answer = co_await api->get(path);
        if (self && self->m_generation == generation) {
            self->m_shift = answer;
            self->m_error.clear();
        }
    } catch (const std::exception &error) {
        if (self && self->m_generation == generation)
            self->m_error = failureText(error);
    }
    if (!self)
        co_return;
    // Cleared even when the answer was outdated; otherwise every later load would return at its
    // first check.
    self->m_loadInFlight = false;
    if (self->m_generation == generation)
        self->m_firstLoad = false;
    self->render();
}

QCoro::Task<> TrafficWorkCard::act(bool start)
{
    if (!own() || m_acting || m_firstLoad || !m_error.isEmpty())
        co_return;
    QPointer<TrafficWorkCard> self(this);
    QString path = QStringLiteral("/traffic/shifts/start");
    if (!start) {
        // Read before the dialog opens, because polling goes on behind it and may replace m_shift;
        // the request names the shift the user was asked about.
        const QString id = jsonText(m_shift.value(QStringLiteral("id")));
        DialogSpec spec;
        spec.title = quorvane::tr("¿Finalizar jornada?");
        spec.text = quorvane::tr("Se guardará la hora actual de finalización. El registro de horas no se puede editar.");
        spec.buttons.append(DialogButton { quorvane::tr("Volver"), QVariant(false) });
        spec.buttons.append(DialogButton { quorvane::tr("Finalizar"), QVariant(true), true });
        const QVariant answer = co_await showDialog(this, spec);
        // A dialog closed without an answer yields an invalid QVariant, which converts to false
        // and counts as going back.
        if (!self || answer.toBool() != true)
            co_return;
        // m_acting is not set while the dialog is open, so another call may have started its
        // request in the meantime.
        if (self->m_acting)
            co_return;
        if (id.isEmpty()) {
            // A shift without an id cannot be named in the request: nothing is sent.
            self->m_error = quorvane::tr("Respuesta inesperada del servidor.");
            self->render();
            co_return;
        }
        path = QStringLiteral("/traffic/shifts/") + ApiPath::segment(id) + QStringLiteral("/finish");
    }
    // From here new loads are turned away, and raising the generation discards the one that may
    // still be under way.
    self->m_acting = true;
    ++self->m_generation;
    self->render();
    QPointer<QuorvaneApi> api = self->m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QJsonObject answer = co_await api->post(path, QJsonObject());
        if (self) {
            self->m_shift = answer;
            self->m_error.clear();
        }
    } catch (const std::exception &error) {
        // The shift shown before stays; the error brings up the retry button, whose load fetches
        // the real state.
        if (self)
            self->m_error = failureText(error);
    }
    if (!self)
        co_return;
    self->m_acting = false;
    self->render();
}

} // namespace quorvane
