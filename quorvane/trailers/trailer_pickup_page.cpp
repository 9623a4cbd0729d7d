/*
 * Lists trailers for pickup, filtered by loaded or empty and by plate, and carries out the take.
 * load() fetches the record and render() rebuilds the list from it; the filter, the search, the
 * timer and a language change all lead back to render(). take() asks one or two questions, posts
 * the take and pops the page with true, or else reloads. m_loading and m_taking keep these from
 * overlapping: load() does nothing while either is set. The page may be destroyed during a wait,
 * so load() and take() check a QPointer before using members again.
 */
#include "quorvane/trailers/trailer_pickup_page.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/search_strip.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/driver_trailers.h"
#include "quorvane/trailers/roadside_trailers.h"
#include "quorvane/trailers/trailer_glyphs.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace quorvane {

namespace {

// Milliseconds between two refresh attempts: 15000 is 15 seconds.
constexpr int kTickMs = 15000;

QString loadLine(const QJsonObject &row)
{
    // An explicit true replaces the destination line, in the list as well as in the confirmation.
    if (row.value(QStringLiteral("awaiting_loading")) == QJsonValue(true))
        return loadingLabel(LoadingText::AwaitingAtDock);
    return quorvane::tr("Cargada para {0}", jsonText(row.value(QStringLiteral("destination"))));
}

// The confirmation of a take: the place, the dock and, for a loaded trailer, where it goes.
QWidget *takeContent(const QJsonObject &row, const QJsonObject &record)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // The row's own parking comes first; the parking of the whole record fills in when the row
    // names none.
    QString place = jsonText(row.value(QStringLiteral("parking_name")));
    if (place.isEmpty())
        place = jsonText(record.value(QStringLiteral("parking")).toObject().value(QStringLiteral("parking_name")));
    column->addWidget(plainTextLine(place));
    const QString dock = jsonText(row.value(QStringLiteral("dock")));
    if (!dock.isEmpty())
        column->addWidget(plainTextLine(quorvane::tr("Muelle {0}", dock)));
    // Taking a loaded trailer also assigns its trip, so the driver sees the destination and that
    // notice before agreeing. An empty trailer shows just the place and the dock.
    if (jsonText(row.value(QStringLiteral("source"))) == QLatin1String("loaded")) {
        column->addWidget(plainTextLine(loadLine(row)));
        column->addWidget(plainTextLine(jsonText(row.value(QStringLiteral("destination_address")))));
        column->addWidget(plainTextLine(quorvane::tr("Al recoger este remolque también se te asignará su viaje.")));
    }
    return content;
}

QWidget *routeContent(const QJsonObject &row, const QJsonObject &route)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plainTextLine(jsonText(row.value(QStringLiteral("trailer_plate"))), QStringLiteral("font-weight: bold;")));
    const QJsonObject destination = route.value(QStringLiteral("destination")).toObject();
    column->addWidget(plainTextLine(jsonText(route.value(QStringLiteral("source")).toObject().value(QStringLiteral("name")))
        + QStringLiteral(" → ") + jsonText(destination.value(QStringLiteral("name")))));
    column->addWidget(plainTextLine(jsonText(destination.value(QStringLiteral("address")))));
    // Follows `pending_loading`, the same field that chooses the answer buttons in take(), so the
    // note and the buttons must change together.
    column->addWidget(plainTextLine(route.value(QStringLiteral("pending_loading")) == QJsonValue(true)
            ? loadingLabel(LoadingText::ContinueNote)
            : quorvane::tr("Si confirmas la carga, se creará y asignará el viaje automáticamente.")));
    return content;
}

} // namespace

