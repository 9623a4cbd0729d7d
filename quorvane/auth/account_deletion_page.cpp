/*
 * Takes a user through deleting an account and then shows the receipt for that request. The form
 * checks its input, stores a fresh receipt token, sends the request, erases local data and
 * replaces itself with the receipt page, handing over the token and the answer. The receipt page
 * can also start from a token alone, in which case it fetches the status itself. Both pages keep
 * their state in plain members that updateView turns into widget state, so a change of state must
 * be followed by that call. Their coroutines can outlive the page and therefore check a QPointer
 * after waiting.
 */
#include "quorvane/auth/account_deletion_page.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/i18n/medium_date.h"
#include "quorvane/core/json_values.h"

#include "platform/clipboard.h"
#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/auth/auth_focus_chain.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/auth_icons.h"
#include "quorvane/i18n/ui_strings.h"

#include <QCheckBox>
#include <QDateTime>
#include <QJsonArray>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// Turns an id that may arrive as a JSON string or number into text. Whole numbers go through
// qint64 because QString::number on a double keeps six significant digits: 1234567 would become
// "1.23457e+06" instead of "1234567". Any other JSON type gives an empty string.
QString idText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        return number == qint64(number) ? QString::number(qint64(number)) : QString::number(number);
    }
    return {};
}

} // namespace

