/*
 * Lists the staff accounts under two tabs, drivers and coordinators, and runs the account actions
 * on them. load() fetches "/staff" into m_members; render() filters that array by tab and search
 * and hands keyed entries to the card column, which builds or updates the rows through
 * setMember(). A row's menu leads back to select(), which either posts at once or opens a dialog
 * whose write goes through sendFromDialog(); a successful write ends in changed(), which reloads
 * the list. m_busy holds back a second quick action, and m_generation discards overtaken answers.
 * The coroutines keep a QPointer to the directory, because it may be destroyed while they wait.
 */
#include "quorvane/staff/staff_directory.h"

#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/password_policy.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/staff/driver_absence_badge.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/staff/staff_dialog.h"
#include "quorvane/staff/staff_rules.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/refresh_key.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/ui/plain_text_limit.h"
#include "quorvane/ui/search_strip.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace quorvane {

namespace {

// The id ties a member to its request path, its entry in m_rows and its card key, so these places
// must read it through here to agree.
QString memberId(const QJsonObject &member)
{
    return jsonText(member.value(QStringLiteral("id")));
}

// The id goes through ApiPath::segment as one path segment, while the tail is appended as it is
// and so has to bring its own slash, as in "/block" or "/profile".
QString memberPath(const QJsonObject &member, const QString &tail)
{
    return QStringLiteral("/staff/members/") + ApiPath::segment(memberId(member)) + tail;
}

// A wrapping label that starts empty. The colour enters the style sheet through QColor::name(),
// which gives #rrggbb without alpha: QColor(0xE6, 0x4A, 0x19) becomes "color: #e64a19;".
QLabel *line(const QString &objectName, const QColor &colour = AppTheme::textSecondary)
{
    auto *label = plainLabel();
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return label;
}

// Made without a text, which retranslate() sets later. An empty icon name leaves the button
// without an icon, as the retry button does.
QPushButton *quietAction(const QString &objectName, const QString &icon)
{
    auto *button = textButton(new QPushButton);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    if (!icon.isEmpty())
        button->setIcon(themedIcon(icon, AppTheme::primary));
    return button;
}

// The outlined counterpart of quietAction(), with a minimum height; its text also comes from
// retranslate().
QPushButton *secondaryAction(const QString &objectName, const QString &icon)
{
    auto *button = outlinedButton(new QPushButton);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
    if (!icon.isEmpty())
        button->setIcon(themedIcon(icon, AppTheme::primary));
    return button;
}

} // namespace

// ---- Directory ------------------------------------------------------------------------------------------------------

