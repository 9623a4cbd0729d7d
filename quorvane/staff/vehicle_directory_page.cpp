/*
 * Shows the fleet's trucks as a searchable list of cards and closes with the pressed truck as its
 * result. load() fetches the catalogue into m_rows, and render() turns rows, search text, busy
 * flag and error into cards. Menu choices go through select() to a dialog or sheet; most end in
 * sendTruckAction(), which resolves the truck's id and version, posts the change and reloads
 * before lifting the busy state, while TruckDialog sends its own request. The coroutines hold a
 * QPointer to their object and test it after waiting, because page or dialog may be deleted
 * meanwhile.
 */
#include "quorvane/staff/vehicle_directory_page.h"

#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/refresh_key.h"
#include "quorvane/ui/search_strip.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolButton>

#include <QCoro/QCoroSignal>

namespace quorvane {

namespace {

const QColor activeBlue(0xFF2196F3);
const QColor idleBlueGrey(0xFF607D8B);
const QColor brokenRed(0xFFF44336);

// The id goes through ApiPath::segment before it joins the path. With id 7 and the tail "/assign"
// the result is /fleet/trucks/7/assign; without a tail it addresses the truck itself, as the edit
// dialog's patch needs.
QString truckPath(const TruckReference &reference, const QString &tail = {})
{
    return QStringLiteral("/fleet/trucks/") + ApiPath::segment(reference.id) + tail;
}

// The body is taken by value, so the caller's object stays as it was. An "expected_version"
// already in it would be replaced by the reference's version.
QJsonObject versioned(const TruckReference &reference, QJsonObject body = {})
{
    body.insert(QStringLiteral("expected_version"), reference.version);
    return body;
}

// The label lets the mouse through, so that a press on the text reaches the card button beneath
// it.
QLabel *textLabel(const QString &objectName, const QColor &colour = AppTheme::textSecondary)
{
    auto *label = plainLabel();
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return label;
}

// The confirmation of an action: Enter confirms, Esc and "Cancelar" answer no.
QCoro::Task<bool> confirm(QWidget *context, QString title, QString text, QString confirmLabel)
{
    DialogSpec spec;
    spec.title = title;
    spec.text = text;
    spec.buttons
        = { DialogButton { quorvane::tr("Cancelar"), false, false }, DialogButton { confirmLabel, true, true } };
    const QVariant answer = co_await showDialog(context, std::move(spec));
    // A dialog closed without a button may answer with something other than a bool; that counts as
    // no, so an action needs an explicit yes.
    co_return answer.typeId() == QMetaType::Bool &&answer.toBool();
}

// The "out of service" sign of the broken-down badge: a ring crossed by a diagonal.
QPixmap drawBlockSign(const QColor &colour, int size)
{
    // Twice the pixels at a device pixel ratio of 2: the drawing below still works in logical
    // units from 0 to size, and the sign stays sharp on dense screens.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double pen = size / 10.0;
    painter.setPen(QPen(colour, pen));
    // The ring is moved in by a full pen width, so that its stroke, which is centred on the
    // outline, is not cut at the edge. For size 22 the pen is 2.2 and the ring spans 2.2 to 19.8.
    const QRectF ring(pen, pen, size - 2 * pen, size - 2 * pen);
    painter.drawEllipse(ring);
    // The factor is (1 - 1/√2) / 2, the share of the bounding square between its corner and the
    // circle, measured along one axis. A ring 17.6 wide gives an inset of about 2.58.
    const double inset = ring.width() * 0.1464; // where the diagonal meets the ring
    painter.drawLine(ring.topLeft() + QPointF(inset, inset), ring.bottomRight() - QPointF(inset, inset));
    return pixmap;
}

// Drawn once: every broken-down row shows the same sign.
QPixmap blockSign()
{
    // Made at the first call and not at program start, because a QPixmap needs a running GUI
    // application.
    static const QPixmap sign = drawBlockSign(brokenRed, 22);
    return sign;
}

// Put before the row key to form the column's card key; shownKeys() cuts it off again and render()
// adds it for lookups, so the three must agree.
const QString cardPrefix = QStringLiteral("truck-");

} // namespace

// Gives the id and version that a truck request needs. A row that already carries them costs no
// request; otherwise the truck is first registered by its plate and the reference is read from the
// answer. The parameters are copies because the coroutine may outlive the caller's objects, and
// failures reach the caller as exceptions.
QCoro::Task<TruckReference> truckReference(QPointer<QuorvaneApi> api, QJsonObject row)
{
    if (const std::optional<TruckReference> known = TruckRecord::reference(row))
        co_return *known;
    if (!api)
        throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
    const QJsonObject body { { QStringLiteral("plate"), row.value(QStringLiteral("plate")) } };
    QCoro::Task<QJsonObject> registering = api->post(QStringLiteral("/fleet/trucks"), body);
    const QJsonObject answer = co_await std::move(registering);
    co_return TruckRecord::registered(answer);
}

// ---- Directory ------------------------------------------------------------------------------------------------------

VehicleDirectoryPage::VehicleDirectoryPage(QuorvaneApi *api, QWidget *parent) : QWidget(parent), m_api(api)
{
    setObjectName(QStringLiteral("vehicleDirectoryPage"));
    // The widgets must exist before the steps below, since retranslate() and render() use them
    // without null checks.
    build();
    keepTranslated(this, [this]() {
        retranslate();
        render();
    });
    addRefreshKey(this, [this]() { load(); });

    // Both poll callbacks end in load(), which returns at once while another load runs, so slow
    // answers do not pile up requests. The first callback reports whether the page is the one in
    // view.
    m_poller = new ForegroundPoller(
        5000, [this]() { return current(); }, [this]() { load(); }, [this]() { load(); }, this);
    m_poller->setResumeCheck([]() { return true; });
    m_poller->start();
    load();
}

// The poller's callbacks capture this page, so it is disposed here, while the members they use
// still exist, and not left to the later deletion of child objects.
VehicleDirectoryPage::~VehicleDirectoryPage()
{
    if (m_poller)
        m_poller->dispose();
}

// Inside a navigator the page counts as current only when it is shown in the navigator's current
// page; without one, plain visibility decides. The const_cast is there because the lookup takes a
// non-const widget, and nothing is changed through it.
bool VehicleDirectoryPage::current() const
{
    const Navigator *navigator = Navigator::of(const_cast<VehicleDirectoryPage *>(this));
    return navigator ? shownInCurrentPage(*navigator, this) : isVisible();
}

void VehicleDirectoryPage::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageBar bar = makePageBar(this, QStringLiteral("vehicleDirectory"), [this]() { load(); });
    m_title = bar.title;
    outer->addWidget(bar.widget);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(16, 8, 16, 0);
    column->setSpacing(10);
    outer->addLayout(column);

