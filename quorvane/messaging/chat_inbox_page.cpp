/*
 * Shows the list of conversations as cards and refreshes it by polling. load() fetches the records
 * into m_rows, and render() turns them into keyed entries that the card column compares with the
 * cards it already has, so widgets survive from one answer to the next. ChatInboxRules decides
 * which records are listed and what their texts say. A click or a picked contact goes through
 * openRow(), which loads again once the conversation is over. Cards are built in portions while
 * scrolling, and m_rowWidgets points to the ones that exist.
 */
#include "quorvane/messaging/chat_inbox_page.h"
#include "quorvane/messaging/messaging_parts.h"

#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/ui/text_line.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace ChatInboxRules {

// Filters the answer for the driver variant of the page: a row is dropped for the id
// "traffic-staff" or for one of four roles. It is applied in load(), so dropped rows reach neither
// the list nor the contact picker.
bool keptInDriverChats(const ConversationRecord &row)
{
    static const QStringList dropped = { QStringLiteral("owner"), QStringLiteral("dispatcher"),
        QStringLiteral("traffic_team"), QStringLiteral("company_group") };
    return jsonText(row.value(QStringLiteral("id"))) != QLatin1String("traffic-staff")
        && !dropped.contains(jsonText(row.value(QStringLiteral("role"))));
}

// A missing count, null or any value that is not a JSON number gives 0, so such a row counts as
// read.
int unread(const ConversationRecord &row)
{
    return int(row.value(QStringLiteral("unread_count")).toDouble());
}

// Hides private conversations in which nothing has happened yet. With "last_at" null and 0 unread,
// "private-7" is left out; a date or 1 unread message brings it in. Ids without the prefix are
// listed regardless. Hidden rows stay in m_rows, where chooseContact() offers them.
bool listed(const ConversationRecord &row)
{
    if (!jsonText(row.value(QStringLiteral("id"))).startsWith(QLatin1String("private-")))
        return true;
    const QJsonValue last = row.value(QStringLiteral("last_at"));
    return (!last.isUndefined() && !last.isNull()) || unread(row) > 0;
}

// The traffic conversations are recognised by id and get a translated name, whatever "full_name"
// holds. Other rows use their own name, with a general word when there is none.
QString title(const ConversationRecord &row)
{
    const QString id = jsonText(row.value(QStringLiteral("id")));
    if (id == QLatin1String("traffic") || id == QLatin1String("company-traffic"))
        return quorvane::tr("Tráfico");
    if (id == QLatin1String("traffic-staff"))
        return quorvane::tr("Equipo de tráfico");
    const std::optional<QString> name = optionalJsonText(row, QStringLiteral("full_name"));
    return name ? *name : quorvane::tr("Contacto");
}

// The deletion flag is tested first, so a text still present in the record is not shown for a
// deleted message. Without any last message the line invites to start the conversation.
QString lastLine(const ConversationRecord &row)
{
    if (row.value(QStringLiteral("last_message_deleted")).toBool())
        return quorvane::tr("Mensaje eliminado");
    const std::optional<QString> last = optionalJsonText(row, QStringLiteral("last_message"));
    return last ? *last : quorvane::tr("Iniciar conversación");
}

// Any role other than the two tested here is shown as a driver, including a missing one.
QString roleLine(const ConversationRecord &row)
{
    const QString role = jsonText(row.value(QStringLiteral("role")));
    if (role == QLatin1String("owner"))
        return quorvane::tr("Jefe");
    if (role == QLatin1String("dispatcher"))
        return quorvane::tr("Coordinador");
    return quorvane::tr("Conductor");
}

} // namespace ChatInboxRules

// The looks of the rows' labels, set once on the column that holds the rows (with the cards' own look): a style sheet
// of each row's own would be parsed again for every row.
const char *const rowStyle = "QLabel#chatInboxPlate, QLabel#chatInboxKind { color: #5B667A; "
                             "font-size: 11px; } QLabel#chatInboxUnread { background: #2D81F5; color: white; "
                             "border-radius: 12px; padding: 0 6px; font-weight: bold; } "
                             "QLabel#sharedConversationIcon { background: #E0EDFF; border-radius: 22px; }";

