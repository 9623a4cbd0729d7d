/*
 * Reads the trailers left at the roadside and shows them as map markers, as rows under the map and
 * as a sheet for one trailer. The layer and the page each read the same address, with their own
 * list and loading flag. A changed list goes from the layer through its callback to layerLoaded(),
 * which replaces the page's list and rows; the page's own load() renews the rows and the error
 * line but leaves the markers to the layer. Marker taps and row clicks both end in
 * showRoadsideTrailer(). Both loads are coroutines that must check, after the wait, that their
 * object still exists.
 */
#include "quorvane/trailers/roadside_trailers.h"

#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/map_view/map_view.h"
#include "platform/navigator.h"
#include "platform/url_launcher.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/maps/pale_map_layer.h"
#include "quorvane/trailers/driver_trailers.h"
#include "quorvane/trailers/trailer_glyphs.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>

namespace quorvane {

namespace {

constexpr int kTickMs = 15000;
// Zoom for the first trailer that arrives; a clicked row goes one step closer. Both stay below the
// map's maximum of 19.
constexpr double kFirstZoom = 15;
constexpr double kRowZoom = 16;

// Turns a list into bytes that can be compared. QJsonObject keeps its keys sorted, so the order of
// fields in the answer makes no difference, while a new order of the trailers counts as a change.
QByteArray listText(const QList<QJsonObject> &list)
{
    QJsonArray array;
    for (const QJsonObject &object : list)
        array.append(object);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

LatLng pointOf(const QJsonObject &trailer)
{
    return LatLng { trailer.value(QStringLiteral("lat")).toDouble(), trailer.value(QStringLiteral("lng")).toDouble() };
}

// Only the exact text "loaded" gives the Loaded label; other values read as Empty.
QString loadText(const QJsonObject &trailer)
{
    return roadsideLabel(jsonText(trailer.value(QStringLiteral("source"))) == QLatin1String("loaded")
            ? RoadsideText::Loaded
            : RoadsideText::Empty);
}

} // namespace

RoadsideTrailerLayer::RoadsideTrailerLayer(QuorvaneApi *api, std::function<bool()> isCurrent,
    std::function<void(const QList<QJsonObject> &)> onLoaded, QObject *parent)
    : MarkerLayer(parent), m_api(api), m_isCurrent(std::move(isCurrent)), m_onLoaded(std::move(onLoaded))
{
    setObjectName(QStringLiteral("roadsideTrailerLayer"));
    setDefaultAlignment(Qt::AlignTop);
    // Without an isCurrent callback the layer counts as current.
    m_poller = new ForegroundPoller(
        kTickMs, [this]() { return !m_isCurrent || m_isCurrent(); }, [this]() { load(); }, [this]() { load(); }, this);
    // Markers are built in the order of m_trailers, so a marker's index is also the index of its
    // trailer. The range check covers an index that no longer fits the list.
    connect(this, &MarkerLayer::markerTapped, this, [this](int index, const QString &) {
        if (index < 0 || index >= m_trailers.size())
            return;
        if (QWidget *host = view())
            showRoadsideTrailer(host, m_trailers[index]);
    });
}

// A load() still waiting holds its own share of the flag, so it can read false after the layer is
// gone and leave the members alone.
RoadsideTrailerLayer::~RoadsideTrailerLayer()
{
    *m_alive = false;
    m_poller->dispose();
}

void RoadsideTrailerLayer::start()
{
    // A second call does nothing, so there is no extra read.
    if (m_poller->started())
        return;
    m_poller->start();
    load();
}

// Reads only in the foreground and on the current page, whereas load() itself asks for neither.
void RoadsideTrailerLayer::tick()
{
    if (ForegroundPoller::foreground() && (!m_isCurrent || m_isCurrent()))
        load();
}

// Overlapping calls are dropped, not queued: while one request is open, another call returns at
// once.
QCoro::Task<> RoadsideTrailerLayer::load()
{
    if (m_loading || !m_api)
        co_return;
    // Copied before the wait, because the member itself may be gone when the coroutine resumes.
    const std::shared_ptr<bool> alive = m_alive;
    m_loading = true;
    try {
        const QJsonArray answer = co_await m_api->getList(QStringLiteral("/roadside-trailers"));
        if (!*alive)
            co_return;
        // Records without the numbers of a position cannot be placed: they are left out of the list.
        const QList<QJsonObject> fresh = roadsideRecords(answer);
        // An equal list leaves markers, redraw count and callback alone. This includes a first
        // answer without trailers: it equals the empty list the layer starts with, so onLoaded is
        // not called.
        if (listText(fresh) != listText(m_trailers)) {
            m_trailers = fresh;
            QList<MapMarker> markers;
            for (const QJsonObject &trailer : m_trailers) {
                MapMarker marker;
                marker.point = pointOf(trailer);
                marker.pixmap = markerPixmap(jsonText(trailer.value(QStringLiteral("trailer_plate"))));
                marker.size = marker.pixmap.deviceIndependentSize();
                marker.key = QStringLiteral("roadside-") + jsonText(trailer.value(QStringLiteral("id")));
                markers.append(marker);
            }
            setMarkers(markers);
            ++m_redraws;
            // Called last, so the callback finds the layer's list and markers already renewed.
            if (m_onLoaded)
                m_onLoaded(m_trailers);
        }
    } catch (const std::exception &) {
        // A failed poll changes nothing; the next tick tries again.
    }
    // Reached after a failure too; a flag left set would make each later load() return at once.
    if (*alive)
        m_loading = false;
}

// Paints at double resolution: the pixmap has 184 x 140 pixels, but with the ratio set all
// coordinates below are in units of 92 x 70.
QPixmap RoadsideTrailerLayer::markerPixmap(const QString &plate)
{
    const qreal ratio = 2.0;
    const QSize size(92, 70);
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(11);
    QFontMetrics metrics(font);
    // The label is 10 wider than the text and at most 90. A plate 60 wide gets a label of 70
    // starting at x = 11; one 100 wide gets 90 starting at x = 1, and its text is shortened to fit
    // 84.
    const int textWidth = std::min(metrics.horizontalAdvance(plate) + 10, size.width() - 2);
    const QRectF label((size.width() - textWidth) / 2.0, 1, textWidth, 17);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(label, 6, 6);
    painter.setFont(font);
    painter.setPen(QColor(0x1B, 0x25, 0x33));
    painter.drawText(label, Qt::AlignCenter, metrics.elidedText(plate, Qt::ElideRight, textWidth - 6));
    const QPointF centre(size.width() / 2.0, 38);
    painter.setPen(Qt::NoPen);
    // A translucent disc, slightly larger and 1.5 lower, is painted first so that it shows as a
    // shadow around the badge.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(centre + QPointF(0, 1.5), 16, 16);
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(QColor(0x26, 0x32, 0x38));
    painter.drawEllipse(centre, 15, 15);
    // The upper corners lie about 14.3 from the centre, inside the badge's radius of 15, so
    // pointer and badge join without a gap. It is filled with the badge's dark brush, which is
    // still set, and its tip ends at (46, 69).
    QPainterPath pointer;
    pointer.moveTo(centre.x() - 6, centre.y() + 13);
    pointer.lineTo(centre.x() + 6, centre.y() + 13);
    pointer.lineTo(centre.x(), size.height() - 1);
    pointer.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.drawPath(pointer);
    // The trailer glyph, in white.
    painter.setPen(QPen(Qt::white, 1.6));
    // Without this the dark brush would fill the shapes of the glyph instead of leaving outlines.
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(centre.x() - 10, centre.y() - 6, 17, 9), 1.5, 1.5);
    painter.drawLine(QPointF(centre.x() + 7, centre.y() - 1), QPointF(centre.x() + 10, centre.y() - 1));
    painter.drawEllipse(QPointF(centre.x() - 6, centre.y() + 6), 2.2, 2.2);
    painter.drawEllipse(QPointF(centre.x() - 0.5, centre.y() + 6), 2.2, 2.2);
    return pixmap;
}

// The sheet is returned without a parent, so the caller has to hand it on, as
// showRoadsideTrailer() does with showBottomSheet(). The button handlers keep their own copy of
// the trailer and do not depend on the list it came from.
QWidget *roadsideTrailerSheet(const QJsonObject &trailer)
{
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("roadsideTrailerSheet"));
    sheet->setMinimumWidth(380);
    auto *column = new QVBoxLayout(sheet);
    column->addWidget(plainTextLine(jsonText(trailer.value(QStringLiteral("trailer_plate"))),
        QStringLiteral("font-size: 22px; font-weight: 800;")));
    // Two texts of the roadside table side by side: each label holds one of them.
    auto *kind = new QHBoxLayout;
    kind->setSpacing(0);
    kind->addWidget(plainTextLine(roadsideLabel(RoadsideText::RoadsideTrailer)));
    kind->addWidget(plainTextLine(QStringLiteral(" · ")));
    kind->addWidget(plainTextLine(loadText(trailer)));
    kind->addStretch(1);
    column->addLayout(kind);
    column->addSpacing(8);
    column->addWidget(plainTextLine(roadsideLabel(RoadsideText::LeftBy) + QStringLiteral(": ")
        + jsonText(trailer.value(QStringLiteral("driver_name")))));
    // A time that cannot be parsed leaves the line out. Date and clock both come from the
    // converted value: 22:30 UTC on 3 May reads 00:30 on 4 May at UTC+2.
    if (const auto dropped = parseIsoDateTime(jsonText(trailer.value(QStringLiteral("dropped_at"))))) {
        const QDateTime local = dropped->toLocalTime();
        column->addWidget(
            plainTextLine(UiStrings::fullDate(local.date()) + QStringLiteral(" · ") + local.time().toString(QStringLiteral("HH:mm"))));
    }
    auto *position = plainTextLine(positionText(trailer));
    position->setObjectName(QStringLiteral("roadsidePosition"));
    position->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(position);
    // Without a number the accuracy line is left out rather than shown as 0 m.
    const QJsonValue accuracy = trailer.value(QStringLiteral("accuracy_m"));
    if (accuracy.isDouble())
        column->addWidget(plainTextLine(roadsideLabel(RoadsideText::GpsAccuracy) + QStringLiteral(": ±")
            + quorvane::tr("{0} m", QString::number(roundedMetres(accuracy.toDouble())))));
    column->addSpacing(8);
    auto *directions = filledButton(
        new QPushButton(themedIcon(QStringLiteral("directions"), Qt::white), roadsideLabel(RoadsideText::Directions)));
    directions->setObjectName(QStringLiteral("roadsideDirections"));
    auto *share = outlinedButton(new QPushButton(themedIcon(QStringLiteral("share"), AppTheme::primary),
        roadsideLabel(RoadsideText::ShareLocation) + QStringLiteral(" · WhatsApp")));
    share->setObjectName(QStringLiteral("roadsideShare"));
    auto *copy = textButton(new QPushButton(
        themedIcon(QStringLiteral("content_copy"), AppTheme::primary), roadsideLabel(RoadsideText::CopyLink)));
    copy->setObjectName(QStringLiteral("roadsideCopy"));
    QPointer<QWidget> guard(sheet);
    // The message needs a living sheet to appear on, so the guard is tested after the attempt to
    // open the link.
    QObject::connect(directions, &QPushButton::clicked, sheet, [guard, trailer]() {
        if (!UrlLauncher::open(roadsideMapLink(trailer, true)) && guard)
            showTransientMessage(guard, quorvane::tr("No se pudo abrir Google Maps."));
    });
    QObject::connect(share, &QPushButton::clicked, sheet, [guard, trailer]() {
        if (!UrlLauncher::open(roadsideShareLink(trailer)) && guard)
            showTransientMessage(guard, quorvane::tr("No se pudo abrir WhatsApp."));
    });
    QObject::connect(copy, &QPushButton::clicked, sheet, [guard, trailer]() {
        Clipboard::setText(roadsideShareText(trailer));
        // The text is copied in any case; only the confirmation depends on the sheet.
        if (guard)
            showTransientMessage(guard, roadsideLabel(RoadsideText::LinkCopied));
    });
    for (QPushButton *button : { directions, share, copy })
        column->addWidget(button);
    return sheet;
}

