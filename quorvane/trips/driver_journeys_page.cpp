/*
 * Builds the driver's page for one day and keeps its trip cards in step with the backend. reload()
 * lets one runLoad() run at a time, and that load publishes into m_dayTrips, m_upcomingTrips and
 * m_stopsByTrip, first the day's trips and then the upcoming ones and missing stops. render()
 * turns these fields into keyed card entries, each with a signature and a builder. Recording a
 * stop step or saving a new order raises m_generation, which keeps an older load from publishing
 * over it. Coroutines hold a QPointer to the page and test it after each suspension before they
 * touch a member.
 */
#include "quorvane/trips/driver_journeys_page.h"

#include "quorvane/trailers/trailer_deposit.h"
#include "quorvane/trailers/empty_movement_card.h"
#include "quorvane/trailers/trailer_handover_actions.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/maps/zone_events_page.h"
#include "quorvane/trailers/trailer_glyphs.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/object_list.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/offer_texts.h"
#include "quorvane/core/same_ui_data.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/trailers/deposits_page.h"
#include "quorvane/trips/cargo_cancellation_button.h"
#include "quorvane/trips/daily_board.h"
#include "quorvane/trips/incident_record.h"
#include "quorvane/trips/journey_schedule_page.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/trips/stop_step.h"
#include "quorvane/trips/trip_looks.h"
#include "quorvane/trips/trip_work_order.h"
#include "quorvane/ui/activity_badge.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace quorvane {

namespace {

const QString dark = QStringLiteral("#18202C");
const QString barButton = QStringLiteral("#253143");
// The shift's start colour, as the shift control shows it.
const QColor shiftStartColour { 0x2E, 0x7D, 0x32 };
// How far a row button's words stand from its edge: the rows that lay out labels of their own keep to it.
constexpr int rowInset = 10;

// The text can be selected with the mouse, so this label takes clicks itself. It suits lines that
// stand directly on a card; the clickable rows use plainLabel() instead, which lets the press
// reach the button underneath.
QLabel *textLabel(const QString &text, const QString &style = {}, const QString &objectName = {})
{
    auto *label = plainLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

// The style names the frame's object because QLabel is a QFrame too: a bare QFrame selector would
// draw the white box and border around the labels inside as well. The content becomes a child of
// the frame, and the frame has no parent until the caller puts it in a layout.
QWidget *softCard(QWidget *content, const QString &objectName)
{
    auto *frame = new QFrame;
    frame->setObjectName(objectName);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #E3E8EF; "
                                        "border-radius: 16px; }")
                             .arg(objectName));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(15, 12, 15, 12);
    column->addWidget(content);
    return frame;
}

// A status without a text of its own is shown as the backend sent it. The words are looked up at
// each call, so a card built after a language change has the new ones.
QString statusText(const QString &status)
{
    if (status == QLatin1String("scheduled"))
        return quorvane::tr("Asignado");
    if (status == QLatin1String("in_progress"))
        return quorvane::tr("En curso");
    if (status == QLatin1String("paused"))
        return quorvane::tr("En pausa");
    if (status == QLatin1String("open"))
        return quorvane::tr("Viaje abierto");
    if (status == QLatin1String("closed"))
        return quorvane::tr("Cerrado");
    if (status == QLatin1String("cancelled"))
        return quorvane::tr("Cancelado");
    if (status == QLatin1String("transferred"))
        return quorvane::tr("Transporte continuado");
    return status;
}

// The result must stay in the six-digit "#RRGGBB" form, because journeyCard() puts an alpha value
// in front of the digits to get the badge's background. "transferred" and unknown statuses share
// the last colour.
QString badgeColour(const QString &status)
{
    if (status == QLatin1String("scheduled"))
        return QStringLiteral("#495CCF");
    if (status == QLatin1String("in_progress"))
        return QStringLiteral("#1279C8");
    if (status == QLatin1String("paused") || status == QLatin1String("open"))
        return QStringLiteral("#B16A18");
    if (status == QLatin1String("closed"))
        return QStringLiteral("#26734F");
    if (status == QLatin1String("cancelled"))
        return QStringLiteral("#F44336");
    return QStringLiteral("#2E9CF8");
}

// A value that gives no time becomes "--:--", so an itinerary row keeps its time column when an
// appointment is missing.
QString timeOf(const QJsonValue &value)
{
    const auto time = localTime(value);
    return time ? time->toString(QStringLiteral("HH:mm")) : QStringLiteral("--:--");
}

QString textOr(const QJsonValue &value, const QString &fallback)
{
    const QString text = jsonText(value);
    return text.isEmpty() ? fallback : text;
}

// The timeline dot of a stop: blue once the stop is reached, grey before.
class StopDot : public QWidget
{
public:
    explicit StopDot(bool reached) : m_colour(reached ? QColor(0x2E, 0x9C, 0xF8) : QColor(0xBF, 0xC7, 0xD3))
    {
        setFixedSize(14, 14);
        // The dot lies inside a row that is one big button; a press on it has to reach that
        // button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        // The circle is 11 pixels wide and starts at 1.5, so 1.5 + 11 + 1.5 fills the 14 pixels of
        // the widget and leaves its smoothed edge room on both sides.
        painter.drawEllipse(QRectF(1.5, 1.5, 11, 11));
    }

private:
    QColor m_colour;
};

} // namespace

