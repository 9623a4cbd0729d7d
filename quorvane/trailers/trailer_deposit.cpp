/*
 * Shows a trip's trailer deposit and takes the driver through starting, storing, cancelling and
 * collecting it. TrailerDepositCard rebuilds its body from the trip and from the deposit last
 * returned by the server, which takes precedence until setTrip() drops it. start() opens
 * DepositStartPage, whose save() checks the form, posts it and pops the page with the new deposit;
 * action() asks for confirmation and posts the other steps. After a success the card redraws and
 * awaits the host's callback. A widget may be destroyed during a wait, so its members are touched
 * afterwards only once it is known to exist.
 */
#include "quorvane/trailers/trailer_deposit.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/driver_trailers.h"
#include "quorvane/trailers/reason_field.h"
#include "quorvane/trailers/storage_location_picker.h"
#include "quorvane/trailers/trailer_glyphs.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/trip_records/stop_address_link.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace quorvane {

namespace {

constexpr int kMaxReason = 3000;

QString depositPath(const QJsonObject &trip, const QString &tail)
{
    // Both parts go into one arg() call, which fills the markers in a single pass. With chained
    // calls, a percent sign followed by digits in an escaped id could be taken for a marker.
    return QStringLiteral("/trips/%1/deposit/%2").arg(ApiPath::segment(jsonText(trip.value(QStringLiteral("id")))), tail);
}

// What one action needs: the title and text of its confirmation dialog, and the JSON body posted
// once the driver confirms.
struct ActionTexts
{
    QString title;
    QString text;
    QJsonObject body;
};

// Tests for "store" and "cancel"; any other action gets the collect texts and body. A new action
// therefore needs its own branch here, or it would ask about, and post, a collection.
ActionTexts actionTexts(const QString &action, const QJsonObject &deposit)
{
    const QString plate = jsonText(deposit.value(QStringLiteral("trailer_plate")));
    if (action == QLatin1String("store"))
        return { quorvane::tr("¿Confirmar remolque en depósito?"),
            quorvane::tr("Confirma que has estacionado el remolque {0} en {1}. La mercancía sigue pendiente de descarga.",
                plate, jsonText(deposit.value(QStringLiteral("parking_name")))),
            { { QStringLiteral("parked"), true } } };
    // A cancel sends an empty object: the path alone tells the server what to do.
    if (action == QLatin1String("cancel"))
        return { quorvane::tr("¿Cancelar el traslado?"),
            quorvane::tr("El remolque todavía no figura estacionado. Se reactivarán los controles de la descarga pendiente."),
            {} };
    return { quorvane::tr("¿Has retirado el remolque?"),
        quorvane::tr("Confirma que has recogido el remolque {0} y puedes continuar el transporte. Esto no confirma la "
                     "descarga.",
            plate),
        { { QStringLiteral("collected"), true } } };
}

} // namespace

// ---- The card ------------------------------------------------------------------------------------------------------

