/*
 * Runs one conversation screen: it fetches messages from the API, merges them into one list, and
 * builds widgets just for the rows near the visible part. Opening the page, a poll tick, a return
 * to the foreground, the refresh button and F5 lead to load(), which merges the answer, calls
 * render() and then starts the delivered, receipt and deletion requests. render() copies the state
 * into the widgets and ends up in layoutRows(), which scrolling and resizing also call directly.
 * The coroutines share the message list and the id sets, so busy flags keep a request from
 * overlapping itself. The page can be destroyed during any wait, so they hold a QPointer to it and
 * test that before touching members again.
 */
#include "quorvane/messaging/conversation_page.h"

#include "platform/app_lifecycle.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/url_launcher.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/messaging/chat_attachments.h"
#include "quorvane/messaging/conversation_parts.h"
#include "quorvane/messaging/messaging_parts.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/page_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace quorvane {

namespace {

// Ids are keys in the page's sets and hashes, so both sides of a comparison go through this one
// conversion to text.
QString idOf(const QJsonObject &record)
{
    return jsonText(record.value(QStringLiteral("id")));
}

QString errorTextOf(const std::exception &e)
{
    return failureText(e);
}

// The same flag that picks this list is later passed to chooseAttachment(), where it takes part in
// choosing the MIME type.
QStringList attachExtensions(bool pdf)
{
    if (pdf)
        return { QStringLiteral("pdf") };
    return { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp") };
}

DialogSpec deleteForAllDialog()
{
    return messagingDialog(quorvane::tr("¿Eliminar este mensaje para todos?"),
        quorvane::tr("En su lugar aparecerá «Mensaje eliminado». Las copias exportadas fuera de Quorvane no se "
                     "eliminan."),
        nullptr, { { quorvane::tr("Cancelar"), false, false }, { quorvane::tr("Eliminar para todos"), true, true } });
}

// The delivered and the read request share this body; they differ in their path.
QJsonObject idsBody(const QStringList &ids)
{
    return QJsonObject { { QStringLiteral("message_ids"), QJsonArray::fromStringList(ids) } };
}

// The client id comes from send(), which keeps it unchanged while the same text is tried again.
QJsonObject textBody(const QString &receiver, const QString &body, const QString &clientId)
{
    return QJsonObject { { QStringLiteral("receiver_id"), receiver }, { QStringLiteral("body"), body },
        { QStringLiteral("client_id"), clientId } };
}

} // namespace

// api must not be null, because load() already uses it before the constructor returns. The page
// does not delete it, and applyDeleted() may still use it after the page is gone, so it has to
// live longer than the page. An empty message id is stored as no id, so later code has one case to
// test instead of two.
ConversationPage::ConversationPage(QuorvaneApi *api_, QString conversationId_, QString ownMemberId_, QString title_,
    std::optional<QString> messageId_, bool trafficSide_, QWidget *parent)
    : QWidget(parent),
      api(api_),
      conversationId(std::move(conversationId_)),
      ownMemberId(std::move(ownMemberId_)),
      title(std::move(title_)),
      messageId(messageId_ && !messageId_->isEmpty() ? messageId_ : std::nullopt),
      trafficSide(trafficSide_)
{
    setObjectName(QStringLiteral("conversationPage"));
    setAutoFillBackground(true);
    // What the opener handed over, readable by name.
    setProperty("api", QVariant::fromValue(static_cast<QObject *>(api)));
    setProperty("conversationId", conversationId);
    setProperty("myId", ownMemberId);
    setProperty("title", title);
    setProperty("trafficSide", trafficSide);
    if (messageId)
        setProperty("messageId", *messageId);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());

    m_progress = new QProgressBar(this);
    // A range of 0 to 0 makes Qt show a busy bar without a percentage, as the length of a load is
    // not known.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(3);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);

    m_errorLine = plainLabel(this);
    m_errorLine->setObjectName(QStringLiteral("conversationError"));
    m_errorLine->setWordWrap(true);
    m_errorLine->setContentsMargins(12, 6, 12, 6);
    m_errorLine->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    layout->addWidget(m_errorLine);

    m_newMessages = outlinedButton(new QPushButton(this));
    m_newMessages->setObjectName(QStringLiteral("new-chat-messages"));
    m_newMessages->setIcon(themedIcon(QStringLiteral("arrow_downward"), AppTheme::primary));
    connect(m_newMessages, &QPushButton::clicked, this, &ConversationPage::showNewMessages);
    layout->addWidget(m_newMessages, 0, Qt::AlignHCenter);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("conversationList"));
    // The list places its rows itself (layoutRows): only the rows near the visible part exist as widgets.
    m_scroll->setWidgetResizable(false);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget(m_scroll);
    m_list->setObjectName(QStringLiteral("conversationRows"));
    m_olderButton = textButton(new QPushButton(m_list));
    m_olderButton->setObjectName(QStringLiteral("conversationOlder"));
    connect(m_olderButton, &QPushButton::clicked, this, [this]() { older(); });
    m_emptyText = plainLabel(m_list);
    m_emptyText->setObjectName(QStringLiteral("conversationEmpty"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_scroll->setWidget(m_list);
    layout->addWidget(m_scroll, 1);
    // The viewport's resize events reach eventFilter(), which lays the rows out again for the new
    // width and height.
    m_scroll->viewport()->installEventFilter(this);

    QScrollBar *bar = m_scroll->verticalScrollBar();
    // Scrolling has to run the layout first, because it builds and shows the rows that come into
    // view; the read check afterwards counts built rows. layoutRows() also moves this bar itself
    // and ignores the nested call that results.
    connect(bar, &QScrollBar::valueChanged, this, [this]() {
        layoutRows();
        scheduleRead();
    });

    // The chosen attachment and the composer.
    m_attachmentLine = new QWidget(this);
    m_attachmentLine->setObjectName(QStringLiteral("conversationAttachmentLine"));
    auto *attachmentLayout = new QHBoxLayout(m_attachmentLine);
    attachmentLayout->setContentsMargins(12, 4, 12, 0);
    m_attachmentIcon = plainLabel(m_attachmentLine);
    attachmentLayout->addWidget(m_attachmentIcon);
    m_attachmentLabel = plainLabel(m_attachmentLine);
    m_attachmentLabel->setObjectName(QStringLiteral("conversationAttachmentName"));
    attachmentLayout->addWidget(m_attachmentLabel, 1);
    m_removeAttachment = new QToolButton(m_attachmentLine);
    m_removeAttachment->setObjectName(QStringLiteral("conversationRemoveAttachment"));
    m_removeAttachment->setIcon(themedIcon(QStringLiteral("close"), AppTheme::textSecondary));
    m_removeAttachment->setAutoRaise(true);
    styleBarButton(m_removeAttachment);
    connect(m_removeAttachment, &QToolButton::clicked, this, &ConversationPage::clearAttachment);
    attachmentLayout->addWidget(m_removeAttachment);
    layout->addWidget(m_attachmentLine);

    auto *composerRow = new QWidget(this);
    auto *composerLayout = new QHBoxLayout(composerRow);
    composerLayout->setContentsMargins(8, 6, 8, 8);
    m_attachButton = new QToolButton(composerRow);
    m_attachButton->setObjectName(QStringLiteral("conversationAttach"));
    m_attachButton->setIcon(themedIcon(QStringLiteral("attach_file"), AppTheme::textSecondary));
    m_attachButton->setAutoRaise(true);
    styleBarButton(m_attachButton);
    connect(m_attachButton, &QToolButton::clicked, this, [this]() { attach(); });
    composerLayout->addWidget(m_attachButton, 0, Qt::AlignBottom);
    // Where mentions are not allowed, m_mentionButton is not created, so render() tests it before
    // use.
    if (ChatRules::mentionsAllowed(conversationId)) {
        m_mentionButton = new QToolButton(composerRow);
        m_mentionButton->setObjectName(QStringLiteral("conversationMention"));
        m_mentionButton->setText(QStringLiteral("@"));
        m_mentionButton->setAutoRaise(true);
        styleBarButton(m_mentionButton);
        connect(m_mentionButton, &QToolButton::clicked, this, [this]() { mention(false); });
        composerLayout->addWidget(m_mentionButton, 0, Qt::AlignBottom);
    }
    m_composer = new ChatComposerEdit(composerRow);
    m_composer->setObjectName(QStringLiteral("conversationComposer"));
    connect(m_composer, &ChatComposerEdit::sendRequested, this, [this]() { send(); });
    connect(m_composer, &QPlainTextEdit::textChanged, this, &ConversationPage::composerChanged);
    composerLayout->addWidget(m_composer, 1);
    m_sendButton = new QToolButton(composerRow);
    m_sendButton->setObjectName(QStringLiteral("conversationSend"));
    m_sendButton->setAutoRaise(true);
    styleBarButton(m_sendButton);
    connect(m_sendButton, &QToolButton::clicked, this, [this]() { send(); });
    composerLayout->addWidget(m_sendButton, 0, Qt::AlignBottom);
    layout->addWidget(composerRow);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &ConversationPage::render);
    // Coming back to the foreground loads at once instead of waiting for the next tick. The
    // resumed flag must be set before load(), since the delivered and receipt requests started
    // from there return early without it.
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, [this](AppLifecycle::State state) {
        resumed = state == AppLifecycle::State::Resumed;
        if (resumed)
            load();
    });
    // The signal reports changes, so the state at opening time has to be read once here.
    resumed = AppLifecycle::instance().isForeground();
    // The poller's own condition is constantly true; tick() decides what may run, from the resumed
    // flag and from whether the page is on top.
    m_poller = new ForegroundPoller(
        3000, []() { return true; }, [this]() { tick(); }, {}, this);

    // All widgets must exist by now, because render() touches nearly every one of them. Rendering
    // before the load puts up the progress bar for the first wait.
    render();
    load();
    m_poller->start();
}