// The truck's plate after a small truck icon, drawn in the label's left margin: one widget a row.
class PlateLabel : public QLabel
{
public:
    explicit PlateLabel(QWidget *parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        // Leaves 14 + 4 = 18 pixels free at the left, so the text drawn by QLabel starts beside
        // the icon and not under it.
        setContentsMargins(iconSize + gap, 0, 0, 0);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QLabel::paintEvent(event);
        QPainter painter(this);
        const QPixmap icon
            = themedIcon(QStringLiteral("local_shipping"), AppTheme::textSecondary).pixmap(iconSize, iconSize);
        // Centred vertically: in a label 20 pixels high the icon starts at (20 - 14) / 2 = 3.
        painter.drawPixmap(0, (height() - iconSize) / 2, icon);
    }

private:
    static constexpr int iconSize = 14;
    static constexpr int gap = 4;
};

// One conversation as a card, updated in place by its id.
class ChatInboxRow : public QPushButton
{
public:
    ChatInboxRow(QuorvaneApi *api, const ConversationRecord &row, QWidget *parent) : QPushButton(parent), m_api(api)
    {
        setObjectName(QStringLiteral("chatInboxRow"));
        cardButton(this);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
        // A holder of its own for the avatar or group icon, so setRecord() can exchange that part
        // without touching the rest of the card's layout.
        m_leading = new QWidget(this);
        m_leadingLayout = new QVBoxLayout(m_leading);
        m_leadingLayout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_leading, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        m_title = plainLabel(this);
        QFont bold = m_title->font();
        bold.setBold(true);
        m_title->setFont(bold);
        texts->addWidget(m_title);
        m_plate = new PlateLabel(this);
        m_plate->setObjectName(QStringLiteral("chatInboxPlate"));
        texts->addWidget(m_plate);
        m_kind = plainLabel(this);
        m_kind->setObjectName(QStringLiteral("chatInboxKind"));
        texts->addWidget(m_kind);
        m_last = plainLabel(this);
        m_last->setObjectName(QStringLiteral("chatInboxLast"));
        m_last->setWordWrap(true);
        texts->addWidget(m_last);
        layout->addLayout(texts, 1);
        m_badge = plainLabel(this);
        m_badge->setObjectName(QStringLiteral("chatInboxUnread"));
        m_badge->setAlignment(Qt::AlignCenter);
        m_badge->setMinimumSize(24, 24);
        layout->addWidget(m_badge, 0, Qt::AlignVCenter);
        m_chevron = plainLabel(this);
        m_chevron->setPixmap(chevron());
        layout->addWidget(m_chevron, 0, Qt::AlignVCenter);
        // Lets clicks on the texts reach the button beneath. The avatar and the group icon are
        // made later, in setRecord(), and get the same attribute there.
        for (QLabel *label : findChildren<QLabel *>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Forced, because the stored record is still empty and the first pass has to build the
        // leading part in any case.
        setRecord(row, true);
    }

    // Brings the card to a new record, doing nothing when it equals the stored one. The avatar or
    // icon is rebuilt on a change of member, kind or photo version; a change of the unread count
    // alone, say from 2 to 3, keeps it and just sets the texts again.
    void setRecord(const ConversationRecord &row, bool force = false)
    {
        if (!force && row == m_row)
            return;
        const bool shared = row.value(QStringLiteral("shared")).toBool();
        // Records without "member_id" fall back on the conversation's id, so the avatar still has
        // a key.
        const QString memberId = row.contains(QStringLiteral("member_id"))
            ? jsonText(row.value(QStringLiteral("member_id")))
            : jsonText(row.value(QStringLiteral("id")));
        const QString leadingKey = shared ? QStringLiteral("shared") : memberId;
        if (force || leadingKey != m_leadingKey
            || row.value(QStringLiteral("photo_version")) != m_row.value(QStringLiteral("photo_version"))) {
            // Deleting a child widget also takes it out of its layout, and deleting null does
            // nothing, so both can go without asking which one was there.
            delete m_avatar;
            m_avatar = nullptr;
            delete m_icon;
            m_icon = nullptr;
            if (shared) {
                // A group: a chat bubble in a round badge as wide as a member's avatar.
                m_icon = plainLabel(m_leading);
                m_icon->setObjectName(QStringLiteral("sharedConversationIcon"));
                m_icon->setFixedSize(44, 44);
                m_icon->setAlignment(Qt::AlignCenter);
                m_icon->setPixmap(themedIcon(QStringLiteral("chat_bubble"), AppTheme::primary).pixmap(24, 24));
                m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
                m_leadingLayout->addWidget(m_icon);
            } else {
                auto *avatar = new MemberAvatar(
                    m_api, memberId, jsonText(row.value(QStringLiteral("full_name"))), 22, m_leading);
                // The photo flag has three states: true, false, and unknown when the record holds
                // no boolean. Passing false for unknown would claim that there is no photo.
                avatar->setPhotoState(optionalJsonText(row, QStringLiteral("photo_version")),
                    row.value(QStringLiteral("has_profile_photo")).isBool()
                        ? std::optional<bool>(row.value(QStringLiteral("has_profile_photo")).toBool())
                        : std::nullopt);
                avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
                m_avatar = avatar;
                m_leadingLayout->addWidget(m_avatar);
            }
            m_leadingKey = leadingKey;
        }
        // Stored after the comparison above, which needs the old photo version, and before
        // retranslate(), which reads its texts from here.
        m_row = row;
        retranslate();
    }

    // Sets the texts from the stored record alone, so it serves both a new record and a change of
    // language.
    void retranslate()
    {
        const bool shared = m_row.value(QStringLiteral("shared")).toBool();
        m_title->setText(ChatInboxRules::title(m_row));
        const QString plate = jsonText(m_row.value(QStringLiteral("plate")));
        m_plate->setVisible(!plate.isEmpty());
        m_plate->setText(plate);
        m_kind->setText(shared ? quorvane::tr("Grupo de trabajo") : quorvane::tr("Chat privado"));
        const QString last = ChatInboxRules::lastLine(m_row);
        // At most two lines: the label keeps the whole text and shows what fits.
        m_last->setText(last);
        // With a line spacing of 16 pixels this allows 16 * 2 + 2 = 34 pixels.
        m_last->setMaximumHeight(m_last->fontMetrics().lineSpacing() * 2 + 2);
        const int unread = ChatInboxRules::unread(m_row);
        // Badge and chevron take turns: the badge shows from 1 unread message on, the chevron when
        // there is none.
        m_badge->setVisible(unread > 0);
        m_badge->setText(jsonText(m_row.value(QStringLiteral("unread_count"))));
        m_chevron->setVisible(unread <= 0);
        // The button has no text of its own, so a screen reader would otherwise have no name for
        // the card.
        setAccessibleName(m_title->text());
        // A QPushButton computes its size from its own text and icon and ignores a layout inside
        // it. Without this the card would be squeezed to the height of an empty button.
        setMinimumHeight(layout()->sizeHint().height());
    }

    ConversationRecord record() const { return m_row; }

private:
    // Drawn once for every row.
    QPixmap chevron() const
    {
        return themedIcon(QStringLiteral("chevron_right"), AppTheme::textSecondary).pixmap(20, 20);
    }

    QuorvaneApi *m_api;
    // The record now on the card; setRecord() compares new ones with it.
    ConversationRecord m_row;
    QWidget *m_leading = nullptr;
    QVBoxLayout *m_leadingLayout = nullptr;
    // Tells whom the leading part was built for: "shared" for a group, else the member's id.
    QString m_leadingKey;
    // Either this or m_icon is set after setRecord(), and the other is null.
    QWidget *m_avatar = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_plate = nullptr;
    QLabel *m_kind = nullptr;
    QLabel *m_last = nullptr;
    QLabel *m_badge = nullptr;
    QLabel *m_chevron = nullptr;
};

// Builds the fixed parts, connects the ways to refresh, and shows the empty state before the first
// request. The received-addresses button exists just when a callback for it was given, so
// m_addresses may stay null and render() tests it.
ChatInboxPage::ChatInboxPage(QuorvaneApi *api, OpenConversation openConversation,
    std::function<void()> receivedAddresses, bool driverChats, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_open(std::move(openConversation)),
      m_receivedAddresses(std::move(receivedAddresses)),
      m_driverChats(driverChats)
{
    setObjectName(QStringLiteral("chatInboxPage"));
    setProperty("driverChats", driverChats);
    setProperty("showReceivedPins", bool(m_receivedAddresses));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setMaximumWidth(AppTheme::formMaxWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignTop);

    auto *header = new QHBoxLayout;
    m_title = plainLabel(content);
    QFont font = m_title->font();
    font.setPixelSize(AppTheme::titleSize);
    font.setBold(true);
    m_title->setFont(font);
    header->addWidget(m_title, 1);
    m_refreshButton = iconButton(new QPushButton(content), QStringLiteral("refresh"), quorvane::tr("Actualizar"));
    m_refreshButton->setObjectName(QStringLiteral("chatInboxRefresh"));
    connect(m_refreshButton, &QPushButton::clicked, this, [this]() { load(); });
    header->addWidget(m_refreshButton);
    m_newButton = iconButton(
        new QPushButton(content), QStringLiteral("add_comment"), quorvane::tr("Nueva conversación privada"));
    m_newButton->setObjectName(QStringLiteral("chatInboxNew"));
    connect(m_newButton, &QPushButton::clicked, this, [this]() { chooseContact(); });
    header->addWidget(m_newButton);
    column->addLayout(header);

    if (m_receivedAddresses) {
        m_addresses = outlinedButton(new QPushButton(content));
        m_addresses->setObjectName(QStringLiteral("chatInboxAddresses"));
        m_addresses->setIcon(themedIcon(QStringLiteral("location_on"), AppTheme::primary));
        connect(m_addresses, &QPushButton::clicked, this, [this]() {
            if (m_receivedAddresses)
                m_receivedAddresses();
        });
        column->addWidget(m_addresses);
    }
    m_progress = new QProgressBar(content);
    // An empty range makes the bar a running indicator, as the duration of a request is not known.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);
    m_errorLine = plainLabel(content);
    m_errorLine->setObjectName(QStringLiteral("chatInboxError"));
    m_errorLine->setWordWrap(true);
    m_errorLine->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    column->addWidget(m_errorLine);
    m_empty = plainLabel(content);
    m_empty->setObjectName(QStringLiteral("chatInboxEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("background: white; border: 1px solid #E4E8EF; border-radius: 14px; "
                                          "padding: 18px;"));
    column->addWidget(m_empty);
    // A column that lays its cards out once per change and measures only the cards that changed.
    m_column = new KeyedCardColumn(content);
    m_column->setObjectName(QStringLiteral("chatInboxRows"));
    m_column->layout()->setSpacing(8);
    m_column->setStyleSheet(cardButtonSheet() + QLatin1String(rowStyle));
    column->addWidget(m_column);
    auto *centre = new QWidget(scroll);
    auto *centreLayout = new QHBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->addWidget(content);
    scroll->setWidget(centre);
    outer->addWidget(scroll);
    // A long list builds its rows as they come near the view: the first screenfuls, then more while scrolling down.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, scroll](int value) {
        // Fires within 800 pixels of the end while listed rows are still unbuilt. With a maximum
        // of 3000, a position of 2300 leaves 700 and adds 24 rows. render() works on m_rows, so no
        // request is made.
        if (m_builtRows < m_listedRows && scroll->verticalScrollBar()->maximum() - value < 800) {
            m_builtRows += 24;
            render();
        }
    });

