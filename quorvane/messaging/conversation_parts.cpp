/*
 * Provides the text input of a chat and the bubble that shows one message. The input grows with
 * its text and turns a plain Return into a send signal. A bubble builds its fixed widgets once,
 * then every later record, and every language change, goes through one rebuild that compares with
 * what is shown and touches only the differing parts. Long press, context menu and the attachment
 * tile all end in the same action callback, which always receives the record held at that moment.
 */
#include "quorvane/messaging/conversation_parts.h"

#include "platform/dialogs.h"
#include "platform/url_launcher.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/messaging/chat_attachments.h"
#include "quorvane/messaging/message_delivery_indicator.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/button_look.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvane {

// ---- Composer -----------------------------------------------------------------------------------------------------

ChatComposerEdit::ChatComposerEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    // Tab leaves the input for the next widget instead of typing a tab character.
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    fitLines();
}

// Only the main Return key sends: Qt reports the keypad key as Key_Enter, and the KeypadModifier
// test excludes it as well. Shift+Return is left to the editor as a line break, while Ctrl+Return
// still sends because Ctrl is not tested.
bool ChatComposerEdit::sendsOn(int key, Qt::KeyboardModifiers modifiers, bool composing)
{
    return key == Qt::Key_Return && !(modifiers & Qt::ShiftModifier) && !(modifiers & Qt::KeypadModifier) && !composing;
}

