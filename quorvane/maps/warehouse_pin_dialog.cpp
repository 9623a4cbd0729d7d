/*
 * Shows a form to create or edit a place on the map and sends it to the backend. The constructor
 * builds just the widgets the member's rights allow, so other methods test a pointer before using
 * a field that may not exist. Typed text lives in the widgets; kind, position, zone, role, linked
 * facility and photo live in members, from which render() redraws. save() checks the input, stores
 * the place, sends a changed photo in a second request and closes with the position. The
 * coroutines test a QPointer to the dialog when they resume, because it can be destroyed while
 * they wait.
 */
#include "quorvane/maps/warehouse_pin_dialog.h"

#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/json_values.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/maps/facility_areas_page.h"
#include "quorvane/maps/pin_helpers.h"
#include "quorvane/maps/zone_editor_page.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/media/image_decoding.h"
#include "quorvane/planning/address_field.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/field_reveal.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// Null, absent and empty values all give nullopt, so an id or role loaded through this is either
// unset or has text. save() relies on that to tell an answer with a usable id from one without.
std::optional<QString> textOf(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    const QString text = jsonText(value);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// The label starts without text and parent: retranslate() or render() fills it in, and the layout
// it is added to gives it its parent.
QLabel *fieldLabel()
{
    auto *label = plainLabel();
    label->setStyleSheet(QStringLiteral("color: #33475B; font-size: 12px;"));
    label->setWordWrap(true);
    return label;
}

} // namespace