StaffDirectory::StaffDirectory(
    QuorvaneApi *api, const QString &viewerRole, Callbacks callbacks, const QString &createButtonName, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_viewerRole(viewerRole),
      m_callbacks(std::move(callbacks)),
      m_createButtonName(createButtonName)
{
    setObjectName(QStringLiteral("staffDirectory"));
    // Has to come first: retranslate() and render() use the widgets made here without checking
    // them for null.
    build();
    keepTranslated(this, [this]() {
        retranslate();
        render();
    });
    addRefreshKey(this, [this]() { load(); });

    // Ticks wait for the first load and for a quick action; overlapping loads are settled by the generation.
    m_poller = new ForegroundPoller(
        10000, [this]() { return !m_firstLoad && !m_busy && current(); }, [this]() { load(); }, [this]() { load(); },
        this);
    // Asks the same as the tick condition except for current(), so whether the directory is on the
    // current page does not count here.
    m_poller->setResumeCheck([this]() { return !m_firstLoad && !m_busy; });
    m_poller->start();
    // The first load is started by hand, since the tick condition above stays false until load()
    // has cleared m_firstLoad.
    load();
}

// The poller is a child of this widget, and children are deleted in the base class destructor,
// after the members of this class are gone. Its callbacks read those members, so it is disposed of
// while they still exist.
StaffDirectory::~StaffDirectory()
{
    if (m_poller)
        m_poller->dispose();
}

// Whether the user has this list in front of them, which the poller asks before a tick. Without a
// Navigator around the widget, plain visibility decides. The const_cast is there because
// Navigator::of is handed a non-const widget.
bool StaffDirectory::current() const
{
    const Navigator *navigator = Navigator::of(const_cast<StaffDirectory *>(this));
    return navigator ? shownInCurrentPage(*navigator, this) : isVisible();
}

// Decides both whether a row offers its menu and whether select() accepts an action, so the two
// cannot disagree about the rights.
bool StaffDirectory::manageable(const QJsonObject &member) const
{
    return StaffRules::manageable(m_viewerRole, member);
}

bool StaffDirectory::owner() const
{
    return m_viewerRole == QLatin1String("owner");
}

// Creates the widgets once, in their order from top to bottom. Which of them show, and their
// changing texts, is left to render() and retranslate(), so both can run again at will without
// building anything twice.
void StaffDirectory::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("staffDirectoryScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // A long list builds its rows as they come near the view: the first screenfuls, then more while scrolling down.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, scroll](int value) {
        // The scroll bar counts pixels: with a maximum of 5000 and a value of 4300, 700 remain
        // below the view, which is under 800, so 24 more rows are allowed. m_shownRows counts the
        // matching members, built or not, and ends the growth. m_builtRows keeps its value when
        // the tab or the search changes.
        if (m_builtRows < m_shownRows && scroll->verticalScrollBar()->maximum() - value < 800) {
            m_builtRows += 24;
            render();
        }
    });

    QPointer<StaffDirectory> self(this);
    auto *create
        = new GradientButton(QStringLiteral("Crear conductor"), {}, themedIcon(QStringLiteral("add"), Qt::white));
    create->setObjectName(m_createButtonName.isEmpty() ? QStringLiteral("createDriverButton") : m_createButtonName);
    create->setAction([self]() {
        if (!self || !self->m_callbacks.createMember)
            return;
        // A coroutine lambda called on the spot. The pointer is passed as a parameter and not
        // captured: parameters are copied into the coroutine's frame, whereas captures live in the
        // lambda object, which is destroyed at the end of this statement while the coroutine may
        // still be waiting.
        [](QPointer<StaffDirectory> self) -> QCoro::Task<> {
            co_await self->m_callbacks.createMember();
            // Also after a cancelled dialog.
            if (self)
                co_await self->changed();
        }(self);
    });
    m_createButton = create;
    column->addWidget(create);

    auto *tools = new QHBoxLayout;
    m_refreshButton = quietAction(QStringLiteral("staffRefresh"), QStringLiteral("refresh"));
    connect(m_refreshButton, &QPushButton::clicked, this, [this]() { load(); });
    tools->addWidget(m_refreshButton);
    tools->addStretch(1);
    m_guideButton = quietAction(QStringLiteral("quickGuideButton"), QStringLiteral("help"));
    connect(m_guideButton, &QPushButton::clicked, this, [this]() {
        if (m_callbacks.quickGuide)
            m_callbacks.quickGuide();
    });
    tools->addWidget(m_guideButton);
    column->addLayout(tools);

    m_billingButton = secondaryAction(QStringLiteral("billingButton"), QStringLiteral("view_column"));
    connect(m_billingButton, &QPushButton::clicked, this, [this]() {
        if (m_callbacks.openBilling)
            m_callbacks.openBilling();
    });
    column->addWidget(m_billingButton);

    auto *segments = new QHBoxLayout;
    segments->setSpacing(8);
    m_driversTab = chipButton(new QPushButton);
    m_driversTab->setObjectName(QStringLiteral("driversView"));
    m_coordinatorsTab = chipButton(new QPushButton);
    m_coordinatorsTab->setObjectName(QStringLiteral("coordinatorsView"));
    m_driversTab->setIcon(themedIcon(QStringLiteral("local_shipping"), AppTheme::primary));
    m_coordinatorsTab->setIcon(themedIcon(QStringLiteral("group"), AppTheme::primary));
    for (QPushButton *tab : { m_driversTab, m_coordinatorsTab }) {
        tab->setCursor(Qt::PointingHandCursor);
        segments->addWidget(tab, 1);
    }
    connect(m_driversTab, &QPushButton::clicked, this, [this]() { setCoordinators(false); });
    connect(m_coordinatorsTab, &QPushButton::clicked, this, [this]() { setCoordinators(true); });
    column->addLayout(segments);

    // Typing filters the members already loaded; it sends no request.
    const SearchStrip strip = addSearchStrip(column, QStringLiteral("staff"), [this](const QString &text) {
        m_search = text;
        render();
    });
    m_searchField = strip.field;
    m_progress = strip.progress;

    m_errorBox = new QWidget;
    auto *errorRow = new QHBoxLayout(m_errorBox);
    errorRow->setContentsMargins(0, 0, 0, 0);
    m_errorLabel = line(QStringLiteral("staffError"), AppTheme::error);
    m_retry = quietAction(QStringLiteral("staffRetry"), {});
    connect(m_retry, &QPushButton::clicked, this, [this]() { load(); });
    errorRow->addWidget(m_errorLabel, 1);
    errorRow->addWidget(m_retry);
    column->addWidget(m_errorBox);

    // A column that lays its cards out once per change and measures only the cards that changed.
    m_column = new KeyedCardColumn;
    m_column->setObjectName(QStringLiteral("staffRows"));
    m_column->layout()->setSpacing(8);
    column->addWidget(m_column);

    m_empty = line(QStringLiteral("staffEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    column->addWidget(m_empty);

    auto *createStaff = new GradientButton(
        QStringLiteral("Crear cuenta de coordinación"), {}, themedIcon(QStringLiteral("add"), Qt::white));
    createStaff->setObjectName(QStringLiteral("createStaffButton"));
    createStaff->setAction([self]() {
        if (self)
            self->createStaff();
    });
    m_createStaffButton = createStaff;
    column->addWidget(createStaff);

    m_inviteButton = secondaryAction(QStringLiteral("inviteContractorButton"), QStringLiteral("person_add"));
    connect(m_inviteButton, &QPushButton::clicked, this, [this]() {
        if (m_callbacks.inviteContractor)
            m_callbacks.inviteContractor();
    });
    column->addWidget(m_inviteButton);
    column->addStretch(1);
}

// Sets the texts that build() left empty. The gradient buttons got theirs when they were made, and
// the rows are not touched here: they follow through the language in their signature when render()
// runs next, which is why the constructor calls the two together.
void StaffDirectory::retranslate()
{
    m_refreshButton->setText(quorvane::tr("Actualizar"));
    m_refreshButton->setToolTip(plainToolTip(quorvane::tr("Actualizar")));
    m_guideButton->setText(quorvane::tr("Guía de inicio"));
    m_billingButton->setText(quorvane::tr("Facturación"));
    m_driversTab->setText(quorvane::tr("Conductores"));
    m_coordinatorsTab->setText(quorvane::tr("Coordinadores"));
    setSearchHint(m_searchField, quorvane::tr("Buscar nombre o matrícula"));
    m_retry->setText(quorvane::tr("Reintentar"));
    m_empty->setText(quorvane::tr("No hay cuentas para mostrar."));
    m_inviteButton->setText(quorvane::tr("Invitar autónomo"));
}

// Switches the tab without a request, since m_members holds both groups. render() sets the checked
// state of both tabs again, so a click on the tab that is already active leaves it on.
void StaffDirectory::setCoordinators(bool coordinators)
{
    m_coordinators = coordinators;
    render();
}

// The member ids in the column's order. The prefix that render() puts before an id is cut off
// again, so "staff-42" gives "42"; a key without a row in m_rows is skipped.
QStringList StaffDirectory::shownIds() const
{
    QStringList ids;
    for (const QString &key : m_column->keys())
        if (const StaffDirectoryRow *row = m_rows.value(key.mid(int(qstrlen("staff-")))))
            ids << memberId(row->member());
    return ids;
}

// Brings the whole view in line with the state: tab, search, error, progress and members. It sends
// nothing and may be called after a change to any of these; code that changes m_busy, m_error or
// m_members has to call it for the change to show.
void StaffDirectory::render()
{
    m_createButton->setVisible(!m_coordinators);
    m_inviteButton->setVisible(!m_coordinators);
    // Coordinator accounts are created from their own tab, and the button appears just for an
    // owner.
    m_createStaffButton->setVisible(m_coordinators && owner());
    m_driversTab->setChecked(!m_coordinators);
    m_coordinatorsTab->setChecked(m_coordinators);
    m_progress->setVisible(m_firstLoad || m_busy);
    m_errorLabel->setText(m_error);
    m_errorBox->setVisible(!m_error.isEmpty());

    // The rows of the current view that match the search, in the answer's order; each member keeps its row widget,
    // so that focus, an open menu and the scroll position survive a reload.
    QList<QJsonObject> shown;
    for (const QJsonValue &value : m_members) {
        const QJsonObject member = value.toObject();
        if (StaffRules::coordinator(member) == m_coordinators && StaffRules::matchesSearch(member, m_search))
            shown.append(member);
    }
    // A row whose member, view and rights are unchanged is left alone by a poll.
    QSet<QString> keep;
    QList<KeyedCardColumn::Entry> entries;
    const QDateTime now = Clock::now();
    for (const QJsonObject &member : std::as_const(shown)) {
        const QString id = memberId(member);
        // If the answer names an id twice, the first one wins, because column keys and m_rows hold
        // one row per id.
        if (keep.contains(id))
            continue;
        keep.insert(id);
        // Checked after the id was counted, so the loop still learns the full number of matches.
        // With 60 matches and m_builtRows at 48, 48 entries are made and keep ends at 60; the
        // scroll handler then sees that 12 are still to come.
        if (keep.size() > m_builtRows)
            continue;
        // Copied into locals so that the closures below carry the values of this render, the same
        // ones the signature is made of, and do not read members that may have changed by the time
        // they run.
        const bool coordinators = m_coordinators;
        const bool canManage = manageable(member);
        const bool busy = m_busy;
        const QString viewerRole = m_viewerRole;
        KeyedCardColumn::Entry entry;
        entry.key = QStringLiteral("staff-") + id;
        // Holds what the look of a row depends on. Muting is listed separately from the member
        // because it can run out with time while the member's data stays the same. The busy flag
        // is in it so that the menu buttons are disabled and enabled again around a quick action.
        entry.signature = QJsonArray { member, coordinators, canManage, busy, viewerRole,
            StaffRules::muted(member, now), UiStrings::currentLanguage };
        entry.build = [this, id, member, coordinators, canManage, busy, viewerRole]() -> QWidget * {
            auto *row = new StaffDirectoryRow(this, m_api);
            m_rows.insert(id, row);
            // Reads the member from the row at the time of the click. The row outlives updates, so
            // a member captured here would go stale after the next reload.
            connect(row, &StaffDirectoryRow::opened, this, [this, row]() {
                if (m_callbacks.showMember)
                    m_callbacks.showMember(row->member());
            });
            connect(row, &StaffDirectoryRow::extrasPressed, this, [this, row]() {
                if (m_callbacks.openExtras)
                    m_callbacks.openExtras(row->member());
            });
            row->setMember(member, coordinators, canManage, busy, viewerRole);
            return row;
        };
        // Reuses the row widget with new data; false tells the column that the content was not a
        // staff row and could not be updated.
        entry.update = [member, coordinators, canManage, busy, viewerRole](QWidget *content) {
            auto *row = qobject_cast<StaffDirectoryRow *>(content);
            if (row)
                row->setMember(member, coordinators, canManage, busy, viewerRole);
            return row != nullptr;
        };
        entries.append(std::move(entry));
    }
    m_shownRows = int(keep.size());
    m_column->sync(entries);
    // Runs after sync(), when the column already has its new set of cards. Entries whose card is
    // gone are dropped, so that m_rows does not keep rows that have left the column. erase()
    // returns the next iterator, hence no increment in that branch.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!m_column->card(QStringLiteral("staff-") + it.key()))
            it = m_rows.erase(it);
        else
            ++it;
    }
    // Stays hidden until the first load has ended, so that a list still on its way is not reported
    // as empty.
    m_empty->setVisible(!m_firstLoad && shown.isEmpty());
}

