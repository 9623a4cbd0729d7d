/*
 * Shows one month of a person's working days as a grid, with the chosen day's shifts, notes and
 * trips, and lets the user request, change, decide or cancel leave and add notes. load() fetches
 * the month of m_selected and fills the members; render() turns them into keyed cards, so handlers
 * change state first and render after. Writes go through mutate(), which admits one at a time and
 * reloads after success. The handlers are coroutines, and the page may be deleted while they wait:
 * those that use it after a wait hold a QPointer and test it first.
 */
#include "quorvane/office/work_calendar_page.h"

#include "quorvane/ui/keyed_card_column.h"

#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/field_reveal.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/office/work_calendar_rules.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/plain_text_limit.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

namespace quorvane {

namespace R = WorkCalendarRules;

namespace {

// Longest note, counted as QString counts: in UTF-16 units, so a character outside the basic
// plane, such as most emoji, takes two. The cap and the counter in addNote() share it.
constexpr int noteLimit = 1500;

// A wrapping label for one line of the page. Without a colour no style sheet is set, so the label
// keeps the look textLine() gave it.
QLabel *line(
    const QString &objectName, const QString &text, int pixelSize = 0, bool bold = false, const QString &color = {})
{
    QLabel *label = textLine(objectName, text, pixelSize, bold);
    label->setWordWrap(true);
    if (!color.isEmpty())
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    return label;
}

// Reads a JSON list leniently: anything but an array gives an empty list, and items that are not
// objects are dropped, so [{…}, null, 3] yields one record. Callers can loop over the result
// without checking each item.
QList<QJsonObject> objects(const QJsonValue &value)
{
    QList<QJsonObject> list;
    for (const QJsonValue &item : value.toArray())
        if (item.isObject())
            list << item.toObject();
    return list;
}

} // namespace

// The order matters: m_scroll must exist before the first render(), which puts the body into it,
// and the state must be set before that too. The first load() is called here directly and does not
// wait for the poller.
WorkCalendarPage::WorkCalendarPage(QuorvaneApi *api, Inputs inputs, QWidget *parent)
    : QWidget(parent), m_api(api), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("workCalendarPage"));
    setFocusPolicy(Qt::StrongFocus);
    // A missing or invalid start date opens the page on today, so m_selected is a real date from
    // the start; the month request and the grid are both derived from it.
    m_selected = m_inputs.startDate && m_inputs.startDate->isValid() ? *m_inputs.startDate : Clock::now().date();
    m_memberId = m_inputs.memberId.value_or(QString());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("workCalendarBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 8, 4);
    row->addWidget(authBackButton(this));
    auto *title = plainLabel();
    title->setObjectName(QStringLiteral("pageTitle"));
    QFont font = title->font();
    font.setPixelSize(AppTheme::titleSize);
    font.setBold(true);
    title->setFont(font);
    row->addWidget(title, 1);
    auto *refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("workCalendarRefresh"));
    refresh->setIcon(themedIcon(QStringLiteral("refresh"), AppTheme::textPrimary));
    styleBarButton(refresh);
    row->addWidget(refresh);
    keepTranslated(title, [title, refresh]() {
        title->setText(quorvane::tr("Jornada laboral"));
        refresh->setText(quorvane::tr("Actualizar"));
        refresh->setToolTip(plainToolTip(quorvane::tr("Actualizar")));
    });
    connect(refresh, &QToolButton::clicked, this, [this]() { load(); });
    outer->addWidget(bar);

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(m_scroll, 1);

    // The language is part of each card's data in render(), so a language change makes the cards
    // differ and rendering again is enough; nothing is fetched.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();

    // The condition holds only while the page is current and neither a load nor a write is
    // running. A reload in the middle of a write would clear m_error and could show the state from
    // before the write.
    m_poller = new ForegroundPoller(
        15000, [this]() { return current() && !m_loading && !m_busy; }, [this]() { load(); }, [this]() { load(); },
        this);
    m_poller->start();
    load();
}

WorkCalendarPage::~WorkCalendarPage()
{
    // The poller's callbacks read members of this page, so it is disposed here, while they still
    // exist. The QWidget destructor, which deletes child objects, runs only after they are gone.
    if (m_poller)
        m_poller->dispose();
}

// Inside a navigator the page counts as current by what the navigator shows; without one, plain
// visibility decides. The const_cast is there because Navigator::of() is given a non-const widget.
bool WorkCalendarPage::current() const
{
    const Navigator *navigator = Navigator::of(const_cast<WorkCalendarPage *>(this));
    return navigator ? shownInCurrentPage(*navigator, this) : isVisible();
}

// A day without a record gives an empty object, whose fields read as false, 0 or empty text, so a
// day with no data needs no special case.
QJsonObject WorkCalendarPage::day(const QDate &date) const
{
    return m_days.value(R::key(date));
}

// The arrows follow the grid: one day sideways, seven days up or down, which keeps the weekday and
// so the column. Handled keys return without reaching QWidget; the rest are passed on to it.
void WorkCalendarPage::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        selectDay(m_selected.addDays(-1));
        return;
    case Qt::Key_Right:
        selectDay(m_selected.addDays(1));
        return;
    case Qt::Key_Up:
        selectDay(m_selected.addDays(-7));
        return;
    case Qt::Key_Down:
        selectDay(m_selected.addDays(7));
        return;
    case Qt::Key_PageUp:
        moveMonth(-1);
        return;
    case Qt::Key_PageDown:
        moveMonth(1);
        return;
    case Qt::Key_F5:
        load();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Within the same month m_days already holds the new day, so rendering is enough; a day of another
