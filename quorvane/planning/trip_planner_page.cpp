/*
 * Runs the screen where a trip's stops and terms are edited and saved. Input widgets write
 * straight into one form object as the user types, and a single render pass pushes the form and
 * the busy flags back into labels, visibility and enabled states without rewriting the text
 * inputs. Each stop has a card that shares its draft with the form's route, so card and form see
 * the same values. Network calls and pickers are coroutines that check that the page still exists
 * after each wait. After the route's list changes, the cards have to be rebuilt before the next
 * render.
 */
#include "quorvane/planning/trip_planner_page.h"

#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/address_field.h"
#include "quorvane/planning/planning_parts.h"
#include "quorvane/planning/saved_business.h"
#include "quorvane/planning/saved_plate_field.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/field_reveal.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace quorvane {

namespace {

QLabel *heading(const QString &objectName)
{
    auto *label = plainLabel();
    label->setObjectName(objectName);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(17);
    label->setFont(font);
    return label;
}

// A limit of 0 leaves QLineEdit's own cap of 32767 characters in place; a positive one stops
// typing and pasting at that length.
QLineEdit *lineInput(const QString &objectName, int limit = 0)
{
    auto *input = new QLineEdit;
    input->setObjectName(objectName);
    if (limit > 0)
        input->setMaxLength(limit);
    return input;
}

// The layout is handed back through the pointer because callers keep adding to it, while the
// returned widget is what they place. The box owns the layout, so only the box needs a parent
// later.
QWidget *column(QVBoxLayout **layout)
{
    auto *box = new QWidget;
    *layout = new QVBoxLayout(box);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(8);
    return box;
}

// A caption above a field, which stays while the field holds text (a placeholder goes with the first key), and
// follows a language change.
void addCaptioned(QVBoxLayout *layout, QLineEdit *field, std::function<QString()> text)
{
    // The caption goes into the layout directly before its field, and buildDataCard() counts on
    // that position to find the weight caption again.
    auto *caption = plainLabel();
    caption->setObjectName(field->objectName() + QStringLiteral("Caption"));
    caption->setBuddy(field);
    // The text arrives as a function, not a string, so that each call looks up the translation for
    // the language of that moment. The accessible name follows the caption in the same step. With
    // the caption as the connection's context, the connection ends when the caption is destroyed.
    const auto apply = [caption, field, text]() {
        caption->setText(text());
        field->setAccessibleName(caption->text());
    };
    apply();
    QObject::connect(&UiLanguage::instance(), &UiLanguage::languageChanged, caption, apply);
    layout->addWidget(caption);
    layout->addWidget(field);
}

QString textOf(const QJsonObject &record, const char *key)
{
    return jsonText(record.value(QLatin1String(key)));
}

} // namespace

// ---- TripPlannerPage ------------------------------------------------------------------------------------------

TripPlannerPage::TripPlannerPage(QuorvaneApi *api, TripPlanInputs inputs, QWidget *parent) : QWidget(parent), m_api(api)
{
    setObjectName(QStringLiteral("tripPlannerPage"));
    m_form.inputs = std::move(inputs);
    // The form must be prepared before any widget is built, because the builders and the stop
    // cards copy their starting text from it.
    m_form.prepare(Clock::now());
    // Set before the first render for an edited trip, so that the button shows the loading label
    // and submit() refuses from the start, not only once the zero timer below has begun the
    // request.
    m_loadingPlan = m_form.inputs.trip.has_value();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(planningHeader(this, &m_title));
    m_importWarning = plainLabel();
    m_importWarning->setObjectName(QStringLiteral("importWarning"));
    m_importWarning->setWordWrap(true);
    m_importWarning->setStyleSheet(QStringLiteral("color: #e65100;"));

    QVBoxLayout *body = nullptr;
    QWidget *content = column(&body);
    body->setContentsMargins(16, 8, 16, 16);
    body->setSpacing(14);
    body->addWidget(m_importWarning);

    QVBoxLayout *data = nullptr;
    QWidget *dataBox = column(&data);
    buildDataCard(data);
    body->addWidget(new SoftCard(dataBox));

    m_stopsBox = new QWidget;
    m_stopsBox->setObjectName(QStringLiteral("stopCards"));
    auto *stopsLayout = new QVBoxLayout(m_stopsBox);
    stopsLayout->setContentsMargins(0, 0, 0, 0);
    stopsLayout->setSpacing(14);
    body->addWidget(m_stopsBox);
    m_addStop = outlinedButton(new QPushButton);
    m_addStop->setObjectName(QStringLiteral("addStop"));
    connect(m_addStop, &QPushButton::clicked, this, &TripPlannerPage::addStop);
    body->addWidget(m_addStop);

    m_cargoLoaded = new QCheckBox;
    m_cargoLoaded->setObjectName(QStringLiteral("cargoLoaded"));
    connect(m_cargoLoaded, &QCheckBox::toggled, this, [this](bool on) { m_form.cargoLoaded = on; });
    body->addWidget(m_cargoLoaded);
    // The mode follows from the inputs, which the page assigns only at construction. The parts
    // that belong to one mode are therefore shown or hidden once while building, and render()
    // leaves their visibility alone.
    m_cargoLoaded->setVisible(m_form.isDispatch());

    m_offerCard = buildOfferCard();
    body->addWidget(m_offerCard);
    m_offerCard->setVisible(m_form.isOffer());

    m_retry = outlinedButton(new QPushButton);
    m_retry->setObjectName(QStringLiteral("retryPlanLoad"));
    connect(m_retry, &QPushButton::clicked, this, [this]() { loadExistingPlan(); });
    body->addWidget(m_retry);
    body->addStretch(1);

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A box layout centres a widget that has reached its maximum width, so on a wide window the
    // form stays 760 pixels wide in the middle, and on a narrower one it fills the row.
    auto *centred = new QWidget;
    auto *centredRow = new QHBoxLayout(centred);
    centredRow->setContentsMargins(0, 0, 0, 0);
    content->setMaximumWidth(760);
    // The application's form fields: outlined, with room inside.
    content->setStyleSheet(AppTheme::formStyleSheet());
    centredRow->addWidget(content);
    m_scroll->setWidget(centred);
    outer->addWidget(m_scroll, 1);

    m_save = new GradientButton(QStringLiteral("Guardar viaje programado"), [this]() { submit(); });
    m_save->setObjectName(QStringLiteral("savePlan"));
    // The failure line sits just above the save button, where the eye is after pressing it, however long the form.
    m_errorLabel = planningErrorLabel();
    auto *bottom = new QVBoxLayout;
    bottom->setContentsMargins(16, 6, 16, 16);
    bottom->setSpacing(6);
    bottom->addWidget(m_errorLabel);
    bottom->addWidget(m_save);
    outer->addLayout(bottom);

    rebuildReferences();
    rebuildStopCards();
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &TripPlannerPage::render);
    // An offer has no driver and never starts loadDrivers(), the place where this flag is
    // otherwise cleared. Left set, it would make submit() return at once on every press.
    if (m_form.isOffer())
        m_loadingDrivers = false;
    render();
    // The zero timers start the requests from the event loop, after the constructor has returned.
    // Both may then be under way together, and submit() waits for both flags to clear.
    if (!m_form.isOffer())
        QTimer::singleShot(0, this, [this]() { loadDrivers(); });
    if (m_form.inputs.trip)
        QTimer::singleShot(0, this, [this]() { loadExistingPlan(); });
}