// Builds the page's fixed parts once; later changes go through render(), which fills in texts and
// syncs the two card columns. Since render() uses the header, title, progress, error and list
// widgets without null checks, they must exist before its first call at the end. m_day starts as
// the local date and time and is moved on by checkToday() alone.
DriverJourneysPage::DriverJourneysPage(QuorvaneApi *api, DriverJourneysInputs inputs, int pollMs, QWidget *parent)
    : QWidget(parent), m_api(api), m_inputs(std::move(inputs)), m_day(Clock::now().toLocalTime())
{
    setObjectName(QStringLiteral("driverJourneysPage"));
    // Without a focus policy the page would not take the keyboard focus by click or Tab, and
    // keyPressEvent() would miss F5.
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    // The header bar.
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("driverHeader"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("#driverHeader { background: %1; border-radius: 18px; } QLabel { color: white; }").arg(dark));
    auto *row = new QHBoxLayout(bar);
    m_avatar = new MemberAvatar(api, jsonText(m_inputs.profile.value(QStringLiteral("id"))), driverName(), 20);
    row->addWidget(m_avatar);
    auto *identity = new QVBoxLayout;
    identity->setSpacing(0);
    m_name = plainLabel();
    m_name->setObjectName(QStringLiteral("driverName"));
    m_name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_company = plainLabel();
    m_company->setObjectName(QStringLiteral("driverCompany"));
    identity->addWidget(m_name);
    identity->addWidget(m_company);
    row->addLayout(identity, 1);
    // Shortcuts on the dark bar: white icons on the bar's tiles, each named by its tooltip.
    auto button = [&](const QString &objectName, const QString &icon, std::function<void()> action) {
        // Each call appends to the bar's row, so the order of the calls below is the order of the
        // buttons from left to right.
        auto *b = barTileButton(new QToolButton);
        b->setObjectName(objectName);
        b->setFixedSize(40, 40);
        b->setIconSize(QSize(22, 22));
        // The deposits button passes an empty name, because its glyph is a child widget laid over
        // it instead of an icon.
        if (!icon.isEmpty())
            b->setIcon(themedIcon(icon, Qt::white));
        connect(b, &QToolButton::clicked, this, std::move(action));
        row->addWidget(b);
        return b;
    };
    m_chat = button(QStringLiteral("driverChat"), QStringLiteral("chat_bubble"), [this]() {
        // The callback is looked up at the click, so one replaced by setInputs() is used without a
        // new connection. An unset one leaves the button without effect; calling an empty
        // std::function would throw.
        if (m_inputs.onChat)
            m_inputs.onChat();
    });
    // The count starts at 0 and is set by renderHeader(), which also reads this label back from
    // the badge for the button's accessible name.
    m_chatBadge = new ActivityBadge(0, m_chat, QStringLiteral("sin leer"));
    m_extras = button(QStringLiteral("driverExtras"), QStringLiteral("local_shipping"), [this]() {
        if (m_inputs.onExtras)
            m_inputs.onExtras();
    });
    m_deposits = button(QStringLiteral("driverDeposits"), QString(), [this]() {
        // Read-only for drivers: their trip callback does nothing.
        pushDepositsPage(this, m_api, [](QJsonObject) -> QCoro::Task<> { co_return; }, true);
    });
    {
        // The trailer glyph of the depots, drawn over the button.
        auto *glyphRow = new QHBoxLayout(m_deposits);
        glyphRow->setContentsMargins(0, 0, 0, 0);
        auto *trailer = new TrailerIcon(24);
        trailer->setColor(Qt::white);
        glyphRow->addWidget(trailer, 0, Qt::AlignCenter);
    }
    m_notifications = button(QStringLiteral("driverNotifications"), QStringLiteral("notifications"), [this]() {
        if (m_inputs.onNotifications)
            m_inputs.onNotifications();
    });
    m_notificationsBadge = new ActivityBadge(0, m_notifications, QStringLiteral("sin leer"));
    m_profileButton = button(QStringLiteral("driverProfile"), QStringLiteral("person"), [this]() { openProfile(); });
    layout->addWidget(bar);

    // The trailer take and drop actions: one for the page's life, so that a held drop survives the reloads.
    layout->addWidget(new TrailerHandoverActions(m_api, [guard = QPointer<DriverJourneysPage>(this)]() {
        // The caller awaits a task in either case. When the page is gone it gets one that has
        // already finished, so it can go on without touching the page.
        return guard ? guard->reload(false) : []() -> QCoro::Task<> { co_return; }();
    }));

    auto *titleRow = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    m_title = plainLabel();
    m_title->setObjectName(QStringLiteral("driverJourneysTitle"));
    makeHeading(m_title, 22, 800);
    m_caption = plainLabel();
    m_caption->setObjectName(QStringLiteral("dayCaption"));
    m_caption->setStyleSheet(QStringLiteral("color: #6B7280;"));
    titles->addWidget(m_title);
    titles->addWidget(m_caption);
    titleRow->addLayout(titles, 1);
    m_refresh = iconButton(new QPushButton, QStringLiteral("refresh"), quorvane::tr("Actualizar"));
    m_refresh->setObjectName(QStringLiteral("driverRefresh"));
    // The returned task is dropped here and in the other click handlers. A QCoro coroutine starts
    // at the call and runs to its end without its Task object, so nothing has to hold it.
    connect(m_refresh, &QPushButton::clicked, this, [this]() { reload(false); });
    titleRow->addWidget(m_refresh, 0, Qt::AlignVCenter);
    layout->addLayout(titleRow);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("driverWorkList"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *outer = new QWidget;
    auto *centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 0, 0, 0);
    auto *list = new QWidget;
    // The stretch of 100 against 1 on each side gives the list nearly the whole width until it
    // reaches 720; what is left then goes to the two sides equally. With 1000 pixels the list
    // takes 720 and each side about 140.
    list->setMaximumWidth(720);
    centre->addStretch(1);
    centre->addWidget(list, 100);
    centre->addStretch(1);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(2, 4, 2, 12);
    auto *zone = outlinedButton(new QPushButton);
    zone->setObjectName(QStringLiteral("driverZoneEvents"));
    zone->setIcon(themedIcon(QStringLiteral("pin_history"), AppTheme::primary));
    zone->setIconSize(QSize(20, 20));
    connect(zone, &QPushButton::clicked, this, [this]() {
        // The path is made at the click, so it asks for the day and member the page holds at that
        // moment, which can differ from those at construction once midnight has passed or
        // setInputs() was called.
        const QString path
            = QStringLiteral("/members/%1/zone-events?day=%2")
                  .arg(ApiPath::segment(jsonText(m_inputs.profile.value(QStringLiteral("id")))), workDay(m_day.date()));
        Navigator::pushOver(this, new ZoneEventsPage(m_api, path, quorvane::tr("Llegadas y salidas automáticas"), true));
    });
    m_zoneEvents = zone;
    column->addWidget(zone);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("driverProgress"));
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage. render() shows
    // it while m_loading is set.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);
    m_errorLabel = textLabel({}, QStringLiteral("color: #D32F2F;"), QStringLiteral("driverError"));
    column->addWidget(m_errorLabel);
    m_emptyText = textLabel({});
    m_emptyCard = softCard(m_emptyText, QStringLiteral("driverNoTrips"));
    column->addWidget(m_emptyCard);
    // Two columns split the trips: this one holds the numbered active trips in work order, the one
    // below holds the empty trailer movements, the upcoming trips and the finished ones, in that
    // sequence. A trip that is finished therefore leaves the first column and comes back in the
    // second under another key.
    m_cards = new KeyedCardColumn;
    m_cards->setObjectName(QStringLiteral("driverNumberedTrips"));
    column->addWidget(m_cards);
    m_tail = new KeyedCardColumn;
    m_tail->setObjectName(QStringLiteral("driverOtherTrips"));
    column->addWidget(m_tail);
    column->addStretch(1);
    m_scroll->setWidget(outer);
    layout->addWidget(m_scroll, 1);

    // The shift is run from the phone.
    auto *shift = new QWidget;
    shift->setObjectName(QStringLiteral("driverShiftBar"));
    shift->setAttribute(Qt::WA_StyledBackground);
    shift->setStyleSheet(QStringLiteral("#driverShiftBar { background: %1; border-radius: 18px; }").arg(dark));
    auto *shiftRow = new QHBoxLayout(shift);
    // The shift's start button as the phone shows it, disabled here.
    auto *shiftButton = colouredButton(new QPushButton, shiftStartColour, true);
    shiftButton->setObjectName(QStringLiteral("driverShiftButton"));
    shiftButton->setEnabled(false);
    shiftButton->setMinimumHeight(53);
    shiftButton->setIcon(themedIcon(QStringLiteral("play_arrow"), QColor(0xBF, 0xC7, 0xD3)));
    shiftButton->setIconSize(QSize(24, 24));
    shiftRow->addWidget(shiftButton, 1);
    auto *gps = plainLabel();
    gps->setObjectName(QStringLiteral("driverGpsOff"));
    gps->setFixedSize(40, 40);
    gps->setAlignment(Qt::AlignCenter);
    gps->setPixmap(themedIcon(QStringLiteral("location_disabled"), QColor(0xBF, 0xC7, 0xD3)).pixmap(22, 22));
    gps->setStyleSheet(QStringLiteral("background: %1; border-radius: 20px;").arg(barButton));
    shiftRow->addWidget(gps);
    layout->addWidget(shift);
    // render() does not write these two texts, so the language handler below has to call this as
    // well as render(). The captured widgets are children of the page, and the connection has the
    // page as its context, so it ends with it.
    const auto translateShift = [shiftButton, gps]() {
        shiftButton->setText(quorvane::tr("Jornada desde el móvil"));
        gps->setToolTip(plainToolTip(quorvane::tr("GPS desactivado")));
        gps->setAccessibleName(quorvane::tr("GPS desactivado"));
    };
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this, translateShift]() {
        translateShift();
        render();
    });
    translateShift();

    // The tick goes to pollTick(), which loads silently. The last callback checks the date first
    // and then loads with the progress bar, so its result is for the current day.
    m_poller = new ForegroundPoller(
        pollMs, [this]() { return shown(); }, [this]() { pollTick(); },
        [this]() {
            if (!shown())
                return;
            checkToday();
            reload(false);
        },
        this);
    m_poller->start();
    // Rendering before the first load gives the page its title, day and translated texts while the
    // lists are still empty.
    render();
    reload(false);
}

DriverJourneysPage::~DriverJourneysPage()
{
    // The QPointer guards become null only in the base class's destructor, after this body. The
    // flag covers the time before that: a render() called while the page is being torn down
    // returns at once.
    m_disposed = true;
    m_poller->dispose();
}

