/*
 * Draws a trip's recorded track on a child map together with the road points the server has
 * matched to it, under a note that tells of progress or failure. load() fetches the road trace, on
 * first show and then from the poller, and stores it in m_status, m_roadPoints, m_unmatchedChunks
 * and m_error, from which render() derives the note. buildMap() replaces the child map whenever
 * the recorded data, the language or m_generation changes. The owner's onReady waits for both a
 * ready trace and a ready base map, in either order. Map callbacks carry the generation they were
 * built with, so those from before a retry() are dropped.
 */
#include "quorvane/trips/historical_road_map.h"

#include "platform/map_view/map_view.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/same_ui_data.h"
#include "quorvane/trips/recorded_route_map.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace quorvane {

namespace {

// Goes into m_error as it stands; noteText() passes it through UiStrings::serverError() each time
// the note is rendered.
const QString preparingFailed = QStringLiteral("No se pudo preparar la imagen de la ruta.");

} // namespace

HistoricalRoadMap::HistoricalRoadMap(HistoricalRoadMapInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("historicalRoadMap"));
    m_note = new QFrame(this);
    m_note->setObjectName(QStringLiteral("roadMapNote"));
    m_note->setStyleSheet(
        QStringLiteral("#roadMapNote { background: rgba(255,255,255,0.94); border-radius: 10px; }"));
    auto *row = new QHBoxLayout(m_note);
    row->setContentsMargins(8, 8, 8, 8);
    m_noteText = plainLabel();
    m_noteText->setObjectName(QStringLiteral("roadMapNoteText"));
    m_noteText->setWordWrap(true);
    m_noteText->setStyleSheet(QStringLiteral("font-size: 12px; color: #33475B;"));
    row->addWidget(m_noteText, 1);
    m_retry = textButton(new QPushButton);
    m_retry->setObjectName(QStringLiteral("roadMapRetry"));
    connect(m_retry, &QPushButton::clicked, this, &HistoricalRoadMap::retry);
    row->addWidget(m_retry);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() {
        // The map and its markers carry translated texts: a fresh map in the new language.
        buildMap();
        render();
    });

    // The last callback calls load() directly rather than tick(), so it fetches even when the
    // route is ready and the tick count would have skipped it.
    m_poller = new ForegroundPoller(
        pollMs, [this]() { return pollAllowed(); }, [this]() { tick(); },
        [this]() {
            if (pollAllowed())
                load();
        },
        this);
    buildMap();
    render();
}

HistoricalRoadMap::~HistoricalRoadMap()
{
    // The poller is a child, so it is deleted only after this class's members are gone, while its
    // callbacks use them. It has to be disposed here first.
    m_poller->dispose();
}

void HistoricalRoadMap::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events repeat, but the first load and the poller start belong to the first one. They
    // cannot move to the constructor, because load() returns early while the widget is not
    // visible.
    if (m_started)
        return;
    m_started = true;
    load();
    m_poller->start();
}

bool HistoricalRoadMap::shownHere() const
{
    return isVisible();
}

bool HistoricalRoadMap::pollAllowed() const
{
    return shownAsCurrentPage(this);
}

void HistoricalRoadMap::tick()
{
    // Ticks are counted in every status, so the first refresh of a ready route comes at the next
    // multiple of readyEvery. Were that 6, a route that became ready on tick 4 would load again on
    // ticks 6 and 12. A ready static view is not refetched by ticks at all.
    ++m_ticks;
    if (m_status == QLatin1String("ready")) {
        if (m_inputs.staticView || m_ticks % readyEvery != 0)
            return;
    }
    load();
}

