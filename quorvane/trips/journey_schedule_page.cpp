/*
 * Fetches a trip's schedule as one JSON report and turns it into a scrolling column of cards, with
 * an export to PDF below. The page loads when first shown, then on the poller's ticks, the refresh
 * button or F5. load() stores the answer or the error and calls render(), which updates the fixed
 * widgets and calls buildReport() only when the report or the language differs from what is on
 * screen. load() and download() are coroutines that may outlive the page, so they check a guarded
 * pointer after waiting and before touching members. The map is the one part carried over between
 * builds.
 */
#include "quorvane/trips/journey_schedule_page.h"

#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/api/local_media_library.h"
#include "quorvane/core/same_ui_data.h"
#include "quorvane/trailers/empty_movement_card.h"
#include "quorvane/trips/recorded_route_map.h"
#include "quorvane/trips/schedule_texts.h"
#include "quorvane/trips/transport_schedule_card.h"
#include "quorvane/trips/trip_looks.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// Tells a value from a missing key (undefined) and from an explicit null. An empty string still
// counts as present, so a caller shows it rather than its fallback text.
bool present(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return !value.isUndefined() && !value.isNull();
}

// Strict on purpose of type: a missing key, the number 1 or the string "true" all count as false.
bool isTrue(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

// An icon of the set as a small picture.
QLabel *iconPicture(const QString &name, const QColor &colour, int size = 20)
{
    auto *picture = plainLabel();
    picture->setPixmap(themedIcon(name, colour).pixmap(size, size));
    // Leaves room at the sides: at the default size of 20 the label is 24 by 20, so the centred
    // picture has 2 pixels free on its left and right.
    picture->setFixedSize(size + 4, size);
    picture->setAlignment(Qt::AlignCenter);
    return picture;
}

QString labelled(const QString &label, const QString &value)
{
    return label + QStringLiteral(": ") + value;
}

// Stacks the given lines in order. Adding a line to the layout makes the body its parent, so
// callers create the widgets without one and must not use them in a second card.
QWidget *card(const QList<QWidget *> &lines, const QString &name)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (QWidget *line : lines)
        column->addWidget(line);
    auto *soft = new SoftCard(body);
    soft->setObjectName(name);
    return soft;
}

// Picks the status text by the first rule that matches, so the order of the tests matters. The
// named statuses win over the active flag: an active report with status "paused" reads "En pausa".
// The flag decides only for a status that none of the rules names.
QString statusLine(const QJsonObject &report)
{
    const QString status = report.value(QStringLiteral("status")).toString();
    const bool active = isTrue(report.value(QStringLiteral("active")));
    const bool movement = report.value(QStringLiteral("activity_kind")).toString()
        == QLatin1String("empty_trailer_movement");
    // Comes before the status tests: an empty trailer movement that is not active reads as
    // registered whatever its status, "paused" and "scheduled" included, and only "cancelled" goes
    // on to its own text.
    if (movement && !active && status != QLatin1String("cancelled"))
        return quorvane::tr("Registrado en la jornada");
    if (status == QLatin1String("paused"))
        return quorvane::tr("En pausa");
    if (status == QLatin1String("cancelled"))
        return quorvane::tr("Cancelado");
    if (status == QLatin1String("scheduled"))
        return quorvane::tr("Asignado");
    return active ? quorvane::tr("En curso") : quorvane::tr("Finalizado");
}

} // namespace

