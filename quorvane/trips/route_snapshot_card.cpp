/*
 * Shows one picture of a trip's route, taken from the server or made on the spot. The first show
 * starts restore; if that yields no image, render puts up a map whose ready callback runs capture,
 * and capture hands the PNG to save. The presence of m_image decides most of what is visible: once
 * it is set the map goes away and the picture and download button appear. The requests and the
 * capture are coroutines that can outlive the card, so they hold a QPointer to it and test it
 * after a wait before they touch members. Each change of state ends in render, which derives the
 * widgets from the fields.
 */
#include "quorvane/trips/route_snapshot_card.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/media/image_decoding.h"
#include "quorvane/trips/historical_road_map.h"
#include "quorvane/trips/trip_looks.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QBuffer>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QAbstractButton>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

namespace quorvane {

namespace {

// Scales the source to the given logical width with rounded corners, at two device pixels per
// logical one. A source of 1800 × 510 at width 400 gives a logical height of 113 and a pixmap of
// 800 × 226.
QPixmap rounded(const QPixmap &source, int width)
{
    if (source.isNull() || width <= 0)
        return source;
    const qreal ratio = 2.0;
    const QSize logical(width, int(double(source.height()) * width / std::max(1, source.width())));
    QPixmap out(logical * ratio);
    // Set before the painter opens, so that the painter works in logical units and the corner
    // radius of 14 is not halved on screen.
    out.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, and the corners outside the clip are never painted.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), logical), 14, 14);
    p.setClipPath(clip);
    p.drawPixmap(QRectF(QPointF(0, 0), logical), source, source.rect());
    return out;
}

// The full-screen route image: centred, panned by the scroll bars or by dragging, zoomed by the wheel up to 5 times;
// Esc or the back button closes it.
class RouteImagePage : public QWidget
{
    Q_OBJECT
public:
    explicit RouteImagePage(const QByteArray &png)
    {
        setObjectName(QStringLiteral("routeImagePage"));
        m_pixmap = decodePhotoPixmap(png, QSize(ImageDecodeLimits::viewerSide, ImageDecodeLimits::viewerSide));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        const PageBar bar = makePageBar(this, QStringLiteral("routeImage"));
        bar.title->setText(quorvane::tr("Ruta realizada"));
        column->addWidget(bar.widget);
        m_scroll = new QScrollArea;
        m_scroll->setAlignment(Qt::AlignCenter);
        m_scroll->setStyleSheet(QStringLiteral("background: #101418;"));
        m_label = plainLabel();
        m_label->setObjectName(QStringLiteral("routeImageView"));
        m_scroll->setWidget(m_label);
        // Wheel events reach the viewport of a scroll area, not this page, so the filter has to
        // sit there.
        m_scroll->viewport()->installEventFilter(this);
        column->addWidget(m_scroll, 1);
        setFocusPolicy(Qt::StrongFocus);
    }

