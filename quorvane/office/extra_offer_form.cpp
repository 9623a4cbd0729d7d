/*
 * Lets the office fill in an extra job, by day or by number of trips, and publish it to the
 * drivers. Choices made with buttons, pickers and the parking switch are kept in members, and
 * render() turns those members into button texts, visibility and enabled state; typed text stays
 * in its widgets until input() collects it. save() runs validate(), then a check of the form as a
 * whole, posts the offer to /extra-offers and closes the page with the answer. Dialogs and
 * requests are coroutines that the form may not outlive, so after a wait they reach it through a
 * QPointer.
 */
#include "quorvane/office/extra_offer_form.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/office/office_pages_parts.h"
#include "quorvane/planning/saved_business.h"
#include "quorvane/trailers/storage_location_picker.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/ui/plain_text_limit.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace quorvane {

namespace {

// Upper bound of both day pickers, for the service day and for the delivery day.
const QDate lastOfferDay(2100, 1, 1);
constexpr int descriptionLimit = 3000;

// The button is made without a parent; it gets one when the layout it is put in belongs to a
// widget.
QPushButton *flatButton(const QString &objectName)
{
    auto *button = outlinedButton(new QPushButton);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The lambda keeps the pointer and not a copy of the text, so key must outlive the label. The
// callers pass string literals, which do.
QLabel *caption(const char *key)
{
    QLabel *label = officeLabel(QString(), QString());
    keepTranslated(label, [label, key]() { label->setText(quorvane::tr(key)); });
    return label;
}

// Returns the label it was given, so that a caption can be named inside the addWidget() call.
QLabel *named(QLabel *label, const QString &objectName)
{
    label->setObjectName(objectName);
    return label;
}

} // namespace

// Creates every widget once and connects it; what depends on the form's state is left to render().
// As render() touches widgets from all over the page without null checks, it must not run before
// the last of them exists.
ExtraOfferForm::ExtraOfferForm(QuorvaneApi *api, QWidget *parent) : QWidget(parent), m_api(api)
{
    setObjectName(QStringLiteral("extraOfferForm"));
    // The local day, which can differ from the UTC one: at 23:30 UTC on 3 May it is already 4 May
    // two hours to the east.
    m_serviceDate = Clock::now().toLocalTime().date();
    OfficePage page = officePage(this, QStringLiteral("extraOffer"), QStringLiteral("Publicar viaje extra"), nullptr);
    QVBoxLayout *column = page.column;

    auto *types = new QHBoxLayout;
    m_byDay = flatButton(QStringLiteral("extraByDay"));
    m_byRuns = flatButton(QStringLiteral("extraByRuns"));
    // A click on a checkable button flips its own checked state first. render() then sets both
    // buttons from m_workType, so a click on the type already chosen does not leave it unchecked.
    // setChecked() does not emit clicked, so this cannot loop.
    for (QPushButton *button : { m_byDay, m_byRuns }) {
        button->setCheckable(true);
        types->addWidget(button, 1);
    }
    connect(m_byDay, &QPushButton::clicked, this, [this]() { setWorkType(QStringLiteral("jornada")); });
    connect(m_byRuns, &QPushButton::clicked, this, [this]() { setWorkType(QStringLiteral("viajes")); });
    column->addLayout(types);

    column->addWidget(named(caption("Título (opcional)"), QStringLiteral("extraTitleCaption")));
    m_title = new QLineEdit;
    m_title->setObjectName(QStringLiteral("extraTitle"));
    m_title->setMaxLength(160);
    column->addWidget(m_title);

    m_serviceButton = flatButton(QStringLiteral("extraServiceDay"));
    // The returned task is dropped here and in the other handlers: a QCoro task starts at once and
    // runs to its end without being awaited.
    connect(m_serviceButton, &QPushButton::clicked, this, [this]() { chooseServiceDay(); });
    column->addWidget(m_serviceButton);
    auto *times = new QHBoxLayout;
    m_fromButton = flatButton(QStringLiteral("extraFrom"));
    m_toButton = flatButton(QStringLiteral("extraTo"));
    times->addWidget(m_fromButton, 1);
    times->addWidget(m_toButton, 1);
    connect(m_fromButton, &QPushButton::clicked, this, [this]() { chooseTime(true); });
    connect(m_toButton, &QPushButton::clicked, this, [this]() { chooseTime(false); });
    column->addLayout(times);
    m_clearTimes = flatButton(QStringLiteral("extraClearTimes"));
    m_clearTimes->setFlat(true);
    connect(m_clearTimes, &QPushButton::clicked, this, [this]() { setTimes(std::nullopt, std::nullopt); });
    column->addWidget(m_clearTimes, 0, Qt::AlignLeft);

    // Holds the caption, the field and its error in one widget, so that render() can hide them
    // together when the work is by day.
    m_runsRow = new QWidget;
    auto *runs = new QVBoxLayout(m_runsRow);
    runs->setContentsMargins(0, 0, 0, 0);
    runs->addWidget(named(caption("Número de viajes"), QStringLiteral("extraRunCountCaption")));
    m_runCount = new QLineEdit(QStringLiteral("2"));
    m_runCount->setObjectName(QStringLiteral("extraRunCount"));
    // Only a hint for on-screen keyboards; letters can still be typed or pasted, which is why
    // validate() checks the text.
    m_runCount->setInputMethodHints(Qt::ImhDigitsOnly);
    runs->addWidget(m_runCount);
    m_runCountError = fieldError(QStringLiteral("extraRunCountError"));
    runs->addWidget(m_runCountError);
    column->addWidget(m_runsRow);

    m_origin = new SavedBusinessField(api, quorvane::tr("Origen / empresa"));
    m_origin->setObjectName(QStringLiteral("extraOrigin"));
    // The chosen record is kept beside the field's text, and input() passes on both: the text as
    // origin, the record as originBusiness.
    connect(m_origin, &SavedBusinessField::selected, this, [this](const QJsonObject &record) {
        m_originBusiness = record;
        render();
    });
    // Without this reset input() would go on passing the last record chosen after the field was
    // cleared.
    connect(m_origin, &SavedBusinessField::cleared, this, [this]() {
        m_originBusiness.reset();
        render();
    });
    column->addWidget(m_origin);
    m_originError = fieldError(QStringLiteral("extraOriginError"));
    column->addWidget(m_originError);
    m_destination = new SavedBusinessField(api, quorvane::tr("Destino / empresa"));
    m_destination->setObjectName(QStringLiteral("extraDestination"));
    connect(m_destination, &SavedBusinessField::selected, this, [this](const QJsonObject &record) {
        m_destinationBusiness = record;
        render();
    });
    connect(m_destination, &SavedBusinessField::cleared, this, [this]() {
        m_destinationBusiness.reset();
        render();
    });
    column->addWidget(m_destination);
    m_destinationError = fieldError(QStringLiteral("extraDestinationError"));
    column->addWidget(m_destinationError);

    m_deliveryButton = flatButton(QStringLiteral("extraDeliveryDay"));
    connect(m_deliveryButton, &QPushButton::clicked, this, [this]() { chooseDeliveryDay(); });
    column->addWidget(m_deliveryButton);
    m_deliveryTimeButton = flatButton(QStringLiteral("extraDeliveryTime"));
    connect(m_deliveryTimeButton, &QPushButton::clicked, this, [this]() { chooseDeliveryTime(); });
    column->addWidget(m_deliveryTimeButton);
    m_clearDelivery = flatButton(QStringLiteral("extraClearDelivery"));
    m_clearDelivery->setFlat(true);
    connect(m_clearDelivery, &QPushButton::clicked, this, [this]() { setDelivery(std::nullopt, std::nullopt); });
    column->addWidget(m_clearDelivery, 0, Qt::AlignLeft);

    m_parkingSwitch = new QCheckBox;
    m_parkingSwitch->setObjectName(QStringLiteral("extraParkingSwitch"));
    // toggled also fires when code sets the box. Comparing with m_parkingMode lets through only a
    // real change, so the list of parkings is not requested again for a state the form already
    // has.
    connect(m_parkingSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_parkingMode)
            changeParking(on);
    });
    column->addWidget(m_parkingSwitch);
    m_parkingSection = new QWidget;
    auto *parking = new QVBoxLayout(m_parkingSection);
    parking->setContentsMargins(0, 0, 0, 0);
    // Starts with no choices; render() fills it from m_parkings, which loadParkings() fetches once
    // the switch is turned on.
    m_parkingPicker = new StorageLocationPicker({}, std::nullopt, true, false,
        [this](QJsonObject choice) { pickParking(choice); });
    m_parkingPicker->setObjectName(QStringLiteral("extraParkingPicker"));
    parking->addWidget(m_parkingPicker);
    parking->addWidget(named(caption("Nombre del parking"), QStringLiteral("extraParkingNameCaption")));
    m_parkingName = new QLineEdit;
    m_parkingName->setObjectName(QStringLiteral("extraParkingName"));
    m_parkingName->setMaxLength(180);
    parking->addWidget(m_parkingName);
    m_parkingNameError = fieldError(QStringLiteral("extraParkingNameError"));
    parking->addWidget(m_parkingNameError);
    parking->addWidget(named(caption("Dirección del parking"), QStringLiteral("extraParkingAddressCaption")));
    m_parkingAddress = new QLineEdit;
    m_parkingAddress->setObjectName(QStringLiteral("extraParkingAddress"));
    m_parkingAddress->setMaxLength(350);
    parking->addWidget(m_parkingAddress);
    // A typed name or address is no longer the saved parking's.
    for (QLineEdit *edit : { m_parkingName, m_parkingAddress })
        connect(edit, &QLineEdit::textEdited, this, [this]() {
            // This hangs on textEdited, which setText() does not emit. With textChanged,
            // pickParking() would lose the pin it has just stored as soon as it filled in the two
            // fields.
            m_parkingPinId.reset();
            m_parkingPicker->setSelectedId(std::nullopt);
        });
    QLabel *parkingNote = named(caption("La descarga sigue pendiente aunque el remolque esté en parking."), QStringLiteral("extraParkingNote"));
    parkingNote->setStyleSheet(QStringLiteral("color: #6B7785; font-size: 11px;"));
    parking->addWidget(parkingNote);
    column->addWidget(m_parkingSection);

    column->addWidget(named(caption("Precio total del extra (€)"), QStringLiteral("extraPriceCaption")));
    m_price = new QLineEdit;
    m_price->setObjectName(QStringLiteral("extraPrice"));
    // A placeholder is not part of text(): a field left untouched gives validate() an empty price,
    // not 200.
    m_price->setPlaceholderText(QStringLiteral("200"));
    m_price->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    column->addWidget(m_price);
    m_priceError = fieldError(QStringLiteral("extraPriceError"));
    column->addWidget(m_priceError);
    QLabel *countNote = named(caption("Una oferta aceptada cuenta como 1 extra, aunque incluya varios viajes."), QStringLiteral("extraCountNote"));
    countNote->setStyleSheet(QStringLiteral("color: #6B7785; font-size: 11px;"));
    column->addWidget(countNote);

    column->addWidget(named(caption("Descripción / indicaciones"), QStringLiteral("extraDescriptionCaption")));
    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("extraDescription"));
    m_description->setFixedHeight(110);
    // Tab moves on to the next control instead of putting a tab character into the description.
    m_description->setTabChangesFocus(true);
    // QPlainTextEdit has no maximum length of its own, unlike the QLineEdit fields above, so the
    // limit is applied after each change.
    connect(m_description, &QPlainTextEdit::textChanged, this, [this]() { capPlainText(m_description, descriptionLimit); });
    column->addWidget(m_description);

    m_errorLabel = fieldError(QStringLiteral("extraError"));
    column->addWidget(m_errorLabel);
    m_publish = flatButton(QStringLiteral("extraPublish"));
    m_publish->setMinimumHeight(44);
    connect(m_publish, &QPushButton::clicked, this, [this]() { save(); });
    column->addWidget(m_publish);
    column->addStretch(1);

    // Enter in a single-line field publishes.
    for (QLineEdit *edit : { m_title, m_runCount, m_parkingName, m_parkingAddress, m_price })
        connect(edit, &QLineEdit::returnPressed, this, [this]() { save(); });

    // Texts set in render() are translated there, so a new language needs another run. With this
    // as the context object the connection ends when the form is destroyed.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();
}