// month also needs a load. From 3 May, the Up key gives 26 April: the page shows April at once and
// its records arrive with the answer.
void WorkCalendarPage::selectDay(const QDate &date)
{
    if (!date.isValid())
        return;
    // Compared before m_selected is overwritten; afterwards both dates would be the same and no
    // other month would ever be fetched.
    const bool otherMonth = date.year() != m_selected.year() || date.month() != m_selected.month();
    m_selected = date;
    render();
    if (otherMonth)
        load();
}

// Lands on the first day of the target month. Starting from day 1 also keeps addMonths() from
// shortening the date: from 31 January, one month on is 1 February. The year rolls over by itself,
// from 1 December to 1 January.
void WorkCalendarPage::moveMonth(int delta)
{
    const QDate first(m_selected.year(), m_selected.month(), 1);
    m_selected = first.addMonths(delta);
    render();
    load();
}

// Several loads may overlap, for example when the user pages quickly through months. Each takes a
// new generation number, and an answer or a failure is used only if its number is still the
// latest, so a slow answer for May cannot overwrite June. On failure the earlier records stay and
// only the error changes.
QCoro::Task<> WorkCalendarPage::load()
{
    const int generation = ++m_generation;
    m_loading = true;
    m_error.clear();
    render();
    QPointer<WorkCalendarPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    // The month is padded to two digits: March 2025 is asked for as month=2025-03. The path is
    // built before the wait, so it names the month selected when the load began.
    QString path = QStringLiteral("/work-calendar?month=")
        + QStringLiteral("%1-%2").arg(m_selected.year()).arg(m_selected.month(), 2, 10, QLatin1Char('0'));
    if (m_inputs.memberId)
        path += QStringLiteral("&member_id=") + ApiPath::query(*m_inputs.memberId);
    try {
        // A missing api takes the same way as a failed request: the catch below turns it into the
        // error line.
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QJsonObject answer = co_await api->get(path);
        // An outdated load leaves without clearing m_loading, because the newer one is responsible
        // for it and clears it when it ends.
        if (!self || self->m_generation != generation)
            co_return;
        // An absent list counts as empty, but one that is present and not an array, null included,
        // is refused. This happens before any member is changed, so a malformed answer leaves the
        // shown month whole.
        for (const char *list : { "days", "vacations" })
            if (answer.contains(QLatin1String(list)) && !answer.value(QLatin1String(list)).isArray())
                throw QuorvaneApiException(quorvane::tr("Respuesta inesperada del servidor."));
        // Keyed by the date text as received, which must match what R::key() produces or the day
        // is not found. If a date comes twice, the later record replaces the earlier one.
        QHash<QString, QJsonObject> days;
        for (const QJsonObject &record : objects(answer.value(QStringLiteral("days"))))
            days.insert(jsonText(record.value(QStringLiteral("date"))), record);
        QList<QJsonObject> vacations = objects(answer.value(QStringLiteral("vacations")));
        // The request the page was opened for comes first; the others keep their order. Ids compare as text.
        if (self->m_inputs.focusVacationId) {
            // A stable partition and not a sort: with ids 4, 7, 9 and focus 7 the order becomes 7,
            // 4, 9. If no id matches, nothing moves.
            const QString focus = *self->m_inputs.focusVacationId;
            std::stable_partition(vacations.begin(), vacations.end(), [&focus](const QJsonObject &request) {
                return jsonText(request.value(QStringLiteral("id"))) == focus;
            });
        }
        // For a contractor the leave requests and both leave rights are dropped whatever the
        // answer says, so the buttons and cards that depend on them are not built.
        const bool contractor = self->m_inputs.contractor;
        self->m_days = days;
        self->m_vacations = contractor ? QList<QJsonObject>() : vacations;
        self->m_canRequestVacation = !contractor && answer.value(QStringLiteral("can_request_vacation")).toBool();
        self->m_canManageVacations = !contractor && answer.value(QStringLiteral("can_manage_vacations")).toBool();
        const QJsonValue notes = answer.value(QStringLiteral("can_add_notes"));
        // Unlike the two rights above, which need an explicit true, this one is lost only by an
        // explicit false: a missing or non-boolean value still allows notes.
        self->m_canAddNotes = !(notes.isBool() && !notes.toBool());
        const QString answerMember = jsonText(answer.value(QStringLiteral("member_id")));
        // The member named in the answer wins over the one the page was opened for. addNote() and
        // showVacations() use this id for their own requests.
        self->m_memberId = answerMember.isEmpty() ? self->m_inputs.memberId.value_or(QString()) : answerMember;
        // Stays true from the first good answer on: later loads show no progress bar, and the day
        // detail remains visible even if one of them fails.
        self->m_loaded = true;
    } catch (const std::exception &error) {
        if (!self || self->m_generation != generation)
            co_return;
        self->m_error = failureText(error);
    }
    // Reached by the latest load only, after success or failure alike; both ways have already made
    // sure that the page still exists.
    self->m_loading = false;
    self->render();
}