// Builds the fixed frame once: title bar, scroll area and PDF button. The report's cards are added
// to m_contentLayout later, by buildReport(). No request is made here.
JourneySchedulePage::JourneySchedulePage(QuorvaneApi *api, QString tripId, QWidget *parent)
    : QWidget(parent), m_api(api), m_tripId(std::move(tripId))
{
    setObjectName(QStringLiteral("journeySchedulePage"));
    // A plain widget takes no keyboard focus by default; with this the page itself can have it and
    // receive F5 and Escape.
    setFocusPolicy(Qt::StrongFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageBar bar = makePageBar(this, QStringLiteral("schedule"), [this]() { load(); });
    m_title = bar.title;
    outer->addWidget(bar.widget);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("scheduleScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    auto *innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(16, 12, 16, 12);
    m_progress = new QProgressBar;
    // An equal minimum and maximum make Qt show a busy bar without a percentage, as the length of
    // a request is not known.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    innerColumn->addWidget(m_progress);
    m_errorLabel = selectableTextLine(QString(), QStringLiteral("color: #D32F2F;"));
    m_errorLabel->setObjectName(QStringLiteral("scheduleError"));
    innerColumn->addWidget(m_errorLabel);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("scheduleContent"));
    m_content->setMaximumWidth(760);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(10);
    // The report keeps a readable width, centred in wide windows.
    auto *centred = new QHBoxLayout;
    // The content has the only stretch factor, so it grows first, up to its maximum of 760, and
    // the two stretches share what is left. In an area 1000 wide, the margins leave 968, the
    // content takes 760 and about 104 remain on each side.
    centred->addStretch(0);
    centred->addWidget(m_content, 1);
    centred->addStretch(0);
    innerColumn->addLayout(centred);
    // Takes the spare height, so a short report stays at the top instead of being spread over the
    // page.
    innerColumn->addStretch(1);
    m_scroll->setWidget(inner);
    // The scroll area takes all the spare height, and the export button added after it stays in
    // view below while the report scrolls.
    outer->addWidget(m_scroll, 1);

    m_pdf = outlinedButton(new QPushButton);
    m_pdf->setObjectName(QStringLiteral("schedulePdf"));
    m_pdf->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
    m_pdf->setIcon(themedIcon(QStringLiteral("picture_as_pdf"), AppTheme::primary));
    m_pdf->setIconSize(QSize(20, 20));
    connect(m_pdf, &QPushButton::clicked, this, [this]() { download(); });
    // The export keeps the report's readable width, centred under it.
    m_pdf->setMaximumWidth(760);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 8, 16, 12);
    bottom->addWidget(m_pdf);
    bottom->setAlignment(m_pdf, Qt::AlignHCenter);
    outer->addLayout(bottom);

    // The texts are set in code, so a language change has to pass through render(), which also
    // rebuilds the cards when it sees the new language.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    m_poller = new ForegroundPoller(
        pollMs, [this]() { return isCurrentPage(); }, [this]() { tick(); }, [this]() { load(); }, this);
    // Must follow the creation of the title, progress bar, error label and button, which render()
    // uses without checking. With no report yet it only sets their texts and visibility.
    render();
}

JourneySchedulePage::~JourneySchedulePage()
{
    // The poller's callbacks capture this page, so it is disposed of while the page's members
    // still exist; child objects are deleted only later, in the base class's destructor.
    m_poller->dispose();
}

QCoro::Task<> JourneySchedulePage::open(QWidget *context, QuorvaneApi *api, QString tripId)
{
    auto *page = new JourneySchedulePage(api, std::move(tripId));
    co_await Navigator::pushOver(context, page);
}

void JourneySchedulePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can get many show events in its life, so the poller is handed the first load here
    // instead of load() being called directly on each one.
    m_poller->startOnFirstShow(this, [this]() { load(); });
}

bool JourneySchedulePage::isCurrentPage() const
{
    return shownAsCurrentPage(this);
}