    // The cards are told directly, because render() leaves a card alone when its record is
    // unchanged and would keep its old language.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() {
        for (ChatInboxRow *row : std::as_const(m_rowWidgets))
            row->retranslate();
        render();
    });
    // load() is used for both actions; it drops a call made while another runs, so triggers that
    // coincide cost no second request.
    m_poller = new ForegroundPoller(
        5000, [this]() { return isCurrent(); }, [this]() { load(); }, [this]() { load(); }, this);
    m_poller->setResumeCheck([]() { return true; });
    // Sets the texts and shows the progress bar before the first answer. The first load is started
    // here as well, so it does not depend on the poller.
    render();
    load();
    m_poller->start();
}

// The contact sheet is made on the window, not on this page, so it would stay open after the page
// is gone. Sheets already closed have become null pointers and are skipped.
ChatInboxPage::~ChatInboxPage()
{
    if (m_poller)
        m_poller->dispose();
    for (const QPointer<QWidget> &overlay : std::as_const(m_overlays)) {
        if (overlay)
            closeOverlay(overlay);
    }
}

// Gives null for a conversation that is not listed or whose card has not been built yet.
QWidget *ChatInboxPage::row(const QString &id) const
{
    return m_rowWidgets.value(id);
}

// False when the page is under no navigator. The cast is needed because the lookup takes a
// non-const widget; nothing is changed through it.
bool ChatInboxPage::isCurrent() const
{
    Navigator *navigator = Navigator::of(const_cast<ChatInboxPage *>(this));
    return navigator && shownInCurrentPage(*navigator, this);
}