// Sends one write and reloads the month after it. The result is true once the server accepted the
// write, even if the reload then fails, since load() keeps its own failure in m_error. It is false
// when another write is running, when the write failed, or when the page was deleted meanwhile.
QCoro::Task<bool> WorkCalendarPage::mutate(QString method, QString path, QJsonObject body)
{
    if (m_busy)
        co_return false;
    // Set before the first wait, so a second click cannot slip in, and kept until the reload has
    // ended, which holds back the poller and keeps the buttons disabled all that time.
    m_busy = true;
    m_error.clear();
    render();
    QPointer<WorkCalendarPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    bool done = false;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        // Only PATCH is told apart; any other method name is sent as POST.
        if (method == QLatin1String("PATCH"))
            co_await api->patch(path, body);
        else
            co_await api->post(path, body);
        done = true;
        // Reloads only after success. load() clears m_error at its start, so reloading after a
        // refusal would wipe the message before the user could read it.
        if (self)
            co_await self->load();
    } catch (const std::exception &error) {
        if (self) {
            self->m_error = failureText(error);
            self->render();
        }
    }
    if (!self)
        co_return false;
    self->m_busy = false;
    // Rendered after m_busy is cleared so that the buttons are enabled again. The error label
    // searched for below is made by render() from m_error, so the search has to come after it.
    self->render();
    // A refusal is shown at the top of the day, next to the request buttons: brought into view wherever the page was.
    if (!self->m_error.isEmpty() && self->m_scroll->widget())
        revealWidget(self->m_scroll->widget()->findChild<QLabel *>(QStringLiteral("calendarError")));
    co_return done;
}

// Only the confirming button gives true: the other one gives false, and an invalid answer converts
// to false as well, so callers act on an explicit yes alone.
QCoro::Task<bool> WorkCalendarPage::confirm(QString title, QString message)
{
    DialogSpec spec;
    spec.title = title;
    spec.text = message;
    spec.buttons.append(DialogButton { quorvane::tr("Volver"), QVariant(false) });
    spec.buttons.append(DialogButton { quorvane::tr("Confirmar"), QVariant(true), true });
    const QVariant answer = co_await showDialog(this, spec);
    co_return answer.toBool();
}

// Approves or refuses one request after a confirmation. The status also picks the title:
// "approved" asks to accept, worded by the kind of leave, and anything else is shown as a refusal.
QCoro::Task<> WorkCalendarPage::decide(QJsonObject request, QString status)
{
    QPointer<WorkCalendarPage> self(this);
    const QString title = status == QLatin1String("approved")
        ? (R::isOtherLeave(request) ? quorvane::tr("Aceptar solicitud") : quorvane::tr("Aceptar vacaciones"))
        : quorvane::tr("No aceptar solicitud");
    const QString from = jsonText(request.value(QStringLiteral("from_date")));
    const QString to = jsonText(request.value(QStringLiteral("to_date")));
    const bool yes = co_await confirm(title, shownDate(from) + QStringLiteral(" → ") + shownDate(to));
    if (!yes || !self)
        co_return;
    QJsonObject body;
    body.insert(QStringLiteral("status"), status);
    // The range shown in the confirmation goes along with the decision, taken from the same copy
    // of the request, so the server receives exactly the dates the user agreed to, even if the
    // page was reloaded meanwhile.
    body.insert(QStringLiteral("expected_from_date"), from);
    body.insert(QStringLiteral("expected_to_date"), to);
    const QString path
        = QStringLiteral("/vacations/") + ApiPath::segment(jsonText(request.value(QStringLiteral("id"))));
    co_await self->mutate(QStringLiteral("PATCH"), path, body);
}

// Withdraws a pending request after a confirmation. Unlike decide(), it sends an empty body: the
// id in the path alone names the request.
QCoro::Task<> WorkCalendarPage::cancelRequest(QJsonObject request)
{
    QPointer<WorkCalendarPage> self(this);
    const bool yes = co_await confirm(
        quorvane::tr("Cancelar solicitud"), quorvane::tr("¿Quieres cancelar estas vacaciones pendientes?"));
    if (!yes || !self)
        co_return;
    co_await self->mutate(QStringLiteral("POST"),
        QStringLiteral("/vacations/") + ApiPath::segment(jsonText(request.value(QStringLiteral("id"))))
            + QStringLiteral("/cancel"),
        QJsonObject());
}