    m_addButton = outlinedButton(new QPushButton);
    m_addButton->setObjectName(QStringLiteral("addTruckButton"));
    m_addButton->setIcon(themedIcon(QStringLiteral("add"), AppTheme::primary));
    m_addButton->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
    m_addButton->setCursor(Qt::PointingHandCursor);
    connect(m_addButton, &QPushButton::clicked, this, [this]() { addTruck(); });
    column->addWidget(m_addButton);

    // Searching filters the rows already loaded and sends no request, so each keystroke costs one
    // render.
    const SearchStrip strip = addSearchStrip(column, QStringLiteral("truck"), [this](const QString &text) {
        m_search = text;
        render();
    });
    m_searchField = strip.field;
    m_progress = strip.progress;

    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("truckError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    column->addWidget(m_errorLabel);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("truckScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(16, 8, 16, 16);
    list->setSpacing(8);
    // A column that lays its cards out once per change and measures only the cards that changed.
    m_column = new KeyedCardColumn;
    m_column->setObjectName(QStringLiteral("truckRows"));
    list->addWidget(m_column);
    // Sits below the card column in the same scrolled content; render() shows it only once a load
    // has succeeded and no row matches.
    m_empty = plainLabel();
    m_empty->setObjectName(QStringLiteral("truckEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    list->addWidget(m_empty);
    // Takes the spare height, so that a short list stays at the top instead of spreading out.
    list->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    // A long list builds its rows as they come near the view: the first screenfuls, then more while scrolling down.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, scroll](int value) {
        // More rows are built once less than 800 pixels remain below the view. With a maximum of
        // 3000, scrolling to 2250 leaves 750 and adds 24 rows. The first test stops the growth
        // when the rows that match are already built; m_shownRows counts matches, built or not.
        if (m_builtRows < m_shownRows && scroll->verticalScrollBar()->maximum() - value < 800) {
            m_builtRows += 24;
            render();
        }
    });
}

// Covers only the fixed texts of the page. The cards get theirs in render(), which is why the
// language handler calls both.
void VehicleDirectoryPage::retranslate()
{
    m_title->setText(quorvane::tr("Camiones"));
    m_addButton->setText(quorvane::tr("Añadir camión"));
    setSearchHint(m_searchField, quorvane::tr("Buscar por matrícula o conductor"));
    m_empty->setText(quorvane::tr("No hay camiones para esta búsqueda."));
}

// The flag is part of each card's signature, so this render also switches the menu buttons of the
// built rows off or on.
void VehicleDirectoryPage::setBusy(bool busy)
{
    m_busy = busy;
    render();
}

// Lists only the rows that have a card, not those still waiting to be built. The card key
// "truck-12" comes back as "12".
QStringList VehicleDirectoryPage::shownKeys() const
{
    QStringList keys;
    for (const QString &key : m_column->keys())
        keys << key.mid(cardPrefix.size());
    return keys;
}

void VehicleDirectoryPage::render()
{
    m_addButton->setEnabled(!m_busy);
    // The bar shows until the first load succeeds or fails, and during an action. A background
    // poll does not show it, which keeps the page from flickering.
    m_progress->setVisible((!m_loadedOnce && m_error.isEmpty()) || m_busy);
    m_errorLabel->setText(m_error.isEmpty() ? QString() : UiStrings::serverError(m_error));
    m_errorLabel->setVisible(!m_error.isEmpty());

    // Each row keeps its card across reloads (keyed by truck id, else plate key), so that the scroll position,
    // focus and an open menu survive the poll; a row whose data is unchanged is not touched.
    QList<KeyedCardColumn::Entry> entries;
    QSet<QString> keep;
    int shown = 0;
    const bool busy = m_busy;
    for (const QJsonValue &value : std::as_const(m_rows)) {
        const QJsonObject row = value.toObject();
        if (!TruckRecord::matches(row, m_search))
            continue;
        const QString key = TruckRecord::rowKey(row);
        // When two rows share a key the first one wins. The second is skipped before counting, so
        // it affects neither the built limit nor the empty text.
        if (keep.contains(key))
            continue;
        keep.insert(key);
        // Counting goes on past the limit because the scroll handler needs the full number of
        // matches. With m_builtRows at 24 and 60 matches, 24 entries are made and shown ends at
        // 60.
        if (++shown > m_builtRows)
            continue;
        KeyedCardColumn::Entry entry;
        entry.key = cardPrefix + key;
        // The language too: the card's own texts ("Sin conductor", "Averiado") follow it.
        entry.signature = QJsonObject { { QStringLiteral("row"), row }, { QStringLiteral("busy"), busy },
            { QStringLiteral("language"), UiStrings::currentLanguage } };
        // The row and busy state are captured as copies, so the callback does not depend on this
        // loop's variables or on m_rows, which a load replaces.
        entry.build = [this, key, row, busy]() -> QWidget * {
            auto *card = new VehicleDirectoryRow(this);
            m_rowWidgets.insert(key, card);
            // Asks the card for its present record instead of using the captured row, because the
            // card is kept across reloads and setRow() may have given it newer data since.
            connect(card, &QAbstractButton::clicked, this, [this, card]() { choose(card->record()); });
            card->setRow(row, busy);
            return card;
        };
        // Refills the existing card in place. It answers false when the content is not a
        // VehicleDirectoryRow, so that the column knows nothing was updated.
        entry.update = [row, busy](QWidget *content) {
            auto *card = qobject_cast<VehicleDirectoryRow *>(content);
            if (card)
                card->setRow(row, busy);
            return card != nullptr;
        };
        entries.append(std::move(entry));
    }
    m_shownRows = shown;
    // Must come before the clean-up below, which asks the column which cards are left.
    m_column->sync(entries);
    // Forgets the row widgets whose card is gone, so that the map holds no pointers to removed
    // cards. erase() returns the next iterator, hence no increment in the loop header.
    for (auto it = m_rowWidgets.begin(); it != m_rowWidgets.end();) {
        if (!m_column->card(cardPrefix + it.key()))
            it = m_rowWidgets.erase(it);
        else
            ++it;
    }
    // Before the first successful load an empty list means "not known yet", so the text stays
    // hidden then.
    m_empty->setVisible(m_loadedOnce && shown == 0);
}

// Hands the whole row back as the page's result. The comparison with the current page matters:
// without it, a press arriving after another page has come to the front would pop that page.
void VehicleDirectoryPage::choose(const QJsonObject &row)
{
    // A pressed row closes the page with it, also while an action runs.
    if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
        navigator->pop(QVariant(row));
}

// Only one load runs at a time; a call made meanwhile returns without waiting. Callers that need
// data newer than their own change must use reload() instead.
QCoro::Task<> VehicleDirectoryPage::load()
{
    if (m_loading)
        co_return;
    QPointer<VehicleDirectoryPage> self(this);
    m_loading = true;
    do {
        // Cleared before the request goes out, so that a reload() arriving while the answer is
        // awaited sets it again and causes another pass.
        self->m_reloadOwed = false;
        QPointer<QuorvaneApi> api = self->m_api;
        try {
            if (!api)
                throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
            const QString path = QStringLiteral("/fleet/catalog");
            const QJsonArray answer = co_await api->getList(path);
            if (!self)
                co_return;
            // Rows and error change together on success. After a failure the old rows stay on
            // screen with the error above them, and m_loadedOnce keeps its value.
            self->m_rows = TruckRecord::rows(answer);
            self->m_loadedOnce = true;
            self->m_error.clear();
        } catch (const std::exception &error) {
            if (!self)
                co_return;
            self->m_error = failureText(error);
        }
        self->render();
    } while (self->m_reloadOwed);
    // Cleared before the signal, so that a coroutine woken by loadsSettled can start a new load.
    // The signal comes after the last pass, including any owed one.
    self->m_loading = false;
    emit self->loadsSettled();
}

// Returns once the page has asked the backend at least once after this call. Example: a poll is
// sent, an action then succeeds, and the poll's answer still shows the old driver; the owed pass
// fetches the list again before the waiting caller goes on. load() handles its own errors, so a
// return does not mean the request succeeded.
QCoro::Task<> VehicleDirectoryPage::reload()
{
    if (!m_loading) {
        co_await load();
        co_return;
    }
    // A poll runs: its answer may predate the action, so one more load follows it.
    m_reloadOwed = true;
    co_await qCoro(this, &VehicleDirectoryPage::loadsSettled);
}

// Builds a new menu for a copy of the row, so a poll that replaces m_rows while the menu is open
// does not change what the choice acts on. The entry's value serves both as the action's object
// name and as the key that select() branches on.
QMenu *VehicleDirectoryPage::menuFor(const QJsonObject &row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("truckMenu"));
    QPointer<VehicleDirectoryPage> self(this);
    for (const TruckRecord::MenuEntry &entry : TruckRecord::menu(row)) {
        QAction *action = menu->addAction(quorvane::tr(QString::fromUtf8(entry.label)));
        action->setObjectName(entry.value);
        // The busy state is read when the menu is made; a menu that is already open keeps the
        // enabled states it was given.
        action->setEnabled(entry.enabled && !m_busy);
        const QString value = entry.value;
        connect(action, &QAction::triggered, this, [self, value, row]() {
            if (self)
                self->select(value, row);
        });
    }
    return menu;
}

