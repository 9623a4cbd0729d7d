/*
 * Loads the map style, draws it through an inner vector tile layer and covers the view with a
 * status widget until a style exists. load starts loadStyle with a new attempt number, and only
 * the latest attempt may end in showStyle or fail. When onReady is set, showStyle also starts a
 * poller whose ticks run checkReadyAt, which samples small snapshots of the map until they settle
 * and then reports readiness. The layer may be attached to a view before or after the style
 * arrives, so showStyle and attachTo each complete what the other could not do yet. The static
 * settings choose the tile address and the extra certificates.
 */
#include "quorvane/maps/pale_map_layer.h"

#include "layer/vector_tile_layer.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/map_view/map_view.h"
#include "provider/http_client.h"
#include "quorvane/core/build_config.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"
#include "style/feature_states.h"
#include "style/logger.h"
#include "style/style.h"
#include "style/style_reader.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// Twelve hours.
constexpr std::chrono::seconds styleCacheMaxAge { 43200 };

// Inactive counts as the foreground for the map: only a hidden or minimised window is the background.
bool mapForeground()
{
    const AppLifecycle::State state = AppLifecycle::instance().state();
    return state == AppLifecycle::State::Unknown || state == AppLifecycle::State::Resumed
        || state == AppLifecycle::State::Inactive;
}

struct ApplicationBackend
{
    QString apiBase;
    std::optional<QByteArray> extraCaPem;
};

ApplicationBackend &applicationBackend()
{
    static ApplicationBackend backend;
    return backend;
}

std::optional<PaleMapLayer::BuildTiles> &buildTilesOverride()
{
    static std::optional<PaleMapLayer::BuildTiles> tiles;
    return tiles;
}

QString withoutTrailingSlashes(QString address)
{
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

// The layer's own option comes first, then the application's value, then the build's. A value that
// is present but empty still ends the search.
QByteArray extraCaOf(const std::optional<QByteArray> &given)
{
    if (given)
        return *given;
    if (applicationBackend().extraCaPem)
        return *applicationBackend().extraCaPem;
    return QByteArray(buildConfig::extraCaPem());
}

} // namespace

// The certificates are read when a layer is constructed and the address at each load, so this has
// to be called before the first layer is made.
void PaleMapLayer::setApplicationBackend(const QString &apiBase, const std::optional<QByteArray> &extraCaPem)
{
    applicationBackend() = ApplicationBackend { apiBase, extraCaPem };
}

void PaleMapLayer::setBuildTiles(const std::optional<BuildTiles> &tiles)
{
    buildTilesOverride() = tiles;
}

PaleMapLayer::BuildTiles PaleMapLayer::buildTiles()
{
    if (buildTilesOverride())
        return *buildTilesOverride();
    return BuildTiles { QString::fromUtf8(buildConfig::mapTilesUrl()), QString::fromUtf8(buildConfig::mapTilesBackend()) };
}

QString PaleMapLayer::sourceUrlFor(const QString &written, const QString &buildBackend, const QString &apiBase)
{
    const QString from = withoutTrailingSlashes(buildBackend.trimmed());
    const QString to = withoutTrailingSlashes(apiBase.trimmed());
    if (from.isEmpty() || to.isEmpty())
        return written;
    const QString scheme = QStringLiteral("pmtiles://");
    // The closing slash is part of the prefix, so a backend ending in ":80" does not match an
    // address with ":8080".
    for (const QString &prefix : { scheme + from + QLatin1Char('/'), from + QLatin1Char('/') }) {
        if (written.startsWith(prefix))
            return written.left(written.startsWith(scheme) ? scheme.size() : 0) + to + QLatin1Char('/')
                + written.mid(prefix.size());
    }
    return written;
}

PaleMapLayer::PaleMapLayer(QObject *parent) : PaleMapLayer(Options(), parent) { }

PaleMapLayer::PaleMapLayer(Options options, QObject *parent)
    : MapLayer(parent),
      m_options(std::move(options)),
      m_client(std::make_unique<MapLoadClient>(extraCaOf(m_options.extraCaPem))),
      m_controller(std::make_shared<vme::VectorTileLayerController>(std::make_shared<vme::FeatureStates>()))
{
    // Until the style is loaded there is no inner layer to tell; showStyle reads the state itself
    // when it creates one.
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, [this] {
        if (m_vectorLayer)
            m_vectorLayer->setActive(mapForeground());
    });
    load();
}

PaleMapLayer::~PaleMapLayer()
{
    // A QPointer to this object is cleared only in the QObject destructor, so the raised number is
    // what makes a load that resumes during this teardown discard its result.
    ++m_attempt;
    if (m_poller)
        m_poller->dispose();
    // The widget is a child of the view, not of this layer, so it would otherwise stay on the map.
    if (m_status)
        delete m_status.data();
    if (view() && m_options.onReady)
        view()->setKeepLastFrame(false);
    // The inner layer goes before the style is disposed, because it was built from the style's
    // theme, glyphs and providers.
    delete m_vectorLayer;
    m_vectorLayer = nullptr;
    if (m_style)
        m_style->dispose();
    m_client->close();
}