TripPlannerPage::~TripPlannerPage() = default;

void TripPlannerPage::buildDataCard(QVBoxLayout *data)
{
    m_dataHeading = heading(QStringLiteral("tripDataHeading"));
    data->addWidget(m_dataHeading);
    m_reference = lineInput(QStringLiteral("tripReference"));
    m_reference->setText(m_form.reference);
    connect(m_reference, &QLineEdit::textChanged, this, [this](const QString &t) { m_form.reference = t; });
    addCaptioned(data, m_reference, []() { return quorvane::tr("Referencia de transporte"); });
    m_references = new QWidget;
    auto *refs = new QVBoxLayout(m_references);
    refs->setContentsMargins(0, 0, 0, 0);
    data->addWidget(m_references);
    m_addReference = textButton(new QPushButton);
    m_addReference->setObjectName(QStringLiteral("addReference"));
    // The limit is checked again here although render() disables the button at the same count:
    // with 30 extra references the press does nothing. The new entry is an empty string, for which
    // rebuildReferences() then makes a row.
    connect(m_addReference, &QPushButton::clicked, this, [this]() {
        if (m_saving || m_form.additionalReferences.size() >= maxAdditionalReferences)
            return;
        m_form.additionalReferences << QString();
        rebuildReferences();
        render();
    });
    data->addWidget(m_addReference, 0, Qt::AlignLeft);
    m_plate = new SavedPlateField(m_api, QStringLiteral("Matrícula del remolque"), QStringLiteral("trailer"));
    m_plate->input()->setObjectName(QStringLiteral("trip-trailer-plate"));
    m_plate->input()->setText(m_form.trailerPlate);
    m_plate->setReadOnly(m_form.isDispatch());
    connect(m_plate->input(), &QLineEdit::textChanged, this, [this](const QString &t) { m_form.trailerPlate = t; });
    data->addWidget(m_plate);
    m_weight = lineInput(QStringLiteral("tripWeight"));
    m_weight->setText(m_form.weight);
    // Only a failed save sets the weight message, and the first change of the text takes it away.
    // The render is limited to that moment, so further typing in this field costs no redraw of the
    // page.
    connect(m_weight, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_form.weight = t;
        if (m_weightError) {
            m_weightError.reset();
            render();
        }
    });
    m_weightErrorLabel = planningErrorLabel(QStringLiteral("weightError"));
    addCaptioned(data, m_weight, []() { return quorvane::tr("Peso en kg (si se conoce)"); });
    data->addWidget(m_weightErrorLabel);
    m_weight->setVisible(m_form.supportsCargoWeight());
    // The caption is reached by position, as the item just before the field. A widget inserted
    // between the two would be hidden in its place, and the caption would stay visible above
    // nothing.
    data->itemAt(data->indexOf(m_weight) - 1)->widget()->setVisible(m_form.supportsCargoWeight());
    m_driversProgress = new QProgressBar;
    m_driversProgress->setRange(0, 0);
    m_driversProgress->setMaximumHeight(4);
    m_driversProgress->setTextVisible(false);
    m_driverLabel = plainLabel();
    m_driver = new QComboBox;
    m_driver->setObjectName(QStringLiteral("assignDriver"));
    // The activated signal comes from a user's choice only, so the selection that renderDrivers()
    // sets in code never writes to the form. The first entry carries an empty id, which is stored
    // as no assignment and not as an empty member id.
    connect(m_driver, &QComboBox::activated, this, [this](int index) {
        const QString id = m_driver->itemData(index).toString();
        if (id.isEmpty())
            m_form.assignedMemberId.reset();
        else
            m_form.assignedMemberId = id;
    });
    m_driverHint = plainLabel();
    m_driverHint->setWordWrap(true);
    data->addWidget(m_driversProgress);
    data->addWidget(m_driverLabel);
    data->addWidget(m_driver);
    data->addWidget(m_driverHint);
}

