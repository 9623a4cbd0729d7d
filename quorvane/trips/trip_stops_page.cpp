/*
 * Shows one trip with its stops, route and actions, and records the driver's steps. load() reads
 * trip and stops and then starts the reads of documents and route; the results go into members,
 * from which render() makes keyed entries, each with a signature of what its card shows and a
 * function to build it. m_generation names the newest load or step, and an answer that returns
 * under an older number is dropped. After a suspension the page's coroutines test a QPointer
 * before they touch a member, because the page may have been closed meanwhile.
 */
#include "quorvane/trips/trip_stops_page.h"

#include "quorvane/maps/zone_events_page.h"
#include "quorvane/trailers/trailer_deposit.h"

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trips/traffic_complete_button.h"
#include "quorvane/planning/trip_driver_button.h"
#include "quorvane/trailers/empty_movement_card.h"
#include "quorvane/trips/cargo_cancellation_button.h"
#include "quorvane/trips/daily_board.h"
#include "quorvane/trips/delivery_refusal.h"
#include "quorvane/trips/historical_road_map.h"
#include "quorvane/trips/incident_record.h"
#include "quorvane/trips/journey_schedule_page.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/trips/recorded_route_map.h"
#include "quorvane/trips/route_records.h"
#include "quorvane/trips/route_snapshot_card.h"
#include "quorvane/trip_records/stop_address_link.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/trips/stop_step.h"
#include "quorvane/trips/trip_edit_policy.h"
#include "quorvane/trips/trip_looks.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvane {

namespace {

const QString dark = QStringLiteral("#18202C");

// A label with selectable text takes mouse presses for itself. Pass false for `selectable` where
// the widget around it should get the click, as for the address in stopCard().
QLabel *line(const QString &text, const QString &style = {}, bool selectable = true)
{
    auto *label = plainLabel(text);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// An outlined action of the page, with its icon of the set (none: the words alone).
QPushButton *outlined(
    const QString &objectName, const QString &text, std::function<void()> action, const QIcon &icon = {})
{
    auto *button = outlinedButton(new QPushButton(text));
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    if (!icon.isNull()) {
        button->setIcon(icon);
        button->setIconSize(QSize(20, 20));
    }
    // The button is the context of the connection, so the action goes away with it. Actions that
    // capture the page rely on the page owning the button.
    QObject::connect(button, &QPushButton::clicked, button, std::move(action));
    return button;
}

QIcon actionIcon(const QString &name)
{
    return themedIcon(name, AppTheme::primary);
}

QWidget *card(QWidget *content, const QString &objectName = {})
{
    auto *frame = new QFrame;
    if (!objectName.isEmpty())
        frame->setObjectName(objectName);
    frame->setFrameShape(QFrame::StyledPanel);
    // The rule is aimed at the frame's object name, because a QLabel is a QFrame too and would
    // otherwise get the border as well. Without a name the rule looks for "x", and the card keeps
    // its plain panel frame.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #E3E8EF; "
                                        "border-radius: 14px; }")
                             .arg(objectName.isEmpty() ? QStringLiteral("x") : objectName));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(14, 12, 14, 12);
    column->addWidget(content);
    return frame;
}

// Gives one GPS event of the stop, such as "site_enter". It is none when `gps_automation` or the
// named entry is missing or no object, so callers can use the result as test and value in one.
std::optional<QJsonObject> gpsEvent(const QJsonObject &stop, const QString &name)
{
    const QJsonValue gps = stop.value(QStringLiteral("gps_automation"));
    if (!gps.isObject())
        return std::nullopt;
    const QJsonValue event = gps.toObject().value(name);
    if (!event.isObject())
        return std::nullopt;
    return event.toObject();
}

bool closedOrCancelled(const QString &status)
{
    return status == QLatin1String("closed") || status == QLatin1String("cancelled");
}

// A task that is done at once, for a callback that must return something to await although the
// page is gone.
QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

// m_shared is not null after this: without a reference from the opener the page makes its own
// object, so the loading code can write through it unchecked. The end of the constructor draws the
// page once without a trip and then starts the first load.
TripStopsPage::TripStopsPage(QuorvaneApi *api, QString tripId, bool traffic, bool contractor,
    std::optional<QJsonArray> initialStops, TripStopsCallbacks callbacks, TripRef shared, TripStopsTimings timings,
    QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_tripId(std::move(tripId)),
      m_traffic(traffic),
      m_contractor(contractor),
      m_initialStops(std::move(initialStops)),
      m_callbacks(std::move(callbacks)),
      m_shared(shared ? shared : std::make_shared<QJsonObject>())
{
    setObjectName(QStringLiteral("tripStopsPage"));
    // Lets the page itself hold the focus, so F5 and Escape reach keyPressEvent() even when no
    // button has it.
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("tripStopsTitleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    // Light text on the dark bar, and the title's actions (the driver change) outlined in a light line: a button's
    // own light face would hide white text. Back and reload are the bar's own buttons.
    bar->setStyleSheet(QStringLiteral("#tripStopsTitleBar { background: %1; } QLabel { color: white; }"
                                      " QToolButton { color: white; background: transparent; border: 1px solid "
                                      "rgba(255, 255, 255, 90); border-radius: 6px; padding: 4px 8px; }"
                                      " QToolButton:hover { background: rgba(255, 255, 255, 30); }")
                           .arg(dark));
    auto *row = new QHBoxLayout(bar);
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("tripStopsBack"));
    back->setIcon(themedIcon(QStringLiteral("arrow_back"), Qt::white));
    styleBarButton(back, true);
    m_back = back;
    // Pops only while this page is the current one; with another page above it, or on a second
    // click after it has left, the pop would take away the wrong page.
    connect(back, &QToolButton::clicked, this, [this]() {
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
            navigator->pop();
    });
    row->addWidget(back);
    m_title = plainLabel();
    m_title->setObjectName(QStringLiteral("tripStopsTitle"));
    QFont font = m_title->font();
    font.setBold(true);
    font.setPixelSize(18);
    m_title->setFont(font);
    row->addWidget(m_title, 1);
    m_titleActions = new QWidget;
    auto *actionsRow = new QHBoxLayout(m_titleActions);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_titleActions);
    auto *reload = new QToolButton;
    reload->setObjectName(QStringLiteral("tripStopsRefresh"));
    reload->setIcon(themedIcon(QStringLiteral("refresh"), Qt::white));
    styleBarButton(reload, true);
    m_reload = reload;
    // The returned task is dropped on purpose: a QCoro task starts when it is called and runs on
    // by itself, and load() turns the failures of its requests into the error line.
    connect(reload, &QToolButton::clicked, this, [this]() { load(); });
    row->addWidget(reload);
    layout->addWidget(bar);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("tripStopsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    content->setMaximumWidth(760);
    auto *outer = new QWidget;
    auto *centre = new QHBoxLayout(outer);
    centre->addStretch(1);
    // With 100 against 1 on either side the content gets nearly the full width until it reaches
    // its 760 pixels; the rest is then shared by both sides, which centres it.
    centre->addWidget(content, 100);
    centre->addStretch(1);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("tripStopsProgress"));
    // An equal minimum and maximum turns the bar into a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);
    m_heading = line({});
    makeHeading(m_heading, 20, 800);
    m_heading->setObjectName(QStringLiteral("tripHeading"));
    m_route = line({});
    m_route->setObjectName(QStringLiteral("tripRoute"));
    m_status = line({}, QStringLiteral("color: #5B6778;"));
    m_status->setObjectName(QStringLiteral("tripStatusLine"));
    m_errorLabel = line({}, QStringLiteral("color: #D32F2F;"));
    m_errorLabel->setObjectName(QStringLiteral("tripStopsError"));
    column->addWidget(m_heading);
    column->addWidget(m_route);
    column->addWidget(m_status);
    column->addWidget(m_errorLabel);
    m_sections = new KeyedCardColumn;
    column->addWidget(m_sections);
    column->addStretch(1);
    scroll->setWidget(outer);
    layout->addWidget(scroll, 1);

    // Redraws from the members without a new request; the language is part of each entry's
    // signature in render(), which marks the cards as changed.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });

    // shown() is the poller's test, and both of its callbacks lead to refreshTrace(), which checks
    // again on its own whether a read is due.
    m_tracePoller = new ForegroundPoller(
        timings.traceMs, [this]() { return shown(); }, [this]() { refreshTrace(); }, [this]() { refreshTrace(); },
        this);
    m_tracePoller->start();
    m_repaintTimer = new QTimer(this);
    m_repaintTimer->setInterval(timings.repaintMs);
    // Durations without an end run up to the present and so grow without any new data. The page is
    // redrawn for them only while some stop has an arrival and no finish.
    connect(m_repaintTimer, &QTimer::timeout, this, [this]() {
        const bool running = std::any_of(m_stops.cbegin(), m_stops.cend(), [](const QJsonObject &stop) {
            return present(stop, QStringLiteral("arrived_at")) && !present(stop, QStringLiteral("finished_at"));
        });
        if (running && shown())
            render();
    });
    m_repaintTimer->start();
    render();
    load();
}