QString PaleMapLayer::failureText()
{
    return quorvane::tr("No se pudo cargar el mapa. Comprueba la conexión.");
}

QString PaleMapLayer::userAgent()
{
    return quorvane::tr("Quorvane/0.1 ({0})", QStringLiteral("io.quorvane.Quorvane"));
}

void PaleMapLayer::load()
{
    // Clearing the error first turns the status from the failure text back to the progress bar,
    // which is what a press on retry shows.
    m_error.clear();
    updateStatus();
    loadStyle(this, ++m_attempt);
}

// Static, with a QPointer, because the layer may be destroyed while the read is awaited. After the
// co_await nothing of the layer may be touched before self has been checked.
QCoro::Task<> PaleMapLayer::loadStyle(QPointer<PaleMapLayer> self, quint64 attempt)
{
    std::shared_ptr<vme::Style> style;
    bool failed = false;
    try {
        vme::StyleReader reader(self->m_options.styleUri, { { QStringLiteral("User-Agent"), userAgent() } },
            vme::Logger::discard(), self->m_client->client(), styleCacheMaxAge, QStringLiteral("es"));
        const QString apiBase
            = self->m_options.apiBase.isEmpty() ? applicationBackend().apiBase : self->m_options.apiBase;
        // The compiled-in style names the build's tile address; another placement (set by a test) replaces it.
        const QString compiled = QString::fromUtf8(buildConfig::mapTilesUrl());
        const BuildTiles tiles = buildTiles();
        // Captures copies and not the layer, so the reader can still call it after the layer is
        // gone.
        reader.sourceUrl = [apiBase, compiled, tiles](const QString &written) {
            return sourceUrlFor(written == compiled ? tiles.url : written, tiles.backend, apiBase);
        };
        style = co_await reader.read();
    } catch (...) {
        failed = true;
    }
    // An outdated attempt ends silently, even if it failed. Its style was handed to no one, so it
    // is disposed here.
    if (!self || self->m_attempt != attempt) {
        if (style)
            style->dispose();
        co_return;
    }
    // A style without tile providers would leave nothing to draw, so it counts as a failure.
    if (failed || !style || style->providers.isEmpty()) {
        if (style)
            style->dispose();
        self->fail();
        co_return;
    }
    self->showStyle(std::move(style));
}

void PaleMapLayer::fail()
{
    m_error = failureText();
    updateStatus();
    if (m_options.onError)
        m_options.onError(m_error);
}

void PaleMapLayer::showStyle(std::shared_ptr<vme::Style> style)
{
    m_style = std::move(style);
    vme::VectorTileLayerOptions layerOptions;
    layerOptions.theme = m_style->theme;
    // This pointer leads to the providers member but shares ownership of the whole style, so the
    // providers live as long as the layer holds it.
    layerOptions.providers = std::shared_ptr<const vme::TileProviders>(m_style, &m_style->providers);
    layerOptions.glyphs = m_style->glyphs;
    layerOptions.controller = m_controller;
    layerOptions.foreground = mapForeground();
    if (m_options.tuneLayer)
        m_options.tuneLayer(layerOptions);
    m_vectorLayer = new vme::VectorTileLayer(std::move(layerOptions));
    connect(m_vectorLayer, &MapLayer::repaintRequested, this, [this] { requestRepaint(); });
    // Without a view yet, attachTo passes the view on later.
    if (view())
        m_vectorLayer->attachTo(view());
    updateStatus();
    requestRepaint();
    if (m_options.onReady) {
        // checkReadyAt takes no sample while lastFrame gives a null image, so the view is asked to
        // keep its frames until readiness is reached.
        if (view())
            view()->setKeepLastFrame(true);
        QPointer<PaleMapLayer> self(this);
        // Each check counts the time its tick was due: whole periods after the timer was armed.
        const auto tick = [self] {
            if (self && self->m_poller)
                self->checkReadyAt(
                    MapFrameReadiness::dueTime(self->m_poller->armedAt(), Clock::now(), readinessPeriodMs));
        };
        m_poller = new ForegroundPoller(
            readinessPeriodMs,
            [self] { return self && !self->m_ready && (!self->m_options.isCurrent || self->m_options.isCurrent()); },
            tick, tick, this);
        m_poller->setPrecise(true);
        m_poller->start();
    }
}

