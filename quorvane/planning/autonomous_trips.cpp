/*
 * Keeps one list of offers for the chosen scope and draws it as cards. Tab clicks, F5, the refresh
 * button, the poller, a closed planner and a successful withdrawal lead to load(), which fetches
 * m_scope, stores the answer in m_items or the failure in m_error, and calls render() to copy that
 * state into the widgets. The page can be destroyed while a coroutine waits, so load(), edit() and
 * withdraw() hold a QPointer and check it before touching members again. The free functions turn
 * the JSON fields of an offer into card texts and decide whether a saved one moves the page to the
 * scheduled tab.
 */
#include "quorvane/planning/autonomous_trips.h"

#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/planning_parts.h"
#include "quorvane/planning/trip_planner_page.h"
#include "quorvane/planning/shell_offer_card.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace quorvane {

namespace {

// The scopes in tab order, used as the query value of load(). render() pairs kScopes.at(i) with
// m_tabs[i], so the buttons must be created in this same order.
const QStringList kScopes { QStringLiteral("available"), QStringLiteral("scheduled"), QStringLiteral("accepted") };

QString scopeLabel(const QString &scope)
{
    if (scope == QLatin1String("scheduled"))
        return quorvane::tr("Viajes programados");
    if (scope == QLatin1String("accepted"))
        return quorvane::tr("Aceptados");
    return quorvane::tr("Publicados");
}

QString textOf(const QJsonObject &record, const char *key)
{
    return jsonText(record.value(QLatin1String(key)));
}

// A pixelSize of 0 keeps the default font size and an empty color keeps the inherited one. Plain
// text format makes markup in a reference or place name appear literally.
QLabel *lineLabel(const QString &text, int pixelSize = 0, bool bold = false, const QString &color = {})
{
    auto *label = plainLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    if (!color.isEmpty())
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    return label;
}

// Sends back the version held by the card that was clicked, so the request names the state the
// user saw and not a newer one.
QJsonObject withdrawBody(const QJsonObject &offer)
{
    return QJsonObject { { QStringLiteral("expected_version"), offer.value(QStringLiteral("version")) } };
}

} // namespace