void JourneySchedulePage::keyPressEvent(QKeyEvent *event)
{
    // Safe to repeat while a request runs, since load() returns at once in that case.
    if (event->key() == Qt::Key_F5) {
        load();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (Navigator *navigator = Navigator::of(this))
            navigator->pop();
        // Accepted even when no navigator is found, so the key does not travel on to a parent
        // widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void JourneySchedulePage::tick()
{
    // Until a first report has arrived there is nothing to tell whether the trip runs, so a tick
    // does nothing.
    if (!m_report)
        return;
    // A missing route gives an empty object, whose "pending" is undefined and so counts as false.
    // A finished trip is still polled while its route is pending; once both flags are false, ticks
    // send no more requests.
    const QJsonObject route = m_report->value(QStringLiteral("route")).toObject();
    if (isTrue(m_report->value(QStringLiteral("active"))) || isTrue(route.value(QStringLiteral("pending"))))
        load();
}

// Fetches the report with its route and shows it. A failure keeps the previous report, so the page
// then shows the error above the last good data.
QCoro::Task<> JourneySchedulePage::load()
{
    // One request at a time, and none during a download: a tick, F5 or refresh that comes in the
    // meantime is dropped, not queued.
    if (m_loading || m_downloading || !m_api)
        co_return;
    // Callers drop the returned task and the coroutine runs on without them, so the page may be
    // closed during the wait. The pointer then becomes null, and no member may be read or written
    // before it is checked.
    QPointer<JourneySchedulePage> self(this);
    m_loading = true;
    render();
    try {
        QCoro::Task<QJsonObject> request = m_api->get(
            QStringLiteral("/trips/") + ApiPath::segment(m_tripId) + QStringLiteral("/horario?include_route=true"));
        // Held in a local first: the page may be gone when the answer arrives, so it is stored in
        // m_report only after the check.
        const QJsonObject answer = co_await std::move(request);
        if (self) {
            m_report = answer;
            m_error.reset();
        }
    } catch (const std::exception &failure) {
        if (self)
            m_error = failureText(failure);
    }
    if (!self)
        co_return;
    // Reached after success and failure alike; without this reset every later load would be
    // refused at the guard above.
    m_loading = false;
    render();
}

// Asks for the current report, exports the PDF that belongs to its hash and lets the user save it.
// Needs a report on the page. It does not wait for a load already under way, while a load asked
// for during the download is dropped.
QCoro::Task<> JourneySchedulePage::download()
{
    if (!m_report || m_downloading || !m_api)
        co_return;
    QPointer<JourneySchedulePage> self(this);
    m_downloading = true;
    m_error.reset();
    render();
    // A copy in the coroutine's own frame, so the steps after each wait need not read the page for
    // it.
    const QString tripId = m_tripId;
    try {
        // The report on screen may be old, for ticks stop loading once the trip has ended, so the
        // hash for the export is read afresh. The route is left out here because only the hash is
        // used, and m_report stays as it was.
        QCoro::Task<QJsonObject> current
            = m_api->get(QStringLiteral("/trips/") + ApiPath::segment(tripId) + QStringLiteral("/horario"));
        const QJsonObject report = co_await std::move(current);
        if (!self || !m_api)
            co_return;
        // The client's own deadlines (the GET's and the export's) lie within the page's limits of 30 and 65 s.
        // The PDF goes to a private scratch file as it arrives, is copied where the member saves it, and goes.
        const QString scratch = LocalMediaStorage::scratchFile();
        // Runs when the try block is left, by return or exception too. As the block also waits for
        // the saving below, the file is there until its copy has ended.
        const auto cleanUp = qScopeGuard([scratch]() { QFile::remove(scratch); });
        QCoro::Task<QString> export_ = m_api->exportScheduleToFile(
            tripId, jsonText(report.value(QStringLiteral("report_hash"))), UiStrings::currentLanguage, scratch);
        co_await std::move(export_);
        // The save step uses the page itself, so it must not start once the page is gone.
        if (!self)
            co_return;
        QCoro::Task<std::optional<QString>> saving
            = saveDownloadedFile(this, scratch, QStringLiteral("horario-") + tripId + QStringLiteral(".pdf"));
        co_await std::move(saving);
    } catch (const QuorvaneTransportException &failure) {
        // This handler has to stand before the general one, since handlers are tried in order. A
        // timeout gets its own connection message; other transport failures use the common text.
        if (self)
            m_error = failure.kind == QuorvaneTransportException::Kind::Timeout
                ? quorvane::tr("Sin conexión con Quorvane. Comprueba Internet o inténtalo después.")
                : failureText(failure);
    } catch (const std::exception &failure) {
        if (self)
            m_error = failureText(failure);
    }
    if (!self)
        co_return;
    m_downloading = false;
    render();
}

// Names the state the map was drawn for: the report's hash and whether its route is pending. The
// flag is included so that a route which becomes ready under an unchanged hash still gives a new
// key. Empty without a report.
QString JourneySchedulePage::mapKey() const
{
    if (!m_report)
        return {};
    const QJsonObject route = m_report->value(QStringLiteral("route")).toObject();
    return jsonText(m_report->value(QStringLiteral("report_hash"))) + QStringLiteral(":")
        + jsonText(route.value(QStringLiteral("pending")));
}

// Brings the widgets in line with the current state; called after each change of the loading,
// error or report members and on a language change. It is cheap to repeat, because the cards are
// rebuilt only when the test at its end asks for it.
void JourneySchedulePage::render()
{
    m_title->setText(quorvane::tr("Horario del viaje"));
    // The button belongs to the page bar and is looked up by object name; if none has that name,
    // only the tooltip is skipped.
    if (auto *refresh = findChild<QToolButton *>(QStringLiteral("scheduleRefresh")))
        refresh->setToolTip(plainToolTip(quorvane::tr("Actualizar")));
    // Shown only while there is nothing else to see: a later refresh runs without the bar, and the
    // old report stays on screen.
    m_progress->setVisible(m_loading && !m_report);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error ? UiStrings::serverError(*m_error) : QString());
    m_pdf->setText(m_downloading ? quorvane::tr("Preparando PDF…") : quorvane::tr("Descargar PDF"));
    m_pdf->setEnabled(m_report.has_value() && !m_downloading);
    // The checks run from left to right, so m_builtReport is read only once it is set. The
    // language is compared too, because the cards hold finished texts: the same report in another
    // language must be built again.
    if (m_report && (!m_builtReport || !sameUiData(QJsonValue(*m_report), QJsonValue(*m_builtReport))
                        || m_builtLanguage != UiStrings::currentLanguage))
        buildReport();
}

// Makes one card for a segment: driver, truck and trailer lines, then a block for each stop. Null
// or missing names and plates get a fallback text.
QWidget *JourneySchedulePage::segmentCard(const QJsonObject &segment) const
{
    QList<QWidget *> lines;
    const QString driver = present(segment, "driver_name") ? jsonText(segment.value(QStringLiteral("driver_name")))
                                                           : quorvane::tr("Sin conductor asignado");
    lines.append(
        selectableTextLine(jsonText(segment.value(QStringLiteral("reference"))) + QStringLiteral(" · ") + driver,
            QStringLiteral("font-weight: bold; font-size: 16px;")));
    lines.append(selectableTextLine(labelled(quorvane::tr("Camión"),
        present(segment, "plate") ? jsonText(segment.value(QStringLiteral("plate"))) : quorvane::tr("Sin matrícula"))));
    lines.append(selectableTextLine(labelled(quorvane::tr("Remolque"),
        present(segment, "trailer_plate") ? jsonText(segment.value(QStringLiteral("trailer_plate")))
                                          : quorvane::tr("Sin matrícula"))));
    for (const QJsonValue &value : segment.value(QStringLiteral("stops")).toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject stop = value.toObject();
        const QString kind = stop.value(QStringLiteral("kind")).toString();
        QString name;
        // The business name is preferred over the place; with neither, the name stays empty and
        // the heading ends after the dot.
        if (present(stop, "business_name"))
            name = jsonText(stop.value(QStringLiteral("business_name")));
        else if (present(stop, "place"))
            name = jsonText(stop.value(QStringLiteral("place")));
        auto *block = new QWidget;
        block->setObjectName(QStringLiteral("scheduleStop"));
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 8, 0, 0);
        column->setSpacing(2);
        column->addWidget(
            selectableTextLine((kind == QLatin1String("load") ? quorvane::tr("Carga") : quorvane::tr("Descarga"))
                    + QStringLiteral(" · ") + name,
                QStringLiteral("font-weight: 600;")));
        column->addWidget(selectableTextLine(
            labelled(quorvane::tr("Llegada"), scheduleTime(stop.value(QStringLiteral("arrived_at"))))));
        column->addWidget(selectableTextLine(
            labelled(quorvane::tr("Entrada"), scheduleTime(stop.value(QStringLiteral("started_at"))))));
        column->addWidget(selectableTextLine(
            labelled(quorvane::tr("Salida"), scheduleTime(stop.value(QStringLiteral("finished_at"))))));
        // Each duration appears only once the event it depends on is recorded. With arrival at
        // 10:00, start at 10:20 and finish at 11:05, the wait runs from 10:00 to 10:20 and the
        // operation from 10:20 to 11:05; before the start, neither line is shown.
        if (present(stop, "arrived_at"))
            column->addWidget(selectableTextLine(
                labelled(quorvane::tr("Tiempo total en parada"), scheduleStopDuration(stop, segment))));
        if (present(stop, "started_at"))
            column->addWidget(selectableTextLine(labelled(quorvane::tr("Espera"),
                scheduleBetween(stop.value(QStringLiteral("arrived_at")), stop.value(QStringLiteral("started_at"))))));
        if (present(stop, "finished_at")) {
            const QString label = kind == QLatin1String("load") ? quorvane::tr("Duración de la carga")
                : kind == QLatin1String("unload")               ? quorvane::tr("Duración de la descarga")
                                                                : quorvane::tr("Duración de la operación");
            column->addWidget(selectableTextLine(labelled(label,
                scheduleBetween(stop.value(QStringLiteral("started_at")), stop.value(QStringLiteral("finished_at"))))));
        }
        lines.append(block);
    }
    return card(lines, QStringLiteral("scheduleSegment"));
}