TrailerPickupPage::TrailerPickupPage(QuorvaneApi *api, QWidget *parent) : QWidget(parent), m_api(api)
{
    setObjectName(QStringLiteral("trailerPickupPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    PageBar bar = makePageBar(this, QStringLiteral("trailerPickup"), [this]() { load(); });
    m_back = bar.back;
    m_title = bar.title;
    m_refresh = bar.reload;
    m_map = new QToolButton;
    m_map->setObjectName(QStringLiteral("trailerPickupMap"));
    m_map->setIcon(themedIcon(QStringLiteral("map"), AppTheme::textPrimary));
    m_map->setToolTip(plainToolTip(quorvane::tr("Mapa")));
    m_map->setAccessibleName(quorvane::tr("Mapa"));
    m_map->setAutoRaise(true);
    styleBarButton(m_map);
    connect(m_map, &QToolButton::clicked, this, [this]() { openRoadside(); });
    // Inserting at the refresh button's index puts the map button directly before it.
    bar.row->insertWidget(bar.row->indexOf(m_refresh), m_map);
    outer->addWidget(bar.widget);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(12, 0, 12, 12);
    m_place = plainTextLine(QString(), QStringLiteral("font-weight: bold; font-size: 16px;"));
    m_place->setObjectName(QStringLiteral("trailerPickupPlace"));
    column->addWidget(m_place);
    auto *segments = new QHBoxLayout;
    m_loadedSegment = chipButton(new QPushButton);
    m_loadedSegment->setObjectName(QStringLiteral("trailerPickupLoaded"));
    m_emptySegment = chipButton(new QPushButton);
    m_emptySegment->setObjectName(QStringLiteral("trailerPickupEmpty"));
    for (QPushButton *segment : { m_loadedSegment, m_emptySegment }) {
        segment->setCheckable(true);
        segments->addWidget(segment, 1);
    }
    connect(m_loadedSegment, &QPushButton::clicked, this, [this]() { setFilter(QStringLiteral("loaded")); });
    connect(m_emptySegment, &QPushButton::clicked, this, [this]() { setFilter(QStringLiteral("empty")); });
    column->addLayout(segments);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("trailerPickupSearch"));
    m_search->setClearButtonEnabled(true);
    addSearchIcon(m_search);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { setQuery(text); });
    column->addWidget(m_search);
    m_errorLabel = plainTextLine(QString(), QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    m_errorLabel->setObjectName(QStringLiteral("trailerPickupError"));
    column->addWidget(m_errorLabel);
    m_progress = new QProgressBar;
    // An empty range makes Qt show a moving busy bar, since the length of a request isn't known.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(3);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_listHolder = new QWidget;
    m_list = new QVBoxLayout(m_listHolder);
    m_list->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_listHolder);
    column->addWidget(scroll, 1);
    outer->addWidget(body, 1);

    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 works while the focus is on this page or a child of it, so it doesn't fire from another
    // page in the same window.
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, [this]() { load(); });
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });

    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, [this]() { tick(); });
    m_timer->start();
    // load() returns without rendering when there is no API object, so the texts are filled here
    // first.
    render();
    load();
}

TrailerPickupPage::~TrailerPickupPage()
{
    m_closed = true;
}

bool TrailerPickupPage::current() const
{
    const Navigator *navigator = Navigator::of(const_cast<TrailerPickupPage *>(this));
    // Without a navigator around the page, being visible has to do as the test.
    return navigator ? navigator->isCurrent(this) : isVisible();
}

void TrailerPickupPage::tick()
{
    // A page covered by another one skips its ticks and sends no requests.
    if (current())
        load();
}

// preserveError keeps the message of a failed take through the reload that follows it. An ended
// shift or a failed reload still replaces the message.
QCoro::Task<> TrailerPickupPage::load(bool preserveError)
{
    // Dropped, not queued: a refresh during a take would change the record while the driver is
    // answering, and two loads at once could finish in the wrong order.
    if (m_loading || m_taking || !m_api)
        co_return;
    QPointer<TrailerPickupPage> self(this);
    m_loading = true;
    ++m_loads;
    render();
    try {
        const QJsonObject answer = co_await m_api->get(QStringLiteral("/me/trailers"));
        if (!self)
            co_return;
        // Replaced only by a successful answer, so a failed reload leaves the last known rows on
        // screen.
        m_record = answer;
        if (answer.value(QStringLiteral("shift_active")) == QJsonValue(false))
            m_error = quorvane::tr("Inicia la jornada para recoger el remolque.");
        else if (!preserveError)
            m_error.reset();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        m_error = roadsideError(error);
    }
    m_loading = false;
    render();
}

QList<QJsonObject> TrailerPickupPage::rows() const
{
    QList<QJsonObject> shown;
    // No record exists before the first answer, so the list is empty until then.
    if (!m_record)
        return shown;
    const QString query = m_query.toLower();
    // `source` must equal the filter exactly, while the plate matches on any part in any case:
    // "ab" finds "R-1204-AB". An empty search matches every plate.
    for (const QJsonObject &row : jsonObjects(m_record->value(QStringLiteral("items"))))
        if (jsonText(row.value(QStringLiteral("source"))) == m_filter
            && jsonText(row.value(QStringLiteral("trailer_plate"))).toLower().contains(query))
            shown.append(row);
    return shown;
}

void TrailerPickupPage::setFilter(const QString &filter)
{
    if (!m_taking)
        m_filter = filter;
    // Runs even when the filter doesn't change. The click has already toggled the checkable
    // button, so pressing the active segment would leave it unchecked; render() sets both from
    // m_filter again.
    render();
}

void TrailerPickupPage::setQuery(const QString &query)
{
    m_query = query;
    render();
}