// Makes the code that later identifies the request without a session. The 32 random bytes encode
// to 44 base64 characters, of which the last is padding and is dropped, leaving 43. The URL
// alphabet uses "-" and "_" in place of "+" and "/", so the token needs no escaping in a URL.
QString newDeletionReceiptToken()
{
    // The buffer can start uninitialized because the generator overwrites all of it on the next
    // line.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Lists the retained categories in the order received. A key other than the two named ones falls
// back to the security and acceptance text, so two such keys repeat that text. A value that is not
// an array gives an empty string.
QString retainedCategoriesText(const QJsonValue &categories)
{
    QStringList names;
    for (const QJsonValue &category : categories.toArray()) {
        const QString key = category.toString();
        if (key == QLatin1String("issued_transport_documents"))
            names << quorvane::tr("Documentación de transporte emitida");
        else if (key == QLatin1String("work_time_records"))
            names << quorvane::tr("Registros laborales");
        else
            names << quorvane::tr("Registros de seguridad y aceptación");
    }
    return names.join(QStringLiteral(", "));
}

// Formats the day in the device's time zone, so 23:30 UTC appears as the following day at UTC+2. A
// missing value, or one that does not parse, becomes a dash, which keeps the surrounding sentence
// complete.
QString deletionReceiptDate(const QJsonValue &value)
{
    const std::optional<QDateTime> moment = parseIsoDateTime(value.toString().trimmed());
    const QString text = moment ? mediumDate(moment->toLocalTime().date()) : QString();
    return text.isEmpty() ? QStringLiteral("—") : text;
}

// An unknown or missing status reads as "received", the weakest claim, so the page does not
// announce a deletion the backend has not reported.
QString deletionReceiptHeadline(const QString &status)
{
    if (status == QLatin1String("completed"))
        return quorvane::tr("Cuenta eliminada");
    if (status == QLatin1String("processing"))
        return quorvane::tr("Eliminación en proceso");
    return quorvane::tr("Solicitud recibida");
}

// ---- AccountDeletionPage --------------------------------------------------------------------------------------------

AccountDeletionPage::AccountDeletionPage(
    QuorvaneApi *api, std::optional<QString> memberId, QString companyCode, QString username, QWidget *parent)
    : QWidget(parent),
      memberId(std::move(memberId)),
      m_api(api),
      m_companyCode(new AuthField),
      m_username(new AuthField),
      m_password(new AuthField)
{
    setObjectName(QStringLiteral("account-deletion-page"));
    m_companyCode->setText(companyCode);
    m_username->setText(username);
    m_password->edit()->setEchoMode(QLineEdit::Password);
    m_password->edit()->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    // The hints ask an on-screen keyboard not to store, predict or capitalize what is typed, since
    // any of these could expose or alter the password.
    m_password->edit()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);

    QVBoxLayout *column = nullptr;
    QWidget *content = authColumn(&column);
    auto *title = authLabel(AuthTextKind::Title);
    auto *text1 = authLabel(AuthTextKind::Body);
    auto *text2 = authLabel(AuthTextKind::Body);
    auto *text3 = authLabel(AuthTextKind::Body);
    column->addWidget(authBackButton(this), 0, Qt::AlignLeft);
    column->addWidget(title);
    column->addWidget(text1);
    column->addWidget(text2);
    column->addWidget(text3);
    // A known member id means the user is signed in and need not name the company and user. Both
    // fields still exist in that case, because submit, updateView and the translation code use
    // them unconditionally. They are hidden and given this page as parent, so they are deleted
    // with it although no layout holds them.
    if (!this->memberId) {
        column->addWidget(m_companyCode);
        column->addWidget(m_username);
    } else {
        m_companyCode->hide();
        m_username->hide();
        m_companyCode->setParent(this);
        m_username->setParent(this);
    }
    column->addWidget(m_password);
    m_confirm = new QCheckBox;
    m_confirm->setObjectName(QStringLiteral("deletion-confirm"));
    // submit reads the confirmed member rather than the check box, so this connection has to keep
    // the two equal.
    connect(m_confirm, &QCheckBox::toggled, this, [this](bool on) { confirmed = on; });
    column->addWidget(m_confirm);
    m_error = authLabel(AuthTextKind::Error);
    m_error->setObjectName(QStringLiteral("deletion-error"));
    column->addWidget(m_error);
    m_submit = colouredButton(new QPushButton, AppTheme::error);
    m_submit->setObjectName(QStringLiteral("deletion-submit"));
    m_submit->setIcon(authIcon(AuthIcon::Delete, Qt::white));
    connect(m_submit, &QPushButton::clicked, this, [this]() { submit(); });
    column->addWidget(m_submit);
    column->addStretch(1);
    // Return moves on from the company and user fields; in the password field, the last one, it
    // submits the form just as the button does.
    for (AuthField *f : { m_companyCode, m_username })
        connect(f->edit(), &QLineEdit::returnPressed, this, [this, f]() { focusNextInChain(this, f->edit()); });
    connect(m_password->edit(), &QLineEdit::returnPressed, this, [this]() { submit(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FormLayout({ content }));

    // The labels are local variables, so the lambda captures their pointers by value. The submit
    // button's text depends on busy and is therefore set by updateView, not here.
    keepTranslated(this, [=, this]() {
        title->setText(quorvane::tr("Eliminar mi cuenta"));
        text1->setText(quorvane::tr("Esta solicitud elimina tu cuenta y tus datos personales. Tu acceso se revoca y "
                                    "la jornada termina. El proceso puede tardar hasta 30 días."));
        text2->setText(quorvane::tr("Esto afecta a todas las empresas vinculadas a esta cuenta."));
        text3->setText(quorvane::tr("Los documentos de transporte emitidos y los registros laborales o de seguridad "
                                    "que deban conservarse legalmente se revisan por separado. Recibirás un "
                                    "justificante con el estado de la solicitud."));
        m_companyCode->setLabelText(quorvane::tr("Código de empresa"));
        m_username->setLabelText(quorvane::tr("Usuario"));
        m_password->setLabelText(quorvane::tr("Contraseña actual"));
        m_confirm->setText(quorvane::tr("Confirmo que quiero eliminar mi cuenta."));
        updateView();
    });
}

// Derives the error line, button text and enabled state from error and busy. Callers set those
// members first and then call this.
void AccountDeletionPage::updateView()
{
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    m_submit->setText(busy ? quorvane::tr("Guardando…") : quorvane::tr("Solicitar la eliminación"));
    for (AuthField *f : { m_companyCode, m_username, m_password })
        f->edit()->setEnabled(!busy);
    m_confirm->setEnabled(!busy);
    m_submit->setEnabled(!busy);
    setFocusChainInOrder(this);
}

// Runs the whole request: validate, save the token, send, look up the token if sending failed,
// erase local data, show the receipt. Until the deletion is accepted a failure ends as text in the
// form, which stays open for another attempt.
QCoro::Task<> AccountDeletionPage::submit()
{
    // There is no suspension between this test and setting busy, so a second click or Return on
    // the same thread cannot start a parallel request.
    if (busy)
        co_return;
    const bool signedIn = memberId.has_value();
    // Surrounding blanks are dropped from the code and user name, but the password is sent exactly
    // as typed, since blanks can belong to it.
    const QString code = m_companyCode->text().trimmed();
    const QString user = m_username->text().trimmed();
    // Signed in, a password and the tick are enough; signed out, the company code and user name
    // must be filled in too. One message covers every missing input.
    if (m_password->text().isEmpty() || !confirmed || (!signedIn && (code.isEmpty() || user.isEmpty()))) {
        error = quorvane::tr("Comprueba la contraseña y confirma la eliminación.");
        updateView();
        co_return;
    }
    // The page may be closed while a call is pending. What the later steps need is copied into
    // locals here, and the page itself is touched only after testing self. The API object is held
    // by raw pointer and must outlive the coroutine.
    QPointer<AccountDeletionPage> self(this);
    QuorvaneApi *api = m_api;
    const std::optional<QString> ownId = memberId;
    const QString password = m_password->text();
    busy = true;
    error.reset();
    updateView();

    try {
        // The token is stored before the request, so that a request whose answer is lost can still be looked up.
        const QString token = newDeletionReceiptToken();
        // If saving throws, the outer handler reports it and no request is sent, so a request
        // never goes out with a token that failed to save.
        co_await api->saveDeletionReceipt(token);

        QJsonObject body { { QStringLiteral("current_password"), password },
            { QStringLiteral("confirm"), true }, { QStringLiteral("receipt_token"), token } };
        QJsonObject answer;
        // C++ does not allow co_await inside a catch handler. The failure is kept here so that the
        // status lookup can be awaited after the handler has ended.
        std::exception_ptr requestError;
        try {
            if (signedIn) {
                answer = co_await api->post(QStringLiteral("/auth/account-deletion/request"), body);
            } else {
                // Signed out there is no session: this road is sent without a bearer token.
                body.insert(QStringLiteral("company_code"), code);
                body.insert(QStringLiteral("username"), user);
                answer = co_await api->requestAccountDeletion(body);
            }
        } catch (...) {
            requestError = std::current_exception();
        }
        if (requestError) {
            // The backend may have registered the request although its answer was lost: the token decides.
            bool registered = false;
            // A successful lookup makes its answer stand in for the lost one and the flow
            // continues as if the request had returned normally. If the lookup fails too, the
            // first exception is rethrown, so the user sees why the request failed and not why the
            // lookup did.
            try {
                answer = co_await api->accountDeletionStatus(token);
                registered = true;
            } catch (...) { }
            if (!registered)
                std::rethrow_exception(requestError);
        }
        // From here on the deletion is registered and the password is no longer needed. On a
        // failed request this line is not reached, so the user can retry without typing it again.
        if (self)
            m_password->edit()->clear();

        // The ids in the answer take precedence, since one account can span several companies;
        // [12, "a7"] gives "12" and "a7". The signed-in member's own id is used only when the
        // answer has no array. An empty array stays empty, and so does a signed-out request whose
        // answer lacks the list.
        QStringList memberIds;
        const QJsonValue listed = answer.value(QLatin1String("member_ids"));
        if (listed.isArray()) {
            for (const QJsonValue &id : listed.toArray())
                memberIds << idText(id);
        } else if (ownId) {
            memberIds << *ownId;
        }
        // The backend accepted the deletion: a local erasure that fails leaves the cleanup pending on the receipt,
        // it does not turn the accepted request into an error.
        bool completed = false;
        // This inner handler keeps an erasure failure away from the outer one, which would show it
        // in the form as a failed request.
        try {
            completed = co_await api->finishAccountDeletion(memberIds);
        } catch (...) {
            completed = false;
        }
        QJsonObject shown = answer;
        // The flag is the inverse of completed and is added on the device; the receipt page reads
        // it to show the cleanup notice.
        shown.insert(QStringLiteral("local_cleanup_pending"), !completed);
        if (self) {
            // Popping to the first page before pushing makes Back from the receipt lead there, not
            // to a form for an account already being deleted. The push uses only locals, because
            // popping may destroy this page.
            if (Navigator *navigator = Navigator::of(self)) {
                navigator->popUntilFirst();
                navigator->push(new DeletionReceiptPage(api, token, shown));
            }
        }
    } catch (const std::exception &failure) {
        if (self)
            error = failureText(failure);
    }
    // self is tested again because the navigation above may have deleted the page. If it still
    // exists, the form is unlocked after success and failure alike.
    if (self) {
        busy = false;
        updateView();
    }
}

// ---- DeletionReceiptPage --------------------------------------------------------------------------------------------

DeletionReceiptPage::DeletionReceiptPage(
    QuorvaneApi *api, QString receiptToken, std::optional<QJsonObject> receipt, QWidget *parent)
    : QWidget(parent), receiptToken(std::move(receiptToken)), receipt(std::move(receipt)), m_api(api)
{
    // The widgets are created before keepTranslated and load are called, because updateView
    // touches them without null checks.
    setObjectName(QStringLiteral("deletion-receipt-page"));
    QVBoxLayout *column = nullptr;
    QWidget *content = authColumn(&column);
    column->addWidget(authBackButton(this), 0, Qt::AlignLeft);
    m_title = authLabel(AuthTextKind::Title);
    column->addWidget(m_title);
    m_progress = new QProgressBar;
    // A range of 0 to 0 turns the bar into a busy indicator, as the duration of the lookup is
    // unknown.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    column->addWidget(m_progress);
    m_pending = authLabel(AuthTextKind::Notice);
    m_pending->setObjectName(QStringLiteral("receipt-cleanup-pending"));
    column->addWidget(m_pending);
    m_cleanup = outlinedButton(new QPushButton);
    m_cleanup->setObjectName(QStringLiteral("receipt-cleanup"));
    connect(m_cleanup, &QPushButton::clicked, this, [this]() { retryCleanup(); });
    column->addWidget(m_cleanup);

    QVBoxLayout *receiptColumn = nullptr;
    m_receiptBlock = authColumn(&receiptColumn, 6);
    m_headline = authLabel(AuthTextKind::Heading);
    m_headline->setObjectName(QStringLiteral("receipt-headline"));
    m_due = authLabel(AuthTextKind::Body);
    m_completed = authLabel(AuthTextKind::Body);
    m_retained = authLabel(AuthTextKind::Body);
    m_retained->setObjectName(QStringLiteral("receipt-retained"));
    m_review = authLabel(AuthTextKind::Body);
    for (QLabel *label : { m_headline, m_due, m_completed, m_retained, m_review })
        receiptColumn->addWidget(label);
    column->addWidget(m_receiptBlock);

    m_keep = authLabel(AuthTextKind::Body);
    column->addWidget(m_keep);
    m_token = authLabel(AuthTextKind::Heading);
    m_token->setObjectName(QStringLiteral("receipt-token"));
    m_token->setTextFormat(Qt::PlainText);
    // The token can be selected by mouse or keyboard, which offers a way to copy it besides the
    // button.
    m_token->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The constructor parameter of the same name has been moved from, so the text has to come from
    // the member.
    m_token->setText(this->receiptToken);
    column->addWidget(m_token);
    m_copy = outlinedButton(new QPushButton);
    m_copy->setObjectName(QStringLiteral("receipt-copy"));
    m_copy->setIcon(authIcon(AuthIcon::Copy));
    connect(m_copy, &QPushButton::clicked, this, [this]() { Clipboard::setText(this->receiptToken); });
    column->addWidget(m_copy);
    m_status = outlinedButton(new QPushButton);
    m_status->setObjectName(QStringLiteral("receipt-status"));
    connect(m_status, &QPushButton::clicked, this, [this]() { load(); });
    column->addWidget(m_status);
    m_error = authLabel(AuthTextKind::Error);
    m_error->setObjectName(QStringLiteral("receipt-error"));
    column->addWidget(m_error);
    column->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FormLayout({ content }));

    keepTranslated(this, [this]() {
        m_title->setText(quorvane::tr("Justificante de eliminación"));
        m_pending->setText(
            quorvane::tr("La solicitud está registrada. Reintenta la limpieza de los archivos de este dispositivo."));
        m_cleanup->setText(quorvane::tr("Limpiar archivos de este dispositivo"));
        m_keep->setText(quorvane::tr("Conserva este código privado para consultar el estado sin iniciar sesión."));
        m_copy->setText(quorvane::tr("Copiar justificante"));
        m_status->setText(quorvane::tr("Consultar estado"));
        updateView();
    });
    // The deletion form passes its answer along, which saves a request. Opened with a token alone,
    // the page has nothing to show yet and fetches the status at once.
    if (!this->receipt)
        load();
}

// Gives the receipt as text lines, in the same order and under the same conditions as the labels
// in updateView; a change to one must be made in the other. Headline and due date are present
// whenever there is a receipt, the remaining lines only when their data is.
QStringList DeletionReceiptPage::receiptLines() const
{
    QStringList lines;
    if (!receipt)
        return lines;
    const QJsonObject &r = *receipt;
    lines << deletionReceiptHeadline(r.value(QLatin1String("status")).toString());
    lines << quorvane::tr("Plazo de tramitación: {0}", deletionReceiptDate(r.value(QLatin1String("due_at"))));
    // Both tests are needed: an absent key yields an undefined value, for which isNull is false,
    // while a present key may hold null.
    if (r.contains(QLatin1String("completed_at")) && !r.value(QLatin1String("completed_at")).isNull())
        lines << quorvane::tr("Completada: {0}", deletionReceiptDate(r.value(QLatin1String("completed_at"))));
    const QJsonValue retained = r.value(QLatin1String("retained_categories"));
    if (retained.isArray() && !retained.toArray().isEmpty())
        lines << quorvane::tr("Datos conservados por obligación legal: {0}", retainedCategoriesText(retained));
    if (r.contains(QLatin1String("retention_review_at")) && !r.value(QLatin1String("retention_review_at")).isNull())
        lines << quorvane::tr(
            "Revisión de conservación: {0}", deletionReceiptDate(r.value(QLatin1String("retention_review_at"))));
    return lines;
}

// Shows the state held in loading, receipt and error. Without a receipt the whole block is hidden,
// so the labels inside it need no clearing.
void DeletionReceiptPage::updateView()
{
    m_progress->setVisible(loading);
    // A receipt without the flag counts as having no cleanup pending.
    m_pending->setVisible(receipt && receipt->value(QLatin1String("local_cleanup_pending")).toBool(false));
    m_receiptBlock->setVisible(receipt.has_value());
    if (receipt) {
        const QJsonObject &r = *receipt;
        m_headline->setText(deletionReceiptHeadline(r.value(QLatin1String("status")).toString()));
        m_due->setText(
            quorvane::tr("Plazo de tramitación: {0}", deletionReceiptDate(r.value(QLatin1String("due_at")))));
        const bool completed
            = r.contains(QLatin1String("completed_at")) && !r.value(QLatin1String("completed_at")).isNull();
        // The optional labels are shown or hidden one by one, since a later status may add or drop
        // a date. A hidden label may keep old text, which is replaced before it is shown again.
        m_completed->setVisible(completed);
        if (completed)
            m_completed->setText(
                quorvane::tr("Completada: {0}", deletionReceiptDate(r.value(QLatin1String("completed_at")))));
        const QJsonValue retained = r.value(QLatin1String("retained_categories"));
        const bool kept = retained.isArray() && !retained.toArray().isEmpty();
        m_retained->setVisible(kept);
        if (kept)
            m_retained->setText(
                quorvane::tr("Datos conservados por obligación legal: {0}", retainedCategoriesText(retained)));
        const bool review = r.contains(QLatin1String("retention_review_at"))
            && !r.value(QLatin1String("retention_review_at")).isNull();
        m_review->setVisible(review);
        if (review)
            m_review->setText(quorvane::tr(
                "Revisión de conservación: {0}", deletionReceiptDate(r.value(QLatin1String("retention_review_at")))));
    }
    m_status->setEnabled(!loading);
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

// Fetches the current status by token and replaces the receipt with the answer. On failure the
// previous receipt stays on screen with the error below it, and an earlier error remains until a
// lookup succeeds.
QCoro::Task<> DeletionReceiptPage::load()
{
    // The first load can still be running when the status button is pressed; a second call then
    // returns without sending anything.
    if (loading)
        co_return;
    QPointer<DeletionReceiptPage> self(this);
    loading = true;
    updateView();
    try {
        QJsonObject answer = co_await m_api->accountDeletionStatus(receiptToken);
        if (self) {
            // The backend knows nothing of this device's files: a cleanup still pending here stays visible.
            if (receipt && receipt->value(QLatin1String("local_cleanup_pending")).toBool(false))
                answer.insert(QStringLiteral("local_cleanup_pending"), true);
            // The answer replaces the old receipt as a whole, so the local flag has to be copied
            // into it before this line.
            receipt = answer;
            error.reset();
        }
    } catch (const std::exception &failure) {
        if (self)
            error = failureText(failure);
    }
    if (self) {
        loading = false;
        updateView();
    }
}

// Repeats the erasure of local files without contacting the status endpoint from here. A false
// result and an exception are treated alike: the cleanup stays pending and the notice remains
// visible.
QCoro::Task<> DeletionReceiptPage::retryCleanup()
{
    QPointer<DeletionReceiptPage> self(this);
    bool completed = false;
    try {
        completed = co_await m_api->retryLocalAccountErasure();
    } catch (...) {
        completed = false;
    }
    if (!self)
        co_return;
    // The receipt is read after the wait, not before it, because a load finishing in the meantime
    // may have replaced it and an older copy would undo that update.
    QJsonObject updated = receipt.value_or(QJsonObject());
    updated.insert(QStringLiteral("local_cleanup_pending"), !completed);
    receipt = updated;
    updateView();
}

} // namespace quorvane