// Each call takes a new generation number, and an answer is used just when its number is still the
// latest. If load 5 starts while load 4 waits, the answer or failure of 4 is dropped whenever it
// arrives, and 5 alone updates the view. A failure keeps the members of the last good answer and
// shows the error above them.
QCoro::Task<> StaffDirectory::load()
{
    const int generation = ++m_generation;
    QPointer<StaffDirectory> self(this);
    QPointer<QuorvaneApi> api = m_api;
    if (!api)
        co_return;
    try {
        const QString path = QStringLiteral("/staff");
        const QJsonArray answer = co_await api->getList(path);
        // After the wait the widget may be gone, so self is tested before anything else is read,
        // and from here on members are reached through self.
        if (!self || self->m_generation != generation)
            co_return;
        QJsonArray members;
        // Entries that are not objects are left out, so render() can turn each value into a
        // member.
        for (const QJsonValue &value : answer) {
            if (value.isObject())
                members.append(value);
        }
        self->m_members = members;
        self->m_error.clear();
    } catch (const std::exception &error) {
        if (!self || self->m_generation != generation)
            co_return;
        self->m_error = failureText(error);
    }
    self->m_firstLoad = false;
    self->render();
}

// What follows a change to an account: the list first, then the shell through its callback. The
// shell is refreshed even when the load failed or was overtaken, since load() then simply returns.
QCoro::Task<> StaffDirectory::changed()
{
    QPointer<StaffDirectory> self(this);
    co_await load();
    if (!self || !self->m_callbacks.refreshShell)
        co_return;
    co_await self->m_callbacks.refreshShell();
}

