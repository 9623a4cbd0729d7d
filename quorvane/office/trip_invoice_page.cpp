/*
 * Shows the invoice of one trip and offers what its state and the viewer's role permit: attaching
 * a PDF, downloading it, marking it as paid or confirming the payment. refresh() reads the invoice
 * into m_invoice or notes its absence in m_missing, and render() rebuilds the body from these
 * fields. Uploads, downloads and payment steps pass through runAction(), which admits one at a
 * time with m_busy, gathers failures in m_error and, for those that change the server's data,
 * reads the invoice again. Code that runs after a wait first checks that the page still exists.
 */
#include "quorvane/office/trip_invoice_page.h"

#include "platform/dialogs.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/office/office_pages_parts.h"
#include "quorvane/office/office_rules.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/soft_card.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace quorvane {

namespace R = OfficeRules;

namespace {

// The path is taken by value so that the coroutine owns it across the wait. The answer is ignored,
// since the caller reloads the invoice afterwards.
QCoro::Task<> postAction(QuorvaneApi *api, QString path)
{
    co_await api->post(path, QJsonObject());
}

// Sends the PDF with the invoice number as a form field of the same request, so the two cannot
// arrive separately. All data is held by value for the length of the upload.
QCoro::Task<> uploadPdf(QuorvaneApi *api, QString path, QString number, QByteArray bytes, QString fileName)
{
    QMap<QString, QString> fields { { QStringLiteral("invoice_number"), number } };
    co_await api->upload(bytes, path, fileName, QStringLiteral("application/pdf"), fields);
}

} // namespace

TripInvoicePage::TripInvoicePage(QuorvaneApi *api, QJsonObject trip, QString role, QWidget *parent)
    : QWidget(parent), m_api(api), m_trip(std::move(trip)), m_role(std::move(role))
{
    setObjectName(QStringLiteral("tripInvoicePage"));
    // Lets the page itself take the keyboard focus, without which F5 might not reach
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    OfficePage page
        = officePage(this, QStringLiteral("invoice"), QStringLiteral("Factura del viaje"), [this]() { refresh(); });
    m_column = page.column;
    // Created once and reused by each render(), so it must exist before anything below can trigger
    // one.
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    keepTranslated(this, [this]() { render(); });
    refresh();
}

QString TripInvoicePage::tripId() const
{
    return recordId(m_trip);
}

// Base of all requests here: reading and uploading use it as it is, the other steps append to it,
// as in "/invoice/download".
QString TripInvoicePage::endpoint() const
{
    return tripPath(tripId(), QStringLiteral("/invoice"));
}

bool TripInvoicePage::closedTrip() const
{
    return jsonText(m_trip.value(QStringLiteral("status"))) == QLatin1String("closed");
}

// Decides by name which buttons render() builds, so the rules for role and state stay out of the
// layout code.
QStringList TripInvoicePage::buttons() const
{
    QStringList names;
    if (m_invoice)
        names = R::invoiceButtons(jsonText(m_invoice->value(QStringLiteral("state"))), m_role);
    // m_missing tells "the server has none" from "not known yet". After a failed first read both
    // m_invoice and m_missing are unset, and no attach button appears. It keeps its value during a
    // reload, hence the check of m_loading.
    if (m_role == QLatin1String("contractor") && !m_invoice && m_missing && !m_loading && closedTrip())
        names << QStringLiteral("attach");
    return names;
}

void TripInvoicePage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        refresh();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Reads the invoice again while the one already shown stays on the page; the render before the
// request shows the progress bar and removes the old error.
QCoro::Task<> TripInvoicePage::refresh()
{
    m_loading = true;
    m_error.clear();
    render();
    QPointer<TripInvoicePage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    const QString path = endpoint();
    try {
        // A missing API object is thrown into the same handling as a failed request, so the page
        // leaves its loading state either way.
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QJsonObject answer = co_await api->get(path);
        if (self) {
            self->m_invoice = answer;
            self->m_missing = false;
        }
    } catch (const QuorvaneApiException &error) {
        // This clause stands before the general one because only this type carries the status that
        // tells a missing invoice from a failure.
        if (self) {
            if (error.status == 404) {
                // Only the backend's "no invoice" lets the contractor attach one.
                self->m_invoice.reset();
                self->m_missing = true;
            } else {
                // A failed read says nothing about the invoice: the one shown stays.
                self->m_error = error.message;
            }
        }
    } catch (const std::exception &error) {
        if (self)
            self->m_error = failureText(error);
    }
    // The page may have been destroyed during the wait; members may be touched directly only after
    // this check.
    if (!self)
        co_return;
    m_loading = false;
    render();
}