void DriverJourneysPage::setInputs(DriverJourneysInputs inputs)
{
    // This redraws without loading, since names, counts, photo and callbacks come from the inputs
    // and not from the trips. Coroutines can be suspended inside an old callback at this point,
    // which is why they run a copy of it.
    m_inputs = std::move(inputs);
    render();
}

bool DriverJourneysPage::isCurrentRoute() const
{
    // The navigator knows the widget that was pushed, which may be an ancestor of the page, so the
    // loop tries the page and then each parent. A page outside any navigator counts as current;
    // otherwise it would not poll at all.
    Navigator *navigator = Navigator::of(const_cast<DriverJourneysPage *>(this));
    if (!navigator)
        return true;
    for (const QWidget *w = this; w; w = w->parentWidget())
        if (navigator->isCurrent(w))
            return true;
    return false;
}

void DriverJourneysPage::keyPressEvent(QKeyEvent *event)
{
    // Returning without the base class keeps the key event accepted, so F5 does not travel on to a
    // parent widget. Other keys take the normal way.
    if (event->key() == Qt::Key_F5) {
        reload(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void DriverJourneysPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Under 400 pixels three of the shortcuts go from 38 to 32 wide, which leaves 18 more pixels
    // for the driver's name. The deposits and profile buttons stay at 40.
    const int w = width() < 400 ? 32 : 38;
    for (QToolButton *b : { m_chat, m_extras, m_notifications })
        b->setFixedSize(w, 40);
}

QString DriverJourneysPage::driverName() const
{
    const auto name = optionalJsonText(m_inputs.profile, QStringLiteral("full_name"));
    return name ? *name : quorvane::tr("Conductor");
}

QString DriverJourneysPage::dayCaption() const
{
    return UiStrings::fullDate(m_day.date(), false);
}

QList<QJsonObject> DriverJourneysPage::stopsOf(const QJsonObject &trip) const
{
    // A trip whose stops have not been read yet gives an empty list, and its card then draws the
    // itinerary from the trip's own fields.
    return m_stopsByTrip.value(recordId(trip));
}

QList<QJsonObject> DriverJourneysPage::activeTrips() const
{
    // The result keeps the order of m_dayTrips, which is the work order while saveOrder() is
    // showing a new one.
    QList<QJsonObject> out;
    for (const QJsonObject &trip : m_dayTrips)
        if (!isFinishedBoardTrip(trip))
            out << trip;
    return out;
}

QList<QJsonObject> DriverJourneysPage::numberedTrips() const
{
    // Whether a trip is an empty trailer movement depends on its stops too, so a trip can change
    // sides once its stops arrive. The place in this list, counted from 1, is the position given
    // to the order button.
    QList<QJsonObject> out;
    for (const QJsonObject &trip : activeTrips())
        if (!isEmptyTrailerMovement(trip, stopsOf(trip)))
            out << trip;
    return out;
}

bool DriverJourneysPage::canReorderTrips() const
{
    const QList<QJsonObject> numbered = numberedTrips();
    if (numbered.size() < 2)
        return false;
    // A move names its trip by id alone, so ids must be present and distinct. With "a", "b", "a" a
    // move of "a" could mean two cards, and the order buttons are left off for the whole list.
    QSet<QString> ids;
    for (const QJsonObject &trip : numbered) {
        const QString id = recordId(trip);
        if (id.isEmpty() || ids.contains(id))
            return false;
        ids.insert(id);
    }
    return true;
}

// ---- Loading -----------------------------------------------------------------------------------------------------

void DriverJourneysPage::pollTick()
{
    if (!shown() || !ForegroundPoller::foreground() || !isCurrentRoute())
        return;
    // The date comes first so that the load asks for the right day. If the day has changed,
    // checkToday() has started a load itself, and while that one is in flight the silent reload
    // returns at once. The render() after it is needed because a silent load redraws only when
    // data differ, while the minutes on the cards follow the clock.
    checkToday();
    reload(true);
    // The running waiting and operation times advance.
    render();
}

void DriverJourneysPage::checkToday()
{
    const QDate today = Clock::now().toLocalTime().date();
    if (today == m_day.date())
        return;
    // The old day's trips stay on the screen under the new date until the load publishes. A load
    // still running for the old day cannot publish any more, because runLoad() compares m_day with
    // the date it began with.
    m_day = Clock::now().toLocalTime();
    render();
    reload(false);
}

QCoro::Task<> DriverJourneysPage::reload(bool silent)
{
    // No load starts while an order is being saved: its answer could still carry the old order and
    // would undo the one on the screen. saveOrder() loads by itself when it is done.
    if (!shown() || m_savingOrder)
        co_return;
    if (m_loadInFlight) {
        if (silent)
            co_return;
        // A silent call can rely on the load in flight, but a loud one wants data from after this
        // moment. Raising the generation stops the running load from publishing, and the call then
        // waits for its end.
        ++m_generation;
        QPointer<DriverJourneysPage> guard(this);
        Completion<bool> done;
        m_loadWaiters.append(done);
        co_await done;
        if (!guard || !shown())
            co_return;
        // The way goes back through reload() and not straight to runLoad(), since another waiter
        // may have started a load in the meantime.
        co_await reload(false);
        co_return;
    }
    co_await runLoad(silent);
}

QCoro::Task<> DriverJourneysPage::runLoad(bool silent)
{
    QPointer<DriverJourneysPage> guard(this);
    m_loadInFlight = true;
    // The generation and the day are fixed here, and every later publish compares them with the
    // page's. They are how a load learns that a step, a new order, a loud reload or midnight has
    // overtaken it.
    const int g = m_generation;
    const QDate d0 = m_day.date();
    // A silent load leaves the screen alone until data differ, except that an error from before is
    // cleared. The progress bar is switched on for a loud load only.
    if (!silent || m_error) {
        if (!silent)
            m_loading = true;
        m_error.reset();
        render();
    }
    // m_day changes only when checkToday() runs, so shortly after midnight d0 can already be
    // yesterday. The request and the filter below then treat it as a past day.
    const bool today = d0 == Clock::now().toLocalTime().date();
    const QString dayText = workDay(d0);
    const QString memberId = jsonText(m_inputs.profile.value(QStringLiteral("id")));
    // The guard is tested first, because the other conditions read members. A load that is no
    // longer current still runs to its end: the waiters in m_loadWaiters depend on it.
    auto current = [&]() { return guard && shown() && m_generation == g && m_day.date() == d0; };
    // This request starts here, before the day's list is awaited, so both are under way together.
    // It yields nothing when it fails, which leaves the day's list usable without it.
    QCoro::Task<std::optional<QJsonArray>> upcomingRead = optionalList(m_api,
        QStringLiteral("/trips?member_id=%1&upcoming_after=%2&include_stops=true")
            .arg(ApiPath::query(memberId), dayText));
    try {
        // Throwing here sends a missing API through the same catch as a failed request, so the
        // driver sees a message and m_loadInFlight is still cleared.
        if (!m_api)
            throw QuorvaneApiException(quorvane::tr("Sesión caducada."));
        const QJsonArray answer
            = co_await m_api->getList(QStringLiteral("/trips?day=%1&include_stops=true&daily_board=%2")
                                          .arg(dayText, today ? QStringLiteral("true") : QStringLiteral("false")));
        if (!guard)
            co_return;
        // For today the answer is filtered by belongsToDailyBoard(), with noon standing for the
        // day; for another day the trips are kept as they came.
        QList<QJsonObject> dayList;
        for (const QJsonObject &trip : objectList(answer))
            if (!today || belongsToDailyBoard(trip, QDateTime(d0, QTime(12, 0))))
                dayList << trip;
        QList<QJsonObject> sorted = dayList;
        sortProfileTrips(sorted);
        // The map starts from the stops already known, so a trip that came without its stops keeps
        // the earlier ones until the reads further down bring new ones.
        QHash<QString, QList<QJsonObject>> firstStops = m_stopsByTrip;
        for (const QJsonObject &trip : dayList)
            if (trip.value(QStringLiteral("stops")).isArray())
                firstStops.insert(recordId(trip), objectList(trip.value(QStringLiteral("stops"))));
        // sameUiData() gets JSON, so the map becomes an object keyed by trip id. Its keys are
        // sorted, which makes the hash's own order irrelevant to the comparison.
        auto stopsJson = [](const QHash<QString, QList<QJsonObject>> &map) {
            QJsonObject out;
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                out.insert(it.key(), objectArray(it.value()));
            return out;
        };
        // The first publish shows the day without waiting for the upcoming trips. A set m_loading
        // forces it even when nothing differs, because the progress bar has to go; otherwise equal
        // data cause no redraw.
        if (current()
            && (m_loading || !sameUiData(objectArray(m_dayTrips), objectArray(sorted))
                || !sameUiData(stopsJson(m_stopsByTrip), stopsJson(firstStops)))) {
            m_dayTrips = sorted;
            m_stopsByTrip = firstStops;
            m_loading = false;
            ++m_publishes;
            render();
        }

        const std::optional<QJsonArray> upcomingAnswer = co_await std::move(upcomingRead);
        if (!guard)
            co_return;
        // A trip already in the day's list is not listed a second time under the upcoming ones,
        // although the backend may return it in both answers.
        QSet<QString> dayIds;
        for (const QJsonObject &trip : dayList)
            dayIds.insert(recordId(trip));
        const QDateTime dayMoment(d0, QTime(12, 0));
        QList<QJsonObject> upcoming;
        // If the upcoming read failed, the trips known from before are used again. They pass the
        // same filter, so one that has meanwhile moved into the day's list still drops out.
        for (const QJsonObject &trip : upcomingAnswer ? objectList(*upcomingAnswer) : m_upcomingTrips)
            if (isUpcomingAssignedTrip(trip, dayMoment) && !dayIds.contains(recordId(trip)))
                upcoming << trip;
        sortScheduledTrips(upcoming);

        // The stops of every listed trip, read at the same time where a trip came without them.
        QList<QJsonObject> all = dayList + upcoming;
        // Putting a task in the vector has already started it, so the missing stops are read
        // together and the loop below only collects them: the wait is about that of the slowest
        // read, not the sum. The fresh map begins empty, which drops the stops of trips that are
        // no longer listed.
        std::vector<std::pair<QString, QCoro::Task<std::optional<QJsonArray>>>> reads;
        QHash<QString, QList<QJsonObject>> fresh;
        for (const QJsonObject &trip : all) {
            const QString id = recordId(trip);
            if (id.isEmpty())
                continue;
            if (trip.value(QStringLiteral("stops")).isArray())
                fresh.insert(id, objectList(trip.value(QStringLiteral("stops"))));
            else
                reads.emplace_back(id, optionalList(m_api, tripPath(id, QStringLiteral("/stops"))));
        }
        for (auto &[id, read] : reads) {
            const std::optional<QJsonArray> stops = co_await std::move(read);
            if (!guard)
                co_return;
            // A failed read keeps the stops known from earlier. Without that, one lost answer
            // would empty the trip's itinerary and take its step button away until the next load.
            if (stops)
                fresh.insert(id, objectList(*stops));
            else if (m_stopsByTrip.contains(id))
                fresh.insert(id, m_stopsByTrip.value(id));
        }
        // Unlike the first publish this one need not look at m_loading, which was cleared there.
        // After a quiet poll with equal data neither of the two redraws.
        if (current()
            && (!sameUiData(objectArray(m_dayTrips), objectArray(sorted))
                || !sameUiData(objectArray(m_upcomingTrips), objectArray(upcoming))
                || !sameUiData(stopsJson(m_stopsByTrip), stopsJson(fresh)))) {
            m_dayTrips = sorted;
            m_upcomingTrips = upcoming;
            m_stopsByTrip = fresh;
            ++m_publishes;
            render();
        }
    } catch (const std::exception &error) {
        // The failure of an overtaken load is not shown, as a newer action or load speaks for the
        // page by then. The lists are left as they were, so the driver keeps the last known trips
        // below the message.
        if (current()) {
            m_error = failureText(error);
            render();
        }
    }
    if (!guard)
        co_return;
    // The flag is cleared before the waiters are woken, since a woken reload() must not find a
    // load in flight. The list is emptied first as well: a waiter that queues up during the loop
    // belongs to the next load and must not be completed by this one.
    m_loadInFlight = false;
    const QList<Completion<bool>> waiters = std::exchange(m_loadWaiters, {});
    for (Completion<bool> waiter : waiters)
        waiter.complete(true);
    if (!shown())
        co_return;
    // When midnight passed during the load, nothing of it was published after the change, so the
    // new day is loaded now. The other branch handles a load that failed before its first publish
    // and left the progress bar on.
    if (m_day.date() != d0) {
        co_await reload(false);
    } else if (m_loading) {
        m_loading = false;
        render();
    }
}

// ---- Actions -----------------------------------------------------------------------------------------------------

QCoro::Task<> DriverJourneysPage::openTrip(QJsonObject trip)
{
    // The trip is taken by value because the coroutine outlives the click: a render() during the
    // wait may replace the card whose handler held the original.
    QPointer<DriverJourneysPage> guard(this);
    // The callback is copied before it is awaited. setInputs() may replace m_inputs while the trip
    // is open, and that would destroy the function object that is still running.
    if (const auto open = m_inputs.onOpenTrip)
        co_await open(trip);
    if (guard && shown())
        co_await reload(false);
}

QCoro::Task<> DriverJourneysPage::openDeCA(QJsonObject trip)
{
    QPointer<DriverJourneysPage> guard(this);
    if (const auto open = m_inputs.onOpenDeCA)
        co_await open(trip);
    if (guard && shown())
        co_await reload(false);
}

QCoro::Task<> DriverJourneysPage::openProfile()
{
    QPointer<DriverJourneysPage> guard(this);
    if (const auto profile = m_inputs.onProfile)
        co_await profile();
    if (guard && shown())
        co_await reload(false);
}

QCoro::Task<> DriverJourneysPage::stopStep(QJsonObject trip, QJsonObject stop, QString action)
{
    if (m_posting || !m_api)
        co_return;
    QPointer<DriverJourneysPage> guard(this);
    // A load that began before the step could bring back the stop as it was, so it is barred from
    // publishing. The flag then holds for the whole page: after the render() each card with a step
    // shows it as being recorded, and a second press does nothing.
    ++m_generation;
    m_posting = true;
    render();
    QuorvaneApi *api = m_api;
    std::optional<QString> failure;
    try {
        // The same irreversible step as in the trip's detail: a loading starts only with a carta de porte or the
        // driver's word that one was issued elsewhere.
        // The task is made apart from the co_await so that no temporary lives across the suspension.
        QCoro::Task<CartaCheck> checking = checkCartaBeforeStep(
            this, api, recordId(trip), stop, action, [guard]() { return guard && guard->shown(); });
        const CartaCheck check = co_await std::move(checking);
        if (!guard || !shown())
            co_return;
        // Only Record writes the step. CreateCarta opens the document and records nothing, so the
        // driver has to press the step again afterwards; with other results the page goes back to
        // how it was.
        if (check == CartaCheck::CreateCarta) {
            if (const auto open = m_inputs.onOpenDeCA) {
                co_await open(trip);
                if (!guard || !shown())
                    co_return;
            }
        } else if (check == CartaCheck::Record) {
            co_await postStopProgress(api, recordId(trip), recordId(stop), action);
            if (!guard || !shown())
                co_return;
            // The load is awaited while m_posting is still set. If the flag were cleared first,
            // the card would offer the step just recorded once more until the new stops arrived.
            co_await reload(false);
            if (!guard || !shown())
                co_return;
        }
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!guard || !shown())
        co_return;
    // The error is written after the page has been checked, and after the reload inside the try
    // block, which would have cleared it. Success and failure both end with the step button
    // enabled again.
    if (failure)
        m_error = *failure;
    m_posting = false;
    render();
}

QCoro::Task<> DriverJourneysPage::moveNumberedTrip(QString tripId, int position)
{
    // Positions count the numbered trips, but what is saved is the whole active list, including
    // the empty trailer movements that have no number. No result means there is nothing to move.
    const auto moved = reorderActiveTrips(activeTrips(), numberedTrips(), tripId, position);
    if (!moved)
        co_return;
    co_await saveOrder(activeTrips(), *moved);
}

QCoro::Task<> DriverJourneysPage::saveOrder(QList<QJsonObject> oldActive, QList<QJsonObject> newActive)
{
    if (m_savingOrder || !m_api)
        co_return;
    QPointer<DriverJourneysPage> guard(this);
    // The finished trips follow the active ones in their present order. It can be called again
    // after m_dayTrips was replaced, as a new active order does not change the order of the
    // finished trips among themselves.
    auto withFinished = [this](const QList<QJsonObject> &active) {
        QList<QJsonObject> out = active;
        for (const QJsonObject &trip : m_dayTrips)
            if (isFinishedBoardTrip(trip))
                out << trip;
        return out;
    };
    // The new order is shown before the backend has confirmed it. With active A, B, C and finished
    // F, moving C to the front shows C, A, B, F at once; a failure puts back A, B, C, F. The
    // generation stops a running load and m_savingOrder stops a new one from overwriting it
    // meanwhile.
    ++m_generation;
    m_savingOrder = true;
    m_dayTrips = withFinished(newActive);
    render();
    QStringList oldIds, newIds;
    for (const QJsonObject &trip : oldActive)
        oldIds << recordId(trip);
    for (const QJsonObject &trip : newActive)
        newIds << recordId(trip);
    std::optional<QString> failure;
    try {
        QCoro::Task<> saving = persistTripOrder(
            m_api, jsonText(m_inputs.profile.value(QStringLiteral("id"))), m_day.date(), oldIds, newIds);
        co_await std::move(saving);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!guard || !shown())
        co_return;
    if (failure) {
        // The failure is shown as a passing message and not in m_error, because the silent reload
        // at the end clears m_error when it starts.
        m_dayTrips = withFinished(oldActive);
        showTransientMessage(this, UiStrings::serverError(*failure));
    }
    // This has to come before the reload, which returns without loading while the flag is set.
    m_savingOrder = false;
    render();
    co_await reload(true);
}

// ---- Screen ------------------------------------------------------------------------------------------------------

void DriverJourneysPage::renderHeader()
{
    m_name->setText(driverName());
    m_company->setText(m_inputs.companyName);
    m_avatar->setName(driverName());
    // The shell downloads the member's photo once; the header shows that one.
    const QJsonValue version = m_inputs.profile.value(QStringLiteral("photo_version"));
    // A version that is absent or null means that none is known, and a flag that is not a boolean
    // is passed on as unknown, not as "no photo".
    const QJsonValue hasPhoto = m_inputs.profile.value(QStringLiteral("has_profile_photo"));
    m_avatar->setPhotoState(
        version.isUndefined() || version.isNull() ? std::nullopt : std::optional<QString>(jsonText(version)),
        hasPhoto.isBool() ? std::optional<bool>(hasPhoto.toBool()) : std::nullopt);
    m_avatar->setPhoto(m_inputs.photo);
    const std::pair<QToolButton *, QString> named[] = { { m_chat, quorvane::tr("Chat") },
        { m_extras, quorvane::tr("Viajes extra") }, { m_deposits, quorvane::tr("Depósitos") },
        { m_notifications, quorvane::tr("Notificaciones") }, { m_profileButton, quorvane::tr("Perfil") } };
    // The loop gives all five buttons their plain names, and setBadge() below then replaces two of
    // them, so it must run afterwards. With 3 unread chats the chat button's accessible name
    // becomes the badge's text for 3 and "Chat" moves into its description.
    for (const auto &[button, name] : named) {
        button->setToolTip(plainToolTip(name));
        button->setAccessibleName(name);
    }
    // Open offers light the extras' tile up.
    barTileButton(m_extras, m_inputs.hasOffers);
    // The badges announce the count with their label; at zero the button keeps its own name.
    const auto setBadge = [](ActivityBadge *badge, QToolButton *owner, const QString &name, int count) {
        badge->setCount(count);
        owner->setAccessibleName(count > 0 ? ActivityBadge::accessibleText(count, badge->label()) : name);
        owner->setAccessibleDescription(count > 0 ? name : QString());
    };
    setBadge(m_chatBadge, m_chat, quorvane::tr("Chat"), m_inputs.unreadChat);
    setBadge(m_notificationsBadge, m_notifications, quorvane::tr("Notificaciones"), m_inputs.unreadNotifications);
}

QJsonObject DriverJourneysPage::cardSignature(const QJsonObject &trip, int number, const QString &kind) const
{
    // The signature collects what the card's look depends on besides its key: the data, the page's
    // flags, the language and the running minutes. Something new that journeyCard() reads from the
    // page belongs here too, or a change in it would leave the signature equal.
    const QList<QJsonObject> stops = stopsOf(trip);
    // -1 stands for no running time. Counting in minutes keeps the signature equal for polls that
    // fall within the same minute. The start is the arrival while the stop waits for its operation
    // and the operation's start while it waits for the end, the same choice as in journeyCard();
    // the two must agree.
    qint64 minutes = -1;
    if (const auto index = currentStopIndex(stops)) {
        const QJsonObject &stop = stops[*index];
        const auto action = nextStopAction(stop);
        QJsonValue since;
        if (action == StopAction::start)
            since = stop.value(QStringLiteral("arrived_at"));
        else if (action == StopAction::finish)
            since = stop.value(QStringLiteral("started_at"));
        if (const auto t = localTime(since))
            minutes = wholeMinutes(*t, Clock::now());
    }
    const QList<QJsonObject> numbered = numberedTrips();
    // 0 means that the trip is not among the numbered ones, as with upcoming and finished trips;
    // the others count from 1.
    int position = 0;
    for (int i = 0; i < numbered.size(); ++i)
        if (recordId(numbered[i]) == recordId(trip))
            position = i + 1;
    return QJsonObject { { QStringLiteral("kind"), kind }, { QStringLiteral("trip"), trip },
        { QStringLiteral("stops"), objectArray(stops) }, { QStringLiteral("number"), number },
        { QStringLiteral("posting"), m_posting }, { QStringLiteral("saving"), m_savingOrder },
        { QStringLiteral("reorder"), canReorderTrips() }, { QStringLiteral("position"), position },
        { QStringLiteral("count"), int(numbered.size()) },
        { QStringLiteral("incidents"), m_inputs.incidentsByTrip.value(recordId(trip), 0) },
        { QStringLiteral("minutes"), minutes }, { QStringLiteral("language"), UiStrings::currentLanguage } };
}

void DriverJourneysPage::render()
{
    if (m_disposed)
        return;
    renderHeader();
    m_title->setText(quorvane::tr("Mis viajes"));
    m_caption->setText(dayCaption());
    m_zoneEvents->setText(quorvane::tr("Llegadas y salidas automáticas"));
    setButtonIcon(m_refresh, QStringLiteral("refresh"), quorvane::tr("Actualizar"));
    m_progress->setVisible(m_loading);
    m_errorLabel->setVisible(m_error.has_value());
    if (m_error)
        m_errorLabel->setText(UiStrings::serverError(*m_error));
    m_emptyText->setText(quorvane::tr("No hay viajes asignados para el día seleccionado."));
    // The card stays hidden during a loud load, so a first load does not claim that there are no
    // trips. After a failed one with nothing to show it appears together with the error.
    m_emptyCard->setVisible(m_dayTrips.isEmpty() && m_upcomingTrips.isEmpty() && !m_loading);

    // The numbered trips, in work order.
    QList<KeyedCardColumn::Entry> numberedEntries;
    const QList<QJsonObject> numbered = numberedTrips();
    for (const QJsonObject &trip : numbered) {
        // freightOrder() takes a place in the full day's list, finished trips included, so the
        // index is looked up there by id. The number in the heading is therefore not the same
        // thing as the position used for reordering.
        int index = 0;
        for (int i = 0; i < m_dayTrips.size(); ++i)
            if (recordId(m_dayTrips[i]) == recordId(trip))
                index = i;
        const int number = freightOrder(m_dayTrips, index, m_stopsByTrip);
        // The key's prefix names the section, which keeps keys apart between the kinds of card.
        // The builder captures its trip by value, since it may run after this loop has ended.
        numberedEntries.append(
            { QStringLiteral("ordered-trip-") + recordId(trip), cardSignature(trip, number, QStringLiteral("full")),
                [this, trip, number]() { return journeyCard(trip, number); } });
    }
    m_cards->sync(numberedEntries);

    QList<KeyedCardColumn::Entry> tail;
    // The number 0 is not shown: journeyCard() hands an empty trailer movement over before it
    // makes a heading.
    for (const QJsonObject &trip : activeTrips())
        if (isEmptyTrailerMovement(trip, stopsOf(trip)))
            tail.append({ QStringLiteral("empty-trip-") + recordId(trip),
                cardSignature(trip, 0, QStringLiteral("empty")), [this, trip]() { return journeyCard(trip, 0); } });
    if (!m_upcomingTrips.isEmpty()) {
        // The language is the heading's whole signature, as its text is the one thing in it that
        // can change.
        tail.append({ QStringLiteral("upcoming-heading"), QJsonValue(UiStrings::currentLanguage), []() {
                         auto *box = new QWidget;
                         auto *column = new QVBoxLayout(box);
                         column->setContentsMargins(0, 8, 0, 0);
                         QWidget *divider = cardDivider();
                         column->addWidget(divider);
                         QLabel *heading = textLabel(quorvane::tr("Viajes programados"));
                         makeHeading(heading, 17);
                         column->addWidget(heading);
                         return box;
                     } });
        // Upcoming trips have a count of their own: the first is number 1 even when the day's list
        // also has a trip 1. The label above each card tells them apart.
        for (int k = 0; k < m_upcomingTrips.size(); ++k) {
            const QJsonObject trip = m_upcomingTrips[k];
            tail.append({ QStringLiteral("upcoming-trip-") + recordId(trip),
                cardSignature(trip, k + 1, QStringLiteral("upcoming")), [this, trip, k]() {
                    auto *box = new QWidget;
                    auto *column = new QVBoxLayout(box);
                    column->setContentsMargins(0, 0, 0, 0);
                    column->addWidget(new ScheduledTripLabel(trip));
                    column->addWidget(journeyCard(trip, k + 1));
                    return box;
                } });
        }
    }
    for (int i = 0; i < m_dayTrips.size(); ++i) {
        const QJsonObject trip = m_dayTrips[i];
        if (!isFinishedBoardTrip(trip))
            continue;
        const int number = freightOrder(m_dayTrips, i, m_stopsByTrip);
        const QString status = tripStatus(trip);
        // Open and closed trips keep the full card with itinerary, carta de porte and schedule.
        // The other finished ones, such as cancelled trips, get the compact card, and an empty
        // trailer movement gets its own card from within completedCard().
        const bool full = (status == QLatin1String("open") || status == QLatin1String("closed"))
            && !isEmptyTrailerMovement(trip, stopsOf(trip));
        tail.append({ QStringLiteral("finished-trip-") + recordId(trip),
            cardSignature(trip, number, full ? QStringLiteral("full") : QStringLiteral("compact")),
            [this, trip, number, full]() { return full ? journeyCard(trip, number) : completedCard(trip, number); } });
    }
    m_tail->sync(tail);
}

QWidget *DriverJourneysPage::emptyMovementCard(const QJsonObject &trip)
{
    const QString id = recordId(trip);
    QPointer<DriverJourneysPage> self(this);
    return new EmptyMovementCard(
        [self, id]() {
            if (self)
                JourneySchedulePage::open(self, self->m_api, id);
        },
        trip, stopsOf(trip));
}

QWidget *DriverJourneysPage::depositCard(const QJsonObject &trip)
{
    // One deposit card per trip is kept across rebuilds of the card around it, so what the driver
    // has begun there is not lost. Adding it to the new layout takes it out of the old parent. If
    // it was destroyed with that parent, the QPointer is null and a new card is made.
    QPointer<TrailerDepositCard> &card = m_depositCards[recordId(trip)];
    if (card) {
        card->setTrip(trip);
        return card;
    }
    card = new TrailerDepositCard(m_api, trip, [guard = QPointer<DriverJourneysPage>(this)]() {
        return guard ? guard->reload(false) : []() -> QCoro::Task<> { co_return; }();
    }, true);
    return card;
}

QWidget *DriverJourneysPage::journeyCard(const QJsonObject &trip, int number)
{
    const QList<QJsonObject> stops = stopsOf(trip);
    // This comes before any other widget is made, so that an empty trailer movement looks the same
    // whichever section asks for it.
    if (isEmptyTrailerMovement(trip, stops))
        return emptyMovementCard(trip);
    const QString status = tripStatus(trip);
    const QString id = recordId(trip);
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);

    // Header.
    auto *header = new QHBoxLayout;
    auto *heading = rowButton(new QPushButton(quorvane::tr("Viaje {0}", number)));
    heading->setObjectName(QStringLiteral("tripHeading"));
    heading->setFlat(true);
    heading->setCursor(Qt::PointingHandCursor);
    makeHeading(heading, 17);
    heading->setAccessibleName(quorvane::tr("Ver detalles del viaje {0}", number));
    connect(heading, &QPushButton::clicked, this, [this, trip]() { openTrip(trip); });
    header->addWidget(heading);
    header->addStretch(1);
    const QList<QJsonObject> numbered = numberedTrips();
    int position = 0;
    for (int i = 0; i < numbered.size(); ++i)
        if (recordId(numbered[i]) == id)
            position = i + 1;
    // Position 0 keeps the button off upcoming and finished trips, which share this card. While an
    // order is being saved the third input is false, and saveOrder() would ignore a second move as
    // well.
    if (canReorderTrips() && activeWorkTrip(trip) && numbered.size() >= 2 && position > 0) {
        auto *order = new TripOrderButton;
        QPointer<DriverJourneysPage> guard(this);
        order->setInputs(position, int(numbered.size()), !m_savingOrder, [guard, id](int to) {
            if (guard)
                guard->moveNumberedTrip(id, to);
        });
        header->addWidget(order);
    }
    if (status == QLatin1String("in_progress")) {
        const int unseen = m_inputs.incidentsByTrip.value(id, 0);
        auto *incidents = new QToolButton;
        incidents->setObjectName(QStringLiteral("tripIncidentsButton"));
        styleBarButton(incidents);
        incidents->setFixedSize(40, 36);
        // The warning pulses while the trip has incidents nobody has looked at; the badge counts them.
        auto *iconRow = new QHBoxLayout(incidents);
        iconRow->setContentsMargins(0, 0, 0, 0);
        auto *pulse = new IncidentPulseIcon(unseen > 0, 26);
        // The icon covers the middle of the button, and a press there must still count as a press
        // on the button.
        pulse->setAttribute(Qt::WA_TransparentForMouseEvents);
        iconRow->addWidget(pulse, 0, Qt::AlignCenter);
        incidents->setToolTip(plainToolTip(quorvane::tr("Incidencias del viaje")));
        incidents->setAccessibleName(quorvane::tr("Incidencias del viaje"));
        new ActivityBadge(unseen, incidents, QStringLiteral("incidencias sin ver"));
        if (unseen > 0)
            incidents->setAccessibleDescription(quorvane::tr("Incidencias del viaje"));
        connect(incidents, &QToolButton::clicked, this, [this, trip]() {
            if (m_inputs.onTripIncidents)
                m_inputs.onTripIncidents(trip);
        });
        header->addWidget(incidents);
    }
    auto *badge = plainLabel(statusText(status));
    badge->setObjectName(QStringLiteral("tripStatusBadge"));
    const QString colour = badgeColour(status);
    // The background is the text colour with an alpha of 1F, 31 of 255 or about 12 percent.
    // "#1279C8" becomes "#1F1279c8", which Qt reads as alpha, red, green, blue.
    badge->setStyleSheet(
        QStringLiteral("color: %1; background: %2; font-weight: bold; border-radius: 8px; padding: 2px 8px;")
            .arg(colour, QColor(colour).name(QColor::HexRgb).replace(QLatin1Char('#'), QStringLiteral("#1F"))));
    header->addWidget(badge);
    column->addLayout(header);

    const QJsonValue extra = trip.value(QStringLiteral("extra_work"));
    if (extra.isObject()) {
        const QJsonObject work = extra.toObject();
        auto *kind = textLabel(extraDescription(work) + QStringLiteral(" · ") + extraHours(work),
            QStringLiteral("color: #5B6B84; font-weight: 600;"));
        kind->setObjectName(QStringLiteral("extraWorkLine"));
        column->addWidget(kind);
        // An extra job without a cargo label shows just the line above; the route appears together
        // with the cargo or not at all.
        if (const std::optional<QString> cargo = extraCargoLabel(work)) {
            for (const QString &text : { extraRouteLabel(work), *cargo }) {
                auto *label = textLabel(text, QStringLiteral("font-weight: 600;"));
                label->setObjectName(QStringLiteral("extraWorkLine"));
                column->addWidget(label);
            }
        }
    }

    // The itinerary.
    auto stopLine = [&](const QString &time, const QString &title, const QString &subtitle, bool reached) {
        // The whole row is one button, and its labels let presses through to it, so a press
        // anywhere on the row opens the trip. The lambda adds to the card's column, so the calls
        // below must come in the order of the journey.
        auto *row = rowButton(new QPushButton);
        row->setObjectName(QStringLiteral("stopLine"));
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        // The row's own margin keeps its dot in line with the heading's words.
        auto *inner = new QHBoxLayout(row);
        inner->setContentsMargins(rowInset, 2, rowInset, 2);
        inner->addWidget(new StopDot(reached));
        auto *timeLabel = plainLabel(time);
        timeLabel->setFixedWidth(58);
        timeLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
        inner->addWidget(timeLabel);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *titleLabel = plainLabel(title);
        titleLabel->setWordWrap(true);
        texts->addWidget(titleLabel);
        if (!subtitle.isEmpty()) {
            auto *sub = plainLabel(subtitle);
            sub->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 12px;"));
            sub->setWordWrap(true);
            texts->addWidget(sub);
        }
        inner->addLayout(texts, 1);
        // A QPushButton takes its size from its own text and icon, not from a layout inside it.
        // Without a minimum the row would cut off its labels: 28 fits one line, 44 a title with
        // its subtitle.
        row->setMinimumHeight(subtitle.isEmpty() ? 28 : 44);
        connect(row, &QPushButton::clicked, this, [this, trip]() { openTrip(trip); });
        column->addWidget(row);
    };
    const QString origin = textOr(trip.value(QStringLiteral("origin")), quorvane::tr("Sin dirección"));
    const QString destination = textOr(trip.value(QStringLiteral("destination")), quorvane::tr("Sin dirección"));
    // Up to two stops are drawn as one loading and one unloading, with gaps filled from the trip's
    // fields. Without stops both objects are empty, so each lookup falls through to the trip. With
    // one stop, first and last are the same. From three stops on, each has its own row.
    if (stops.size() < 3) {
        const QJsonObject first = stops.isEmpty() ? QJsonObject() : stops.first();
        const QJsonObject last = stops.isEmpty() ? QJsonObject() : stops.last();
        QJsonValue loadTime = first.value(QStringLiteral("appointment_at"));
        // The order is the stop's appointment, the trip's loading time, then its scheduled time. A
        // trip marked extra_time_pending does not reach the last: with no appointment, no
        // loading_at and a scheduled_at of 08:00 the row shows "--:--", not a time that is still
        // to be agreed.
        if (!present(first, QStringLiteral("appointment_at")))
            loadTime = present(trip, QStringLiteral("loading_at"))
                    || trip.value(QStringLiteral("extra_time_pending")) == QJsonValue(true)
                ? trip.value(QStringLiteral("loading_at"))
                : trip.value(QStringLiteral("scheduled_at"));
        const bool firstPickup
            = jsonText(first.value(QStringLiteral("reference"))) == QLatin1String("RECOGIDA_REMOLQUE");
        const QString firstBusiness = jsonText(first.value(QStringLiteral("business_name")));
        stopLine(timeOf(loadTime),
            (firstPickup ? quorvane::tr("Recogida") : quorvane::tr("Carga")) + QStringLiteral(" · ")
                + (firstBusiness.isEmpty() ? origin : firstBusiness),
            firstBusiness.isEmpty() ? QString() : jsonText(first.value(QStringLiteral("place"))), stopReached(first));
        // A trip that consists of one trailer pickup and has no destination ends there. An
        // unloading row would take its place from the same stop and present the pickup point as
        // the unloading point.
        const bool pickupOnly = stops.size() == 1 && firstPickup
            && jsonText(trip.value(QStringLiteral("destination"))).trimmed().isEmpty();
        if (pickupOnly) {
            column->addWidget(textLabel(
                quorvane::tr("Traslado de remolque vacío"), QStringLiteral("color: #6B7280; font-weight: 600;")));
        } else {
            const QJsonValue unloadTime = present(last, QStringLiteral("appointment_at"))
                ? last.value(QStringLiteral("appointment_at"))
                : trip.value(QStringLiteral("unloading_at"));
            const QString lastBusiness = jsonText(last.value(QStringLiteral("business_name")));
            stopLine(timeOf(unloadTime),
                quorvane::tr("Descarga · {0}", lastBusiness.isEmpty() ? destination : lastBusiness),
                lastBusiness.isEmpty() ? QString() : jsonText(last.value(QStringLiteral("place"))), stopReached(last));
        }
        // The two-stop form has room for one dock line, and the last stop's dock goes before the
        // first's. The word is added only when missing: "4" becomes "Muelle 4", while "muelle 4"
        // is shown as it is.
        QString dock = jsonText(last.value(QStringLiteral("dock"))).trimmed();
        if (dock.isEmpty())
            dock = jsonText(first.value(QStringLiteral("dock"))).trimmed();
        if (!dock.isEmpty())
            column->addWidget(iconTextLine(QStringLiteral("warehouse"),
                textLabel(
                    dock.toLower().startsWith(QLatin1String("muelle")) ? dock : quorvane::tr("Muelle {0}", dock))));
    } else {
        for (int i = 0; i < stops.size(); ++i) {
            const QJsonObject &stop = stops[i];
            const QString kind = stopKind(stop);
            // A trailer pickup is known by its reference, and that wins over the stop's kind, so
            // such a stop is not labelled as a loading even if its kind says so.
            const bool pickup = jsonText(stop.value(QStringLiteral("reference"))) == QLatin1String("RECOGIDA_REMOLQUE");
            const QString label = pickup          ? quorvane::tr("Recogida")
                : kind == QLatin1String("load")   ? quorvane::tr("Carga")
                : kind == QLatin1String("unload") ? quorvane::tr("Descarga")
                                                  : quorvane::tr("Parada");
            const QString business = jsonText(stop.value(QStringLiteral("business_name")));
            const QString place = jsonText(stop.value(QStringLiteral("place")));
            // The place is a subtitle only when the business name holds the title. For a loading
            // with no business and the place "Zaragoza" the title is "Carga · Zaragoza" and there
            // is no second line, which would repeat it.
            stopLine(timeOf(stop.value(QStringLiteral("appointment_at"))),
                label + QStringLiteral(" · ")
                    + (!business.isEmpty()     ? business
                            : !place.isEmpty() ? place
                                               : quorvane::tr("Sin dirección")),
                business.isEmpty() ? QString() : place, stopReached(stop));
            const QString dock = jsonText(stop.value(QStringLiteral("dock"))).trimmed();
            if (!dock.isEmpty())
                column->addWidget(textLabel(QStringLiteral("      ")
                    + quorvane::tr("Muelle: {0}", jsonText(stop.value(QStringLiteral("dock"))))));
        }
    }

    // A trip that has not begun gets neither this row nor the schedule button further down; the
    // two conditions belong together.
    if (status != QLatin1String("scheduled")) {
        QWidget *divider = cardDivider();
        column->addWidget(divider);
        auto *carta = rowButton(new QPushButton(quorvane::tr("Carta de porte")));
        carta->setObjectName(QStringLiteral("tripCartaRow"));
        carta->setIcon(themedIcon(QStringLiteral("description"), AppTheme::primary));
        carta->setIconSize(QSize(20, 20));
        carta->setMinimumHeight(40);
        auto *chevronRow = new QHBoxLayout(carta);
        chevronRow->setContentsMargins(0, 0, 8, 0);
        chevronRow->addStretch(1);
        auto *chevron = plainLabel();
        chevron->setPixmap(themedIcon(QStringLiteral("chevron_right"), AppTheme::textSecondary).pixmap(20, 20));
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        chevronRow->addWidget(chevron);
        connect(carta, &QPushButton::clicked, this, [this, trip]() { openDeCA(trip); });
        column->addWidget(carta);
    }
    // The control decides itself what a trip's status offers (the trailer button stands alone when nothing).
    column->addWidget(
        new CargoCancellationButton(m_api, trip, false, true, [guard = QPointer<DriverJourneysPage>(this)]() {
            return guard ? guard->reload(false) : []() -> QCoro::Task<> { co_return; }();
        }));
    // An existing deposit is shown whatever the status. Without one the card is offered only while
    // the trip is in progress.
    if (trip.value(QStringLiteral("deposit")).isObject() || status == QLatin1String("in_progress"))
        column->addWidget(depositCard(trip));
    if (status != QLatin1String("scheduled")) {
        auto *schedule = outlinedButton(new QPushButton(quorvane::tr("Ver horario")));
        schedule->setObjectName(QStringLiteral("tripScheduleButton"));
        schedule->setIcon(themedIcon(QStringLiteral("schedule"), AppTheme::primary));
        schedule->setIconSize(QSize(20, 20));
        connect(schedule, &QPushButton::clicked, this, [this, id]() {
            JourneySchedulePage::open(this, m_api, id);
        });
        column->addWidget(schedule, 0, Qt::AlignLeft);
    }

    // The running time and the step.
    const auto index = currentStopIndex(stops);
    if (index) {
        const QJsonObject stop = stops[*index];
        const auto action = nextStopAction(stop);
        const bool load = jsonText(stop.value(QStringLiteral("kind"))) == QLatin1String("load");
        QJsonValue since;
        if (action == StopAction::start)
            since = stop.value(QStringLiteral("arrived_at"));
        else if (action == StopAction::finish)
            since = stop.value(QStringLiteral("started_at"));
        const auto running = localTime(since);
        // The running time is hidden only while the trip is paused. It does not depend on the
        // conditions for the step below, so a trip that offers no step can still show how long its
        // stop has been running.
        if (running && status != QLatin1String("paused")) {
            auto *timing = textLabel(stopTimingLabel(runningTimeText(wholeMinutes(*running, Clock::now())), load,
                                         action == StopAction::start),
                QStringLiteral("font-weight: bold;"), QStringLiteral("runningTime"));
            column->addWidget(timing);
        }
        // The list names the statuses that stop the work, so "scheduled" passes: the first step of
        // a trip can be recorded from its card before it is in progress.
        const bool blocked = status == QLatin1String("closed") || status == QLatin1String("cancelled")
            || status == QLatin1String("open") || status == QLatin1String("paused")
            || status == QLatin1String("transferred");
        // A trailer in deposit or an active refusal holds the stop back even when the trip's
        // status would allow the next step.
        if (action && !blocked && !tripInDeposit(trip) && !refusalActive(stop)) {
            const QString label = m_posting ? quorvane::tr("Registrando…") : stopStageLabel(*action, load);
            auto *step = stepButton(new QPushButton(label));
            step->setObjectName(QStringLiteral("cardStep"));
            step->setProperty("action", *action);
            step->setIcon(themedIcon(QStringLiteral("location_on"), Qt::white));
            step->setIconSize(QSize(20, 20));
            step->setMinimumHeight(GradientButton::compactMinimumHeight);
            const QString stepAction = *action;
            // The handler keeps the trip, stop and action it was built with, so a press records
            // the step that was written on the button, even if the page's lists have changed
            // since.
            connect(step, &QPushButton::clicked, this, [this, trip, stop, stepAction]() {
                if (!m_posting)
                    stopStep(trip, stop, stepAction);
            });
            column->addWidget(step, 0, Qt::AlignLeft);
        }
    }
    return softCard(box, QStringLiteral("journeyCard"));
}

QWidget *DriverJourneysPage::completedCard(const QJsonObject &trip, int number)
{
    const QList<QJsonObject> stops = stopsOf(trip);
    if (isEmptyTrailerMovement(trip, stops))
        return emptyMovementCard(trip);
    auto *button = rowButton(new QPushButton);
    button->setObjectName(QStringLiteral("completedCard"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    auto *column = new QVBoxLayout(button);
    column->setContentsMargins(rowInset, 4, rowInset, 4);
    // A finished trip that came without a status is labelled as closed.
    const QString status = present(trip, QStringLiteral("status")) ? tripStatus(trip) : QStringLiteral("closed");
    auto label = [](const QString &text, const QString &style = {}) {
        auto *l = plainLabel(text);
        l->setWordWrap(true);
        if (!style.isEmpty())
            l->setStyleSheet(style);
        return l;
    };
    column->addWidget(label(quorvane::tr("Viaje {0}", number) + QStringLiteral(" · ")
            + (driverSegmentDeposited(trip) ? quorvane::tr("Tramo finalizado") : statusText(status)),
        QStringLiteral("font-weight: bold;")));
    const QString plate = jsonText(trip.value(QStringLiteral("trailer_plate")));
    // Only the first trailer pickup is named; the loop ends there, so a trip with several still
    // gets one line.
    for (const QJsonObject &stop : stops)
        if (jsonText(stop.value(QStringLiteral("reference"))) == QLatin1String("RECOGIDA_REMOLQUE")) {
            column->addWidget(label(quorvane::tr("Recogida") + QStringLiteral(" · ") + plate + QStringLiteral(" · ")
                + textOr(stop.value(QStringLiteral("business_name")), jsonText(stop.value(QStringLiteral("place"))))));
            break;
        }
    const QJsonValue depositValue = trip.value(QStringLiteral("deposit"));
    const QJsonObject deposit = depositValue.toObject();
    // The deposit must name this trip and have a storing time. A deposit that belongs to another
    // trip, or one not stored yet, leaves the normal line with origin and destination.
    if (depositValue.isObject() && jsonText(deposit.value(QStringLiteral("trip_id"))) == recordId(trip)
        && present(deposit, QStringLiteral("stored_at"))) {
        column->addWidget(label(quorvane::tr("Remolque en depósito") + QStringLiteral(" · ") + plate));
        column->addWidget(label(jsonText(deposit.value(QStringLiteral("parking_name")))));
        column->addWidget(label(depositTime(deposit.value(QStringLiteral("stored_at")))));
        if (driverSegmentDeposited(trip))
            if (const auto pickup = depotPickupLabel(deposit))
                column->addWidget(label(*pickup));
    } else {
        column->addWidget(label(jsonText(trip.value(QStringLiteral("origin"))) + QStringLiteral(" → ")
            + jsonText(trip.value(QStringLiteral("destination")))));
    }
    for (const QString &key : { QStringLiteral("cancellation_reason"), QStringLiteral("closing_note") }) {
        const QString text = jsonText(trip.value(key));
        if (!text.isEmpty())
            column->addWidget(label(text, QStringLiteral("color: #6B7280;")));
    }
    // The card is a button with a layout inside, so its height has to be taken from the layout by
    // hand. This comes after the last label is added, as the number of lines depends on the trip.
    button->setMinimumHeight(column->sizeHint().height());
    connect(button, &QPushButton::clicked, this, [this, trip]() { openTrip(trip); });
    return softCard(button, QStringLiteral("completedTripCard"));
}

} // namespace quorvane