// Takes a sample only when there is a layer on a view, no request is running, none has failed and
// the network has been quiet for quietMs. Any activity in between discards the samples collected
// so far, because the picture may still change.
void PaleMapLayer::checkReadyAt(const QDateTime &now)
{
    if (m_ready || !m_style || !m_vectorLayer || !m_controller->host() || m_checking || !view())
        return;
    const int inFlight = m_client->inFlight();
    if (inFlight == 0 && !m_client->failedUrls().isEmpty()) {
        // Reported once per spell of failures; the flag falls again when the failed list is empty.
        // The status widget stays hidden, since a style is loaded, so onError is the only notice.
        if (!m_errorReported) {
            m_errorReported = true;
            if (m_options.onError)
                m_options.onError(failureText());
        }
        return;
    }
    if (m_client->failedUrls().isEmpty())
        m_errorReported = false;
    if (inFlight != 0 || m_client->lastActivity().msecsTo(now) < MapFrameReadiness::quietMs) {
        m_readiness.reset();
        return;
    }
    m_checking = true;
    try {
        const QSizeF size = view()->camera().nonRotatedSize();
        const int count = int(m_controller->queryRenderedFeaturesInRect(QRectF(QPointF(0, 0), size)).size());
        // The base map alone: the layers above it (trucks that move every frame) must not keep the frame from
        // settling.
        QImage snapshot((size * snapshotRatio).toSize(), QImage::Format_RGBA8888_Premultiplied);
        // A view of 1000 by 500 gives an image of 120 by 60 pixels, 28800 bytes. The device pixel
        // ratio lets the layer paint in full view coordinates and shrinks the result.
        if (!snapshot.isNull() && !view()->lastFrame(snapshotRatio).isNull()) {
            snapshot.setDevicePixelRatio(snapshotRatio);
            // A new QImage holds arbitrary memory; without the fill two equal maps could give
            // different bytes.
            snapshot.fill(Qt::transparent);
            QPainter painter(&snapshot);
            m_vectorLayer->paint(painter, view()->camera());
        } else {
            snapshot = QImage();
        }
        // The bytes are copied, and the painter has already ended with its block, so the drawing
        // is complete.
        const QByteArray bytes = snapshot.isNull()
            ? QByteArray()
            : QByteArray(reinterpret_cast<const char *>(snapshot.constBits()), qsizetype(snapshot.sizeInBytes()));
        // Failures and running requests are read anew, so that one begun or failed during the
        // query or the paint is seen.
        if (!bytes.isEmpty()
            && m_readiness.sample(!m_client->failedUrls().isEmpty(), count, m_client->lastActivity(), now,
                m_client->inFlight(), bytes)) {
            // Set before the callback runs, so onReady is called at most once even if it throws.
            m_ready = true;
            m_poller->dispose();
            view()->setKeepLastFrame(false);
            if (m_options.onReady)
                m_options.onReady();
        }
    } catch (...) {
        // The next tick tries again.
    }
    // Reached after an exception too; a flag left set would block every later tick.
    m_checking = false;
}

void PaleMapLayer::paint(QPainter &painter, const MapCamera &camera)
{
    if (m_vectorLayer)
        m_vectorLayer->paint(painter, camera);
}

void PaleMapLayer::cameraChanged(const MapCamera &camera)
{
    if (m_status)
        m_status->setGeometry(QRect(QPoint(0, 0), camera.nonRotatedSize().toSize()));
}

void PaleMapLayer::setActive(bool active)
{
    MapLayer::setActive(active);
    m_active = active;
}

void PaleMapLayer::attachTo(MapView *v)
{
    // Must run before the base class takes the new view, while view() still gives the old one.
    if (view() && m_options.onReady && m_poller && !m_ready)
        view()->setKeepLastFrame(false);
    MapLayer::attachTo(v);
    if (m_vectorLayer)
        m_vectorLayer->attachTo(v);
    // The old widget belongs to the previous view. With a null view none is made in its place.
    if (m_status)
        delete m_status.data();
    if (v) {
        // The poller exists only when onReady was set, so that need not be asked again.
        if (m_poller && !m_ready)
            v->setKeepLastFrame(true);
        m_status = new QWidget(v);
        m_status->setObjectName(QStringLiteral("paleMapStatus"));
        auto *column = new QVBoxLayout(m_status);
        column->setAlignment(Qt::AlignCenter);
        auto *progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("paleMapProgress"));
        // An empty range makes the bar a busy indicator without a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumWidth(160);
        column->addWidget(progress, 0, Qt::AlignCenter);
        auto *text = plainLabel();
        text->setObjectName(QStringLiteral("paleMapError"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text, 0, Qt::AlignCenter);
        auto *retry = textButton(new QPushButton(quorvane::tr("Reintentar")));
        retry->setObjectName(QStringLiteral("paleMapRetry"));
        retry->setIcon(themedIcon(QStringLiteral("refresh"), AppTheme::primary));
        column->addWidget(retry, 0, Qt::AlignCenter);
        connect(retry, &QPushButton::clicked, this, [this] { load(); });
        m_status->setGeometry(v->rect());
        updateStatus();
    }
}

// Three states follow from two fields: with m_style set the widget is hidden, with no error it
// shows progress, and with an error it shows the text and the retry button. The children are found
// by the object names given in attachTo and used without a null check, so a name must be changed
// in both places.
void PaleMapLayer::updateStatus()
{
    if (!m_status)
        return;
    const bool failed = !m_error.isEmpty();
    m_status->setVisible(!m_style);
    m_status->findChild<QProgressBar *>(QStringLiteral("paleMapProgress"))->setVisible(!failed);
    auto *text = m_status->findChild<QLabel *>(QStringLiteral("paleMapError"));
    text->setVisible(failed);
    text->setText(failed ? UiStrings::serverError(m_error) : QString());
    m_status->findChild<QPushButton *>(QStringLiteral("paleMapRetry"))->setVisible(failed);
}

} // namespace quorvane