// The poller is disposed first, while the page's members still exist, so that no tick runs into a
// half-destroyed page. As a child object it would otherwise be deleted only after those members
// are gone.
ConversationPage::~ConversationPage()
{
    if (m_poller)
        m_poller->dispose();
    // Sheets and dialogs of this page go with it.
    for (const QPointer<QWidget> &overlay : std::as_const(m_overlays)) {
        if (overlay)
            closeOverlay(overlay);
    }
}

// To be called before the sheet or dialog is shown, so that the destructor can close it. Entries
// whose widget has been deleted read as null and are dropped here, which keeps the list from
// growing with each sheet opened.
void ConversationPage::trackOverlay(QWidget *content)
{
    m_overlays.removeAll(nullptr);
    m_overlays.append(content);
}

QWidget *ConversationPage::buildHeader()
{
    MessagingTitleBar bar = messagingTitleBar(this);
    m_titleLabel = bar.title;
    // The prefix has 8 characters, so "private-42" gives the member id "42". Other conversations
    // get no avatar, and m_headerAvatar stays unset for them.
    if (conversationId.startsWith(QLatin1String("private-"))) {
        // The photo is asked for once a message tells whether the member has one.
        m_headerAvatar = new MemberAvatar(api, conversationId.mid(8), title, 17, bar.bar);
        m_headerAvatar->setPhotoState(std::nullopt, false);
        bar.layout->insertWidget(1, m_headerAvatar);
    }
    QToolButton *refresh = bar.addAction(QStringLiteral("refresh"), QStringLiteral("conversationRefresh"));
    refresh->setToolTip(plainToolTip(quorvane::tr("Actualizar")));
    connect(refresh, &QToolButton::clicked, this, [this]() { load(); });
    return bar.bar;
}

// Looks for the first message sent by the other member that states, as a real boolean, whether a
// photo exists. Messages without that field are passed over, and the next load tries again. The
// first match settles the question for the life of the page.
void ConversationPage::updateHeaderPhoto(const QList<ChatMessageRecord> &incoming)
{
    if (!m_headerAvatar || m_headerPhotoKnown)
        return;
    const QString memberId = conversationId.mid(8);
    for (const ChatMessageRecord &m : incoming) {
        if (jsonText(m.value(QStringLiteral("sender_id"))) != memberId
            || !m.value(QStringLiteral("sender_has_photo")).isBool())
            continue;
        m_headerPhotoKnown = true;
        m_headerAvatar->setPhotoState(optionalJsonText(m, QStringLiteral("sender_photo_version")),
            m.value(QStringLiteral("sender_has_photo")).toBool());
        return;
    }
}

// Without a navigator the answer is false, which holds back polled loads, read marks and receipt
// requests. The cast is there because Navigator::of() takes a non-const widget.
bool ConversationPage::isCurrent() const
{
    Navigator *navigator = Navigator::of(const_cast<ConversationPage *>(this));
    return navigator && navigator->isCurrent(this);
}

bool ConversationPage::hasScrollPosition() const
{
    return m_scroll && m_scroll->isVisible();
}

// Gives no value while the list is not on screen, which callers must tell apart from 0, the very
// end. With a maximum of 1200 and a value of 1150 the result is 50.
std::optional<double> ConversationPage::distanceToEnd() const
{
    if (!hasScrollPosition())
        return std::nullopt;
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    return double(bar->maximum() - bar->value());
}

// ---- Loading ------------------------------------------------------------------------------------------------------

ChatMessageRecord ConversationPage::normalizeMessage(const ChatMessageRecord &record)
{
    // Deletion is sticky: once an id is in deletedIds, every later copy of that message passed
    // through here is blanked, even one from an older answer that lacks the deleted flag. Rows
    // from the server therefore have to pass through here before they enter the list.
    const QString id = idOf(record);
    if (record.value(QStringLiteral("deleted")).toBool())
        deletedIds.insert(id);
    return deletedIds.contains(id) ? ChatRules::blanked(record) : record;
}

// Shares its lock with older(), since both replace the message list from an answer. A call that
// finds either one running returns at once and is not queued. A failed load keeps the messages
// already shown and sets the error line, which the next success clears.
QCoro::Task<> ConversationPage::load(bool forceBottom)
{
    if (loading || loadingOlder)
        co_return;
    QPointer<ConversationPage> self(this);
    loading = true;
    const QString path = QStringLiteral("/chat/with/") + ApiPath::segment(conversationId)
        + ChatRules::loadQuery(loaded, messages, messageId.value_or(QString()));
    try {
        const QJsonArray answer = co_await api->getList(path);
        if (!self)
            co_return;
        // Has to be decided before the merge and render below, because they change the scroll
        // range and the distance to the end would then describe the new list.
        const bool follow = ChatRules::followsEnd(forceBottom, messageId.has_value(), distanceToEnd());
        const QString previousLast = messages.isEmpty() ? QString() : idOf(messages.last());
        QList<ChatMessageRecord> incoming;
        for (const QJsonObject &row : ChatRules::objects(answer))
            incoming.append(normalizeMessage(row));
        // An empty answer keeps the previous last id, so it does not count as a new message
        // further down.
        const QString newLast = incoming.isEmpty() ? previousLast : idOf(incoming.last());
        // New messages are collected for the button when the reader is somewhere else in the list.
        // The first load is left out, as everything in it would be new.
        if (loaded && !follow) {
            for (const QString &id : ChatRules::newUnseen(messages, incoming, ownMemberId, readIds)) {
                if (!unseenIds.contains(id))
                    unseenIds.append(id);
            }
        }
        // A full first page is taken to mean that more messages lie before it. Later loads leave
        // the flag alone; from then on older() updates it.
        if (!loaded)
            hasOlder = incoming.size() == ChatRules::pageSize;
        messages = ChatRules::mergeIncoming(messages, incoming);
        error.reset();
        loaded = true;
        updateHeaderPhoto(incoming);
        render();
        // The first successful load of a page opened on a given message scrolls even when follow
        // is false. focusHandled makes that a single event, so polls do not pull the view away
        // again.
        const bool firstFocus = messageId && !focusHandled;
        focusHandled = true;
        // Apart from that first focus, the view moves if it was following and the last id changed:
        // "41" before and "43" after scrolls, the same id leaves it alone. The zero timer lets
        // pending events run before the scrolling starts.
        if (firstFocus || (follow && newLast != previousLast))
            QTimer::singleShot(0, this, [this]() {
                if (hasScrollPosition())
                    followToEnd();
            });
        QTimer::singleShot(0, this, &ConversationPage::scheduleRead);
        // These calls are not awaited. Each one runs to its first suspension, and a failed request
        // in them does not reach the error line. applyDeleted() handles deletions reported in this
        // answer, while refreshDeletedMessages() asks about messages already held.
        acknowledgeDelivered();
        refreshReceipts();
        applyDeleted(incoming);
        refreshDeletedMessages();
    } catch (const std::exception &e) {
        if (self) {
            error = errorTextOf(e);
            render();
        }
    }
    // Released after the catch block, so a failed request does not keep later loads out.
    if (self)
        loading = false;
}