// Builds a fresh menu from the rules for this viewer, this member and the present moment. The
// caller has to see to its deletion; until then it belongs to the parent. Each action holds its
// own copy of the key and the member, so a reload under an open menu does not alter what it acts
// on.
QMenu *StaffDirectory::menuFor(const QJsonObject &member, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("staffMemberMenu"));
    QPointer<StaffDirectory> self(this);
    for (const StaffRules::MenuItem &item : StaffRules::menu(m_viewerRole, member, Clock::now())) {
        QAction *action = menu->addAction(quorvane::tr(item.textKey));
        action->setObjectName(item.action);
        action->setEnabled(!m_busy);
        if (item.destructive)
            action->setIcon(themedIcon(QStringLiteral("delete"), AppTheme::error));
        const QString key = item.action;
        connect(action, &QAction::triggered, this, [self, key, member]() {
            if (self)
                self->select(key, member);
        });
    }
    return menu;
}

// Carries out one menu action. The arguments are taken by value because the coroutine goes on
// after the menu that started it may have been deleted. Edit, remove and block open dialogs, which
// have their own busy state; unblocking and the mute actions are sent directly under m_busy. An
// unknown action does nothing.
QCoro::Task<> StaffDirectory::select(QString action, QJsonObject member)
{
    // Tested again although the menu was built by the same rules: it may have stayed open while
    // another action began.
    if (m_busy || !manageable(member))
        co_return;
    QPointer<StaffDirectory> self(this);
    if (action == QLatin1String("edit")) {
        co_await edit(member);
        co_return;
    }
    if (action == QLatin1String("remove") || action == QLatin1String("block")) {
        co_await reasoned(member, action == QLatin1String("remove"));
        co_return;
    }
    if (action == QLatin1String("urgent")) {
        if (m_callbacks.urgentMessage)
            co_await m_callbacks.urgentMessage(member);
        co_return;
    }
    if (action != QLatin1String("unblock") && action != QLatin1String("mute15") && action != QLatin1String("mute20")
        && action != QLatin1String("unmute"))
        co_return;
    // Set and rendered before the first wait, so that the rows lose their menus and the poller
    // pauses while the request runs.
    m_busy = true;
    m_error.clear();
    render();
    QPointer<QuorvaneApi> api = m_api;
    try {
        // Thrown inside the try so that a missing API takes the same way to the error line as a
        // failed request.
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const bool unblock = action == QLatin1String("unblock");
        // Unblocking posts an empty body to "/unblock". The two mutes and the unmute share
        // "/silence" and differ just in the minutes that silenceMinutes() gives for the action.
        const QString path = memberPath(member, unblock ? QStringLiteral("/unblock") : QStringLiteral("/silence"));
        QJsonObject body;
        if (!unblock)
            body.insert(QStringLiteral("minutes"), StaffRules::silenceMinutes(action));
        co_await api->post(path, body);
        // m_busy is still set during this reload. The poller's ticks are held back by it, but
        // load() itself does not ask, so the new list arrives and the menus come back with the
        // last render() below.
        if (self)
            co_await self->changed();
    } catch (const std::exception &error) {
        if (self)
            self->m_error = failureText(error);
    }
    if (!self)
        co_return;
    self->m_busy = false;
    self->render();
}