// Serves two cases. Without `existing` it asks for the kind of leave, then for the dates, and
// creates a request; with one it skips the kind and changes only the dates. Leaving either step
// without a choice ends it with nothing sent.
QCoro::Task<> WorkCalendarPage::chooseVacation(std::optional<QJsonObject> existing)
{
    QPointer<WorkCalendarPage> self(this);
    // For an existing request the kind only chooses the heading of the date picker; it is not sent
    // back. A request without a kind is treated as a vacation.
    QString kind = existing ? jsonText(existing->value(QStringLiteral("kind"))) : QStringLiteral("vacation");
    if (kind.isEmpty())
        kind = QStringLiteral("vacation");
    if (!existing) {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("leaveKindSheet"));
        QVBoxLayout *column = sheetColumn(content);
        const QList<std::pair<QString, QString>> kinds = { { QStringLiteral("vacation"), quorvane::tr("Vacaciones") },
            { QStringLiteral("medical"), quorvane::tr("Baja médica") },
            { QStringLiteral("day_off"), quorvane::tr("Día libre") } };
        for (const auto &[value, label] : kinds) {
            auto *button = rowButton(new QPushButton(label));
            button->setObjectName(QStringLiteral("leaveKind_") + value);
            // The value passed to closeOverlay() is what the wait on the sheet returns. The
            // handler keeps its own copy of it, and with the button as context the connection ends
            // when the button is deleted.
            connect(button, &QPushButton::clicked, button, [button, value = value]() { closeOverlay(button, value); });
            column->addWidget(button);
        }
        const QVariant chosen = co_await showBottomSheet(this, content);
        if (!self || !chosen.isValid() || chosen.toString().isEmpty())
            co_return;
        kind = chosen.toString();
    }
    const QDate today = Clock::now().date();
    const QJsonObject record = existing.value_or(QJsonObject());
    const QDate first = R::firstPickableDay(record, today);
    const QDate last = R::lastPickableDay(today);
    const QDate oldFrom = QDate::fromString(jsonText(record.value(QStringLiteral("from_date"))), Qt::ISODate);
    const QDate oldTo = QDate::fromString(jsonText(record.value(QStringLiteral("to_date"))), Qt::ISODate);
    // A stored range past the last day, or reversed, opens the pickers on a day they offer.
    DateRangeSpec range;
    range.heading = kind == QLatin1String("medical") ? quorvane::tr("Selecciona la baja médica")
        : kind == QLatin1String("day_off")           ? quorvane::tr("Selecciona el día libre")
        : existing                                   ? quorvane::tr("Ajustar fechas de vacaciones")
                                                     : quorvane::tr("Selecciona tus vacaciones");
    range.saveLabel = existing ? quorvane::tr("Guardar fechas") : quorvane::tr("Solicitar");
    range.first = first;
    range.last = last;
    // A new request starts from today, an existing one from its stored day, both moved into the
    // offered days: with 10 to 30 June on offer, 5 July becomes 30 June. std::clamp requires that
    // `first` is not after `last`.
    range.initialStart = std::clamp(oldFrom.isValid() ? oldFrom : today, first, last);
    if (oldTo.isValid())
        range.initialEnd = oldTo;
    const auto period = co_await pickDateRange(self, std::move(range));
    if (!self || !period)
        co_return;
    const std::optional<QDate> start = period->first;
    const std::optional<QDate> end = period->second;
    QJsonObject body;
    body.insert(QStringLiteral("from_date"), R::key(*start));
    body.insert(QStringLiteral("to_date"), R::key(*end));
    bool done = false;
    if (existing) {
        // The stored dates are sent back as the text that was received, not parsed and formatted
        // again, next to the new dates in from_date and to_date.
        body.insert(QStringLiteral("expected_from_date"), jsonText(record.value(QStringLiteral("from_date"))));
        body.insert(QStringLiteral("expected_to_date"), jsonText(record.value(QStringLiteral("to_date"))));
        done = co_await self->mutate(QStringLiteral("PATCH"),
            QStringLiteral("/vacations/") + ApiPath::segment(jsonText(record.value(QStringLiteral("id")))), body);
    } else {
        // The kind is fixed when the request is created; the PATCH above does not carry it.
        body.insert(QStringLiteral("kind"), kind);
        done = co_await self->mutate(QStringLiteral("POST"), QStringLiteral("/vacations"), body);
    }
    // mutate() has already reloaded the month that was selected, so a further load is needed only
    // when the leave starts on another day. With 3 June selected and leave from 12 July, the page
    // moves to 12 July and fetches that month.
    if (done && self && *start != self->m_selected) {
        self->m_selected = *start;
        self->render();
        co_await self->load();
    }
}

// Lists the requests from a fetch of their own, which is not tied to the shown month as
// m_vacations is, and jumps to the first day of the one chosen. It changes nothing on the server
// and so does not go through mutate().
QCoro::Task<> WorkCalendarPage::showVacations()
{
    QPointer<WorkCalendarPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    // Before the first answer m_memberId may be empty, so the id the page was opened with is tried
    // next. If that is missing too, the parameter is left out of the path.
    const QString member = m_memberId.isEmpty() ? m_inputs.memberId.value_or(QString()) : m_memberId;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QString path = QStringLiteral("/vacations");
        if (!member.isEmpty())
            path += QStringLiteral("?member_id=") + ApiPath::query(member);
        const QJsonArray list = co_await api->getList(path);
        if (!self)
            co_return;
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("vacationListSheet"));
        QVBoxLayout *column = sheetColumn(content);
        column->addWidget(line(QStringLiteral("vacationListTitle"),
            self->m_canManageVacations ? quorvane::tr("Vacaciones") : quorvane::tr("Mis vacaciones"), 21, true));
        const QList<QJsonObject> requests = objects(list);
        if (requests.isEmpty())
            column->addWidget(line(QStringLiteral("vacationListEmpty"), quorvane::tr("No hay solicitudes.")));
        for (const QJsonObject &request : requests) {
            auto *button = rowButton(new QPushButton(shownDate(request.value(QStringLiteral("from_date")))
                + QStringLiteral(" → ") + shownDate(request.value(QStringLiteral("to_date"))) + QStringLiteral(" · ")
                + R::listStatus(request.value(QStringLiteral("status")))));
            button->setObjectName(QStringLiteral("vacationListRow"));
            // The whole request travels through the sheet's result as a JSON object, and its start
            // date is read from it below.
            connect(button, &QPushButton::clicked, button, [button, request]() { closeOverlay(button, request); });
            column->addWidget(button);
        }
        const QVariant chosen = co_await showBottomSheet(self, content);
        if (!self || !chosen.isValid())
            co_return;
        // A request whose start is missing or unreadable leaves the page where it is; without this
        // test m_selected could become invalid, and the grid and the month request depend on it.
        const QDate from
            = QDate::fromString(jsonText(chosen.toJsonObject().value(QStringLiteral("from_date"))), Qt::ISODate);
        if (!from.isValid())
            co_return;
        self->m_selected = from;
        self->render();
        co_await self->load();
    } catch (const std::exception &error) {
        if (self) {
            self->m_error = failureText(error);
            self->render();
        }
    }
}

