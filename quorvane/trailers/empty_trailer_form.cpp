/*
 * Builds a trailer form, keeps its state in members and sends it to the backend through
 * coroutines. Handlers change the members and then call render(), which copies them into the
 * widgets. A save takes one snapshot with inputs(), checks it locally, and hands the body to
 * saveInventory(), which either succeeds, shows a notice, asks in a dialog and posts again, or
 * throws back to save(). m_busy is the shared lock: it is raised before a save or a move suspends
 * and lowered when that ends, and it disables the inputs meanwhile. The form can be destroyed
 * during a wait, so each coroutine goes on through a QPointer or its own locals after a
 * suspension.
 */
#include "quorvane/trailers/empty_trailer_form.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/field_reveal.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/saved_business.h"
#include "quorvane/planning/saved_plate_field.h"
#include "quorvane/trailers/move_stock_trailer_page.h"
#include "quorvane/trailers/storage_location_picker.h"
#include "quorvane/trailers/trailer_glyphs.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/plain_text_limit.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace quorvane {

namespace {

QString text(const QJsonObject &record, const char *key)
{
    return jsonText(record.value(QLatin1String(key)));
}

// Reads a timestamp into local time, the form in which the appointments are kept, picked and
// compared with the clock. Text that does not parse gives no value, so the row then shows its
// optional placeholder.
std::optional<QDateTime> localTime(const QJsonObject &record, const char *key)
{
    const auto parsed = parseIsoDateTime(text(record, key));
    if (!parsed)
        return std::nullopt;
    return parsed->toLocalTime();
}

QLabel *redLine(const QString &value, bool semiBold = false)
{
    auto *label = plainLabel(value);
    // The value can hold text from a server record. Plain format keeps QLabel from detecting
    // markup in it and rendering it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;%2")
                             .arg(AppTheme::error.name(), semiBold ? QStringLiteral(" font-weight: 600;") : QString()));
    return label;
}

} // namespace