// Fetches the conversations and draws them. The page may be destroyed during the request, so the
// pointer is tested before any member is used on either path.
QCoro::Task<> ChatInboxPage::load()
{
    if (m_loading)
        co_return;
    QPointer<ChatInboxPage> self(this);
    m_loading = true;
    try {
        const QJsonArray answer = co_await m_api->getList(QStringLiteral("/chat/conversations"));
        if (!self)
            co_return;
        QList<ConversationRecord> rows;
        for (const QJsonValue &value : answer) {
            // Array elements that are not objects are skipped, so one odd element does not spoil
            // the list.
            if (value.isObject() && (!m_driverChats || ChatInboxRules::keptInDriverChats(value.toObject())))
                rows.append(value.toObject());
        }
        m_rows = rows;
        // A success clears the error of an earlier attempt, and m_loaded then stays set through
        // later failures.
        m_error.reset();
        m_loaded = true;
        render();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // The rows of the last good answer are kept, so a failed refresh shows the error line
        // above a list that still works.
        m_error = failureText(e);
        render();
    }
    // Released on success and failure alike; left set, it would make every later load() return at
    // once.
    if (self)
        m_loading = false;
}

// Redraws the page from m_rows, m_loaded and m_error without asking the server. It is called after
// each load, on a change of language and when more rows are to be built.
void ChatInboxPage::render()
{
    m_title->setText(quorvane::tr("Chats"));
    setButtonIcon(m_refreshButton, QStringLiteral("refresh"), quorvane::tr("Actualizar"));
    setButtonIcon(m_newButton, QStringLiteral("add_comment"), quorvane::tr("Nueva conversación privada"));
    // The picker takes its contacts from m_rows, so there is nothing to offer before the first
    // answer.
    m_newButton->setEnabled(m_loaded);
    if (m_addresses)
        m_addresses->setText(quorvane::tr("Direcciones recibidas"));
    // Shown until the first answer or error; later refreshes run without it.
    m_progress->setVisible(!m_loaded && !m_error);
    m_errorLine->setVisible(m_error.has_value());
    if (m_error)
        m_errorLine->setText(UiStrings::serverError(*m_error));
    // Looks at all records, not at the listed ones: when there are just untouched private contacts
    // the list is blank, but the text would be wrong, as they can be picked.
    m_empty->setVisible(m_loaded && m_rows.isEmpty());
    m_empty->setText(quorvane::tr("No hay contactos disponibles."));

    // Rows keyed by id, kept in the answer's order; a row whose record is unchanged is not touched.
    QSet<QString> present;
    QList<KeyedCardColumn::Entry> entries;
    for (const ConversationRecord &row : std::as_const(m_rows)) {
        if (!ChatInboxRules::listed(row))
            continue;
        const QString id = jsonText(row.value(QStringLiteral("id")));
        // A repeated id would give two entries with one key, so the first record wins.
        if (present.contains(id))
            continue;
        present.insert(id);
        // Rows beyond the limit are still counted. With 60 distinct ids and a limit of 48, 48
        // entries are made and m_listedRows becomes 60, which tells the scroll handler that 12
        // remain.
        if (present.size() > m_builtRows)
            continue;
        KeyedCardColumn::Entry entry;
        entry.key = QStringLiteral("chat-") + id;
        // The whole record serves as signature, so a change in any of its fields makes the entry
        // differ.
        entry.signature = row;
        entry.build = [this, id, row]() -> QWidget * {
            auto *widget = new ChatInboxRow(m_api, row, nullptr);
            QPointer<ChatInboxPage> self(this);
            connect(widget, &QPushButton::clicked, this, [self, widget]() {
                // Asks the card for its record instead of using the captured one, which would be
                // out of date after an update in place.
                if (self)
                    self->openRow(widget->record());
            });
            m_rowWidgets.insert(id, widget);
            return widget;
        };
        // Reuses the existing card and reports false if the widget is of another type.
        entry.update = [row](QWidget *content) {
            auto *widget = dynamic_cast<ChatInboxRow *>(content);
            if (widget)
                widget->setRecord(row);
            return widget != nullptr;
        };
        entries.append(std::move(entry));
    }
    m_listedRows = int(present.size());
    m_column->sync(entries);
    // Drops pointers to cards the column no longer holds; the language handler walks this map and
    // would otherwise reach deleted widgets. The key needs the same "chat-" prefix as above.
    for (auto it = m_rowWidgets.begin(); it != m_rowWidgets.end();) {
        if (!m_column->card(QStringLiteral("chat-") + it.key()))
            it = m_rowWidgets.erase(it);
        else
            ++it;
    }
    emit rendered();
}