// The menu starts this without waiting for it, so the arguments are copies that live as long as
// the coroutine. An unknown value does nothing.
QCoro::Task<> VehicleDirectoryPage::select(QString value, QJsonObject row)
{
    if (value == QLatin1String("settings"))
        co_await settings(row);
    else if (value == QLatin1String("edit"))
        co_await editTruck(row);
    else if (value == QLatin1String("assign"))
        co_await assignTruck(row);
    else if (value == QLatin1String("unassign"))
        co_await remove(row, true);
    else if (value == QLatin1String("remove"))
        co_await remove(row, false);
}

QCoro::Task<> VehicleDirectoryPage::addTruck()
{
    if (m_busy)
        co_return;
    QPointer<VehicleDirectoryPage> self(this);
    // No row is given, so the dialog registers a new truck instead of changing one.
    QCoro::Task<> dialog = TruckDialog::open(this, m_api, std::nullopt);
    co_await std::move(dialog);
    // Also after a cancelled dialog.
    if (self)
        co_await self->reload();
}

// Passes the row, which makes the dialog send a patch for that truck. The list is reloaded
// afterwards whether or not the dialog saved.
QCoro::Task<> VehicleDirectoryPage::editTruck(QJsonObject row)
{
    QPointer<VehicleDirectoryPage> self(this);
    QCoro::Task<> dialog = TruckDialog::open(this, m_api, row);
    co_await std::move(dialog);
    if (self)
        co_await self->reload();
}

