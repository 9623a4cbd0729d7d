/*
 * Shows the member's notifications as a scrolling list grouped by day and kept current by polling.
 * load() fetches the newest page and merges it into m_shown, or holds it back while the reader is
 * scrolled down; loadOlder() appends further pages through a cursor. Both end in render(), which
 * turns m_shown into keyed cards. A click goes through open(), which runs the action for the kind,
 * marks the notification read on the server and reloads. Since the widget can be destroyed during
 * a wait, the coroutines keep a QPointer to it and test that before touching members again.
 */
#include "quorvane/messaging/notification_inbox.h"

#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/messaging/messaging_parts.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/ui/text_line.h"

#include <QCoro/QCoroSignal>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace NotificationRules {

// A missing or wrongly typed "items" reads as an empty array, and entries that are not objects are
// skipped, so a malformed page gives fewer rows instead of an error.
QList<NotificationRecord> rows(const QJsonObject &page)
{
    QList<NotificationRecord> out;
    for (const QJsonValue &v : page.value(QStringLiteral("items")).toArray()) {
        if (v.isObject())
            out.append(v.toObject());
    }
    return out;
}

QString idOf(const NotificationRecord &row)
{
    return jsonText(row.value(QStringLiteral("id")));
}

// Gives the creation time in local time, or nothing when the text can't be parsed. Failed parses
// are cached too, so a bad text is not tried again at the next poll.
std::optional<QDateTime> moment(const NotificationRecord &row)
{
    // A poll every 2 s asks again for the moment of every loaded row: each text is read once.
    static QHash<QString, std::optional<QDateTime>> read;
    const QString text = jsonText(row.value(QStringLiteral("created_at")));
    if (const auto it = read.constFind(text); it != read.constEnd())
        return *it;
    const std::optional<QDateTime> at = parseIsoDateTime(text);
    const std::optional<QDateTime> local = at ? std::optional<QDateTime>(at->toLocalTime()) : std::nullopt;
    // Keeps the cache bounded: it is emptied once it has passed 50000 texts, and the rows still in
    // use are simply parsed again.
    if (read.size() > 50000)
        read.clear();
    read.insert(text, local);
    return local;
}

// Tells whether a loaded row belongs after the fetched head, judged against the head's last row.
// With an empty head or an unreadable time the row counts as older and so is kept. Equal times are
// decided by comparing the ids as text, the greater one counting as older.
bool olderThanHead(const NotificationRecord &row, const QList<NotificationRecord> &head)
{
    if (head.isEmpty())
        return true;
    const std::optional<QDateTime> mine = moment(row);
    const std::optional<QDateTime> last = moment(head.last());
    if (!mine || !last)
        return true;
    if (*mine < *last)
        return true;
    if (*mine > *last)
        return false;
    return idOf(row) > idOf(head.last());
}

// Puts the fetched head first, followed by the shown rows that lie beyond it. A shown row that is
// newer than the head's end yet absent from the head is dropped, as the server no longer lists it.
// With shown A, B, C, D and a head of N, A, C, the result is N, A, C, D: B falls within the head's
// range and is gone, while D is older and stays.
QList<NotificationRecord> mergeHead(
    const QList<NotificationRecord> &shown, const QList<NotificationRecord> &head, bool complete, bool reset)
{
    QList<NotificationRecord> merged = head;
    // A complete head is the whole history, and a reset starts over from the first page, so in
    // both cases nothing is carried over from the shown rows.
    if (complete || reset)
        return merged;
    QSet<QString> headIds;
    for (const NotificationRecord &row : head)
        headIds.insert(idOf(row));
    for (const NotificationRecord &row : shown) {
        if (!headIds.contains(idOf(row)) && olderThanHead(row, head))
            merged.append(row);
    }
    return merged;
}

// Puts "Hoy" or "Ayer" before the full date for today and the day before. With today on 1 March of
// a common year, 28 February gets "Ayer", since addDays() crosses the month boundary.
QString dayTitle(const QDate &day, const QDate &today)
{
    const QString full = UiStrings::fullDate(day);
    if (day == today)
        return quorvane::tr("Hoy") + QStringLiteral(" · ") + full;
    if (day == today.addDays(-1))
        return quorvane::tr("Ayer") + QStringLiteral(" · ") + full;
    return full;
}

