/*
 * Shows a signed-in member the urgent messages waiting for them, one at a time, and lets staff
 * write one to a member. UrgentStaffInbox polls the pending list, picks the first message it may
 * show and holds m_busy until that message's dialog or notice is done, so polls in between return
 * at once. Acknowledging posts to the server first and closes the dialog only on success. The
 * composer is a separate path: a dialog that limits, sends and, after a failure, keeps the text
 * for another try. Since the coroutines can outlive their widgets and objects, they check a
 * QPointer after awaiting before touching members.
 */
#include "quorvane/messaging/urgent_staff_messages.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/account_security_page.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/messaging/chat_records.h"
#include "quorvane/ui/text_line.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The dialogs' contents are this wide at least: narrower than the dialog card with its margins, so nothing is cut off.
constexpr int urgentDialogContentWidth = 440;


// For id 42 this gives /staff/urgent-messages/42/acknowledge. The recovery e-mail notice and the
// ordinary urgent dialog both confirm through this path.
QString acknowledgePath(const QString &id)
{
    return QStringLiteral("/staff/urgent-messages/") + ApiPath::segment(id) + QStringLiteral("/acknowledge");
}

} // namespace

// The callbacks are stored and asked again at each check, so the window, the enabled state and the
// route are those of the moment, not of construction. The api pointer is not owned and must
// outlive this object.
UrgentStaffInbox::UrgentStaffInbox(QuorvaneApi *api, std::function<QWidget *()> context, std::function<bool()> enabled,
    std::function<bool()> routeIsCurrent, QObject *parent)
    : QObject(parent),
      m_api(api),
      m_context(std::move(context)),
      m_enabled(std::move(enabled)),
      m_routeIsCurrent(std::move(routeIsCurrent))
{ }

UrgentStaffInbox::~UrgentStaffInbox()
{
    dispose();
}

void UrgentStaffInbox::start()
{
    // A second start() would create a second poller, and a start after dispose() would revive an
    // ended session.
    if (m_started || m_disposed)
        return;
    m_started = true;
    m_poller = new ForegroundPoller(
        5000, []() { return true; }, [this]() { check(); }, [this]() { check(); }, this);
    m_poller->start();
    // The first check runs right away instead of waiting for the poller's first tick.
    check();
}

void UrgentStaffInbox::dispose()
{
    if (m_disposed)
        return;
    // The flag goes up before anything is closed, so a check() that resumes later sees it and
    // opens nothing more.
    m_disposed = true;
    if (m_poller)
        m_poller->dispose();
    // The dialog belongs to this member's session: it goes with the shell.
    if (m_dialog)
        closeOverlay(m_dialog);
}

// Runs one round: fetch the pending list, choose a message, show it and wait for the outcome.
// Failures are swallowed, and because m_busy is cleared afterwards the next poll simply tries
// again.
QCoro::Task<> UrgentStaffInbox::check()
{
    if (m_disposed || m_busy || !ForegroundPoller::foreground() || !m_enabled || !m_enabled())
        co_return;
    QPointer<UrgentStaffInbox> self(this);
    m_busy = true;
    try {
        const QJsonArray pending = co_await m_api->getList(QStringLiteral("/staff/urgent-messages/pending"));
        // The object is gone, so not even m_busy may be reset here.
        if (!self)
            co_return;
        std::optional<UrgentStaffMessageRecord> first;
        for (const QJsonValue &value : pending) {
            if (!value.isObject())
                continue;
            const QJsonObject message = value.toObject();
            // A message without an id could never be acknowledged: it is not shown.
            const QString id = jsonText(message.value(QStringLiteral("id")));
            // Ids the member put off are passed over so that they don't hide what follows: with A
            // and B pending and A put off, B is chosen.
            if (id.isEmpty() || m_putOff.contains(id))
                continue;
            first = message;
            break;
        }
        // The request took time, so being disposed or disabled is tested again before any dialog
        // opens.
        if (first && !m_disposed && m_enabled()) {
            const QString id = jsonText(first->value(QStringLiteral("id")));
            if (jsonText(first->value(QStringLiteral("action"))) == QLatin1String("setup_recovery_email")) {
                // An unset route callback counts as current. On another route, or without a
                // context widget, nothing is shown and the id is not put off, so a later check can
                // pick it again.
                if (!m_routeIsCurrent || m_routeIsCurrent()) {
                    QWidget *context = m_context ? m_context() : nullptr;
                    if (context) {
                        const bool saved = co_await showRecoveryEmailNotice(
                            context, m_api, jsonText(first->value(QStringLiteral("body"))));
                        if (self && !m_disposed) {
                            // Only a saved address acknowledges the message. Otherwise its id
                            // joins m_putOff, and this inbox doesn't bring the notice up again at
                            // the next poll.
                            if (saved) {
                                co_await m_api->post(acknowledgePath(id), QJsonObject {});
                                if (self && !m_disposed && m_enabled() && m_context && m_context())
                                    showTransientMessage(m_context(),
                                        QStringLiteral("Verifică e-mailul: ai primit codul firmei și linkul de "
                                                       "confirmare. Confirmă adresa pentru a putea recupera "
                                                       "parola."));
                            } else {
                                m_putOff.insert(id);
                            }
                        }
                    }
                }
            } else {
                co_await showUrgent(*first);
            }
        }
    } catch (...) { }
    if (self)
        m_busy = false;
}