// Starts hidden. validate() shows the labels under the fields, while render() shows the general
// one above the publish button.
QLabel *ExtraOfferForm::fieldError(const QString &objectName)
{
    QLabel *label = officeLabel(objectName, QString(), 0, false, QStringLiteral("#F44336"));
    label->hide();
    return label;
}

// Brings the widgets in line with the members. It can be run at any time and as often as needed:
// it sends no request and does not write into the text fields, so what the user has typed
// survives.
void ExtraOfferForm::render()
{
    const bool runs = m_workType == QLatin1String("viajes");
    m_byDay->setText(quorvane::tr("Por jornada"));
    m_byRuns->setText(quorvane::tr("Por viajes"));
    m_byDay->setChecked(!runs);
    m_byRuns->setChecked(runs);
    m_title->setPlaceholderText(quorvane::tr("Extra de sábado"));
    m_serviceButton->setText(UiStrings::fullDate(m_serviceDate));
    m_serviceButton->setIcon(themedIcon(QStringLiteral("calendar_month"), AppTheme::primary));
    m_fromButton->setText(m_startTime ? quorvane::tr("Desde {0} (hora de inicio)", offerClock(*m_startTime)) : quorvane::tr("Desde (opcional)"));
    m_toButton->setText(m_endTime ? quorvane::tr("Hasta {0}", offerClock(*m_endTime)) : quorvane::tr("Hasta (opcional)"));
    m_clearTimes->setText(quorvane::tr("Quitar horario"));
    m_clearTimes->setVisible(m_startTime || m_endTime);
    m_runsRow->setVisible(runs);
    m_deliveryButton->setIcon(themedIcon(QStringLiteral("calendar_month"), AppTheme::primary));
    m_deliveryButton->setText((m_deliveryDate ? quorvane::tr("Fecha de descarga: {0}", UiStrings::fullDate(*m_deliveryDate))
                          : quorvane::tr("Fecha de descarga (opcional)")));
    // A delivery time makes sense only with a day, so its button appears once a day is set.
    // setDelivery() keeps the same rule in the data.
    m_deliveryTimeButton->setVisible(m_deliveryDate.has_value());
    m_deliveryTimeButton->setText(m_deliveryTime ? quorvane::tr("Hora de descarga: {0}", offerClock(*m_deliveryTime))
                                                 : quorvane::tr("Hora de descarga (opcional)"));
    m_clearDelivery->setVisible(m_deliveryDate.has_value());
    m_clearDelivery->setText(quorvane::tr("Quitar horario"));
    m_parkingSwitch->setText(quorvane::tr("Paso por parking con remolque cargado"));
    {
        // setChecked() would emit toggled, as if the user had moved the switch. The block ends the
        // blocker at once, so that later clicks are heard again.
        const QSignalBlocker blocker(m_parkingSwitch);
        m_parkingSwitch->setChecked(m_parkingMode);
    }
    m_parkingSection->setVisible(m_parkingMode);
    QJsonArray pins;
    for (const QJsonObject &pin : m_parkings)
        pins.append(pin);
    m_parkingPicker->setChoices(storageParkingChoices(pins));
    // The picker's ids carry a prefix while m_parkingPinId holds the bare pin id: pin 42 is
    // selected as "parking:42". The choices are set first, so the selection refers to the new
    // list.
    m_parkingPicker->setSelectedId(m_parkingPinId ? std::optional<QString>(QStringLiteral("parking:") + *m_parkingPinId) : std::nullopt);
    m_parkingPicker->setFlags(!m_publishing, false);
    m_description->setPlaceholderText(quorvane::tr("Recogida, entrega y condiciones del trabajo"));
    m_errorLabel->setVisible(!m_error.isEmpty());
    // m_error is stored as it came and goes through serverError() at each render, including the
    // one that follows a change of language.
    m_errorLabel->setText(m_error.isEmpty() ? QString() : UiStrings::serverError(m_error));
    m_publish->setText(m_publishing ? quorvane::tr("Publicando…") : quorvane::tr("Publicar para los conductores"));
    for (QWidget *control : std::initializer_list<QWidget *> { m_byDay, m_byRuns, m_serviceButton, m_fromButton,
             m_toButton, m_clearTimes, m_deliveryButton, m_deliveryTimeButton, m_clearDelivery, m_parkingSwitch,
             m_publish })
        control->setEnabled(!m_publishing);
}