int unreadCount(const QJsonObject &page)
{
    // A missing or non-numeric count becomes 0, and a fraction is cut off.
    return int(page.value(QStringLiteral("unread_count")).toDouble());
}

} // namespace NotificationRules

using namespace NotificationRules;

namespace {

// A notification that cannot be acted on any more (its page went while it was being opened).
struct LocalStop
{
};

// Treats an absent key and an explicit JSON null alike, so either one means that there is no
// target to open.
bool hasValue(const NotificationRecord &row, const char *key)
{
    const QJsonValue v = row.value(QLatin1String(key));
    return !v.isUndefined() && !v.isNull();
}

// The icon of a kind: a parasol for leave, a warning sign for incidents and payments, a chat bubble for messages,
// a lorry for everything else.
QString iconOf(const QString &kind)
{
    if (kind.startsWith(QLatin1String("vacation_")))
        return QStringLiteral("beach_access");
    if (kind == QLatin1String("incident") || kind == QLatin1String("unpaid_urgent")
        || kind == QLatin1String("payment_confirmation"))
        return QStringLiteral("warning");
    if (kind == QLatin1String("chat"))
        return QStringLiteral("chat_bubble");
    return QStringLiteral("local_shipping");
}

// One notification's card, keyed by its id and updated in place.
class NotificationRow : public QPushButton
{
public:
    explicit NotificationRow(QWidget *parent) : QPushButton(parent)
    {
        setObjectName(QStringLiteral("notificationRow"));
        cardButton(this);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 8, 12, 8);
        m_icon = plainLabel(this);
        layout->addWidget(m_icon);
        auto *texts = new QVBoxLayout;
        m_title = plainLabel(this);
        m_title->setObjectName(QStringLiteral("notificationTitle"));
        m_title->setWordWrap(true);
        texts->addWidget(m_title);
        m_time = plainLabel(this);
        m_time->setObjectName(QStringLiteral("notificationTime"));
        texts->addWidget(m_time);
        layout->addLayout(texts, 1);
        m_mark = plainLabel(this);
        m_mark->setObjectName(QStringLiteral("notificationMark"));
        layout->addWidget(m_mark);
        // The labels cover the button, so clicks on them must pass through for the button to
        // receive them. This has to come after the labels have been created.
        for (QLabel *label : findChildren<QLabel *>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Fills the card from a record and leaves it alone when the record is equal to the last one.
    // The language handler passes force, because then the record is the same but its text has to
    // be worded again.
    void setRecord(const NotificationRecord &row, bool force)
    {
        if (!force && row == m_row)
            return;
        m_row = row;
        const QString kind = jsonText(row.value(QStringLiteral("kind")));
        const QString icon = iconOf(kind);
        if (m_iconName != icon) {
            // Remembering the name avoids rendering the same pixmap again when another part of the
            // record has changed.
            m_iconName = icon;
            m_icon->setPixmap(themedIcon(icon, AppTheme::textSecondary).pixmap(22, 22));
        }
        m_title->setText(UiStrings::notice(row));
        const std::optional<QDateTime> at = moment(row);
        // A row without a readable time hides the label, so a reused card can't go on showing an
        // earlier time.
        m_time->setVisible(at.has_value());
        if (at)
            m_time->setText(at->toString(QStringLiteral("HH:mm")));
        const bool read = row.value(QStringLiteral("read")).toBool();
        // The unread dot is drawn by the column's style sheet from this property.
        if (m_read != int(read)) {
            m_read = int(read);
            m_mark->setProperty("read", read);
            if (read) {
                m_mark->setPixmap(themedIcon(QStringLiteral("check"), AppTheme::textSecondary).pixmap(14, 14));
                m_mark->setFixedSize(16, 16);
            } else {
                m_mark->setPixmap(QPixmap());
                m_mark->setFixedSize(8, 8);
            }
            // Qt doesn't re-evaluate a style sheet's property selectors when a dynamic property
            // changes; unpolishing and polishing the label makes the [read="false"] rule apply or
            // stop applying.
            m_mark->style()->unpolish(m_mark);
            m_mark->style()->polish(m_mark);
        }
        setAccessibleName(m_title->text());
        // A push button's size hint comes from its own text and icon, not from the layout placed
        // inside it. Without this minimum the card could be squeezed below the height of its
        // labels.
        setMinimumHeight(layout()->sizeHint().height());
    }
    NotificationRecord record() const { return m_row; }

private:
    NotificationRecord m_row;
    QLabel *m_icon = nullptr;
    QString m_iconName; // the icon m_icon shows
    QLabel *m_title = nullptr;
    QLabel *m_time = nullptr;
    QLabel *m_mark = nullptr;
    int m_read = -1; // the state the mark shows
};

// The looks of the rows' labels, set once on the column that holds the rows (with the cards' own look) rather than
// parsed again for every row.
const char *const rowStyle = "QLabel#notificationTime { color: #5B667A; font-size: 11px; } "
                             "QLabel#notificationMark[read=\"false\"] { background: #2D81F5; border-radius: 4px; }";

// The kinds whose target is opened as a trip. A kind that is in neither this list nor another
// branch of runAction() gets the plain text dialog.
const QStringList tripKinds = { QStringLiteral("offer_accepted"), QStringLiteral("offer_returned"),
    QStringLiteral("trip_completed"), QStringLiteral("trip_assigned"), QStringLiteral("trip_updated"),
    QStringLiteral("trailer_deposit"), QStringLiteral("trailer_collected"), QStringLiteral("cancellation_requested"),
    QStringLiteral("cancellation_confirmed"), QStringLiteral("cancellation_resumed"),
    QStringLiteral("cancellation_recorded") };

} // namespace

// Builds the page from top to bottom and starts polling last, once the widgets that render() and
// load() use exist.
NotificationInbox::NotificationInbox(QuorvaneApi *api, NotificationCallbacks callbacks, QWidget *parent)
    : QWidget(parent), m_api(api), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("notificationInbox"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    MessagingTitleBar bar = messagingTitleBar(this);
    // The back action returns to the previous section (the page is a section of the shell, not a pushed page).
    bar.back->disconnect();
    connect(bar.back, &QToolButton::clicked, this, [this]() {
        if (m_callbacks.close)
            m_callbacks.close();
    });
    m_title = bar.title;
    QToolButton *refresh = bar.addAction(QStringLiteral("refresh"), QStringLiteral("notificationsRefresh"));
    connect(refresh, &QToolButton::clicked, this, [this]() { load(true); });
    refresh->setToolTip(plainToolTip(quorvane::tr("Actualizar")));
    layout->addWidget(bar.bar);

    m_newButton = textButton(new QPushButton(this));
    m_newButton->setObjectName(QStringLiteral("new-notifications"));
    m_newButton->setIcon(themedIcon(QStringLiteral("arrow_upward"), AppTheme::primary));
    connect(m_newButton, &QPushButton::clicked, this, &NotificationInbox::showNew);
    layout->addWidget(m_newButton, 0, Qt::AlignHCenter);
    m_progress = new QProgressBar(this);
    // A range from 0 to 0 makes Qt show a busy bar without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    m_errorLine = plainLabel(this);
    m_errorLine->setObjectName(QStringLiteral("notificationsError"));
    m_errorLine->setWordWrap(true);
    m_errorLine->setContentsMargins(12, 0, 12, 0);
    m_errorLine->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    layout->addWidget(m_errorLine);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("notification-history"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(m_scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setAlignment(Qt::AlignTop);
    // A column that lays its cards out once per change and measures only the cards that changed.
    m_column = new KeyedCardColumn(content);
    m_column->setObjectName(QStringLiteral("notificationRows"));
    m_column->layout()->setSpacing(6);
    // The sheet is set on the column, so it reaches the cards through style inheritance and they
    // need none of their own.
    m_column->setStyleSheet(cardButtonSheet() + QLatin1String(rowStyle));
    column->addWidget(m_column);
    m_closingText = plainLabel(content);
    m_closingText->setObjectName(QStringLiteral("notificationsClosing"));
    m_closingText->setAlignment(Qt::AlignCenter);
    column->addWidget(m_closingText);
    m_olderButton = textButton(new QPushButton(content));
    m_olderButton->setObjectName(QStringLiteral("older-notifications"));
    connect(m_olderButton, &QPushButton::clicked, this, [this]() { loadOlder(); });
    column->addWidget(m_olderButton, 0, Qt::AlignHCenter);
    m_scroll->setWidget(content);
    layout->addWidget(m_scroll, 1);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &NotificationInbox::onScroll);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() {
        // Rows whose record hasn't changed would be skipped by the render below, so their
        // translated texts are forced here.
        for (QWidget *row : std::as_const(m_rowWidgets))
            static_cast<NotificationRow *>(row)->setRecord(static_cast<NotificationRow *>(row)->record(), true);
        // The day headers follow with the render: their titles are their data.
        render();
    });
    m_poller = new ForegroundPoller(
        2000, [this]() { return isCurrent(); }, [this]() { load(); }, [this]() { load(); }, this);
    m_poller->setResumeCheck([]() { return true; });
    // The first render shows the progress bar before the request has been answered.
    render();
    load();
    m_poller->start();
}

NotificationInbox::~NotificationInbox()
{
    // Polling stops first, then dialogs opened from here are closed if their content still exists.
    // Entries whose content is already gone are null and are skipped.
    if (m_poller)
        m_poller->dispose();
    for (const QPointer<QWidget> &overlay : std::as_const(m_overlays)) {
        if (overlay)
            closeOverlay(overlay);
    }
}

bool NotificationInbox::isCurrent() const
{
    // Navigator::of() takes a non-const widget, hence the cast; nothing is modified through it.
    // Without a navigator the page counts as not current.
    Navigator *navigator = Navigator::of(const_cast<NotificationInbox *>(this));
    return navigator && shownInCurrentPage(*navigator, this);
}

// Fetches the newest page. One request runs at a time: a poll that meets another load is dropped,
// while a manual refresh waits for its turn.
QCoro::Task<> NotificationInbox::load(bool manual)
{
    QPointer<NotificationInbox> self(this);
    if (m_loading) {
        if (!manual)
            co_return;
        // A manual refresh runs after the poll in flight, never beside it.
        co_await qCoro(this, &NotificationInbox::loadFinished);
        if (!self)
            co_return;
        // The call checks m_loading again. If two refreshes were waiting, the first to resume
        // takes the flag and the second waits for the next loadFinished.
        co_await load(true);
        co_return;
    }
    m_loading = true;
    try {
        const QJsonObject page = co_await m_api->get(QStringLiteral("/notifications?order=chronological"));
        if (!self)
            co_return;
        const QList<NotificationRecord> head = rows(page);
        QSet<QString> shownIds;
        for (const NotificationRecord &row : std::as_const(m_shown))
            shownIds.insert(idOf(row));
        int newCount = 0;
        // Counts head rows whose ids are not shown yet, before the merge makes them shown. With a
        // and b shown, a head of c, a, b gives 1.
        for (const NotificationRecord &row : head)
            newCount += !shownIds.contains(idOf(row));
        const QScrollBar *bar = m_scroll->verticalScrollBar();
        // Read before render() changes the scroll range. A manual refresh and a hidden list count
        // as being at the top, because there is no reading position to preserve.
        const bool atTop = manual || !m_scroll->isVisible() || bar->value() < 80;
        m_unread = unreadCount(page);
        const QJsonValue cursor = page.value(QStringLiteral("next_cursor"));
        const bool complete = cursor.isUndefined() || cursor.isNull();
        const bool first = !m_loadedOnce;
        // In an ordinary poll the cursor must stay as it is: it marks the end of the older pages
        // already loaded, while this page's cursor marks the end of the first page. It is replaced
        // when the list starts over or the head is the whole history. Raising the generation then
        // makes an older-page request still in flight discard its answer.
        if (first || manual || complete) {
            m_nextCursor = complete ? std::nullopt : std::optional<QString>(jsonText(cursor));
            ++m_generation;
        }
        if (first || atTop) {
            m_shown = mergeHead(m_shown, head, complete, manual);
            m_held.clear();
            m_heldNew = 0;
            m_heldComplete = false;
        } else {
            QHash<QString, NotificationRecord> byId;
            for (const NotificationRecord &row : head)
                byId.insert(idOf(row), row);
            // The reader is further down, so no row is added or removed now. Rows already shown
            // still take their new content, such as the read state, and the head waits in m_held
            // until the reader asks for it or scrolls to the top.
            for (NotificationRecord &row : m_shown) {
                const auto it = byId.constFind(idOf(row));
                if (it != byId.constEnd())
                    row = *it;
            }
            m_held = head;
            m_heldNew = newCount;
            m_heldComplete = complete;
        }
        m_loadedOnce = true;
        m_error.reset();
        render();
        if (m_callbacks.unreadCount)
            m_callbacks.unreadCount(m_unread);
        // Runs after the event loop has laid out the new cards. The position is tested again
        // because the reader may have scrolled away in the meantime.
        if (atTop && newCount > 0)
            QTimer::singleShot(0, this, [this]() {
                if (m_scroll->verticalScrollBar()->value() < 80)
                    m_scroll->verticalScrollBar()->setValue(0);
            });
    } catch (const std::exception &e) {
        if (self) {
            // The rows loaded earlier stay on screen under the error line; the next successful
            // load clears it.
            m_error = failureText(e);
            render();
        }
    }
    if (!self)
        co_return;
    // The flag is cleared before the signal, so a waiting manual refresh finds it free when it
    // resumes. Failed loads come through here as well, otherwise one error would block later
    // loads.
    m_loading = false;
    emit loadFinished();
}

// Brings the held head into view. The older pages already loaded are kept, unless that head was
// the complete history. With nothing held, the shown rows stay as they are, because against an
// empty head every row counts as older.
void NotificationInbox::mergeHeld()
{
    m_shown = mergeHead(m_shown, m_held, m_heldComplete, false);
    m_held.clear();
    m_heldNew = 0;
    m_heldComplete = false;
    render();
}

void NotificationInbox::onScroll()
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    // Reaching the top by scrolling has the same effect as the new-notifications button.
    if (bar->value() < 80 && m_heldNew > 0)
        mergeHeld();
    const int distance = bar->maximum() - bar->value();
    // The rows already loaded get their cards first, then older ones are asked for.
    if (distance < 800 && m_builtRows < m_shown.size()) {
        m_builtRows += 30;
        render();
        return;
    }
    if (distance < 300 && m_nextCursor && !m_loadingOlder && m_loadedOnce)
        loadOlder();
}