// Fetches the page before the oldest message held. It needs at least one message to ask from, and
// it shares its lock with load(), so the first entry cannot change while the answer is on its way.
QCoro::Task<> ConversationPage::older()
{
    if (loading || loadingOlder || messages.isEmpty())
        co_return;
    QPointer<ConversationPage> self(this);
    // Set before render(), which disables the button and shows the loading text from this flag.
    loadingOlder = true;
    render();
    const QString path = QStringLiteral("/chat/with/") + ApiPath::segment(conversationId) + QStringLiteral("?before=")
        + ApiPath::query(idOf(messages.first()));
    try {
        const QJsonArray answer = co_await api->getList(path);
        if (!self)
            co_return;
        QList<ChatMessageRecord> incoming;
        for (const QJsonObject &row : ChatRules::objects(answer))
            incoming.append(normalizeMessage(row));
        // The messages on screen stay where they were once the list has grown (layoutRows keeps the first
        // visible row in its place).
        messages = ChatRules::mergeOlder(messages, incoming);
        // An answer shorter than a full page means the start of the conversation has been reached,
        // and the button disappears with the next render.
        hasOlder = incoming.size() == ChatRules::pageSize;
        error.reset();
        acknowledgeDelivered();
    } catch (const std::exception &e) {
        if (self)
            error = errorTextOf(e);
    }
    if (!self)
        co_return;
    // Must be cleared before render(), or the button would stay disabled with its loading text.
    // Success and failure both pass here.
    loadingOlder = false;
    render();
    QTimer::singleShot(0, this, [this]() { scheduleRead(); });
}

// One jump to the maximum is often not enough: rows that were not built yet have estimated
// heights, and building them near the end moves the end. The jump is therefore repeated until less
// than one pixel remains, at most five times and 16 ms apart.
void ConversationPage::followToEnd()
{
    if (followingEnd)
        return;
    // While this is set, scheduleRead() and acknowledgeVisible() do nothing, so messages that
    // merely pass by during the jumps are not reported as read.
    followingEnd = true;
    m_followAttempts = 0;
    // The function holds a shared pointer to itself, so that the timers can call it again after
    // followToEnd() has returned.
    auto step = std::make_shared<std::function<void()>>();
    QPointer<ConversationPage> self(this);
    *step = [self, step]() {
        if (!self)
            return;
        ConversationPage *page = self;
        QScrollBar *bar = page->m_scroll->verticalScrollBar();
        // Gives up when the list is no longer shown or the user holds the slider, so it does not
        // fight a manual scroll.
        const bool stop = !page->hasScrollPosition() || bar->isSliderDown() || page->m_followAttempts >= 5
            || std::max(0, bar->maximum() - bar->value()) < 1;
        if (stop) {
            // Order matters: scheduleRead() returns early while followingEnd is set, and this call
            // makes up for the ones dropped during the jumps.
            page->followingEnd = false;
            page->scheduleRead();
            *step = nullptr; // breaks the cycle
            return;
        }
        ++page->m_followAttempts;
        bar->setValue(bar->maximum());
        QTimer::singleShot(16, page, [step]() {
            if (*step)
                (*step)();
        });
    };
    QTimer::singleShot(0, this, [step]() {
        if (*step)
            (*step)();
    });
}

// Deletions are checked even when another page covers this one, so blanking and file removal go
// on; new messages are fetched when this page is on top.
void ConversationPage::tick()
{
    if (!resumed)
        return;
    refreshDeletedMessages();
    if (isCurrent())
        load();
}

// ---- Receipts and deletions ---------------------------------------------------------------------------------------

QList<int> ConversationPage::visibleRows() const
{
    // Works on the tops and ids stored by the last layoutRows(), so the indexes returned refer to
    // m_rowIds and not necessarily to the present message list.
    QList<int> rows;
    if (!m_scroll || !m_scroll->viewport()->isVisible())
        return rows;
    // Only rows of the last layout that reach into the view can be visible; their bubbles tell.
    const QRect region(QPoint(0, 0), m_scroll->viewport()->size());
    const int value = m_scroll->verticalScrollBar()->value();
    // upper_bound finds the first row that starts below the scroll value, and one step back is the
    // row that covers it. With tops 8, 86 and 164 and a value of 100 it finds index 2 and starts
    // at row 1. The lower limit of 0 covers a value above the first top.
    const int start = std::max(0,
        int(std::upper_bound(m_rowTops.begin(), m_rowTops.end(), value) - m_rowTops.begin()) - 1);
    for (int i = start; i < m_rowIds.size() && m_rowTops.at(i) < value + region.height(); ++i) {
        const ConversationBubble *bubble = m_bubbles.value(m_rowIds.at(i));
        if (!bubble || !bubble->isVisible())
            continue;
        // The bubble's own rectangle decides, not that of its row. A partly visible bubble counts.
        const QRect box(bubble->mapTo(m_scroll->viewport(), QPoint(0, 0)), bubble->size());
        if (box.intersects(region))
            rows.append(i);
    }
    return rows;
}

QStringList ConversationPage::visibleIds() const
{
    QStringList ids;
    for (int row : visibleRows())
        ids.append(m_rowIds.at(row));
    return ids;
}

// Unlike read marks, this needs the app in the foreground but not the page on top or the message
// in view. Ids enter deliveredIds after the request has succeeded; a failure is swallowed, and the
// next load offers the same ids again.
QCoro::Task<> ConversationPage::acknowledgeDelivered()
{
    if (deliveredBusy || !resumed)
        co_return;
    const QStringList ids = ChatRules::deliveredBatch(messages, ownMemberId, deliveredIds);
    if (ids.isEmpty())
        co_return;
    QPointer<ConversationPage> self(this);
    deliveredBusy = true;
    try {
        co_await api->post(
            QStringLiteral("/chat/with/") + ApiPath::segment(conversationId) + QStringLiteral("/delivered"),
            idsBody(ids));
        if (self) {
            for (const QString &id : ids)
                deliveredIds.insert(id);
        }
    } catch (...) { }
    if (self)
        deliveredBusy = false;
}

// Folds a burst of scroll signals into one check. It runs from the event loop, after the current
// layout or render has finished.
void ConversationPage::scheduleRead()
{
    if (followingEnd || readScheduled)
        return;
    readScheduled = true;
    QTimer::singleShot(0, this, [this]() {
        // Cleared before the check, so a scroll that happens while its request is running can
        // schedule another one.
        readScheduled = false;
        acknowledgeVisible();
    });
}

// A message counts as read when its bubble is in view, the page is on top and the app is in the
// foreground. The rows come from the last layout, so that has to have run before.
QCoro::Task<> ConversationPage::acknowledgeVisible()
{
    if (readBusy || followingEnd || !resumed || !isCurrent() || !m_scroll->viewport()->isVisible())
        co_return;
    QStringList ids;
    for (int row : visibleRows()) {
        // The last layout's rows are the list's, unless the list changed without being shown since.
        if (row >= messages.size() || idOf(messages.at(row)) != m_rowIds.at(row))
            continue;
        const ChatMessageRecord &m = messages.at(row);
        // Own messages need no read mark, and ids already confirmed are skipped, so an unchanged
        // view sends nothing.
        if (!ChatRules::isOwn(m, ownMemberId) && !readIds.contains(m_rowIds.at(row)))
            ids.append(m_rowIds.at(row));
    }
    if (ids.isEmpty())
        co_return;
    // One request carries at most 500 ids. Ids cut off here are not entered in readIds, so a later
    // check picks them up.
    ids = ids.mid(0, 500);
    QPointer<ConversationPage> self(this);
    readBusy = true;
    try {
        co_await api->post(
            QStringLiteral("/chat/with/") + ApiPath::segment(conversationId) + QStringLiteral("/read"), idsBody(ids));
        if (self) {
            // The sets change after the server has accepted the ids, so a failed request can be
            // repeated. Read includes delivered, which spares a separate delivered request, and
            // leaving unseenIds lowers the count on the new messages button.
            for (const QString &id : ids) {
                readIds.insert(id);
                deliveredIds.insert(id);
                unseenIds.removeAll(id);
            }
            render();
        }
    } catch (...) { }
    if (self)
        readBusy = false;
}

