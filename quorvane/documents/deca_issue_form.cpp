// The issue and revision form of a DeCA page: prefill, locks, the checks of a filled form and the issue request.

#include "quorvane/ui/field_reveal.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/documents/deca_page.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/saved_business.h"
#include "quorvane/planning/saved_plate_field.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The driver lock covers these as one group: showIssueForm overwrites them from the draft, and the
// form then makes their inputs read-only.
const QStringList driverKeys { QStringLiteral("driver_name"), QStringLiteral("driver_identity_number"),
    QStringLiteral("driver_telephone") };
// showIssueForm copies these one by one from the draft where they hold a value, but the lock on
// all three depends on actual_carrier_name alone.
const QStringList carrierKeys { QStringLiteral("actual_carrier_name"), QStringLiteral("actual_carrier_tax_id"),
    QStringLiteral("actual_carrier_address") };
// The fields that get a saved-business picker. Each key has to end in "_name", because
// businessPicked cuts that suffix off to find the tax id and address inputs beside it.
const QStringList businessKeys { QStringLiteral("contractual_shipper_name"), QStringLiteral("actual_carrier_name"),
    QStringLiteral("consignee_name") };

// Tells a missing or null value from a real one. An empty string counts as present, so a draft
// with an empty carrier name still locks the carrier fields.
bool present(const QJsonObject &record, const QString &key)
{
    const QJsonValue value = record.value(key);
    return !value.isUndefined() && !value.isNull();
}

// Both variants draw a border of 2 pixels, so marking a field does not shift the layout. The
// selector names the object because a QLabel is a QFrame too: without the name, the captions
// inside would get the border as well.
QString invalidFrame(bool invalid)
{
    return invalid
        ? QStringLiteral("QFrame#deca-field { border: 2px solid %1; border-radius: 4px; }").arg(AppTheme::error.name())
        : QStringLiteral("QFrame#deca-field { border: 2px solid transparent; }");
}

// A word-wrapped text beside a check box that carries none of its own (a check box's text never
// wraps and would widen the form past its width); clicking the text toggles the box.
class CheckText : public QLabel
{
public:
    CheckText(QCheckBox *box, const QString &text, QWidget *parent)
        : QLabel(text, parent),
          m_box(box)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
        // The box has no text of its own, so assistive tools get its name from here.
        box->setAccessibleName(text);
    }

protected:
    // The press is taken here so that it never reaches the dialog's backdrop.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    // Toggles when the button is released inside the label, so a press dragged off the text
    // changes nothing. The enabled check makes the text follow setSubmitting, which disables just
    // the box.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (m_box->isEnabled() && rect().contains(event->position().toPoint()))
            m_box->toggle();
    }

private:
    // Not owned. checkRow puts the box and this label under the same row, so they live and die
    // together.
    QCheckBox *m_box;
};

// The row of a check box and its wrapping text.
QWidget *checkRow(QCheckBox *box, const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Callers create the box without a parent; from here the row owns it.
    box->setParent(row);
    layout->addWidget(box, 0, Qt::AlignTop);
    layout->addWidget(new CheckText(box, text, row), 1);
    return row;
}

} // namespace

// The content of the form's dialog. It lives until the dialog closes.
class DecaIssueForm : public QWidget
{
public:
    // What showIssueForm gathers before the form exists. The constructor reads it once and keeps
    // nothing of it but the date, so later changes to it have no effect.
    struct Prefill
    {
        QJsonObject fields;
        // When empty, the form has neither the history nor the check box about guarded parkings,
        // and the confirmation is sent to the checks as false.
        QString storageHistory;
        bool driverLock = true;
        bool carrierLock = false;
        QDate transportDate;
    };