// Returns the widget for the route section: a text when there are no points, the existing map when
// its key still fits, or a new map. It reads m_report unchecked, so it may be called only with a
// report, as buildReport() does.
QWidget *JourneySchedulePage::mapSection()
{
    const QJsonObject route = m_report->value(QStringLiteral("route")).toObject();
    const QJsonArray points = route.value(QStringLiteral("points")).toArray();
    if (points.isEmpty()) {
        m_map = nullptr;
        m_mapKey.clear();
        return selectableTextLine(quorvane::tr("No hay puntos GPS registrados."));
    }
    const QString key = mapKey();
    // Reusing the holder keeps the live map as it is, so a refresh that changes only other parts
    // of the report does not create it again.
    if (m_map && m_mapHolder && key == m_mapKey)
        return m_mapHolder;
    if (m_mapHolder)
        m_mapHolder->deleteLater();
    const QJsonObject vehicle = m_report->value(QStringLiteral("map_vehicle")).toObject();
    RecordedRouteMapInputs inputs;
    inputs.points = points;
    inputs.blackStops = route.value(QStringLiteral("black_stops")).toArray();
    inputs.roadPoints = route.value(QStringLiteral("road_points")).toArray();
    inputs.driverName = jsonText(vehicle.value(QStringLiteral("driver_name")));
    inputs.plate = jsonText(vehicle.value(QStringLiteral("plate")));
    inputs.trailerPlate = jsonText(vehicle.value(QStringLiteral("trailer_plate")));
    inputs.parkingPoint = reportParkingPoint(*m_report);
    inputs.parkingName
        = jsonText(m_report->value(QStringLiteral("trailer_location")).toObject().value(QStringLiteral("parking_name")));
    inputs.staticView = true;
    inputs.satelliteToggle = true;
    // The map's readiness and errors only repaint the page; the error text is not shown.
    QPointer<JourneySchedulePage> self(this);
    // The map may call back after the page has been destroyed, so the callbacks hold a guarded
    // pointer instead of the bare page.
    inputs.onMapReady = [self]() {
        if (self)
            self->update();
    };
    inputs.onMapError = [self](const QString &) {
        if (self)
            self->update();
    };
    m_mapHolder = new QWidget;
    m_mapHolder->setObjectName(QStringLiteral("scheduleMap"));
    m_mapHolder->setFixedHeight(360);
    auto *layout = new QVBoxLayout(m_mapHolder);
    layout->setContentsMargins(0, 0, 0, 0);
    m_map = new RecordedRouteMap(std::move(inputs));
    layout->addWidget(m_map);
    // Stored together with the new map, so the next build compares against the state this map was
    // made from.
    m_mapKey = key;
    return m_mapHolder;
}