// The trailer is taken by value because the coroutine outlasts the call, and a poll may replace
// the caller's list while the sheet is open.
QCoro::Task<> showRoadsideTrailer(QWidget *context, QJsonObject trailer)
{
    QCoro::Task<QVariant> showing = showBottomSheet(context, roadsideTrailerSheet(trailer));
    co_await std::move(showing);
}

RoadsideTrailersPage::RoadsideTrailersPage(QuorvaneApi *api, QWidget *parent) : QWidget(parent), m_api(api)
{
    setObjectName(QStringLiteral("roadsideTrailersPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageBar bar = makePageBar(this, QStringLiteral("roadsideTrailers"), [this]() { load(); });
    m_title = bar.title;
    m_refresh = bar.reload;
    outer->addWidget(bar.widget);
    m_progress = new QProgressBar;
    // An empty range makes the bar a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(3);
    m_progress->setTextVisible(false);
    outer->addWidget(m_progress);
    m_errorLabel = plainTextLine(QString(), QStringLiteral("color: %1; padding: 4px 12px;").arg(AppTheme::error.name()));
    m_errorLabel->setObjectName(QStringLiteral("roadsideTrailersError"));
    outer->addWidget(m_errorLabel);
    m_emptyLabel = plainTextLine(QString(), QStringLiteral("padding: 4px 12px;"));
    m_emptyLabel->setObjectName(QStringLiteral("roadsideTrailersEmpty"));
    outer->addWidget(m_emptyLabel);

    MapOptions options;
    options.initialCenter = LatLng { 40, -3 };
    options.initialZoom = 5;
    options.maxZoom = 19;
    options.backgroundColor = QColor(0xF6, 0xF7, 0xF9);
    m_map = new MapView(options, this);
    m_map->setObjectName(QStringLiteral("roadsideTrailersMap"));
    // The layers' callbacks go through this pointer, so they report "not current" or do nothing
    // once the page is gone.
    QPointer<RoadsideTrailersPage> self(this);
    PaleMapLayer::Options base;
    base.isCurrent = [self]() { return self && self->current(); };
    m_map->addLayer(new PaleMapLayer(std::move(base), m_map));
    m_layer = new RoadsideTrailerLayer(
        api, [self]() { return self && self->current(); },
        [self](const QList<QJsonObject> &trailers) {
            if (self)
                self->layerLoaded(trailers);
        },
        m_map);
    m_map->addLayer(m_layer);
    // This label lies on the map outside any layout; resizeEvent() finds it by its object name and
    // places it.
    auto *attribution = plainLabel(QStringLiteral("© OpenMapTiles · © OpenStreetMap contributors · OpenFreeMap"), m_map);
    attribution->setObjectName(QStringLiteral("roadsideTrailersAttribution"));
    attribution->setStyleSheet(QStringLiteral("background: rgba(255,255,255,200); font-size: 10px; padding: 2px 4px;"));
    outer->addWidget(m_map, 1);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_listHolder = new QWidget;
    m_list = new QVBoxLayout(m_listHolder);
    m_list->setContentsMargins(8, 4, 8, 4);
    scroll->setWidget(m_listHolder);
    scroll->setObjectName(QStringLiteral("roadsideTrailersList"));
    outer->addWidget(scroll);

    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 works only while the focus is on the page or one of its children.
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, [this]() { load(); });
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    // Fills in the texts before the first answer. The two reads that follow are separate: the
    // layer's brings markers and camera position, the page's drives the progress bar and the error
    // line.
    render();
    m_layer->start();
    load();
}

RoadsideTrailersPage::~RoadsideTrailersPage()
{
    m_closed = true;
}

// Without a navigator, visibility decides. The cast is there because this method is const while
// the lookup is given a non-const page.
bool RoadsideTrailersPage::current() const
{
    const Navigator *navigator = Navigator::of(const_cast<RoadsideTrailersPage *>(this));
    return navigator ? navigator->isCurrent(this) : isVisible();
}

void RoadsideTrailersPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The holder's parent is the viewport and the next one up is the scroll area. The list gets 27
    // % of the window height, at most 220: a window 600 high gives 162, one 1000 high gives 220.
    if (auto *scroll = m_listHolder->parentWidget() ? m_listHolder->parentWidget()->parentWidget() : nullptr)
        scroll->setFixedHeight(std::min(220, int(window()->height() * 0.27)));
    if (auto *attribution = m_map->findChild<QLabel *>(QStringLiteral("roadsideTrailersAttribution"))) {
        attribution->adjustSize();
        // Keeps the label 4 from the right and bottom edges: 300 wide on a map 800 wide, it starts
        // at x = 496.
        attribution->move(m_map->width() - attribution->width() - 4, m_map->height() - attribution->height() - 4);
        attribution->raise();
    }
}

