/*
 * Shows a report of accepted extras for a range of days and reads it again whenever the range or
 * the member changes. User actions change the page's state and then call load(), which fetches the
 * report and hands over to render(); render() redraws the widgets from that state alone, so it can
 * run at any time, also after a language change. Requests are coroutines that may finish after the
 * page is gone or after a newer request has started, so each one checks this before touching the
 * page. Opening an item fetches its trip and passes it to the callback given at construction.
 */
#include "quorvane/office/extras_report_page.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/i18n/medium_date.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/office/extra_offer_record.h"
#include "quorvane/planning/offer_texts.h"
#include "quorvane/office/office_pages_parts.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <cmath>

namespace quorvane {

namespace {

// These days bound what the range picker offers; setRange() itself does not apply them.
const QDate firstReportDay(2000, 1, 1);
const QDate lastReportDay(2100, 1, 1);

// Reads a JSON number as a whole one, rounding halves away from zero; a missing value, a string
// such as "12" or null counts as 0. The clamp keeps the number within the integers a double holds
// exactly, so llround cannot overflow.
qint64 wholeValue(const QJsonValue &value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return 0;
    const double number = std::clamp(value.toDouble(), -9007199254740991.0, 9007199254740991.0);
    return qint64(std::llround(number));
}

void clearLayout(QVBoxLayout *layout)
{
    // takeAt() gives up ownership of the layout item, so it is deleted here. Its widget is a
    // separate object and goes through deleteLater(), which lets a card finish delivering a click
    // from its own button before it is destroyed.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

} // namespace

// The last day is found by stepping to the next month and back one day, which takes care of month
// lengths and leap years: 10 February 2024 gives 1 February, then 1 March, then 29 February.
QPair<QDate, QDate> monthRange(const QDate &day)
{
    const QDate first(day.year(), day.month(), 1);
    return { first, first.addMonths(1).addDays(-1) };
}

// Completion is tested first, so a completed item reads as completed even when it is not counted.
// Both tests need a real JSON boolean: an item without "counted" is shown as accepted, not as
// cancelled.
QString extraItemStatus(const QJsonObject &item)
{
    if (item.value(QStringLiteral("completed")) == QJsonValue(true))
        return quorvane::tr("Completado");
    if (item.value(QStringLiteral("counted")) == QJsonValue(false))
        return quorvane::tr("Cancelado / retirado");
    return quorvane::tr("Aceptado");
}

QString extrasMoney(const QJsonValue &cents)
{
    return formatEuroCents(wholeValue(cents)) + QStringLiteral(" €");
}

// memberId fixes the page to one member and hides the driver filter, while m_selectedMemberId is
// the one the requests use and starts out equal to it. The widgets have to be created before the
// first render(), which uses them without null checks.
ExtrasReportPage::ExtrasReportPage(QuorvaneApi *api, std::optional<QString> memberId, bool trafficView,
    std::function<QCoro::Task<>(QJsonObject)> openTrip, QWidget *parent)
    : QWidget(parent), m_api(api), m_memberId(std::move(memberId)), m_trafficView(trafficView),
      m_openTrip(std::move(openTrip))
{
    setObjectName(QStringLiteral("extrasReportPage"));
    // The page needs keyboard focus for keyPressEvent() to see F5.
    setFocusPolicy(Qt::StrongFocus);
    m_range = monthRange(Clock::now().toLocalTime().date());
    m_selectedMemberId = m_memberId;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *content = new QWidget;
    OfficePage page = officePage(content, QStringLiteral("extrasReport"), QStringLiteral("Extras"), [this]() { load(); });
    outer->addWidget(content, 1);
    QVBoxLayout *column = page.column;

    m_period = outlinedButton(new QPushButton);
    m_period->setObjectName(QStringLiteral("extrasPeriod"));
    connect(m_period, &QPushButton::clicked, this, [this]() { choose(); });
    column->addWidget(m_period);
    m_filter = new QComboBox;
    m_filter->setObjectName(QStringLiteral("extrasDriverFilter"));
    m_filter->setVisible(m_trafficView && !m_memberId);
    // activated is emitted for a choice made by the user, not when render() selects a row, so
    // redrawing does not start another load. The first row carries an empty id, which becomes "no
    // member".
    connect(m_filter, &QComboBox::activated, this, [this](int index) {
        const QString id = m_filter->itemData(index).toString();
        chooseMember(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });
    column->addWidget(m_filter);

    auto *totals = new QWidget;
    auto *totalsColumn = new QVBoxLayout(totals);
    totalsColumn->setContentsMargins(0, 0, 0, 0);
    m_total = officeLabel(QStringLiteral("extrasTotal"), QString(), 20, true);
    m_amount = officeLabel(QStringLiteral("extrasAmount"), QString());
    m_completed = officeLabel(QStringLiteral("extrasCompleted"), QString(), 0, false, QStringLiteral("#6B7785"));
    totalsColumn->addWidget(m_total);
    totalsColumn->addWidget(m_amount);
    totalsColumn->addWidget(m_completed);
    column->addWidget(new SoftCard(totals));

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("extrasProgress"));
    // An empty range makes the bar a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);
    m_errorLabel = officeLabel(QStringLiteral("extrasError"), QString(), 0, false, QStringLiteral("#F44336"));
    column->addWidget(m_errorLabel);
    m_empty = officeLabel(QStringLiteral("extrasEmpty"), QString());
    column->addWidget(m_empty);
    m_items = new QVBoxLayout;
    m_items->setSpacing(10);
    column->addLayout(m_items);
    column->addStretch(1);

    // The month's count, fixed below the list.
    auto *bottom = new QWidget;
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(0, 0, 0, 0);
    QLabel *monthIcon = officeLabel(QStringLiteral("extrasMonthIcon"), QString());
    monthIcon->setPixmap(themedIcon(QStringLiteral("calendar_month"), AppTheme::textSecondary).pixmap(20, 20));
    bottomRow->addWidget(monthIcon);
    m_monthCaption = officeLabel(QStringLiteral("extrasMonthCaption"), QString());
    bottomRow->addWidget(m_monthCaption, 1);
    m_monthCount = officeLabel(QStringLiteral("extrasMonthCount"), QString(), 22, true);
    bottomRow->addWidget(m_monthCount);
    auto *bottomCard = new SoftCard(bottom);
    bottomCard->setObjectName(QStringLiteral("extrasMonthBar"));
    auto *bottomHolder = new QWidget;
    auto *holderColumn = new QVBoxLayout(bottomHolder);
    holderColumn->setContentsMargins(16, 4, 16, 12);
    holderColumn->addWidget(bottomCard);
    outer->addWidget(bottomHolder);

    // The texts are set in render(), so a new language needs only a redraw of the stored report
    // and no request.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();
    load();
    // The list of people serves the filter alone, so it is requested under the same condition that
    // shows the filter.
    if (m_trafficView && !m_memberId)
        loadPeople();
}

void ExtrasReportPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        load();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Fields missing from the report read as 0 or as an empty list, so this also works before the
// first answer has arrived.
void ExtrasReportPage::render()
{
    m_period->setIcon(themedIcon(QStringLiteral("calendar_month"), AppTheme::primary));
    m_period->setText(quorvane::tr("Elegir período · {0} — {1}", mediumDate(m_range.first), mediumDate(m_range.second)));
    {
        // Clearing and refilling the box changes its current index several times; the blocker
        // keeps those signals from going out and ends with this scope.
        const QSignalBlocker blocker(m_filter);
        m_filter->clear();
        m_filter->addItem(quorvane::tr("Todos los conductores"), QString());
        for (const QJsonObject &person : m_people)
            m_filter->addItem(jsonText(person.value(QStringLiteral("full_name"))), jsonText(person.value(QStringLiteral("id"))));
        m_filter->setToolTip(plainToolTip(quorvane::tr("Conductor")));
        m_filter->setAccessibleName(quorvane::tr("Conductor"));
        // With no member selected, the empty string finds the first row. An id that is not in the
        // list gives -1 and also falls back to that row.
        const int index = m_filter->findData(m_selectedMemberId.value_or(QString()));
        m_filter->setCurrentIndex(index < 0 ? 0 : index);
    }
    m_total->setText(quorvane::tr("Extras en el período: {0}", wholeValue(m_report.value(QStringLiteral("total_extras")))));
    m_amount->setText(quorvane::tr("Importe acordado: {0}", extrasMoney(m_report.value(QStringLiteral("total_cents")))));
    m_completed->setText(quorvane::tr("Completados: {0}", wholeValue(m_report.value(QStringLiteral("completed_extras")))));
    m_progress->setVisible(m_loading);
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_errorLabel->setText(m_error.isEmpty() ? QString() : UiStrings::serverError(m_error));
    QList<QJsonObject> items;
    for (const QJsonValue &item : m_report.value(QStringLiteral("items")).toArray())
        if (item.isObject())
            items << item.toObject();
    // The empty text waits until loading has ended, so it does not appear while an answer is still
    // on its way.
    m_empty->setVisible(!m_loading && items.isEmpty());
    m_empty->setText(quorvane::tr("No hay extras aceptados para estas fechas."));
    clearLayout(m_items);
    for (const QJsonObject &item : items)
        m_items->addWidget(itemCard(item));
    m_monthCaption->setText(quorvane::tr("Extras este mes"));
    m_monthCount->setText(QString::number(wholeValue(m_report.value(QStringLiteral("month_total_extras")))));
}

// Builds one card without a parent; render() adds it to the list layout, which gives it one. Lines
// whose label function returns no value are left out.
QWidget *ExtrasReportPage::itemCard(const QJsonObject &item)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    // The heading is the first non-empty one of the title, the reference and a generic word.
    QString title = jsonText(item.value(QStringLiteral("title")));
    if (title.isEmpty())
        title = jsonText(item.value(QStringLiteral("reference")));
    if (title.isEmpty())
        title = quorvane::tr("Extra");
    column->addWidget(officeLabel(QStringLiteral("extraItemTitle"), title, 17, true));
    const QString route = extraRouteLabel(item);
    // The comparison uses the item's own title, not the fallback heading, so the route is left out
    // only when the title already shows it.
    if (jsonText(item.value(QStringLiteral("title"))) != route)
        column->addWidget(officeLabel(QStringLiteral("extraItemRoute"), route));
    if (const auto cargo = extraCargoLabel(item))
        column->addWidget(officeLabel(QStringLiteral("extraItemCargo"), *cargo));
    if (const auto delivery = extraDeliveryLabel(item))
        column->addWidget(officeLabel(QStringLiteral("extraItemDelivery"), *delivery));
    column->addWidget(officeLabel(QStringLiteral("extraItemKind"),
        shownDate(item.value(QStringLiteral("service_date"))) + QStringLiteral(" · ") + extraDescription(item)));
    column->addWidget(officeLabel(QStringLiteral("extraItemHours"), extraHours(item)));
    if (m_trafficView) {
        QLabel *driver = officeLabel(QStringLiteral("extraItemDriver"),
            jsonText(item.value(QStringLiteral("driver_name"))) + QStringLiteral(" · ") + jsonText(item.value(QStringLiteral("plate"))));
        driver->setStyleSheet(QStringLiteral("font-weight: 600;"));
        column->addWidget(driver);
    }
    column->addWidget(officeLabel(QStringLiteral("extraItemPrice"), extrasMoney(item.value(QStringLiteral("price_cents"))), 17, true));
    column->addWidget(officeLabel(QStringLiteral("extraItemStatus"), extraItemStatus(item), 0, false, QStringLiteral("#6B7785")));
    const QString description = jsonText(item.value(QStringLiteral("description")));
    if (!description.isEmpty())
        column->addWidget(officeLabel(QStringLiteral("extraItemDescription"), description));
    // Without a trip there is nothing to open.
    if (!jsonText(item.value(QStringLiteral("trip_id"))).isEmpty()) {
        auto *details = textButton(new QPushButton(quorvane::tr("Ver detalles")));
        details->setObjectName(QStringLiteral("extraItemDetails"));
        // The item is captured by value because the button outlives the loop in render() that owns
        // the original.
        connect(details, &QPushButton::clicked, this, [this, item]() { openDetails(item); });
        column->addWidget(details, 0, Qt::AlignLeft);
    }
    auto *card = new SoftCard(body);
    card->setObjectName(QStringLiteral("extraItem"));
    return card;
}

// Takes the days as given, without ordering or limiting them. The new range has to be stored
// before load(), which builds its query from it.
void ExtrasReportPage::setRange(const QDate &first, const QDate &last)
{
    m_range = { first, last };
    render();
    load();
}

// No value means all drivers: load() then sends no member_id.
void ExtrasReportPage::chooseMember(std::optional<QString> memberId)
{
    m_selectedMemberId = std::move(memberId);
    render();
    load();
}

QCoro::Task<> ExtrasReportPage::load()
{
    // Each load takes the next number, and only the load holding the latest one may change the
    // page. If load 1 is still waiting when the user picks another period, load 2 raises the
    // counter to 2; a late answer to load 1 then finds 1 != 2 and is dropped, and the busy bar
    // stays until load 2 ends.
    const int generation = ++m_loadGeneration;
    m_loading = true;
    m_error.clear();
    render();
    // The page can be destroyed while the coroutine waits, so after co_await members are reached
    // only through this pointer, which turns null in that case.
    QPointer<ExtrasReportPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    QString path = QStringLiteral("/extras/report?from_date=") + m_range.first.toString(Qt::ISODate)
        + QStringLiteral("&to_date=") + m_range.second.toString(Qt::ISODate);
    if (m_selectedMemberId)
        path += QStringLiteral("&member_id=") + ApiPath::query(*m_selectedMemberId);
    try {
        // A missing API object takes the same way out as a failed request, so the message appears
        // in the error line and loading still ends.
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QJsonObject answer = co_await api->get(path);
        if (self && self->m_loadGeneration == generation)
            self->m_report = answer;
    } catch (const std::exception &error) {
        // Only the error is set, so the report from the last successful load stays in place after
        // a failure.
        if (self && self->m_loadGeneration == generation)
            self->m_error = failureText(error);
    }
    if (!self || self->m_loadGeneration != generation)
        co_return;
    self->m_loading = false;
    self->render();
}

// Keeps the members whose role is driver or contractor, since the others do not belong in the
// filter. The closing render() refills the box and selects the current member again.
QCoro::Task<> ExtrasReportPage::loadPeople()
{
    QPointer<ExtrasReportPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            co_return;
        const QJsonArray members = co_await api->getList(QStringLiteral("/members"));
        if (!self)
            co_return;
        QList<QJsonObject> people;
        for (const QJsonValue &member : members) {
            const QString role = jsonText(member.toObject().value(QStringLiteral("role")));
            if (member.isObject() && (role == QLatin1String("driver") || role == QLatin1String("contractor")))
                people << member.toObject();
        }
        self->m_people = people;
        self->render();
    } catch (const std::exception &) {
        // The filter keeps "Todos los conductores" alone, or the last list.
    }
}