// "viajes" shows the trip count and has validate() check it; "jornada" hides it. The number typed
// is kept when the type changes back and forth.
void ExtraOfferForm::setWorkType(const QString &workType)
{
    if (m_publishing)
        return;
    m_workType = workType;
    render();
}

void ExtraOfferForm::setServiceDate(const QDate &day)
{
    m_serviceDate = day;
    render();
}

// Replaces both ends at once: a caller that changes one passes the other's present value, and two
// empty values clear the times.
void ExtraOfferForm::setTimes(std::optional<QTime> start, std::optional<QTime> end)
{
    m_startTime = start;
    m_endTime = end;
    render();
}

void ExtraOfferForm::setDelivery(std::optional<QDate> day, std::optional<QTime> time)
{
    m_deliveryDate = day;
    // A time without a day is dropped: clearing the day while passing 08:00 leaves both empty.
    m_deliveryTime = day ? time : std::nullopt;
    render();
}

// Rendering comes before the request, so the section opens at once and the list follows when it
// arrives. Switching off keeps the name, the address and the pin, which are there again when it is
// switched back on.
void ExtraOfferForm::changeParking(bool on)
{
    m_parkingMode = on;
    render();
    if (on)
        loadParkings();
}

// Fetches all pins and keeps those of kind "parking". If the request fails, the list from an
// earlier load stays in place.
QCoro::Task<> ExtraOfferForm::loadParkings()
{
    QPointer<ExtraOfferForm> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            co_return;
        const QJsonArray pins = co_await api->getList(QStringLiteral("/pins"));
        // The form can be destroyed while the request runs, so from here on members are reached
        // through self and not through this.
        if (!self)
            co_return;
        QList<QJsonObject> parkings;
        for (const QJsonValue &pin : pins)
            if (pin.isObject() && pin.toObject().value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("parking")))
                parkings << pin.toObject();
        self->m_parkings = parkings;
        self->render();
    } catch (const std::exception &) {
        // The parking can still be typed by hand.
    }
}