QWidget *TripPlannerPage::buildOfferCard()
{
    QVBoxLayout *offer = nullptr;
    QWidget *box = column(&offer);
    m_offerHeading = heading(QStringLiteral("offerHeading"));
    offer->addWidget(m_offerHeading);
    m_price = lineInput(QStringLiteral("offerPrice"));
    // Starting values are set before the signals are connected, here and for the fields below.
    // Their handlers call render(), which touches widgets that are created later in the
    // constructor, such as the save button.
    m_price->setText(m_form.price);
    connect(m_price, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_form.price = t;
        render();
    });
    m_distance = lineInput(QStringLiteral("offerDistance"));
    m_distance->setText(m_form.distance);
    connect(m_distance, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_form.distance = t;
        render();
    });
    // Qt sends textEdited for typing but not for setText(), which separates a distance the user
    // enters from one that calculateKm() fills in. Typing marks the distance as manual, and
    // render() then hides the estimate note.
    connect(m_distance, &QLineEdit::textEdited, this, [this]() {
        m_form.automaticDistance = false;
        render();
    });
    m_calculate = outlinedButton(new QPushButton);
    m_calculate->setObjectName(QStringLiteral("calculateKm"));
    connect(m_calculate, &QPushButton::clicked, this, [this]() { calculateKm(); });
    m_estimateNote = plainLabel();
    m_estimateNote->setObjectName(QStringLiteral("estimateNote"));
    m_estimateNote->setWordWrap(true);
    m_perKm = plainLabel();
    m_perKm->setObjectName(QStringLiteral("pricePerKm"));
    QFont big = m_perKm->font();
    big.setPixelSize(22);
    big.setBold(true);
    m_perKm->setFont(big);
    m_schedule = new QCheckBox;
    m_schedule->setObjectName(QStringLiteral("schedulePublication"));
    m_schedule->setChecked(m_form.schedulePublication);
    connect(m_schedule, &QCheckBox::toggled, this, [this](bool on) {
        m_form.schedulePublication = on;
        render();
    });
    m_scheduleHint = plainLabel();
    m_scheduleHint->setStyleSheet(QStringLiteral("color: grey;"));
    m_publishAt = outlinedButton(new QPushButton);
    m_publishAt->setObjectName(QStringLiteral("publishAt"));
    connect(m_publishAt, &QPushButton::clicked, this, [this]() { choosePublication(); });
    addCaptioned(offer, m_price, []() { return quorvane::tr("Precio ofrecido (€)"); });
    addCaptioned(offer, m_distance, []() { return quorvane::tr("Distancia (km)"); });
    for (QWidget *w : { static_cast<QWidget *>(m_calculate),
            static_cast<QWidget *>(m_estimateNote), static_cast<QWidget *>(m_perKm), static_cast<QWidget *>(m_schedule),
            static_cast<QWidget *>(m_scheduleHint), static_cast<QWidget *>(m_publishAt) })
        offer->addWidget(w);
    auto *card = new SoftCard(box);
    card->setObjectName(QStringLiteral("offerCard"));
    return card;
}

void TripPlannerPage::rebuildReferences()
{
    clearLayout(m_references);
    for (int i = 0; i < m_form.additionalReferences.size(); ++i) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        QLineEdit *input = lineInput(QStringLiteral("additionalReference"), maxReferenceLength);
        input->setText(m_form.additionalReferences.at(i));
        input->setAccessibleName(quorvane::tr("Referencia de transporte"));
        // The row looks up its own position at the time of the change instead of capturing i,
        // because removing a row shifts those after it. With rows 0, 1 and 2, removing row 0 makes
        // the old row 1 answer for entry 0. The rule behind this is that row positions in the
        // layout match the entries of the list one to one.
        connect(input, &QLineEdit::textChanged, this, [this, row](const QString &t) {
            const int at = m_references->layout()->indexOf(row);
            if (at >= 0 && at < m_form.additionalReferences.size())
                m_form.additionalReferences[at] = t;
        });
        auto *remove = iconButton(new QPushButton, QStringLiteral("close"), quorvane::tr("Borrar"));
        remove->setObjectName(QStringLiteral("removeReference"));
        remove->setEnabled(!m_saving);
        connect(remove, &QPushButton::clicked, this, [this, row]() {
            const int at = m_references->layout()->indexOf(row);
            if (m_saving || at < 0 || at >= m_form.additionalReferences.size())
                return;
            // List entry and layout item go in the same step, so positions keep matching for the
            // remaining rows. Deleting the layout item does not delete the row. The row is hidden
            // now and deleted later, since the button whose click is being handled lives inside
            // it.
            m_form.additionalReferences.removeAt(at);
            QLayoutItem *item = m_references->layout()->takeAt(at);
            delete item;
            row->hide();
            row->deleteLater();
            render();
        });
        layout->addWidget(input, 1);
        layout->addWidget(remove);
        m_references->layout()->addWidget(row);
    }
}

// Brings the cards in line with the route in three steps: drop cards whose draft is gone, create
// cards for new drafts and move cards to their places, then refresh them. Cards are keyed by the
// draft's address. That key stays valid because the card holds a shared pointer to its draft, so
// the address cannot be reused while the card is in the map.
void TripPlannerPage::rebuildStopCards()
{
    auto *layout = static_cast<QVBoxLayout *>(m_stopsBox->layout());
    // Cards of drafts that left the route go; the others stay as they are (editors, text and focus).
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        const bool kept = std::any_of(m_form.stops.cbegin(), m_form.stops.cend(),
            [&](const StopDraftPtr &stop) { return stop.get() == it.key(); });
        if (!kept) {
            StopCard *card = it.value();
            layout->removeWidget(card);
            card->hide();
            card->deleteLater();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = 0; i < m_form.stops.size(); ++i) {
        const StopDraftPtr &stop = m_form.stops.at(i);
        StopCard *card = m_cards.value(stop.get());
        if (!card) {
            card = new StopCard(this, m_api, stop);
            m_cards.insert(stop.get(), card);
        }
        // Going upwards, positions 0 to i - 1 are already right, so a card is moved only if it
        // sits elsewhere. If the middle one of three cards was dropped, the last has already slid
        // to position 1 and is not touched, which keeps its focus.
        if (layout->indexOf(card) != i) {
            layout->removeWidget(card);
            layout->insertWidget(i, card);
        }
    }
    for (StopCard *card : std::as_const(m_cards))
        card->render();
}