// Refreshes the delivery marks of messages chosen by ChatRules::receiptIds(), which is told what
// is in view. It returns at once when a refresh is already running, so a caller that awaits it may
// still be looking at the earlier state.
QCoro::Task<> ConversationPage::refreshReceipts()
{
    if (receiptsBusy || !resumed || !isCurrent())
        co_return;
    const QStringList visible = visibleIds();
    const QStringList ids = ChatRules::receiptIds(messages, ownMemberId, QSet<QString>(visible.begin(), visible.end()));
    if (ids.isEmpty())
        co_return;
    QPointer<ConversationPage> self(this);
    receiptsBusy = true;
    try {
        const QJsonArray answer = co_await api->getList(QStringLiteral("/chat/with/") + ApiPath::segment(conversationId)
            + QStringLiteral("/receipts?ids=") + ApiPath::query(ids.join(',')));
        if (self) {
            QHash<QString, QJsonObject> kept;
            for (const QJsonObject &row : ChatRules::objects(answer)) {
                const QString status = jsonText(row.value(QStringLiteral("delivery_status")));
                // Rows that were not asked for or carry another status are ignored, so they cannot
                // overwrite anything in the list.
                if (ids.contains(idOf(row))
                    && (status == QLatin1String("sent") || status == QLatin1String("delivered")
                        || status == QLatin1String("read")))
                    kept.insert(idOf(row), row);
            }
            if (!kept.isEmpty()) {
                // A receipt row is merged like every other change: a message known as deleted stays blank.
                QList<ChatMessageRecord> next;
                // The merge runs over the list as it is now, not as it was when the request left,
                // so messages that arrived during the wait are kept.
                next.reserve(messages.size());
                for (const ChatMessageRecord &m : std::as_const(messages)) {
                    const auto it = kept.constFind(idOf(m));
                    next.append(it == kept.constEnd() ? m : normalizeMessage(ChatRules::overlay(m, *it)));
                }
                messages = next;
                render();
            }
        }
    } catch (...) { }
    if (self)
        receiptsBusy = false;
}

// Asks the server for the state of messages already held, because a load need not bring them
// again. It works in batches: each call covers the ids that ChatRules::stateIds() picks from the
// visible rows and the stored offset.
QCoro::Task<> ConversationPage::refreshDeletedMessages()
{
    if (stateBusy || !resumed || messages.isEmpty())
        co_return;
    QPointer<ConversationPage> self(this);
    QuorvaneApi *client = api;
    stateBusy = true;
    // Taken before the request and compared after it. If the local media scope has changed in
    // between, the answer is dropped, since applying it could erase files under a different scope.
    const QString scope = client->localMediaScope();
    int next = 0;
    const QStringList ids = ChatRules::stateIds(messages, visibleIds(), stateOffset, &next);
    // Stored before the request is sent, so the next call starts from the new offset even if this
    // one fails.
    stateOffset = next;
    try {
        const QJsonArray answer = co_await client->getList(QStringLiteral("/chat/with/")
            + ApiPath::segment(conversationId) + QStringLiteral("/message-state?ids=") + ApiPath::query(ids.join(',')));
        if (self && client->localMediaScope() == scope) {
            QList<QJsonObject> rows;
            for (const QJsonObject &row : ChatRules::objects(answer)) {
                if (ids.contains(idOf(row)))
                    rows.append(row);
            }
            // Awaited, so stateBusy stays set until the files are erased and the next tick does
            // not start a second round meanwhile.
            co_await applyDeleted(rows);
        }
    } catch (...) { }
    if (self)
        stateBusy = false;
}

// Works in three steps: collect the deleted rows, blank them on screen, then erase their files.
// The rows are taken by value because load() does not wait for the erasing, and its own list may
// be gone by then.
QCoro::Task<> ConversationPage::applyDeleted(QList<QJsonObject> rows)
{
    QHash<QString, QJsonObject> collected;
    QStringList order;
    for (const QJsonObject &row : rows) {
        if (!row.value(QStringLiteral("deleted")).toBool())
            continue;
        const QString id = idOf(row);
        // An id that occurs twice is handled once: it keeps its first position and the data of its
        // last row.
        if (!collected.contains(id))
            order.append(id);
        collected.insert(id, row);
    }
    if (collected.isEmpty())
        co_return;
    QPointer<ConversationPage> self(this);
    // Kept in a local because the erasing loop goes on even after the page has been destroyed,
    // when the member can no longer be read.
    QuorvaneApi *client = api;
    QList<ChatAttachmentRecord> toErase;
    for (const QString &id : order) {
        const QJsonObject &row = collected[id];
        // The attachment comes from the answer or, failing that, from the message held here. This
        // has to happen before the list is rewritten below, because that replaces the held record
        // with a blanked one.
        QJsonObject attachment = row.value(QStringLiteral("deleted_attachment")).toObject();
        if (attachment.isEmpty()) {
            for (const ChatMessageRecord &m : std::as_const(messages)) {
                if (idOf(m) == id) {
                    attachment = m.value(QStringLiteral("attachment")).toObject();
                    break;
                }
            }
        }
        if (attachment.isEmpty() || erasedAttachmentIds.contains(ChatRules::attachmentId(attachment)))
            continue;
        toErase.append(attachment);
    }
    // The ids must be in deletedIds before the loop below, as normalizeMessage() blanks by that
    // set. They also leave the unseen count, so a deleted message is no longer announced as new.
    for (const QString &id : order) {
        deletedIds.insert(id);
        unseenIds.removeAll(id);
    }
    QList<ChatMessageRecord> next;
    next.reserve(messages.size());
    for (const ChatMessageRecord &m : std::as_const(messages)) {
        const auto it = collected.constFind(idOf(m));
        next.append(normalizeMessage(it == collected.constEnd() ? m : ChatRules::overlay(m, *it)));
    }
    messages = next;
    // Shown before the files are erased, so the blanked message does not wait for the file work.
    render();
    // Each file has its own try block, so one failure does not stop the others. Just the successes
    // are remembered; a failed file is tried again when its message is next reported as deleted.
    for (const ChatAttachmentRecord &attachment : toErase) {
        try {
            co_await eraseDeletedChatFile(client, attachment);
            if (self)
                erasedAttachmentIds.insert(ChatRules::attachmentId(attachment));
        } catch (...) { }
    }
}

// ---- Composer and actions -----------------------------------------------------------------------------------------

QCoro::Task<> ConversationPage::send()
{
    // Text of nothing but white space counts as empty. An attachment may go without text, but text
    // and attachment cannot both be missing.
    const QString text = m_composer->toPlainText().trimmed();
    if (sending || (text.isEmpty() && !attachmentBytes))
        co_return;
    QPointer<ConversationPage> self(this);
    // render() makes the composer read-only and disables the buttons while this is set, and
    // clearAttachment() refuses to run.
    sending = true;
    error.reset();
    render();
    try {
        if (!attachmentBytes) {
            // Sending the same text again after a failure reuses its client id; a changed text
            // gets a new one. "Hola" that failed goes out again under the same id, while "Hola!"
            // gets its own.
            if (!clientId || clientIdText != text) {
                clientId = ChatRules::newSendKey();
                clientIdText = text;
            }
            co_await api->post(QStringLiteral("/chat/messages"), textBody(conversationId, text, *clientId));
        } else {
            // The request key was made when the file was chosen, so each retry of this attachment
            // carries the same key.
            QMap<QString, QString> fields;
            fields.insert(QStringLiteral("receiver_id"), conversationId);
            fields.insert(QStringLiteral("body"), text);
            fields.insert(QStringLiteral("request_key"), requestKey);
            co_await api->upload(
                *attachmentBytes, QStringLiteral("/chat/attachments"), attachmentName, attachmentType, fields);
        }
        if (!self)
            co_return;
        // Reached after the request has succeeded. A failure jumps to the catch block and leaves
        // text, attachment and keys as they were, so the user can try again.
        m_composerGuard = true;
        m_composer->clear();
        m_composerGuard = false;
        clientId.reset();
        clientIdText.clear();
        attachmentBytes.reset();
        attachmentName.clear();
        attachmentType.clear();
        requestKey.clear();
        render();
        co_await load(true);
    } catch (const std::exception &e) {
        if (self)
            error = errorTextOf(e);
    }
    if (!self)
        co_return;
    sending = false;
    render();
}