// Asks for a text and posts it as a note on the selected day, for the member in m_memberId when
// that is known.
QCoro::Task<> WorkCalendarPage::addNote()
{
    QPointer<WorkCalendarPage> self(this);
    // The day is fixed before the dialog opens, so the title and the request name the same day
    // even if m_selected changes while the user writes.
    const QString dayKey = R::key(m_selected);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("noteDialog"));
    auto *column = new QVBoxLayout(content);
    auto *edit = new QPlainTextEdit;
    edit->setObjectName(QStringLiteral("noteText"));
    edit->setPlaceholderText(quorvane::tr("Hoy se trabajó más, día libre…"));
    // Tab moves on to the buttons and does not insert a tab character, so the dialog can be used
    // from the keyboard.
    edit->setTabChangesFocus(true);
    auto *counter = plainLabel(QStringLiteral("0/%1").arg(noteLimit));
    counter->setAlignment(Qt::AlignRight);
    // Runs on each change and counts the text that capPlainText() returns, not the text as typed,
    // so twelve characters read as 12/1500.
    connect(edit, &QPlainTextEdit::textChanged, counter, [edit, counter]() {
        const QString text = capPlainText(edit, noteLimit);
        counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(noteLimit));
    });
    column->addWidget(edit);
    column->addWidget(counter);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *back = outlinedButton(new QPushButton(quorvane::tr("Volver")));
    back->setObjectName(QStringLiteral("noteBack"));
    auto *save = outlinedButton(new QPushButton(quorvane::tr("Guardar mensaje")));
    save->setObjectName(QStringLiteral("noteSave"));
    connect(back, &QPushButton::clicked, back, [back]() { closeOverlay(back); });
    // Text made only of spaces or line breaks is empty after trimming, and the dialog then stays
    // open. What is sent is the trimmed text.
    connect(save, &QPushButton::clicked, save, [save, edit]() {
        const QString text = edit->toPlainText().trimmed();
        if (!text.isEmpty())
            closeOverlay(save, text);
    });
    buttons->addWidget(back);
    buttons->addWidget(save);
    column->addLayout(buttons);
    DialogSpec spec;
    spec.title = quorvane::tr("Observación · {0}", dayKey);
    spec.content = content;
    const QVariant text = co_await showDialog(this, spec);
    if (!self || !text.isValid() || text.toString().isEmpty())
        co_return;
    QJsonObject body;
    body.insert(QStringLiteral("day"), dayKey);
    body.insert(QStringLiteral("body"), text.toString());
    if (!self->m_memberId.isEmpty())
        body.insert(QStringLiteral("member_id"), self->m_memberId);
    co_await self->mutate(QStringLiteral("POST"), QStringLiteral("/work-calendar/notes"), body);
}

// Waits until the opened trip is done with, then reloads, because the trip's data may have changed
// there. Without a callback in the inputs only the reload happens.
QCoro::Task<> WorkCalendarPage::openTrip(QJsonObject trip)
{
    QPointer<WorkCalendarPage> self(this);
    if (m_inputs.onOpenTrip)
        co_await m_inputs.onOpenTrip(trip);
    if (self)
        co_await self->load();
}

// The card of one leave request. Only a pending one gets buttons: a manager can edit, approve or
// refuse it, and someone who may only request leave can cancel it. Managing wins if both rights
// are given.
QWidget *WorkCalendarPage::requestCard(const QJsonObject &request)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(line(QStringLiteral("requestHeading"), R::requestHeading(request), 0, true));
    column->addWidget(line(QStringLiteral("requestDates"),
        shownDate(request.value(QStringLiteral("from_date"))) + QStringLiteral(" → ")
            + shownDate(request.value(QStringLiteral("to_date")))));
    if (jsonText(request.value(QStringLiteral("status"))) == QLatin1String("pending")) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        QPointer<WorkCalendarPage> self(this);
        // The object names passed here must begin with "request", because render() finds the
        // buttons by that prefix to enable or disable them. The actions hold a copy of the
        // request, so they work on what the card showed, and the coroutines they start run on
        // without being awaited.
        auto add = [&](const QString &name, const QString &text, std::function<void()> action) {
            auto *button = outlinedButton(new QPushButton(text));
            button->setObjectName(name);
            button->setEnabled(!m_busy);
            connect(button, &QPushButton::clicked, this, std::move(action));
            row->addWidget(button);
        };
        if (m_canManageVacations) {
            add(QStringLiteral("requestEdit"), quorvane::tr("Editar fechas"), [self, request]() {
                if (self)
                    self->chooseVacation(request);
            });
            add(QStringLiteral("requestApprove"),
                R::isOtherLeave(request) ? quorvane::tr("Aceptar solicitud") : quorvane::tr("Aceptar vacaciones"),
                [self, request]() {
                    if (self)
                        self->decide(request, QStringLiteral("approved"));
                });
            add(QStringLiteral("requestRefuse"), quorvane::tr("No aceptar"), [self, request]() {
                if (self)
                    self->decide(request, QStringLiteral("rejected"));
            });
        } else if (m_canRequestVacation) {
            add(QStringLiteral("requestCancel"), quorvane::tr("Cancelar solicitud"), [self, request]() {
                if (self)
                    self->cancelRequest(request);
            });
        }
        row->addStretch(1);
        column->addLayout(row);
    }
    auto *card = new SoftCard(box);
    card->setObjectName(QStringLiteral("requestCard"));
    return card;
}