// Runs one piece of work with the page marked busy. `work` is a parameter and so lives in this
// coroutine's frame until the end, which keeps what the callable captured alive during the wait.
QCoro::Task<> TripInvoicePage::runAction(std::function<QCoro::Task<>(QuorvaneApi *)> work, bool reload)
{
    // A second click during running work ends here silently, so no request is sent twice.
    if (m_busy)
        co_return;
    m_busy = true;
    m_error.clear();
    render();
    QPointer<TripInvoicePage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QCoro::Task<> running = work(api);
        co_await std::move(running);
        // Reached only if the work succeeded. After a failure a reload would clear m_error and the
        // user would never see the message. refresh() stores its own failures, so they do not end
        // up in the catch below.
        if (self && reload)
            co_await self->refresh();
    } catch (const std::exception &error) {
        if (self)
            self->m_error = failureText(error);
    }
    if (!self)
        co_return;
    // The renders inside refresh() still ran with m_busy set; this last one brings back the normal
    // button labels.
    m_busy = false;
    render();
}

// The suffix is appended unencoded because it may carry a query: "confirm-payment?received=false"
// gives ".../invoice/confirm-payment?received=false".
QCoro::Task<> TripInvoicePage::action(QString suffix)
{
    const QString path = endpoint() + QLatin1Char('/') + suffix;
    QCoro::Task<> run = runAction([path](QuorvaneApi *api) { return postAction(api, path); }, true);
    co_await std::move(run);
}

// Asks for the invoice number, then for the PDF, and only then sends both. Giving up at either
// step leaves the page as it was. m_busy is not set during the questions, so runAction() checks it
// again before sending.
QCoro::Task<> TripInvoicePage::uploadInvoice()
{
    if (m_busy)
        co_return;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(officeLabel(QString(),
        quorvane::tr("La factura debe estar emitida por el transportista con sus datos fiscales, numeración y "
                     "tratamiento de IVA correctos.")));
    column->addWidget(officeLabel(QString(), quorvane::tr("Número de factura")));
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("invoiceNumber"));
    field->setMaxLength(80);
    column->addWidget(field);
    field->setFocus();
    DialogSpec spec;
    spec.title = quorvane::tr("Adjuntar factura emitida");
    spec.content = content;
    spec.buttons = { { quorvane::tr("Cancelar"), QVariant(), false }, { quorvane::tr("Elegir PDF"), true, true } };
    // Shared with the text handler so that the number outlives the dialog's widgets; the field is
    // not read after the dialog has closed.
    auto number = std::make_shared<QString>();
    connect(field, &QLineEdit::textChanged, field, [number](const QString &text) { *number = text; });
    QPointer<TripInvoicePage> self(this);
    QCoro::Task<QVariant> dialog = showDialog(this, std::move(spec));
    const QVariant answer = co_await std::move(dialog);
    // Cancelling gives an invalid QVariant, which does not equal true.
    if (!self || answer != QVariant(true))
        co_return;
    // " F-12 " is sent as "F-12"; a number made only of spaces ends the upload without a message.
    const QString typed = number->trimmed();
    if (typed.isEmpty())
        co_return;
    std::optional<QList<BoundedFile>> files;
    try {
        QCoro::Task<std::optional<QList<BoundedFile>>> picking
            = pickBoundedFiles(this, QStringList { QStringLiteral("pdf") }, false);
        files = co_await std::move(picking);
    } catch (const std::exception &error) {
        // runAction() has not begun yet, so a failure while picking must be stored and rendered
        // here.
        if (self) {
            self->m_error = failureText(error);
            self->render();
        }
        co_return;
    }
    // No list and an empty list are both treated as nothing chosen, and no error is shown.
    if (!self || !files || files->isEmpty())
        co_return;
    const BoundedFile file = files->first();
    co_await sendInvoice(typed, file.bytes, file.name);
}