// Switches the truck between working and broken down. The text and the button label describe the
// state it will get, not the one it has.
QCoro::Task<> VehicleDirectoryPage::settings(QJsonObject row)
{
    if (m_busy)
        co_return;
    QPointer<VehicleDirectoryPage> self(this);
    const bool working = TruckRecord::working(row);
    const QString text = working
        ? quorvane::tr("El camión averiado no podrá iniciar jornadas ni recibir nuevas asignaciones.")
        : quorvane::tr("El camión volverá a estar disponible para trabajar.");
    const QString label = working ? quorvane::tr("Marcar averiado") : quorvane::tr("Camión funcional");
    QCoro::Task<bool> asking = confirm(this, quorvane::tr("Ajustes del camión"), text, label);
    const bool confirmed = co_await std::move(asking);
    // Busy is tested again because another action may have started while the question was open.
    if (!confirmed || !self || self->m_busy)
        co_return;
    // Sends the opposite of the state read before the question: a working truck gets operational
    // false.
    const QJsonObject fields { { QStringLiteral("operational"), !working } };
    co_await self->sendTruckAction(row, QStringLiteral("/availability"), fields);
}

// Loads the members, keeps the active drivers and contractors, lets the user pick one in a bottom
// sheet and sends the choice. The list is fetched anew for each opening, so the sheet does not
// show members from an earlier one.
QCoro::Task<> VehicleDirectoryPage::assignTruck(QJsonObject row)
{
    if (m_busy)
        co_return;
    QPointer<VehicleDirectoryPage> self(this);
    QJsonArray drivers;
    try {
        if (!m_api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QString path = QStringLiteral("/members");
        const QJsonArray members = co_await m_api->getList(path);
        for (const QJsonValue &value : members) {
            const QJsonObject member = value.toObject();
            const QString role = jsonText(member.value(QStringLiteral("role")));
            if (value.isObject() && (role == QLatin1String("driver") || role == QLatin1String("contractor"))
                && jsonText(member.value(QStringLiteral("state"))) == QLatin1String("active"))
                drivers.append(member);
        }
    } catch (const std::exception &error) {
        // No sheet has been opened and busy was not set at this point, so showing the error is all
        // that is left to do.
        if (self) {
            self->m_error = failureText(error);
            self->render();
        }
        co_return;
    }
    // The user may have left the page while the members were loading; the sheet would then open
    // over a different page.
    if (!self || !self->current())
        co_return;

    // The sheet: the plate, a search and the active drivers and contractors; a pressed one closes it.
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("assignDriverSheet"));
    // Three quarters of the overlay's height less 40, so that the sheet stays tall while the
    // search shortens the list. A layer 800 high gives 560.
    if (QWidget *layer = Overlay::layerFor(this))
        sheet->setMinimumHeight(int(layer->height() * 0.75) - 40);
    QVBoxLayout *column = sheetColumn(sheet);
    column->addWidget(sheetTitle(quorvane::tr("Asignar conductor")));
    QLabel *plate = textLine(QStringLiteral("assignPlate"), jsonText(row.value(QStringLiteral("plate"))), 20, true);
    column->addWidget(plate);
    auto *search = new QLineEdit;
    search->setObjectName(QStringLiteral("assignSearch"));
    search->setPlaceholderText(quorvane::tr("Nombre o matrícula del conductor"));
    search->setAccessibleName(search->placeholderText());
    column->addWidget(search);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *listWidget = new QWidget;
    auto *list = new QVBoxLayout(listWidget);
    list->setContentsMargins(0, 0, 0, 0);
    QList<QPair<QPushButton *, QString>> entries;
    for (const QJsonValue &value : std::as_const(drivers)) {
        const QJsonObject member = value.toObject();
        const QString name = jsonText(member.value(QStringLiteral("full_name")));
        const QString memberPlate = jsonText(member.value(QStringLiteral("plate")));
        auto *entry
            = rowButton(new QPushButton(memberPlate.isEmpty() ? name : name + QStringLiteral(" · ") + memberPlate));
        entry->setObjectName(QStringLiteral("assignDriverEntry"));
        entry->setIcon(themedIcon(QStringLiteral("person"), AppTheme::primary));
        // Closes the sheet with the member as its answer, which is what the co_await on
        // showBottomSheet below receives.
        connect(entry, &QPushButton::clicked, entry, [entry, member]() { closeOverlay(entry, QVariant(member)); });
        list->addWidget(entry);
        // Keeps the lower-case name and plate beside each button, so that typing compares prepared
        // text and finds either of them.
        entries.append({ entry, (name + QLatin1Char(' ') + memberPlate).toLower() });
    }
    list->addStretch(1);
    scroll->setWidget(listWidget);
    column->addWidget(scroll, 1);
    // The list is captured by value because the handler runs after this loop, while the coroutine
    // waits for the sheet. Entries are only hidden or shown, never rebuilt, so clearing the field
    // brings them back in the same order.
    connect(search, &QLineEdit::textChanged, sheet, [entries](const QString &text) {
        for (const auto &[entry, haystack] : entries)
            entry->setVisible(haystack.contains(text.toLower()));
    });
    const QVariant chosen = co_await showBottomSheet(this, sheet);
    // A sheet dismissed without a choice does not answer with a JSON object, so the action ends
    // here without a request.
    if (!self || chosen.typeId() != QMetaType::QJsonObject)
        co_return;
    const QJsonObject member = chosen.toJsonObject();

    const QJsonObject fields { { QStringLiteral("member_id"), member.value("id") } };
    // The message is passed as a function, so it is translated when it is shown, after the request
    // and the reload.
    co_await self->sendTruckAction(
        row, QStringLiteral("/assign"), fields, []() { return quorvane::tr("Camión asignado."); });
}