TripStopsPage::~TripStopsPage()
{
    // The flag comes first: shown() and render() test it, so a call that still arrives during the
    // teardown turns back.
    m_disposed = true;
    m_tracePoller->dispose();
    m_repaintTimer->stop();
}

bool TripStopsPage::shown() const
{
    // A page not yet placed on a stack counts as shown. This matters for the first load, which
    // runs inside the constructor, before the page has been put on a stack, and would otherwise
    // return at once.
    if (m_disposed)
        return false;
    // A page that was on a navigator's stack and left it is no longer shown, even before it is deleted.
    if (!m_placed)
        return true;
    auto *stack = qobject_cast<QStackedWidget *>(parentWidget());
    return stack && stack->indexOf(const_cast<TripStopsPage *>(this)) >= 0;
}

void TripStopsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Set only when the page really sits on a navigator's stack. Used inside another widget it
    // stays unset, and shown() then holds until the page is destroyed.
    if (qobject_cast<QStackedWidget *>(parentWidget()) && Navigator::of(this))
        m_placed = true;
}

bool TripStopsPage::isCurrentRoute() const
{
    Navigator *navigator = Navigator::of(const_cast<TripStopsPage *>(this));
    // Without a navigator there is no page that could cover this one, so it counts as current and
    // keeps polling.
    if (!navigator)
        return true;
    return navigator->isCurrent(this);
}

bool TripStopsPage::tracePolls() const
{
    // The trace is polled only once a trip is known, and not in the three statuses that render()
    // treats as finished for the route.
    if (!m_trip)
        return false;
    const QString status = tripStatus(*m_trip);
    return status != QLatin1String("open") && status != QLatin1String("closed")
        && status != QLatin1String("transferred");
}

void TripStopsPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        load();
        return;
    }
    // Escape is used up only when it closes the page; otherwise the base class passes it on to the
    // parent.
    if (event->key() == Qt::Key_Escape) {
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->isCurrent(this)) {
            navigator->pop();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// ---- Loading -----------------------------------------------------------------------------------------------------

QCoro::Task<> TripStopsPage::load()
{
    if (!shown() || !m_api)
        co_return;
    QPointer<TripStopsPage> guard(this);
    // The stops handed over by the opener serve only for the very first load. A step or an earlier
    // load has raised m_generation, and the list is then read from the server.
    const bool first = m_generation == 0;
    // Two counters, because they answer different questions. m_generation also rises when a step
    // starts and tells whether this result may still be used; m_loadSerial rises only with a load
    // and tells whether a newer load is left to clear m_loading.
    const int g = ++m_generation;
    const int serial = ++m_loadSerial;
    m_loading = true;
    m_error.reset();
    render();
    QuorvaneApi *api = m_api;
    std::optional<QString> failure;
    try {
        // Started before the stops are awaited, so that both requests run at the same time; the
        // result is collected further down.
        QCoro::Task<QJsonObject> tripRead = api->get(tripPath(m_tripId));
        std::optional<QJsonArray> stops;
        if (first && m_initialStops)
            stops = *m_initialStops;
        else
            stops = co_await api->getList(tripPath(m_tripId, QStringLiteral("/stops")));
        const QJsonObject trip = co_await std::move(tripRead);
        // For example, a load starts with generation 1 and serial 1, and a step raises the
        // generation to 2. The load drops its data, but as the serial is still 1 it has to clear
        // m_loading itself.
        if (!guard || !shown() || m_generation != g) {
            if (guard && serial == m_loadSerial)
                m_loading = false; // no newer load runs: nothing else would clear it
            if (guard)
                render();
            co_return;
        }
        // Trip and stops are stored together, after both reads have succeeded, so a drawing does
        // not pair a new trip with old stops.
        m_trip = trip;
        *m_shared = trip;
        m_stops = objectList(*stops);
        // Neither read is awaited: the page is drawn with the trip at once, and each of them
        // redraws it when its answer comes. They carry g, so a later load or step makes their
        // answers void, and they catch their own failures.
        refreshDocuments(g);
        refreshRoute(g);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!guard || !shown())
        co_return;
    // A load that has been overtaken does not report its failure, yet it still clears m_loading
    // below if no other load followed it.
    if (failure && m_generation == g)
        m_error = *failure;
    if (serial == m_loadSerial)
        m_loading = false;
    render();
}

QCoro::Task<> TripStopsPage::refreshDocuments(int g)
{
    // The answer decides whether the carta button offers a download or the creation. A failed read
    // leaves the last known answer in place and appears in the page's error line.
    QPointer<TripStopsPage> guard(this);
    try {
        const QJsonArray list = co_await m_api->getList(tripPath(m_tripId, QStringLiteral("/deca/current")));
        if (!guard || !shown() || m_generation != g)
            co_return;
        m_cartaAvailable = !list.isEmpty();
    } catch (const std::exception &error) {
        if (!guard || !shown() || m_generation != g)
            co_return;
        m_error = failureText(error);
    }
    render();
}

QCoro::Task<> TripStopsPage::refreshRoute(int g)
{
    // A failure here goes into m_routeError instead of m_error, so it shows as a card with a retry
    // button in the route's place while the rest of the page stays as it is.
    QPointer<TripStopsPage> guard(this);
    try {
        const QJsonObject trace = co_await m_api->get(tripPath(m_tripId, QStringLiteral("/gps-trace")));
        if (!guard || !shown() || m_generation != g)
            co_return;
        const QJsonValue points = trace.value(QStringLiteral("points"));
        const QJsonValue black = trace.value(QStringLiteral("black_stops"));
        const QJsonValue vehicle = trace.value(QStringLiteral("vehicle"));
        // A missing or null part is taken as empty, a part of another type makes the whole answer
        // an error. All three are tested before the first member is written, so a malformed answer
        // leaves the earlier points, names and hash as they were.
        const bool wellFormed = (points.isUndefined() || points.isNull() || points.isArray())
            && (black.isUndefined() || black.isNull() || black.isArray())
            && (vehicle.isUndefined() || vehicle.isNull() || vehicle.isObject());
        if (!wellFormed)
            throw QuorvaneApiException(quorvane::tr("Respuesta inesperada del servidor."));
        m_points = points.toArray();
        m_blackStops = black.toArray();
        m_driverName = jsonText(vehicle.toObject().value(QStringLiteral("driver_name")));
        m_plate = jsonText(vehicle.toObject().value(QStringLiteral("plate")));
        m_traceHash = optionalJsonText(trace, QStringLiteral("trace_hash"));
        m_routeError.reset();
    } catch (const std::exception &error) {
        if (!guard || !shown() || m_generation != g)
            co_return;
        // The earlier points are kept, but tripGpsMap() shows the error card for as long as this
        // is set; the next good answer clears it.
        m_routeError = failureText(error);
    }
    render();
}

QCoro::Task<> TripStopsPage::refreshTrace()
{
    // The periodic read gives way to a load, to a step being recorded and to an earlier poll that
    // has not ended.
    if (m_loading || m_busy || m_traceRefreshing)
        co_return;
    if (!shown() || !ForegroundPoller::foreground() || !isCurrentRoute() || !m_api)
        co_return;
    if (!tracePolls())
        co_return;
    m_traceRefreshing = true;
    // Only read, not raised: a poll must not void a load the user has asked for, while a load or
    // step that starts during the poll makes the poll's answer outdated.
    const int g = m_generation;
    QPointer<TripStopsPage> guard(this);
    QuorvaneApi *api = m_api;
    std::optional<QString> failure;
    try {
        QCoro::Task<QJsonObject> tripRead = api->get(tripPath(m_tripId));
        const QJsonArray stops = co_await api->getList(tripPath(m_tripId, QStringLiteral("/stops")));
        const QJsonObject trip = co_await std::move(tripRead);
        if (!guard)
            co_return;
        if (!shown() || m_generation != g) {
            // The page still exists on this way out, so the flag has to be cleared here too;
            // otherwise the first test would turn away every later poll.
            m_traceRefreshing = false;
            co_return;
        }
        m_stops = objectList(stops);
        m_trip = trip;
        *m_shared = trip;
        // A poll that succeeds also takes away an older error, such as one from a connection that
        // was down for a while.
        m_error.reset();
        render();
        // Awaited here, unlike in load(): m_traceRefreshing stays set until the trace has arrived,
        // so a slow answer is not overlapped by the next poll.
        co_await refreshRoute(g);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!guard)
        co_return;
    if (failure && shown() && m_generation == g)
        m_error = *failure;
    m_traceRefreshing = false;
    render();
}

// ---- Stop step ---------------------------------------------------------------------------------------------------

QCoro::Task<> TripStopsPage::progress(QJsonObject stop, QString action)
{
    if (m_busy || !m_api)
        co_return;
    QPointer<TripStopsPage> guard(this);
    // Raised before the first suspension, so that reads already under way cannot write the state
    // from before the step over the page.
    ++m_generation;
    // The stop cards have m_busy in their signature; the redraw that follows gives the step button
    // the text "Registrando…".
    m_busy = true;
    render();
    QuorvaneApi *api = m_api;
    const QString tripId = m_tripId;
    std::optional<QString> failure;
    try {
        // The task is made apart from the co_await so that no temporary lives across the suspension.
        QCoro::Task<CartaCheck> checking
            = checkCartaBeforeStep(this, api, tripId, stop, action, [guard]() { return guard && guard->shown(); });
        const CartaCheck check = co_await std::move(checking);
        if (!guard || !shown())
            co_return;
        // Creating the carta records no step; the driver presses the button again afterwards. The
        // callback is copied so that the function being awaited does not depend on the page.
        if (check == CartaCheck::CreateCarta && m_callbacks.openDeCA) {
            const auto openDeCA = m_callbacks.openDeCA;
            co_await openDeCA();
            if (!guard)
                co_return;
        }
        // The order is post, own reload, then the opener's refresh. A failed post skips the other
        // two, while a failed reload does not stop the opener's refresh, because load() keeps its
        // failures to itself.
        if (check == CartaCheck::Record) {
            co_await postStopProgress(api, tripId, recordId(stop), action);
            if (!guard || !shown())
                co_return;
            co_await load();
            if (!guard || !shown())
                co_return;
            // The condition makes a local copy, which keeps the function alive while it runs even
            // if the opener closes this page.
            if (const auto refresh = m_callbacks.refresh) {
                co_await refresh();
                if (!guard)
                    co_return;
            }
        }
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!guard || !shown())
        co_return;
    if (failure)
        m_error = *failure;
    m_busy = false;
    render();
}

void TripStopsPage::copyStopSchedule(const QJsonObject &stop)
{
    // Empty names are left out, but the four times are always written, since time() has a word for
    // an absent one: "Cita: 07/03 09:05" may be followed by "Llegada: Pendiente".
    QStringList lines;
    const QString business = jsonText(stop.value(QStringLiteral("business_name")));
    const QString place = jsonText(stop.value(QStringLiteral("place")));
    if (!business.isEmpty())
        lines << business;
    if (!place.isEmpty())
        lines << place;
    lines << quorvane::tr("Cita: {0}", time(stop.value(QStringLiteral("appointment_at"))))
          << quorvane::tr("Llegada: {0}", time(stop.value(QStringLiteral("arrived_at"))))
          << quorvane::tr("Inicio: {0}", time(stop.value(QStringLiteral("started_at"))))
          << quorvane::tr("Fin: {0}", time(stop.value(QStringLiteral("finished_at"))));
    // The GPS entry and exit are added only when recorded; a line for an absent event would read
    // as if one were expected.
    for (const auto &[name, label] : { std::pair { QStringLiteral("site_enter"), quorvane::tr("Entrada recinto") },
             std::pair { QStringLiteral("site_exit"), quorvane::tr("Salida recinto") } }) {
        if (const auto event = gpsEvent(stop, name))
            lines << label + QStringLiteral(" · ") + jsonText(event->value(QStringLiteral("title")))
                    + QStringLiteral(": ") + time(event->value(QStringLiteral("at")));
    }
    Clipboard::setText(lines.join(QLatin1Char('\n')));
    if (shown())
        showTransientMessage(this, quorvane::tr("Copiado"));
}

// ---- Formatting --------------------------------------------------------------------------------------------------

QString TripStopsPage::time(const QJsonValue &value) const
{
    if (value.isUndefined() || value.isNull()) {
        // An absent time depends on the trip: once it is closed or cancelled none is expected any
        // more and the text is "Sin registro". In every other status, and before the trip has been
        // read, it is "Pendiente".
        const QString status = m_trip ? tripStatus(*m_trip) : QStringLiteral("scheduled");
        return closedOrCancelled(status) ? quorvane::tr("Sin registro") : quorvane::tr("Pendiente");
    }
    const QString text = jsonText(value);
    // A text that cannot be read as an ISO time is shown as it came, so the information is not
    // lost.
    const auto parsed = parseIsoDateTime(text);
    if (!parsed)
        return text;
    return parsed->toLocalTime().toString(QStringLiteral("dd/MM HH:mm"));
}

std::optional<QDateTime> TripStopsPage::parsedAt(const QJsonValue &value)
{
    return localTime(value);
}

QString TripStopsPage::hour(const QJsonValue &value)
{
    const auto parsed = parsedAt(value);
    return parsed ? parsed->toString(QStringLiteral("HH:mm")) : QStringLiteral("--:--");
}

QString TripStopsPage::duration(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end) const
{
    // The status is tested first, because an absent end otherwise stands for the present and an
    // old trip would show a duration that keeps growing. From 09:00 with no end, at 09:42, a
    // running trip gives 42 minutes and a closed one "Sin registro". Without a start the result is
    // zero.
    const QString status = m_trip ? tripStatus(*m_trip) : QStringLiteral("scheduled");
    if (closedOrCancelled(status) && !end)
        return quorvane::tr("Sin registro");
    if (!start)
        return durationText(0);
    return durationText(wholeMinutes(*start, end.value_or(Clock::now())));
}

QStringList TripStopsPage::buildTimeline(QList<std::pair<QString, bool>> *rows) const
{
    // Each text goes into the returned list and, with its mark for importance, into `rows`;
    // timelineLines() passes null there because it needs the texts alone.
    QStringList lines;
    // Sorts a copy, since the stop cards, their numbers and the test for finished earlier stops
    // rely on the order in m_stops. The sort is stable: stops with an equal `order`, or with none
    // and so 0, stay as they were.
    QList<QJsonObject> sorted = m_stops;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("order")).toDouble(0) < b.value(QStringLiteral("order")).toDouble(0);
    });
    std::optional<QDateTime> previousDeparture;
    auto add = [&](const QString &text, bool important) {
        lines << text;
        if (rows)
            rows->append({ text, important });
    };
    // A stage without a time gives no row, so what has not happened yet is left out. A time that
    // is there but cannot be read keeps its row, with "--:--" in front.
    auto row = [&](const QString &label, const QJsonValue &at, const std::optional<QString> &elapsed, bool important) {
        if (at.isUndefined() || at.isNull())
            return;
        QString text = hour(at) + QStringLiteral("  ") + label;
        if (elapsed)
            text += QStringLiteral(" · ") + *elapsed;
        add(text, important);
    };
    for (const QJsonObject &stop : sorted) {
        const QString kind = stopKind(stop);
        // Such a stop adds no rows and leaves previousDeparture alone, so the travel time runs
        // from the stop before it to the one after it.
        if (kind == QLatin1String("other"))
            continue;
        const bool load = kind == QLatin1String("load");
        const auto siteEnter = gpsEvent(stop, QStringLiteral("site_enter"));
        const auto dockEnter = gpsEvent(stop, QStringLiteral("dock_enter"));
        const auto dockExit = gpsEvent(stop, QStringLiteral("dock_exit"));
        const auto siteExit = gpsEvent(stop, QStringLiteral("site_exit"));
        const auto arrival = parsedAt(stop.value(QStringLiteral("arrived_at")));
        // A GPS dock entry takes the place of the recorded start, and below a GPS site exit that
        // of the recorded finish, both for the row and for the durations reckoned from it. The
        // arrival is always the recorded one.
        const QJsonValue startValue
            = dockEnter ? dockEnter->value(QStringLiteral("at")) : stop.value(QStringLiteral("started_at"));
        const QJsonValue departureValue
            = siteExit ? siteExit->value(QStringLiteral("at")) : stop.value(QStringLiteral("finished_at"));
        const auto operationStart = parsedAt(startValue);
        const auto departure = parsedAt(departureValue);
        // Needs both ends, so the first stop has no travel time. Leaving one stop at 10:50 and
        // arriving at the next at 12:20 gives 90 minutes.
        if (arrival && previousDeparture)
            add(quorvane::tr("Duración trayecto: {0}", duration(previousDeparture, arrival)), false);
        row(stopStageLabel(StopAction::arrived, load), stop.value(QStringLiteral("arrived_at")), std::nullopt, true);
        // With no start of the operation yet, duration() lets the wait run up to the present.
        if (arrival)
            add(load ? quorvane::tr("Espera carga: {0}", duration(arrival, operationStart))
                     : quorvane::tr("Espera descarga: {0}", duration(arrival, operationStart)),
                false);
        if (siteEnter)
            row(quorvane::tr("Entrada recinto") + QStringLiteral(" · ")
                    + jsonText(siteEnter->value(QStringLiteral("title"))),
                siteEnter->value(QStringLiteral("at")), std::nullopt, false);
        // The operation time is attached only when its start can be read; without one duration()
        // would report zero. While there is no departure it keeps running.
        row(dockEnter ? quorvane::tr("Entrada muelle · GPS") : stopStageLabel(StopAction::start, load), startValue,
            operationStart ? std::optional<QString>(quorvane::tr("Operación: {0}", duration(operationStart, departure)))
                           : std::nullopt,
            false);
        if (dockExit)
            row(quorvane::tr("Salida muelle · GPS"), dockExit->value(QStringLiteral("at")), std::nullopt, false);
        row(siteExit ? quorvane::tr("Salida recinto") + QStringLiteral(" · ")
                    + jsonText(siteExit->value(QStringLiteral("title")))
                     : stopStageLabel(StopAction::finish, load),
            departureValue, std::nullopt, false);
        // A stop without a departure leaves the earlier value, so the next travel time counts from
        // the last departure known.
        if (departure)
            previousDeparture = departure;
    }
    return lines;
}