// Creates the widgets first, then fills them from the arguments and the record, and calls render()
// and load() last. That order matters because both use nearly every widget pointer without a null
// check.
EmptyTrailerForm::EmptyTrailerForm(QuorvaneApi *api, bool loaded, bool atDock, std::optional<QJsonObject> record,
    std::optional<QString> parkingName, std::optional<QString> parkingAddress, std::optional<QString> parkingPinId,
    QWidget *parent)
    : QWidget(parent), m_api(api), m_record(std::move(record)), m_loaded(loaded), m_atDock(atDock)
{
    setObjectName(QStringLiteral("emptyTrailerForm"));
    // An empty pin id counts as no place at all, so choiceId() never yields a bare prefix such as
    // "parking:" from this argument.
    if (parkingPinId && !parkingPinId->isEmpty())
        m_pinId = formPinId(*parkingPinId);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 0);
    const PageBar bar = makePageBar(this, QStringLiteral("emptyTrailerForm"), {}, PageBack::Labelled);
    m_pageTitle = bar.title;
    outer->addWidget(bar.widget);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *headingRow = new QHBoxLayout;
    headingRow->addWidget(new ParkingIcon(28));
    m_heading = plainLabel();
    QFont bold = m_heading->font();
    bold.setBold(true);
    bold = AppTheme::scaledFont(bold, 1.3);
    m_heading->setFont(bold);
    headingRow->addWidget(m_heading, 1);
    column->addLayout(headingRow);

    // The plate of a loaded or coupled record cannot be edited here, so a read-only line replaces
    // the saved plate field. Exactly one of m_fixedPlate and m_plate is created, and plateInput()
    // depends on that.
    const bool fixedPlate
        = m_record && (text(*m_record, "load_state") == QLatin1String("loaded") || coupledRecord(m_record));
    if (fixedPlate) {
        m_fixedPlate = lineField(column, "Matrícula", 24, QStringLiteral("trailerFormPlate"));
        m_fixedPlate->setReadOnly(true);
    } else {
        m_plate = new SavedPlateField(api, quorvane::tr("Matrícula"), QStringLiteral("trailer"));
        m_plate->setObjectName(QStringLiteral("trailerFormPlateField"));
        m_plate->input()->setObjectName(QStringLiteral("trailerFormPlate"));
        column->addWidget(m_plate);
    }
    m_title = lineField(column, "Título", TrailerStockLimits::title, QStringLiteral("trailerFormTitle"));
    m_titleCounter = plainLabel();
    m_titleCounter->setAlignment(Qt::AlignRight);
    m_titleCounter->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
    column->addWidget(m_titleCounter);
    // textChanged also fires for setText(), so the counter follows values set by code as well as
    // typing. With 5 characters entered, the text is "5/" followed by the limit.
    connect(m_title, &QLineEdit::textChanged, this, [this](const QString &value) {
        m_titleCounter->setText(QStringLiteral("%1/%2").arg(value.size()).arg(TrailerStockLimits::title));
    });
    auto *descriptionLabel = plainLabel();
    // The pair keeps the untranslated key next to its label, so render() can translate it again
    // after a language change. The key is held as a bare pointer and must therefore be a string
    // literal.
    m_labels << qMakePair(descriptionLabel, "Descripción (opcional)");
    column->addWidget(descriptionLabel);
    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("trailerFormDescription"));
    m_description->setTabChangesFocus(true);
    m_description->setFixedHeight(m_description->fontMetrics().lineSpacing() * 3 + 16);
    // QPlainTextEdit has no maximum length of its own, so the limit is applied again on each
    // change.
    connect(m_description, &QPlainTextEdit::textChanged, this,
        [this]() { capPlainText(m_description, TrailerStockLimits::description); });
    column->addWidget(m_description);

    // The empty / loaded chips of an edited trailer that is not loaded.
    m_modeChips = new QWidget;
    auto *chips = new QHBoxLayout(m_modeChips);
    chips->setContentsMargins(0, 0, 0, 0);
    m_emptyChip = chipButton(new QPushButton);
    m_emptyChip->setObjectName(QStringLiteral("trailerFormEmptyChip"));
    m_loadedChip = chipButton(new QPushButton);
    m_loadedChip->setObjectName(QStringLiteral("trailerFormLoadedChip"));
    for (QPushButton *chip : { m_emptyChip, m_loadedChip }) {
        chip->setCheckable(true);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    connect(m_emptyChip, &QPushButton::clicked, this, [this]() { setLoaded(false); });
    connect(m_loadedChip, &QPushButton::clicked, this, [this]() { setLoaded(true); });
    // The chips appear only when an existing record is edited and is not loaded yet. A new trailer
    // keeps the mode passed to the constructor, and a loaded record cannot be turned back into an
    // empty one here.
    m_modeChips->setVisible(m_record && text(*m_record, "load_state") != QLatin1String("loaded"));
    column->addWidget(m_modeChips);

    // Loading and unloading.
    m_loadedSections = new QWidget;
    auto *sections = new QVBoxLayout(m_loadedSections);
    sections->setContentsMargins(0, 0, 0, 0);
    // Both halves are built by the same code, loading first and unloading second. The handlers
    // capture the flag and the widget pointers by value, since these locals are gone once the pass
    // ends; the last step stores the pointers in the matching members.
    for (const bool unloading : { false, true }) {
        auto *heading = plainLabel();
        heading->setFont(bold);
        sections->addWidget(heading);
        auto *business = new SavedBusinessField(api, quorvane::tr("Nombre de la empresa / almacén"));
        business->input()->setMaxLength(TrailerStockLimits::name);
        business->input()->setObjectName(
            unloading ? QStringLiteral("trailerFormUnloadingName") : QStringLiteral("trailerFormLoadingName"));
        sections->addWidget(business);
        QLineEdit *address = lineField(sections, "Dirección", TrailerStockLimits::name,
            unloading ? QStringLiteral("trailerFormUnloadingAddress") : QStringLiteral("trailerFormLoadingAddress"));
        QLineEdit *tax = lineField(sections, "CIF/NIF (opcional)", TrailerStockLimits::taxId,
            unloading ? QStringLiteral("trailerFormUnloadingTax") : QStringLiteral("trailerFormLoadingTax"));
        auto *row = new QHBoxLayout;
        auto *time = outlinedButton(new QPushButton);
        time->setObjectName(
            unloading ? QStringLiteral("trailerFormUnloadingAt") : QStringLiteral("trailerFormLoadingAt"));
        time->setIcon(themedIcon(QStringLiteral("event_available"), AppTheme::primary));
        auto *clear = new QToolButton;
        clear->setObjectName(time->objectName() + QStringLiteral("Clear"));
        clear->setIcon(themedIcon(QStringLiteral("close"), AppTheme::textSecondary));
        styleBarButton(clear);
        row->addWidget(time, 1);
        row->addWidget(clear);
        sections->addLayout(row);
        connect(time, &QPushButton::clicked, this, [this, unloading]() { chooseInventoryAppointment(unloading); });
        connect(clear, &QToolButton::clicked, this, [this, unloading]() { clearAppointment(unloading); });
        // Picking a saved business remembers its id and fills in its address and tax id. setText()
        // does not emit textEdited, so the handler below does not drop the id that was just
        // stored.
        connect(business, &SavedBusinessField::selected, this, [this, unloading, address, tax](const QJsonObject &b) {
            (unloading ? m_unloadingBusinessId : m_loadingBusinessId) = jsonText(b.value(QStringLiteral("id")));
            address->setText(jsonText(b.value(QStringLiteral("address"))));
            tax->setText(jsonText(b.value(QStringLiteral("tax_id"))));
        });
        connect(business, &SavedBusinessField::cleared, this,
            [this, unloading]() { (unloading ? m_unloadingBusinessId : m_loadingBusinessId).reset(); });
        // Typing over the address or tax id breaks the link to the saved business, because the id
        // would no longer describe what the form shows. Only edits by the user count here.
        for (QLineEdit *typed : { address, tax })
            connect(typed, &QLineEdit::textEdited, this,
                [this, unloading]() { (unloading ? m_unloadingBusinessId : m_loadingBusinessId).reset(); });
        if (unloading) {
            m_unloadingHeading = heading;
            m_unloadingName = business;
            m_unloadingAddress = address;
            m_unloadingTax = tax;
            m_unloadingTime = time;
            m_unloadingClear = clear;
        } else {
            m_loadingHeading = heading;
            m_loadingName = business;
            m_loadingAddress = address;
            m_loadingTax = tax;
            m_loadingTime = time;
            m_loadingClear = clear;
        }
    }
    column->addWidget(m_loadedSections);

    // The picker stores a plain callback, which Qt does not disconnect when the form is destroyed
    // as it would a connection with a context object. The guarded pointer makes a late call do
    // nothing.
    QPointer<EmptyTrailerForm> guard(this);
    // Starts with an empty list; render() passes in m_choices, which load() fills.
    m_picker = new StorageLocationPicker({}, choiceId(), true, true, [guard](QJsonObject choice) {
        if (guard)
            guard->chooseLocation(choice);
    });
    // An edited record keeps its place: the picker is hidden, and the parking name and address
    // become read-only further down.
    m_picker->setVisible(!m_record);
    column->addWidget(m_picker);

    m_dockBox = new QWidget;
    auto *dockColumn = new QVBoxLayout(m_dockBox);
    dockColumn->setContentsMargins(0, 0, 0, 0);
    m_dock = lineField(dockColumn, "Muelle (obligatorio)", TrailerStockLimits::dock, QStringLiteral("trailerFormDock"));
    column->addWidget(m_dockBox);
    m_parkingName
        = lineField(column, "Nombre del parking", TrailerStockLimits::name, QStringLiteral("trailerFormParkingName"));
    m_parkingAddress = lineField(
        column, "Dirección del parking", TrailerStockLimits::name, QStringLiteral("trailerFormParkingAddress"));
    // A parking typed by hand is no longer the chosen pin, so the id is dropped and the picker
    // loses its selection. chooseLocation() fills the same fields with setText(), which does not
    // emit textEdited and so leaves its pin in place.
    for (QLineEdit *typed : { m_parkingName, m_parkingAddress })
        connect(typed, &QLineEdit::textEdited, this, [this]() {
            m_pinId.reset();
            m_picker->setSelectedId(choiceId());
        });

    m_noticeBox = new QFrame;
    m_noticeBox->setObjectName(QStringLiteral("trailerStockNotice"));
    auto *noticeColumn = new QVBoxLayout(m_noticeBox);
    noticeColumn->setContentsMargins(0, 4, 0, 4);
    m_noticeLines = new QVBoxLayout;
    noticeColumn->addLayout(m_noticeLines);
    m_noticeMove = outlinedButton(new QPushButton);
    m_noticeMove->setObjectName(QStringLiteral("trailerStockNoticeMove"));
    m_noticeMove->setIcon(themedIcon(QStringLiteral("arrow_forward"), AppTheme::primary));
    connect(m_noticeMove, &QPushButton::clicked, this, [this]() { moveExistingStock(); });
    noticeColumn->addWidget(m_noticeMove, 0, Qt::AlignLeft);
    column->addWidget(m_noticeBox);
    m_offerMove = outlinedButton(new QPushButton);
    m_offerMove->setObjectName(QStringLiteral("trailerFormMoveOffer"));
    m_offerMove->setIcon(themedIcon(QStringLiteral("arrow_forward"), AppTheme::primary));
    connect(m_offerMove, &QPushButton::clicked, this, [this]() { moveExistingStock(); });
    column->addWidget(m_offerMove, 0, Qt::AlignLeft);
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("trailerFormError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    column->addWidget(m_errorLabel);
    m_save = outlinedButton(new QPushButton);
    m_save->setObjectName(QStringLiteral("trailerFormSave"));
    m_save->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
    connect(m_save, &QPushButton::clicked, this, [this]() { save(); });
    column->addWidget(m_save);

    m_form = new FormLayout({ new SoftCard(content) });
    outer->addWidget(m_form, 1);

    // Opening values.
    m_parkingName->setText(parkingName.value_or(QString()));
    m_parkingAddress->setText(parkingAddress.value_or(QString()));
    if (m_record) {
        const QJsonObject &r = *m_record;
        m_dock->setText(text(r, "dock"));
        // The record overrules the atDock argument. Either sign is enough: a record of another
        // storage kind that still has dock "12" is treated as being at a dock.
        m_atDock = text(r, "storage_kind") == QLatin1String("dock") || !m_dock->text().isEmpty();
        plateInput()->setText(text(r, "trailer_plate"));
        // A record without a title shows its plate as the title, so the title field is not blank
        // for a trailer that has a plate.
        m_title->setText(text(r, "title").isEmpty() ? text(r, "trailer_plate") : text(r, "title"));
        m_description->setPlainText(text(r, "description"));
        m_loadingTax->setText(text(r, "loading_tax_id"));
        m_unloadingTax->setText(text(r, "unloading_tax_id"));
        m_loadingName->input()->setText(text(r, "loading_company"));
        m_loadingAddress->setText(text(r, "trip_origin"));
        m_unloadingName->input()->setText(text(r, "unloading_company"));
        m_unloadingAddress->setText(text(r, "trip_destination"));
        m_loadingAt = localTime(r, "loading_at");
        m_unloadingAt = localTime(r, "unloading_at");
        m_parkingName->setReadOnly(true);
        m_parkingAddress->setReadOnly(true);
    }
    // Needed for a new form: its title was never changed, so textChanged has not fired and the
    // counter would stay blank instead of starting at 0.
    m_titleCounter->setText(QStringLiteral("%1/%2").arg(m_title->text().size()).arg(TrailerStockLimits::title));
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();
    // A QCoro task starts at once and goes on after its handle is dropped, so nothing has to keep
    // it. render() has already run, which lets the form show its loading state while the places
    // are being read.
    load();
}

// Adds a label and an input to the column and returns the input, which Qt's parent ownership keeps
// alive once the column belongs to a widget. The label stays without text until render()
// translates its key. The limit applies to typing and to setText() alike.
QLineEdit *EmptyTrailerForm::lineField(QVBoxLayout *column, const char *labelKey, int maxLength, const QString &name)
{
    auto *label = plainLabel();
    m_labels << qMakePair(label, labelKey);
    column->addWidget(label);
    auto *input = new QLineEdit;
    input->setObjectName(name);
    input->setMaxLength(maxLength);
    label->setBuddy(input);
    column->addWidget(input);
    return input;
}

QLineEdit *EmptyTrailerForm::plateInput() const
{
    return m_plate ? m_plate->input() : m_fixedPlate;
}

QLineEdit *EmptyTrailerForm::companyInput(bool unloading) const
{
    return (unloading ? m_unloadingName : m_loadingName)->input();
}

// The prefix follows m_atDock, so the same pin has two ids: pin "7" gives "dock:7" at a dock and
// "parking:7" otherwise. Whoever changes m_atDock or m_pinId must pass the new id to the picker,
// which render() does.
std::optional<QString> EmptyTrailerForm::choiceId() const
{
    if (!m_pinId)
        return std::nullopt;
    return (m_atDock ? QStringLiteral("dock:") : QStringLiteral("parking:")) + *m_pinId;
}

// Copies the raw texts without trimming them, together with the ids and times that have no input
// of their own. render(), save() and saveInventory() all read the form through this snapshot, so a
// new field has to be added here to reach the request.
TrailerFormInputs EmptyTrailerForm::inputs() const
{
    TrailerFormInputs in;
    in.loaded = m_loaded;
    in.atDock = m_atDock;
    in.record = m_record;
    in.plate = plateInput()->text();
    in.title = m_title->text();
    in.description = m_description->toPlainText();
    in.dock = m_dock->text();
    in.parkingName = m_parkingName->text();
    in.parkingAddress = m_parkingAddress->text();
    in.loadingName = companyInput(false)->text();
    in.loadingAddress = m_loadingAddress->text();
    in.loadingTaxId = m_loadingTax->text();
    in.unloadingName = companyInput(true)->text();
    in.unloadingAddress = m_unloadingAddress->text();
    in.unloadingTaxId = m_unloadingTax->text();
    in.loadingBusinessId = m_loadingBusinessId;
    in.unloadingBusinessId = m_unloadingBusinessId;
    in.loadingAt = m_loadingAt;
    in.unloadingAt = m_unloadingAt;
    in.pinId = m_pinId;
    return in;
}

// Can be called after any state change, since it works only from the members and the current
// inputs. It sets no text in the editable fields, so what the user has typed survives it.
void EmptyTrailerForm::render()
{
    for (const auto &[label, key] : m_labels)
        label->setText(quorvane::tr(QString::fromUtf8(key)));
    m_pageTitle->setText(m_record ? quorvane::tr("Editar datos") : quorvane::tr("Añadir remolque"));
    m_heading->setText(quorvane::tr("Datos del remolque"));
    m_emptyChip->setText(quorvane::tr("Vacío"));
    m_loadedChip->setText(quorvane::tr("Cargado"));
    m_emptyChip->setChecked(!m_loaded);
    m_loadedChip->setChecked(m_loaded);
    m_loadedSections->setVisible(m_loaded);
    m_loadingHeading->setText(quorvane::tr("Carga"));
    m_unloadingHeading->setText(quorvane::tr("Descarga"));
    // The time goes through its ISO UTC text because depositTime() takes a JSON value like those
    // in a record. The clear button shows only while there is a time to clear.
    const auto appointmentRow = [this](QPushButton *button, QToolButton *clear, const std::optional<QDateTime> &at) {
        button->setText(at ? depositTime(QJsonValue(isoUtcWithMs(*at))) : quorvane::tr("Fecha y hora (opcional)"));
        clear->setVisible(at.has_value());
        clear->setToolTip(plainToolTip(quorvane::tr("Borrar")));
        button->setEnabled(!m_busy);
        clear->setEnabled(!m_busy);
    };
    appointmentRow(m_loadingTime, m_loadingClear, m_loadingAt);
    appointmentRow(m_unloadingTime, m_unloadingClear, m_unloadingAt);
    m_picker->setChoices(m_choices);
    m_picker->setSelectedId(choiceId());
    m_picker->setFlags(!m_busy, m_loading);
    // Worked out from a fresh snapshot, so the dock field follows the mode and the place chosen at
    // that moment.
    m_dockBox->setVisible(trailerDockShown(inputs()));

    // Every input is disabled while a save or a move runs.
    const QList<QWidget *> inputsToLock { m_title, m_description, m_emptyChip, m_loadedChip, m_loadingName,
        m_unloadingName, m_loadingAddress, m_loadingTax, m_unloadingAddress, m_unloadingTax, m_dock, m_parkingName,
        m_parkingAddress, m_noticeMove, m_offerMove, m_save };
    for (QWidget *w : inputsToLock)
        w->setEnabled(!m_busy);
    // Handled apart from the list because m_plate is null when the plate is fixed. The fixed plate
    // is read-only already and needs no lock.
    if (m_plate)
        m_plate->setEnabled(!m_busy);

    // The stock notice.
    while (QLayoutItem *item = m_noticeLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_notice) {
        m_noticeLines->addWidget(redLine(registeredPosition(*m_notice, plateInput()->text()), true));
        for (const QString &line : stockNoticeLines(*m_notice))
            m_noticeLines->addWidget(redLine(line));
    }
    m_noticeBox->setVisible(m_notice.has_value());
    m_noticeMove->setText(quorvane::tr("Mover a este parking"));
    // Moving needs a destination, so the button stays hidden until a pin is chosen, even while the
    // notice itself is shown. The same holds for the other move button below.
    m_noticeMove->setVisible(m_notice && m_pinId);
    m_offerMove->setText(quorvane::tr("Mover remolque"));
    m_offerMove->setVisible(m_moveOffer && m_pinId);
    m_errorLabel->setText(m_error.isEmpty() ? QString() : UiStrings::serverError(m_error));
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_save->setText(m_busy ? quorvane::tr("Guardando…")
            : m_loaded     ? quorvane::tr("Guardar en cargados")
                           : quorvane::tr("Guardar en disponibles"));
}

// Reads the possible places and finds out whether the pin the form was opened with needs a dock. A
// failure leaves m_choices as it was and shows the error; the parking fields of a new trailer can
// still be typed.
QCoro::Task<> EmptyTrailerForm::load()
{
    QPointer<EmptyTrailerForm> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        QCoro::Task<QList<QJsonObject>> reading = stockMoveDestinations(api);
        QList<QJsonObject> choices = co_await std::move(reading);
        if (!self)
            co_return;
        self->m_choices = std::move(choices);
        if (self->m_pinId) {
            // Pin ids compare by their text form: the backend may send them as numbers.
            QList<QJsonObject> matching;
            for (const QJsonObject &choice : self->m_choices)
                if (jsonText(choice.value(QStringLiteral("pin_id"))) == *self->m_pinId)
                    matching << choice;
            // Only a single match decides. If pin "7" is listed once with requires_dock true, its
            // choice id turns from "parking:7" into "dock:7"; if it is listed twice or not at all,
            // m_atDock keeps its value. Only a JSON true counts, not the text "true".
            if (matching.size() == 1)
                self->m_atDock = matching.first().value(QStringLiteral("requires_dock")) == QJsonValue(true);
        }
        self->m_error.clear();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        self->m_error = failureText(error);
    }
    // Reached after success and after failure alike, so the loading state ends in both cases.
    self->m_loading = false;
    self->render();
}