void NotificationInbox::showNew()
{
    mergeHeld();
    // The jump is put off to the next turn of the event loop, after the merged cards have been
    // laid out.
    QTimer::singleShot(0, this, [this]() { m_scroll->verticalScrollBar()->setValue(0); });
}

QCoro::Task<> NotificationInbox::loadOlder()
{
    // Remembers which state of the list this request belongs to. If load() starts the list over
    // during the wait, the numbers differ, and neither the page nor its error is applied.
    const quint64 generation = m_generation;
    if (m_loadingOlder || !m_nextCursor)
        co_return;
    QPointer<NotificationInbox> self(this);
    m_loadingOlder = true;
    // Shows the button disabled with its loading text during the wait.
    render();
    try {
        const QJsonObject page = co_await m_api->get(
            QStringLiteral("/notifications?order=chronological&before=") + ApiPath::query(*m_nextCursor));
        if (self && generation == m_generation) {
            QSet<QString> shownIds;
            for (const NotificationRecord &row : std::as_const(m_shown))
                shownIds.insert(idOf(row));
            for (const NotificationRecord &row : rows(page)) {
                // Pages can overlap when rows shift between requests, so known ids are skipped.
                // Adding each new id to the set also catches a repeat within the page itself.
                if (!shownIds.contains(idOf(row))) {
                    m_shown.append(row);
                    shownIds.insert(idOf(row));
                }
            }
            const QJsonValue cursor = page.value(QStringLiteral("next_cursor"));
            m_nextCursor
                = cursor.isUndefined() || cursor.isNull() ? std::nullopt : std::optional<QString>(jsonText(cursor));
            m_error.reset();
        }
    } catch (const std::exception &e) {
        if (self && generation == m_generation)
            m_error = failureText(e);
    }
    if (!self)
        co_return;
    // Released even when the answer was discarded; otherwise older pages could not be requested
    // again.
    m_loadingOlder = false;
    render();
}