// Sends a number and file that are already chosen, then reloads so that the page shows the invoice
// as the server registered it.
QCoro::Task<> TripInvoicePage::sendInvoice(QString number, QByteArray bytes, QString fileName)
{
    const QString path = endpoint();
    QCoro::Task<> run = runAction(
        [path, number, bytes, fileName](QuorvaneApi *api) { return uploadPdf(api, path, number, bytes, fileName); },
        true);
    co_await std::move(run);
}

QCoro::Task<> TripInvoicePage::downloadInvoice()
{
    // The flag must be the JSON boolean true; if it is absent or of another type, nothing is
    // downloaded.
    if (!m_invoice || m_invoice->value(QStringLiteral("download_available")) != QJsonValue(true))
        co_return;
    // Path and file name are worked out before the work starts, since a refresh during the
    // download may replace or reset m_invoice.
    const QString path = endpoint() + QStringLiteral("/download");
    const QString name = R::invoiceFileName(m_invoice->value(QStringLiteral("filename")));
    // The work starts inside runAction, before its first wait: the page is there.
    QCoro::Task<> run
        = runAction([this, path, name](QuorvaneApi *api) { return saveDownloaded(api, path, name); }, false);
    co_await std::move(run);
}

QCoro::Task<> TripInvoicePage::saveDownloaded(QuorvaneApi *api, QString path, QString name)
{
    QPointer<TripInvoicePage> self(this);
    QCoro::Task<std::optional<QString>> saving = saveProtectedDownload(self, api, path, name);
    const std::optional<QString> saved = co_await std::move(saving);
    // No path back means nothing was saved. There is no render here because runAction() renders
    // once this returns; it is also called without a reload, which would clear this message.
    if (self && !saved)
        self->m_error = quorvane::tr("Guardado cancelado.");
}