void RoadsideTrailersPage::layerLoaded(const QList<QJsonObject> &trailers)
{
    m_trailers = trailers;
    render();
    // The camera moves by itself once, for the first list that has a trailer; an empty list leaves
    // the chance open. Later polls do not pull the map away from where the user has moved it.
    if (!m_cameraPlaced && !trailers.isEmpty()) {
        m_cameraPlaced = true;
        m_map->moveTo(pointOf(trailers.first()), kFirstZoom);
    }
}

// An index outside the list is ignored. The sheet's task is not awaited, so the call returns while
// the sheet is still open.
void RoadsideTrailersPage::openTrailer(int index)
{
    if (index < 0 || index >= m_trailers.size())
        return;
    m_map->moveTo(pointOf(m_trailers[index]), kRowZoom);
    showRoadsideTrailer(this, m_trailers[index]);
}

// A failed read keeps the rows already shown and adds the error text; the next success clears it.
// Calls made during a read are dropped.
QCoro::Task<> RoadsideTrailersPage::load()
{
    if (m_loading || !m_api)
        co_return;
    QPointer<RoadsideTrailersPage> self(this);
    m_loading = true;
    render();
    try {
        const QJsonArray answer = co_await m_api->getList(QStringLiteral("/roadside-trailers"));
        if (!self)
            co_return;
        m_trailers = roadsideRecords(answer);
        m_error.reset();
    } catch (const std::exception &) {
        if (!self)
            co_return;
        m_error = roadsideLabel(RoadsideText::RefreshFailed);
    }
    // Must come before render(), which reads the flag to enable the reload button and hide the
    // progress bar.
    m_loading = false;
    render();
}