// Takes guarded pointers to both the directory and the dialog, since either can go away during the
// request. The two are tested separately afterwards: a closed dialog does not stop the list from
// being reloaded.
QCoro::Task<> StaffDirectory::sendFromDialog(
    QPointer<StaffDirectory> self, QPointer<StaffDialogFrame> dialog, DialogWrite write)
{
    // One write of a dialog: its buttons wait meanwhile; success closes it and reloads the list, a failure shows
    // under its fields and lets it be sent again.
    if (!self || !self->m_api || !dialog || dialog->busy())
        co_return;
    // Set before the first wait, so a second click or Enter finds the dialog busy and is turned
    // away above instead of sending the write twice.
    dialog->setBusy(true);
    dialog->setError({});
    try {
        QCoro::Task<QJsonObject> sending
            = write.patch ? self->m_api->patch(write.path, write.body) : self->m_api->post(write.path, write.body);
        co_await std::move(sending);
        // Closed before the reload, so the user does not wait for the list. The return below skips
        // setBusy(false), which is meant for a dialog that stays open after a failure.
        if (dialog)
            dialog->close();
        if (self)
            co_await self->changed();
        co_return;
    } catch (const std::exception &error) {
        if (dialog)
            dialog->setError(failureText(error));
    }
    if (dialog)
        dialog->setBusy(false);
}