// Builds a new body each time instead of updating widgets, so whatever must survive a render has
// to live in the page's fields.
void TripInvoicePage::render()
{
    if (m_body) {
        // The bar is only taken out of the layout, to be put back below; the body is given up for
        // good.
        m_column->removeWidget(m_progress);
        m_column->removeWidget(m_body);
        m_body->hide();
        // Deletion is deferred because a click on a button in this body can lead straight here
        // through runAction(), and deleting the button during its own signal would crash. Hiding
        // it keeps the old body from showing until then.
        m_body->deleteLater();
    }
    m_body = new QWidget;
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *tripBox = new QWidget;
    auto *tripColumn = new QVBoxLayout(tripBox);
    tripColumn->setContentsMargins(0, 0, 0, 0);
    tripColumn->addWidget(officeLabel(QStringLiteral("invoiceTrip"),
        quorvane::tr("Viaje {0}", jsonText(m_trip.value(QStringLiteral("reference")))), 18, true));
    tripColumn->addWidget(officeLabel(QStringLiteral("invoiceRoute"),
        jsonText(m_trip.value(QStringLiteral("origin"))) + QStringLiteral(" → ")
            + jsonText(m_trip.value(QStringLiteral("destination")))));
    tripColumn->addWidget(officeLabel(QStringLiteral("invoiceNote"),
        quorvane::tr("La factura fiscal es independiente del albarán y del documento DeCA."), 0, false,
        QStringLiteral("#5E6B7D")));
    column->addWidget(new SoftCard(tripBox));

    m_progress->setVisible(m_loading);
    m_column->insertWidget(0, m_progress);
    if (!m_error.isEmpty())
        column->addWidget(officeLabel(
            QStringLiteral("invoiceError"), UiStrings::serverError(m_error), 0, false, QStringLiteral("#D32F2F")));
    // Needs the server's 404: after any other failure the page shows the error and does not claim
    // that there is no invoice.
    if (!m_loading && !m_invoice && m_missing)
        column->addWidget(
            new SoftCard(officeLabel(QStringLiteral("invoiceEmpty"), quorvane::tr("No hay factura adjunta todavía."))));

    const QStringList names = buttons();
    // Builds a button named after its action, such as "invoice-download". `run` is copied into the
    // connection because this helper and its arguments are gone by the time of a click.
    auto button = [this](const QString &name, const QString &label, std::function<void()> run) {
        auto *b = outlinedButton(new QPushButton(label));
        b->setObjectName(QStringLiteral("invoice-") + name);
        b->setMinimumHeight(44);
        QPointer<TripInvoicePage> self(this);
        connect(b, &QPushButton::clicked, this, [self, run]() {
            if (self)
                run();
        });
        return b;
    };
    if (m_invoice) {
        auto *box = new QWidget;
        auto *invoiceColumn = new QVBoxLayout(box);
        invoiceColumn->setContentsMargins(0, 0, 0, 0);
        invoiceColumn->addWidget(officeLabel(QStringLiteral("invoiceHeading"), quorvane::tr("Factura registrada"), 0, true));
        invoiceColumn->addWidget(officeLabel(QStringLiteral("invoiceNumberLine"),
            quorvane::tr("Número: {0}", jsonText(m_invoice->value(QStringLiteral("invoice_number"))))));
        invoiceColumn->addWidget(officeLabel(QStringLiteral("invoiceFileLine"),
            quorvane::tr("PDF: {0}", jsonText(m_invoice->value(QStringLiteral("filename"))))));
        invoiceColumn->addWidget(officeLabel(QStringLiteral("invoiceStatus"),
            R::invoiceStatusText(jsonText(m_invoice->value(QStringLiteral("state")))), 0, true));
        auto *row = new QHBoxLayout;
        // While work is running the label changes but the button can still be clicked; m_busy in
        // runAction() turns such a click away.
        if (names.contains(QStringLiteral("mark-paid")))
            row->addWidget(button(QStringLiteral("mark-paid"),
                m_busy ? quorvane::tr("Procesando…") : quorvane::tr("Marcar como pagada"),
                [this]() { action(QStringLiteral("mark-paid")); }));
        // Both answers about the payment go to the same endpoint and differ only in the `received`
        // value.
        if (names.contains(QStringLiteral("not-received")))
            row->addWidget(button(QStringLiteral("not-received"), quorvane::tr("No recibido"),
                [this]() { action(QStringLiteral("confirm-payment?received=false")); }));
        if (names.contains(QStringLiteral("received")))
            row->addWidget(button(QStringLiteral("received"), quorvane::tr("Sí, recibido"),
                [this]() { action(QStringLiteral("confirm-payment?received=true")); }));
        if (names.contains(QStringLiteral("download")))
            row->addWidget(button(QStringLiteral("download"),
                m_busy ? quorvane::tr("Preparando archivo…") : quorvane::tr("Descargar factura"),
                [this]() { downloadInvoice(); }));
        row->addStretch(1);
        invoiceColumn->addLayout(row);
        column->addWidget(new SoftCard(box));
    }
    if (names.contains(QStringLiteral("attach")))
        column->addWidget(button(QStringLiteral("attach"),
            m_busy ? quorvane::tr("Subiendo…") : quorvane::tr("Adjuntar factura (PDF)"), [this]() { uploadInvoice(); }));
    // Depends on the trip alone, so every role sees it, and it explains to a contractor why the
    // attach button is absent.
    if (!closedTrip())
        column->addWidget(officeLabel(QStringLiteral("invoiceNotClosed"),
            quorvane::tr("El viaje debe cerrarse primero con el albarán."), 0, false, QStringLiteral("#607D8B")));
    column->addStretch(1);
    // Goes directly below the progress bar, which was inserted at 0, and takes the remaining
    // height.
    m_column->insertWidget(1, m_body, 1);
}

} // namespace quorvane