// Brings all widgets in line with the current state and rebuilds every row, so it has to run after
// each change of the list, the error or the loading flag.
void RoadsideTrailersPage::render()
{
    if (m_closed)
        return;
    m_title->setText(roadsideLabel(RoadsideText::TrailersOnMap));
    m_refresh->setEnabled(!m_loading);
    m_progress->setVisible(m_loading);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    m_emptyLabel->setText(roadsideLabel(RoadsideText::NoneAtRoadside));
    // Held back during a read, so an opening page does not claim there are no trailers before the
    // answer is in.
    m_emptyLabel->setVisible(m_trailers.isEmpty() && !m_loading);
    // takeAt() hands over the item, which must be deleted here. Its widget is hidden at once
    // because deleteLater() waits for the event loop; the closing stretch has no widget.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < m_trailers.size(); ++i) {
        const QJsonObject &trailer = m_trailers[i];
        auto *row = rowButton(new QPushButton);
        row->setObjectName(QStringLiteral("roadsideTrailerRow"));
        auto *inner = new QHBoxLayout(row);
        inner->addWidget(new TrailerIcon(24));
        auto *texts = new QVBoxLayout;
        texts->addWidget(plainTextLine(jsonText(trailer.value(QStringLiteral("trailer_plate"))), QStringLiteral("font-weight: bold;")));
        texts->addWidget(plainTextLine(loadText(trailer) + QStringLiteral(" · ") + jsonText(trailer.value(QStringLiteral("driver_name")))));
        inner->addLayout(texts, 1);
        inner->addWidget(plainTextLine(QStringLiteral("›"), QStringLiteral("font-size: 20px;")));
        row->setMinimumHeight(48);
        // The captured index stays right because each replacement of m_trailers is followed by
        // render(), which builds new rows.
        connect(row, &QPushButton::clicked, this, [this, i]() { openTrailer(i); });
        m_list->addWidget(row);
    }
    // Takes up the spare height, so a few rows stay together at the top.
    m_list->addStretch(1);
}

} // namespace quorvane