// Shows selectable text with one button and resumes when the dialog closes. The strings are taken
// by value because a coroutine's reference parameters could outlive what they refer to.
QCoro::Task<> NotificationInbox::showTextDialog(QString title, QString text, QString button)
{
    auto *label = plainLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setMinimumWidth(320);
    // Drops entries whose dialogs are gone, so the list doesn't grow with each dialog. The new
    // label is recorded for the destructor to close.
    m_overlays.removeAll(nullptr);
    m_overlays.append(label);
    co_await showDialog(this, oneButtonDialog(title, label, button));
}

// Runs what a notification's kind asks for and returns when that has ended. A branch also requires
// its target or callback; lacking one, most kinds fall through to the text dialog at the end. The
// row is a copy, since a poll may replace m_shown during a wait.
QCoro::Task<> NotificationInbox::runAction(NotificationRecord row)
{
    const QString kind = jsonText(row.value(QStringLiteral("kind")));
    const bool hasTarget = hasValue(row, "target_id");
    const QString target = jsonText(row.value(QStringLiteral("target_id")));
    QPointer<NotificationInbox> self(this);
    // A local copy, because the inbox may be destroyed while a dialog is open and the request
    // after it must not go through a member.
    QuorvaneApi *api = m_api;
    if (kind == QLatin1String("staff_account") && hasTarget) {
        const QJsonObject action = co_await api->get(QStringLiteral("/staff/actions/") + ApiPath::segment(target));
        if (!self)
            throw LocalStop();
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        auto *subject = plainLabel(jsonText(action.value(QStringLiteral("subject_name"))), content);
        QFont bold = subject->font();
        bold.setBold(true);
        subject->setFont(bold);
        column->addWidget(subject);
        auto *reason = plainLabel(jsonText(action.value(QStringLiteral("reason"))), content);
        reason->setWordWrap(true);
        reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(reason);
        m_overlays.append(content);
        co_await showDialog(
            this, oneButtonDialog(quorvane::tr("Registro de administración"), content, quorvane::tr("Cerrar")));
        co_return;
    }
    if (kind == QLatin1String("truck_assigned")) {
        // (Texts are made before the wait: a conditional temporary inside a co_await is not safe with this compiler.)
        const std::optional<QString> title = optionalJsonText(row, QStringLiteral("title"));
        const QString text = title ? *title : quorvane::tr("Camión asignado");
        const QString heading = quorvane::tr("Camión asignado");
        const QString agree = quorvane::tr("De acuerdo");
        co_await showTextDialog(heading, text, agree);
        // The acknowledgement is sent after the dialog has closed, and without a target there is
        // nothing to acknowledge.
        if (hasTarget)
            co_await api->post(
                QStringLiteral("/me/vehicle-assignment/") + ApiPath::segment(target) + QStringLiteral("/acknowledge"),
                QJsonObject {});
        co_return;
    }
    if (kind.startsWith(QLatin1String("contractor_")) && hasTarget && m_callbacks.openCarrierDocuments) {
        co_await m_callbacks.openCarrierDocuments(target, QString());
        co_return;
    }
    if (kind.startsWith(QLatin1String("vacation_")) && m_callbacks.openVacation) {
        co_await m_callbacks.openVacation(row);
        co_return;
    }
    if ((kind == QLatin1String("incident") || kind == QLatin1String("unpaid_urgent")
            || kind == QLatin1String("payment_confirmation"))
        && hasTarget && m_callbacks.openIncident) {
        co_await m_callbacks.openIncident(target);
        co_return;
    }
    if (kind == QLatin1String("chat") && (hasValue(row, "conversation_id") || hasValue(row, "sender_id"))) {
        // The sender's id stands in when the conversation id is missing or null: with only
        // sender_id "m7", the conversation opened is "m7".
        const QString conversation = hasValue(row, "conversation_id")
            ? jsonText(row.value(QStringLiteral("conversation_id")))
            : jsonText(row.value(QStringLiteral("sender_id")));
        if (hasValue(row, "message_id") && m_callbacks.openConversationAt)
            co_await m_callbacks.openConversationAt(conversation, jsonText(row.value(QStringLiteral("message_id"))));
        else if (m_callbacks.openConversation)
            co_await m_callbacks.openConversation(conversation);
        co_return;
    }
    if (tripKinds.contains(kind) && hasTarget && m_callbacks.openTrip) {
        co_await m_callbacks.openTrip(target);
        co_return;
    }
    const QString heading = quorvane::tr("Notificaciones");
    const QString text = jsonText(row.value(QStringLiteral("title")));
    const QString close = quorvane::tr("Cerrar");
    co_await showTextDialog(heading, text, close);
}