QList<StopCard *> TripPlannerPage::stopCards() const
{
    // The order comes from the route, not from the map, whose keys are addresses and say nothing
    // about it. issueField() depends on this to turn a stop's index into its card.
    QList<StopCard *> out;
    for (const StopDraftPtr &stop : m_form.stops)
        if (StopCard *card = m_cards.value(stop.get()))
            out << card;
    return out;
}

void TripPlannerPage::stopsChanged()
{
    // A card calls this after an edit that the rest of the page may show. It cannot loop back:
    // rendering sets no text in the line edits, and the kind list reports only choices made by the
    // user.
    render();
}

QString TripPlannerPage::saveLabel() const
{
    // The offer branch comes first and ignores m_loadingPlan. For the other modes loading wins
    // over saving, although submit() does not let a save start while the plan loads.
    if (m_form.isOffer()) {
        if (m_saving)
            return QStringLiteral("Guardando…");
        return m_form.schedulePublication ? QStringLiteral("Guardar y programar")
                                          : QStringLiteral("Guardar y publicar");
    }
    if (m_loadingPlan)
        return QStringLiteral("Cargando viaje…");
    if (m_saving)
        return QStringLiteral("Guardando viaje…");
    return m_form.inputs.trip ? QStringLiteral("Guardar modificaciones") : QStringLiteral("Guardar viaje programado");
}

// May be called at any time after construction and any number of times: it derives what is shown
// from the form and the flags and changes neither. Texts are set again on each pass, which is also
// how a language change reaches the page.
void TripPlannerPage::render()
{
    if (m_form.isOffer())
        m_title->setText(m_form.inputs.autonomousTrip ? quorvane::tr("Editar viaje autónomo")
                                                      : quorvane::tr("Añadir viaje autónomo"));
    else
        m_title->setText(m_form.inputs.trip ? quorvane::tr("Editar viaje asignado") : quorvane::tr("Programar viaje"));
    m_importWarning->setText(quorvane::tr(
        "Datos leídos del documento: revisa todas las direcciones, citas y referencias antes de guardar."));
    m_importWarning->setVisible(m_form.inputs.importedTrip.has_value());
    m_dataHeading->setText(quorvane::tr("Datos del viaje"));
    m_addReference->setText(quorvane::tr("Añadir referencia"));
    m_addReference->setEnabled(!m_saving && m_form.additionalReferences.size() < maxAdditionalReferences);
    for (QPushButton *remove : m_references->findChildren<QPushButton *>(QStringLiteral("removeReference"))) {
        remove->setEnabled(!m_saving);
        setButtonIcon(remove, QStringLiteral("close"), quorvane::tr("Borrar"));
    }
    m_weight->setPlaceholderText(QStringLiteral("kg"));
    // The message is held back in the modes that have no weight field, where it would point at
    // nothing visible.
    showPlanningError(m_weightErrorLabel, m_form.supportsCargoWeight() ? m_weightError : std::nullopt);
    const bool offer = m_form.isOffer();
    m_driversProgress->setVisible(!offer && m_loadingDrivers);
    m_driverLabel->setText(quorvane::tr("Asignar conductor"));
    m_driverLabel->setVisible(!offer && !m_loadingDrivers);
    m_driver->setVisible(!offer && !m_loadingDrivers);
    m_driver->setEnabled(!m_form.activeEdit());
    m_driverHint->setText(quorvane::tr("El conductor verá la ruta en el calendario al asignarla."));
    m_driverHint->setVisible(!offer);
    renderDrivers();
    m_addStop->setText(quorvane::tr("Añadir otra carga o descarga"));
    m_cargoLoaded->setText(quorvane::tr("Confirmo que el remolque está cargado y listo para este viaje."));
    m_cargoLoaded->setEnabled(!m_saving);
    // Offer terms.
    m_offerHeading->setText(quorvane::tr("Condiciones para autónomos"));
    m_calculate->setText(m_calculatingKm ? quorvane::tr("Calculando…") : quorvane::tr("Calcular kilómetros"));
    m_calculate->setEnabled(!m_calculatingKm);
    m_estimateNote->setText(
        quorvane::tr("Estimación por carretera. Revisa el recorrido y las restricciones del camión."));
    m_estimateNote->setVisible(m_form.automaticDistance);
    // The price per kilometre appears only when both fields read and the distance lies in (0,
    // 40000], which also rules out a division by zero. For example, 45000 cents over 300 km gives
    // 450.00 / 300, shown as 1.50.
    const auto cents = planPriceCents(m_form.price);
    const auto km = parsePlanDecimal(m_form.distance);
    const bool perKm = cents && km && *km > 0 && *km <= maxOfferDistanceKm;
    m_perKm->setText(
        perKm ? quorvane::tr("{0} €/km", QString::number(double(*cents) / 100.0 / *km, 'f', 2)) : QString());
    m_perKm->setVisible(perKm);
    m_schedule->setText(quorvane::tr("Programar publicación"));
    m_scheduleHint->setText(quorvane::tr("Desactivado: se publica al guardar."));
    m_publishAt->setText(
        m_form.publishAt ? planDisplayDate(*m_form.publishAt) : quorvane::tr("Elegir fecha y hora de publicación"));
    m_publishAt->setVisible(m_form.schedulePublication);
    showPlanningError(m_errorLabel, m_error);
    m_retry->setText(quorvane::tr("Reintentar carga del viaje"));
    m_retry->setVisible(m_planLoadFailed);
    m_save->setLabel(saveLabel());
    for (StopCard *card : std::as_const(m_cards))
        card->render();
}