// The shared dialog of removing and blocking, which both need a written reason; `removal` picks
// the texts, the object name and the endpoint. The coroutine stays suspended until the dialog has
// closed, while the write itself is started by `send`.
QCoro::Task<> StaffDirectory::reasoned(QJsonObject member, bool removal)
{
    QPointer<StaffDirectory> self(this);
    const bool dispatcher = jsonText(member.value(QStringLiteral("role"))) == QLatin1String("dispatcher");
    const QString title = removal
        ? (dispatcher ? quorvane::tr("Eliminar jefe de tráfico") : quorvane::tr("Eliminar conductor"))
        : quorvane::tr("Bloquear cuenta");
    auto *frame = new StaffDialogFrame(420);
    frame->setObjectName(removal ? QStringLiteral("removeMemberDialog") : QStringLiteral("blockMemberDialog"));
    auto *name = plainLabel(StaffRules::name(member));
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    frame->fields()->addWidget(name);
    auto *explanation
        = plainLabel(removal ? quorvane::tr("Se desactivará el acceso y se conservará el historial de trabajo.")
                             : quorvane::tr("La cuenta no podrá acceder hasta que un superior la desbloquee."));
    explanation->setWordWrap(true);
    frame->fields()->addWidget(explanation);
    auto *label = plainLabel(quorvane::tr("Motivo obligatorio"));
    auto *reason = new QPlainTextEdit;
    reason->setObjectName(QStringLiteral("reasonField"));
    reason->setAccessibleName(label->text());
    // Tab moves on to the buttons instead of putting a tab character into the reason.
    reason->setTabChangesFocus(true);
    reason->setMinimumHeight(52);
    reason->setMaximumHeight(96);
    auto *counter = plainLabel(QStringLiteral("0/2000"));
    counter->setAlignment(Qt::AlignRight);
    counter->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
    auto *fieldError = line(QStringLiteral("reasonError"), AppTheme::error);
    fieldError->hide();
    // The field takes no more than 2000 characters.
    connect(reason, &QPlainTextEdit::textChanged, reason, [reason, counter]() {
        const QString text = capPlainText(reason, 2000);
        // QString::size() counts UTF-16 units, so a character outside the basic plane, such as
        // most emoji, adds 2 to the counter.
        counter->setText(QStringLiteral("%1/2000").arg(text.size()));
    });
    for (QWidget *w : { static_cast<QWidget *>(label), static_cast<QWidget *>(reason), static_cast<QWidget *>(counter),
             static_cast<QWidget *>(fieldError) })
        frame->fields()->addWidget(w);

    QPushButton *confirm = frame->addCancelAndConfirm(removal ? quorvane::tr("Eliminar") : quorvane::tr("Bloquear"));
    QPointer<StaffDialogFrame> dialog(frame);
    // Used by both the confirm button and Enter. It holds plain pointers to the fields, which sit
    // in the frame's layout; the connection has the frame as its context and submit is the frame's
    // own member, so the closure is tied to the life of the widgets it uses.
    auto send = [self, dialog, member, removal, reason, fieldError]() {
        if (dialog->busy())
            return;
        // Trimmed before the test, so a reason of nothing but spaces or line breaks counts as
        // empty; the trimmed text is also what gets sent.
        const QString text = reason->toPlainText().trimmed();
        if (text.isEmpty()) {
            fieldError->setText(quorvane::tr("Escribe el motivo."));
            fieldError->show();
            return;
        }
        fieldError->hide();
        const QString path = memberPath(member, removal ? QStringLiteral("/remove") : QStringLiteral("/block"));
        const QJsonObject body { { QStringLiteral("reason"), text } };
        sendFromDialog(self, dialog, { path, body });
    };
    connect(confirm, &QPushButton::clicked, frame, send);
    frame->submit = send;
    co_await staffDialog(this, title, frame);
}

// Opens the profile dialog filled with the member's present values. Of the three fields just the
// name is checked here; editBody() makes the request body from the original member and the texts
// as typed.
QCoro::Task<> StaffDirectory::edit(QJsonObject member)
{
    QPointer<StaffDirectory> self(this);
    const bool dispatcher = jsonText(member.value(QStringLiteral("role"))) == QLatin1String("dispatcher");
    auto *frame = new StaffDialogFrame(420);
    frame->setObjectName(QStringLiteral("editMemberDialog"));
    auto *name = new StaffField(QStringLiteral("Nombre y apellidos"), StaffRules::name(member));
    name->setObjectName(QStringLiteral("editName"));
    auto *telephone = new StaffField(QStringLiteral("Teléfono"), jsonText(member.value(QStringLiteral("telephone"))));
    telephone->setObjectName(QStringLiteral("editTelephone"));
    // A hint for input methods, such as which on-screen keyboard to offer; it does not validate
    // the text.
    telephone->edit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    auto *identity
        = new StaffField(QStringLiteral("DNI / NIE"), jsonText(member.value(QStringLiteral("identity_number"))));
    identity->setObjectName(QStringLiteral("editIdentity"));
    for (StaffField *field : { name, telephone, identity })
        frame->fields()->addWidget(field);
    QPushButton *save = frame->addCancelAndConfirm(quorvane::tr("Guardar"));
    QPointer<StaffDialogFrame> dialog(frame);
    auto send = [self, dialog, member, name, telephone, identity]() {
        if (dialog->busy())
            return;
        // Counted without surrounding spaces: " A " has length 1 and is refused, "Al" passes.
        if (name->text().trimmed().size() < 2) {
            name->setError(quorvane::tr("Nombre y apellidos obligatorios"));
            return;
        }
        name->setError({});
        const QJsonObject body = StaffRules::editBody(member, name->text(), telephone->text(), identity->text());
        const QString path = memberPath(member, QStringLiteral("/profile"));
        // The third value selects PATCH in sendFromDialog(); the other dialogs leave it out.
        sendFromDialog(self, dialog, { path, body, true });
    };
    connect(save, &QPushButton::clicked, frame, send);
    frame->submit = send;
    co_await staffDialog(
        this, (dispatcher ? quorvane::tr("Editar jefe de tráfico") : quorvane::tr("Editar conductor")), frame);
}