// Handles a click on a row. While one notification is being opened, further clicks are ignored, so
// a double click can't start its action twice.
QCoro::Task<> NotificationInbox::open(NotificationRecord row)
{
    if (m_opening)
        co_return;
    QPointer<NotificationInbox> self(this);
    m_opening = true;
    const QString id = idOf(row);
    QuorvaneApi *api = m_api;
    try {
        // The action comes before the read request: if it fails, the exception skips the request
        // and the notification stays unread.
        co_await runAction(row);
        if (!self)
            co_return;
        co_await api->post(
            QStringLiteral("/notifications/") + ApiPath::segment(id) + QStringLiteral("/read"), QJsonObject {});
        if (!self)
            co_return;
        // Marks the local copy, so the row changes at once. The load below may return without
        // fetching when a poll is already running.
        for (NotificationRecord &shown : m_shown) {
            if (idOf(shown) == id)
                shown.insert(QStringLiteral("read"), true);
        }
        // Cleared before the reload, so another notification can be opened while that request is
        // still running.
        m_opening = false;
        render();
        co_await load();
        co_return;
    } catch (const LocalStop &) {
    } catch (const std::exception &e) {
        if (self) {
            m_error = failureText(e);
            render();
        }
    }
    if (self)
        m_opening = false;
}