// Builds the dialog for one message and awaits it. As check() awaits this in turn, m_busy stays
// set meanwhile and no second urgent dialog is stacked on top.
QCoro::Task<> UrgentStaffInbox::showUrgent(UrgentStaffMessageRecord message)
{
    QWidget *context = m_context ? m_context() : nullptr;
    if (!context || !m_enabled())
        co_return;
    // acknowledge() returns early while this flag is set, so a value left over from an earlier
    // dialog would make the new button dead.
    m_sending = false;
    const QString id = jsonText(message.value(QStringLiteral("id")));
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("urgentStaffMessage"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(urgentDialogContentWidth);
    scroll->setStyleSheet(QStringLiteral("background: #FDECEC;"));
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(12);
    auto *sender = plainLabel(jsonText(message.value(QStringLiteral("sender_name"))), content);
    sender->setObjectName(QStringLiteral("urgentSender"));
    QFont bold = sender->font();
    bold.setBold(true);
    sender->setFont(bold);
    column->addWidget(sender);
    auto *body = plainLabel(jsonText(message.value(QStringLiteral("body"))), content);
    body->setObjectName(QStringLiteral("urgentBody"));
    body->setWordWrap(true);
    // Markup typed into a message appears as literal characters instead of being rendered.
    body->setTextFormat(Qt::PlainText);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont large = body->font();
    large.setPointSize(20);
    body->setFont(large);
    column->addWidget(body);
    m_error = plainLabel(content);
    m_error->setObjectName(QStringLiteral("urgentError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #8E0000;"));
    m_error->hide();
    column->addWidget(m_error);
    m_okButton = outlinedButton(new QPushButton(quorvane::tr("De acuerdo"), content));
    m_okButton->setObjectName(QStringLiteral("urgentAcknowledge"));
    m_okButton->setDefault(true);
    column->addWidget(m_okButton, 0, Qt::AlignRight);
    scroll->setWidget(content);
    QPointer<UrgentStaffInbox> self(this);
    // The id is captured by value, so the click acknowledges the message this dialog was built
    // for.
    connect(m_okButton, &QPushButton::clicked, this, [this, id]() { acknowledge(id); });

    DialogSpec spec;
    spec.title = quorvane::tr("Mensaje urgente");
    spec.content = scroll;
    spec.dismissible = false; // neither Esc nor a click outside closes it
    // Must be set before the await: acknowledge() and dispose() reach the open dialog through it
    // while this coroutine is suspended.
    m_dialog = scroll;
    co_await showDialog(context, spec);
}

// Posts the confirmation, then closes the dialog. On failure the dialog stays open with the error
// and the button is enabled again, so the member can retry.
QCoro::Task<> UrgentStaffInbox::acknowledge(QString id)
{
    if (m_sending || !m_dialog)
        co_return;
    QPointer<UrgentStaffInbox> self(this);
    m_sending = true;
    if (m_okButton)
        m_okButton->setEnabled(false);
    try {
        co_await m_api->post(acknowledgePath(id), QJsonObject {});
        if (self && m_dialog)
            closeOverlay(m_dialog);
    } catch (const std::exception &e) {
        if (self && m_dialog) {
            if (m_error) {
                m_error->setText(UiStrings::serverError(failureText(e)));
                m_error->show();
            }
        }
    }
    if (!self)
        co_return;
    m_sending = false;
    if (m_okButton)
        m_okButton->setEnabled(true);
}

// ---- Compose --------------------------------------------------------------------------------------------------

namespace {

// The compose dialog's content: the member's name, the message field with its counter and error line, and the two
// buttons (disabled while sending).
class UrgentComposer : public QWidget
{
public:
    UrgentComposer(QuorvaneApi *api, const QJsonObject &member) : m_api(api), m_member(member)
    {
        setObjectName(QStringLiteral("urgentStaffMessageDialog"));
        setProperty("memberId", jsonText(member.value(QStringLiteral("id"))));
        setMinimumWidth(urgentDialogContentWidth);
        // One key per dialog, made here and not in send(), so a retry after a failure carries the
        // same client_id.
        m_clientId = ChatRules::newSendKey();
        auto *column = new QVBoxLayout(this);
        column->setSpacing(12);
        column->addWidget(plainLabel(jsonText(member.value(QStringLiteral("full_name"))), this));
        auto *label = plainLabel(quorvane::tr("Mensaje"), this);
        column->addWidget(label);
        m_field = new QPlainTextEdit(this);
        m_field->setObjectName(QStringLiteral("urgentText"));
        // Without this, Tab would insert a tab character and keyboard users could not move on to
        // the buttons.
        m_field->setTabChangesFocus(true);
        const int line = m_field->fontMetrics().lineSpacing();
        // The field grows between about three and eight text lines: with a line spacing of 16 that
        // is 60 to 140 pixels.
        m_field->setMinimumHeight(line * 3 + 12);
        m_field->setMaximumHeight(line * 8 + 12);
        column->addWidget(m_field);
        m_counter = plainLabel(this);
        m_counter->setAlignment(Qt::AlignRight);
        column->addWidget(m_counter);
        m_error = plainLabel(this);
        m_error->setObjectName(QStringLiteral("urgentComposeError"));
        m_error->setWordWrap(true);
        m_error->setStyleSheet(QStringLiteral("color: #D32F2F;"));
        m_error->hide();
        column->addWidget(m_error);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        m_cancel = outlinedButton(new QPushButton(quorvane::tr("Cancelar"), this));
        m_cancel->setObjectName(QStringLiteral("urgentCancel"));
        m_send = outlinedButton(new QPushButton(quorvane::tr("Enviar"), this));
        m_send->setObjectName(QStringLiteral("urgentSend"));
        m_send->setDefault(true);
        buttons->addWidget(m_cancel);
        buttons->addWidget(m_send);
        column->addLayout(buttons);
        QObject::connect(m_field, &QPlainTextEdit::textChanged, this, [this]() { limit(); });
        QObject::connect(m_cancel, &QPushButton::clicked, this, [this]() { closeOverlay(this); });
        QObject::connect(m_send, &QPushButton::clicked, this, [this]() { send(); });
        // Fills in the counter before the first edit, as 0/4000.
        limit();
    }

    QString clientId() const { return m_clientId; }
    bool sending() const { return m_sending; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Esc closes the dialog unless a send runs.
        if (event->key() == Qt::Key_Escape) {
            if (!m_sending)
                closeOverlay(this);
            // Esc is accepted even while sending, so the key doesn't travel on to a parent widget
            // that might act on it.
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // Cuts the text to 4000 UTF-16 units, so an emoji outside the basic plane counts as 2, and
    // updates the counter.
    void limit()
    {
        const QString text = m_field->toPlainText();
        if (text.size() > 4000) {
            QTextCursor cursor = m_field->textCursor();
            // setPlainText() moves the cursor to the start, so its place is saved first. With 4005
            // characters, a cursor at 4005 returns to 4000, and one at 10 stays at 10.
            const int position = std::min(cursor.position(), 4000);
            m_field->setPlainText(text.left(4000));
            cursor = m_field->textCursor();
            cursor.setPosition(position);
            m_field->setTextCursor(cursor);
            // setPlainText() has already fired textChanged, and that nested call, now at 4000
            // characters, set the counter.
            return;
        }
        m_counter->setText(QStringLiteral("%1/4000").arg(text.size()));
    }

    QCoro::Task<> send()
    {
        if (m_sending)
            co_return;
        // Text made only of spaces or line breaks counts as empty and is refused before any
        // request.
        const QString body = m_field->toPlainText().trimmed();
        if (body.isEmpty()) {
            m_error->setText(quorvane::tr("Escribe el mensaje urgente."));
            m_error->show();
            m_field->setFocus();
            co_return;
        }
        QPointer<UrgentComposer> self(this);
        m_sending = true;
        m_error->hide();
        m_send->setEnabled(false);
        m_cancel->setEnabled(false);
        QJsonObject request;
        // The id goes out as the JSON value it came in, so a number stays a number, unlike the
        // memberId property, which holds text.
        request.insert(QStringLiteral("receiver_id"), m_member.value(QStringLiteral("id")));
        request.insert(QStringLiteral("body"), body);
        request.insert(QStringLiteral("client_id"), m_clientId);
        try {
            co_await m_api->post(QStringLiteral("/staff/urgent-messages"), request);
            if (self)
                closeOverlay(this);
            // After success m_sending stays true and the buttons stay disabled, so a closing
            // dialog can't send twice.
            co_return;
        } catch (const std::exception &e) {
            if (self) {
                m_error->setText(UiStrings::serverError(failureText(e)));
                m_error->show();
            }
        }
        // A click outside can close the dialog during the request, so the members are touched only
        // if the composer still exists.
        if (!self)
            co_return;
        m_sending = false;
        m_send->setEnabled(true);
        m_cancel->setEnabled(true);
    }

    QuorvaneApi *m_api;
    QJsonObject m_member;
    QString m_clientId;
    QPlainTextEdit *m_field = nullptr;
    QLabel *m_counter = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_send = nullptr;
    bool m_sending = false;
};

} // namespace

// Each call builds a new composer with empty text and its own send key. The api pointer is kept
// for the life of the dialog, so it must stay valid until then.
QCoro::Task<> composeUrgentStaffMessage(QWidget *context, QuorvaneApi *api, QJsonObject member)
{
    DialogSpec spec;
    spec.title = quorvane::tr("Mensaje urgente");
    spec.content = new UrgentComposer(api, member);
    // A click outside closes it; Esc is handled by the content (not while sending).
    spec.dismissible = true;
    co_await showDialog(context, spec);
}

} // namespace quorvane