// One flow for two actions: driver true takes the driver off the truck, false takes the truck off
// the list. The title doubles as the label of the confirming button.
QCoro::Task<> VehicleDirectoryPage::remove(QJsonObject row, bool driver)
{
    if (m_busy)
        co_return;
    QPointer<VehicleDirectoryPage> self(this);
    const QString title = driver ? quorvane::tr("Eliminar conductor") : quorvane::tr("Eliminar camión");
    const QString text = driver
        ? quorvane::tr("El conductor dejará de estar asignado a este camión.")
        : quorvane::tr("Se quitará el camión de la lista. Su historial de jornadas se conserva.");
    const bool confirmed = co_await confirm(this, title, text, title);
    if (!confirmed || !self || self->m_busy)
        co_return;
    co_await self->sendTruckAction(
        row, driver ? QStringLiteral("/unassign") : QStringLiteral("/remove"), QJsonObject());
}

// Runs one truck action from request to refreshed list. It sets busy, resolves the reference
// (registering the truck if needed), posts the fields with the expected version, reloads, and only
// then lets go of busy. Failures end in m_error and are not passed on to the caller.
QCoro::Task<> VehicleDirectoryPage::sendTruckAction(
    QJsonObject row, QString tail, QJsonObject fields, std::function<QString()> doneText)
{
    QPointer<VehicleDirectoryPage> self(this);
    // Set before the first wait, so that actions testing m_busy cannot start beside this one.
    setBusy(true);
    try {
        QCoro::Task<TruckReference> referring = truckReference(m_api, row);
        const TruckReference reference = co_await std::move(referring);
        if (!self)
            co_return;
        // The client is tested again because it can disappear while the reference is being
        // fetched, even if the page still exists.
        if (!self->m_api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QCoro::Task<QJsonObject> sending
            = self->m_api->post(truckPath(reference, tail), versioned(reference, std::move(fields)));
        co_await std::move(sending);
        if (self) {
            // Waiting here means the cards show the result before the message appears and the
            // menus come back. The page may vanish during the wait, hence the second test of self.
            co_await self->reload();
            if (self && doneText)
                showTransientMessage(self, doneText());
        }
    } catch (const std::exception &error) {
        // Only stored here; the setBusy(false) below renders it. It stays until a load succeeds
        // and clears m_error.
        if (self)
            self->m_error = failureText(error);
    }
    if (self)
        self->setBusy(false);
}

// ---- Row ------------------------------------------------------------------------------------------------------------

VehicleDirectoryRow::VehicleDirectoryRow(VehicleDirectoryPage *page, QWidget *parent)
    : MenuCardRow(parent), m_page(page)
{
    setObjectName(QStringLiteral("truckRow"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *inside = new QWidget;
    inside->setAttribute(Qt::WA_TransparentForMouseEvents);
    outer->addWidget(new SoftCard(inside, 12));
    auto *row = new QHBoxLayout(inside);
    row->setContentsMargins(0, 0, 0, 0);
    m_icon = plainLabel();
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_driver = textLabel(QStringLiteral("truckRowDriver"), AppTheme::textPrimary);
    m_plate = textLabel(QStringLiteral("truckRowPlate"), AppTheme::textPrimary);
    QFont plateFont = m_plate->font();
    plateFont.setPixelSize(20);
    plateFont.setBold(true);
    m_plate->setFont(plateFont);
    m_shift = textLabel(QStringLiteral("truckRowShift"));
    m_position = textLabel(QStringLiteral("truckRowPosition"));
    for (QLabel *label : { m_driver, m_plate, m_shift, m_position })
        texts->addWidget(label);
    row->addLayout(texts, 1);

    // The sign and its word share one widget, so that setRow() can hide both at once and the texts
    // get the width.
    m_badge = new QWidget;
    m_badge->setObjectName(QStringLiteral("truckBrokenBadge"));
    auto *badge = new QVBoxLayout(m_badge);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(0);
    auto *block = plainLabel();
    block->setPixmap(blockSign());
    block->setAlignment(Qt::AlignCenter);
    m_badgeText = textLabel(QStringLiteral("truckBrokenText"), brokenRed);
    m_badgeText->setWordWrap(false);
    QFont small = m_badgeText->font();
    small.setBold(true);
    m_badgeText->setFont(small);
    badge->addWidget(block);
    badge->addWidget(m_badgeText);
    row->addWidget(m_badge);

    // The menu button takes the mouse itself, over the card that lets it through.
    m_menuButton = iconButton(new QPushButton(this), QStringLiteral("more_vert"), quorvane::tr("Más opciones"));
    m_menuButton->setObjectName(QStringLiteral("truckRowMenu"));
    // A widget that lets the mouse through does so for its children too, which would make the menu
    // button dead. The container therefore takes the mouse again, and the labels and the badge are
    // made transparent one by one.
    inside->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    for (QLabel *label : { m_icon, m_driver, m_plate, m_shift, m_position, block, m_badgeText })
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_menuButton);
    // The point is the button's lower left corner in screen coordinates, so the menu opens
    // directly beneath it.
    connect(m_menuButton, &QPushButton::clicked, this,
        [this]() { openMenu(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()))); });
}