// Takes over the place picked in the list. The dock text belonged to the previous place and the
// notice to an earlier attempt, so both are cleared before the form is drawn again.
void EmptyTrailerForm::chooseLocation(const QJsonObject &choice)
{
    m_pinId = jsonText(choice.value(QStringLiteral("pin_id")));
    m_atDock = choice.value(QStringLiteral("requires_dock")) == QJsonValue(true);
    m_parkingName->setText(jsonText(choice.value(QStringLiteral("title"))));
    m_parkingAddress->setText(jsonText(choice.value(QStringLiteral("address"))));
    m_dock->clear();
    m_notice.reset();
    m_error.clear();
    render();
}

void EmptyTrailerForm::setLoaded(bool loaded)
{
    if (!m_busy && m_record && text(*m_record, "load_state") != QLatin1String("loaded"))
        m_loaded = loaded;
    // Runs even when the mode did not change: a checkable button toggles itself on a click, so
    // clicking the active chip would otherwise leave it unchecked.
    render();
}

void EmptyTrailerForm::clearAppointment(bool unloading)
{
    if (m_busy)
        return;
    (unloading ? m_unloadingAt : m_loadingAt).reset();
    render();
}

// Asks for a date and then a time. Cancelling either one leaves the stored appointment as it was,
// because nothing is written before both answers are in.
QCoro::Task<> EmptyTrailerForm::chooseInventoryAppointment(bool unloading)
{
    if (m_busy)
        co_return;
    QPointer<EmptyTrailerForm> self(this);
    std::optional<QDateTime> start = unloading ? m_unloadingAt : m_loadingAt;
    // An unset unloading time starts from the loading time. With loading on 3 May at 08:30, the
    // unloading pickers open on 3 May and 08:30; with neither set, they open on the current local
    // time.
    if (!start && unloading)
        start = m_loadingAt;
    const QDateTime from = start ? *start : Clock::now().toLocalTime();
    QCoro::Task<std::optional<QDate>> picking = pickDate(this, from.date(), QDate(2000, 1, 1), QDate(2101, 1, 1));
    const std::optional<QDate> day = co_await std::move(picking);
    if (!self || !day)
        co_return;
    // Seconds are dropped both in the proposal and in the stored value, so 14:37:52 is offered as
    // 14:37. The parent comes from self because the form may have changed or gone while the date
    // was being picked.
    QCoro::Task<std::optional<QTime>> timing = pickTime(self.data(), QTime(from.time().hour(), from.time().minute()));
    const std::optional<QTime> time = co_await std::move(timing);
    if (!self || !time)
        co_return;
    (unloading ? self->m_unloadingAt : self->m_loadingAt)
        = QDateTime(*day, QTime(time->hour(), time->minute()), Qt::LocalTime);
    self->render();
}