void TripPlannerPage::renderDrivers()
{
    // The list is emptied and filled again on each render, which moves the current index several
    // times; the blocker keeps these steps from being signalled.
    const QSignalBlocker block(m_driver);
    m_driver->clear();
    m_driver->addItem(quorvane::tr("Sin conductor asignado"), QString());
    for (const QJsonValue &value : std::as_const(m_drivers)) {
        const QJsonObject m = value.toObject();
        const QString plate = textOf(m, "plate");
        m_driver->addItem(
            textOf(m, "full_name") + QStringLiteral(" · ") + (plate.isEmpty() ? quorvane::tr("Sin matrícula") : plate),
            textOf(m, "id"));
    }
    // Without an assignment the index is 0, the entry for no driver. findData() returns -1 for an
    // id that is not in the list, and the maximum below turns that into 0 as well.
    const int at = m_form.assignedMemberId ? m_driver->findData(*m_form.assignedMemberId) : 0;
    m_driver->setCurrentIndex(std::max(0, at));
}

QCoro::Task<> TripPlannerPage::loadDrivers()
{
    // The page can be closed while the answer is on its way. The guarded pointer is then null, and
    // the coroutine has to return before it touches a member, on the error path as much as on the
    // normal one.
    QPointer<TripPlannerPage> guard(this);
    try {
        QCoro::Task<QJsonArray> request = m_api->getList(QStringLiteral("/members"));
        const QJsonArray members = co_await std::move(request);
        if (!guard)
            co_return;
        m_drivers = plannerAssignableMembers(members, m_form.activeEdit(), m_form.assignedMemberId);
        // An assignment that is not among the members offered is dropped, so that the save does
        // not send a driver whom the list cannot show.
        if (m_form.assignedMemberId) {
            const bool kept = std::any_of(m_drivers.cbegin(), m_drivers.cend(), [this](const QJsonValue &v) {
                return jsonText(v.toObject().value(QStringLiteral("id"))) == *m_form.assignedMemberId;
            });
            if (!kept)
                m_form.assignedMemberId.reset();
        }
    } catch (const std::exception &error) {
        if (!guard)
            co_return;
        m_error = failureText(error);
    }
    m_loadingDrivers = false;
    render();
}

// Runs once after opening an edited trip and again from the retry button. A failure leaves
// m_planLoadFailed set, which shows the retry button and keeps submit() closed, so the default
// route cannot be saved over stops that were never read. Starting again clears the flag and the
// old message.
QCoro::Task<> TripPlannerPage::loadExistingPlan()
{
    if (!m_form.inputs.trip)
        co_return;
    QPointer<TripPlannerPage> guard(this);
    m_loadingPlan = true;
    m_planLoadFailed = false;
    m_error.reset();
    render();
    try {
        const QString id = ApiPath::segment(textOf(*m_form.inputs.trip, "id"));
        QCoro::Task<QJsonArray> request = m_api->getList(QStringLiteral("/trips/%1/stops").arg(id));
        const QJsonArray answer = co_await std::move(request);
        if (!guard)
            co_return;
        // The form takes the stops first, then the cards are matched to them, and only then are
        // the editors filled. The reload at the end covers cards that were kept because their
        // draft is still in the route, since a card reads its draft by itself only when it is
        // constructed.
        m_form.installSavedStops(answer, Clock::now());
        rebuildStopCards();
        for (StopCard *card : stopCards())
            card->loadDraft();
    } catch (const std::exception &error) {
        if (!guard)
            co_return;
        m_error = failureText(error);
        m_planLoadFailed = true;
    }
    m_loadingPlan = false;
    render();
}

void TripPlannerPage::addStop()
{
    if (m_form.addStop()) {
        rebuildStopCards();
        render();
    }
}

// A stop that has an id, and so is already stored, is removed only after a confirmation; one added
// in this session goes at once. Either way only the form changes here, and the removal is sent
// with the next save.
QCoro::Task<> TripPlannerPage::removeStop(int index)
{
    if (m_saving || !m_form.canRemove(index))
        co_return;
    const StopDraftPtr stop = m_form.stops.at(index);
    if (stop->id) {
        QPointer<TripPlannerPage> guard(this);
        QString name = stop->businessName.trimmed();
        if (name.isEmpty())
            name = stop->place.trimmed();
        DialogSpec spec;
        spec.title = quorvane::tr("¿Eliminar la parada «{0}» del viaje?", name);
        spec.text = quorvane::tr(
            "Se guardará al pulsar Guardar modificaciones. Las demás paradas conservarán sus datos y horarios.");
        spec.buttons = { { quorvane::tr("Cancelar"), false }, { quorvane::tr("Eliminar parada"), true, true } };
        const QVariant answer = co_await showDialog(this, spec);
        // The state is checked again after the dialog, because a save may have begun or other
        // stops may have gone while it was open. Closing it without an answer does not equal true
        // and so counts as a refusal.
        if (!guard || answer != QVariant(true) || m_saving || m_form.stops.size() <= minPlanStops)
            co_return;
    }
    // The index passed in may be out of date after the wait, so the stop is looked up again by its
    // pointer. A stop that has left the route meanwhile gives -1, and nothing happens.
    const int at = int(m_form.stops.indexOf(stop));
    if (at >= 0 && m_form.removeStop(at)) {
        rebuildStopCards();
        render();
    }
}

QCoro::Task<> TripPlannerPage::chooseAppointment(int index)
{
    if (index < 0 || index >= m_form.stops.size())
        co_return;
    QPointer<TripPlannerPage> guard(this);
    // The draft is held by pointer across both pickers, so the result goes to the stop that was
    // opened even if its index has changed, and the draft stays alive if it was removed. Nothing
    // is written until both day and time are chosen: cancelling the time keeps the old appointment
    // whole.
    const StopDraftPtr stop = m_form.stops.at(index);
    const QDateTime initial = stop->appointment.toLocalTime();
    const auto day = co_await pickDate(this, initial.date(), QDate(2024, 1, 1), QDate(2036, 1, 1));
    if (!guard || !day)
        co_return;
    const auto time = co_await pickTime(this, QTime(initial.time().hour(), initial.time().minute()));
    if (!guard || !time)
        co_return;
    // Built from hour and minute alone, so seconds are zero, and in local time, as the draft
    // expects.
    stop->appointment = QDateTime(*day, QTime(time->hour(), time->minute()));
    stop->appointmentSet = true;
    render();
}