WarehousePinDialog::WarehousePinDialog(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("warehousePinDialog"));
    setAutoFillBackground(true);
    // The place's own kind wins; the kind from the options is used for a new place or for one
    // whose record has no kind text.
    m_kind = m_options.pin ? m_options.pin->value(QStringLiteral("kind")).toString() : QString();
    if (m_kind.isEmpty())
        m_kind = m_options.kind;
    // The position is taken from the options when editing too: the lat and lng of the place's
    // record are not read here, so the caller has to pass them.
    m_position = m_options.position;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageBar bar = makePageBar(this, QStringLiteral("warehousePin"));
    m_title = bar.title;
    // Leaving by the bar is the cancel action.
    bar.back->disconnect();
    // cancel() ignores the click while a save is running and, after a save whose photo failed,
    // still hands back the stored position. The bar's own handler would do neither.
    connect(bar.back, &QToolButton::clicked, this, &WarehousePinDialog::cancel);
    outer->addWidget(bar.widget);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop); // the form's column centred in a wide window
    auto *content = new QWidget;
    m_form = content;
    content->setMaximumWidth(640);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Without this right the kind, other names, photo and zone widgets are not built. Their
    // pointers are tested wherever they are used, and a new use needs the same test.
    const bool full = m_options.canEditPins;
    if (full) {
        m_kindLabel = fieldLabel();
        column->addWidget(m_kindLabel);
        m_kindBox = new QComboBox;
        m_kindBox->setObjectName(QStringLiteral("pinKind"));
        // The entries get their words by index in retranslate(), and render() selects index 1 for
        // a parking. A new or moved entry has to be changed in those places too; the stored value
        // is the item data, not the shown word.
        m_kindBox->addItem(QString(), QStringLiteral("warehouse"));
        m_kindBox->addItem(QString(), QStringLiteral("parking"));
        // activated is emitted for a choice by the user, not for setCurrentIndex(). render() sets
        // the index itself, so a signal for index changes would call setKind() and render() again
        // from inside render().
        connect(m_kindBox, &QComboBox::activated, this,
            [this](int index) { setKind(m_kindBox->itemData(index).toString()); });
        column->addWidget(m_kindBox);
    }
    m_nameLabel = fieldLabel();
    column->addWidget(m_nameLabel);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("pinName"));
    column->addWidget(m_name);
    if (full) {
        m_aliasesLabel = fieldLabel();
        column->addWidget(m_aliasesLabel);
        m_aliases = new QPlainTextEdit;
        m_aliases->setObjectName(QStringLiteral("pin-alternate-names"));
        // Tab moves on to the next field here instead of writing a tab character into the names.
        m_aliases->setTabChangesFocus(true);
        m_aliases->setMinimumHeight(2 * fontMetrics().lineSpacing() + 12);
        m_aliases->setMaximumHeight(5 * fontMetrics().lineSpacing() + 12);
        column->addWidget(m_aliases);
        m_aliasesNote = fieldLabel();
        m_aliasesNote->setStyleSheet(QStringLiteral("color: #607D8B; font-size: 11px;"));
        column->addWidget(m_aliasesNote);
    }
    if (!detailsOnly()) {
        m_address = new AddressField(m_options.api);
        m_address->setObjectName(QStringLiteral("pinAddress"));
        m_address->input()->setText(m_options.initialAddress);
        // Choosing a suggestion moves the place, but only when both coordinates are numbers;
        // otherwise the old position stays. Text typed without choosing a suggestion changes the
        // address alone, and the position sent is still the earlier one.
        connect(m_address, &AddressField::selected, this, [this](const QJsonObject &suggestion) {
            const QJsonValue lat = suggestion.value(QStringLiteral("lat"));
            const QJsonValue lng = suggestion.value(QStringLiteral("lng"));
            if (lat.isDouble() && lng.isDouble())
                m_position = LatLng { lat.toDouble(), lng.toDouble() };
        });
        column->addWidget(m_address);
    }
    m_notesLabel = fieldLabel();
    column->addWidget(m_notesLabel);
    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("pinNotes"));
    m_notes->setTabChangesFocus(true);
    m_notes->setMaximumHeight(3 * fontMetrics().lineSpacing() + 12);
    column->addWidget(m_notes);
    if (!detailsOnly()) {
        // The names differ by one underscore: m_position_ is this button, m_position the
        // coordinates that are sent.
        m_position_ = outlinedButton(new QPushButton);
        m_position_->setObjectName(QStringLiteral("pinChangePosition"));
        m_position_->setIcon(themedIcon(QStringLiteral("edit_location_alt"), AppTheme::primary));
        connect(m_position_, &QPushButton::clicked, this, [this]() { openPosition(); });
        column->addWidget(m_position_);
    }
    if (full) {
        m_photoRow = new QWidget;
        auto *photoLayout = new QHBoxLayout(m_photoRow);
        photoLayout->setContentsMargins(0, 6, 0, 0);
        m_photoView = plainLabel();
        m_photoView->setFixedSize(56, 56);
        photoLayout->addWidget(m_photoView);
        m_photoButton = outlinedButton(new QPushButton);
        m_photoButton->setObjectName(QStringLiteral("pinPhoto"));
        m_photoButton->setIcon(themedIcon(QStringLiteral("photo_camera"), AppTheme::primary));
        connect(m_photoButton, &QPushButton::clicked, this, [this]() { pickPhoto(); });
        photoLayout->addWidget(m_photoButton);
        m_photoRemove = iconButton(new QPushButton, QStringLiteral("delete"), quorvane::tr("Quitar foto"));
        m_photoRemove->setObjectName(QStringLiteral("pinPhotoRemove"));
        connect(m_photoRemove, &QPushButton::clicked, this, &WarehousePinDialog::removePhoto);
        photoLayout->addWidget(m_photoRemove);
        photoLayout->addStretch();
        column->addWidget(m_photoRow);
        m_photoNote = fieldLabel();
        column->addWidget(m_photoNote);

        m_zoneBlock = new QWidget;
        auto *zoneLayout = new QVBoxLayout(m_zoneBlock);
        zoneLayout->setContentsMargins(0, 6, 0, 0);
        m_zoneButton = outlinedButton(new QPushButton);
        m_zoneButton->setObjectName(QStringLiteral("pinZone"));
        m_zoneButton->setIcon(themedIcon(QStringLiteral("pentagon"), AppTheme::primary));
        connect(m_zoneButton, &QPushButton::clicked, this, [this]() { openZone(); });
        zoneLayout->addWidget(m_zoneButton);
        m_roleLabel = fieldLabel();
        zoneLayout->addWidget(m_roleLabel);
        m_roleBox = new QComboBox;
        m_roleBox->setObjectName(QStringLiteral("pinAutomation"));
        // The empty entry stands for a plain zone without a role. The order matches the texts that
        // retranslate() sets at indexes 0 to 3, so both lists have to change together.
        for (const char *role : { "", "facility", "waiting", "dock" })
            m_roleBox->addItem(QString(), QString::fromLatin1(role));
        connect(m_roleBox, &QComboBox::activated, this, [this](int index) {
            const QString role = m_roleBox->itemData(index).toString();
            setAutomationRole(role.isEmpty() ? std::nullopt : std::optional<QString>(role));
        });
        zoneLayout->addWidget(m_roleBox);
        m_facilityLabel = fieldLabel();
        zoneLayout->addWidget(m_facilityLabel);
        m_facilityBox = new QComboBox;
        m_facilityBox->setObjectName(QStringLiteral("pinFacility"));
        // The list's first entry has empty data and means no linked facility; it becomes nullopt
        // here, so body() sends null and not an empty string.
        connect(m_facilityBox, &QComboBox::activated, this, [this](int index) {
            const QString id = m_facilityBox->itemData(index).toString();
            setFacilityPinId(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
        });
        zoneLayout->addWidget(m_facilityBox);
        m_automationNote = fieldLabel();
        zoneLayout->addWidget(m_automationNote);
        auto *zoneRow = new QHBoxLayout;
        m_zoneLine = fieldLabel();
        zoneRow->addWidget(m_zoneLine, 1);
        m_zoneRemove = iconButton(new QPushButton, QStringLiteral("delete"), quorvane::tr("Quitar zona"));
        m_zoneRemove->setObjectName(QStringLiteral("pinZoneRemove"));
        // The role and the linked facility go with the zone, because they describe it: left in
        // place they would still be sent by body() although the role box is hidden without a zone.
        connect(m_zoneRemove, &QPushButton::clicked, this, [this]() {
            m_zone.clear();
            m_role.reset();
            m_facilityId.reset();
            render();
        });
        zoneRow->addWidget(m_zoneRemove);
        zoneLayout->addLayout(zoneRow);
        column->addWidget(m_zoneBlock);
    }
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("pinError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    column->addWidget(m_errorLabel);
    m_progress = new QProgressBar;
    // A range from 0 to 0 makes the bar a busy indicator, as the length of a save is unknown.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    column->addWidget(m_progress);
    column->addStretch();

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(16, 8, 16, 12);
    actions->addStretch();
    m_cancel = textButton(new QPushButton);
    m_cancel->setObjectName(QStringLiteral("pinCancel"));
    connect(m_cancel, &QPushButton::clicked, this, &WarehousePinDialog::cancel);
    m_save = new QPushButton;
    m_save->setObjectName(QStringLiteral("pinSave"));
    m_save->setDefault(true);
    // The form's main action: filled in the primary colour, with room around its word.
    filledButton(m_save, 22);
    connect(m_save, &QPushButton::clicked, this, [this]() { save(); });
    actions->addWidget(m_cancel);
    actions->addWidget(m_save);
    outer->addLayout(actions);

    if (m_options.pin) {
        const QJsonObject &pin = *m_options.pin;
        // The id decides between creating and changing in save(). It has to be set before
        // loadPhoto() and loadFacilities() start, since the first returns at once without it and
        // the second uses it to leave this place out of its list.
        m_id = textOf(pin.value(QStringLiteral("id")));
        m_name->setText(pin.value(QStringLiteral("title")).toString());
        if (m_aliases)
            m_aliases->setPlainText(pinAliasNames(pin).join(QLatin1Char('\n')));
        if (m_address)
            m_address->input()->setText(pin.value(QStringLiteral("address")).toString());
        m_notes->setPlainText(pin.value(QStringLiteral("notes")).toString());
        if (full) {
            // Zone, role and linked facility are read only with the full right, so for other
            // members these members say nothing about the stored place. body() leaves them out of
            // the request for that reason.
            m_zone = readZonePolygon(pin.value(QStringLiteral("zone")));
            loadPhoto();
        }
    }
    if (full) {
        if (m_options.pin) {
            m_role = textOf(m_options.pin->value(QStringLiteral("automation_role")));
            m_facilityId = textOf(m_options.pin->value(QStringLiteral("facility_pin_id")));
        }
        // A new place needs the list as well, because its zone can be linked to an existing
        // facility before the first save.
        loadFacilities();
    }
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &WarehousePinDialog::retranslate);
    // Most widgets were made without words. This first call fills them and ends in render(), so it
    // has to come after the widgets are built and the place's values are loaded.
    retranslate();
}