// Converts to local time before formatting: 22:30 UTC shows as 00:30 of the next day in a UTC+2
// zone. A missing or unreadable value gives "Pendiente".
QString autonomousDate(const QJsonValue &value)
{
    const auto parsed = parseIsoDateTime(jsonText(value));
    if (!parsed)
        return quorvane::tr("Pendiente");
    return parsed->toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString autonomousPrice(const QJsonObject &offer)
{
    const QJsonValue cents = offer.value(QStringLiteral("price_cents"));
    return formatEuroCents(cents.isDouble() ? cents.toInteger() : 0) + QStringLiteral(" €");
}

QString autonomousDistance(const QJsonObject &offer)
{
    const QJsonValue km = offer.value(QStringLiteral("distance_km"));
    // Missing and null mean that the distance is not known yet, while a real 0 is still shown as
    // 0.0 km. For other values one decimal is kept, and a source other than osrm_driving, or none,
    // is labelled as manual.
    if (km.isUndefined() || km.isNull())
        return quorvane::tr("Kilómetros pendientes");
    const QString source = textOf(offer, "distance_source") == QLatin1String("osrm_driving")
        ? quorvane::tr("estimación por carretera")
        : quorvane::tr("distancia manual");
    return quorvane::tr("{0} km · {1}", QString::number(km.toDouble(), 'f', 1), source);
}

// The status decides first, whatever the load date. Otherwise local calendar days are compared,
// not hours: with today the 10th, a load at 23:30 on the 10th gives false and one at 00:15 on the
// 11th gives true. An unreadable date gives false.
bool savedOfferIsScheduled(const QJsonObject &saved, const QDate &today)
{
    if (textOf(saved, "status") == QLatin1String("scheduled"))
        return true;
    const auto load = parseIsoDateTime(textOf(saved, "scheduled_at"));
    return load && load->toLocalTime().date() > today;
}

// Builds the widgets once, with most of their texts left empty; the render() at the end fills
// them, so it must come after all the widgets it touches exist. No request starts here, that waits
// for showEvent().
AutonomousTripsPage::AutonomousTripsPage(QuorvaneApi *api, int pollMs, QWidget *parent) : QWidget(parent), m_api(api)
{
    setObjectName(QStringLiteral("autonomousTripsPage"));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    content->setMaximumWidth(760);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    m_title = lineLabel(QString(), 25, true);
    m_intro = lineLabel(QString());
    auto *add = new GradientButton(QStringLiteral("Añadir viaje"), [this]() { edit(std::nullopt); });
    add->setObjectName(QStringLiteral("addAutonomousTrip"));
    m_add = add;
    auto *tabs = new QHBoxLayout;
    for (const QString &scope : kScopes) {
        auto *tab = chipButton(new QPushButton);
        tab->setObjectName(QStringLiteral("scope_") + scope);
        connect(tab, &QPushButton::clicked, this, [this, scope]() { chooseScope(scope); });
        tabs->addWidget(tab);
        m_tabs << tab;
    }
    tabs->addStretch(1);
    m_refresh = textButton(new QPushButton);
    m_refresh->setObjectName(QStringLiteral("refreshAutonomousTrips"));
    connect(m_refresh, &QPushButton::clicked, this, [this]() { load(); });
    tabs->addWidget(m_refresh);
    m_progress = new QProgressBar;
    // An equal minimum and maximum makes Qt draw a busy bar without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_errorLabel = planningErrorLabel();
    m_cards = new QWidget;
    auto *cards = new QVBoxLayout(m_cards);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    column->addWidget(m_title);
    column->addWidget(m_intro);
    column->addWidget(m_add);
    column->addLayout(tabs);
    column->addWidget(m_progress);
    column->addWidget(m_errorLabel);
    column->addWidget(m_cards);
    column->addStretch(1);
    auto *centred = new QWidget;
    auto *row = new QHBoxLayout(centred);
    row->setContentsMargins(0, 0, 0, 0);
    // The content is at most 760 pixels wide, and the layout centres it when the window is wider.
    row->addWidget(content);
    scroll->setWidget(centred);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() {
        // A new language leaves m_items equal to m_shownItems, so without this reset render()
        // would keep the cards with their old texts.
        m_shownAny = false;
        render();
    });
    m_poller = new ForegroundPoller(
        pollMs, [this]() { return isCurrentPage(); }, [this]() { load(); }, [this]() { load(); }, this);
    render();
}

void AutonomousTripsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The page starts its loads and polling when it is first shown (a shell section is built before it shows).
    m_poller->startOnFirstShow(this, [this]() { load(); });
}

AutonomousTripsPage::~AutonomousTripsPage()
{
    // The poller's callbacks capture this page, so it is disposed while the page's members still
    // exist.
    m_poller->dispose();
}

bool AutonomousTripsPage::isCurrentPage() const
{
    return shownAsCurrentPage(this);
}

void AutonomousTripsPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        load();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Runs one request at a time. A failure keeps the earlier m_items, so the cards stay visible
// beside the error, and the next successful answer clears that error.
QCoro::Task<> AutonomousTripsPage::load()
{
    // A poll tick or F5 during a request is dropped. A scope change is not lost, because the
    // running request notices it when it ends.
    if (m_loading)
        co_return;
    QPointer<AutonomousTripsPage> guard(this);
    m_loading = true;
    // Remembers what was asked for, since m_scope can change during the wait. If "available" is
    // loading and the user picks "scheduled", the late answer is discarded and load() runs again
    // for "scheduled"; going back to "available" in time makes the answer usable again.
    const QString scope = m_scope;
    const int generation = ++m_generation;
    try {
        QCoro::Task<QJsonArray> request
            = m_api->getList(QStringLiteral("/autonomous-trips?scope=") + ApiPath::query(scope));
        const QJsonArray answer = co_await std::move(request);
        if (guard && generation == m_generation && scope == m_scope) {
            // Entries that are not objects are left out, because card() reads fields from each
            // one.
            QJsonArray items;
            for (const QJsonValue &v : answer)
                if (v.isObject())
                    items.append(v);
            m_items = items;
            m_error.reset();
        }
    } catch (const std::exception &error) {
        if (guard && generation == m_generation && scope == m_scope)
            m_error = failureText(error);
    }
    if (!guard)
        co_return;
    // Must be cleared before the load() below, which would otherwise return at once and leave the
    // new tab without data.
    m_loading = false;
    if (scope == m_scope) {
        m_firstLoad = false;
        render();
    } else {
        load();
    }
}