// Creates a coordinator account. The role is not a choice: the dialog names it in a line of text
// and the request sends "dispatcher".
QCoro::Task<> StaffDirectory::createStaff()
{
    QPointer<StaffDirectory> self(this);
    auto *frame = new StaffDialogFrame(420);
    frame->setObjectName(QStringLiteral("createStaffDialog"));
    auto *username = new StaffField(QStringLiteral("Usuario"));
    username->setObjectName(QStringLiteral("staffUsername"));
    auto *name = new StaffField(QStringLiteral("Nombre y apellidos"));
    name->setObjectName(QStringLiteral("staffName"));
    auto *telephone = new StaffField(QStringLiteral("Teléfono"));
    telephone->setObjectName(QStringLiteral("staffTelephone"));
    telephone->edit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    auto *password = new StaffField(QStringLiteral("Contraseña inicial (8+ caracteres)"));
    password->setObjectName(QStringLiteral("staffPassword"));
    password->edit()->setEchoMode(QLineEdit::Password);
    for (StaffField *field : { username, name, telephone, password })
        frame->fields()->addWidget(field);
    auto *roleLine = plainLabel(quorvane::tr("Rol") + QStringLiteral(": ") + quorvane::tr("Jefe de tráfico"));
    auto *note = plainLabel(quorvane::tr("Tendrá que cambiar la contraseña al entrar."));
    note->setWordWrap(true);
    frame->fields()->addWidget(roleLine);
    frame->fields()->addWidget(note);
    QPushButton *create = frame->addCancelAndConfirm(quorvane::tr("Crear"));
    QPointer<StaffDialogFrame> dialog(frame);
    auto send = [self, dialog, username, name, telephone, password]() {
        if (dialog->busy())
            return;
        // Every field is checked at once, each message under its field.
        const bool userOk = username->text().trimmed().size() >= 3;
        const bool nameOk = name->text().trimmed().size() >= 2;
        const bool passwordOk = validNewPassword(password->text());
        // An empty text clears the message, so a field corrected since the last attempt loses its
        // error even if another one still fails.
        username->setError(userOk ? QString() : quorvane::tr("Usuario: mínimo 3 caracteres."));
        name->setError(nameOk ? QString() : quorvane::tr("Nombre y apellidos obligatorios"));
        password->setError(passwordOk
                ? QString()
                : quorvane::tr("La contraseña debe tener entre 8 y 256 caracteres, con mayúscula, minúscula y número"));
        if (!userOk || !nameOk || !passwordOk)
            return;
        const QJsonObject body { { QStringLiteral("username"), username->text().trimmed() },
            { QStringLiteral("full_name"), name->text().trimmed() }, { QStringLiteral("password"), password->text() },
            { QStringLiteral("telephone"), telephone->text().trimmed() },
            { QStringLiteral("role"), QStringLiteral("dispatcher") } };
        sendFromDialog(self, dialog, { QStringLiteral("/staff/accounts"), body });
    };
    connect(create, &QPushButton::clicked, frame, send);
    frame->submit = send;
    co_await staffDialog(this, quorvane::tr("Crear cuenta de coordinación"), frame);
}

// ---- Row ------------------------------------------------------------------------------------------------------------

StaffDirectoryRow::StaffDirectoryRow(StaffDirectory *directory, QuorvaneApi *api, QWidget *parent)
    : MenuCardRow(parent), m_directory(directory)
{
    setObjectName(QStringLiteral("staffRow"));
    connect(this, &QAbstractButton::clicked, this, &StaffDirectoryRow::opened);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *inside = new QWidget;
    auto *card = new SoftCard(inside, 10);
    outer->addWidget(card);
    auto *row = new QHBoxLayout(inside);
    row->setContentsMargins(0, 0, 0, 0);
    m_avatar = new MemberAvatar(api, QString(), QString(), 24);
    // Here and on the labels, badge and chevron below, mouse events pass through to the row, so a
    // click on them opens the member. The extras chip and the menu button are left out because
    // they handle their own clicks.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_avatar, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleRow = new QHBoxLayout;
    m_name = plainLabel();
    m_name->setObjectName(QStringLiteral("staffRowName"));
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    titleRow->addWidget(m_name);
    m_extras = textButton(new QPushButton);
    m_extras->setObjectName(QStringLiteral("extrasChip"));
    m_extras->setIcon(themedIcon(QStringLiteral("event_available"), AppTheme::primary));
    m_extras->setCursor(Qt::PointingHandCursor);
    connect(m_extras, &QPushButton::clicked, this, &StaffDirectoryRow::extrasPressed);
    titleRow->addWidget(m_extras);
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    m_subtitle = line(QStringLiteral("staffRowSubtitle"));
    m_blocked = line(QStringLiteral("staffRowBlocked"), AppTheme::error);
    m_muted = line(QStringLiteral("staffRowMuted"), QColor(0xE6, 0x4A, 0x19));
    for (QLabel *label : { m_subtitle, m_blocked, m_muted }) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(label);
    }
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addLayout(texts, 1);
    m_badge = new DriverAbsenceBadge(QJsonObject());
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_badge);
    m_menuButton = iconButton(new QPushButton, QStringLiteral("more_vert"), quorvane::tr("Más opciones"));
    m_menuButton->setObjectName(QStringLiteral("staffRowMenu"));
    connect(m_menuButton, &QPushButton::clicked, this,
        [this]() { openMenu(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()))); });
    row->addWidget(m_menuButton);
    m_chevron = plainLabel();
    m_chevron->setPixmap(themedIcon(QStringLiteral("chevron_right"), AppTheme::textSecondary).pixmap(22, 22));
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_chevron);
}