void ChatComposerEdit::keyPressEvent(QKeyEvent *event)
{
    // A sending Return must not reach the base class, which would add a line break to the text
    // about to be sent.
    if (sendsOn(event->key(), event->modifiers(), m_composing)) {
        emit sendRequested();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatComposerEdit::inputMethodEvent(QInputMethodEvent *event)
{
    // A non-empty preedit string means an input method is still composing, so Return then belongs
    // to the editor and sends nothing. The event that commits or cancels the composition carries
    // an empty preedit and clears the flag.
    m_composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

// Sets the height from the lines as laid out, so a wrapped paragraph counts with each of its
// visual lines. A block without layout lines yet still counts as one.
void ChatComposerEdit::fitLines()
{
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    // An empty input keeps one line, and beyond four lines the height stays put and the text
    // scrolls. Blocks of 2 and 1 lines give 3; six lines give 4.
    lines = std::clamp(lines, 1, 4);
    // With a line spacing of 16, three lines, a document margin of 4 and a frame of 1, this gives
    // 48 + 8 + 2 + 2 = 60 pixels.
    const int height
        = fontMetrics().lineSpacing() * lines + int(document()->documentMargin() * 2) + frameWidth() * 2 + 2;
    setFixedHeight(height);
}

// ---- Bubble -------------------------------------------------------------------------------------------------------

namespace {

// Colours go through the palette: a style sheet on every bubble would make each new row parse and polish its own.
void setTextColour(QWidget *widget, const QColor &colour)
{
    // Starts from the widget's own palette so that the roles not set here keep their colours.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour); // a label inside a pressable card draws with this role
    widget->setPalette(palette);
}

QLabel *smallGrey(QWidget *parent, bool semiBold = false)
{
    auto *label = plainLabel(parent);
    QFont font = label->font();
    font.setPixelSize(11);
    if (semiBold)
        font.setWeight(QFont::DemiBold);
    label->setFont(font);
    setTextColour(label, QColor(0x5B, 0x66, 0x7A));
    return label;
}

// A pressable card sized by its contents (a push button alone is sized by its own empty text, and would cut off its
// lines).
class AddressCardButton : public QPushButton
{
public:
    using QPushButton::QPushButton;
    // The layout's size replaces the button's own as soon as a layout is installed; before that
    // the normal button size applies.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override
    {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }
    // The card holds wrapping labels, whose height depends on the width given. Without this pair
    // of overrides a narrow card would be sized for unwrapped lines.
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
    }
};

// The card of a shared address: the place in bold, the address underlined, the lines between, and the link.
QWidget *sharedAddressCard(const ChatRules::SharedAddress &shared, QWidget *parent)
{
    auto *card = new AddressCardButton(parent);
    rowButton(card);
    card->setObjectName(QStringLiteral("sharedAddress"));
    card->setCursor(Qt::PointingHandCursor);
    card->setAccessibleName(quorvane::tr("Abrir dirección en Google Maps"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *place = plainLabel(shared.place, card);
    QFont bold = place->font();
    bold.setBold(true);
    place->setFont(bold);
    place->setWordWrap(true);
    layout->addWidget(place);
    auto *address = plainLabel(shared.address, card);
    address->setWordWrap(true);
    setTextColour(address, QColor(0x16, 0x87, 0xD9));
    QFont underlined = address->font();
    underlined.setUnderline(true);
    address->setFont(underlined);
    layout->addWidget(address);
    if (!shared.details.isEmpty()) {
        auto *details = plainLabel(shared.details, card);
        details->setWordWrap(true);
        layout->addWidget(details);
    }
    auto *link = plainLabel(quorvane::tr("Abrir dirección en Google Maps"), card);
    setTextColour(link, QColor(0x16, 0x87, 0xD9));
    QFont small = link->font();
    small.setPixelSize(11);
    link->setFont(small);
    layout->addWidget(link);
    // Lets presses on the labels fall through to the button, so the whole card is clickable. It
    // has to run after the last label is added, since it covers only those present now.
    for (QLabel *label : card->findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The lambda outlives this call, so it keeps its own copy of the address rather than the
    // reference to the caller's data.
    const QString target = shared.address;
    QObject::connect(card, &QPushButton::clicked, card, [card, target]() {
        if (target.trimmed().isEmpty())
            return;
        if (!UrlLauncher::open(googleMapsDirections(target)))
            showTransientMessage(card, quorvane::tr("No se pudo abrir Google Maps. Inténtalo de nuevo."));
    });
    return card;
}

} // namespace

// The bubble starts without a parent and is adopted by its row widget when the row's layout takes
// it; the row itself belongs to the list. The context is moved into m_context first, so the body
// must read it from there.
ConversationBubble::ConversationBubble(BubbleContext context, const ChatMessageRecord &message, QWidget *list)
    : QFrame(nullptr), m_context(std::move(context)), m_message(message)
{
    setObjectName(QStringLiteral("chatBubble"));
    const QString role = jsonText(message.value(QStringLiteral("sender_role")));
    // On the traffic side, messages of owners and dispatchers sit on the right like the member's
    // own. A colleague's message there is right-aligned yet not own, so it still shows its author
    // and gets no delivery mark. The side is decided once and later records do not move the
    // bubble.
    m_right = ChatRules::isOwn(message, m_context.ownMemberId)
        || (m_context.trafficSide && (role == QLatin1String("owner") || role == QLatin1String("dispatcher")));
    m_row = new QWidget(list);
    m_row->setObjectName(QStringLiteral("chatBubbleRow"));
    auto *rowLayout = new QHBoxLayout(m_row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the free width: placed before the bubble it pushes it right, placed after
    // it keeps it left.
    if (m_right)
        rowLayout->addStretch(1);
    rowLayout->addWidget(this);
    if (!m_right)
        rowLayout->addStretch(1);
    // The rounded box is painted by paintEvent; the frame's contents stay clear of its border.
    setFrameShape(QFrame::NoFrame);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(12, 8, 12, 6);
    m_layout->setSpacing(4);

    m_author = new QWidget(this);
    auto *authorLayout = new QHBoxLayout(m_author);
    authorLayout->setContentsMargins(0, 0, 0, 0);
    const QString senderName = jsonText(message.value(QStringLiteral("sender_name")));
    auto *avatar = new MemberAvatar(
        m_context.api, jsonText(message.value(QStringLiteral("sender_id"))), senderName, 12, m_author);
    // The photo flag has three states: true, false, or unknown when the record lacks the key,
    // which must not be passed on as "no photo".
    avatar->setPhotoState(optionalJsonText(message, QStringLiteral("sender_photo_version")),
        message.contains(QStringLiteral("sender_has_photo"))
            ? std::optional<bool>(message.value(QStringLiteral("sender_has_photo")).toBool())
            : std::nullopt);
    authorLayout->addWidget(avatar);
    m_authorName = smallGrey(m_author, true);
    authorLayout->addWidget(m_authorName, 1);
    m_layout->addWidget(m_author);

    m_plate = smallGrey(this);
    m_plate->setObjectName(QStringLiteral("chatBubblePlate"));
    m_layout->addWidget(m_plate);

    m_text = plainLabel(this);
    m_text->setObjectName(QStringLiteral("chatBubbleText"));
    m_text->setWordWrap(true);
    // Plain text keeps anything in a message that looks like markup visible as typed instead of
    // rendered.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Remembers the normal colour before any rebuild can grey the label, so the deleted style can
    // be undone.
    m_textColour = m_text->palette().color(QPalette::WindowText);
    m_layout->addWidget(m_text);

    auto *footer = new QWidget(this);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->addStretch(1);
    m_stamp = smallGrey(footer);
    m_stamp->setObjectName(QStringLiteral("chatBubbleStamp"));
    footerLayout->addWidget(m_stamp);
    // The delivery mark exists only for the member's own messages, so m_indicator stays null in
    // other bubbles and must be tested before use.
    if (ChatRules::isOwn(message, m_context.ownMemberId)) {
        // The callback is held by another widget, so it checks through a QPointer that the bubble
        // still exists. It reads m_message when called, and thus passes the latest record rather
        // than the one from construction.
        QPointer<ConversationBubble> self(this);
        m_indicator = new MessageDeliveryIndicator(
            ChatRules::deliveryStatus(message),
            [self]() {
                if (self && self->m_context.onInfo)
                    self->m_context.onInfo(self->m_message);
            },
            footer);
        m_indicator->setObjectName(QStringLiteral("message-status-") + jsonText(message.value(QStringLiteral("id"))));
        footerLayout->addWidget(m_indicator);
    }
    m_layout->addWidget(footer);

    m_pressTimer = new QTimer(this);
    m_pressTimer->setSingleShot(true);
    // A press held for 600 ms counts as a long press and opens the actions.
    m_pressTimer->setInterval(600);
    connect(m_pressTimer, &QTimer::timeout, this, &ConversationBubble::runActions);
    // Passing the current record as previous makes the media revisions equal, so the attachment is
    // not restored. The true flag forces a new address card, whose labels were translated when it
    // was built.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { rebuild(m_message, true); });
    // Comes last because rebuild uses the widgets created above. The empty previous record stands
    // for "nothing shown yet".
    rebuild(ChatMessageRecord(), true);
}

QString ConversationBubble::text() const
{
    // While an address card is shown the text label is hidden and may hold an older text, so the
    // body kept with the card is returned.
    return m_shared ? m_sharedBody : m_text->text();
}

void ConversationBubble::setMaximumBubbleWidth(int width)
{
    if (maximumWidth() != width) {
        setMaximumWidth(width);
        fitText();
    }
}

void ConversationBubble::fitText()
{
    // A word-wrapping label asks for a narrow box of its own choosing; the bubble's text instead takes the width of
    // its longest line, up to the room the bubble has, and wraps only beyond that.
    int natural = 0;
    // isVisibleTo asks whether the label would show once the bubble does, so measuring also works
    // before the bubble is on screen. A hidden label leaves the width at 0, which releases the
    // minimum set for an earlier text.
    if (m_text->isVisibleTo(this)) {
        const QFontMetrics metrics(m_text->font());
        for (const QString &line : m_text->text().split(QLatin1Char('\n')))
            natural = std::max(natural, metrics.horizontalAdvance(line) + 2);
    }
    const QMargins margins = m_layout->contentsMargins();
    // With a maximum of 300 and side margins of 12 each, the room is 276. A longest line of 180
    // gives a width of 182; one of 500 is held to 276 and wraps. Until a maximum is set, Qt's very
    // large default leaves the text practically unlimited.
    const int room = std::max(0, maximumWidth() - margins.left() - margins.right());
    const int width = std::min(natural, room);
    if (m_text->minimumWidth() != width)
        m_text->setMinimumWidth(width);
}

// Expects a newer record of the same message: the side, the avatar and the presence of the
// delivery mark were settled in the constructor. An equal record costs nothing, which is the usual
// result of a poll without news.
void ConversationBubble::setRecord(const ChatMessageRecord &message)
{
    if (message == m_message)
        return;
    // The old record is copied before it is overwritten, because rebuild needs both to notice a
    // changed local media revision.
    const ChatMessageRecord previous = m_message;
    m_message = message;
    rebuild(previous, false);
}

// Brings the widgets in line with m_message, which must already hold the new record. previous
// serves only the media revision check, and first forces the address card to be built anew.
void ConversationBubble::rebuild(const ChatMessageRecord &previous, bool first)
{
    const ChatMessageRecord &m = m_message;
    const bool deleted = m.value(QStringLiteral("deleted")).toBool();
    const bool own = ChatRules::isOwn(m, m_context.ownMemberId);
    const QString senderName = jsonText(m.value(QStringLiteral("sender_name")));
    m_author->setVisible(
        !own && m.contains(QStringLiteral("sender_name")) && !m.value(QStringLiteral("sender_name")).isNull());
    if (m_authorName->text() != senderName)
        m_authorName->setText(senderName);

    const QString role = jsonText(m.value(QStringLiteral("sender_role")));
    const QString plate = jsonText(m.value(QStringLiteral("sender_plate")));
    // The plate appears only for drivers and contractors, and only when the record has one.
    const bool showPlate = (role == QLatin1String("driver") || role == QLatin1String("contractor")) && !plate.isEmpty();
    m_plate->setVisible(showPlate);
    if (showPlate)
        m_plate->setText(plate);

    // The attachment tile keeps its widget for the same attachment id; a removed local copy restores its state.
    const QJsonValue attachment = m.value(QStringLiteral("attachment"));
    const QString attachmentId = attachment.isObject() ? ChatRules::attachmentId(attachment.toObject()) : QString();
    // A new tile is needed when the id changes or when an attachment has no tile yet, which also
    // covers an attachment with an empty id. If the attachment is gone, the old tile is deleted
    // and none replaces it.
    if (attachmentId != m_attachmentId || (attachment.isObject() && !m_attachment)) {
        delete m_attachment;
        m_attachment = nullptr;
        m_attachmentId = attachmentId;
        if (attachment.isObject()) {
            QPointer<ConversationBubble> self(this);
            m_attachment = new ChatAttachmentView(
                m_context.api, attachment.toObject(),
                [self]() {
                    if (self)
                        self->runActions();
                },
                this);
            m_attachment->setObjectName(QStringLiteral("chatAttachment-") + attachmentId);
            // Index 2 follows the author line and the plate, which keep their places even when
            // hidden, and so puts the tile above the text or address card.
            m_layout->insertWidget(2, m_attachment, 0, own ? Qt::AlignRight : Qt::AlignLeft);
        }
    } else if (m_attachment
        && previous.value(QStringLiteral("local_media_revision")) != m.value(QStringLiteral("local_media_revision"))) {
        m_attachment->restore();
    }

    // The text: a shared address card, the deleted placeholder, or the body as it is.
    const std::optional<ChatRules::SharedAddress> shared = ChatRules::sharedAddress(m);
    const QString body = jsonText(m.value(QStringLiteral("body")));
    if (shared) {
        // The card cannot be updated in place, so a changed body replaces it; the same body keeps
        // the widget across polls.
        if (!m_shared || m_sharedBody != body || first) {
            delete m_shared;
            m_shared = sharedAddressCard(*shared, this);
            m_sharedBody = body;
            // Looks up the label's index instead of using a fixed one, since an attachment tile
            // moves it down by one.
            m_layout->insertWidget(m_layout->indexOf(m_text), m_shared);
        }
        m_text->hide();
    } else {
        delete m_shared;
        m_shared = nullptr;
        m_sharedBody.clear();
        const QString text = deleted ? quorvane::tr("Mensaje eliminado") : body;
        // Setting a label's text drops its selection, so an update that leaves the body alone,
        // such as a new receipt, must not set it again.
        if (m_text->text() != text)
            m_text->setText(text);
        // The placeholder is no text of the message: nothing to select, no caret, no text cursor over it.
        const Qt::TextInteractionFlags interaction = deleted
            ? Qt::NoTextInteraction
            : Qt::TextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        if (m_text->textInteractionFlags() != interaction) {
            m_text->setTextInteractionFlags(interaction);
            if (deleted && m_text->hasFocus())
                m_text->clearFocus();
        }
        QFont font = m_text->font();
        font.setItalic(deleted);
        m_text->setFont(font);
        setTextColour(m_text, deleted ? QColor(0x87, 0x93, 0x9D) : m_textColour);
        // A message with only an attachment has an empty body and shows no blank text line, while
        // a deleted one always shows its placeholder.
        m_text->setVisible(deleted || !body.isEmpty());
    }
    // Has to follow the changes above, since it measures the label's current text, font and
    // visibility.
    fitText();

    const QString stampText = ChatRules::stamp(jsonText(m.value(QStringLiteral("sent_at"))));
    if (m_stamp->text() != stampText)
        m_stamp->setText(stampText);
    if (m_indicator) {
        m_indicator->setVisible(!deleted);
        m_indicator->setStatus(ChatRules::deliveryStatus(m));
    }
    setCursor(deleted ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void ConversationBubble::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal border = m_context.focused ? 2.0 : 1.0;
    painter.setPen(QPen(m_context.focused ? QColor(0x2E, 0x9C, 0xF8) : QColor(0xE4, 0xE8, 0xEF), border));
    painter.setBrush(m_right ? QColor(0xE0, 0xED, 0xFF) : QColor(Qt::white));
    // The pen is centred on the outline, so half its width would fall outside the widget and be
    // cut off. With a border of 2 the box moves in by 1 on each side and the stroke ends exactly
    // at the edge.
    const qreal inset = border / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 17, 17);
}

void ConversationBubble::runActions()
{
    // Deleted messages offer no actions, whichever way they were asked for, and a context without
    // a callback is allowed.
    if (m_message.value(QStringLiteral("deleted")).toBool() || !m_context.onActions)
        return;
    m_context.onActions(m_message);
}

void ConversationBubble::contextMenuEvent(QContextMenuEvent *event)
{
    runActions();
    // Accepting the event keeps it from travelling on to the parent widgets.
    event->accept();
}

void ConversationBubble::mousePressEvent(QMouseEvent *event)
{
    // Starts the long press for the left button only. Released after 400 ms, it does nothing; held
    // for 700 ms, it runs the actions once, as the timer is single-shot.
    if (event->button() == Qt::LeftButton)
        m_pressTimer->start();
    QFrame::mousePressEvent(event);
}

void ConversationBubble::mouseReleaseEvent(QMouseEvent *event)
{
    // Stops a hold that is still pending; after the timer has fired this has no effect.
    m_pressTimer->stop();
    QFrame::mouseReleaseEvent(event);
}

} // namespace quorvane