    // Builds all the widgets in one pass. Two parts depend on the input: the storage history with
    // its check box, and the reason for the change, which appears for a revision only. Their
    // members stay null otherwise, and the other methods test for that.
    DecaIssueForm(DeCAPage *page, QString shipmentRef, std::optional<QJsonObject> current, const Prefill &prefill)
        : m_page(page),
          m_shipmentRef(std::move(shipmentRef)),
          m_current(std::move(current)),
          m_requestId(makeDecaRequestId()),
          m_date(prefill.transportDate)
    {
        setObjectName(QStringLiteral("deca-issue-form"));
        setFixedWidth(450);
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        m_scroll = new QScrollArea(this);
        m_scroll->setWidgetResizable(true);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setMinimumHeight(420);
        auto *content = new QWidget(m_scroll);
        auto *column = new QVBoxLayout(content);
        auto *title = plainLabel(
            m_current ? quorvane::tr("Actualizar carta de porte · DeCA") : quorvane::tr("Crear carta de porte · DeCA"),
            content);
        title->setObjectName(QStringLiteral("deca-form-title"));
        QFont font = title->font();
        font.setBold(true);
        font.setPixelSize(AppTheme::titleSize);
        title->setFont(font);
        title->setWordWrap(true);
        column->addWidget(title);
        auto *note
            = plainLabel(quorvane::tr("Documento administrativo español. No equivale a un e-CMR firmado."), content);
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(AppTheme::textSecondary.name()));
        column->addWidget(note);

        m_dateButton = new QPushButton(content);
        m_dateButton->setObjectName(QStringLiteral("deca-date"));
        connect(m_dateButton, &QPushButton::clicked, this, [this]() { pickDay(); });
        column->addWidget(m_dateButton);
        // showDay writes to the button and reads m_date, so it can run only once the button
        // exists.
        showDay();

        for (const DecaFieldSpec &spec : decaFormFields()) {
            const QString key = QLatin1String(spec.key);
            auto *frame = new QFrame(content);
            frame->setObjectName(QStringLiteral("deca-field"));
            frame->setProperty("fieldKey", key);
            frame->setStyleSheet(invalidFrame(false));
            auto *frameLayout = new QVBoxLayout(frame);
            frameLayout->setContentsMargins(2, 2, 2, 2);
            const QString label = spec.label();
            // Every field is captioned above its input, whatever the input is: a placeholder alone
            // disappears as soon as the field holds a value.
            auto *caption = plainLabel(label, frame);
            caption->setObjectName(QStringLiteral("deca-caption"));
            caption->setWordWrap(true);
            frameLayout->addWidget(caption);
            QLineEdit *input = nullptr;
            // Settled before the input is chosen: a locked actual_carrier_name gets a plain
            // read-only line in place of the picker, through which the value could still be
            // replaced.
            const bool carrierLocked = prefill.carrierLock && carrierKeys.contains(key);
            const bool driverLocked = prefill.driverLock && driverKeys.contains(key);
            if (businessKeys.contains(key) && !carrierLocked) {
                // A manual page has no trip to tie the picker to, so it passes no id.
                std::optional<QString> tripId;
                if (!page->manual)
                    tripId = jsonText(page->trip.value(QStringLiteral("id")));
                auto *business = new SavedBusinessField(page->api, label, tripId, frame);
                input = business->input();
                connect(business, &SavedBusinessField::selected, this,
                    [this, key](const QJsonObject &record) { businessPicked(key, record); });
                frameLayout->addWidget(business);
            } else if (key == QLatin1String("trailer_plate")) {
                auto *plate = new SavedPlateField(page->api, label, QStringLiteral("trailer"), frame);
                input = plate->input();
                frameLayout->addWidget(plate);
            } else {
                input = new QLineEdit(frame);
                input->setReadOnly(carrierLocked || driverLocked);
                frameLayout->addWidget(input);
                if (key == QLatin1String("cargo_alternative_unit")) {
                    auto *help = plainLabel(quorvane::tr("Utiliza una magnitud alternativa solo cuando el peso sea "
                                                        "de difícil determinación."),
                        frame);
                    help->setWordWrap(true);
                    help->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
                    frameLayout->addWidget(help);
                }
            }
            // Pickers and plain lines meet here. From now on the form works with one QLineEdit per
            // key, whichever widget contains it, so a new kind of field has to set input as well.
            input->setObjectName(QStringLiteral("deca-input-") + key);
            input->setAccessibleName(label);
            input->setText(decaFieldText(prefill.fields, key));
            m_inputs.insert(key, input);
            m_frames.insert(key, frame);
            column->addWidget(frame);
        }