    double zoom() const { return m_zoom; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        apply();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel) {
            const auto *wheel = static_cast<QWheelEvent *>(event);
            // The two factors are inverses, so one notch up and one down return to the same zoom
            // unless a limit cuts in. From 1.0, seven notches give about 4.77 and the eighth stops
            // at 5.0.
            const double step = wheel->angleDelta().y() > 0 ? 1.25 : 0.8;
            m_zoom = std::clamp(m_zoom * step, 1.0, 5.0);
            apply();
            // Consuming the event keeps the scroll area from scrolling while the picture zooms.
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            if (Navigator *navigator = Navigator::of(this))
                navigator->pop();
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // Zoom 1 means the whole picture fits the viewport. Each call scales from the untouched
    // m_pixmap, so repeated zooming doesn't add up blur.
    void apply()
    {
        if (m_pixmap.isNull())
            return;
        const QSize fit = m_pixmap.size().scaled(m_scroll->viewport()->size(), Qt::KeepAspectRatio);
        const QSize shown = fit * m_zoom;
        m_label->setPixmap(m_pixmap.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // The scroll area leaves the size of its widget alone by default, so the label is sized by
        // hand; once it is larger than the viewport the scroll bars appear.
        m_label->resize(shown);
    }

    QPixmap m_pixmap;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_label = nullptr;
    double m_zoom = 1.0;
};

// The route image in the card: opens the full-screen page when clicked. It paints the rounded picture alone, with no
// face of a button around it.
// The route's picture as one button: it paints the picture alone, fitted to its width.
class RouteImageButton : public QAbstractButton
{
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;
    void setImage(const QPixmap &pixmap)
    {
        m_source = pixmap;
        refresh();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractButton::resizeEvent(event);
        refresh();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (!m_scaled.isNull())
            p.drawPixmap(0, 0, m_scaled);
    }
    QSize sizeHint() const override
    {
        return m_scaled.isNull() ? QSize(100, 100) : m_scaled.deviceIndependentSize().toSize();
    }

private:
    // Fixes the height to that of the picture at the current width, so the button keeps the
    // picture's proportions as the card is resized. The height is taken in logical units, since
    // the pixmap has twice as many pixels each way. With no picture the height becomes 0.
    void refresh()
    {
        m_scaled = rounded(m_source, width());
        setMinimumHeight(int(m_scaled.deviceIndependentSize().height()));
        setMaximumHeight(int(m_scaled.deviceIndependentSize().height()));
        update();
    }
    QPixmap m_source;
    QPixmap m_scaled;
};

} // namespace

RouteSnapshotCard::RouteSnapshotCard(RouteSnapshotCardInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("routeSnapshotCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = plainLabel();
    makeHeading(m_title, 18);
    column->addWidget(m_title);
    m_restoreBar = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator, as neither wait reports progress.
    m_restoreBar->setRange(0, 0);
    m_restoreBar->setMaximumHeight(4);
    m_restoreBar->setTextVisible(false);
    column->addWidget(m_restoreBar);
    m_boundary = new QWidget;
    m_boundary->setObjectName(QStringLiteral("routeSnapshotBoundary"));
    // The map fills this box, so its height also sets the proportions of the captured image.
    m_boundary->setFixedHeight(mapHeight);
    auto *boundaryLayout = new QVBoxLayout(m_boundary);
    boundaryLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_boundary);
    m_imageButton = new RouteImageButton;
    m_imageButton->setObjectName(QStringLiteral("routeSnapshotImage"));
    m_imageButton->setCursor(Qt::PointingHandCursor);
    connect(m_imageButton, &QAbstractButton::clicked, this, &RouteSnapshotCard::openFullScreen);
    column->addWidget(m_imageButton);
    m_saveBar = new QProgressBar;
    m_saveBar->setRange(0, 0);
    m_saveBar->setMaximumHeight(4);
    m_saveBar->setTextVisible(false);
    column->addWidget(m_saveBar);
    m_savedNote = plainLabel();
    m_savedNote->setObjectName(QStringLiteral("routeSnapshotSaved"));
    m_savedNote->setStyleSheet(QStringLiteral("color: #607D8B; font-size: 12px;"));
    column->addWidget(m_savedNote);
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("routeSnapshotError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 12px;"));
    column->addWidget(m_errorLabel);
    m_retry = textButton(new QPushButton);
    m_retry->setObjectName(QStringLiteral("routeSnapshotRetry"));
    connect(m_retry, &QPushButton::clicked, this, &RouteSnapshotCard::retry);
    column->addWidget(m_retry, 0, Qt::AlignLeft);
    m_download = textButton(new QPushButton);
    m_download->setObjectName(QStringLiteral("routeSnapshotDownload"));
    m_download->setIcon(themedIcon(QStringLiteral("download"), AppTheme::primary));
    m_download->setIconSize(QSize(20, 20));
    connect(m_download, &QPushButton::clicked, this, [this]() { download(); });
    column->addWidget(m_download, 0, Qt::AlignLeft);
    // All fixed texts are set in render, so running it again is enough to switch the language.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &RouteSnapshotCard::render);
    // m_restoring starts as true, so this first pass shows the busy bar and builds no map; the map
    // waits for the outcome of restore.
    render();
}

RouteSnapshotCard::~RouteSnapshotCard() = default;

// A map 1200 wide and 340 high gets 1.5 and so an image of 1800 × 510. One 600 wide would need 3
// and is held at 2.0.
double RouteSnapshotCard::captureRatio(QSizeF logicalSize)
{
    const double longest = std::max(logicalSize.width(), logicalSize.height());
    // Written as a negation so that a longest side that is NaN also takes this way out, as does an
    // empty size.
    if (!(longest > 0))
        return 2.0;
    return std::clamp(1800.0 / longest, 0.1, 2.0);
}

bool RouteSnapshotCard::isPngImage(const QByteArray &bytes)
{
    // The signature test turns away other data before the costlier decode.
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return false;
    QImage image;
    return image.loadFromData(bytes, "PNG") && !image.isNull();
}

QString RouteSnapshotCard::endpoint() const
{
    return QStringLiteral("/trips/") + ApiPath::segment(m_inputs.tripId) + QStringLiteral("/route-snapshot");
}

void RouteSnapshotCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget is shown again whenever its page comes back into view; the flag keeps restore to a
    // single run.
    if (m_started)
        return;
    m_started = true;
    restore();
}

// Asks first whether an image is available and fetches the bytes only if its trace hash equals
// that of this card, so a picture of an earlier trace is passed over. Without an api, or after any
// failure, the card goes on to draw the map.
QCoro::Task<> RouteSnapshotCard::restore()
{
    QPointer<RouteSnapshotCard> self(this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("style_version"), QString::fromLatin1(styleVersion));
    const QString suffix = QStringLiteral("?") + query.toString(QUrl::FullyEncoded);
    try {
        if (m_inputs.api) {
            QCoro::Task<QJsonObject> check = m_inputs.api->get(endpoint() + suffix);
            const QJsonObject answer = co_await std::move(check);
            const QJsonValue available = answer.value(QStringLiteral("available"));
            if (self && available.isBool() && available.toBool()
                && answer.value(QStringLiteral("trace_hash")).toString() == m_inputs.traceHash) {
                QCoro::Task<QByteArray> fetch
                    = m_inputs.api->getProtectedBytes(endpoint() + QStringLiteral("/image") + suffix);
                const QByteArray bytes = co_await std::move(fetch);
                // Bytes that are no PNG image count as nothing stored: the card captures a new one.
                if (self && isPngImage(bytes)) {
                    m_image = bytes;
                    // The image came from the server, so the saved note is shown without an
                    // upload.
                    m_saved = true;
                }
            }
        }
    } catch (const std::exception &) {
        // Nothing stored, as far as the card can tell.
    }
    if (!self)
        co_return;
    // Cleared on every outcome while the card lives; render builds no map until then.
    m_restoring = false;
    render();
}

// Runs when the map reports that it is ready. It does nothing if a capture is under way, an image
// exists or the card is hidden.
QCoro::Task<> RouteSnapshotCard::capture()
{
    if (m_capturing || m_image || !isVisible())
        co_return;
    QPointer<RouteSnapshotCard> self(this);
    // Set before the wait, so a second ready signal during it cannot start another capture.
    m_capturing = true;
    // The end of the current frame.
    QTimer frame;
    frame.setSingleShot(true);
    frame.start(0);
    co_await qCoro(frame).waitForTimeout();
    if (!self)
        co_return;
    // The card may have been hidden during the wait. The flag is released so that a later ready
    // signal can try again.
    if (!isVisible()) {
        m_capturing = false;
        co_return;
    }
    try {
        // The empty exceptions here serve only to reach the catch below, which sets one message
        // for all failures of the capture.
        if (!m_map || !m_map->isVisible() || m_map->size().isEmpty())
            throw QuorvaneApiException(QString());
        const double ratio = captureRatio(QSizeF(m_map->size()));
        QByteArray png;
        {
            QImage image = m_map->snapshot(ratio);
            if (image.isNull())
                throw QuorvaneApiException(QString());
            // The buffer writes into png through a pointer; the block ends the buffer before the
            // bytes are stored.
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "PNG") || png.isEmpty())
                throw QuorvaneApiException(QString());
        }
        m_image = png;
        m_error.reset();
        // Swaps the map for the picture before the upload starts, so the user sees the image even
        // if saving fails.
        render();
        // save handles its own request errors, so a failed upload keeps its own message instead of
        // the one below.
        QCoro::Task<> upload = save();
        co_await std::move(upload);
    } catch (const std::exception &) {
        if (self)
            m_error = QStringLiteral("No se pudo preparar la imagen de la ruta.");
    }
    if (!self)
        co_return;
    m_capturing = false;
    render();
}

// Uploads the image held in m_image, called after a capture and again by retry. A run already in
// progress, a missing image or a missing api makes it return at once.
QCoro::Task<> RouteSnapshotCard::save()
{
    if (m_saving || !m_image || !m_inputs.api)
        co_return;
    QPointer<RouteSnapshotCard> self(this);
    m_saving = true;
    // Removes the old message together with the retry button while the upload runs.
    m_error.reset();
    render();
    try {
        QMap<QString, QString> fields;
        // These are the two values restore goes by later, so a stored image can be matched to its
        // trace and map style.
        fields.insert(QStringLiteral("trace_hash"), m_inputs.traceHash);
        fields.insert(QStringLiteral("style_version"), QString::fromLatin1(styleVersion));
        QCoro::Task<QJsonObject> upload = m_inputs.api->upload(
            *m_image, endpoint(), QStringLiteral("ruta.png"), QStringLiteral("image/png"), fields);
        co_await std::move(upload);
        if (self)
            m_saved = true;
    } catch (const std::exception &failure) {
        if (self)
            m_error = quorvane::tr("No se pudo guardar la imagen. {0}", ErrorText { failureText(failure) });
    }
    if (!self)
        co_return;
    m_saving = false;
    render();
}