// Builds the month of m_selected: weekday names in row 0, then one button per day, in rows of
// seven.
QWidget *WorkCalendarPage::grid()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("monthGrid"));
    auto *layout = new QGridLayout(box);
    layout->setSpacing(3);
    const QStringList names = UiStrings::weekdays();
    for (int column = 0; column < 7 && column < names.size(); ++column) {
        auto *label = plainLabel(names.at(column));
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label, 0, column);
    }
    const QDate first(m_selected.year(), m_selected.month(), 1);
    const int blanks = R::leadingBlanks(first);
    for (int k = 0; k < first.daysInMonth(); ++k) {
        const QDate date = first.addDays(k);
        const QJsonObject record = m_days.value(R::key(date));
        const bool worked = record.value(QStringLiteral("worked")).toBool();
        // The trip count decides, but for a contractor a non-empty trip list is enough even when
        // the count is missing or zero.
        bool activity = record.value(QStringLiteral("performed_trip_count")).toDouble() > 0;
        if (m_inputs.contractor && !record.value(QStringLiteral("trips")).toArray().isEmpty())
            activity = true;
        // Left empty for a contractor, so neither the cell colour nor the accessible name speaks
        // of leave.
        const QString leave
            = m_inputs.contractor ? QString() : jsonText(record.value(QStringLiteral("vacation_status")));
        const bool selected = date == m_selected;
        // A default QColor is invalid and stands for a day without a leave colour; a status other
        // than these two leaves it so. Green and yellow have to match the wording of the legend in
        // render().
        QColor leaveColour;
        if (leave == QLatin1String("approved"))
            leaveColour = QColor(0xB9, 0xE6, 0xBE);
        else if (leave == QLatin1String("pending"))
            leaveColour = QColor(0xFF, 0xE5, 0x8A);
        // The last argument is true only for trip activity without a recorded working day. If a
        // day has both, the working day decides the look of its mark.
        auto *cell = dayButton(new QToolButton, leaveColour, !worked && activity);
        cell->setObjectName(QStringLiteral("dayCell"));
        cell->setProperty("day", R::key(date));
        cell->setMinimumSize(40, 48);
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QString text = QString::number(date.day());
        if (worked || activity)
            text += QStringLiteral("\n●");
        cell->setText(text);
        // Colour and dot mean nothing to a screen reader, so a worked day and its leave status are
        // put into words after the date.
        QString accessible = R::key(date);
        if (worked)
            accessible += quorvane::tr(", día trabajado");
        if (leave == QLatin1String("approved"))
            accessible += quorvane::tr(", vacaciones aceptadas");
        else if (leave == QLatin1String("pending"))
            accessible += quorvane::tr(", vacaciones pendientes");
        cell->setAccessibleName(accessible);
        cell->setChecked(selected);
        connect(cell, &QToolButton::clicked, this, [this, date]() { selectDay(date); });
        // Counts the cells from the first one under the weekday names. With 2 blanks, the 1st has
        // index 2 and goes to row 1, column 2; the 6th has index 7 and opens row 2 at column 0.
        const int index = blanks + k;
        layout->addWidget(cell, 1 + index / 7, index % 7);
    }
    return box;
}