        if (!prefill.storageHistory.isEmpty()) {
            auto *heading = plainLabel(quorvane::tr("Historial de la mercancía"), content);
            QFont headingFont = heading->font();
            headingFont.setBold(true);
            heading->setFont(headingFont);
            column->addWidget(heading);
            auto *history = plainLabel(prefill.storageHistory, content);
            history->setWordWrap(true);
            history->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(history);
            m_guarded = new QCheckBox;
            m_guarded->setObjectName(QStringLiteral("deca-guarded"));
            column->addWidget(
                checkRow(m_guarded, quorvane::tr("Confirmo que los parkings indicados eran vigilados."), content));
        }

        // A revision needs a reason; a first issue leaves m_reason and m_reasonError null.
        if (m_current) {
            auto *frame = new QFrame(content);
            frame->setObjectName(QStringLiteral("deca-field"));
            frame->setStyleSheet(invalidFrame(false));
            auto *frameLayout = new QVBoxLayout(frame);
            frameLayout->setContentsMargins(2, 2, 2, 2);
            frameLayout->addWidget(plainLabel(quorvane::tr("Motivo obligatorio del cambio"), frame));
            m_reason = new QPlainTextEdit(frame);
            m_reason->setObjectName(QStringLiteral("deca-reason"));
            m_reason->setFixedHeight(56);
            frameLayout->addWidget(m_reason);
            m_reasonError = plainLabel(quorvane::tr("Motivo obligatorio del cambio"), frame);
            m_reasonError->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
            m_reasonError->hide();
            frameLayout->addWidget(m_reasonError);
            // The reason has a frame but no entry in m_inputs, since it is no QLineEdit.
            // Registered under its key, the frame is marked by reportFields like the others.
            m_frames.insert(decaRevisionReasonKey, frame);
            column->addWidget(frame);
        }

        m_reviewBox = new QFrame(content);
        m_reviewBox->setObjectName(QStringLiteral("deca-review-box"));
        auto *reviewLayout = new QVBoxLayout(m_reviewBox);
        m_reviewed = new QCheckBox;
        m_reviewed->setObjectName(QStringLiteral("deca-reviewed"));
        // Ticking the box clears the warning at once. Unticking it does not bring the warning
        // back; that waits for the next submit.
        connect(m_reviewed, &QCheckBox::toggled, this, [this](bool on) {
            if (on)
                setReviewMissing(false);
        });
        reviewLayout->addWidget(
            checkRow(m_reviewed, quorvane::tr("He revisado el cargador, NIF, mercancía, peso y vehículo."), m_reviewBox));
        m_reviewError
            = plainLabel(quorvane::tr("Marca la casilla para confirmar que has revisado los datos."), m_reviewBox);
        m_reviewError->setObjectName(QStringLiteral("deca-review-error"));
        m_reviewError->setWordWrap(true);
        m_reviewError->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
        reviewLayout->addWidget(m_reviewError);
        column->addWidget(m_reviewBox);
        setReviewMissing(false);

        m_error = plainLabel(content);
        m_error->setObjectName(QStringLiteral("deca-form-error"));
        m_error->setWordWrap(true);
        m_error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
        m_error->hide();
        column->addWidget(m_error);
        m_scroll->setWidget(content);
        outer->addWidget(m_scroll, 1);