// Each choice gets a new request key, even for the same file again, while retries of one choice
// share it. A missing name is replaced for display and upload, but the MIME type is worked out
// from the name as it came.
void ConversationPage::chooseAttachment(const QByteArray &bytes, const QString &name, bool pdf)
{
    attachmentBytes = bytes;
    attachmentName = name.isEmpty() ? QStringLiteral("Foto.jpg") : name;
    attachmentType = ChatRules::attachmentMimeType(name, pdf);
    requestKey = ChatRules::newSendKey();
    error.reset();
    render();
}

// Does nothing during a send, because the upload still needs the bytes, the name and the key.
void ConversationPage::clearAttachment()
{
    if (sending)
        return;
    attachmentBytes.reset();
    attachmentName.clear();
    attachmentType.clear();
    requestKey.clear();
    render();
}

// The sheet answers with the text given to closeOverlay(), "photo" or "pdf". Dismissing it gives
// an invalid value and changes nothing, so an attachment chosen earlier stays.
QCoro::Task<> ConversationPage::attach()
{
    if (sending)
        co_return;
    QPointer<ConversationPage> self(this);
    auto *sheet = new QWidget;
    QVBoxLayout *column = sheetColumn(sheet);
    column->addWidget(textLine(QStringLiteral("attachLimits"), quorvane::tr("Fotos y PDF · máximo 10 MB")));
    auto *photo = outlinedButton(new QPushButton(
        themedIcon(QStringLiteral("photo_library"), AppTheme::primary), quorvane::tr("Foto de la galería"), sheet));
    photo->setObjectName(QStringLiteral("attachPhoto"));
    auto *pdf = outlinedButton(new QPushButton(
        themedIcon(QStringLiteral("picture_as_pdf"), AppTheme::primary), quorvane::tr("Documento PDF"), sheet));
    pdf->setObjectName(QStringLiteral("attachPdf"));
    column->addWidget(photo);
    column->addWidget(pdf);
    QObject::connect(photo, &QPushButton::clicked, sheet, [photo]() { closeOverlay(photo, QStringLiteral("photo")); });
    QObject::connect(pdf, &QPushButton::clicked, sheet, [pdf]() { closeOverlay(pdf, QStringLiteral("pdf")); });
    trackOverlay(sheet);
    const QVariant choice = co_await showBottomSheet(this, sheet);
    if (!self || !choice.isValid())
        co_return;
    const bool isPdf = choice.toString() == QLatin1String("pdf");
    try {
        const std::optional<QList<BoundedFile>> files = co_await pickBoundedFiles(this, attachExtensions(isPdf));
        // Closing the picker without a file is not an error and ends without a message.
        if (!files || files->isEmpty())
            co_return;
        const BoundedFile &file = files->first();
        // A file of exactly the limit still passes. Both exceptions are caught a few lines below
        // and end up in the page's error line, and the previous attachment stays in place.
        if (file.bytes.size() > maxPickedFileBytes)
            throw QuorvaneApiException(quorvane::tr("El archivo supera 10 MB."));
        if (file.bytes.isEmpty())
            throw QuorvaneApiException(quorvane::tr("No se pudo leer el archivo."));
        if (!self)
            co_return;
        chooseAttachment(file.bytes, file.name, isPdf);
    } catch (const std::exception &e) {
        if (self) {
            error = errorTextOf(e);
            render();
        }
    }
}

namespace {

// Built outside the coroutine: brace lists stay out of coroutine frames.
QList<PickedPerson> mentionablePeople(const QList<QJsonObject> &people)
{
    // The order must match the people list, because mention() takes the index chosen in the sheet
    // and looks it up there. A missing photo field becomes no value, which is kept apart from a
    // stated false.
    QList<PickedPerson> picked;
    for (const QJsonObject &person : people) {
        const QJsonValue hasPhoto = person.value(QStringLiteral("has_profile_photo"));
        picked.append(
            { jsonText(person.value(QStringLiteral("id"))), jsonText(person.value(QStringLiteral("full_name"))),
                QLatin1Char('@') + jsonText(person.value(QStringLiteral("username"))),
                optionalJsonText(person, QStringLiteral("photo_version")),
                person.contains(QStringLiteral("has_profile_photo")) ? std::optional<bool>(hasPhoto.toBool())
                                                                     : std::nullopt });
    }
    return picked;
}

} // namespace

// Started by the button with typed false, or by composerChanged() with typed true after an "@" was
// entered. mentionBusy stays set until the sheet has closed, so another "@" typed meanwhile does
// not open a second one.
QCoro::Task<> ConversationPage::mention(bool typed)
{
    if (mentionBusy || !ChatRules::mentionsAllowed(conversationId))
        co_return;
    QPointer<ConversationPage> self(this);
    mentionBusy = true;
    try {
        const QJsonArray answer = co_await api->getList(QStringLiteral("/chat/participants"));
        if (!self)
            co_return;
        const QList<QJsonObject> people = ChatRules::objects(answer);
        const QList<PickedPerson> picked = mentionablePeople(people);
        QWidget *sheet = personPickerSheet(
            api, window(), quorvane::tr("Mencionar a una persona"), QStringLiteral("mentionRow"), picked, 0.6, 56);
        trackOverlay(sheet);
        const QVariant chosen = co_await showBottomSheet(this, sheet);
        // The index is checked against the list before use; a dismissed sheet gives an invalid
        // value and leaves the text alone.
        if (self && chosen.isValid() && chosen.toInt() >= 0 && chosen.toInt() < people.size()) {
            const QString insertion = QLatin1Char('@')
                + jsonText(people.at(chosen.toInt()).value(QStringLiteral("username"))) + QLatin1Char(' ');
            QTextCursor cursor = m_composer->textCursor();
            const QString text = m_composer->toPlainText();
            int start = cursor.selectionStart();
            int end = cursor.selectionEnd();
            // A selection that does not fit the current text is replaced by the end of the text.
            if (start < 0 || end > text.size() || start > end)
                start = end = int(text.size());
            // The insertion brings its own "@", so one that was typed is replaced. In "Hola @"
            // with the caret at 6, start moves to 5 and "@ana " takes the place of the "@", giving
            // "Hola @ana ". From the button, the text before the caret is left as it is.
            if (typed && start > 0 && text.at(start - 1) == QLatin1Char('@'))
                --start;
            m_composerGuard = true;
            cursor.setPosition(start);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            cursor.insertText(insertion);
            m_composer->setTextCursor(cursor);
            m_composerGuard = false;
            m_composer->setFocus();
        }
    } catch (const std::exception &e) {
        if (self) {
            error = errorTextOf(e);
            render();
        }
    }
    if (self)
        mentionBusy = false;
}

void ConversationPage::composerChanged()
{
    // The guard is set while the page itself edits the text, so its own changes are not handled as
    // typing.
    if (m_composerGuard)
        return;
    QString text = m_composer->toPlainText();
    if (text.size() > 2000) {
        m_composerGuard = true;
        QTextCursor cursor = m_composer->textCursor();
        // setPlainText() puts the caret back to the start, so its position is saved first and
        // limited to the new length. After pasting up to 2100 characters with the caret at the
        // end, it lands at 2000.
        const int position = std::min(cursor.position(), 2000);
        m_composer->setPlainText(text.left(2000));
        cursor = m_composer->textCursor();
        cursor.setPosition(position);
        m_composer->setTextCursor(cursor);
        m_composerGuard = false;
        text = m_composer->toPlainText();
    }
    m_composer->fitLines();
    // Looks at the character just before the caret after any change of text. Deleting the "a" of
    // "@a" therefore opens the picker too, while moving the caret alone does not.
    const int caret = m_composer->textCursor().position();
    if (caret > 0 && caret <= text.size() && text.at(caret - 1) == QLatin1Char('@'))
        mention(true);
}