QCoro::Task<> TripPlannerPage::choosePublication()
{
    QPointer<TripPlannerPage> guard(this);
    const QDateTime now = Clock::now().toLocalTime();
    // The pickers open at the stored time only if it is still ahead. A missing or past one gives
    // way to the current moment, which also keeps the first day shown inside the picker's range,
    // as that begins today.
    const QDateTime initial = m_form.publishAt && *m_form.publishAt > now ? m_form.publishAt->toLocalTime() : now;
    const auto day = co_await pickDate(this, initial.date(), now.date(), QDate(2036, 1, 1));
    if (!guard || !day)
        co_return;
    const auto time = co_await pickTime(this, QTime(initial.time().hour(), initial.time().minute()));
    if (!guard || !time)
        co_return;
    m_form.publishAt = QDateTime(*day, QTime(time->hour(), time->minute()));
    render();
}

QCoro::Task<> TripPlannerPage::calculateKm()
{
    if (m_calculatingKm)
        co_return;
    const std::optional<QJsonObject> request = m_form.estimateRequest();
    if (!request) {
        m_error = quorvane::tr(
            "Elige cada dirección en las sugerencias para calcular los kilómetros, o escribe una distancia manual.");
        render();
        co_return;
    }
    QPointer<TripPlannerPage> guard(this);
    // The signature records the route the request is made for. If a stop changes while the answer
    // is awaited, the signatures differ and the answer is dropped without a message, because its
    // distance belongs to another route.
    const QString signature = m_form.routeSignature();
    m_calculatingKm = true;
    m_error.reset();
    render();
    try {
        QCoro::Task<QJsonObject> estimating = m_api->post(QStringLiteral("/routes/estimate"), *request);
        const QJsonObject answer = co_await std::move(estimating);
        if (!guard)
            co_return;
        if (m_form.routeSignature() == signature) {
            // Only a real distance becomes the offer's distance; anything else is reported, never written.
            const QJsonValue value = answer.value(QStringLiteral("distance_km"));
            const double km = value.isDouble() ? value.toDouble() : std::nan("");
            if (std::isfinite(km) && km > 0 && km <= maxOfferDistanceKm) {
                m_form.distance = shortestNumber(km);
                m_form.estimateSignature = signature;
                m_form.automaticDistance = true;
                // The form already holds the new distance, so the field's own change signal is
                // blocked; it would only start an extra render before the busy flag is cleared.
                const QSignalBlocker block(m_distance);
                m_distance->setText(m_form.distance);
            } else {
                m_error = quorvane::tr("La estimación no devolvió una distancia válida. Escribe los kilómetros.");
            }
        }
    } catch (const std::exception &error) {
        if (!guard)
            co_return;
        m_error = failureText(error);
    }
    m_calculatingKm = false;
    render();
}

// Turns a failed check into the widget to bring into view. The result is null when the check names
// a stop that has no card.
QWidget *TripPlannerPage::issueField(const TripPlanForm::Issue &issue) const
{
    using F = TripPlanForm::Field;
    const QList<StopCard *> cards = stopCards();
    StopCard *card = issue.stop >= 0 && issue.stop < cards.size() ? cards.at(issue.stop) : nullptr;
    switch (issue.field) {
    case F::CargoLoaded:
        return m_cargoLoaded;
    case F::Driver:
        return m_driver;
    case F::Price:
        return m_price;
    case F::Distance:
        return m_distance;
    case F::Publication:
        return m_publishAt;
    case F::Reference:
        if (issue.stop >= 0) {
            // Children are found by name, but the match is made on the row's position in the
            // layout, which is the index the issue carries. A removed row that still awaits
            // deletion has position -1 and cannot match. If no row matches, the main reference
            // field is returned.
            const QList<QLineEdit *> extra
                = m_references->findChildren<QLineEdit *>(QStringLiteral("additionalReference"));
            for (QLineEdit *input : extra)
                if (m_references->layout()->indexOf(input->parentWidget()) == issue.stop)
                    return input;
        }
        return m_reference;
    case F::StopBusiness:
        return card ? static_cast<QWidget *>(card->businessField()->input()) : nullptr;
    case F::StopKind:
        return card ? card->findChild<QComboBox *>(QStringLiteral("stopKind")) : nullptr;
    case F::StopAppointment:
        return card ? static_cast<QWidget *>(card->appointmentButton()) : nullptr;
    case F::StopPlace:
        return card ? static_cast<QWidget *>(card->addressField()->input()) : nullptr;
    }
    return nullptr;
}