// Copies the saved parking into the editable fields and remembers its pin. A choice with an empty
// pin id fills in the fields but leaves no pin set. The final render() marks the choice in the
// picker.
void ExtraOfferForm::pickParking(const QJsonObject &choice)
{
    const QString pinId = jsonText(choice.value(QStringLiteral("pin_id")));
    m_parkingPinId = pinId.isEmpty() ? std::nullopt : std::optional<QString>(pinId);
    m_parkingName->setText(jsonText(choice.value(QStringLiteral("title"))));
    m_parkingAddress->setText(jsonText(choice.value(QStringLiteral("address"))));
    render();
}

QCoro::Task<> ExtraOfferForm::chooseServiceDay()
{
    QPointer<ExtraOfferForm> self(this);
    const QDate today = Clock::now().toLocalTime().date();
    // A service day kept open past midnight is no longer offered: the picker opens on today instead.
    const QDate initial = clampedPickerDay(m_serviceDate, today, lastOfferDay);
    QCoro::Task<std::optional<QDate>> picker = pickDate(this, initial, today, lastOfferDay);
    const std::optional<QDate> day = co_await std::move(picker);
    // An empty result leaves the service day as it was.
    if (self && day)
        self->setServiceDate(*day);
}

QCoro::Task<> ExtraOfferForm::chooseDeliveryDay()
{
    QPointer<ExtraOfferForm> self(this);
    // The service day is the earliest delivery day offered. With service on 10 June and no
    // delivery day yet, the picker opens on 10 June; a stored delivery day of 8 June is moved up
    // to the 10th as well.
    const QDate first = clampedPickerDay(m_serviceDate, m_serviceDate, lastOfferDay);
    const QDate initial = clampedPickerDay(m_deliveryDate.value_or(first), first, lastOfferDay);
    QCoro::Task<std::optional<QDate>> picker = pickDate(this, initial, first, lastOfferDay);
    const std::optional<QDate> day = co_await std::move(picker);
    // The time is passed along, so choosing another day does not erase it.
    if (self && day)
        self->setDelivery(*day, self->m_deliveryTime);
}