// Builds the part below the grid from the record of the selected day. With no record it says that
// no working day is registered, counts 0 trips and shows the card for an empty day.
QWidget *WorkCalendarPage::dayDetail()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("dayDetail"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    const QJsonObject record = m_days.value(R::key(m_selected));
    column->addWidget(line(QStringLiteral("workedLine"),
        record.value(QStringLiteral("worked")).toBool()
            ? quorvane::tr("Jornada registrada: {0}", R::workDuration(record.value(QStringLiteral("work_minutes"))))
            : quorvane::tr("Sin jornada registrada")));
    for (const QJsonObject &shift : objects(record.value(QStringLiteral("shifts")))) {
        // A shift still running shows "Activa" in place of an end time, whatever finished_at
        // holds.
        const QString end = shift.value(QStringLiteral("active")).toBool()
            ? quorvane::tr("Activa")
            : R::time(shift.value(QStringLiteral("finished_at")));
        column->addWidget(line(QStringLiteral("shiftRow"),
            R::time(shift.value(QStringLiteral("started_at"))) + QStringLiteral(" – ") + end));
        column->addWidget(line(QStringLiteral("shiftSource"),
            jsonText(shift.value(QStringLiteral("source"))) == QLatin1String("traffic")
                ? quorvane::tr("Jornada de tráfico")
                : quorvane::tr("Matrícula: {0}", jsonText(shift.value(QStringLiteral("plate")))),
            0, false, QStringLiteral("#5F7186")));
    }
    column->addSpacing(8);
    column->addWidget(line(QStringLiteral("notesHeading"), quorvane::tr("Observaciones"), 0, true));
    for (const QJsonObject &note : objects(record.value(QStringLiteral("notes")))) {
        column->addWidget(line(QStringLiteral("noteBody"), jsonText(note.value(QStringLiteral("body")))));
        column->addWidget(line(QStringLiteral("noteAuthor"),
            jsonText(note.value(QStringLiteral("author_name"))) + QStringLiteral(" · ")
                + R::time(note.value(QStringLiteral("created_at"))),
            0, false, QStringLiteral("#5F7186")));
    }
    if (m_canAddNotes) {
        auto *add = textButton(new QPushButton(quorvane::tr("Añadir observación")));
        add->setObjectName(QStringLiteral("addNote"));
        add->setEnabled(!m_busy);
        connect(add, &QPushButton::clicked, this, [this]() { addNote(); });
        column->addWidget(add, 0, Qt::AlignLeft);
    }
    // Anything but a number is shown as 0. JSON numbers are doubles, so the cast makes the count
    // print as a whole number.
    const QJsonValue count = record.value(QStringLiteral("performed_trip_count"));
    column->addWidget(line(QStringLiteral("tripCount"),
        quorvane::tr("Viajes con actividad: {0}", qint64(count.isDouble() ? count.toDouble() : 0))));
    const QList<QJsonObject> trips = objects(record.value(QStringLiteral("trips")));
    if (trips.isEmpty())
        column->addWidget(
            new SoftCard(line(QStringLiteral("noTrips"), quorvane::tr("No hay viajes para esta fecha."))));
    // Shown only above zero; a missing count reads as 0 and gives no line.
    const QJsonValue movements = record.value(QStringLiteral("trailer_movement_count"));
    if (movements.toDouble() > 0)
        column->addWidget(line(QStringLiteral("movementCount"),
            quorvane::tr("Traslados de remolque vacío: {0}", qint64(movements.toDouble()))));
    QPointer<WorkCalendarPage> self(this);
    for (const QJsonObject &trip : trips) {
        const QString title = isEmptyTrailerMovement(trip, objects(trip.value(QStringLiteral("stops"))))
            ? quorvane::tr("Traslado de remolque vacío")
            : quorvane::tr("Viaje {0}", jsonText(trip.value(QStringLiteral("reference"))));
        auto *button = rowButton(new QPushButton(title + QStringLiteral("  ›\n") + R::tripSummary(trip, m_selected)));
        button->setObjectName(QStringLiteral("dayTrip"));
        connect(button, &QPushButton::clicked, this, [self, trip]() {
            if (self)
                self->openTrip(trip);
        });
        column->addWidget(new SoftCard(button));
    }
    // Pending requests have their own cards above the month, so only the others are added here and
    // none appears twice. They are all those that came with the month, not just the ones covering
    // the selected day.
    for (const QJsonObject &request : m_vacations)
        if (jsonText(request.value(QStringLiteral("status"))) != QLatin1String("pending"))
            column->addWidget(requestCard(request));
    return box;
}