TrailerDepositCard::TrailerDepositCard(QuorvaneApi *api, const QJsonObject &trip,
    std::function<QCoro::Task<>()> onChanged, bool driverActions, QWidget *parent)
    : QWidget(parent), m_api(api), m_trip(trip), m_onChanged(std::move(onChanged)), m_driverActions(driverActions)
{
    setObjectName(QStringLiteral("trailerDepositCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The body is built with translated texts, so a language change rebuilds it whole.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();
}

// The flag is shared with the coroutines that copied the pointer. They can still read it once the
// card is gone, when reading a member would not be possible.
TrailerDepositCard::~TrailerDepositCard()
{
    *m_alive = false;
}

void TrailerDepositCard::setTrip(const QJsonObject &trip)
{
    // The old and new trips are compared before m_trip is overwritten. Suppose the trip says
    // en_route and a store was just answered with stored: a host trip still saying en_route keeps
    // the held answer, so the card does not fall back. Once the trip says stored, its state has
    // changed and the held copy is dropped.
    if (!keepsHeldDeposit(m_trip, trip))
        m_held.reset();
    m_trip = trip;
    render();
}

std::optional<QJsonObject> TrailerDepositCard::record() const
{
    // The held deposit comes from an answer to this card's own request and may be newer than the
    // one inside m_trip, so it wins.
    if (m_held)
        return m_held;
    const QJsonValue deposit = m_trip.value(QStringLiteral("deposit"));
    if (deposit.isObject())
        return deposit.toObject();
    return std::nullopt;
}

// Reads the labels back from the current body. Labels left empty by a missing value, such as a
// deposit without a reason, are skipped.
QStringList TrailerDepositCard::texts() const
{
    QStringList out;
    if (m_body)
        for (const QLabel *label : m_body->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                out << label->text();
    return out;
}

QList<QPushButton *> TrailerDepositCard::buttons() const
{
    return m_body ? m_body->findChildren<QPushButton *>() : QList<QPushButton *>();
}

void TrailerDepositCard::render()
{
    // The old body is hidden at once but deleted later, from the event loop, so a button in it is
    // not destroyed in the middle of its own signal. Clearing the pointer keeps texts() and
    // buttons() away from it.
    if (m_body) {
        layout()->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
        m_body = nullptr;
    }
    const QString status = jsonText(m_trip.value(QStringLiteral("status")));
    const auto deposit = record();
    // Shared by the two cases that offer a new deposit: a trip with none yet, and a trip whose
    // last one is closed.
    const auto startButton = [this]() {
        auto *button = outlinedButton(new QPushButton(
            themedIcon(QStringLiteral("local_parking"), AppTheme::primary), quorvane::tr("Ir a depósito")));
        button->setObjectName(QStringLiteral("depositStart"));
        connect(button, &QPushButton::clicked, this, [this]() { start(); });
        return button;
    };
    if (!deposit) {
        // Without a deposit the card has nothing to show but the start button. When that is not
        // offered either, the whole card is hidden and leaves no gap in the host's layout.
        const bool offered = status == QLatin1String("in_progress") && m_driverActions;
        setVisible(offered);
        if (offered) {
            m_body = startButton();
            layout()->addWidget(m_body);
        }
        return;
    }
    setVisible(true);
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("depositPanel"));
    panel->setStyleSheet(QStringLiteral("#depositPanel { background: #E8F2FC; border-radius: 12px; }"));
    auto *column = new QVBoxLayout(panel);
    const QString state = jsonText(deposit->value(QStringLiteral("state")));
    // driverSegmentDeposited() takes a trip, so it gets a copy carrying the deposit on display.
    // m_trip itself may still hold an older state while an answer is held.
    QJsonObject shownTrip = m_trip;
    shownTrip.insert(QStringLiteral("deposit"), *deposit);
    const bool segmentEnded = driverSegmentDeposited(shownTrip);
    // Only a JSON true counts; a missing value means the trailer is not awaiting loading.
    const bool awaiting = deposit->value(QStringLiteral("awaiting_loading")) == QJsonValue(true);

    auto *header = new QHBoxLayout;
    header->addWidget(new ParkingIcon(22));
    header->addWidget(plainTextLine(depositCardTitle(*deposit), QStringLiteral("font-weight: bold;")), 1);
    column->addLayout(header);
    column->addWidget(plainTextLine(quorvane::tr("Remolque · {0}", jsonText(deposit->value(QStringLiteral("trailer_plate")))),
        QStringLiteral("font-weight: bold;")));
    column->addWidget(plainTextLine(quorvane::tr("Viaje {0}", jsonText(m_trip.value(QStringLiteral("reference"))))));
    column->addWidget(plainTextLine(jsonText(m_trip.value(QStringLiteral("origin")))));
    // Once the driver's segment has ended at the deposit, the destination is left out, and a
    // pickup label is shown further down if there is one.
    if (!segmentEnded)
        column->addWidget(plainTextLine(jsonText(m_trip.value(QStringLiteral("destination")))));
    column->addWidget(plainTextLine(jsonText(deposit->value(QStringLiteral("parking_name")))));
    const QString dock = jsonText(deposit->value(QStringLiteral("dock")));
    if (!dock.isEmpty())
        column->addWidget(plainTextLine(quorvane::tr("Muelle {0}", dock)));
    const QString address = jsonText(deposit->value(QStringLiteral("parking_address")));
    column->addWidget(new StopAddressLink(address, plainTextLine(address, QStringLiteral("color: %1;").arg(AppTheme::primary.name()))));
    const QString small = QStringLiteral("font-size: 11px;");
    column->addWidget(plainTextLine(quorvane::tr("Salida hacia depósito: {0}", depositTime(deposit->value(QStringLiteral("started_at")))), small));
    // The times follow the deposit's progress: the departure line is there from the start, the
    // next two appear when their values are present.
    if (present(*deposit, QStringLiteral("stored_at")))
        column->addWidget(plainTextLine(quorvane::tr("En depósito desde: {0}", depositTime(deposit->value(QStringLiteral("stored_at")))), small));
    if (present(*deposit, QStringLiteral("collected_at")))
        column->addWidget(plainTextLine(quorvane::tr("Retirado: {0}", depositTime(deposit->value(QStringLiteral("collected_at")))), small));
    // Driver and truck of the collection are shown in this state alone, and each line is left out
    // when its value is empty.
    if (state == QLatin1String("collected")) {
        const QString driver = jsonText(deposit->value(QStringLiteral("collected_driver_name")));
        if (!driver.isEmpty())
            column->addWidget(plainTextLine(quorvane::tr("Conductor") + QStringLiteral(" · ") + driver));
        const QString truck = jsonText(deposit->value(QStringLiteral("collected_truck_plate")));
        if (!truck.isEmpty())
            column->addWidget(plainTextLine(quorvane::tr("Camión {0}", truck)));
    }
    column->addWidget(plainTextLine(jsonText(deposit->value(QStringLiteral("reason")))));
    if (segmentEnded)
        if (const auto pickup = depotPickupLabel(*deposit))
            column->addWidget(plainTextLine(*pickup, QStringLiteral("font-weight: 600;")));
    const QJsonValue correction = deposit->value(QStringLiteral("inventory_correction"));
    if (correction.isObject())
        column->addWidget(plainTextLine(quorvane::tr("Corrección de tráfico: {0}",
                                    jsonText(correction.toObject().value(QStringLiteral("reason")))),
            QStringLiteral("color: #546E7A;")));
    // Open means the trailer is on its way to the deposit or parked there. Any other state,
    // collected among them, counts as closed and lets a new deposit be started below.
    const bool open = state == QLatin1String("en_route") || state == QLatin1String("stored");
    // The reminder that the goods are still to be unloaded is left out when the segment has ended
    // or the trailer awaits loading.
    if (open && !segmentEnded && !awaiting)
        column->addWidget(plainTextLine(quorvane::tr("Mercancía pendiente de descarga. El viaje sigue sin completar."),
            QStringLiteral("font-weight: 600;")));
    if (m_error) {
        auto *error = plainTextLine(UiStrings::serverError(*m_error), QStringLiteral("color: %1;").arg(AppTheme::error.name()));
        error->setObjectName(QStringLiteral("depositError"));
        column->addWidget(error);
    }
    // The state decides the buttons: en_route gives store and cancel, stored gives collect, and
    // other states give none. A transferred trip gets none of them, whatever the deposit's state.
    if (m_driverActions && status != QLatin1String("transferred")) {
        if (state == QLatin1String("en_route")) {
            auto *store = filledButton(new QPushButton(
                themedIcon(QStringLiteral("local_parking"), Qt::white), quorvane::tr("Confirmar en depósito")));
            store->setObjectName(QStringLiteral("depositStore"));
            // While a request runs the buttons stay visible but disabled; action() also checks
            // m_busy itself, as it can be called directly.
            store->setEnabled(!m_busy);
            connect(store, &QPushButton::clicked, this, [this]() { action(QStringLiteral("store")); });
            column->addWidget(store);
            auto *cancel = textButton(new QPushButton(quorvane::tr("Cancelar traslado")));
            cancel->setObjectName(QStringLiteral("depositCancel"));
            cancel->setEnabled(!m_busy);
            connect(cancel, &QPushButton::clicked, this, [this]() { action(QStringLiteral("cancel")); });
            column->addWidget(cancel);
        } else if (state == QLatin1String("stored")) {
            auto *collect = filledButton(new QPushButton(
                themedIcon(QStringLiteral("local_shipping"), Qt::white), quorvane::tr("Retirar remolque y continuar")));
            collect->setObjectName(QStringLiteral("depositCollect"));
            collect->setEnabled(!m_busy);
            connect(collect, &QPushButton::clicked, this, [this]() { action(QStringLiteral("collect")); });
            column->addWidget(collect);
        }
    }
    // For example, a collected deposit on a trip in progress keeps its panel and gains a start
    // button beneath it. With the deposit stored, the driver has to collect first.
    if (m_driverActions && !open && status == QLatin1String("in_progress"))
        column->addWidget(startButton());
    m_body = panel;
    layout()->addWidget(m_body);
}

// Runs one step of an existing deposit: confirm, post, hold the answer, then let the host refresh.
// `action` is both the last part of the path and the key to the texts. It is taken by value
// because the coroutine uses it again after the dialog.
QCoro::Task<> TrailerDepositCard::action(QString action)
{
    const auto deposit = record();
    if (m_busy || !deposit || !m_api)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    // The card may be gone when an answer arrives: what runs after it is copied first.
    const std::function<QCoro::Task<>()> onChanged = m_onChanged;
    const ActionTexts texts = actionTexts(action, *deposit);
    DialogSpec spec;
    spec.title = texts.title;
    spec.text = texts.text;
    spec.buttons = { DialogButton { quorvane::tr("Volver"), QVariant(false), false },
        DialogButton { quorvane::tr("Confirmar"), QVariant(true), true } };
    QCoro::Task<QVariant> asking = showDialog(this, spec);
    const QVariant answer = co_await std::move(asking);
    // Closing the dialog without confirming does not give true, so it ends here. The order
    // matters: m_busy is a member and may be read only after the alive flag has passed. It is
    // tested again because it is set after the dialog, so another action may have begun in the
    // meantime.
    if (answer != QVariant(true) || !*alive || m_busy)
        co_return;
    m_busy = true;
    m_error.reset();
    render();
    const QJsonObject trip = m_trip;
    try {
        QCoro::Task<QJsonObject> posting = m_api->post(depositPath(trip, action), texts.body);
        const QJsonObject answered = co_await std::move(posting);
        if (*alive) {
            // The answer is shown before the host has refreshed its trip. m_busy is still true in
            // this render, so the buttons stay disabled until onChanged has finished.
            m_held = answered;
            render();
        }
        // The host is told even if the card is gone, through the copy taken above. If the callback
        // throws, the catch below shows that error, and the held deposit stays on display.
        if (onChanged)
            co_await onChanged();
    } catch (const std::exception &error) {
        if (*alive) {
            // An API exception carries the server's message; for other exceptions what() is the
            // text there is. render() passes either one through UiStrings::serverError().
            const auto *api = dynamic_cast<const QuorvaneApiException *>(&error);
            m_error = api ? api->message : QString::fromUtf8(error.what());
        }
    }
    // Reached after success and failure alike, so the buttons come back in both cases.
    if (*alive) {
        m_busy = false;
        render();
    }
}

QCoro::Task<> TrailerDepositCard::start()
{
    // One start page at a time: a second press while one is open does nothing.
    if (m_starting || !m_api)
        co_return;
    // Copied before the wait, because the card can be destroyed while the start page is open.
    const std::shared_ptr<bool> alive = m_alive;
    m_starting = true;
    QCoro::Task<QVariant> opening = Navigator::pushOver(this, new DepositStartPage(m_api, m_trip));
    const QVariant result = co_await std::move(opening);
    if (!*alive)
        co_return;
    // Cleared before the result is examined, so leaving the page without saving also lets the
    // driver open it again.
    m_starting = false;
    // save() pops the page with the deposit as a QJsonObject. Any other result means that nothing
    // was started, and the card stays as it was.
    if (result.metaType() != QMetaType::fromType<QJsonObject>())
        co_return;
    // Held like the answer of an action, so the new deposit shows before the host's next trip
    // arrives. An error from an earlier action no longer applies and is removed.
    m_held = result.value<QJsonObject>();
    m_error.reset();
    render();
    if (m_onChanged)
        co_await m_onChanged();
}

// ---- The start page ------------------------------------------------------------------------------------------------

DepositStartPage::DepositStartPage(QuorvaneApi *api, const QJsonObject &trip, QWidget *parent)
    : QWidget(parent), m_api(api), m_trip(trip)
{
    // The widgets are built once with empty labels, and render() fills in the texts. A language
    // change can then retranslate the page without losing what the driver has typed, unlike the
    // card, which is rebuilt.
    setObjectName(QStringLiteral("depositStartPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    PageBar bar = makePageBar(this, QStringLiteral("depositStart"));
    m_barTitle = bar.title;
    outer->addWidget(bar.widget);

    auto *headerBox = new QWidget;
    auto *headerColumn = new QVBoxLayout(headerBox);
    auto *headerRow = new QHBoxLayout;
    headerRow->addWidget(new ParkingIcon(28));
    m_title = plainTextLine(QString(), QStringLiteral("font-size: 20px; font-weight: 800;"));
    headerRow->addWidget(m_title, 1);
    headerColumn->addLayout(headerRow);
    m_subtitle = plainTextLine(QString());
    headerColumn->addWidget(m_subtitle);

    auto *formBox = new QWidget;
    auto *form = new QVBoxLayout(formBox);
    m_plateLabel = plainTextLine(QString());
    form->addWidget(m_plateLabel);
    m_plate = new QLineEdit(jsonText(trip.value(QStringLiteral("trailer_plate"))).toUpper());
    m_plate->setObjectName(QStringLiteral("depositPlate"));
    // The plate comes from the trip and is not the driver's to change, but it is checked and sent
    // along with the rest of the form.
    m_plate->setReadOnly(true);
    form->addWidget(m_plate);
    // The picker starts without choices and can be used at once; loadPins() supplies them later. A
    // pick comes back through choose().
    m_picker = new StorageLocationPicker({}, std::nullopt, true, false, [this](QJsonObject choice) { choose(choice); });
    form->addWidget(m_picker);
    m_nameLabel = plainTextLine(QString());
    form->addWidget(m_nameLabel);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("depositParkingName"));
    form->addWidget(m_name);
    m_addressLabel = plainTextLine(QString());
    form->addWidget(m_addressLabel);
    m_address = new QPlainTextEdit;
    m_address->setObjectName(QStringLiteral("depositParkingAddress"));
    // Otherwise Tab would type a tab character instead of moving on to the next field.
    m_address->setTabChangesFocus(true);
    m_address->setFixedHeight(56);
    form->addWidget(m_address);
    const ReasonField reason = addReasonField(form, QStringLiteral("depositReason"), kMaxReason, true);
    m_reasonLabel = reason.label;
    m_reason = reason.edit;
    m_reason->setFixedHeight(76);
    m_loaded = new QCheckBox;
    m_loaded->setObjectName(QStringLiteral("depositLoaded"));
    form->addWidget(m_loaded);
    m_errorLabel = plainTextLine(QString(), QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    m_errorLabel->setObjectName(QStringLiteral("depositStartError"));
    form->addWidget(m_errorLabel);
    m_save = filledButton(new QPushButton);
    m_save->setObjectName(QStringLiteral("depositStartSave"));
    m_save->setMinimumHeight(44);
    form->addWidget(m_save);

    // Typing a place by hand drops the chosen saved place: it is then sent as typed text only.
    connect(m_name, &QLineEdit::textEdited, this, [this]() {
        m_pinId.reset();
        m_picker->setSelectedId(std::nullopt);
    });
    // QPlainTextEdit has no signal for user edits alone: textChanged also fires for
    // setPlainText(). m_filling marks the changes that choose() makes itself.
    connect(m_address, &QPlainTextEdit::textChanged, this, [this]() {
        if (m_filling)
            return;
        m_pinId.reset();
        m_picker->setSelectedId(std::nullopt);
    });
    connect(m_save, &QPushButton::clicked, this, [this]() { save(); });
    outer->addWidget(new FormLayout({ new SoftCard(headerBox), new SoftCard(formBox) }), 1);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    // The first render comes before loading, so the page is complete and usable while the saved
    // places are still on their way.
    render();
    loadPins();
}

DepositStartPage::~DepositStartPage()
{
    // From here on render() returns at once, so it does not touch widgets while the page is being
    // torn down.
    m_closed = true;
}

// Fetches the saved places for the picker. A failed request leaves `pins` empty, and the code goes
// on with it just as with an empty answer: no error is shown, and the form works with a typed
// place.
QCoro::Task<> DepositStartPage::loadPins()
{
    if (!m_api)
        co_return;
    QPointer<DepositStartPage> self(this);
    QJsonArray pins;
    try {
        pins = co_await m_api->getList(QStringLiteral("/pins"));
    } catch (const std::exception &) {
        // Without saved places the driver types the place.
    }
    // Placed after the try block, this covers both outcomes, as the page may have closed before an
    // answer or an error came.
    if (!self)
        co_return;
    m_choices = storageParkingChoices(pins);
    m_picker->setChoices(m_choices);
    render();
}

void DepositStartPage::choose(const QJsonObject &choice)
{
    // The id is set before the fields are filled. Without m_filling, setPlainText() would run the
    // address handler, which clears m_pinId, and the line that builds the picker's id would have
    // no value to read.
    m_pinId = jsonText(choice.value(QStringLiteral("pin_id")));
    m_filling = true;
    m_name->setText(jsonText(choice.value(QStringLiteral("title"))));
    m_address->setPlainText(jsonText(choice.value(QStringLiteral("address"))));
    m_filling = false;
    // The picker compares against `choice_id`, which is not the bare pin id: pin id 12 is looked
    // up as "parking:12".
    m_picker->setSelectedId(QStringLiteral("parking:") + *m_pinId);
    render();
}

void DepositStartPage::render()
{
    if (m_closed)
        return;
    m_barTitle->setText(quorvane::tr("Ir a depósito"));
    m_title->setText(quorvane::tr("Viaje {0}", jsonText(m_trip.value(QStringLiteral("reference")))));
    m_subtitle->setText(quorvane::tr("Depósito temporal del remolque cargado"));
    m_plateLabel->setText(quorvane::tr("Matrícula del remolque"));
    m_nameLabel->setText(quorvane::tr("Nombre del parking / depósito"));
    m_addressLabel->setText(quorvane::tr("Dirección del parking"));
    m_reasonLabel->setText(quorvane::tr("Motivo"));
    m_reason->setPlaceholderText(quorvane::tr("Por ejemplo: el almacén no puede descargar por una cita incorrecta."));
    m_loaded->setText(quorvane::tr("La mercancía sigue cargada y pendiente de entrega."));
    m_loaded->setEnabled(!m_busy);
    // This page never reports loading, so the picker's spinner stays hidden; a running save just
    // disables the field.
    m_picker->setFlags(!m_busy, false);
    m_errorLabel->setText(m_error ? UiStrings::serverError(*m_error) : QString());
    // Hidden when there is no error, so the empty label takes no space in the form.
    m_errorLabel->setVisible(m_error.has_value());
    m_save->setText(m_busy ? quorvane::tr("Guardando…") : quorvane::tr("Iniciar traslado a depósito"));
    m_save->setEnabled(!m_busy);
}

// Checks the form, posts it and closes the page with the server's deposit. On failure the page
// stays open with the typed values, ready for another try.
QCoro::Task<> DepositStartPage::save()
{
    if (m_busy || !m_api)
        co_return;
    // The form is checked before m_busy is set and before any request, so a refusal costs no round
    // trip and leaves the button enabled.
    if (const auto refusal = depositStartRefusal(m_plate->text(), m_name->text(), m_address->toPlainText(),
            m_reason->toPlainText(), m_loaded->isChecked())) {
        m_error = *refusal;
        render();
        co_return;
    }
    QPointer<DepositStartPage> self(this);
    // Set before the wait, so a second press during the request returns at the top and does not
    // start a second deposit.
    m_busy = true;
    m_error.reset();
    render();
    try {
        // Path and body are built before the wait, so later edits do not alter this request.
        // m_pinId is empty for a typed place and set for a chosen one whose text was not edited.
        QCoro::Task<QJsonObject> posting = m_api->post(depositPath(m_trip, QStringLiteral("start")),
            depositStartBody(m_plate->text(), m_name->text(), m_address->toPlainText(), m_pinId, m_reason->toPlainText()));
        const QJsonObject deposit = co_await std::move(posting);
        if (!self)
            co_return;
        m_busy = false;
        // Popping ends the wait in TrailerDepositCard::start(), which receives the deposit as its
        // result. Outside a navigator there is nothing to pop.
        if (Navigator *navigator = Navigator::of(this))
            navigator->pop(deposit);
        co_return;
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        const auto *api = dynamic_cast<const QuorvaneApiException *>(&error);
        m_error = api ? api->message : QString::fromUtf8(error.what());
    }
    // Only a failure gets this far, since the success path has returned. The render shows the
    // error and enables the button again.
    m_busy = false;
    render();
}

} // namespace quorvane