QCoro::Task<> ExtraOfferForm::chooseDeliveryTime()
{
    if (!m_deliveryDate)
        co_return;
    QPointer<ExtraOfferForm> self(this);
    QCoro::Task<std::optional<QTime>> picker = pickTime(this, m_deliveryTime.value_or(QTime(8, 0)));
    const std::optional<QTime> time = co_await std::move(picker);
    // The day is read again after the wait: one changed meanwhile is kept, and if it was cleared
    // the time is ignored.
    if (self && time && self->m_deliveryDate)
        self->setDelivery(self->m_deliveryDate, *time);
}

QCoro::Task<> ExtraOfferForm::chooseTime(bool start)
{
    QPointer<ExtraOfferForm> self(this);
    // 06:00 and 13:00 are only where the picker opens; nothing is stored until a time comes back.
    const QTime initial = start ? m_startTime.value_or(QTime(6, 0)) : m_endTime.value_or(QTime(13, 0));
    QCoro::Task<std::optional<QTime>> picker = pickTime(this, initial);
    const std::optional<QTime> time = co_await std::move(picker);
    if (!self || !time)
        co_return;
    // The other end is read after the wait, so a change made to it in the meantime is not
    // overwritten.
    if (start)
        self->setTimes(*time, self->m_endTime);
    else
        self->setTimes(self->m_startTime, *time);
}