// Null when the form is limited to name and notes, as no address field is built then.
QLineEdit *WarehousePinDialog::addressInput() const
{
    return m_address ? m_address->input() : nullptr;
}

// Sets the words that do not depend on the form's state and leaves the rest to render(), which it
// calls last. Text typed by the user is not touched, so the language can change in the middle of
// an edit.
void WarehousePinDialog::retranslate()
{
    m_title->setText(m_options.pin ? quorvane::tr("Editar ubicación") : quorvane::tr("Añadir ubicación"));
    if (m_kindBox) {
        m_kindLabel->setText(quorvane::tr("Tipo de ubicación"));
        m_kindBox->setItemText(0, quorvane::tr("Empresa / almacén"));
        m_kindBox->setItemText(1, quorvane::tr("Parking"));
    }
    if (m_aliases) {
        // The number picks one of the texts for the other names: 0 the label, 1 the placeholder, 2
        // the note below, and 4 the refusal used in validationError().
        m_aliasesLabel->setText(pinAliasLabel(0));
        m_aliases->setPlaceholderText(pinAliasLabel(1));
        m_aliasesNote->setText(pinAliasLabel(2));
    }
    if (m_address)
        m_address->input()->setPlaceholderText(quorvane::tr("Dirección"));
    m_notesLabel->setText(quorvane::tr("Descripción e instrucciones"));
    if (m_position_)
        m_position_->setText(quorvane::tr("Cambiar posición del pin"));
    // One test covers the whole photo and zone block, because its widgets are built together in
    // the constructor.
    if (m_photoNote) {
        m_photoNote->setText(quorvane::tr("La foto aparece automáticamente en una burbuja circular en el mapa."));
        setButtonIcon(m_photoRemove, QStringLiteral("delete"), quorvane::tr("Quitar foto"));
        m_roleLabel->setText(quorvane::tr("Automatización por etapas"));
        m_roleBox->setItemText(0, quorvane::tr("Zona simple"));
        m_roleBox->setItemText(1, quorvane::tr("Recinto completo"));
        m_roleBox->setItemText(2, quorvane::tr("Espera / parking del cliente"));
        m_roleBox->setItemText(3, quorvane::tr("Zona de muelles"));
        m_facilityLabel->setText(quorvane::tr("Empresa vinculada"));
        m_automationNote->setText(quorvane::tr("Entrada: 3 min · Muelle y salida: 1 min de GPS fiable."));
        setButtonIcon(m_zoneRemove, QStringLiteral("delete"), quorvane::tr("Quitar zona"));
    }
    m_save->setText(quorvane::tr("Guardar"));
    render();
}