QWidget *TrailerPickupPage::rowCard(const QJsonObject &row)
{
    // Anything but an explicit true, a missing field included, makes the card one that can't be
    // taken.
    const bool canTake = row.value(QStringLiteral("can_take")) == QJsonValue(true);
    auto *button = textButton(new QPushButton);
    button->setObjectName(QStringLiteral("trailerPickupRow"));
    button->setCursor(canTake ? Qt::PointingHandCursor : Qt::ArrowCursor);
    button->setAccessibleName(jsonText(row.value(QStringLiteral("trailer_plate"))));
    auto *inner = new QHBoxLayout(button);
    auto *column = new QVBoxLayout;
    column->addWidget(plainTextLine(jsonText(row.value(QStringLiteral("trailer_plate"))),
        QStringLiteral("font-weight: 800; font-size: 18px;")));
    column->addWidget(new TrailerLoadEstimate(row));
    const QString dock = jsonText(row.value(QStringLiteral("dock")));
    if (!dock.isEmpty())
        column->addWidget(plainTextLine(quorvane::tr("Muelle {0}", dock)));
    column->addWidget(plainTextLine(jsonText(row.value(QStringLiteral("parking_name")))));
    column->addWidget(plainTextLine(quorvane::tr("Almacenada")));
    // rows() lets through only rows whose `source` equals m_filter, so testing the filter here is
    // the same as testing the row.
    if (m_filter == QLatin1String("loaded")) {
        column->addWidget(plainTextLine(loadLine(row)));
        column->addWidget(plainTextLine(jsonText(row.value(QStringLiteral("destination_address")))));
    }
    if (present(row, QStringLiteral("stored_at")))
        column->addWidget(plainTextLine(UiStrings::format(QStringLiteral("Desde"), {}) + QStringLiteral(": ")
            + storedTime(row.value(QStringLiteral("stored_at")))));
    // Tells the driver why this card is disabled.
    if (!canTake)
        column->addWidget(plainTextLine(quorvane::tr("Solo puedes llevar un remolque del parking detectado por GPS."),
            QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name())));
    inner->addLayout(column, 1);
    inner->addWidget(plainTextLine(QStringLiteral("›"),
        QStringLiteral("font-size: 26px; color: %1;").arg(canTake ? AppTheme::primary.name() : QStringLiteral("#9E9E9E"))));
    // A QPushButton sizes itself by its own text and icon, not by a layout placed inside it, so
    // the height comes from the column: a hint of 120 gives 136.
    button->setMinimumHeight(column->sizeHint().height() + 16);
    const bool shiftOff = m_record && m_record->value(QStringLiteral("shift_active")) == QJsonValue(false);
    // Matches the conditions at the start of take(); change them together, or an enabled card may
    // do nothing when pressed.
    button->setEnabled(canTake && !m_taking && !shiftOff);
    // The row is copied into the handler, because the list it came from is a temporary that
    // render() drops.
    connect(button, &QPushButton::clicked, this, [this, row]() { take(row); });
    return new SoftCard(button);
}

void TrailerPickupPage::render()
{
    // The destructor sets m_closed, so a call after that point leaves the widgets alone.
    if (m_closed)
        return;
    m_title->setText(quorvane::tr("Llevar remolque"));
    m_map->setToolTip(plainToolTip(roadsideLabel(RoadsideText::TrailersOnMap)));
    m_map->setAccessibleName(roadsideLabel(RoadsideText::TrailersOnMap));
    m_map->setEnabled(!m_taking);
    m_refresh->setEnabled(!m_taking);
    const QString place = m_record
        ? jsonText(m_record->value(QStringLiteral("parking")).toObject().value(QStringLiteral("parking_name")))
        : QString();
    m_place->setText(place.isEmpty() ? quorvane::tr("Espera a que el GPS confirme el parking actual.") : place);
    m_loadedSegment->setText(quorvane::tr("Cargadas"));
    m_emptySegment->setText(quorvane::tr("Vacías"));
    m_loadedSegment->setChecked(m_filter == QLatin1String("loaded"));
    m_emptySegment->setChecked(m_filter == QLatin1String("empty"));
    m_loadedSegment->setEnabled(!m_taking);
    m_emptySegment->setEnabled(!m_taking);
    setSearchHint(m_search, quorvane::tr("Buscar matrícula"));
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    // The bar shows while a request runs. During a take it stays hidden as long as a question is
    // open, since the page is then waiting for the driver.
    m_progress->setVisible(m_loading || (m_taking && !m_inDialog));

    // Cards are hidden at once but deleted later. A click on a card reaches this loop through
    // take(), and deleting the button inside its own click signal would crash. takeAt() hands the
    // layout item over, so it is deleted here; the stretch is an item without a widget.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QList<QJsonObject> shown = rows();
    for (const QJsonObject &row : shown)
        m_list->addWidget(rowCard(row));
    // While a load runs the list may be empty simply because no answer has come, so the message
    // waits for the end of it.
    if (shown.isEmpty() && !m_loading) {
        auto *empty = new SoftCard(plainTextLine(quorvane::tr("No hay remolques disponibles.")));
        empty->setObjectName(QStringLiteral("trailerPickupNone"));
        m_list->addWidget(empty);
    }
    // The stretch takes the spare height, so a few cards stay at the top at their own size.
    m_list->addStretch(1);
}