// Opens the range picker on the current period. Closing it without a choice returns no value and
// leaves the range and the report as they are.
QCoro::Task<> ExtrasReportPage::choose()
{
    QPointer<ExtrasReportPage> self(this);
    DateRangeSpec range;
    range.saveLabel = quorvane::tr("Aplicar");
    range.first = firstReportDay;
    range.last = lastReportDay;
    // The start day is brought within the bounds, so the picker opens on a day it offers; an
    // invalid day becomes the first one.
    range.initialStart = clampedPickerDay(m_range.first, firstReportDay, lastReportDay);
    range.initialEnd = m_range.second;
    QCoro::Task<std::optional<std::pair<QDate, QDate>>> picking = pickDateRange(this, std::move(range));
    const std::optional<std::pair<QDate, QDate>> period = co_await std::move(picking);
    if (!self || !period)
        co_return;
    self->setRange(period->first, period->second);
}

// The item is taken by value because the coroutine still runs after the caller's object may be
// gone.
QCoro::Task<> ExtrasReportPage::openDetails(QJsonObject item)
{
    const QString tripId = jsonText(item.value(QStringLiteral("trip_id")));
    if (tripId.isEmpty())
        co_return;
    QPointer<ExtrasReportPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QJsonObject trip = co_await api->get(QStringLiteral("/trips/") + ApiPath::segment(tripId));
        // Calling an empty std::function would throw, so a page built without a callback stops
        // here, as does one destroyed during the request.
        if (!self || !self->m_openTrip)
            co_return;
        QCoro::Task<> opened = self->m_openTrip(trip);
        co_await std::move(opened);
    } catch (const std::exception &error) {
        // A failure to fetch or open the trip is shown as a passing message and not through
        // m_error, so the report's own error line is left alone.
        if (self)
            showTransientMessage(self, UiStrings::serverError(failureText(error)));
    }
}

} // namespace quorvane