// Brings the widgets in line with the members and can be called at any time after construction. It
// leaves typed text alone; the setters and coroutines change a member first and then call it.
// While a save runs it disables the inputs, so what is on screen stays what was sent.
void WarehousePinDialog::render()
{
    m_rendering = true;
    const bool parking = m_kind == QLatin1String("parking");
    m_nameLabel->setText(parking ? quorvane::tr("Nombre del parking") : quorvane::tr("Nombre de empresa / almacén"));
    for (QWidget *input : QList<QWidget *> { m_name, m_aliases, m_address, m_notes }) {
        if (input)
            input->setEnabled(!m_saving);
    }
    if (m_kindBox) {
        // A kind other than parking is shown as the first entry, but m_kind keeps its value and is
        // sent unchanged unless the user picks an entry.
        m_kindBox->setCurrentIndex(parking ? 1 : 0);
        m_kindBox->setEnabled(!m_saving);
    }
    if (m_position_)
        m_position_->setEnabled(!m_saving);
    if (m_photoRow) {
        // A photo the backend holds counts even before its bytes have arrived, so the button
        // already offers to change it. Once the user has picked or removed a photo, only m_photo
        // decides. The flag has to be the JSON value true; the text "true" or the number 1 does
        // not count.
        const bool storedPhoto
            = m_options.pin && m_options.pin->value(QStringLiteral("has_photo")) == QJsonValue(true) && !m_photoChanged;
        const bool hasPhoto = m_photo.has_value() || storedPhoto;
        // The pixmap is made in device pixels and then told its ratio: at a ratio of 2 it has 112
        // by 112 pixels but is painted with coordinates from 0 to 56.
        QPixmap round(QSize(56, 56) * devicePixelRatioF());
        round.setDevicePixelRatio(devicePixelRatioF());
        round.fill(Qt::transparent);
        {
            // The inner block destroys the painter, and so ends the painting, before the pixmap is
            // handed to the label.
            QPainter p(&round);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xE9, 0xF1, 0xFA));
            p.drawEllipse(QRectF(0, 0, 56, 56));
            QImage image;
            if (m_photo)
                image = decodePhoto(*m_photo, QSize(56, 56) * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding);
            if (!image.isNull()) {
                QPainterPath clip;
                clip.addEllipse(QRectF(0, 0, 56, 56));
                p.setClipPath(clip);
                // The image covers the circle and its overhang is cut equally on both sides: 200
                // by 100 becomes 112 by 56, drawn from x = 28 - 56 = -28 and y = 0, so 28 are lost
                // on the left and on the right.
                const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(56, 56), Qt::KeepAspectRatioByExpanding);
                p.drawImage(QRectF(QPointF(28 - scaled.width() / 2, 28 - scaled.height() / 2), scaled), image);
            } else {
                // The camera also stands in while the stored photo is loading and when decoding
                // gives no image.
                themedIcon(QStringLiteral("photo_camera"), QColor(0x21, 0x64, 0xDE)).paint(&p, QRect(16, 16, 24, 24));
            }
        }
        m_photoView->setPixmap(round);
        m_photoButton->setText(hasPhoto ? quorvane::tr("Cambiar foto") : quorvane::tr("Añadir foto"));
        m_photoButton->setEnabled(!m_saving);
        m_photoRemove->setVisible(hasPhoto);
        m_photoRemove->setEnabled(!m_saving);

        m_zoneButton->setText(!m_zone.isEmpty() ? quorvane::tr("Editar zona automatizada")
                : parking                       ? quorvane::tr("Marcar zona del parking")
                                                : quorvane::tr("Automatizar zona"));
        m_zoneButton->setEnabled(!m_saving);
        // A role needs a zone, and a parking has none to choose, so the box appears only for a
        // drawn zone of another kind.
        const bool roles = !m_zone.isEmpty() && !parking;
        m_roleLabel->setVisible(roles);
        m_roleBox->setVisible(roles);
        m_roleBox->setEnabled(!m_saving);
        // A role the list does not know is shown as the plain zone, while m_role keeps it and
        // body() sends it back unchanged.
        const int roleIndex = m_roleBox->findData(m_role.value_or(QString()));
        m_roleBox->setCurrentIndex(roleIndex < 0 ? 0 : roleIndex);
        // Waiting areas and docks belong to a facility; the other roles have nothing to link to.
        const bool linked = m_role == QStringLiteral("waiting") || m_role == QStringLiteral("dock");
        m_facilityLabel->setVisible(linked);
        m_facilityBox->setVisible(linked);
        m_facilityBox->setEnabled(!m_saving);
        // The list is built anew on each call because the facilities arrive later than the first
        // render. If the linked id is not in it yet, the empty entry is shown but m_facilityId
        // stays, and the render after loadFacilities() selects it.
        m_facilityBox->clear();
        m_facilityBox->addItem(QString(), QString());
        int selected = 0;
        for (const QJsonObject &facility : std::as_const(m_facilities)) {
            const QString id = jsonText(facility.value(QStringLiteral("id")));
            const QString title = facility.value(QStringLiteral("title")).toString();
            // The title is cut to 420 pixels so that a long name does not widen the box; the id in
            // the item data is complete.
            m_facilityBox->addItem(fontMetrics().elidedText(title, Qt::ElideRight, 420), id);
            if (m_facilityId && *m_facilityId == id)
                selected = m_facilityBox->count() - 1;
        }
        m_facilityBox->setCurrentIndex(selected);
        m_automationNote->setVisible(m_role.has_value());
        m_zoneLine->setVisible(!m_zone.isEmpty());
        m_zoneRemove->setVisible(!m_zone.isEmpty());
        m_zoneRemove->setEnabled(!m_saving);
        m_zoneLine->setText(quorvane::tr("Zona azul · {0} puntos", int(m_zone.size())));
    }
    // A refusal of the form's own checks is shown under the field to correct; others above the buttons, in view.
    const bool shown = !m_error.isEmpty() && !m_errorAtField;
    // Has to be worked out before the label is changed below, or the message would not look new.
    // Only a new message scrolls the form; a later render with the same one leaves the user's
    // scroll position alone. isHidden() tells whether the label itself was hidden, even while the
    // window is not shown yet.
    const bool fresh = shown && (m_errorLabel->isHidden() || m_errorLabel->text() != m_error);
    m_errorLabel->setVisible(shown);
    m_errorLabel->setText(m_error);
    if (fresh)
        revealWidget(m_errorLabel);
    m_progress->setVisible(m_saving);
    // Once the place is stored, leaving no longer undoes anything, so the button says close
    // instead of cancel.
    m_cancel->setText(m_saved ? quorvane::tr("Cerrar") : quorvane::tr("Cancelar"));
    m_cancel->setEnabled(!m_saving);
    m_save->setEnabled(!m_saving);
    m_rendering = false;
}