        auto *actions = new QHBoxLayout;
        auto *cancel = outlinedButton(new QPushButton(quorvane::tr("Cancelar"), this));
        cancel->setObjectName(QStringLiteral("deca-cancel"));
        connect(cancel, &QPushButton::clicked, this, [this]() { closeOverlay(this); });
        m_submit = outlinedButton(new QPushButton(quorvane::tr("Crear carta de porte (PDF + QR)"), this));
        m_submit->setObjectName(QStringLiteral("deca-submit"));
        m_submit->setDefault(true);
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on by
        // itself after its first wait, so submit has to handle its own failures.
        connect(m_submit, &QPushButton::clicked, this, [this]() { submit(); });
        actions->addStretch(1);
        actions->addWidget(cancel);
        actions->addWidget(m_submit);
        outer->addLayout(actions);
    }

    QCoro::Task<> submit();

private:
    // Writes the day without leading zeros, 7 March 2025 as "Fecha: 7/3/2025", and redraws the
    // error mark from m_invalid. A newly picked day therefore keeps its mark until the next submit
    // clears m_invalid.
    void showDay()
    {
        m_dateButton->setText(quorvane::tr("Fecha: {0}/{1}/{2}", QString::number(m_date.day()),
            QString::number(m_date.month()), QString::number(m_date.year())));
        fieldButton(m_dateButton, m_invalid.contains(decaTransportDateKey));
    }

    QCoro::Task<> pickDay()
    {
        QPointer<DecaIssueForm> guard(this);
        // Only the picker's starting day is clamped. If the picker is cancelled, m_date stays as
        // it was, even outside the range.
        const QDate initial = clampDecaDay(m_date);
        const std::optional<QDate> day = co_await pickDate(this, initial, decaFirstDay, decaLastDay);
        // The form may have been closed while the picker was open, so the guard is tested before
        // any member is touched.
        if (guard && day) {
            m_date = *day;
            showDay();
        }
    }

    void setReviewMissing(bool missing)
    {
        m_reviewMissing = missing;
        m_reviewError->setVisible(missing);
        m_reviewBox->setStyleSheet(missing ? QStringLiteral("QFrame#deca-review-box { border: 2px solid %1; "
                                                            "border-radius: 4px; background: #FDECEA; }")
                                                 .arg(AppTheme::error.name())
                                           : QString());
    }

    // m_submitting makes submit refuse a second call while a request runs. The text inputs stay
    // editable meanwhile; the running request is not affected, as its body was built beforehand.
    void setSubmitting(bool submitting)
    {
        m_submitting = submitting;
        m_submit->setEnabled(!submitting);
        m_reviewed->setEnabled(!submitting);
        if (m_guarded)
            m_guarded->setEnabled(!submitting);
    }

    // Copies a picked business into the name, tax id and address inputs of the same party. A
    // missing tax id or address clears its input, so nothing of the previously picked business
    // remains beside the new name.
    void businessPicked(const QString &key, const QJsonObject &business)
    {
        const auto text = [&business](const char *name) { return jsonText(business.value(QLatin1String(name))); };
        QString name = text("legal_name");
        if (name.isEmpty())
            name = text("name");
        m_inputs.value(key)->setText(name);
        // "actual_carrier_name" has 19 characters; without the 5 of "_name" it leaves
        // "actual_carrier", which leads to "actual_carrier_tax_id" and "actual_carrier_address".
        const QString prefix = key.left(key.size() - int(qstrlen("_name")));
        // The map returns null for an unknown key, so a party without this input is passed over.
        if (QLineEdit *tax = m_inputs.value(prefix + QStringLiteral("_tax_id")))
            tax->setText(text("tax_id"));
        if (QLineEdit *address = m_inputs.value(prefix + QStringLiteral("_address"))) {
            // The consignee takes the plain address, the other parties their fiscal address first
            // and the plain one if that is empty.
            QString value = prefix == QLatin1String("consignee") ? text("address") : text("fiscal_address");
            if (value.isEmpty())
                value = text("address");
            address->setText(value);
        }
        // The tick confirmed the earlier data, so it has to be given again for the new.
        m_reviewed->setChecked(false);
    }

    // Replaces the whole error state: frames outside keys lose their mark, and empty arguments
    // clear everything. submit uses it for local failures, for refusals by the server and to wipe
    // the previous attempt.
    void reportFields(const QStringList &keys, const QString &message)
    {
        // Has to be stored before showDay below, which takes the date button's mark from it.
        m_invalid = keys;
        for (auto it = m_frames.cbegin(); it != m_frames.cend(); ++it)
            it.value()->setStyleSheet(invalidFrame(keys.contains(it.key())));
        if (m_reasonError)
            m_reasonError->setVisible(keys.contains(decaRevisionReasonKey));
        showDay();
        m_error->setText(message);
        m_error->setVisible(!message.isEmpty());
        m_error->setAccessibleDescription(message);
        // The first field to correct comes into view with the focus and the message right under it; a failure of
        // no field is shown beside the button.
        QWidget *target = nullptr;
        if (!keys.isEmpty()) {
            const QString first = keys.first();
            // The date has neither an input nor a frame in the maps, so it is tested first. A key
            // the form does not know ends as null, and its message is then shown by the error
            // label instead of at a field.
            target = first == decaTransportDateKey ? static_cast<QWidget *>(m_dateButton)
                : m_inputs.contains(first)         ? static_cast<QWidget *>(m_inputs.value(first))
                : first == decaRevisionReasonKey && m_reason ? static_cast<QWidget *>(m_reason)
                                                             : m_frames.value(first);
        }
        QPointer<QWidget> field(target);
        QPointer<QLabel> error(m_error);
        // Runs on a later turn of the event loop, once the labels shown or hidden above can have
        // taken their place. The form is the timer's context, so closing it cancels the call; the
        // pointers cover widgets that go earlier.
        QTimer::singleShot(0, this, [this, field, error, message, named = !keys.isEmpty()]() {
            if (named && field)
                showErrorAtField(this, field, message);
            else if (error) {
                showErrorAtField(this, nullptr, {});
                revealWidget(error);
            }
        });
    }

    // Takes a snapshot of the form as typed, locked fields included and without trimming. The
    // checks and the request are both made from one such snapshot, so they cannot disagree.
    DecaFormInput input() const
    {
        DecaFormInput input;
        for (auto it = m_inputs.cbegin(); it != m_inputs.cend(); ++it)
            input.texts.insert(it.key(), it.value()->text());
        input.transportDate = m_date;
        input.parkingGuardedConfirmed = m_guarded && m_guarded->isChecked();
        input.revision = m_current.has_value();
        input.revisionReason = m_reason ? m_reason->toPlainText() : QString();
        return input;
    }

    // A guarded pointer, since the page can be destroyed while the dialog is still open.
    QPointer<DeCAPage> m_page;
    const QString m_shipmentRef;
    // Holds a version when the form is a revision. The form asks only whether it is set; its data
    // already came in through the prefill.
    const std::optional<QJsonObject> m_current;
    // Made once per form, so repeated attempts after a failure carry the same id. A manual issue
    // sends it.
    const QString m_requestId;
    QDate m_date;
    QMap<QString, QLineEdit *> m_inputs;
    // Has one entry more than m_inputs in a revision, the reason for the change.
    QMap<QString, QWidget *> m_frames;
    // The keys of the last report, kept because the date button is redrawn after it, whenever a
    // day is picked.
    QStringList m_invalid;
    bool m_reviewMissing = false;
    bool m_submitting = false;
    QScrollArea *m_scroll = nullptr;
    QPushButton *m_dateButton = nullptr;
    QCheckBox *m_guarded = nullptr;
    QPlainTextEdit *m_reason = nullptr;
    QLabel *m_reasonError = nullptr;
    QFrame *m_reviewBox = nullptr;
    QCheckBox *m_reviewed = nullptr;
    QLabel *m_reviewError = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_submit = nullptr;
};