// Takes a copy of the whole form, with the trip count and the price still as typed text. Hidden
// parts are included too, such as the trip count of work by day or a parking name with the switch
// off, so readers must look at workType and parkingMode first.
ExtraOfferInput ExtraOfferForm::input() const
{
    ExtraOfferInput input;
    input.workType = m_workType;
    input.runCountText = m_runCount->text();
    input.title = m_title->text();
    input.description = m_description->toPlainText();
    input.origin = m_origin->input()->text();
    input.destination = m_destination->input()->text();
    input.originBusiness = m_originBusiness;
    input.destinationBusiness = m_destinationBusiness;
    input.parkingMode = m_parkingMode;
    input.parkingName = m_parkingName->text();
    input.parkingAddress = m_parkingAddress->text();
    input.parkingPinId = m_parkingPinId;
    input.serviceDate = m_serviceDate;
    input.startTime = m_startTime;
    input.endTime = m_endTime;
    input.deliveryDate = m_deliveryDate;
    input.deliveryTime = m_deliveryTime;
    input.priceText = m_price->text();
    return input;
}

bool ExtraOfferForm::validate()
{
    const ExtraOfferInput entered = input();
    // Shows or clears one field's message and returns true when the field is right, so a corrected
    // field loses its old message on the next attempt.
    const auto show = [](QLabel *label, bool wrong, const char *key) {
        label->setVisible(wrong);
        label->setText(wrong ? quorvane::tr(key) : QString());
        return !wrong;
    };
    bool valid = true;
    // &= evaluates every check, where && would stop at the first failure. With both the origin and
    // the price missing, both messages appear in one go.
    valid &= show(m_runCountError, entered.workType == QLatin1String("viajes") && !offerRunCount(entered.runCountText),
        "Indica entre 1 y 20 viajes");
    valid &= show(m_originError, !offerPlaceFilled(entered.origin), "Completa este campo");
    valid &= show(m_destinationError, !offerPlaceFilled(entered.destination), "Completa este campo");
    valid &= show(m_parkingNameError, entered.parkingMode && !offerPlaceFilled(entered.parkingName), "Completa este campo");
    valid &= show(m_priceError, !extraOfferPrice(entered.priceText), "Indica un importe válido");
    return valid;
}

QCoro::Task<> ExtraOfferForm::save()
{
    // The publish button is disabled during a request, but Enter in a text field still gets here;
    // this keeps it from posting the offer twice.
    if (m_publishing)
        co_return;
    if (!validate())
        co_return;
    const ExtraOfferInput entered = input();
    // Runs after the checks by field and yields a single message for the form as a whole, shown
    // above the publish button.
    if (const std::optional<QString> problem = extraOfferFormError(entered)) {
        m_error = *problem;
        render();
        co_return;
    }
    // Set before the first co_await, so that a second call made while the request runs finds it.
    m_publishing = true;
    m_error.clear();
    render();
    QPointer<ExtraOfferForm> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        // Thrown so that a missing API takes the same way out as a failed request: message stored,
        // form usable again.
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        // Built from the copy taken before the wait, so typing during the request does not alter
        // what is sent.
        const QJsonObject answer = co_await api->post(QStringLiteral("/extra-offers"), extraOfferRecord(entered));
        if (self) {
            self->m_publishing = false;
            Navigator *navigator = Navigator::of(self);
            // Pops only if this form is still the current page; otherwise another page would be
            // closed in its place. The answer is handed over as the page's result. After a
            // successful pop the form is not touched again.
            if (navigator && navigator->isCurrent(self) && navigator->pop(QVariant(answer)))
                co_return;
        }
    } catch (const std::exception &error) {
        if (self)
            self->m_error = failureText(error);
    }
    if (!self)
        co_return;
    // Reached after a failure, and after a success that did not close the page. The entries stay
    // in the fields, and render() enables the controls and shows the error if there is one.
    self->m_publishing = false;
    self->render();
}

} // namespace quorvane