QStringList TripStopsPage::timelineLines() const
{
    return buildTimeline(nullptr);
}

// ---- Screen ------------------------------------------------------------------------------------------------------

bool TripStopsPage::movement() const
{
    return m_trip && isEmptyTrailerMovement(*m_trip, m_stops);
}

QCoro::Task<> TripStopsPage::reloadThenRefresh()
{
    QPointer<TripStopsPage> guard(this);
    // Copied before the wait. The opener is refreshed after the page's own reload, and also when
    // that reload failed.
    const auto refresh = m_callbacks.refresh;
    co_await load();
    if (guard && shown() && refresh)
        co_await refresh();
}

QCoro::Task<> TripStopsPage::afterAction(std::function<QCoro::Task<>()> action, bool refreshAfter)
{
    // The action is a parameter taken by value, so it lives in the coroutine and survives the
    // button that started it. An empty action leads straight to the reload, which picks up
    // whatever the opened screen has changed.
    QPointer<TripStopsPage> guard(this);
    if (action)
        co_await action();
    if (!guard || !shown())
        co_return;
    if (refreshAfter)
        co_await reloadThenRefresh();
    else
        co_await load();
}

void TripStopsPage::render()
{
    // Brings the whole page in line with the members and may be called at any time: after reads,
    // by the repaint timer or on a change of language. The fixed widgets get new texts and
    // visibility; the cards are only described here as entries and handed to m_sections at the
    // end.
    if (m_disposed)
        return;
    ++m_renders;
    const bool isMovement = movement();
    const QString status = m_trip ? tripStatus(*m_trip) : QStringLiteral("scheduled");
    m_title->setText(isMovement ? quorvane::tr("Traslado de remolque vacío") : quorvane::tr("Detalles del viaje"));
    m_back->setToolTip(plainToolTip(quorvane::tr("Atrás")));
    m_back->setAccessibleName(quorvane::tr("Atrás"));
    m_reload->setToolTip(plainToolTip(quorvane::tr("Actualizar")));
    m_reload->setAccessibleName(quorvane::tr("Actualizar"));
    m_progress->setVisible(m_loading);

    // The driver change of traffic, on a scheduled trip.
    const bool changesDriver = m_traffic && m_trip && status == QLatin1String("scheduled");
    const QJsonObject driverTrip = changesDriver ? *m_trip : QJsonObject();
    // The button holds a copy of the trip, so a changed trip needs a new button, though not while
    // the old one is busy. Once the trip is no longer scheduled it goes in either case.
    // deleteLater() is needed because this drawing can be the result of the button's own callback.
    if (m_driverButton && (!changesDriver || (driverTrip != m_driverButtonTrip && !m_driverButton->busy()))) {
        m_driverButton->hide();
        m_driverButton->deleteLater();
        m_driverButton = nullptr;
    }
    if (changesDriver && !m_driverButton) {
        QPointer<TripStopsPage> guard(this);
        // Holds the page only through a guard, since the page may be closed before the driver has
        // been changed; the callback then returns a task that has nothing to do.
        auto changed = [guard]() -> QCoro::Task<> {
            if (guard)
                return guard->reloadThenRefresh();
            return []() -> QCoro::Task<> { co_return; }();
        };
        m_driverButton = new TripDriverButton(m_api, driverTrip, changed);
        m_driverButton->setObjectName(QStringLiteral("tripDriverButton"));
        m_titleActions->layout()->addWidget(m_driverButton);
        m_driverButtonTrip = driverTrip;
    }

    if (m_trip) {
        QString heading;
        if (isMovement) {
            heading = quorvane::tr("Traslado de remolque vacío");
        } else {
            const QJsonValue references = m_trip->value(QStringLiteral("references"));
            QString joined;
            // A list of references takes precedence over the single `reference`: the list ["A1",
            // "B2"] gives "Viaje A1 · B2".
            if (references.isArray()) {
                QStringList parts;
                for (const QJsonValue &r : references.toArray())
                    parts << jsonText(r);
                joined = parts.join(QStringLiteral(" · "));
            } else {
                joined = jsonText(m_trip->value(QStringLiteral("reference")));
            }
            heading = quorvane::tr("Viaje {0}", joined);
        }
        m_heading->setText(heading);
        m_route->setText(jsonText(m_trip->value(QStringLiteral("origin"))) + QStringLiteral(" → ")
            + jsonText(m_trip->value(QStringLiteral("destination"))));
        // The movement is tested before the statuses: closed, open and transferred all read
        // "Registrado en la jornada" there, while a cancelled movement falls through to the common
        // wording.
        QString statusText;
        if (isMovement
            && (status == QLatin1String("closed") || status == QLatin1String("open")
                || status == QLatin1String("transferred")))
            statusText = quorvane::tr("Registrado en la jornada");
        else if (status == QLatin1String("open"))
            statusText = quorvane::tr("Viaje abierto · Pendiente de albarán");
        else if (status == QLatin1String("closed"))
            statusText = quorvane::tr("Cerrado");
        else if (status == QLatin1String("cancelled"))
            statusText = quorvane::tr("Cancelado");
        else if (status == QLatin1String("transferred"))
            statusText = quorvane::tr("Tramo archivado · El transporte continúa con otro viaje");
        else
            statusText = quorvane::tr("Programado / En curso");
        m_status->setText(statusText);
    }
    m_heading->setVisible(m_trip.has_value());
    m_route->setVisible(m_trip.has_value());
    m_status->setVisible(m_trip.has_value());
    m_errorLabel->setVisible(m_error.has_value());
    if (m_error)
        m_errorLabel->setText(UiStrings::serverError(*m_error));

    const QString language = UiStrings::currentLanguage;
    const QJsonObject tripJson = m_trip.value_or(QJsonObject());
    QList<KeyedCardColumn::Entry> entries;
    // Puts the language into every signature, because the build functions translate their texts.
    // What a build function reads from the members has to be in its signature when it can change,
    // or an old card could stay; an entry with an empty signature changes with the language alone.
    auto add = [&](const QString &key, QJsonValue signature, std::function<QWidget *()> build) {
        QJsonObject s { { QStringLiteral("l"), language }, { QStringLiteral("s"), signature } };
        entries.append({ key, s, std::move(build) });
    };

    if (m_traffic && m_callbacks.showIncidents)
        add(QStringLiteral("tripIncidentsButton"), QJsonValue(), [this]() {
            return outlined(
                QStringLiteral("tripIncidents"), quorvane::tr("Incidencias del viaje"),
                [this]() { afterAction(m_callbacks.showIncidents, false); }, IncidentPulseIcon::stillIcon());
        });
    if (m_trip) {
        const bool hasDeposit = m_trip->value(QStringLiteral("deposit")).isObject();
        // A recorded deposit is shown to every viewer. Without one the card appears only outside
        // the traffic view and while the trip is in progress.
        if (hasDeposit || (!m_traffic && status == QLatin1String("in_progress")))
            add(QStringLiteral("trailerDepositCard"),
                QJsonObject { { QStringLiteral("d"), m_trip->value(QStringLiteral("deposit")) } }, [this]() {
                    QPointer<TripStopsPage> self(this);
                    return new TrailerDepositCard(
                        m_api, *m_trip,
                        [self]() { return self ? self->load() : []() -> QCoro::Task<> { co_return; }(); }, !m_traffic);
                });
    }
    add(QStringLiteral("scheduleButton"), QJsonValue(), [this]() {
        return outlined(
            QStringLiteral("tripSchedule"), quorvane::tr("Ver horario"),
            [this]() { JourneySchedulePage::open(this, m_api, m_tripId); }, actionIcon(QStringLiteral("schedule")));
    });

    // The recorded route.
    {
        const bool finished = status == QLatin1String("open") || status == QLatin1String("closed")
            || status == QLatin1String("transferred");
        const int samples = int(routeSamples(m_points).size());
        // Counts no further than 2, because tripGpsMap() only tells none, one and several samples
        // apart. Growing from 3 to 40 points with the same hash leaves the signature equal; the
        // new points reach the map through setRecorded() at the end of render().
        const QJsonObject signature { { QStringLiteral("e"), m_routeError ? *m_routeError : QString() },
            { QStringLiteral("n"), std::min(samples, 2) }, { QStringLiteral("f"), finished },
            { QStringLiteral("h"), m_traceHash ? *m_traceHash : QString() } };
        // A trip still under way with neither points nor an error gets no entry, while a finished
        // one does, if only to say that no GPS data exists.
        if (m_routeError || samples > 0 || finished)
            add(QStringLiteral("tripGpsMap"), signature, [this]() { return tripGpsMap(); });
    }
    if (!isMovement) {
        QList<std::pair<QString, bool>> rows;
        buildTimeline(&rows);
        if (!rows.isEmpty()) {
            // The texts themselves are the signature, so a running duration changes it as soon as
            // its wording differs, and a redraw by the timer shows the new value.
            QJsonArray signature;
            for (const auto &[text, important] : rows)
                signature.append(text);
            add(QStringLiteral("journeyTimeline"), signature, [this]() { return journeyTimeline(); });
        }
    }
    add(QStringLiteral("zoneEventsButton"), QJsonValue(), [this]() {
        return outlined(
            QStringLiteral("tripZoneEvents"), quorvane::tr("Llegadas y salidas automáticas"),
            [this]() {
                Navigator::pushOver(this,
                    new ZoneEventsPage(m_api, tripPath(m_tripId, QStringLiteral("/zone-events")),
                        quorvane::tr("Llegadas y salidas GPS"), false));
            },
            actionIcon(QStringLiteral("fence")));
    });
    if (m_trip && !isMovement) {
        add(QStringLiteral("cargoCancellation"),
            QJsonArray { status, m_trip->value(QStringLiteral("trailer_plate")),
                m_trip->value(QStringLiteral("cancellation_reason")) },
            [this]() {
                return new CargoCancellationButton(
                    m_api, *m_trip, m_traffic, true, [guard = QPointer<TripStopsPage>(this)]() {
                        return guard ? guard->reloadThenRefresh() : []() -> QCoro::Task<> { co_return; }();
                    });
            });
        // The status and the role are the two values of the trip that completionOffered() tests.
        // The button makes that decision only in its constructor, so a change of either calls for
        // a new one.
        if (m_traffic)
            add(QStringLiteral("trafficComplete"),
                QJsonArray { status, m_trip->value(QStringLiteral("assigned_member_role")) }, [this]() {
                    return new TrafficCompleteButton(m_api, *m_trip, true, [guard = QPointer<TripStopsPage>(this)]() {
                        return guard ? guard->reloadThenRefresh() : []() -> QCoro::Task<> { co_return; }();
                    });
                });
    }
    if (m_trip) {
        const QString note = jsonText(m_trip->value(QStringLiteral("closing_note"))).trimmed();
        if (!note.isEmpty())
            add(QStringLiteral("closingNote"), QJsonValue(note), [this, note]() {
                auto *box = new QWidget;
                auto *column = new QVBoxLayout(box);
                column->setContentsMargins(0, 0, 0, 0);
                column->addWidget(line(quorvane::tr("Observaciones de cierre"), QStringLiteral("font-weight: bold;")));
                column->addWidget(line(note));
                return card(box, QStringLiteral("closingNoteCard"));
            });
    }
    if (isMovement) {
        // A movement has one card for the whole trip in place of a card per stop, so its signature
        // holds the complete trip and all stops.
        add(QStringLiteral("emptyMovementCard"),
            QJsonObject { { QStringLiteral("t"), tripJson }, { QStringLiteral("s"), objectArray(m_stops) } }, [this]() {
                auto *movement = new EmptyMovementCard({}, m_trip.value_or(QJsonObject()), m_stops);
                movement->setObjectName(QStringLiteral("emptyMovement"));
                return movement;
            });
    } else {
        const std::optional<QJsonObject> trip = m_trip;
        for (int i = 0; i < m_stops.size(); ++i) {
            const QJsonObject stop = m_stops[i];
            // True for the first stop, else only if all stops before it are finished. It belongs
            // in the signature because finishing stop 1 gives stop 2 its button, although the data
            // of stop 2 has not changed.
            bool previousFinished = true;
            for (int j = 0; j < i; ++j)
                previousFinished = previousFinished && present(m_stops[j], QStringLiteral("finished_at"));
            const QJsonObject signature { { QStringLiteral("stop"), stop }, { QStringLiteral("i"), i },
                { QStringLiteral("busy"), m_busy }, { QStringLiteral("status"), status },
                { QStringLiteral("deposit"), tripJson.value(QStringLiteral("deposit")) },
                { QStringLiteral("previous"), previousFinished } };
            const QString id = recordId(stop);
            // A stop without an id uses its index, which keeps the keys of several such stops
            // apart.
            add(QStringLiteral("stop-card-") + (id.isEmpty() ? QString::number(i) : id), signature,
                [this, stop, i]() { return stopCard(stop, i); });
        }
    }
    if (!m_traffic && m_callbacks.reportIncident && status == QLatin1String("in_progress") && m_trip)
        add(QStringLiteral("reportIncident"), QJsonValue(), [this]() {
            return outlined(
                QStringLiteral("tripReportIncident"), quorvane::tr("Incidencias"),
                [this]() { afterAction(m_callbacks.reportIncident, false); }, IncidentPulseIcon::stillIcon());
        });
    if (m_trip && !isMovement) {
        if (m_traffic && m_callbacks.editTrip && canEditTrafficTrip(status))
            add(QStringLiteral("editTrip"), QJsonValue(), [this]() {
                return outlined(
                    QStringLiteral("tripEdit"), quorvane::tr("Editar viaje"),
                    [this]() {
                        if (!m_trip)
                            return;
                        // Callback and trip are copied at the click: the editor gets the trip as
                        // it is then, and a later reload that replaces m_trip does not affect it.
                        const auto edit = m_callbacks.editTrip;
                        const QJsonObject trip = *m_trip;
                        afterAction([edit, trip]() { return edit(trip); }, false);
                    },
                    actionIcon(QStringLiteral("edit")));
            });
        // Text and icon both depend on whether a carta exists, so that answer is the signature.
        add(QStringLiteral("cartaButton"), QJsonValue(m_cartaAvailable), [this]() {
            return outlined(
                QStringLiteral("tripCarta"),
                m_cartaAvailable ? quorvane::tr("Descargar carta de porte") : quorvane::tr("Generar carta de porte"),
                [this]() { afterAction(m_callbacks.openDeCA, false); },
                actionIcon(m_cartaAvailable ? QStringLiteral("download") : QStringLiteral("description")));
        });
        add(QStringLiteral("albaranButton"), QJsonValue(), [this]() {
            return outlined(
                QStringLiteral("tripAlbaran"), quorvane::tr("Ver albarán"),
                [this]() {
                    if (m_callbacks.openAlbaran)
                        m_callbacks.openAlbaran();
                },
                actionIcon(QStringLiteral("description")));
        });
        // Traffic has this button in every status, all others only once the trip is closed.
        if (status == QLatin1String("closed") || m_traffic)
            add(QStringLiteral("invoiceButton"), QJsonValue(), [this]() {
                return outlined(
                    QStringLiteral("tripInvoice"), quorvane::tr("Factura · Descargar cuando esté pagada"),
                    [this]() {
                        if (m_callbacks.openInvoice)
                            m_callbacks.openInvoice();
                    },
                    actionIcon(QStringLiteral("receipt_long")));
            });
    }
    if (m_contractor && m_trip && status == QLatin1String("open"))
        add(QStringLiteral("closeTrip"), QJsonValue(), [this]() {
            auto *box = new QWidget;
            auto *column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            auto *close = stepButton(
                outlined(QStringLiteral("tripClose"), quorvane::tr("Cerrar viaje · Adjuntar albarán"), [this]() {
                    // An absent callback is passed on as an empty action, which afterAction()
                    // skips. Wrapped in the lambda it would look present, and calling it would
                    // throw.
                    const auto closeTrip = m_callbacks.closeTrip;
                    const QString id = m_tripId;
                    afterAction(closeTrip ? std::function<QCoro::Task<>()>([closeTrip, id]() { return closeTrip(id); })
                                          : std::function<QCoro::Task<>()>(),
                        false);
                }));
            close->setIcon(themedIcon(QStringLiteral("upload"), Qt::white));
            column->addWidget(close);
            auto *later = textButton(new QPushButton(quorvane::tr("Más tarde · Mantener viaje abierto")));
            later->setObjectName(QStringLiteral("tripLater"));
            later->setAutoDefault(false);
            connect(later, &QPushButton::clicked, this, [this]() {
                if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
                    navigator->pop();
            });
            column->addWidget(later);
            return box;
        });
    m_sections->sync(entries);
    // Done after sync(), so that a map built for this drawing gets the points as well as one that
    // was kept.
    if (m_roadMap)
        m_roadMap->setRecorded(m_points, m_blackStops);
}

