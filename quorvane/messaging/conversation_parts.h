#pragma once

// The parts of the conversation screen: the composer's text field and one message's bubble.

#include "quorvane/messaging/chat_records.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace quorvane {

class ChatAttachmentView;
class MessageDeliveryIndicator;
class QuorvaneApi;

// The composer: Enter sends (not the keypad's Enter, not with Shift, not while an input method composes), Shift and
// Enter break the line; from 1 to 4 visible lines.
class ChatComposerEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit ChatComposerEdit(QWidget *parent = nullptr);
    // Whether a key event sends instead of going to the text.
    static bool sendsOn(int key, Qt::KeyboardModifiers modifiers, bool composing);
    bool composing() const { return m_composing; }
    void fitLines();

signals:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    bool m_composing = false;
};

struct BubbleContext
{
    QuorvaneApi *api = nullptr;
    QString ownMemberId;
    bool trafficSide = false;
    bool focused = false;
    std::function<void(const ChatMessageRecord &)> onActions;
    std::function<void(const ChatMessageRecord &)> onInfo;
};

// One message: author, plate, attachment tile, text (or shared address, or the deleted placeholder), time stamp and
// tick mark. Updated in place: an unchanged part keeps its widget (and the text its selection).
class ConversationBubble : public QFrame
{
    Q_OBJECT
public:
    ConversationBubble(BubbleContext context, const ChatMessageRecord &message, QWidget *list);

    // The row that places the bubble on its side; the list lays out rows.
    QWidget *row() const { return m_row; }
    void setRecord(const ChatMessageRecord &message);
    ChatMessageRecord record() const { return m_message; }
    void setMaximumBubbleWidth(int width);
    bool rightSide() const { return m_right; }
    QString text() const;
    ChatAttachmentView *attachmentView() const { return m_attachment; }
    MessageDeliveryIndicator *indicator() const { return m_indicator; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild(const ChatMessageRecord &previous, bool first);
    void fitText();
    void runActions();

    BubbleContext m_context;
    ChatMessageRecord m_message;
    bool m_right = false;
    QWidget *m_row = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_author = nullptr;
    QLabel *m_authorName = nullptr;
    QLabel *m_plate = nullptr;
    ChatAttachmentView *m_attachment = nullptr;
    QString m_attachmentId;
    QLabel *m_text = nullptr;
    QColor m_textColour;
    QWidget *m_shared = nullptr;
    QString m_sharedBody;
    QLabel *m_stamp = nullptr;
    MessageDeliveryIndicator *m_indicator = nullptr;
    QTimer *m_pressTimer = nullptr;
};

} // namespace quorvane