// Checks the form, sends it and brings the page up to date. The tick is tested first, so a form
// without it shows that warning before any field is checked. After the wait both the form and the
// page may be gone, and each is guarded by itself.
QCoro::Task<> DecaIssueForm::submit()
{
    if (m_submitting)
        co_return;
    if (!m_reviewed->isChecked()) {
        setReviewMissing(true);
        QPointer<QScrollArea> scroll(m_scroll);
        QPointer<QWidget> box(m_reviewBox);
        // Deferred so that the message just shown is part of the box's height when it is scrolled
        // into view.
        QTimer::singleShot(0, this, [scroll, box]() {
            if (scroll && box)
                scroll->ensureWidgetVisible(box);
        });
        co_return;
    }
    // Wipes the marks of the previous attempt, so a field corrected since then is not still shown
    // as wrong.
    reportFields({}, {});
    m_error->hide();
    const DecaFormInput filled = input();
    if (const std::optional<DecaCheckFailure> failure = checkDecaForm(filled)) {
        reportFields(failure->keys, failure->message);
        co_return;
    }
    // A copy in the coroutine, because m_page belongs to the form and cannot be read once the form
    // is destroyed.
    QPointer<DeCAPage> page = m_page;
    if (!page)
        co_return;
    QJsonObject body { { QStringLiteral("fields"), decaIssueFields(filled) },
        { QStringLiteral("shipment_ref"), m_shipmentRef } };
    const DecaPaths paths = page->paths();
    if (page->manual) {
        body.insert(QStringLiteral("request_id"), m_requestId);
        // The member is named for the first issue only; later ones are reached through the root
        // id.
        if (!paths.rootId && page->memberId)
            body.insert(QStringLiteral("member_id"), *page->memberId);
    }
    if (m_current)
        body.insert(QStringLiteral("revision_reason"), filled.revisionReason.trimmed());
    QPointer<DecaIssueForm> guard(this);
    setSubmitting(true);
    page->setBusy(true);
    QuorvaneApi *const client = page->api;
    try {
        const QString issuePath = paths.issuePath();
        const QJsonObject answer = co_await client->post(issuePath, body);
        // The page has to know its root before refresh below, since paths() is built from it. With
        // an empty "root_id" and an "id" of "d7", the root becomes "d7". An answer with neither is
        // treated as a failed request and reported in the form.
        if (page && page->manual) {
            QString root = jsonText(answer.value(QStringLiteral("root_id")));
            if (root.isEmpty())
                root = jsonText(answer.value(QStringLiteral("id")));
            if (root.isEmpty())
                throw QuorvaneApiException(quorvane::tr("La respuesta del servidor no identifica el documento."));
            page->m_rootId = root;
        }
        // Closes the dialog before the reload, so it does not wait for the list. The form may be
        // destroyed by this, hence the second test of guard below.
        if (guard)
            closeOverlay(this, true);
        if (page)
            co_await page->refresh();
    } catch (const std::exception &failure) {
        // Only an API exception carries a detail to find the refused fields by; others are
        // searched by their text. With the form gone there is nowhere to show the failure, and it
        // is dropped.
        if (guard) {
            const auto *apiFailure = dynamic_cast<const QuorvaneApiException *>(&failure);
            const QString text = failureText(failure);
            const QStringList keys = decaRefusedKeys(
                apiFailure ? apiFailure->detail : std::nullopt, apiFailure ? apiFailure->message : text);
            reportFields(keys, decaRefusalMessage(UiStrings::serverError(text), keys));
        }
    }
    // Success and failure both arrive here. An early return after setSubmitting(true) would leave
    // the form and the page locked.
    if (guard)
        setSubmitting(false);
    if (page)
        page->setBusy(false);
}