QWidget *TripStopsPage::tripGpsMap()
{
    // Picks the first case that fits: an error, no samples, the snapshot, else the map. The
    // snapshot needs a finished trip, at least two samples and a trace hash; a finished trip that
    // lacks the hash or has a single sample gets the map.
    const QString status = m_trip ? tripStatus(*m_trip) : QStringLiteral("scheduled");
    const bool finished = status == QLatin1String("open") || status == QLatin1String("closed")
        || status == QLatin1String("transferred");
    const int samples = int(routeSamples(m_points).size());
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    if (m_routeError) {
        column->addWidget(line(quorvane::tr("No se pudo cargar la ruta GPS.")));
        auto *retry = textButton(new QPushButton(quorvane::tr("Reintentar")));
        retry->setObjectName(QStringLiteral("routeRetry"));
        retry->setAutoDefault(false);
        connect(retry, &QPushButton::clicked, this, [this]() { load(); });
        column->addWidget(retry, 0, Qt::AlignLeft);
        return card(box, QStringLiteral("routeErrorCard"));
    }
    if (samples == 0) {
        column->addWidget(line(quorvane::tr("No hay datos GPS registrados para crear una imagen de esta ruta.")));
        return card(box, QStringLiteral("routeEmptyCard"));
    }
    if (finished && samples >= 2 && m_traceHash) {
        RouteSnapshotCardInputs inputs;
        inputs.api = m_api;
        inputs.tripId = m_tripId;
        inputs.traceHash = *m_traceHash;
        inputs.driverName = m_driverName;
        inputs.plate = m_plate;
        inputs.points = m_points;
        inputs.blackStops = m_blackStops;
        column->addWidget(new RouteSnapshotCard(std::move(inputs)));
        return card(box, QStringLiteral("routeSnapshotSection"));
    }
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(line(quorvane::tr("Ruta GPS registrada"), QStringLiteral("font-weight: bold;")), 1);
    titleRow->addWidget(satelliteViewButton());
    column->addLayout(titleRow);
    HistoricalRoadMapInputs inputs;
    inputs.api = m_api;
    inputs.tripId = m_tripId;
    inputs.driverName = m_driverName;
    inputs.plate = m_plate;
    inputs.points = m_points;
    inputs.blackStops = m_blackStops;
    auto *map = new HistoricalRoadMap(std::move(inputs));
    map->setFixedHeight(300);
    // Remembered so that render() can hand over later points. The snapshot card above receives its
    // points only when it is built.
    m_roadMap = map;
    column->addWidget(map);
    if (finished && samples == 1)
        column->addWidget(line(quorvane::tr("Solo se registró un punto GPS; no se puede reconstruir el trayecto.")));
    return card(box, QStringLiteral("routeMapCard"));
}