// Pops only while this form is the current page; otherwise the pop would close a different page
// and give it this form's result.
void EmptyTrailerForm::closeWith(bool saved)
{
    if (Navigator *navigator = Navigator::of(this); navigator && navigator->isCurrent(this))
        navigator->pop(saved);
}

// The plate maps to whichever of its two inputs exists, and the unloading time to its button, as
// it has no text input. A field that is not listed gives null.
QWidget *EmptyTrailerForm::issueField(TrailerFormField field) const
{
    using F = TrailerFormField;
    switch (field) {
    case F::Dock:
        return m_dock;
    case F::Plate:
        return plateInput();
    case F::Title:
        return m_title;
    case F::LoadingName:
        return companyInput(false);
    case F::LoadingAddress:
        return m_loadingAddress;
    case F::UnloadingName:
        return companyInput(true);
    case F::UnloadingAddress:
        return m_unloadingAddress;
    case F::UnloadingTime:
        return m_unloadingTime;
    }
    return nullptr;
}

// Can be started by the button and by Enter, so the busy check is what keeps a second request from
// going out while the first one runs. The snapshot is taken before the form is locked, and both
// the local check and the body use it.
QCoro::Task<> EmptyTrailerForm::save()
{
    if (m_busy)
        co_return;
    const TrailerFormInputs in = inputs();
    // A field to correct shows its message right under it, brought into view with the focus.
    if (const auto issue = trailerSaveIssue(in)) {
        m_error.clear();
        render();
        showErrorAtField(m_form, issueField(issue->field), issue->message);
        co_return;
    }
    // The local check passed, so a message left under a field by an earlier attempt is removed.
    showErrorAtField(m_form, nullptr, {});
    QPointer<EmptyTrailerForm> self(this);
    m_busy = true;
    m_error.clear();
    m_notice.reset();
    m_moveOffer = false;
    render();
    std::optional<QJsonObject> failedDetail;
    QString failure;
    bool failed = false;
    try {
        QCoro::Task<bool> saving = saveInventory(trailerStockBody(in));
        const bool saved = co_await std::move(saving);
        if (!self)
            co_return;
        // False is not an error: either the notice is already on screen or the user declined the
        // dialog. Control then falls through to the end, which only unlocks the form.
        if (saved) {
            self->m_busy = false;
            self->closeWith(true);
            co_return;
        }
    } catch (const QuorvaneApiException &error) {
        // The handlers only note what happened in locals. The form is touched after the check
        // below, since it may have been destroyed while the request ran.
        failed = true;
        failedDetail = error.detail;
        failure = error.toString();
    } catch (const std::exception &error) {
        failed = true;
        failure = failureText(error);
    }
    if (!self)
        co_return;
    if (failed) {
        const QString code = failedDetail ? text(*failedDetail, "code") : QString();
        // saveInventory() shows a parked conflict of the first request itself, so this case comes
        // from the second request, sent after a confirmation.
        if (code == StockConflict::parked) {
            self->showStockPosition(*failedDetail);
        } else {
            self->m_error = failure;
            // A coupled conflict arrives here when an empty trailer was being saved, or when the
            // confirmed request was refused for that reason again. The move is then offered next
            // to the error text.
            self->m_moveOffer = code == StockConflict::coupled;
        }
    }
    self->m_busy = false;
    self->render();
}