QCoro::Task<> TripPlannerPage::submit()
{
    // Nothing is sent while a save or a load is running, or after the trip's stops failed to load.
    // This also turns a second press into a no-op, since m_saving is set before the first wait.
    if (m_saving || m_loadingPlan || m_loadingDrivers || m_planLoadFailed)
        co_return;
    // The weight is checked ahead of the ordered checks because its message belongs under its own
    // field. The general message is cleared, so only one of the two is shown.
    if (const auto weightError = m_form.weightError()) {
        m_weightError = weightError;
        m_error.reset();
        render();
        revealField(m_weight);
        co_return;
    }
    if (const auto issue = m_form.firstIssue(Clock::now())) {
        m_error = issue->message;
        render();
        revealField(issueField(*issue));
        co_return;
    }
    QPointer<TripPlannerPage> guard(this);
    m_saving = true;
    m_error.reset();
    render();
    try {
        const QJsonObject body = m_form.saveBody();
        // Picks the request by mode and is called on the spot, so capturing by reference is sound,
        // and the body lives in the coroutine until the answer arrives. An offer or trip that
        // already exists is patched under its id; a new one, and the dispatch of an empty trailer,
        // is posted. saveBody() chooses the body by the same mode.
        QCoro::Task<QJsonObject> request = [&]() {
            if (m_form.isDispatch())
                return m_api->post(QStringLiteral("/empty-trailers/%1/dispatch")
                                       .arg(ApiPath::segment(textOf(*m_form.inputs.emptyTrailer, "id"))),
                    body);
            if (m_form.isOffer() && m_form.inputs.autonomousTrip)
                return m_api->patch(QStringLiteral("/autonomous-trips/%1")
                                        .arg(ApiPath::segment(textOf(*m_form.inputs.autonomousTrip, "id"))),
                    body);
            if (m_form.isOffer())
                return m_api->post(QStringLiteral("/autonomous-trips"), body);
            if (m_form.inputs.trip)
                return m_api->patch(
                    QStringLiteral("/trips/%1/plan").arg(ApiPath::segment(textOf(*m_form.inputs.trip, "id"))), body);
            return m_api->post(QStringLiteral("/trips/plan"), body);
        }();
        const QJsonObject answer = co_await std::move(request);
        if (!guard)
            co_return;
        m_saving = false;
        // The page closes itself only while it is on top. If another page was opened over it
        // during the save, a pop would close that one instead. The server's answer is passed back
        // as the page's result.
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
            navigator->pop(QVariant::fromValue(answer));
        co_return;
    } catch (const std::exception &error) {
        if (!guard)
            co_return;
        m_error = failureText(error);
    }
    m_saving = false;
    render();
}

// ---- StopCard -------------------------------------------------------------------------------------------------

StopCard::StopCard(TripPlannerPage *planner, QuorvaneApi *api, StopDraftPtr draft)
    : m_planner(planner), m_draft(std::move(draft))
{
    setObjectName(QStringLiteral("stopCard"));
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(&layout);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SoftCard(box));
    auto *top = new QHBoxLayout;
    m_heading = heading(QStringLiteral("stopHeading"));
    m_remove = textButton(new QPushButton);
    m_remove->setObjectName(QStringLiteral("removeStop"));
    connect(m_remove, &QPushButton::clicked, this, [this]() {
        if (m_planner)
            m_planner->removeStop(index());
    });
    top->addWidget(m_heading, 1);
    top->addWidget(m_remove);
    layout->addLayout(top);
    m_kindLabel = plainLabel();
    m_kind = new QComboBox;
    m_kind->setObjectName(QStringLiteral("stopKind"));
    // The data strings are what the draft stores; the visible names are empty here and filled in
    // by render(), which addresses them as items 0, 1 and 2. A change of this order has to be made
    // there too.
    m_kind->addItem(QString(), QStringLiteral("load"));
    m_kind->addItem(QString(), QStringLiteral("unload"));
    m_kind->addItem(QString(), QStringLiteral("other"));
    connect(m_kind, &QComboBox::activated, this, [this](int i) {
        m_draft->kind = m_kind->itemData(i).toString();
        if (m_planner)
            m_planner->stopsChanged();
    });
    layout->addWidget(m_kindLabel);
    layout->addWidget(m_kind);
    m_business = new SavedBusinessField(api, QStringLiteral("Nombre de la empresa / almacén"));
    m_business->input()->setText(m_draft->businessName);
    connect(
        m_business->input(), &QLineEdit::textChanged, this, [this](const QString &t) { m_draft->businessName = t; });
    layout->addWidget(m_business);
    m_taxId = lineInput(QStringLiteral("stopTaxId"), 32);
    m_taxId->setText(m_draft->businessTaxId);
    connect(m_taxId, &QLineEdit::textChanged, this, [this](const QString &t) { m_draft->businessTaxId = t; });
    addCaptioned(layout, m_taxId, []() { return quorvane::tr("CIF/NIF de la empresa (opcional)"); });
    m_address = new AddressField(api);
    m_address->input()->setText(m_draft->place);
    // Typing changes the place but leaves the coordinates and pickedPlace as they were. The
    // difference between place and pickedPlace is what shows that the coordinates belong to an
    // earlier text.
    connect(m_address->input(), &QLineEdit::textChanged, this, [this](const QString &t) {
        m_draft->place = t;
        if (m_planner)
            m_planner->stopsChanged();
    });
    layout->addWidget(m_address);
    // Created before its turn in the layout because the handlers for a chosen or cleared business
    // write to it.
    m_phone = lineInput(QStringLiteral("stopPhone"), 40);
    connect(m_business, &SavedBusinessField::selected, this, [this](const QJsonObject &record) {
        const auto coordinate
            = [](const QJsonValue &v) { return v.isDouble() ? std::optional(v.toDouble()) : std::nullopt; };
        // The address text goes first: its change handler copies it into the draft's place, which
        // is then taken over as pickedPlace. In the reverse order pickedPlace would hold the
        // previous address, and the new coordinates would look outdated.
        m_address->input()->setText(textOf(record, "address"));
        m_taxId->setText(textOf(record, "tax_id"));
        m_phone->setText(textOf(record, "telephone"));
        m_draft->lat = coordinate(record.value(QStringLiteral("lat")));
        m_draft->lng = coordinate(record.value(QStringLiteral("lng")));
        m_draft->pickedPlace = m_draft->place;
        if (m_planner)
            m_planner->stopsChanged();
    });
    // Clears only what still equals the record that was let go, so details typed by hand survive.
    // If the record's telephone was changed by one digit, the phone stays while an unchanged tax
    // number goes. The coordinates are dropped in either case, as they may have come from that
    // record.
    connect(m_business, &SavedBusinessField::cleared, this, [this](const QJsonObject &previous) {
        const QJsonValue address = previous.value(QStringLiteral("address"));
        if (!address.isUndefined() && !address.isNull() && m_draft->place == jsonText(address))
            m_address->input()->clear();
        if (m_draft->businessTaxId == textOf(previous, "tax_id"))
            m_taxId->clear();
        if (m_draft->warehousePhone == textOf(previous, "telephone"))
            m_phone->clear();
        m_draft->lat.reset();
        m_draft->lng.reset();
        m_draft->pickedPlace.reset();
        if (m_planner)
            m_planner->stopsChanged();
    });
    connect(m_address, &AddressField::selected, this, [this](const QJsonObject &suggestion) {
        const auto coordinate
            = [](const QJsonValue &v) { return v.isDouble() ? std::optional(v.toDouble()) : std::nullopt; };
        // The place is taken from the input and copied to pickedPlace unchanged, so the two are
        // equal to the letter and the coordinates count as current until the next edit.
        m_draft->place = m_address->input()->text();
        m_draft->lat = coordinate(suggestion.value(QStringLiteral("lat")));
        m_draft->lng = coordinate(suggestion.value(QStringLiteral("lng")));
        m_draft->pickedPlace = m_draft->place;
        if (m_planner)
            m_planner->stopsChanged();
    });
    m_appointment = outlinedButton(new QPushButton);
    m_appointment->setObjectName(QStringLiteral("stopAppointment"));
    // The index is asked for at the click, not stored, because it shifts when an earlier stop is
    // removed.
    connect(m_appointment, &QPushButton::clicked, this, [this]() {
        if (m_planner)
            m_planner->chooseAppointment(index());
    });
    layout->addWidget(m_appointment);
    m_reference = lineInput(QStringLiteral("stopReference"));
    m_reference->setText(m_draft->reference);
    connect(m_reference, &QLineEdit::textChanged, this, [this](const QString &t) { m_draft->reference = t; });
    m_dock = lineInput(QStringLiteral("stopDock"));
    m_dock->setText(m_draft->dock);
    connect(m_dock, &QLineEdit::textChanged, this, [this](const QString &t) { m_draft->dock = t; });
    m_notes = lineInput(QStringLiteral("stopNotes"));
    m_notes->setText(m_draft->notes);
    connect(m_notes, &QLineEdit::textChanged, this, [this](const QString &t) { m_draft->notes = t; });
    m_phone->setText(m_draft->warehousePhone);
    connect(m_phone, &QLineEdit::textChanged, this, [this](const QString &t) { m_draft->warehousePhone = t; });
    addCaptioned(layout, m_reference, []() { return quorvane::tr("Referencia de carga (opcional)"); });
    addCaptioned(layout, m_dock, []() { return quorvane::tr("Muelle / Rampa (si está asignado)"); });
    addCaptioned(layout, m_notes, []() { return quorvane::tr("Muelle e instrucciones (opcional)"); });
    addCaptioned(layout, m_phone, []() { return quorvane::tr("Teléfono del almacén (opcional)"); });
}