// An empty kind means a warehouse. Turning to parking drops the role and the linked facility, and
// turning back does not restore them; the zone is kept.
void WarehousePinDialog::setKind(const QString &kind)
{
    m_kind = kind.isEmpty() ? QStringLiteral("warehouse") : kind;
    if (m_kind == QLatin1String("parking")) {
        m_role.reset();
        m_facilityId.reset();
    }
    render();
}

// "simple" and the empty text both mean no role. The link is dropped with each call, even for the
// same role, so a caller that sets both has to set the role first and the facility after it.
void WarehousePinDialog::setAutomationRole(const std::optional<QString> &role)
{
    m_role = role && !role->isEmpty() && *role != QLatin1String("simple") ? role : std::nullopt;
    m_facilityId.reset();
    render();
}

void WarehousePinDialog::setFacilityPinId(const std::optional<QString> &id)
{
    m_facilityId = id;
    render();
}

// Replaces the points alone. Unlike a zone drawn through openZone(), it does not give a role to a
// place without one.
void WarehousePinDialog::setZone(const ZonePoints &zone)
{
    m_zone = zone;
    render();
}

// Fills the list of places that a waiting area or dock can be linked to: those whose role is
// facility. This place is left out so that it cannot be linked to itself; a new one has no id and
// nothing to leave out. A failed read is silent and keeps the earlier list, since the rest of the
// form works without it.
QCoro::Task<> WarehousePinDialog::loadFacilities()
{
    if (!m_options.api)
        co_return;
    QPointer<WarehousePinDialog> self(this);
    try {
        QCoro::Task<QJsonArray> read = m_options.api->getList(QStringLiteral("/pins"));
        const QJsonArray pins = co_await std::move(read);
        if (!self || m_closed)
            co_return;
        m_facilities.clear();
        for (const QJsonValue &value : pins) {
            const QJsonObject pin = value.toObject();
            if (pin.value(QStringLiteral("automation_role")).toString() == QLatin1String("facility")
                && (!m_id || jsonText(pin.value(QStringLiteral("id"))) != *m_id))
                m_facilities.append(pin);
        }
        render();
    } catch (...) { }
}

// To be called only when the options hold a place, as the record is read without a test. A failure
// is silent: the camera stays and the stored photo is not affected.
QCoro::Task<> WarehousePinDialog::loadPhoto()
{
    if (!m_options.api || !m_id || m_options.pin->value(QStringLiteral("has_photo")) != QJsonValue(true))
        co_return;
    QPointer<WarehousePinDialog> self(this);
    try {
        QCoro::Task<QByteArray> read
            = m_options.api->getProtectedBytes(pinPath(QJsonValue(*m_id)) + QStringLiteral("/photo"));
        const QByteArray bytes = co_await std::move(read);
        // A photo picked or removed during the download wins over the stored one. m_photoChanged
        // stays false for the downloaded bytes, so save() does not send them back.
        if (!self || m_closed || m_photoChanged)
            co_return;
        m_photo = bytes;
        render();
    } catch (...) { }
}