// Returns true once a request succeeds and false when the conflict was shown or declined; other
// failures are thrown to save(). The request and the mode are read before the first wait, so they
// belong to the same state of the form as the body.
QCoro::Task<bool> EmptyTrailerForm::saveInventory(QJsonObject body)
{
    QPointer<EmptyTrailerForm> self(this);
    QPointer<QuorvaneApi> api = m_api;
    const StockRequest request = trailerStockRequest(inputs());
    const bool loadedMode = m_loaded;
    if (!api)
        throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
    std::optional<QJsonObject> detail;
    std::exception_ptr refusal;
    try {
        if (request.method == "PATCH") {
            QCoro::Task<QJsonObject> sending = api->patch(request.path, body);
            co_await std::move(sending);
        } else {
            QCoro::Task<QJsonObject> sending = api->post(request.path, body);
            co_await std::move(sending);
        }
        co_return true;
    } catch (const QuorvaneApiException &error) {
        // C++ does not allow co_await inside a catch handler, and the dialog has to be awaited.
        // The exception is therefore kept here and dealt with after the block.
        detail = error.detail;
        refusal = std::current_exception();
    }
    const QString code = detail ? text(*detail, "code") : QString();
    if (code == StockConflict::parked) {
        if (self)
            self->showStockPosition(*detail);
        co_return false;
    }
    // Only a loaded trailer refused as coupled or kept in the empty stock can be confirmed. For an
    // empty trailer with the same coupled code, or once the form or the API object is gone, the
    // kept exception goes on to save(). It is set by now, since a success has already returned.
    if (!loadedMode || !self || !api || (code != StockConflict::coupled && code != StockConflict::empty))
        std::rethrow_exception(refusal);
    QCoro::Task<bool> asking = self->confirmConflict(*detail);
    const bool confirmed = co_await std::move(asking);
    // The API object is checked again because the dialog may stay open for long. The form is not
    // needed any more: the second request uses only locals.
    if (!confirmed || !api)
        co_return false;
    // Goes out as a POST to the loaded trailers even if the first request was a PATCH. It stands
    // outside the try block, so a second refusal goes straight to save() and does not open another
    // dialog.
    QCoro::Task<QJsonObject> resending
        = api->post(QStringLiteral("/loaded-trailers"), stockConflictResend(body, *detail));
    co_await std::move(resending);
    co_return true;
}

