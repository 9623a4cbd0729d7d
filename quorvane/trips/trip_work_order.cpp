/*
 * Compares and sorts trips, works out a manual move inside an ordered list, saves the new order
 * for one member and day, and provides the widgets for it. The move button knows only a 1-based
 * position and a count: it hands the wanted position to its callback and changes no list itself.
 * reorderActiveTrips turns such a position into a new list, and persistTripOrder takes the id
 * lists from before and after a move, checks the first against the saved order and sends the
 * second. The comparators share one chain of tie-breaks, ending with the planned time and then the
 * record id.
 */
#include "quorvane/trips/trip_work_order.h"

#include "platform/dialogs.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trips/daily_board.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/popup_menu_button.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvane {

namespace {

// Only a JSON number counts as an order; a missing value, null or a text such as "3" leaves the
// trip unnumbered.
std::optional<double> workOrder(const QJsonObject &trip)
{
    const QJsonValue value = trip.value(QStringLiteral("work_order"));
    if (value.isDouble())
        return value.toDouble();
    return std::nullopt;
}

// Lower ranks sort first. The finished check comes before the status, so a finished trip gets 3
// whatever its status says, and an unknown or missing status shares rank 1 with the scheduled
// ones.
int statusRank(const QJsonObject &trip)
{
    if (isFinishedBoardTrip(trip))
        return 3;
    const QString status = jsonText(trip.value(QStringLiteral("status")));
    if (status == QLatin1String("in_progress"))
        return 0;
    if (status == QLatin1String("paused"))
        return 2;
    return 1;
}

// Reduces a 64-bit difference to -1, 0 or 1. A plain cast to int could flip the sign once two
// times lie more than about 24 days apart in milliseconds.
int sign(qint64 value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Parsed planned times first (earlier first), unparseable ones after them.
int compareTimes(const QJsonObject &a, const QJsonObject &b)
{
    const auto ta = parseIsoDateTime(jsonText(a.value(QStringLiteral("scheduled_at"))));
    const auto tb = parseIsoDateTime(jsonText(b.value(QStringLiteral("scheduled_at"))));
    // msecsTo counts from b to a: with a at 08:00 and b at 09:00 it gives -3600000, so the result
    // is -1 and a comes first.
    if (ta && tb)
        return sign(tb->msecsTo(*ta));
    if (ta.has_value() != tb.has_value())
        return ta ? -1 : 1;
    return 0;
}

// Last tie-break, so that trips with equal times still get a fixed order. Ids compare as text:
// "10" sorts before "9".
int compareIds(const QJsonObject &a, const QJsonObject &b)
{
    const int c = QString::compare(recordId(a), recordId(b), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

// Manual numbers decide only between two unfinished trips, and there they outweigh the status: a
// paused trip numbered 1 precedes one in progress numbered 2. Otherwise, or when the numbers are
// equal, status rank, planned time and id decide in that order.
int compareProfileTrips(const QJsonObject &a, const QJsonObject &b)
{
    const auto wa = workOrder(a);
    const auto wb = workOrder(b);
    if (!isFinishedBoardTrip(a) && !isFinishedBoardTrip(b) && (wa || wb)) {
        const double va = wa.value_or(1e12);
        const double vb = wb.value_or(1e12);
        if (va != vb)
            return va < vb ? -1 : 1;
    }
    const int ra = statusRank(a);
    const int rb = statusRank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (const int c = compareTimes(a, b))
        return c;
    return compareIds(a, b);
}

int compareScheduledTrips(const QJsonObject &a, const QJsonObject &b)
{
    if (const int c = compareTimes(a, b))
        return c;
    return compareIds(a, b);
}

void sortProfileTrips(QList<QJsonObject> &trips)
{
    std::stable_sort(trips.begin(), trips.end(),
        [](const QJsonObject &a, const QJsonObject &b) { return compareProfileTrips(a, b) < 0; });
}

void sortScheduledTrips(QList<QJsonObject> &trips)
{
    std::stable_sort(trips.begin(), trips.end(),
        [](const QJsonObject &a, const QJsonObject &b) { return compareScheduledTrips(a, b) < 0; });
}

// Compares calendar dates, not hours. With day at 10 March 23:00, a trip at 00:30 on 11 March is
// upcoming, while one at 23:30 on 10 March is not. A trip without a readable time never is.
bool isUpcomingAssignedTrip(const QJsonObject &trip, const QDateTime &day)
{
    const auto scheduled = localTime(trip.value(QStringLiteral("scheduled_at")));
    if (!scheduled || scheduled->date() <= day.date())
        return false;
    const QString status = jsonText(trip.value(QStringLiteral("status")));
    return status == QLatin1String("scheduled") || status == QLatin1String("paused");
}

bool activeWorkTrip(const QJsonObject &trip)
{
    const QString status = jsonText(trip.value(QStringLiteral("status")));
    return status == QLatin1String("scheduled") || status == QLatin1String("in_progress")
        || status == QLatin1String("paused");
}

QString workDay(const QDate &date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// The position is 1-based and counts only the numbered trips; the others keep their slots in
// active. With active A X B C and numbered A B C, moving C to 1 gives C X A B. An id not in
// numbered or a position outside its range yields nullopt. Each numbered trip must occur exactly
// once in active, since the slots are refilled one by one.
std::optional<QList<QJsonObject>> reorderActiveTrips(
    const QList<QJsonObject> &active, const QList<QJsonObject> &numbered, const QString &tripId, int position)
{
    QList<QJsonObject> reordered = numbered;
    int from = -1;
    for (int i = 0; i < reordered.size(); ++i)
        if (recordId(reordered[i]) == tripId) {
            from = i;
            break;
        }
    if (from < 0 || position < 1 || position > reordered.size())
        return std::nullopt;
    // Removing first makes position the final place: in A B C, moving A to 3 leaves B C and
    // inserts at index 2, giving B C A.
    const QJsonObject moved = reordered.takeAt(from);
    reordered.insert(position - 1, moved);
    QStringList numberedIds;
    for (const QJsonObject &trip : numbered)
        numberedIds << recordId(trip);
    QList<QJsonObject> result;
    int next = 0;
    for (const QJsonObject &trip : active) {
        if (!numberedIds.contains(recordId(trip)))
            result << trip;
        else
            result << reordered.value(next++);
    }
    return result;
}

// The arguments are taken by value because the coroutine outlives the call; api must stay alive
// across both requests. An unchanged order sends nothing.
QCoro::Task<> persistTripOrder(QuorvaneApi *api, QString memberId, QDate day, QStringList oldIds, QStringList newIds)
{
    if (oldIds == newIds)
        co_return;
    const QString dayText = workDay(day);
    const QString path
        = QStringLiteral("/trip-work-order?member_id=%1&day=%2").arg(ApiPath::query(memberId), ApiPath::query(dayText));
    const QJsonObject answer = co_await api->get(path);
    // Without a saved order there is nothing another hand could have changed.
    const QJsonValue saved = answer.value(QStringLiteral("trip_ids"));
    if (saved.isArray()) {
        QStringList savedIds;
        for (const QJsonValue &id : saved.toArray())
            savedIds << jsonText(id);
        // The sequence counts as well as the members. Throwing here, before the patch, leaves the
        // saved order untouched.
        if (savedIds != oldIds)
            throw QuorvaneApiException(quorvane::tr("La lista de viajes ha cambiado. Actualiza e inténtalo de nuevo."));
    }
    QJsonArray ids;
    for (const QString &id : newIds)
        ids.append(id);
    // The revision goes back exactly as the read above returned it, tying the write to the state
    // that was just compared.
    const QJsonObject body { { QStringLiteral("member_id"), memberId }, { QStringLiteral("day"), dayText },
        { QStringLiteral("revision"), answer.value(QStringLiteral("revision")) }, { QStringLiteral("trip_ids"), ids } };
    co_await api->patch(QStringLiteral("/trip-work-order"), body);
}

// ---- TripOrderButton ---------------------------------------------------------------------------------------------

TripOrderButton::TripOrderButton(QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("tripOrderButton"));
    setIcon(themedIcon(QStringLiteral("swap_vert"), AppTheme::textSecondary));
    setAutoRaise(true);
    styleBarButton(this);
    m_menu = new QMenu(this);
    attachPopupMenu(this, m_menu);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { rebuildMenu(); });
}

void TripOrderButton::setInputs(int position, int count, bool enabled, MoveAction onMove)
{
    m_position = position;
    m_count = count;
    m_enabled = enabled;
    m_onMove = std::move(onMove);
    rebuildMenu();
}

// Builds everything anew from the current inputs, for new values as well as for a language change.
// Clearing the menu deletes its old actions together with their connections, so handlers don't
// pile up.
void TripOrderButton::rebuildMenu()
{
    setToolTip(plainToolTip(quorvane::tr("Mover viaje")));
    setAccessibleName(quorvane::tr("Mover viaje"));
    setEnabled(m_enabled && m_count > 1);
    QMenu *m = m_menu;
    m->clear();
    QAction *up = m->addAction(quorvane::tr("Subir viaje"));
    up->setObjectName(QStringLiteral("tripOrderUp"));
    // The first trip cannot go up and the last cannot go down, so these two items never ask for a
    // position outside 1 to m_count.
    up->setEnabled(m_position > 1);
    connect(up, &QAction::triggered, this, [this]() {
        if (m_onMove)
            m_onMove(m_position - 1);
    });
    QAction *down = m->addAction(quorvane::tr("Bajar viaje"));
    down->setObjectName(QStringLiteral("tripOrderDown"));
    down->setEnabled(m_position < m_count);
    connect(down, &QAction::triggered, this, [this]() {
        if (m_onMove)
            m_onMove(m_position + 1);
    });
    QAction *choice = m->addAction(quorvane::tr("Posición"));
    choice->setObjectName(QStringLiteral("tripOrderChoose"));
    connect(choice, &QAction::triggered, this, [this]() { choose(); });
}

QCoro::Task<> TripOrderButton::choose()
{
    QPointer<TripOrderButton> guard(this);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("tripOrderDialog"));
    auto *column = new QVBoxLayout(content);
    column->addWidget(plainLabel(quorvane::tr("Posición")));
    auto *list = new QComboBox;
    list->setObjectName(QStringLiteral("tripOrderPosition"));
    for (int i = 1; i <= m_count; ++i)
        list->addItem(quorvane::tr("Viaje {0}", i), i);
    list->setCurrentIndex(m_position - 1);
    column->addWidget(list);
    // The choice is kept outside the combo box, so it can be read after the dialog has ended
    // without touching the list.
    auto chosen = std::make_shared<int>(m_position);
    connect(list, &QComboBox::currentIndexChanged, list, [chosen, list]() { *chosen = list->currentData().toInt(); });
    DialogSpec spec;
    spec.title = quorvane::tr("Mover viaje");
    spec.content = content;
    spec.buttons = { DialogButton { quorvane::tr("Cancelar"), QVariant() },
        DialogButton { quorvane::tr("Guardar"), true, true } };
    const QVariant answer = co_await showDialog(this, spec);
    // The guard comes first because the button may have been deleted while the dialog was open.
    // Cancelling gives an empty variant, so only a real boolean true goes on.
    if (!guard || answer.typeId() != QMetaType::Bool || !answer.toBool())
        co_return;
    if (*chosen != m_position && m_onMove)
        m_onMove(*chosen);
}

// ---- ScheduledTripLabel ------------------------------------------------------------------------------------------

ScheduledTripLabel::ScheduledTripLabel(const QJsonObject &trip, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scheduledTripLabel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 2);
    column->setSpacing(0);
    m_title = plainLabel();
    m_title->setStyleSheet(QStringLiteral("color: #A65359; font-weight: bold;"));
    m_date = plainLabel();
    m_date->setStyleSheet(QStringLiteral("color: #6B7280;"));
    column->addWidget(m_title);
    column->addWidget(m_date);
    setTrip(trip);
}

// Can be called again for another trip; without a readable planned time the date line is emptied,
// so no earlier date remains.
void ScheduledTripLabel::setTrip(const QJsonObject &trip)
{
    m_title->setText(quorvane::tr("Viaje programado"));
    const auto scheduled = localTime(trip.value(QStringLiteral("scheduled_at")));
    m_date->setText(scheduled ? UiStrings::fullDate(scheduled->date(), true) : QString());
}

} // namespace quorvane