// Derives the whole page from the members and can be called again at will. Changes to the list,
// the counters or the error show up when this runs.
void NotificationInbox::render()
{
    m_title->setText(quorvane::tr("Notificaciones · {0}", m_unread));
    m_newButton->setVisible(m_heldNew > 0);
    m_newButton->setText(quorvane::tr("Nuevas notificaciones ({0})", m_heldNew));
    // The busy bar belongs to the first load and gives way to either its result or its error.
    m_progress->setVisible(!m_loadedOnce && !m_error);
    m_errorLine->setVisible(m_error.has_value());
    if (m_error)
        m_errorLine->setText(UiStrings::serverError(*m_error));

    // Day headers and rows, keyed by day and id, placed in order; what is unchanged is not touched.
    const QDate today = Clock::now().toLocalTime().date();
    QList<KeyedCardColumn::Entry> entries;
    QSet<QString> rowIds;
    QSet<QString> headerKeys;
    std::optional<QDate> previous;
    bool previousHadMoment = false;
    for (const NotificationRecord &row : std::as_const(m_shown)) {
        const QString id = idOf(row);
        // A repeated id is skipped, because the id forms the card's key and two entries must not
        // share one.
        if (rowIds.contains(id))
            continue;
        // A long list builds its rows as they come near the view (see onScroll).
        if (rowIds.size() >= m_builtRows)
            break;
        const std::optional<QDateTime> at = moment(row);
        // A header is due when the day differs from the previous row's, or when that row had no
        // readable time. Rows at 5 March 10:00, 5 March 09:00 and 4 March 18:00 give a header, two
        // rows, a header and one row.
        if (at && (!previousHadMoment || !previous || at->date() != *previous)) {
            const QString key = QStringLiteral("notification-day-") + at->date().toString(Qt::ISODate);
            // A day that comes up again after a row without a time, or out of order, gets no
            // second header, since its key is already taken.
            if (!headerKeys.contains(key)) {
                headerKeys.insert(key);
                const QString title = dayTitle(at->date(), today);
                KeyedCardColumn::Entry entry;
                entry.key = key;
                // The title serves as the signature, so a header differs from its earlier state
                // when midnight turns "Hoy" into "Ayer" or the language changes.
                entry.signature = title;
                entry.build = [this, key, title]() -> QWidget * {
                    auto *header = plainLabel();
                    header->setObjectName(key);
                    header->setTextFormat(Qt::PlainText);
                    QFont bold = header->font();
                    bold.setBold(true);
                    header->setFont(bold);
                    header->setText(title);
                    m_headers.insert(key, header);
                    return header;
                };
                entry.update = [title](QWidget *content) {
                    auto *header = qobject_cast<QLabel *>(content);
                    if (header)
                        header->setText(title);
                    return header != nullptr;
                };
                entries.append(std::move(entry));
            }
        }
        previous = at ? std::optional<QDate>(at->date()) : std::nullopt;
        previousHadMoment = at.has_value();
        rowIds.insert(id);
        KeyedCardColumn::Entry entry;
        entry.key = QStringLiteral("notificationRow-") + id;
        entry.signature = row;
        entry.build = [this, id, row]() -> QWidget * {
            auto *widget = new NotificationRow(nullptr);
            widget->setProperty("notificationId", id);
            QPointer<NotificationInbox> self(this);
            connect(widget, &QPushButton::clicked, this, [self, widget]() {
                // Takes the record from the widget and not from the captured row: setRecord() may
                // have replaced it since the card was built.
                if (self)
                    self->open(widget->record());
            });
            m_rowWidgets.insert(id, widget);
            widget->setRecord(row, true);
            return widget;
        };
        entry.update = [row](QWidget *content) {
            // NotificationRow has no Q_OBJECT macro, so qobject_cast can't tell it from a plain
            // button; dynamic_cast can.
            auto *widget = dynamic_cast<NotificationRow *>(content);
            if (widget)
                widget->setRecord(row, false);
            return widget != nullptr;
        };
        entries.append(std::move(entry));
    }
    m_column->sync(entries);
    // Forgets rows whose cards the column no longer has. The language handler walks this map and
    // calls the widgets in it, so it must match the column after each sync.
    for (auto it = m_rowWidgets.begin(); it != m_rowWidgets.end();) {
        if (!m_column->card(QStringLiteral("notificationRow-") + it.key()))
            it = m_rowWidgets.erase(it);
        else
            ++it;
    }
    for (auto it = m_headers.begin(); it != m_headers.end();) {
        if (!m_column->card(it.key()))
            it = m_headers.erase(it);
        else
            ++it;
    }

    // The closing entry.
    const bool allBuilt = m_builtRows >= m_shown.size();
    // The closing text needs an empty list or no cursor, while the older button needs rows and a
    // cursor, so the two are never visible together.
    m_closingText->setVisible(m_loadedOnce && allBuilt && (m_shown.isEmpty() || !m_nextCursor));
    m_closingText->setText(
        m_shown.isEmpty() ? quorvane::tr("No hay notificaciones.") : quorvane::tr("Sin más notificaciones"));
    m_olderButton->setVisible(m_loadedOnce && allBuilt && !m_shown.isEmpty() && m_nextCursor.has_value());
    m_olderButton->setEnabled(!m_loadingOlder);
    m_olderButton->setText(
        m_loadingOlder ? quorvane::tr("Cargando…") : quorvane::tr("Cargar notificaciones anteriores"));
    emit rendered();
}

void NotificationInbox::keyPressEvent(QKeyEvent *event)
{
    // F5 does the same as the refresh button. Other keys go on to the base class, which lets them
    // reach the parent widget.
    if (event->key() == Qt::Key_F5) {
        load(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