// Fills the card both when it is built and at each later update, so every text must be set again
// here, the fixed ones included, for a language change to reach it.
void VehicleDirectoryRow::setRow(const QJsonObject &row, bool busy)
{
    m_row = row;
    m_busy = busy;
    const bool active = row.value(QStringLiteral("active")).toBool();
    // The icon is drawn again only when the active state changes, not at each update.
    if (m_iconActive != int(active)) {
        m_iconActive = int(active);
        m_icon->setPixmap(
            themedIcon(QStringLiteral("local_shipping"), active ? activeBlue : idleBlueGrey).pixmap(28, 28));
    }
    m_driver->setText(driverText());
    m_plate->setText(jsonText(row.value(QStringLiteral("plate"))));
    m_shift->setText(shiftText());
    m_position->setText(positionText());
    m_badge->setVisible(!TruckRecord::working(row));
    m_badgeText->setText(quorvane::tr("Averiado"));
    m_menuButton->setEnabled(!busy);
    m_menuButton->setToolTip(plainToolTip(quorvane::tr("Más opciones")));
    m_menuButton->setAccessibleName(quorvane::tr("Más opciones"));
    // A screen reader gets plate and driver as one name, such as "1234 ABC · Sin conductor", taken
    // from the labels and therefore set after them.
    const QString name = m_plate->text() + QStringLiteral(" · ") + m_driver->text();
    setAccessibleName(name);
}