QCoro::Task<> HistoricalRoadMap::load()
{
    // One request at a time: a call made while another is awaited returns without queuing.
    if (m_loading || !shownHere() || !m_inputs.api)
        co_return;
    // The widget may be deleted while the request is awaited, so no member may be touched after
    // the co_await until self has been checked.
    QPointer<HistoricalRoadMap> self(this);
    m_loading = true;
    try {
        QCoro::Task<QJsonObject> request = m_inputs.api->get(
            QStringLiteral("/trips/") + ApiPath::segment(m_inputs.tripId) + QStringLiteral("/road-trace"));
        const QJsonObject answer = co_await std::move(request);
        if (!self)
            co_return;
        const QJsonValue points = answer.value(QStringLiteral("points"));
        const QJsonValue chunks = answer.value(QStringLiteral("unmatched_chunks"));
        // Missing or null fields are accepted and read below as no points and zero chunks. Any
        // other type throws and ends in the catch below, leaving the stored route untouched.
        if ((!points.isUndefined() && !points.isNull() && !points.isArray())
            || (!chunks.isUndefined() && !chunks.isNull() && !chunks.isDouble()))
            throw QuorvaneApiException(quorvane::tr("Respuesta inesperada del servidor."));
        const QJsonValue statusValue = answer.value(QStringLiteral("status"));
        const QString status = statusValue.isString() ? statusValue.toString() : QStringLiteral("unavailable");
        const QJsonArray roadPoints = points.toArray();
        // Converting a double outside the int range is undefined, so the value is limited first:
        // 3e12 becomes 1000000000.
        const int unmatched = int(std::clamp(chunks.toDouble(0), -1e9, 1e9));
        std::optional<QString> error;
        if (status == QLatin1String("disabled") || status == QLatin1String("unavailable"))
            error = preparingFailed;
        // The error is part of the comparison, so a good answer after a failed request counts as a
        // change and clears the note even if the route is the same.
        const bool same = status == m_status && unmatched == m_unmatchedChunks && error == m_error
            && sameUiData(QJsonValue(roadPoints), QJsonValue(m_roadPoints));
        if (!same) {
            // Compared before m_roadPoints is overwritten. New points go to the existing map
            // without a rebuild; a change of status alone only redraws the note.
            const bool newPoints = !sameUiData(QJsonValue(roadPoints), QJsonValue(m_roadPoints));
            m_status = status;
            m_unmatchedChunks = unmatched;
            m_error = error;
            m_roadPoints = roadPoints;
            ++m_updates;
            if (newPoints && m_map)
                m_map->setRoadPoints(m_roadPoints);
            render();
        }
        // Called for unchanged answers too: after retry() the trace may still be ready while the
        // report is due again.
        reportReady();
    } catch (const std::exception &failure) {
        if (!self)
            co_return;
        // Only the error changes; the last status and road points stay, so the route already drawn
        // remains under the note.
        m_error = UiStrings::serverError(failureText(failure));
        ++m_updates;
        render();
    }
    if (self)
        m_loading = false;
}

void HistoricalRoadMap::reportReady()
{
    if (m_status != QLatin1String("ready") || !m_mapReady || m_readyReported)
        return;
    m_readyReported = true;
    QPointer<HistoricalRoadMap> self(this);
    // Deferred to the event loop so that the owner's handler runs outside load() and the map's own
    // callback, and may delete this widget.
    QTimer::singleShot(0, this, [self]() {
        if (self && self->shownHere() && self->m_inputs.onReady)
            self->m_inputs.onReady();
    });
}

void HistoricalRoadMap::retry()
{
    // Must come before buildMap(), which copies the generation into the new map's callbacks. The
    // mismatch with the old map also makes the new one start without its camera.
    ++m_generation;
    m_mapReady = false;
    m_readyReported = false;
    m_error.reset();
    buildMap();
    render();
    load();
}

void HistoricalRoadMap::setRecorded(const QJsonArray &points, const QJsonArray &blackStops)
{
    const bool changed = !sameUiData(QJsonValue(points), QJsonValue(m_inputs.points));
    if (!changed && sameUiData(QJsonValue(blackStops), QJsonValue(m_inputs.blackStops)))
        return;
    m_inputs.points = points;
    m_inputs.blackStops = blackStops;
    buildMap();
    // Changed black stops alone need just the new map. Changed points also set the status to
    // pending, so tick() loads every time again until the server answers ready.
    if (changed && !m_inputs.staticView) {
        m_status = QStringLiteral("pending");
        render();
        load();
    }
}

void HistoricalRoadMap::baseMapReady(int generation)
{
    if (generation != m_generation)
        return;
    m_mapReady = true;
    reportReady();
}

void HistoricalRoadMap::baseMapFailed(int generation, const QString &text)
{
    if (generation != m_generation)
        return;
    // An owner that handles map errors takes over entirely: the note and its retry button stay as
    // they are.
    if (m_inputs.onMapError) {
        m_inputs.onMapError(text);
        return;
    }
    m_error = text;
    render();
}