// Takes the record by value, because m_rows may be replaced while the conversation is open.
// Loading afterwards brings in the new last message and unread count; if a load is already
// running, that call returns at once.
QCoro::Task<> ChatInboxPage::openRow(ConversationRecord row)
{
    QPointer<ChatInboxPage> self(this);
    if (m_open)
        co_await m_open(row);
    if (self)
        co_await load();
}

namespace {

// Built outside the coroutine: brace lists stay out of coroutine frames.
QList<PickedPerson> pickableContacts(const QList<ConversationRecord> &candidates)
{
    // Keeps the order and number of the candidates, since chooseContact() uses the position of the
    // chosen person as an index into them.
    QList<PickedPerson> people;
    for (const ConversationRecord &c : candidates) {
        const QJsonValue hasPhoto = c.value(QStringLiteral("has_profile_photo"));
        people.append({ jsonText(c.value(QStringLiteral("member_id"))), jsonText(c.value(QStringLiteral("full_name"))),
            ChatInboxRules::roleLine(c), optionalJsonText(c, QStringLiteral("photo_version")),
            hasPhoto.isBool() ? std::optional<bool>(hasPhoto.toBool()) : std::nullopt });
    }
    return people;
}

} // namespace

// Offers the private conversations, including those listed() hides, and opens the chosen one as a
// click on its card would.
QCoro::Task<> ChatInboxPage::chooseContact()
{
    QPointer<ChatInboxPage> self(this);
    // A copy of the rows, so the chosen position still fits if polling replaces m_rows while the
    // sheet is open.
    QList<ConversationRecord> candidates;
    for (const ConversationRecord &row : std::as_const(m_rows)) {
        if (jsonText(row.value(QStringLiteral("id"))).startsWith(QLatin1String("private-")))
            candidates.append(row);
    }
    const QList<PickedPerson> people = pickableContacts(candidates);
    QWidget *sheet = personPickerSheet(
        m_api, window(), quorvane::tr("Nueva conversación privada"), QStringLiteral("chatContact"), people, 0.72, 60);
    // Clears out pointers to sheets closed earlier, so the list does not grow with each opening.
    m_overlays.removeAll(nullptr);
    m_overlays.append(sheet);
    const QVariant chosen = co_await showBottomSheet(this, sheet);
    // An invalid value means the sheet was closed without a choice. With 3 candidates, positions 0
    // to 2 are taken and anything else is ignored.
    if (!self || !chosen.isValid() || chosen.toInt() < 0 || chosen.toInt() >= candidates.size())
        co_return;
    co_await openRow(candidates.at(chosen.toInt()));
}

void ChatInboxPage::keyPressEvent(QKeyEvent *event)
{
    // F5 does the same as the refresh button; pressing it during a running load has no effect.
    if (event->key() == Qt::Key_F5) {
        load();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