// Describes the page as a list of entries, each with a key, the data its card depends on and a
// function that builds it, and hands the list to m_parts. Whatever a builder reads from changing
// members must also be in its data, or the entry would look unchanged when the card should differ.
// m_busy is the exception: it is applied to the buttons at the end.
void WorkCalendarPage::render()
{
    // The body is created once and kept for later renders. The stretch below the cards holds them
    // at the top when they do not fill the height.
    if (!m_parts) {
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("workCalendarBody"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(16, 16, 16, 16);
        m_parts = new KeyedCardColumn;
        column->addWidget(m_parts);
        column->addStretch(1);
        m_scroll->setWidget(body);
        m_body = body;
    }
    const QString language = UiStrings::currentLanguage;
    QList<KeyedCardColumn::Entry> entries;
    // The language is added to the data of each entry, so that translated text also counts as a
    // change.
    auto add = [&](const QString &key, const QJsonValue &data, std::function<QWidget *()> build) {
        entries.append({ key, QJsonObject { { QStringLiteral("l"), language }, { QStringLiteral("d"), data } },
            std::move(build) });
    };
    // A button that keeps its own width, on the left.
    const auto leftAligned = [](QWidget *widget) {
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(widget);
        line->addStretch(1);
        return row;
    };
    QJsonArray vacations;
    for (const QJsonObject &request : std::as_const(m_vacations))
        vacations.append(request);

    if (m_inputs.memberName)
        add(QStringLiteral("memberNamePart"), *m_inputs.memberName,
            [this]() { return line(QStringLiteral("memberName"), *m_inputs.memberName, 21, true); });
    add(QStringLiteral("recordedHintPart"), QJsonValue(), []() {
        return line(QStringLiteral("recordedHint"),
            quorvane::tr("Horas registradas automáticamente · No se pueden modificar"), 12, false,
            QStringLiteral("#5F7186"));
    });
    if (m_canRequestVacation)
        add(QStringLiteral("requestVacationPart"), QJsonValue(), [this, leftAligned]() {
            auto *request = outlinedButton(new QPushButton(quorvane::tr("Solicitar vacaciones")));
            request->setObjectName(QStringLiteral("requestVacation"));
            connect(request, &QPushButton::clicked, this, [this]() { chooseVacation(); });
            return leftAligned(request);
        });
    if (m_canRequestVacation || m_canManageVacations)
        add(QStringLiteral("showVacationsPart"), m_canManageVacations, [this, leftAligned]() {
            auto *list
                = outlinedButton(new QPushButton(m_canManageVacations ? quorvane::tr("Vacaciones") : quorvane::tr("Mis vacaciones")));
            list->setObjectName(QStringLiteral("showVacations"));
            connect(list, &QPushButton::clicked, this, [this]() { showVacations(); });
            return leftAligned(list);
        });
    // A range of 0 to 0 makes Qt show a moving bar without a percentage. It appears until the
    // first good answer and during writes, but not for the regular reloads, which would otherwise
    // make it flash each time.
    if ((m_loading && !m_loaded) || m_busy)
        add(QStringLiteral("progressPart"), QJsonValue(), []() {
            auto *progress = new QProgressBar;
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setMaximumHeight(4);
            return progress;
        });
    if (!m_error.isEmpty())
        add(QStringLiteral("calendarErrorPart"), m_error, [this]() {
            return line(QStringLiteral("calendarError"), UiStrings::serverError(m_error), 0, false,
                QStringLiteral("#C62828"));
        });
    // The id in the key gives each request a card of its own. Both rights are in the data because
    // they decide which buttons requestCard() adds. The order is that of m_vacations, so the
    // request the page was opened for comes first.
    for (const QJsonObject &request : std::as_const(m_vacations))
        if (jsonText(request.value(QStringLiteral("status"))) == QLatin1String("pending"))
            add(QStringLiteral("pendingRequest-") + jsonText(request.value(QStringLiteral("id"))),
                QJsonArray { request, m_canManageVacations, m_canRequestVacation },
                [this, request]() { return requestCard(request); });

    // The data is the first day of the month, so 3 May and 17 May give the same entry and it
    // changes only with the month.
    add(QStringLiteral("monthPart"), R::key(QDate(m_selected.year(), m_selected.month(), 1)), [this]() {
        auto *row = new QWidget;
        auto *monthRow = new QHBoxLayout(row);
        monthRow->setContentsMargins(0, 0, 0, 0);
        auto *previous = new QToolButton;
        previous->setObjectName(QStringLiteral("previousMonth"));
        previous->setText(QStringLiteral("‹"));
        previous->setIcon(themedIcon(QStringLiteral("chevron_left"), AppTheme::textPrimary));
        styleBarButton(previous);
        previous->setToolTip(plainToolTip(quorvane::tr("Mes anterior")));
        previous->setAccessibleName(quorvane::tr("Mes anterior"));
        connect(previous, &QToolButton::clicked, this, [this]() { moveMonth(-1); });
        auto *next = new QToolButton;
        next->setObjectName(QStringLiteral("nextMonth"));
        next->setText(QStringLiteral("›"));
        next->setIcon(themedIcon(QStringLiteral("chevron_right"), AppTheme::textPrimary));
        styleBarButton(next);
        next->setToolTip(plainToolTip(quorvane::tr("Mes siguiente")));
        next->setAccessibleName(quorvane::tr("Mes siguiente"));
        connect(next, &QToolButton::clicked, this, [this]() { moveMonth(1); });
        auto *month = line(QStringLiteral("monthTitle"), UiStrings::monthYear(m_selected), 0, true);
        month->setAlignment(Qt::AlignCenter);
        monthRow->addWidget(previous);
        monthRow->addWidget(month, 1);
        monthRow->addWidget(next);
        return row;
    });
    // The hash has no fixed order, but QJsonObject keeps its keys sorted, so equal records give
    // equal data however the hash was filled.
    QJsonObject days;
    for (auto it = m_days.constBegin(); it != m_days.constEnd(); ++it)
        days.insert(it.key(), it.value());
    // Any change to the selection, the day records or the leave requests changes this entry, since
    // the grid draws them all together.
    add(QStringLiteral("gridPart"), QJsonArray { R::key(m_selected), days, vacations }, [this]() { return grid(); });
    // The leave colours only where leave is shown, then the marks.
    if (!m_inputs.contractor)
        add(QStringLiteral("legendLeavePart"), QJsonValue(), []() {
            return line(QStringLiteral("legendLeave"),
                quorvane::tr("Amarillo: vacaciones pendientes · Verde: vacaciones aceptadas"), 11);
        });
    add(QStringLiteral("legendPart"), QJsonValue(), []() {
        auto *box = new QWidget;
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 15);
        column->addWidget(line(
            QStringLiteral("legend"), quorvane::tr("● Oscuro: jornada registrada · Azul: actividad en viajes"), 11));
        return box;
    });
    add(QStringLiteral("selectedDatePart"), R::key(m_selected),
        [this]() { return line(QStringLiteral("selectedDate"), UiStrings::fullDate(m_selected), 20, true); });
    // Once a load has succeeded the detail stays, also while a later load runs or after it fails.
    // Before that it is held back during loading and after an error, so missing data does not look
    // like a day without work.
    if (m_loaded || (!m_loading && m_error.isEmpty()))
        add(QStringLiteral("dayDetailPart"),
            QJsonArray { R::key(m_selected), m_days.value(R::key(m_selected)), vacations, m_canAddNotes },
            [this]() { return dayDetail(); });
    // Must come before the loop below, which then reaches the buttons that were kept as well as
    // the new ones.
    m_parts->sync(entries);

    // What only enables or disables a control changes it in place.
    for (QPushButton *button : m_parts->findChildren<QPushButton *>()) {
        // Buttons are recognised by object name, so renaming one where it is built also changes
        // what happens here. The list button is off during loads too; the others wait only for
        // writes, so a regular reload does not disable them.
        const QString name = button->objectName();
        if (name == QLatin1String("showVacations"))
            button->setEnabled(!m_loading && !m_busy);
        else if (name == QLatin1String("requestVacation") || name == QLatin1String("addNote")
            || name.startsWith(QLatin1String("request")))
            button->setEnabled(!m_busy);
    }
}

} // namespace quorvane