void HistoricalRoadMap::buildMap()
{
    RecordedRouteMapInputs inputs;
    inputs.points = m_inputs.points;
    inputs.blackStops = m_inputs.blackStops;
    inputs.roadPoints = m_roadPoints;
    inputs.staticView = m_inputs.staticView;
    inputs.satelliteToggle = m_inputs.satelliteToggle;
    inputs.driverName = m_inputs.driverName;
    inputs.plate = m_inputs.plate;
    QPointer<HistoricalRoadMap> self(this);
    const int generation = m_generation;
    inputs.onMapReady = [self, generation]() {
        if (self)
            self->baseMapReady(generation);
    };
    inputs.onMapError = [self, generation](const QString &text) {
        if (self)
            self->baseMapFailed(generation, text);
    };
    // Keep the camera of the map shown when only the inputs change within one generation.
    if (m_map && m_map->property("generation").toInt() == generation && m_map->mapView()
        && m_map->mapView()->isReady())
        inputs.initialCamera = std::make_pair(m_map->mapView()->camera().center(), m_map->mapView()->camera().zoom());
    if (m_map) {
        // Hidden at once because deleteLater() removes it only when control returns to the event
        // loop.
        m_map->hide();
        m_map->deleteLater();
    }
    m_map = new RecordedRouteMap(std::move(inputs), this);
    m_map->setProperty("generation", generation);
    m_map->setGeometry(rect());
    m_map->show();
    // The map and the note are siblings, and a new child is stacked on top, so it is lowered to
    // keep the note visible.
    m_map->lower();
}

QString HistoricalRoadMap::noteText() const
{
    // An error outranks the status, so a failed refresh shows even over a ready route. The empty
    // text of a fully matched route makes render() hide the note.
    if (m_error)
        return UiStrings::serverError(*m_error);
    if (m_status == QLatin1String("ready"))
        return m_unmatchedChunks > 0 ? quorvane::tr("Hay tramos sin correspondencia fiable: se muestran separados.")
                                     : QString();
    return quorvane::tr("Preparando la ruta sobre las carreteras…");
}

void HistoricalRoadMap::render()
{
    const QString text = noteText();
    m_note->setVisible(!text.isEmpty());
    m_noteText->setText(text);
    m_retry->setText(quorvane::tr("Reintentar"));
    m_retry->setVisible(m_error.has_value());
    layoutNote();
}

void HistoricalRoadMap::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_map)
        m_map->setGeometry(rect());
    layoutNote();
}

void HistoricalRoadMap::layoutNote()
{
    // Keeps 54 px free on the right when the satellite toggle is present. At width 400 that leaves
    // 338 for the note; one 300 wide would be centred at 50 but is moved to 46 to end before the
    // reserved strip. In a very narrow widget the width stops at 40 and the left edge at 8.
    const int rightFree = !m_inputs.staticView && m_inputs.satelliteToggle ? 54 : 8;
    const int available = std::max(40, width() - 8 - rightFree);
    const int w = std::min(available, m_note->sizeHint().width());
    // The text wraps, so the height has to be computed for the chosen width; the size hint alone
    // could cut off lines.
    const int h = m_note->layout()->hasHeightForWidth() ? m_note->layout()->totalHeightForWidth(w)
                                                         : m_note->sizeHint().height();
    const int left = std::max(8, std::min((width() - w) / 2, width() - rightFree - w));
    m_note->setGeometry(left, 8, w, h);
    m_note->raise();
}

QImage HistoricalRoadMap::snapshot(qreal ratio) const
{
    if (!m_map)
        return {};
    QImage image = m_map->snapshot(ratio);
    if (image.isNull())
        return image;
    // The note is a sibling of the map and so is missing from the map's image; it is painted in at
    // its own position, which fits because the map fills the widget from its top left corner.
    // While this widget is hidden the note counts as not visible and is left out.
    if (m_note->isVisible()) {
        QPainter painter(&image);
        m_note->render(&painter, m_note->pos(), QRegion(), QWidget::DrawChildren);
    }
    return image;
}

} // namespace quorvane