// Keeps the photo in memory until save() uploads it. Empty or too large data is refused with a
// message and the earlier photo stays. The type comes from the name's ending, not from the bytes:
// "A.PNG" gives image/png, and a name with no known ending counts as JPEG.
void WarehousePinDialog::takePhoto(const QString &name, const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxPhotoBytes) {
        m_errorAtField = false;
        m_error = quorvane::tr("Elige una foto JPG, PNG o WebP de hasta 10 MB.");
        render();
        return;
    }
    m_photoChanged = true;
    m_photo = bytes;
    m_photoName = name;
    const QString lower = name.toLower();
    m_photoMime = lower.endsWith(QLatin1String(".png")) ? QStringLiteral("image/png")
        : lower.endsWith(QLatin1String(".webp"))        ? QStringLiteral("image/webp")
                                                        : QStringLiteral("image/jpeg");
    m_error.clear();
    render();
}

void WarehousePinDialog::removePhoto()
{
    m_photo.reset();
    // Changed together with no photo is what tells save() to ask for the removal; unchanged with
    // no photo sends nothing.
    m_photoChanged = true;
    render();
}

QCoro::Task<> WarehousePinDialog::pickPhoto()
{
    QPointer<WarehousePinDialog> self(this);
    try {
        QCoro::Task<std::optional<QList<BoundedFile>>> picking = pickBoundedFiles(
            this, { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp") });
        const std::optional<QList<BoundedFile>> files = co_await std::move(picking);
        // A picker that gives nothing leaves the photo as it is. Of several files the first is
        // used.
        if (!self || m_closed || !files || files->isEmpty())
            co_return;
        takePhoto(files->first().name, files->first().bytes);
    } catch (const std::exception &error) {
        if (self && !m_closed) {
            m_errorAtField = false;
            m_error = failureText(error);
            render();
        }
    }
}

// Gives the first refusal, or an empty text when the form can be sent. A parking needs its zone,
// but only from members who have the button to draw one. The name is measured after trimming, so "
// A " is too short. At most 20 other names are taken, of 2 to 180 characters.
QString WarehousePinDialog::validationError() const
{
    if (m_options.canEditPins && m_kind == QLatin1String("parking") && m_zone.isEmpty())
        return quorvane::tr("Marca la zona del parking antes de guardar.");
    if (m_name->text().trimmed().size() < 2)
        return quorvane::tr("Escribe el nombre de la empresa o almacén.");
    if (m_options.canEditPins && m_aliases) {
        const QStringList names = parsePinAliasNames(m_aliases->toPlainText());
        bool bad = names.size() > 20;
        for (const QString &name : names)
            bad = bad || name.size() < 2 || name.size() > 180;
        if (bad)
            return pinAliasLabel(4);
    }
    return {};
}

// Meant for use right after validationError() has refused the form: with two checks ruled out, the
// rest is taken to be about the other names. A new check has to be added to both methods in the
// same place, or the message appears under the wrong field.
QWidget *WarehousePinDialog::faultyField() const
{
    // In the order of validationError().
    if (m_options.canEditPins && m_kind == QLatin1String("parking") && m_zone.isEmpty() && m_zoneButton)
        return m_zoneButton;
    if (m_name->text().trimmed().size() < 2)
        return m_name;
    return m_aliases ? static_cast<QWidget *>(m_aliases) : m_name;
}

// Builds the request from the widgets and members. Without an address the coordinates take its
// place with six decimals, such as "GPS: 40.416800, -3.703800". An unset role, link or zone is
// sent as null, not left out.
QJsonObject WarehousePinDialog::body() const
{
    QJsonObject body;
    body.insert(QStringLiteral("kind"), m_kind);
    body.insert(QStringLiteral("title"), m_name->text().trimmed());
    const QString address = m_address ? m_address->input()->text().trimmed() : QString();
    body.insert(QStringLiteral("address"),
        address.isEmpty() ? UiStrings::format(QStringLiteral("GPS: {0}, {1}"),
            { QString::number(m_position.lat, 'f', 6), QString::number(m_position.lon, 'f', 6) })
                          : address);
    body.insert(QStringLiteral("automation_role"), m_role ? QJsonValue(*m_role) : QJsonValue());
    body.insert(QStringLiteral("facility_pin_id"), m_facilityId ? QJsonValue(*m_facilityId) : QJsonValue());
    body.insert(QStringLiteral("notes"), m_notes->toPlainText().trimmed());
    body.insert(QStringLiteral("lat"), m_position.lat);
    body.insert(QStringLiteral("lng"), m_position.lon);
    body.insert(QStringLiteral("zone"), m_zone.isEmpty() ? QJsonValue() : QJsonValue(zonePolygonJson(m_zone)));
    if (m_options.canEditPins) {
        body.insert(QStringLiteral("alternate_names"),
            QJsonArray::fromStringList(parsePinAliasNames(m_aliases ? m_aliases->toPlainText() : QString())));
    } else {
        // These were not loaded for a member without the right, so the null values put in above
        // would state that the place has no zone or role. Without the keys the request says
        // nothing about them.
        body.remove(QStringLiteral("zone"));
        body.remove(QStringLiteral("automation_role"));
        body.remove(QStringLiteral("facility_pin_id"));
    }
    // The limited form sends the name and the notes alone; kind, address and position stay out
    // because the member was not shown them all.
    if (detailsOnly()) {
        QJsonObject details;
        details.insert(QStringLiteral("title"), body.value(QStringLiteral("title")));
        details.insert(QStringLiteral("notes"), body.value(QStringLiteral("notes")));
        return details;
    }
    return body;
}

// Works in two steps, the place and then its photo, so it can end with the place stored and the
// photo not. The members m_id, m_saved and m_savedPosition remember the first step for a retry or
// for leaving. A second call during a save returns at once.
QCoro::Task<> WarehousePinDialog::save()
{
    if (m_saving || m_closed)
        co_return;
    if (const QString invalid = validationError(); !invalid.isEmpty()) {
        m_error = invalid;
        m_errorAtField = true;
        render();
        showErrorAtField(m_form, faultyField(), invalid);
        co_return;
    }
    // Takes away the mark that an earlier refusal left under a field.
    showErrorAtField(m_form, nullptr, QString());
    m_errorAtField = false;
    // Set before the first wait, so that a second click or Enter cannot start another request and
    // render() locks the fields.
    m_saving = true;
    m_error.clear();
    render();
    QPointer<WarehousePinDialog> self(this);
    QuorvaneApi *api = m_options.api;
    const QJsonObject sent = body();
    try {
        QJsonObject answer;
        // The id is stored after the first success, so pressing save again after a failed photo
        // changes the same place and does not create a second one.
        if (!m_id) {
            QCoro::Task<QJsonObject> posting = api->post(QStringLiteral("/pins"), sent);
            answer = co_await std::move(posting);
        } else {
            QCoro::Task<QJsonObject> patching = api->patch(pinPath(QJsonValue(*m_id)), sent);
            answer = co_await std::move(patching);
        }
        if (!self)
            co_return;
        const std::optional<QString> id = textOf(answer.value(QStringLiteral("id")));
        // An answer without an id is treated as a failure, because the photo's path and a later
        // change both need it.
        if (!id)
            throw QuorvaneApiException(quorvane::tr("No se pudo guardar la ubicación."));
        m_id = id;
        m_saved = true;
        // Kept for cancel(): the position may be changed again after a failed photo, but this is
        // the one the backend has.
        m_savedPosition = m_position;
        // The place as it was, then what was sent, then what the backend answered: an answer that carries little
        // more than the id keeps the place's photo, rights and visit flags.
        QJsonObject record = m_options.pin.value_or(QJsonObject());
        for (auto it = sent.begin(); it != sent.end(); ++it)
            record.insert(it.key(), it.value());
        for (auto it = answer.begin(); it != answer.end(); ++it)
            record.insert(it.key(), it.value());
        m_savedRecord = record;
        // Reported before the photo is sent, so the caller learns of the place even if the photo
        // then fails. The callback may destroy the dialog, hence the test that follows.
        if (m_options.onSaved)
            m_options.onSaved(m_savedRecord);
        if (!self)
            co_return;
        const QString photoPath = pinPath(QJsonValue(*m_id)) + QStringLiteral("/photo");
        // Three cases: removed, replaced, or untouched, in which case no photo request is made.
        // m_photo alone cannot tell the last two apart, as it also holds the downloaded photo.
        if (m_photoChanged && !m_photo) {
            QCoro::Task<QJsonObject> removing = api->post(photoPath + QStringLiteral("/remove"), QJsonObject());
            co_await std::move(removing);
        } else if (m_photoChanged && m_photo) {
            QCoro::Task<QJsonObject> uploading = api->upload(*m_photo, photoPath, m_photoName, m_photoMime);
            co_await std::move(uploading);
        }
        if (!self || m_closed)
            co_return;
        // A second report follows a photo change so that the caller's record has the right
        // has_photo. onSaved can therefore run twice for one save, with the same id.
        if (m_photoChanged && m_options.onSaved) {
            QJsonObject updated = m_savedRecord;
            updated.insert(QStringLiteral("id"), answer.value(QStringLiteral("id")));
            updated.insert(QStringLiteral("title"), m_name->text().trimmed());
            updated.insert(QStringLiteral("address"), m_address ? m_address->input()->text().trimmed() : QString());
            updated.insert(QStringLiteral("lat"), m_position.lat);
            updated.insert(QStringLiteral("lng"), m_position.lon);
            updated.insert(QStringLiteral("kind"), m_kind);
            updated.insert(QStringLiteral("automation_role"), m_role ? QJsonValue(*m_role) : QJsonValue());
            updated.insert(QStringLiteral("facility_pin_id"), m_facilityId ? QJsonValue(*m_facilityId) : QJsonValue());
            updated.insert(QStringLiteral("zone"), zonePolygonJson(m_zone));
            updated.insert(QStringLiteral("has_photo"), m_photo.has_value());
            updated.insert(QStringLiteral("notes"), m_notes->toPlainText().trimmed());
            m_options.onSaved(updated);
            if (!self)
                co_return;
        }
        m_saving = false;
        close(QVariant::fromValue(m_position));
        co_return;
    } catch (const std::exception &error) {
        if (self && !m_closed) {
            m_errorAtField = false;
            // The flag tells the user which step failed. After a stored place m_photoChanged is
            // still true, so the next save sends the photo again.
            m_error = m_saved
                ? quorvane::tr("Ubicación guardada. Falta subir la foto: pulsa Guardar para reintentarlo.")
                    + QLatin1Char('\n') + UiStrings::serverError(failureText(error))
                : failureText(error);
        }
    }
    // Reached after a failure; the fields are unlocked with what the user typed still in them.
    if (self && !m_closed) {
        m_saving = false;
        render();
    }
}

// Takes one of two ways. A place that was opened for editing, is a warehouse and is not linked to
// a facility gets the areas page; otherwise a single zone is edited here and stays unsaved until
// save(). A place created in this dialog takes the second way even after its save, as the options
// hold no record for it.
QCoro::Task<> WarehousePinDialog::openZone()
{
    QPointer<WarehousePinDialog> self(this);
    if (m_options.pin && m_id && m_kind == QLatin1String("warehouse") && !m_facilityId) {
        QJsonObject root = *m_options.pin;
        auto *page = new FacilityAreasPage(m_options.api, root);
        QCoro::Task<QVariant> shown = Navigator::pushOver(this, page);
        co_await std::move(shown);
        if (!self || m_closed)
            co_return;
        try {
            // The areas page's result is not used; the role and zone are read again from the
            // backend instead. Just these two are replaced, so a name or notes typed but not saved
            // are kept.
            QCoro::Task<QJsonObject> read = m_options.api->get(pinPath(QJsonValue(*m_id)));
            const QJsonObject pin = co_await std::move(read);
            if (!self || m_closed)
                co_return;
            m_role = textOf(pin.value(QStringLiteral("automation_role")));
            m_zone = readZonePolygon(pin.value(QStringLiteral("zone")));
        } catch (const std::exception &error) {
            if (self && !m_closed) {
                m_errorAtField = false;
                m_error = failureText(error);
            }
        }
        if (self && !m_closed)
            render();
        co_return;
    }
    ZoneEditorOptions options;
    options.api = m_options.api;
    options.pinPosition = m_position;
    // The editor starts from the form's zone, which may hold changes not saved yet.
    options.initialPoints = m_zone;
    options.requirePin = m_kind == QLatin1String("parking");
    auto *page = new ZoneEditorPage(std::move(options));
    QCoro::Task<QVariant> shown = Navigator::pushOver(this, page);
    const QVariant result = co_await std::move(shown);
    // Leaving the editor without a result keeps the zone as it was.
    if (!self || m_closed || !result.canConvert<ZoneEditorResult>())
        co_return;
    m_zone = result.value<ZoneEditorResult>().points;
    // A first zone around a warehouse is taken as the whole facility. A place that has a role or a
    // link keeps them, for example a dock whose outline is redrawn.
    if (m_kind == QLatin1String("warehouse") && !m_facilityId && !m_role)
        m_role = QStringLiteral("facility");
    render();
}

// Changes the coordinates and leaves the address text alone. No render() is needed, as the form
// does not show the position; it goes out with the next save.
QCoro::Task<> WarehousePinDialog::openPosition()
{
    QPointer<WarehousePinDialog> self(this);
    PinPositionPage::Options options;
    options.initialPosition = m_position;
    options.api = m_options.api;
    options.parkingMode = m_kind == QLatin1String("parking");
    auto *page = new PinPositionPage(std::move(options));
    QCoro::Task<QVariant> shown = Navigator::pushOver(this, page);
    const QVariant result = co_await std::move(shown);
    if (self && !m_closed && result.canConvert<LatLng>() && result.isValid())
        m_position = result.value<LatLng>();
}

void WarehousePinDialog::cancel()
{
    if (m_saving)
        return;
    // An invalid result tells the opener that nothing was stored. After a save whose photo failed,
    // the stored position is returned instead, so leaving then still counts as saved.
    close(m_savedPosition ? QVariant::fromValue(*m_savedPosition) : QVariant());
}

void WarehousePinDialog::close(const QVariant &result)
{
    if (m_closed)
        return;
    // Set before the page is popped, so a second call cannot pop the page beneath. Coroutines that
    // resume later see it too and leave the form alone.
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this))
        navigator->pop(result);
}

// Escape acts like the cancel button and Enter like the save button, whichever single-line field
// has the focus.
void WarehousePinDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter in the multi-line fields writes a line break.
        QWidget *focus = focusWidget();
        if (focus != m_aliases && focus != m_notes && !m_saving)
            save();
        // Enter ends here in either case, so it does not travel on to a parent widget while a save
        // runs.
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