// Empties the list before loading, so cards of the old tab never stand under the new one.
// m_firstLoad shows the progress bar and holds back the empty message until an answer or error
// arrives.
void AutonomousTripsPage::chooseScope(const QString &scope)
{
    m_scope = scope;
    m_firstLoad = true;
    m_items = {};
    render();
    load();
}

// Without an offer the planner opens for a new trip; with one, its `trip` object, when present, is
// passed along too. The argument is taken by value because the coroutine outlives the click
// handler that supplied it.
QCoro::Task<> AutonomousTripsPage::edit(std::optional<QJsonObject> offer)
{
    QPointer<AutonomousTripsPage> guard(this);
    TripPlanInputs inputs;
    inputs.autonomous = true;
    inputs.autonomousTrip = offer;
    if (offer && offer->value(QStringLiteral("trip")).isObject())
        inputs.trip = offer->value(QStringLiteral("trip")).toObject();
    const QVariant result = co_await Navigator::pushOver(this, new TripPlannerPage(m_api, inputs));
    if (!guard)
        co_return;
    // A planner closed with a result other than a JSON object leaves the tab as it is, though the
    // list is still reloaded below.
    if (result.typeId() == QMetaType::QJsonObject
        && savedOfferIsScheduled(result.toJsonObject(), Clock::now().toLocalTime().date())) {
        // The backend lists an unaccepted offer under "scheduled" while its publication waits or it loads on a
        // later day, so the saved offer is found in that tab.
        m_scope = QStringLiteral("scheduled");
        render();
    }
    co_await load();
}

// Takes its own copy of the offer: the list may be rebuilt while the dialog is open, which deletes
// the button and the copy captured in its handler.
QCoro::Task<> AutonomousTripsPage::withdraw(QJsonObject offer)
{
    QPointer<AutonomousTripsPage> guard(this);
    DialogSpec spec;
    spec.title = quorvane::tr("Eliminar viaje");
    spec.text = quorvane::tr("¿Quieres retirar este viaje autónomo? Ya no estará disponible para aceptar.");
    spec.buttons = { { quorvane::tr("Cancelar"), false }, { quorvane::tr("Eliminar"), true, true } };
    const QVariant answer = co_await showDialog(this, spec);
    // Goes on only for the value true of "Eliminar"; "Cancelar" and any other answer end here
    // without a request.
    if (!guard || answer != QVariant(true))
        co_return;
    try {
        QCoro::Task<QJsonObject> withdrawing = m_api->post(
            QStringLiteral("/autonomous-trips/%1/withdraw").arg(ApiPath::segment(textOf(offer, "id"))),
            withdrawBody(offer));
        co_await std::move(withdrawing);
        if (guard)
            co_await load();
    } catch (const std::exception &error) {
        if (!guard)
            co_return;
        // The list is unchanged, so this render() shows the message and leaves the cards in place.
        m_error = failureText(error);
        render();
    }
}