// Builds one of two dialogs from the conflict code: coupled, or anything else, which its caller
// limits to the empty stock. The plate and parking name are read from the inputs, which are locked
// during the save and so still match the body being sent.
QCoro::Task<bool> EmptyTrailerForm::confirmConflict(QJsonObject detail)
{
    const bool coupled = text(detail, "code") == StockConflict::coupled;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    DialogSpec spec;
    if (coupled) {
        spec.title = quorvane::tr("Confirmar remolque cargado en parking");
        auto *label = plainLabel(coupledConfirmText(detail, m_parkingName->text()));
        label->setObjectName(QStringLiteral("stockConflictText"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        // The scroll area keeps a long explanation from stretching the dialog, and resizing the
        // label with it lets the text wrap to the available width.
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(label);
        scroll->setMinimumWidth(420);
        column->addWidget(scroll);
        spec.buttons = { DialogButton { quorvane::tr("Cancelar"), false, false },
            DialogButton { quorvane::tr("Sí, dejar cargado en parking"), true, true } };
    } else {
        spec.title = quorvane::tr("Confirmar");
        for (const QString &line : emptyConfirmRedLines(detail, plateInput()->text()))
            column->addWidget(redLine(line));
        auto *question = plainLabel(emptyConfirmQuestion(m_parkingName->text()));
        question->setObjectName(QStringLiteral("stockConflictText"));
        question->setTextFormat(Qt::PlainText);
        question->setWordWrap(true);
        column->addWidget(question);
        spec.buttons = { DialogButton { quorvane::tr("Cancelar"), false, false },
            DialogButton { quorvane::tr("Sí, registrar cargado"), true, true } };
    }
    spec.content = content;
    // Shown while the save runs: only its buttons close it.
    spec.dismissible = false;
    QCoro::Task<QVariant> showing = showDialog(this, spec);
    const QVariant answer = co_await std::move(showing);
    // Only an explicit true is consent; another answer counts as a refusal.
    co_return answer == QVariant(true);
}

// Replaces the error text with the notice, so the two are not shown together. It does not unlock
// the form: when called during a save, save() lowers m_busy afterwards and draws the form again.
void EmptyTrailerForm::showStockPosition(const QJsonObject &detail)
{
    m_error.clear();
    m_notice = detail;
    render();
    QPointer<EmptyTrailerForm> self(this);
    // After the layout of the next frame: scroll the notice to the middle of the view, leaving the focus alone.
    QTimer::singleShot(0, this, [self]() {
        // The form may have been destroyed, or the notice cleared, before the timer fires.
        if (!self || !self->m_notice)
            return;
        QScrollBar *bar = self->m_form->verticalScrollBar();
        const QPoint at = self->m_noticeBox->mapTo(self->m_form->widget(), QPoint(0, 0));
        // Puts the middle of the notice at the middle of the view, within the scroll range. A
        // notice at 600 that is 100 high, in a view of 400, gives 600 + 50 - 200 = 450; with a
        // maximum of 380 the result is 380.
        const int target = qBound(bar->minimum(),
            at.y() + self->m_noticeBox->height() / 2 - self->m_form->viewport()->height() / 2, bar->maximum());
        auto *animation = new QPropertyAnimation(bar, "value", self.data());
        animation->setDuration(200);
        animation->setEndValue(target);
        // The animation starts from the bar's current value, as no start value is set, and deletes
        // itself when it ends.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

QCoro::Task<> EmptyTrailerForm::moveExistingStock()
{
    // The pin is checked here as well, because typing a parking name drops it without drawing the
    // form again, so a move button may still be visible.
    if (m_busy || !m_pinId)
        co_return;
    QPointer<EmptyTrailerForm> self(this);
    m_busy = true;
    render();
    // The page gets a small record holding only the trimmed plate, along with the chosen place and
    // the dock text as its destination.
    auto *page = new MoveStockTrailerPage(m_api,
        QJsonObject { { QStringLiteral("trailer_plate"), plateInput()->text().trimmed() } }, choiceId(),
        m_dock->text());
    QCoro::Task<QVariant> moving = Navigator::pushOver(this, page);
    const QVariant result = co_await std::move(moving);
    if (!self)
        co_return;
    self->m_busy = false;
    // A result that is neither invalid nor null counts as a finished move, whatever its content,
    // and closes this form with true. Leaving the page without a result unlocks the form with its
    // inputs intact.
    if (result.isValid() && !result.isNull()) {
        self->closeWith(true);
        co_return;
    }
    self->render();
}

void EmptyTrailerForm::keyPressEvent(QKeyEvent *event)
{
    // The key arrives here only if the focused child did not accept it. The description uses Enter
    // for a new line, so it does not save from there, while a single-line field passes it on.
    // save() ignores repeated presses while it is busy.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        save();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