// The row is taken by value because the first render() below discards the card whose click started
// this.
QCoro::Task<> TrailerPickupPage::take(QJsonObject row)
{
    const bool shiftOff = m_record && m_record->value(QStringLiteral("shift_active")) == QJsonValue(false);
    if (m_taking || row.value(QStringLiteral("can_take")) != QJsonValue(true) || shiftOff || !m_api)
        co_return;
    QPointer<TrailerPickupPage> self(this);
    m_taking = true;
    // Marks the time spent on questions, so that render() keeps the progress bar hidden until the
    // post starts.
    m_inDialog = true;
    m_error.reset();
    render();
    try {
        DialogSpec confirm;
        confirm.title = quorvane::tr(
            "¿Confirmas la recogida del remolque {0}?", jsonText(row.value(QStringLiteral("trailer_plate"))));
        confirm.content = takeContent(row, m_record.value_or(QJsonObject()));
        confirm.buttons = { DialogButton { quorvane::tr("No"), QVariant(false), false },
            DialogButton { quorvane::tr("Sí"), QVariant(true), true } };
        QCoro::Task<QVariant> asking = showDialog(this, confirm);
        const QVariant yes = co_await std::move(asking);
        bool proceed = self && yes == QVariant(true);
        // Stays empty for a row without a `pickup_route`, which keeps "no question asked" apart
        // from "the driver said empty" in the request body.
        std::optional<bool> loadedForRoute;
        const QJsonValue routeValue = row.value(QStringLiteral("pickup_route"));
        if (proceed && routeValue.isObject()) {
            const QJsonObject route = routeValue.toObject();
            // The exception goes to the handler below, which shows the text; nothing is posted.
            if (route.value(QStringLiteral("available")) != QJsonValue(true))
                throw QuorvaneApiException(quorvane::tr("Completa las empresas y direcciones de carga y descarga."));
            const bool pending = route.value(QStringLiteral("pending_loading")) == QJsonValue(true);
            DialogSpec question;
            question.title = quorvane::tr("¿Está cargado el remolque para {0}?",
                jsonText(route.value(QStringLiteral("destination")).toObject().value(QStringLiteral("name"))));
            question.content = routeContent(row, route);
            // Cancel carries an invalid QVariant, so it can be told from the false of the second
            // button.
            question.buttons = { DialogButton { quorvane::tr("Cancelar"), QVariant(), false },
                DialogButton { pending ? loadingLabel(LoadingText::NotYet) : quorvane::tr("No, está vacío"),
                    QVariant(false), false },
                DialogButton { pending ? loadingLabel(LoadingText::YesLoaded) : quorvane::tr("Sí, está cargado"),
                    QVariant(true), true } };
            QCoro::Task<QVariant> routeAsking = showDialog(this, question);
            const QVariant answer = co_await std::move(routeAsking);
            // A false answer has two meanings. With loading pending it says "not yet" and stops
            // the take; otherwise it says the trailer is empty, and the take goes on with
            // loadedForRoute false. Closing without an answer stops both.
            if (!self || !answer.isValid() || answer.isNull() || (pending && answer == QVariant(false)))
                proceed = false;
            else
                loadedForRoute = answer.toBool();
        }
        if (proceed && self) {
            // The questions are over, so the progress bar may show during the post.
            m_inDialog = false;
            render();
            QCoro::Task<QJsonObject> sending
                = m_api->post(QStringLiteral("/me/trailers/take"), trailerTakeBody(row, loadedForRoute));
            co_await std::move(sending);
            if (!self)
                co_return;
            m_taking = false;
            m_inDialog = false;
            // The opener compares the page's result with true to decide on its own refresh, so
            // this value has to stay.
            if (Navigator *navigator = Navigator::of(this))
                navigator->pop(true);
            co_return;
        }
    } catch (const std::exception &error) {
        if (self)
            m_error = loadingHandoverError(error);
    }
    if (!self)
        co_return;
    // Must be cleared before the reload, because load() returns at once while m_taking is set.
    m_taking = false;
    m_inDialog = false;
    render();
    // Runs after a refusal as well as after an error. The argument is true when there is an error,
    // so the reload doesn't wipe it before the driver can read it.
    co_await load(m_error.has_value());
}

QCoro::Task<> TrailerPickupPage::openRoadside()
{
    if (m_taking || !m_api)
        co_return;
    // The result isn't read and no member is used after the wait, so this needs no check that the
    // page still exists.
    QCoro::Task<QVariant> opening = Navigator::pushOver(this, new RoadsideTrailersPage(m_api));
    co_await std::move(opening);
}

} // namespace quorvane