// Builds the card from one offer as it was loaded. The button handlers capture that offer by
// value, so they act on the version shown even if m_items is replaced later.
QWidget *AutonomousTripsPage::card(const QJsonObject &offer)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    const QString reference = textOf(offer, "reference");
    column->addWidget(lineLabel(reference.isEmpty() ? quorvane::tr("Viaje autónomo") : reference, 20, true));
    column->addWidget(lineLabel(textOf(offer, "origin") + QStringLiteral(" → ") + textOf(offer, "destination")));
    column->addWidget(
        lineLabel(quorvane::tr("Carga: {0}", autonomousDate(offer.value(QStringLiteral("scheduled_at"))))));
    const QString status = textOf(offer, "status");
    if (status == QLatin1String("scheduled"))
        column->addWidget(
            lineLabel(quorvane::tr("Publicación: {0}", autonomousDate(offer.value(QStringLiteral("publish_at")))), 0,
                false, QStringLiteral("#1565c0")));
    QLabel *price = lineLabel(autonomousPrice(offer), 22, true);
    price->setObjectName(QStringLiteral("offerPriceLine"));
    column->addWidget(price);
    QLabel *distance = lineLabel(autonomousDistance(offer));
    distance->setObjectName(QStringLiteral("offerDistanceLine"));
    column->addWidget(distance);
    const QJsonValue perKm = offer.value(QStringLiteral("eur_per_km"));
    // Unlike the distance, a missing rate gets no placeholder; its line is left out. A rate of
    // 1.256 shows as 1.26 €/km.
    if (!perKm.isUndefined() && !perKm.isNull())
        column->addWidget(lineLabel(
            quorvane::tr("{0} €/km", QString::number(perKm.toDouble(), 'f', 2)), 20, true, QStringLiteral("#1565c0")));
    // Only offers not yet taken can be edited or withdrawn. An accepted one gets a note instead,
    // and other statuses get neither.
    if (status == QLatin1String("available") || status == QLatin1String("scheduled")) {
        auto *row = new QHBoxLayout;
        auto *editButton = textButton(new QPushButton(quorvane::tr("Editar viaje")));
        editButton->setObjectName(QStringLiteral("editAutonomousTrip"));
        connect(editButton, &QPushButton::clicked, this, [this, offer]() { edit(offer); });
        auto *remove = iconButton(new QPushButton, QStringLiteral("delete"), quorvane::tr("Eliminar viaje"));
        remove->setObjectName(QStringLiteral("withdrawAutonomousTrip"));
        connect(remove, &QPushButton::clicked, this, [this, offer]() { withdraw(offer); });
        row->addWidget(editButton);
        row->addStretch(1);
        row->addWidget(remove);
        column->addLayout(row);
    } else if (status == QLatin1String("accepted")) {
        column->addWidget(
            lineLabel(quorvane::tr("Aceptado · condiciones acordadas"), 0, false, QStringLiteral("#2e7d32")));
    }
    auto *card = new SoftCard(box);
    card->setObjectName(QStringLiteral("autonomousTripCard"));
    card->setProperty("offerId", textOf(offer, "id"));
    return card;
}

void AutonomousTripsPage::render()
{
    m_title->setText(quorvane::tr("Viajes autónomos"));
    m_intro->setText(quorvane::tr(
        "Solo para los autónomos vinculados y autorizados de tu empresa. No se comparte con otras empresas."));
    for (int i = 0; i < m_tabs.size(); ++i) {
        m_tabs[i]->setText(scopeLabel(kScopes.at(i)));
        // The highlighted tab follows m_scope, so it also moves when edit() switches to
        // "scheduled" without a click.
        m_tabs[i]->setChecked(kScopes.at(i) == m_scope);
    }
    m_refresh->setText(quorvane::tr("Actualizar"));
    m_progress->setVisible(m_firstLoad);
    // Stays ahead of the early return below, so an error appears or disappears even when the cards
    // are kept.
    showPlanningError(m_errorLabel, m_error);
    // Cards are rebuilt only when the list changed, so a refresh keeps the scroll position and focus.
    const bool showEmpty = !m_firstLoad && m_items.isEmpty() && !m_error;
    // Comparing the lists is not enough: after a tab change m_items is empty both while loading
    // and after an empty answer. The "empty" property tells these apart, so the change from false
    // to true still brings in the message.
    if (m_shownAny && m_shownItems == m_items && m_cards->property("empty").toBool() == showEmpty)
        return;
    m_shownAny = true;
    m_shownItems = m_items;
    m_cards->setProperty("empty", showEmpty);
    clearLayout(m_cards);
    if (showEmpty) {
        auto *empty = new SoftCard(lineLabel(quorvane::tr("No hay viajes en esta sección.")));
        empty->setObjectName(QStringLiteral("autonomousTripsEmpty"));
        m_cards->layout()->addWidget(empty);
    }
    for (const QJsonValue &v : std::as_const(m_items))
        m_cards->layout()->addWidget(card(v.toObject()));
}

} // namespace quorvane