// Fills the editors from the draft again. Setting a text runs the change handlers, which write to
// the same draft and could disturb values not yet shown. The fields are therefore read from a
// copy, and the copy is written back at the end, which also restores the coordinates and
// pickedPlace.
void StopCard::loadDraft()
{
    const StopDraft copy = *m_draft; // the editors write back into the draft as they change
    m_business->input()->setText(copy.businessName);
    m_taxId->setText(copy.businessTaxId);
    m_address->input()->setText(copy.place);
    m_reference->setText(copy.reference);
    m_dock->setText(copy.dock);
    m_notes->setText(copy.notes);
    m_phone->setText(copy.warehousePhone);
    *m_draft = copy;
}

int StopCard::index() const
{
    if (!m_planner)
        return -1;
    // Compares shared pointers, so two stops with equal contents remain distinct. The result is -1
    // once the draft has left the route, a value chooseAppointment() rejects.
    return int(m_planner->form().stops.indexOf(m_draft));
}

void StopCard::render()
{
    if (!m_planner)
        return;
    const int i = index();
    const TripPlanForm &form = m_planner->form();
    m_heading->setText(quorvane::tr("Parada {0}", i + 1));
    const QString kind = m_draft->kind;
    m_remove->setText(kind == QLatin1String("load") ? quorvane::tr("Eliminar carga")
            : kind == QLatin1String("unload")       ? quorvane::tr("Eliminar descarga")
                                                    : quorvane::tr("Eliminar parada"));
    // A route keeps at least two stops, so the button depends on the whole list: when the third
    // stop goes, it vanishes from both remaining cards. That is why a change to one stop renders
    // all cards. A locked stop does not offer removal at all.
    m_remove->setVisible(form.stops.size() > minPlanStops && !m_draft->locked);
    m_remove->setEnabled(!m_planner->saving());
    m_kindLabel->setText(quorvane::tr("Operación"));
    m_kind->setItemText(0, quorvane::tr("Carga"));
    m_kind->setItemText(1, quorvane::tr("Descarga"));
    m_kind->setItemText(2, quorvane::tr("Otra parada"));
    // A kind that is not one of the three gives -1, and the list then shows no selection instead
    // of suggesting one the draft does not hold.
    const int kindIndex = m_kind->findData(kind);
    m_kind->setCurrentIndex(kindIndex);
    // The kind is fixed only when both conditions hold; a locked stop outside an active edit, or
    // an unlocked one within it, can still change its kind.
    m_kind->setEnabled(!(form.activeEdit() && m_draft->locked));
    m_appointment->setText(m_draft->appointmentSet ? quorvane::tr("Cita: {0}", planDisplayDate(m_draft->appointment))
                                                   : quorvane::tr("Cita pendiente · Elegir fecha y hora"));
}

} // namespace quorvane