QString VehicleDirectoryRow::driverText() const
{
    const QString name = jsonText(m_row.value(QStringLiteral("driver_name")));
    return name.isEmpty() ? quorvane::tr("Sin conductor") : name;
}

QString VehicleDirectoryRow::shiftText() const
{
    return TruckRecord::shiftLine(m_row);
}

QString VehicleDirectoryRow::positionText() const
{
    return TruckRecord::positionLine(m_row);
}

void VehicleDirectoryRow::openMenu(const QPoint &globalPos)
{
    // The button is disabled while busy, but this method can also be reached in other ways, so the
    // state is tested here as well.
    if (m_busy || !m_page)
        return;
    QMenu *menu = m_page->menuFor(m_row, this);
    // A menu is made for each opening; without this flag, closed ones would pile up as children of
    // the row until the row itself goes. popup() returns at once, so the menu must outlive this
    // call.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

// ---- Add and edit dialog --------------------------------------------------------------------------------------------

TruckDialog::TruckDialog(QuorvaneApi *api, std::optional<QJsonObject> row, QWidget *parent)
    : StaffDialogFrame(380, parent), m_api(api), m_row(std::move(row))
{
    setObjectName(QStringLiteral("truckDialog"));
    auto *label = plainLabel(quorvane::tr("Matrícula"));
    m_plate = new QLineEdit(m_row ? jsonText(m_row->value(QStringLiteral("plate"))) : QString());
    m_plate->setObjectName(QStringLiteral("truckPlate"));
    m_plate->setAccessibleName(label->text());
    // Keep this limit equal to the "/20" in the counter below.
    m_plate->setMaxLength(20);
    // Only a hint for on-screen keyboards; text typed on a hardware keyboard keeps its case and is
    // sent that way.
    m_plate->setInputMethodHints(Qt::ImhUppercaseOnly);
    label->setBuddy(m_plate);
    auto *counter = plainLabel();
    counter->setObjectName(QStringLiteral("truckPlateCounter"));
    counter->setAlignment(Qt::AlignRight);
    counter->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
    const auto count = [this, counter]() { counter->setText(QStringLiteral("%1/20").arg(m_plate->text().size())); };
    connect(m_plate, &QLineEdit::textChanged, counter, count);
    // textChanged reports only later edits, so the counter is filled once by hand; a truck with
    // the plate "1234ABC" opens with 7/20.
    count();
    fields()->addWidget(label);
    fields()->addWidget(m_plate);
    fields()->addWidget(counter);
    QPushButton *saveButton = addCancelAndConfirm(quorvane::tr("Guardar"));
    connect(saveButton, &QPushButton::clicked, this, [this]() { save(); });
    // Gives submit the same action as the button. If both fire, the busy test in save() drops the
    // second.
    submit = [this]() { save(); };
}

// Registers a new truck when there is no row, otherwise renames the existing one. The dialog
// closes only after the backend has accepted the change; on a failure it stays open with the typed
// plate and the error.
QCoro::Task<> TruckDialog::save()
{
    if (busy())
        co_return;
    QPointer<TruckDialog> self(this);
    // Trimmed first, so a plate of spaces alone is treated as blank and surrounding spaces are not
    // sent.
    const QString plate = m_plate->text().trimmed();
    // A blank plate would rename the truck to nothing or register an empty one.
    if (plate.isEmpty()) {
        setError(quorvane::tr("Escribe la matrícula."));
        m_plate->setFocus();
        co_return;
    }
    setBusy(true);
    setError({});
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QJsonObject body { { QStringLiteral("plate"), plate } };
        if (!m_row) {
            QCoro::Task<QJsonObject> sending = api->post(QStringLiteral("/fleet/trucks"), body);
            co_await std::move(sending);
        } else {
            // A row without a reference is first registered under its old plate, and the patch
            // then changes that new record to the typed one.
            QCoro::Task<TruckReference> referring = truckReference(api, *m_row);
            const TruckReference reference = co_await std::move(referring);
            if (!self || !api)
                co_return;
            QCoro::Task<QJsonObject> sending = api->patch(truckPath(reference), versioned(reference, body));
            co_await std::move(sending);
        }
        // Busy is left on while closing, so that a late press cannot send the plate a second time.
        if (self)
            self->close();
        co_return;
    } catch (const std::exception &error) {
        if (self)
            self->setError(UiStrings::serverError(failureText(error)));
    }
    if (self)
        self->setBusy(false);
}

QCoro::Task<> TruckDialog::open(QWidget *context, QuorvaneApi *api, std::optional<QJsonObject> row)
{
    // Read before the row is moved into the dialog; the title below depends on it.
    const bool editing = row.has_value();
    auto *dialog = new TruckDialog(api, std::move(row));
    // A QCoro task starts running when it is called, so the dialog is being shown while the focus
    // is arranged below; the wait for its end comes last.
    QCoro::Task<QVariant> shown
        = staffDialog(context, editing ? quorvane::tr("Editar camión") : quorvane::tr("Añadir camión"), dialog);
    QPointer<QLineEdit> field = dialog->plateField();
    // Runs on the next turn of the event loop, after the present work of showing the dialog, so
    // that the plate field ends up with the focus. The pointer is guarded in case the dialog is
    // already gone by then.
    QTimer::singleShot(0, field, [field]() {
        if (field)
            field->setFocus(Qt::OtherFocusReason);
    });
    co_await std::move(shown);
}

} // namespace quorvane