QWidget *TripStopsPage::journeyTimeline()
{
    // Computed anew from the same members, because this function runs only when the card is built
    // and render() keeps its rows to itself.
    QList<std::pair<QString, bool>> rows;
    buildTimeline(&rows);
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("journeyTimeline"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    QLabel *title = line(quorvane::tr("Cronología del viaje"));
    makeHeading(title, 16);
    column->addWidget(title);
    for (const auto &[text, important] : rows) {
        // Important rows are larger and extra bold (15.5 against 14).
        auto *label = line(text);
        makeHeading(label, important ? 15.5 : 14, important ? 800 : 400);
        label->setObjectName(QStringLiteral("timelineRow"));
        column->addWidget(label);
    }
    return card(box, QStringLiteral("timelineCard"));
}

QWidget *TripStopsPage::stopCard(const QJsonObject &stop, int index)
{
    // Besides the stop, the card depends on the trip's status, its deposit, m_busy and the stops
    // before it. All of these are in the signature render() gives it, and anything further that is
    // read here and can change has to be added there.
    const QString kind = stopKind(stop);
    // This reference marks a trailer pickup whatever the stop's kind. It changes only the wording
    // of the title and the step; the action itself comes from nextStopAction() as for any other
    // stop.
    const bool pickup = jsonText(stop.value(QStringLiteral("reference"))) == QLatin1String("RECOGIDA_REMOLQUE");
    const QString cardLabel = pickup      ? quorvane::tr("Recogida de remolque")
        : kind == QLatin1String("load")   ? quorvane::tr("Carga")
        : kind == QLatin1String("unload") ? quorvane::tr("Descarga")
                                          : quorvane::tr("Parada");
    const bool arrived = present(stop, QStringLiteral("arrived_at"));
    const bool finished = present(stop, QStringLiteral("finished_at"));
    const bool refused = refusalActive(stop);
    const QString status = m_trip ? tripStatus(*m_trip) : QStringLiteral("scheduled");
    bool previousFinished = true;
    // The second bound covers a list that has become shorter than the index the card was asked
    // for.
    for (int j = 0; j < index && j < m_stops.size(); ++j)
        previousFinished = previousFinished && present(m_stops[j], QStringLiteral("finished_at"));
    const bool blockedStatus = status == QLatin1String("closed") || status == QLatin1String("cancelled")
        || status == QLatin1String("open") || status == QLatin1String("paused")
        || status == QLatin1String("transferred");
    // The step is for the driver's view only, and the stops have to be finished in order: with
    // stop 1 finished and stop 2 still open, stop 3 shows no button. A trailer in deposit blocks
    // the step at every stop.
    const bool stepAllowed = !m_traffic && !tripInDeposit(m_trip) && previousFinished && !blockedStatus;
    const auto action = nextStopAction(stop);
    QString stepLabel;
    if (pickup || kind == QLatin1String("other")) {
        const QString lower = cardLabel.toLower();
        // With no action left the wording falls back to the finish, but it is not shown, since the
        // button further down needs an action.
        const QString a = action.value_or(StopAction::finish);
        stepLabel = a == StopAction::arrived ? quorvane::tr("Llegada {0}", lower)
            : a == StopAction::start         ? quorvane::tr("Entrada {0}", lower)
                                             : quorvane::tr("Salida {0}", lower);
    } else {
        stepLabel = stopStageLabel(action.value_or(StopAction::finish), kind == QLatin1String("load"));
    }

    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    auto *badge = plainLabel();
    badge->setObjectName(QStringLiteral("stopBadge"));
    badge->setFixedSize(30, 30);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(themedIcon(finished ? QStringLiteral("check") : QStringLiteral("location_on"),
        finished ? QColor(0x26, 0x73, 0x4F) : QColor(0x12, 0x79, 0xC8))
                         .pixmap(18, 18));
    // A radius of 15 makes the badge of 30 by 30 pixels a circle.
    badge->setStyleSheet(finished ? QStringLiteral("background: #E3F6EA; color: #26734F; border-radius: 15px;")
                                  : QStringLiteral("background: #E3F0FD; color: #1279C8; border-radius: 15px;"));
    header->addWidget(badge);
    auto *title = line(quorvane::tr("Parada {0} · {1}", index + 1, cardLabel), QStringLiteral("font-weight: bold;"));
    title->setObjectName(QStringLiteral("stopTitle"));
    header->addWidget(title, 1);
    auto *copy = iconButton(new QPushButton, QStringLiteral("content_copy"), quorvane::tr("Copiar horario"));
    copy->setObjectName(QStringLiteral("copyStopSchedule"));
    copy->setAutoDefault(false);
    // The handler keeps its own copy of the stop; as the stop is part of the card's signature,
    // changed times come with a new card and a new copy.
    connect(copy, &QPushButton::clicked, this, [this, stop]() { copyStopSchedule(stop); });
    header->addWidget(copy);
    column->addLayout(header);

    auto *address = new QWidget;
    auto *addressColumn = new QVBoxLayout(address);
    addressColumn->setContentsMargins(0, 0, 0, 0);
    const QString business = jsonText(stop.value(QStringLiteral("business_name")));
    if (!business.trimmed().isEmpty())
        addressColumn->addWidget(line(business, QStringLiteral("font-weight: bold;"), false));
    addressColumn->addWidget(
        line(jsonText(stop.value(QStringLiteral("place"))), QStringLiteral("color: #1279C8;"), false));
    // The link wraps name and place together, which is why both labels above are made without text
    // selection. The place alone is what the link is given as its address.
    column->addWidget(new StopAddressLink(jsonText(stop.value(QStringLiteral("place"))), address));

    const QString dock = jsonText(stop.value(QStringLiteral("dock")));
    if (!dock.isEmpty())
        column->addWidget(iconTextLine(QStringLiteral("warehouse"), line(quorvane::tr("Muelle: {0}", dock))));
    const QString reference = jsonText(stop.value(QStringLiteral("reference")));
    if (!reference.isEmpty())
        column->addWidget(line(quorvane::tr("Referencia: {0}", reference)));
    const QString phone = jsonText(stop.value(QStringLiteral("warehouse_phone")));
    if (!phone.isEmpty())
        column->addWidget(line(quorvane::tr("Teléfono de almacén: {0}", phone)));
    const QString notes = jsonText(stop.value(QStringLiteral("notes")));
    if (!notes.isEmpty())
        column->addWidget(line(notes, QStringLiteral("color: #6B7280;")));
    QWidget *divider = cardDivider();
    column->addWidget(divider);
    // The lines follow the course of the visit: the GPS entry stands between arrival and start,
    // the GPS exit after the finish. Absent times still get their line, absent GPS events do not.
    QStringList times;
    times << quorvane::tr("Cita: {0}", time(stop.value(QStringLiteral("appointment_at"))))
          << quorvane::tr("Llegada: {0}", time(stop.value(QStringLiteral("arrived_at"))));
    if (const auto event = gpsEvent(stop, QStringLiteral("site_enter")))
        times << quorvane::tr("Entrada recinto") + QStringLiteral(" · ")
                + jsonText(event->value(QStringLiteral("title"))) + QStringLiteral(": ")
                + time(event->value(QStringLiteral("at")));
    times << quorvane::tr("Inicio: {0}", time(stop.value(QStringLiteral("started_at"))))
          << quorvane::tr("Fin: {0}", time(stop.value(QStringLiteral("finished_at"))));
    if (const auto event = gpsEvent(stop, QStringLiteral("site_exit")))
        times << quorvane::tr("Salida recinto") + QStringLiteral(" · ")
                + jsonText(event->value(QStringLiteral("title"))) + QStringLiteral(": ")
                + time(event->value(QStringLiteral("at")));
    // The delay here and the wait below are shown as received, not worked out from the times
    // above.
    if (present(stop, QStringLiteral("late_minutes")))
        times << quorvane::tr(
            "Retraso respecto a la cita: {0} min", jsonText(stop.value(QStringLiteral("late_minutes"))));
    if (present(stop, QStringLiteral("waiting_minutes")))
        times << quorvane::tr(
            "Espera antes de muelle: {0} min", jsonText(stop.value(QStringLiteral("waiting_minutes"))));
    auto *timesLabel = line(times.join(QLatin1Char('\n')));
    timesLabel->setObjectName(QStringLiteral("stopTimes"));
    column->addWidget(timesLabel);

    if (kind == QLatin1String("unload")) {
        // A refusal is possible only between the arrival and the finish of an unloading, in a
        // scheduled or running trip whose trailer is not in deposit. The control is added even
        // when it is not, and is given the existing record, if there is one.
        const bool refusalAllowed = arrived && !finished
            && (status == QLatin1String("scheduled") || status == QLatin1String("in_progress"))
            && !tripInDeposit(m_trip);
        const QJsonValue record = stop.value(QStringLiteral("delivery_refusal"));
        QPointer<TripStopsPage> guard(this);
        column->addWidget(new DeliveryRefusalControl(m_api, m_tripId, recordId(stop), m_traffic, refusalAllowed,
            record.isObject() ? std::optional<QJsonObject>(record.toObject()) : std::nullopt,
            [guard]() { return guard ? guard->reloadThenRefresh() : nothing(); }));
    }
    // An active refusal takes the step away even where order and status would allow it.
    if (stepAllowed && action && !refused) {
        auto *step = stepButton(new QPushButton(m_busy ? quorvane::tr("Registrando…") : stepLabel));
        step->setObjectName(QStringLiteral("stopStep"));
        step->setProperty("action", *action);
        step->setAutoDefault(false);
        step->setIcon(themedIcon(QStringLiteral("check"), Qt::white));
        step->setIconSize(QSize(20, 20));
        // The action is fixed when the card is built; once a step is recorded, the reloaded stop
        // brings a new card with the next action. Clicks during a recording are ignored here, and
        // progress() tests the flag once more.
        const QString stepAction = *action;
        connect(step, &QPushButton::clicked, this, [this, stop, stepAction]() {
            if (!m_busy)
                progress(stop, stepAction);
        });
        column->addWidget(step, 0, Qt::AlignLeft);
    }
    return card(box, QStringLiteral("stopCard"));
}

} // namespace quorvane