// Empties the content column and fills it again from m_report, which must be set. The order of the
// calls below is the order on screen.
void JourneySchedulePage::buildReport()
{
    ++m_builds;
    // Remembers what the cards are built from; render() compares against this pair to skip
    // needless builds.
    m_builtReport = m_report;
    m_builtLanguage = UiStrings::currentLanguage;
    // Read before the cards are taken out, since the scroll range shrinks with the content and the
    // position would be lost.
    const int position = m_scroll->verticalScrollBar()->value();
    // Take every part out but the map, which is kept while its key stays.
    while (QLayoutItem *item = m_contentLayout->takeAt(0)) {
        if (QWidget *widget = item->widget(); widget && widget != m_mapHolder)
            widget->deleteLater();
        // Deletes only the layout's item; the widget it pointed to is separate, which is how the
        // map's holder survives to be added again below.
        delete item;
    }
    const QJsonObject &report = *m_report;
    auto *heading = selectableTextLine(jsonText(report.value(QStringLiteral("reference"))));
    makeHeading(heading, 24);
    heading->setObjectName(QStringLiteral("scheduleReference"));
    m_contentLayout->addWidget(heading);
    auto *status = selectableTextLine(statusLine(report), QStringLiteral("color: #546E7A;"));
    status->setObjectName(QStringLiteral("scheduleStatus"));
    m_contentLayout->addWidget(status);

    const QJsonValue location = report.value(QStringLiteral("trailer_location"));
    if (location.isObject()) {
        const QJsonObject l = location.toObject();
        m_contentLayout->addWidget(card(
            { selectableTextLine(quorvane::tr("Última posición del remolque"), QStringLiteral("font-weight: bold;")),
                selectableTextLine(jsonText(l.value(QStringLiteral("plate"))) + QStringLiteral(" · ")
                    + jsonText(l.value(QStringLiteral("parking_name")))),
                selectableTextLine(jsonText(l.value(QStringLiteral("parking_address")))),
                selectableTextLine(scheduleTime(l.value(QStringLiteral("stored_at")))) },
            QStringLiteral("scheduleTrailerLocation")));
    }

    // The main part has three forms, tested in this order: an empty trailer movement, a transport,
    // or one card for each segment. A movement that also carries a transport object gets the
    // movement card.
    const bool movement
        = report.value(QStringLiteral("activity_kind")).toString() == QLatin1String("empty_trailer_movement");
    const bool transport = report.value(QStringLiteral("transport")).isObject();
    if (movement) {
        // The movement card of the trailer stock, built from the movement (an empty trip when there is none).
        const QJsonObject trip = emptyMovementTrip(report, m_tripId);
        QList<QJsonObject> stops;
        for (const QJsonValue &stop : trip.value(QStringLiteral("stops")).toArray())
            if (stop.isObject())
                stops.append(stop.toObject());
        m_contentLayout->addWidget(new EmptyMovementCard({}, trip, stops));
    } else if (transport) {
        m_contentLayout->addWidget(new TransportScheduleCard(report.value(QStringLiteral("transport")).toObject(),
            isTrue(report.value(QStringLiteral("active"))), scheduleTime));
    } else {
        for (const QJsonValue &segment : report.value(QStringLiteral("segments")).toArray())
            if (segment.isObject())
                m_contentLayout->addWidget(segmentCard(segment.toObject()));
    }
    // Deposits are listed for movements and segments only; a report with a transport object skips
    // them. Site visits, events and the route follow in every form.
    if (!transport) {
        for (const QJsonValue &value : report.value(QStringLiteral("deposits")).toArray()) {
            if (!value.isObject())
                continue;
            const QJsonObject d = value.toObject();
            auto *title = new QWidget;
            auto *titleRow = new QHBoxLayout(title);
            titleRow->setContentsMargins(0, 0, 0, 0);
            titleRow->setSpacing(6);
            titleRow->addWidget(
                iconPicture(QStringLiteral("local_parking"), QColor(0x1E, 0x88, 0xE5)), 0, Qt::AlignTop);
            titleRow->addWidget(selectableTextLine(jsonText(d.value(QStringLiteral("plate"))) + QStringLiteral(" · ")
                                        + jsonText(d.value(QStringLiteral("parking_name"))),
                                    QStringLiteral("font-weight: bold;")),
                1);
            m_contentLayout->addWidget(card({ title,
                                                selectableTextLine(labelled(quorvane::tr("Entrada"),
                                                    scheduleTime(d.value(QStringLiteral("stored_at"))))),
                                                selectableTextLine(labelled(quorvane::tr("Salida"),
                                                    scheduleTime(d.value(QStringLiteral("collected_at"))))) },
                QStringLiteral("scheduleDeposit")));
        }
    }
    for (const QJsonValue &value : report.value(QStringLiteral("site_visits")).toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject v = value.toObject();
        const QString company = jsonText(v.value(QStringLiteral("company_name")));
        QList<QWidget *> lines {
            selectableTextLine(quorvane::tr("Entrada recinto") + QStringLiteral(" · ") + company,
                QStringLiteral("font-weight: bold;")),
            selectableTextLine(scheduleTime(v.value(QStringLiteral("entered_at")))),
            selectableTextLine(
                quorvane::tr("Salida recinto") + QStringLiteral(" · ") + company, QStringLiteral("font-weight: bold;")),
            selectableTextLine(scheduleTime(v.value(QStringLiteral("exited_at")))),
        };
        // The duration is optional; without one the card simply ends at the exit time.
        if (const auto time = siteVisitDuration(v.value(QStringLiteral("duration_seconds"))))
            lines.append(selectableTextLine(labelled(quorvane::tr("Tiempo en recinto"), *time)));
        m_contentLayout->addWidget(card(lines, QStringLiteral("scheduleSiteVisit")));
    }

    QLabel *eventsHeading = selectableTextLine(quorvane::tr("Llegadas y salidas automáticas"));
    makeHeading(eventsHeading, 17);
    m_contentLayout->addWidget(eventsHeading);
    for (const QJsonValue &value : report.value(QStringLiteral("events")).toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject event = value.toObject();
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("scheduleEvent"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        const bool gps = event.value(QStringLiteral("source")).toString() == QLatin1String("gps_zone");
        auto *icon
            = iconPicture(gps ? QStringLiteral("satellite_alt") : QStringLiteral("touch_app"), AppTheme::textSecondary);
        icon->setObjectName(QStringLiteral("scheduleEventIcon"));
        // A pixmap cannot tell which icon it was drawn from, so the name is kept on the label as a
        // property.
        icon->setProperty("icon", gps ? QStringLiteral("satellite_alt") : QStringLiteral("touch_app"));
        layout->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(selectableTextLine(scheduleEvent(event), QStringLiteral("font-weight: 600;")));
        texts->addWidget(
            selectableTextLine(scheduleTime(event.value(QStringLiteral("at"))), QStringLiteral("color: #607D8B;")));
        layout->addLayout(texts, 1);
        m_contentLayout->addWidget(row);
    }

    QLabel *routeHeading = selectableTextLine(quorvane::tr("Ruta realizada"));
    makeHeading(routeHeading, 17);
    m_contentLayout->addWidget(routeHeading);
    m_contentLayout->addWidget(mapSection());
    if (isTrue(report.value(QStringLiteral("route")).toObject().value(QStringLiteral("pending"))))
        m_contentLayout->addWidget(selectableTextLine(quorvane::tr("Preparando la ruta por carretera…")));
    m_contentLayout->addWidget(selectableTextLine(
        quorvane::tr("Informe de registros disponibles. La precisión del GPS depende del dispositivo y de la señal."),
        QStringLiteral("color: #90A4AE; font-size: 11px;")));
    // The new cards have not been laid out yet, and a scroll bar clamps its value to its current
    // range. Waiting for the next turn of the event loop lets the range grow first. With the
    // scroll area as the timer's context, the call is dropped if that area is destroyed before
    // then.
    QTimer::singleShot(0, m_scroll, [area = m_scroll, position]() { area->verticalScrollBar()->setValue(position); });
}

} // namespace quorvane