// Opens the form for one shipment: as a revision if the page holds a document with that key,
// otherwise as a first issue. The reference is taken by value because the coroutine outlives the
// call that started it.
QCoro::Task<> DeCAPage::showIssueForm(QString shipmentRef)
{
    QPointer<DeCAPage> guard(this);
    std::optional<QJsonObject> current;
    for (const QJsonObject &version : m_documents)
        if (decaShipmentKey(version) == shipmentRef) {
            // Copied, as a refresh during the waits below can replace m_documents.
            current = version;
            break;
        }
    const DecaPaths paths = this->paths();
    QuorvaneApi *const client = api;
    // Read before the first wait: the page may be gone when the answers arrive.
    const bool manualForm = manual;
    DecaIssueForm::Prefill prefill;
    // On a trip the driver is locked from the start; on a manual page the draft's "driver_locked"
    // decides.
    prefill.driverLock = !manualForm;
    try {
        QString firstPath = paths.draftPath();
        // A revision starts from the data of the issued document, a first issue from the draft.
        // The draft is read in both cases, for the locks, the driver, the carrier and the storage
        // history.
        if (current)
            firstPath = paths.documentPath(jsonText(current->value(QStringLiteral("id")))) + QStringLiteral("/data");
        const QString draftPath = paths.draftPath();
        const QJsonObject first = co_await client->get(firstPath);
        // Without these fields there is nothing to fill in, so the form does not open. A draft
        // without fields is tolerated and counts as empty.
        if (!first.value(QStringLiteral("fields")).isObject())
            throw QuorvaneApiException(quorvane::tr("No se pudieron cargar los datos de la carta de porte."));
        prefill.fields = first.value(QStringLiteral("fields")).toObject();
        const QJsonObject draft = co_await client->get(draftPath);
        const QJsonObject draftFields = draft.value(QStringLiteral("fields")).toObject();
        prefill.storageHistory = jsonText(draft.value(QStringLiteral("storage_history_text")));
        prefill.carrierLock = present(draftFields, QStringLiteral("actual_carrier_name"));
        if (manualForm)
            prefill.driverLock = draft.value(QStringLiteral("driver_locked")).toBool();
        // A locked field cannot be corrected by hand, so the draft's value wins even when it is
        // missing: null then replaces the driver of the issued document.
        if (prefill.driverLock)
            for (const QString &key : driverKeys)
                prefill.fields.insert(
                    key, draftFields.value(key).isUndefined() ? QJsonValue(QJsonValue::Null) : draftFields.value(key));
        // Unlike the driver, a carrier value missing from the draft leaves the prefilled one in
        // place.
        for (const QString &key : carrierKeys)
            if (present(draftFields, key))
                prefill.fields.insert(key, draftFields.value(key));
    } catch (const std::exception &failure) {
        if (guard)
            setError(failureText(failure));
        co_return;
    }
    // The lines below read the page's own members, so they have to stay behind this test.
    if (!guard)
        co_return;
    for (const char *key : { "origin", "destination" })
        if (decaFieldText(prefill.fields, QLatin1String(key)).isEmpty() && !manual)
            prefill.fields.insert(QLatin1String(key), jsonText(trip.value(QLatin1String(key))));
    QString dateText = decaFieldText(prefill.fields, decaTransportDateKey);
    if (dateText.isEmpty())
        dateText = jsonText(trip.value(QStringLiteral("scheduled_at")));
    const std::optional<QDateTime> when = parseIsoDateTime(dateText);
    // The day is taken in local time: 23:30 UTC on 7 March is already 8 March one hour to the
    // east. A date that cannot be parsed falls back to today.
    prefill.transportDate = (when ? *when : Clock::now()).toLocalTime().date();

    auto *form = new DecaIssueForm(this, shipmentRef, current, prefill);
    DialogSpec spec;
    spec.content = form;
    co_await showDialog(this, spec);
}

} // namespace quorvane