// Fills the row with a member and can be called again on the same widget. It sets every visibility
// both ways, so nothing of an earlier member or state stays behind. What it shows has to be
// covered by the signature in render(), or a change would not reach the row.
void StaffDirectoryRow::setMember(
    const QJsonObject &member, bool coordinatorsView, bool manageable, bool busy, const QString &viewerRole)
{
    m_member = member;
    m_coordinatorsView = coordinatorsView;
    m_manageable = manageable;
    const QString name = StaffRules::name(member);
    m_avatar->setMemberId(memberId(member));
    m_avatar->setName(name);
    const QJsonValue hasPhoto = member.value(QStringLiteral("has_profile_photo"));
    m_avatar->setPhotoState(optionalJsonText(member, QStringLiteral("photo_version")),
        hasPhoto.isBool() ? std::optional<bool>(hasPhoto.toBool()) : std::nullopt);
    m_name->setText(name);
    setText(name);
    setAccessibleName(name);

    const int extras = StaffRules::extrasMonthCount(member);
    const bool traffic = viewerRole == QLatin1String("owner") || viewerRole == QLatin1String("dispatcher");
    // The chip needs the drivers tab, a viewer who is owner or dispatcher, and a count above zero;
    // with 3 extras it reads "3" and the tooltip spells it out.
    m_extras->setVisible(!coordinatorsView && traffic && extras > 0);
    m_extras->setText(QString::number(extras));
    m_extras->setToolTip(plainToolTip(quorvane::tr("Extras este mes: {0}", extras)));
    m_extras->setAccessibleName(m_extras->toolTip());

    m_subtitle->setText(subtitle());
    const QString state = jsonText(member.value(QStringLiteral("state")));
    m_blocked->setText(quorvane::tr("Cuenta bloqueada"));
    m_blocked->setVisible(state == QLatin1String("blocked"));
    m_muted->setText(quorvane::tr("Envío de mensajes silenciado temporalmente"));
    m_muted->setVisible(StaffRules::muted(member, Clock::now()));

    const QJsonValue absence = member.value(QStringLiteral("absence"));
    m_badge->setVisible(absence.isObject());
    if (absence.isObject())
        m_badge->setAbsence(absence.toObject());

    // The menu button and the chevron exclude each other: a manageable member gets the button,
    // others the chevron set at the end. While an action runs the button is disabled but stays in
    // place, so the row keeps its layout.
    m_menuButton->setVisible(manageable);
    m_menuButton->setToolTip(plainToolTip(quorvane::tr("Más opciones")));
    m_menuButton->setAccessibleName(quorvane::tr("Más opciones"));
    m_menuButton->setEnabled(!busy);
    m_menuButton->setToolTip(plainToolTip(quorvane::tr("Opciones")));
    m_menuButton->setAccessibleName(quorvane::tr("Opciones"));
    m_chevron->setVisible(!manageable);
}

// In the coordinators tab this is the role alone, where anything but "owner" reads as traffic
// manager. In the drivers tab it is plate and role: "1234 BCD" with "contractor" gives "1234 BCD ·
// Autónomo" before translation, and a missing plate is replaced by "Sin matrícula".
QString StaffDirectoryRow::subtitle() const
{
    const QString role = jsonText(m_member.value(QStringLiteral("role")));
    if (m_coordinatorsView)
        return (role == QLatin1String("owner") ? quorvane::tr("Líder") : quorvane::tr("Jefe de tráfico"));
    const QString plate = jsonText(m_member.value(QStringLiteral("plate")));
    return (plate.isEmpty() ? quorvane::tr("Sin matrícula") : plate) + QStringLiteral(" · ")
        + (role == QLatin1String("contractor") ? quorvane::tr("Autónomo") : quorvane::tr("Conductor"));
}

// Does nothing without the right to manage the member, without a directory or while an action
// runs.
void StaffDirectoryRow::openMenu(const QPoint &globalPos)
{
    if (!m_manageable || !m_directory || m_directory->busy())
        return;
    QMenu *menu = m_directory->menuFor(m_member, this);
    // popup() returns at once and the menu lives on, so it deletes itself when closed; otherwise
    // each opening would leave another menu behind as a child of the row.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

} // namespace quorvane