// Picks the step that failed: with an image in hand only the upload is repeated, otherwise the map
// is built anew and captured.
void RouteSnapshotCard::retry()
{
    if (m_image) {
        save();
        return;
    }
    // Makes the number differ from the one noted for the current map, say 1 against 0, which is
    // what tells render to replace it.
    ++m_generation;
    m_error.reset();
    // Lets the ready signal of the new map start a capture.
    m_capturing = false;
    render();
}

// Offers the PNG bytes unchanged under a name such as ruta-42.png for trip 42. A failure shows a
// passing message and leaves m_error alone, so it brings up no retry button.
QCoro::Task<> RouteSnapshotCard::download()
{
    if (!m_image)
        co_return;
    QPointer<RouteSnapshotCard> self(this);
    try {
        QCoro::Task<std::optional<QString>> saving
            = saveDownload(this, *m_image, QStringLiteral("ruta-") + m_inputs.tripId + QStringLiteral(".png"));
        co_await std::move(saving);
    } catch (const std::exception &) {
        if (self)
            showTransientMessage(this, quorvane::tr("No se pudo descargar la imagen."));
    }
}

void RouteSnapshotCard::openFullScreen()
{
    if (!m_image)
        return;
    auto *page = new RouteImagePage(*m_image);
    Navigator::pushOver(this, page);
}

// Brings every widget in line with the fields and may be called at any time. It also owns the life
// of the map, which exists only while one is needed.
void RouteSnapshotCard::render()
{
    m_title->setText(quorvane::tr("Imagen de la ruta realizada"));
    m_restoreBar->setVisible(m_restoring);
    const bool showMap = !m_restoring && !m_image;
    // An ordinary pass keeps the map it has; a new one is built only for the first time or after
    // retry has raised the generation.
    if (showMap && (!m_map || m_mapGeneration != m_generation)) {
        if (m_map)
            m_map->deleteLater();
        HistoricalRoadMapInputs inputs;
        inputs.api = m_inputs.api;
        inputs.tripId = m_inputs.tripId;
        inputs.driverName = m_inputs.driverName;
        inputs.plate = m_inputs.plate;
        inputs.points = m_inputs.points;
        inputs.blackStops = m_inputs.blackStops;
        inputs.staticView = true;
        // The callbacks hold a QPointer instead of a bare this, so a call that arrives after the
        // card is gone does nothing.
        QPointer<RouteSnapshotCard> self(this);
        inputs.onReady = [self]() {
            if (self)
                self->capture();
        };
        inputs.onMapError = [self](const QString &text) {
            if (!self)
                return;
            // The map stays in place because its generation still matches; the error brings up the
            // retry button, which replaces it.
            self->m_error = text;
            self->render();
        };
        m_map = new HistoricalRoadMap(std::move(inputs));
        m_mapGeneration = m_generation;
        m_boundary->layout()->addWidget(m_map);
    } else if (!showMap && m_map) {
        // The image replaces the map, whose poller stops with it.
        m_map->hide();
        m_map->deleteLater();
        m_map = nullptr;
        // Matches no generation, since those start at 0 and only go up.
        m_mapGeneration = -1;
    }
    m_boundary->setVisible(showMap);
    m_imageButton->setVisible(m_image.has_value());
    // render runs on each change of state, so the decode is skipped while the byte count equals
    // that of the picture already on the button.
    if (m_image && m_imageButton->property("bytes").toByteArray().size() != m_image->size()) {
        const QPixmap pixmap
            = decodePhotoPixmap(*m_image, QSize(ImageDecodeLimits::viewerSide, ImageDecodeLimits::viewerSide));
        static_cast<RouteImageButton *>(m_imageButton)->setImage(pixmap);
        m_imageButton->setProperty("bytes", *m_image);
    }
    m_imageButton->setToolTip(plainToolTip(quorvane::tr("Ruta realizada")));
    m_saveBar->setVisible(m_saving);
    m_savedNote->setVisible(m_saved);
    m_savedNote->setText(quorvane::tr("Imagen guardada con el viaje"));
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error ? UiStrings::serverError(*m_error) : QString());
    m_retry->setVisible(m_error.has_value());
    m_retry->setText(quorvane::tr("Reintentar"));
    m_download->setVisible(m_image.has_value());
    m_download->setText(quorvane::tr("Descargar imagen"));
}

} // namespace quorvane

#include "route_snapshot_card.moc"