// Offers just the actions ChatRules allows for this message and opens no sheet if there are none.
// The message is a copy, because the list may be replaced while the sheet is open.
QCoro::Task<> ConversationPage::messageActions(ChatMessageRecord message)
{
    const ChatRules::MessageActions actions = ChatRules::messageActions(message, ownMemberId);
    if (!actions.any())
        co_return;
    QPointer<ConversationPage> self(this);
    auto *sheet = new QWidget;
    QVBoxLayout *column = sheetColumn(sheet);
    // The result text serves twice: as the ending of the button's object name and as the sheet's
    // answer, which is compared after the wait below.
    const auto addChoice = [sheet, column](const QString &icon, const QString &text, const QString &result) {
        auto *button = outlinedButton(new QPushButton(themedIcon(icon, AppTheme::primary), text, sheet));
        button->setObjectName(QStringLiteral("messageAction-") + result);
        QObject::connect(button, &QPushButton::clicked, button, [button, result]() { closeOverlay(button, result); });
        column->addWidget(button);
    };
    if (actions.copy)
        addChoice(QStringLiteral("content_copy"), quorvane::tr("Copiar"), QStringLiteral("copy"));
    if (actions.deleteForAll)
        addChoice(QStringLiteral("delete"), quorvane::tr("Eliminar para todos"), QStringLiteral("deleteForAll"));
    if (actions.deleteLocal)
        addChoice(QStringLiteral("mobile_off"), quorvane::tr("Eliminar del dispositivo"), QStringLiteral("deleteLocal"));
    trackOverlay(sheet);
    const QVariant choice = co_await showBottomSheet(this, sheet);
    if (!self || !choice.isValid())
        co_return;
    const QString action = choice.toString();
    if (action == QLatin1String("copy")) {
        Clipboard::setText(jsonText(message.value(QStringLiteral("body"))));
        showTransientMessage(this, quorvane::tr("Copiado"));
    } else if (action == QLatin1String("deleteLocal")) {
        co_await deleteLocal(message);
    } else if (action == QLatin1String("deleteForAll")) {
        co_await deleteForAll(message);
    }
}

// The message stays in the list and just the local copy of its attachment goes. Raising
// local_media_revision makes the record differ from the one its bubble holds, which is how
// ensureBubble() notices the change. A missing revision counts as 0 and becomes 1.
QCoro::Task<> ConversationPage::deleteLocal(ChatMessageRecord message)
{
    QPointer<ConversationPage> self(this);
    try {
        const bool removed
            = co_await deleteChatAttachmentLocally(this, api, message.value(QStringLiteral("attachment")).toObject());
        if (!removed || !self)
            co_return;
        const QString id = idOf(message);
        // The change goes to a copy of the present list, looked up by id, since the message may
        // have moved or been updated during the wait.
        QList<ChatMessageRecord> next = messages;
        for (ChatMessageRecord &m : next) {
            if (idOf(m) == id)
                m.insert(QStringLiteral("local_media_revision"),
                    m.value(QStringLiteral("local_media_revision")).toInt() + 1);
        }
        messages = next;
        render();
    } catch (...) { }
}

QCoro::Task<> ConversationPage::deleteForAll(ChatMessageRecord message)
{
    const QString id = idOf(message);
    if (deletingIds.contains(id))
        co_return;
    QPointer<ConversationPage> self(this);
    const QVariant answer = co_await showDialog(this, deleteForAllDialog());
    // The id is checked again after the dialog, as the same message may have been confirmed
    // elsewhere while this one was open. Anything but an explicit true, including a dismissed
    // dialog, cancels.
    if (!self || answer != QVariant(true) || deletingIds.contains(id))
        co_return;
    deletingIds.insert(id);
    try {
        const QJsonObject deleted = co_await api->post(
            QStringLiteral("/chat/messages/") + ApiPath::segment(id) + QStringLiteral("/delete"), QJsonObject {});
        // The server's answer is treated like any other deleted row, so blanking and file removal
        // take the same path as deletions found by polling. An answer without the deleted flag
        // changes nothing here.
        if (self)
            co_await applyDeleted(QList<QJsonObject>(1, deleted));
    } catch (const std::exception &e) {
        if (self) {
            error = errorTextOf(e);
            render();
        }
    }
    // Removed after a failure as well, so the user can try the deletion again.
    if (self)
        deletingIds.remove(id);
}

// ---- Screen -------------------------------------------------------------------------------------------------------

void ConversationPage::showNewMessages()
{
    // The animation heads for the end as known at the start. Rows built on the way correct their
    // heights and may move it, so followToEnd() covers what remains.
    if (!hasScrollPosition())
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(bar->maximum());
    QPointer<ConversationPage> self(this);
    connect(animation, &QPropertyAnimation::finished, this, [self]() {
        if (self)
            self->followToEnd();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Receipts are refreshed first, then the message is looked up again by id, because the copy passed
// in may be older than the answer. If it is no longer listed, the copy is shown.
QCoro::Task<> ConversationPage::showMessageInfo(ChatMessageRecord message)
{
    QPointer<ConversationPage> self(this);
    co_await refreshReceipts();
    if (!self)
        co_return;
    ChatMessageRecord shown = message;
    for (const ChatMessageRecord &m : std::as_const(messages)) {
        if (idOf(m) == idOf(message)) {
            shown = m;
            break;
        }
    }
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("messageInfo"));
    auto *column = new QVBoxLayout(content);
    const QString status = ChatRules::deliveryStatus(shown);
    // Any status other than read or delivered is shown as sent.
    column->addWidget(textLine(QStringLiteral("messageInfoStatus"),
        status == QLatin1String("read")            ? quorvane::tr("Leído")
            : status == QLatin1String("delivered") ? quorvane::tr("Entregado")
                                                   : quorvane::tr("Enviado")));
    if (jsonText(shown.value(QStringLiteral("receipt_rule"))) == QLatin1String("all"))
        column->addWidget(textLine(QStringLiteral("messageInfoRule"),
            quorvane::tr("En el grupo, las dos marcas azules indican que todos lo han leído.")));
    column->addWidget(textLine(QStringLiteral("messageInfoHeading"), quorvane::tr("Leído por"), 0, true));
    const QList<QJsonObject> readers = ChatRules::objects(shown.value(QStringLiteral("read_by")).toArray());
    if (readers.isEmpty())
        column->addWidget(textLine(QStringLiteral("messageInfoNone"), quorvane::tr("Todavía no se ha leído.")));
    for (const QJsonObject &reader : readers)
        column->addWidget(textLine(QStringLiteral("messageInfoReader"),
            jsonText(reader.value(QStringLiteral("name"))) + QStringLiteral(" · ")
                + ChatRules::stamp(jsonText(reader.value(QStringLiteral("read_at"))))));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->setMinimumWidth(320);
    // The scroll area is tracked instead of the content, because it is the widget handed to the
    // dialog and it owns the content.
    trackOverlay(scroll);
    co_await showDialog(this, oneButtonDialog(quorvane::tr("Información del mensaje"), scroll, quorvane::tr("Cerrar")));
}

void ConversationPage::render()
{
    // Header title by conversation.
    if (conversationId == QLatin1String("traffic") || conversationId == QLatin1String("company-traffic"))
        m_titleLabel->setText(quorvane::tr("Tráfico"));
    else if (conversationId == QLatin1String("traffic-staff"))
        m_titleLabel->setText(quorvane::tr("Equipo de tráfico"));
    else
        m_titleLabel->setText(title);

    // Visible until the first load succeeds or fails. Later loads, including those of the poll,
    // run without it.
    m_progress->setVisible(!loaded && !error);
    m_errorLine->setVisible(error.has_value());
    if (error)
        m_errorLine->setText(UiStrings::serverError(*error));
    m_newMessages->setVisible(!unseenIds.isEmpty());
    m_newMessages->setText(quorvane::tr("Nuevos mensajes ({0})", int(unseenIds.size())));

    // Also set in layoutRows(), which reserves the button's space from the same hasOlder flag.
    m_olderButton->setVisible(hasOlder);
    m_olderButton->setEnabled(!loadingOlder);
    m_olderButton->setText(loadingOlder ? quorvane::tr("Cargando…") : quorvane::tr("Mensajes anteriores"));
    m_emptyText->setVisible(loaded && messages.isEmpty());
    m_emptyText->setText(quorvane::tr("Todavía no hay mensajes."));
    renderBubbles();

    m_attachmentLine->setVisible(attachmentBytes.has_value());
    // Icons are read from the style only when they change (a poll renders the page too).
    const bool pdfIcon = attachmentType == QLatin1String("application/pdf");
    if (attachmentBytes && m_attachmentIconPdf != pdfIcon) {
        m_attachmentIconPdf = pdfIcon;
        m_attachmentIcon->setPixmap(
            themedIcon(pdfIcon ? QStringLiteral("picture_as_pdf") : QStringLiteral("image"), AppTheme::textSecondary).pixmap(18, 18));
    }
    m_attachmentLabel->setText(attachmentName.isEmpty() ? quorvane::tr("Adjunto") : attachmentName);
    // Texts are set on each render instead of once in the constructor, because a language change
    // calls render().
    m_removeAttachment->setToolTip(plainToolTip(quorvane::tr("Quitar adjunto")));
    m_removeAttachment->setEnabled(!sending);
    m_attachButton->setToolTip(plainToolTip(quorvane::tr("Adjuntar foto o PDF")));
    m_attachButton->setEnabled(!sending);
    if (m_mentionButton) {
        m_mentionButton->setToolTip(plainToolTip(quorvane::tr("Mencionar a una persona")));
        m_mentionButton->setEnabled(!sending);
    }
    m_composer->setPlaceholderText(quorvane::tr("Escribe un mensaje"));
    m_composer->setReadOnly(sending);
    m_sendButton->setToolTip(plainToolTip(quorvane::tr("Enviar mensaje")));
    m_sendButton->setEnabled(!sending);
    if (m_sendIconBusy != sending) {
        m_sendIconBusy = sending;
        m_sendButton->setIcon(
            themedIcon(sending ? QStringLiteral("hourglass_empty") : QStringLiteral("send"), AppTheme::primary));
    }
    // Emitted last, when the widgets and the rows already show the new state.
    emit rendered();
}

namespace {

// layoutRows() works out positions from these values itself; no Qt layout manages the rows.
constexpr int listMarginX = 12;
constexpr int listMarginY = 8;
constexpr int rowSpacing = 6;
// Built rows kept away from the visible part (a scroll back finds them, with their text selection) before the
// farthest ones go.
constexpr int keptRows = 120;

} // namespace

void ConversationPage::renderBubbles()
{
    layoutRows();
}

// Returns the bubble for a message, building it on first use. An existing bubble is updated only
// if its record differs, so its widget stays in place. In both cases the id goes into
// m_dirtyHeights, which tells layoutRows() to measure it again. The callbacks hold a QPointer, as
// a bubble may call them late.
ConversationBubble *ConversationPage::ensureBubble(const ChatMessageRecord &message)
{
    const QString id = idOf(message);
    ConversationBubble *bubble = m_bubbles.value(id);
    if (!bubble) {
        BubbleContext context;
        context.api = api;
        context.ownMemberId = ownMemberId;
        context.trafficSide = trafficSide;
        context.focused = messageId && *messageId == id;
        QPointer<ConversationPage> self(this);
        context.onActions = [self](const ChatMessageRecord &m) {
            if (self)
                self->messageActions(m);
        };
        context.onInfo = [self](const ChatMessageRecord &m) {
            if (self)
                self->showMessageInfo(m);
        };
        bubble = new ConversationBubble(context, message, m_list);
        // A bubble takes 80 percent of the view but at least 200 pixels: a view of 400 gives 320,
        // one of 220 gives 200. layoutRows() uses the same formula when the width changes, so the
        // two must be kept alike.
        bubble->setMaximumBubbleWidth(std::max(200, int(m_scroll->viewport()->width() * 0.8)));
        // Hidden until layoutRows() has given it a place, so it does not flash at the top of the
        // list.
        bubble->row()->hide();
        // eventFilter() finds the bubble of a row through this property.
        bubble->row()->setProperty("messageId", id);
        bubble->row()->installEventFilter(this);
        // Applies the style and its fonts now, because the row is measured before it is first
        // shown.
        bubble->row()->ensurePolished();
        m_bubbles.insert(id, bubble);
        m_dirtyHeights.insert(id);
    } else if (bubble->record() != message) {
        bubble->setRecord(message);
        m_dirtyHeights.insert(id);
    }
    return bubble;
}

// Text wraps, so the height depends on m_heightsWidth, which layoutRows() must have set. Rows that
// cannot tell a height for a width fall back to their size hint, and the result is at least 1.
int ConversationPage::measure(ConversationBubble *bubble) const
{
    QWidget *row = bubble->row();
    int height = row->hasHeightForWidth() ? row->heightForWidth(m_heightsWidth) : -1;
    if (height < 0)
        height = row->sizeHint().height();
    return std::max(1, height);
}

// The index must belong to the lists filled by refreshRowKeys(). With an estimate of 72, an
// unbuilt message with an attachment is taken as 222 high.
int ConversationPage::rowHeight(const QString &id, int index, int estimate) const
{
    const auto known = m_heights.constFind(id);
    if (known != m_heights.constEnd())
        return *known;
    // Not built yet: the usual height of a message, taller with an attachment tile.
    return m_keyAttachments.at(index) ? estimate + 150 : estimate;
}

// Keeps ids and attachment flags ready, so that a scroll step does not read them from the JSON of
// every message again.
void ConversationPage::refreshRowKeys()
{
    // A list replaced by another has other storage; the ends are compared too, for storage used again.
    if (m_keyData == messages.constData() && m_keyIds.size() == messages.size()
        && (messages.isEmpty()
            || (m_keyIds.first() == idOf(messages.first()) && m_keyIds.last() == idOf(messages.last()))))
        return;
    // The pointer is kept for comparison and is not read through.
    m_keyData = messages.constData();
    m_keyIds.clear();
    m_keyAttachments.clear();
    m_keyIds.reserve(messages.size());
    m_keyAttachments.reserve(messages.size());
    for (const ChatMessageRecord &m : std::as_const(messages)) {
        m_keyIds.append(idOf(m));
        m_keyAttachments.append(m.value(QStringLiteral("attachment")).isObject());
    }
}

// Computes a top and a height for every message but builds only those near the view. Heights start
// as estimates and are replaced once a row is built, so placing, scrolling and measuring are
// repeated until they agree. The result is stored for the next layout and for the visibility
// checks.
void ConversationPage::layoutRows()
{
    // Setting the scroll bar below emits valueChanged, which calls this method again; the flag
    // stops that nested run.
    if (m_layingOut || !m_scroll || !m_list)
        return;
    m_layingOut = true;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const QWidget *viewport = m_scroll->viewport();
    const int viewWidth = std::max(1, viewport->width());
    const int viewHeight = std::max(1, viewport->height());
    const int rowWidth = std::max(1, viewWidth - 2 * listMarginX);
    // Wrapped text has another height at another width, so all measured heights are dropped and
    // the rows near the view are measured anew.
    if (m_heightsWidth != rowWidth) {
        m_heightsWidth = rowWidth;
        m_heights.clear();
        const int maxWidth = std::max(200, int(viewWidth * 0.8));
        for (ConversationBubble *bubble : std::as_const(m_bubbles))
            bubble->setMaximumBubbleWidth(maxWidth);
    }

    // The first row seen in the last layout keeps its distance to the top of the view (so an older page, a new
    // message or a corrected height moves nothing on screen); a view at its end stays at its end.
    const int oldValue = bar->value();
    // A list too short to scroll has a maximum of 0 and would count as being at its end; it is
    // left out here.
    const bool atEnd = !m_rowIds.isEmpty() && bar->maximum() > 0 && oldValue >= bar->maximum();
    QString anchorId;
    int anchorOffset = 0;
    // The anchor is the first row whose bottom lies below the scroll value. A row at 480 with
    // height 60 and a value of 500 gives the offset -20. If older messages push that row to 1700,
    // the value becomes 1720 and the row stays put on screen.
    for (int i = 0; i < m_rowIds.size(); ++i) {
        if (m_rowTops.at(i) + m_rowHeights.at(i) > oldValue) {
            anchorId = m_rowIds.at(i);
            anchorOffset = m_rowTops.at(i) - oldValue;
            break;
        }
    }

    // Must come after the anchor has been read from the old layout, which may describe a different
    // list.
    refreshRowKeys();
    const int count = int(messages.size());
    const QStringList ids = m_keyIds;
    // If the anchor message is gone the index is -1, and the scroll value is just kept within the
    // new range.
    const int anchorIndex = anchorId.isEmpty() ? -1 : int(ids.indexOf(anchorId));
    const bool showOlder = hasOlder;
    const bool showEmpty = loaded && messages.isEmpty();
    const QSize olderSize = showOlder ? m_olderButton->sizeHint() : QSize();
    const int emptyHeight = showEmpty ? std::max(1, m_emptyText->heightForWidth(rowWidth)) : 0;
    QList<int> tops(count);
    QList<int> heights(count);
    int olderTop = 0;
    int emptyTop = 0;
    int listHeight = viewHeight;
    // Tops from the known heights, the rows bottom-aligned when they fill less than the view.
    const auto place = [&]() {
        // 72 applies until something has been measured; after that the average is used, so heights
        // of 60, 60 and 120 give 80. The sum is 64 bits wide, so a long list does not overflow it.
        int estimate = 72;
        if (!m_heights.isEmpty()) {
            qint64 sum = 0;
            for (int h : std::as_const(m_heights))
                sum += h;
            estimate = int(sum / m_heights.size());
        }
        int y = listMarginY;
        if (showOlder) {
            olderTop = y;
            y += olderSize.height() + rowSpacing;
        }
        if (showEmpty) {
            emptyTop = y;
            y += emptyHeight + rowSpacing;
        }
        for (int i = 0; i < count; ++i) {
            heights[i] = rowHeight(ids.at(i), i, estimate);
            tops[i] = y;
            y += heights[i] + rowSpacing;
        }
        // The last row's spacing is replaced by the bottom margin. Two rows of 60 end at y 140, so
        // the total is 142. In a view of 500 the shift is 358, and the rows move from 8 and 74 to
        // 366 and 432, at the bottom.
        const int total = y > listMarginY ? y - rowSpacing + listMarginY : 0;
        listHeight = std::max(viewHeight, total);
        const int shift = listHeight - total;
        olderTop += shift;
        emptyTop += shift;
        for (int &top : tops)
            top += shift;
    };

    int first = 0;
    int last = -1;
    // Measuring rows moves the others and can bring new ones into range, so the work is repeated.
    // It stops when no measured height differs from the one used, and after four passes at the
    // latest.
    for (int pass = 0; pass < 4; ++pass) {
        place();
        const int maximum = listHeight - viewHeight;
        int target = bar->value();
        if (atEnd)
            target = maximum;
        else if (anchorIndex >= 0)
            target = tops.at(anchorIndex) - anchorOffset;
        target = std::clamp(target, 0, maximum);
        // The range has to be set before the value, because a scroll bar limits a new value to its
        // present range.
        if (bar->maximum() != maximum || bar->pageStep() != viewHeight) {
            bar->setPageStep(viewHeight);
            bar->setRange(0, maximum);
        }
        if (bar->value() != target)
            bar->setValue(target);
        const int value = bar->value();
        // Rows within one view's height above and below the visible part are built.
        const int from = value - viewHeight;
        const int to = value + 2 * viewHeight;
        // Runs from the last row starting at or above the upper bound to the last one starting
        // before the lower bound. A view of 500 at value 1000 covers 500 to 2000. An empty list
        // gives 0 and -1, so the loops below do not run.
        first = int(std::upper_bound(tops.begin(), tops.end(), from) - tops.begin()) - 1;
        first = std::max(0, first);
        last = int(std::lower_bound(tops.begin(), tops.end(), to) - tops.begin()) - 1;
        bool changed = false;
        for (int i = first; i <= last; ++i) {
            ConversationBubble *bubble = ensureBubble(messages.at(i));
            const QString &id = ids.at(i);
            // Rows already measured at this width and not marked as changed keep their height,
            // which makes a plain scroll step cheap.
            if (!m_dirtyHeights.contains(id) && m_heights.contains(id))
                continue;
            m_dirtyHeights.remove(id);
            const int height = measure(bubble);
            m_heights.insert(id, height);
            changed = changed || height != heights.at(i);
        }
        if (!changed)
            break;
    }
    // The last pass may have ended with new heights, so the tops are computed once more before the
    // rows are placed.
    place();
    if (m_list->size() != QSize(viewWidth, listHeight))
        m_list->resize(viewWidth, listHeight);

    m_olderButton->setVisible(showOlder);
    if (showOlder)
        m_olderButton->setGeometry(
            (viewWidth - olderSize.width()) / 2, olderTop, olderSize.width(), olderSize.height());
    m_emptyText->setVisible(showEmpty);
    if (showEmpty)
        m_emptyText->setGeometry(listMarginX, emptyTop, rowWidth, emptyHeight);
    QSet<QString> shown;
    for (int i = first; i <= last && i < count; ++i) {
        ConversationBubble *bubble = m_bubbles.value(ids.at(i));
        if (!bubble)
            continue;
        QWidget *row = bubble->row();
        const QRect box(listMarginX, tops.at(i), rowWidth, heights.at(i));
        // Rows that have not moved are left alone, which avoids needless move and resize events.
        if (row->geometry() != box)
            row->setGeometry(box);
        // isHidden() tests the row's own state; isVisible() would also be false whenever the page
        // itself is not on screen.
        if (row->isHidden())
            row->show();
        shown.insert(ids.at(i));
    }
    // These three lists belong together, index by index. The next layout takes its anchor from
    // them, and visibleRows() and acknowledgeVisible() read them, so they must be replaced
    // together.
    m_rowIds = ids;
    m_rowTops = tops;
    m_rowHeights = heights;
    // Needs the row ids stored just above to work out distances. The bubbles it leaves that lie
    // outside the built range are then hidden but kept.
    releaseFarRows(first, last);
    for (auto it = m_bubbles.cbegin(); it != m_bubbles.cend(); ++it) {
        if (!shown.contains(it.key()) && !it.value()->row()->isHidden())
            it.value()->row()->hide();
    }
    m_layingOut = false;
}

// Does nothing up to 120 bubbles; beyond that the farthest go first, and rows inside the range
// given are not candidates. Measured heights stay in m_heights, so a released row keeps its exact
// place in the list.
void ConversationPage::releaseFarRows(int from, int to)
{
    if (m_bubbles.size() <= keptRows)
        return; // rows of messages no longer listed stay hidden until then
    QHash<QString, int> position;
    for (int i = 0; i < m_rowIds.size(); ++i)
        position.insert(m_rowIds.at(i), i);
    QList<std::pair<int, QString>> far;
    for (auto it = m_bubbles.cbegin(); it != m_bubbles.cend(); ++it) {
        const auto at = position.constFind(it.key());
        if (at == position.constEnd()) {
            // The largest possible distance sorts these first and also marks them for the loop
            // below.
            far.append({ std::numeric_limits<int>::max(), it.key() }); // no longer listed
            continue;
        }
        // The distance is counted in rows from the nearer edge. With a range of 40 to 60, row 10
        // is 30 away and row 75 is 15 away, so row 10 goes first.
        if (*at < from || *at > to)
            far.append({ *at < from ? from - *at : *at - to, it.key() });
    }
    std::sort(far.begin(), far.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    qsizetype excess = m_bubbles.size() - keptRows;
    for (const auto &[distance, id] : std::as_const(far)) {
        // Bubbles of messages no longer listed go even when the excess is used up: with 123
        // bubbles and five of them unlisted, all five go, though three would be enough.
        if (excess <= 0 && distance != std::numeric_limits<int>::max())
            break;
        ConversationBubble *bubble = m_bubbles.take(id);
        m_dirtyHeights.remove(id);
        // The row may be on the call stack (its own context menu started this layout).
        bubble->row()->hide();
        bubble->row()->deleteLater();
        --excess;
    }
}

// Watches the viewport and the built rows. It reacts to their events without consuming them; each
// one goes on to the base class.
bool ConversationPage::eventFilter(QObject *watched, QEvent *event)
{
    if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        layoutRows();
    } else if (event->type() == QEvent::LayoutRequest && watched != m_list) {
        // A shown row's contents changed their size (an attachment tile that loaded, a language change): that row
        // is measured again.
        auto *row = qobject_cast<QWidget *>(watched);
        const QString id = row ? row->property("messageId").toString() : QString();
        const ConversationBubble *bubble = id.isEmpty() ? nullptr : m_bubbles.value(id);
        // Hidden rows are ignored. So is a row that has been released: its id may already belong
        // to a newly built one, and the comparison of the two rows tells them apart.
        if (bubble && bubble->row() == row && !row->isHidden()) {
            m_dirtyHeights.insert(id);
            layoutRows();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ConversationPage::keyPressEvent(QKeyEvent *event)
{
    // F5 is tested on its own because the platform's refresh shortcut may be a different key.
    // Other keys go on to the base class.
    if (event->key() == Qt::Key_F5 || event->matches(QKeySequence::Refresh)) {
        load();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
