/*
 * Displays a paged document as images, with paging, zoom, offline saving and removal. Moving to a
 * page starts a numbered load that first obtains the page count and then the image; only the
 * newest load may change the image area, and its end is announced by imageShown. Saving and
 * removing exclude each other through m_busy, and removal also waits for a running load. The paths
 * come from one CartaPaths value, so loading, saving and deleting address the same stored items.
 * The coroutines copy what they need and check a guarded pointer, because the page can close while
 * they wait.
 */
#include "quorvane/documents/carta_preview_page.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/documents/deca_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/image_decoding.h"
#include "quorvane/media/local_library_page.h"
#include "quorvane/api/local_media_library.h"
#include "quorvane/media/offline_pdf_documents.h"
#include "quorvane/ui/text_line.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <QCoro/QCoroSignal>

#include <algorithm>

namespace quorvane {

namespace {

// Limits relative to the fitted size, not to the pixels of the image: 1.0 fills the area as far as
// the proportions allow, 0.5 is half of that.
constexpr double minZoom = 0.5;
constexpr double maxZoom = 5.0;

// The page image: Ctrl and the wheel zoom it.
class ZoomableLabel : public QLabel
{
public:
    ZoomableLabel() { setTextFormat(Qt::PlainText); }
    // Receives a factor to multiply the current zoom by. While it is empty, the wheel keeps its
    // normal behaviour.
    std::function<void(double)> zoomBy;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        if ((event->modifiers() & Qt::ControlModifier) && zoomBy) {
            // The factors are reciprocal, so one step in and one step out return to the start: 1.0
            // × 1.25 × 0.8 = 1.0. Accepting the event keeps the scroll area from scrolling as
            // well.
            zoomBy(event->angleDelta().y() > 0 ? 1.25 : 0.8);
            event->accept();
            return;
        }
        QLabel::wheelEvent(event);
    }
};

QString pageNumber(int page)
{
    return QString::number(page);
}

} // namespace

// A given base path is used as it stands, without encoding, so it must already be a valid path.
QString CartaPaths::base() const
{
    if (basePath)
        return *basePath;
    return QStringLiteral("/trips/") + ApiPath::segment(tripId) + QStringLiteral("/deca/")
        + ApiPath::segment(documentId);
}

// Pages count from 1: page 3 of a document gives its base path followed by "/preview/3.png".
QString CartaPaths::endpoint(int page) const
{
    return base() + QStringLiteral("/preview/") + pageNumber(page) + QStringLiteral(".png");
}

// The opener set in registerOpeners() reads the ids and base path back from these keys, so names
// must change in both places. basePath is left out when not given, and the opener then falls back
// to the path built from the ids.
QJsonObject CartaPaths::entry(int pages) const
{
    QJsonObject entry { { QStringLiteral("kind"), QStringLiteral("carta") },
        { QStringLiteral("title"), QStringLiteral("Carta de porte") }, { QStringLiteral("pages"), pages },
        { QStringLiteral("tripId"), tripId }, { QStringLiteral("documentId"), documentId } };
    if (basePath)
        entry.insert(QStringLiteral("basePath"), *basePath);
    return entry;
}

CartaPreviewPage::CartaPreviewPage(
    QuorvaneApi *api, QString tripId, QString documentId, std::optional<QString> basePath, QWidget *parent)
    : QWidget(parent), m_api(api), m_paths { std::move(tripId), std::move(documentId), std::move(basePath) }
{
    setObjectName(QStringLiteral("cartaPreviewPage"));
    // Lets the page hold keyboard focus, which the paging keys in keyPressEvent() depend on.
    setFocusPolicy(Qt::StrongFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    PageBar bar = makePageBar(this, QStringLiteral("cartaPreview"));
    m_back = bar.back;
    m_title = bar.title;
    m_saveButton = new QToolButton;
    m_saveButton->setObjectName(QStringLiteral("cartaPreviewSave"));
    m_saveButton->setIcon(themedIcon(QStringLiteral("download_for_offline"), AppTheme::primary));
    m_saveButton->setAutoRaise(true);
    styleBarButton(m_saveButton);
    connect(m_saveButton, &QToolButton::clicked, this, [this]() { save(); });
    bar.row->addWidget(m_saveButton);
    m_removeButton = new QToolButton;
    m_removeButton->setObjectName(QStringLiteral("cartaPreviewRemove"));
    m_removeButton->setIcon(themedIcon(QStringLiteral("delete"), AppTheme::textPrimary));
    m_removeButton->setAutoRaise(true);
    styleBarButton(m_removeButton);
    connect(m_removeButton, &QToolButton::clicked, this, [this]() { remove(); });
    bar.row->addWidget(m_removeButton);
    outer->addWidget(bar.widget);

    m_progressLine = plainLabel();
    m_progressLine->setObjectName(QStringLiteral("cartaPreviewProgress"));
    m_progressLine->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_progressLine);

    // The order of insertion fixes the indexes used with setCurrentIndex(): 0 is the spinner, 1
    // the image, 2 the failure with its retry button.
    m_area = new QStackedWidget;
    auto *spinnerBox = new QWidget;
    auto *spinnerLayout = new QVBoxLayout(spinnerBox);
    auto *spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_area->addWidget(spinnerBox);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("cartaPreviewScroll"));
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The page itself takes the paging keys.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto *image = new ZoomableLabel;
    image->setObjectName(QStringLiteral("cartaPreviewImage"));
    image->setAlignment(Qt::AlignCenter);
    image->zoomBy = [this](double factor) { zoomBy(factor); };
    m_image = image;
    // The scroll area is not set to resize its widget, so the label keeps the size fitImage()
    // gives it and scroll bars appear once it is larger than the viewport.
    m_scroll->setWidget(m_image);
    m_area->addWidget(m_scroll);

    auto *failureBox = new QWidget;
    auto *failureLayout = new QVBoxLayout(failureBox);
    failureLayout->addStretch(1);
    m_failure = plainLabel();
    m_failure->setObjectName(QStringLiteral("cartaPreviewFailure"));
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setWordWrap(true);
    failureLayout->addWidget(m_failure);
    m_retry = textButton(new QPushButton);
    m_retry->setObjectName(QStringLiteral("cartaPreviewRetry"));
    connect(m_retry, &QPushButton::clicked, this, [this]() { reloadPage(); });
    failureLayout->addWidget(m_retry, 0, Qt::AlignCenter);
    failureLayout->addStretch(1);
    m_area->addWidget(failureBox);
    outer->addWidget(m_area, 1);

    auto *pageBar = new QWidget;
    auto *pageRow = new QHBoxLayout(pageBar);
    m_previous = new QToolButton;
    m_previous->setObjectName(QStringLiteral("cartaPreviewPrevious"));
    m_previous->setIcon(themedIcon(QStringLiteral("chevron_left"), AppTheme::textSecondary));
    styleBarButton(m_previous);
    // No range check is needed here or for the next button: showPage() ignores numbers outside the
    // document.
    connect(m_previous, &QToolButton::clicked, this, [this]() { showPage(m_page - 1); });
    m_pageLabel = plainLabel();
    m_pageLabel->setObjectName(QStringLiteral("cartaPreviewPage"));
    m_next = new QToolButton;
    m_next->setObjectName(QStringLiteral("cartaPreviewNext"));
    m_next->setIcon(themedIcon(QStringLiteral("chevron_right"), AppTheme::textSecondary));
    styleBarButton(m_next);
    connect(m_next, &QToolButton::clicked, this, [this]() { showPage(m_page + 1); });
    pageRow->addStretch(1);
    pageRow->addWidget(m_previous);
    pageRow->addWidget(m_pageLabel);
    pageRow->addWidget(m_next);
    pageRow->addStretch(1);
    outer->addWidget(pageBar);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { refreshChrome(); });
    // Runs after the widgets exist, as it writes to nearly all of them; the first load follows and
    // may call it again with the real page count.
    refreshChrome();
    reloadPage();
}

void CartaPreviewPage::registerOpeners()
{
    LocalLibraryPage::setCartaOpener([](QWidget *context, QuorvaneApi *api, QJsonObject entry) -> QCoro::Task<> {
        // Entries without a string here were saved by ids alone; the optional then stays empty.
        const QJsonValue base = entry.value(QStringLiteral("basePath"));
        std::optional<QString> basePath;
        if (base.isString())
            basePath = base.toString();
        auto *page = new CartaPreviewPage(api, jsonText(entry.value(QStringLiteral("tripId"))),
            jsonText(entry.value(QStringLiteral("documentId"))), basePath);
        // The inner coroutine takes its pointers as parameters, which are copied into its frame.
        // Captures would live in the temporary closure, which is gone once this statement ends
        // while the task may still be waiting.
        return [](QWidget *context, QWidget *page) -> QCoro::Task<> {
            co_await Navigator::pushOver(context, page);
        }(context, page);
    });
    DeCAPage::setPreviewOpener([](QWidget *context, QuorvaneApi *api, QString tripId, QString documentId,
                                   std::optional<QString> basePath) -> QCoro::Task<> {
        auto *page = new CartaPreviewPage(api, tripId, documentId, basePath);
        return [](QWidget *context, QWidget *page) -> QCoro::Task<> {
            co_await Navigator::pushOver(context, page);
        }(context, page);
    });
}

namespace {
// The application registers the page once its core exists.
void registerCartaPreview()
{
    CartaPreviewPage::registerOpeners();
}
Q_COREAPP_STARTUP_FUNCTION(registerCartaPreview)
} // namespace

// Brings texts and button states in line with the fields. It has to be called after a change of
// m_page, m_pageCount, m_busy or m_progress, since nothing else updates these controls; the image
// area is not touched.
void CartaPreviewPage::refreshChrome()
{
    m_title->setText(quorvane::tr("Carta de porte · Vista previa"));
    m_saveButton->setToolTip(plainToolTip(quorvane::tr("Guardar sin conexión")));
    m_saveButton->setAccessibleName(quorvane::tr("Guardar sin conexión"));
    m_removeButton->setToolTip(plainToolTip(quorvane::tr("Eliminar del dispositivo")));
    m_removeButton->setAccessibleName(quorvane::tr("Eliminar del dispositivo"));
    m_saveButton->setEnabled(!m_busy);
    m_removeButton->setEnabled(!m_busy);
    m_progressLine->setVisible(m_progress.has_value());
    if (m_progress)
        m_progressLine->setText(quorvane::tr("Guardando páginas: {0}/{1}", *m_progress, m_pageCount));
    m_retry->setText(quorvane::tr("Reintentar"));
    m_previous->setToolTip(plainToolTip(quorvane::tr("Página anterior")));
    m_previous->setAccessibleName(quorvane::tr("Página anterior"));
    m_next->setToolTip(plainToolTip(quorvane::tr("Página siguiente")));
    m_next->setAccessibleName(quorvane::tr("Página siguiente"));
    // On page 1 of 1 both buttons are disabled; on page 2 of 3 both are enabled.
    m_previous->setEnabled(m_page > 1);
    m_next->setEnabled(m_page < m_pageCount);
    m_pageLabel->setText(quorvane::tr("Página {0} de {1}", m_page, m_pageCount));
}

void CartaPreviewPage::showPage(int page)
{
    // The current page is refused too, so repeated requests do not reload it; reloadPage() does
    // that. Until the real count is known m_pageCount is 1, and no other page can be reached.
    if (page < 1 || page > m_pageCount || page == m_page)
        return;
    m_page = page;
    // Zoom belongs to the page being viewed, so a new one starts fitted.
    m_zoom = 1.0;
    refreshChrome();
    reloadPage();
}

// Raising m_loads makes any load still running outdated: it may finish, but its image is
// discarded.
void CartaPreviewPage::reloadPage()
{
    m_area->setCurrentIndex(0);
    runLoad(++m_loads, m_page);
}

// Loads one page and ends in showImage() or showFailure(), unless the page has closed or a newer
// load has started.
QCoro::Task<> CartaPreviewPage::runLoad(quint64 generation, int page)
{
    QPointer<CartaPreviewPage> self(this);
    QuorvaneApi *api = m_api;
    const CartaPaths paths = m_paths;
    m_loading = true;
    std::optional<QByteArray> bytes;
    bool missing = false;
    try {
        const QString document = paths.base();
        const QString info = paths.info();
        const int count = co_await localPdfPageCount(api, document, info);
        // Taken over even from an outdated load, because the count concerns the document and not
        // the requested page. The refresh enables the next button before the image has arrived.
        if (self && count != m_pageCount) {
            m_pageCount = count;
            refreshChrome();
        }
        const QString endpoint = paths.endpoint(page);
        bytes = co_await localDocument(api, endpoint);
    } catch (const LocalMediaMissing &) {
        // Kept apart from other errors, which leave both bytes and this flag unset and so lead to
        // the general message.
        missing = true;
    } catch (...) {
    }
    // An outdated load leaves m_loading alone, because the newer one still needs it to be true.
    if (!self || generation != m_loads)
        co_return;
    // Has to be cleared before the result is shown: both outcomes emit imageShown, and remove()
    // rechecks this flag when that signal wakes it.
    m_loading = false;
    if (bytes)
        showImage(*bytes);
    else if (missing)
        showFailure(quorvane::tr("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo."));
    else
        showFailure(quorvane::tr("No se pudo abrir esta página."));
}

void CartaPreviewPage::showImage(const QByteArray &bytes)
{
    // Decoding is bounded to the viewer limit on each side with the proportions kept. Data that
    // can't be decoded gives a null pixmap and is treated as a failed page.
    const QPixmap pixmap = decodePhotoPixmap(
        bytes, QSize(ImageDecodeLimits::viewerSide, ImageDecodeLimits::viewerSide), Qt::KeepAspectRatio);
    if (pixmap.isNull()) {
        showFailure(quorvane::tr("No se pudo abrir esta página."));
        return;
    }
    // The decoded image is kept apart from the scaled one on the label, so each zoom step starts
    // from full detail.
    m_pixmap = pixmap;
    fitImage();
    m_area->setCurrentIndex(1);
    emit imageShown();
}

void CartaPreviewPage::showFailure(const QString &text)
{
    m_failure->setText(text);
    m_area->setCurrentIndex(2);
    // A failure is announced like an image, or a removal waiting for the load would never go on.
    emit imageShown();
}

void CartaPreviewPage::zoomBy(double factor)
{
    // A step past a limit stops at it: 4.5 × 1.25 would be 5.625 and becomes 5.0.
    m_zoom = std::clamp(m_zoom * factor, minZoom, maxZoom);
    fitImage();
}

void CartaPreviewPage::fitImage()
{
    // A resize can come before the first image is decoded, when there is nothing to scale yet.
    if (m_pixmap.isNull())
        return;
    // Fitted inside the area at zoom 1.
    const QSize area = m_scroll->viewport()->size().boundedTo(QSize(4000, 4000)).expandedTo(QSize(50, 50));
    // The viewport counts as at least 50 and at most 4000 pixels a side. An image of 1000 × 2000
    // in a viewport of 800 × 600 is fitted to 300 × 600, and zoom 1.25 then makes it 375 × 750.
    const QSize fitted = m_pixmap.size().scaled(area, Qt::KeepAspectRatio);
    m_image->setPixmap(m_pixmap.scaled(fitted * m_zoom, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_image->adjustSize();
}

// The zoom factor is kept and applied to the newly fitted size, so the image grows and shrinks
// with the window.
void CartaPreviewPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitImage();
}

void CartaPreviewPage::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        showPage(m_page - 1);
        return;
    case Qt::Key_Right:
    case Qt::Key_PageDown:
        showPage(m_page + 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Stores the pages for offline use and then adds the library entry. The work goes on if the page
// closes; just the progress display and the final message are dropped.
QCoro::Task<> CartaPreviewPage::save()
{
    if (m_busy)
        co_return;
    QPointer<CartaPreviewPage> self(this);
    QuorvaneApi *api = m_api;
    const CartaPaths paths = m_paths;
    // Read before the first wait, to be compared once the pages are stored.
    const QString scope = api->localMediaScope();
    m_busy = true;
    m_progress = 0;
    refreshChrome();
    bool failed = false;
    try {
        const QString document = paths.base();
        const QString info = paths.info();
        const int count = co_await localPdfPageCount(api, document, info);
        if (self) {
            m_pageCount = count;
            refreshChrome();
        }
        // Called while pages are being stored, possibly after the page has closed, hence the
        // guarded pointer instead of this.
        PdfSaveProgress progress = [self](int stored, int) {
            if (self) {
                self->m_progress = stored;
                self->refreshChrome();
            }
        };
        PdfPageEndpoint endpoint = [paths](int page) { return paths.endpoint(page); };
        co_await savePdfOffline(api, progress, document, endpoint, count);
        // If the scope changed during the download, the entry would be recorded for a session that
        // no longer applies. The throw skips it and ends in the failure message.
        if (api->localMediaScope() != scope)
            throw LocalMediaStateError(QStringLiteral("Session changed"));
        // The entry comes after the pages, so an interrupted save does not list an incomplete
        // document.
        const std::optional<LocalMediaEntryRecord> entry = paths.entry(count);
        co_await updateLocalLibrary(scope, document, entry);
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    showTransientMessage(this,
        failed ? quorvane::tr("No se pudo completar la descarga. Puedes reintentar.")
               : quorvane::tr("Disponible sin conexión"));
    m_busy = false;
    m_progress.reset();
    refreshChrome();
}

// Asks first, then deletes the stored pages and the library entry, and closes the page on success.
QCoro::Task<> CartaPreviewPage::remove()
{
    if (m_busy)
        co_return;
    QPointer<CartaPreviewPage> self(this);
    DialogSpec spec;
    spec.title = quorvane::tr("Eliminar del dispositivo");
    spec.buttons = { { quorvane::tr("Cancelar"), false, false }, { quorvane::tr("Eliminar"), true, true } };
    QCoro::Task<QVariant> dialog = showDialog(this, std::move(spec));
    const QVariant answer = co_await std::move(dialog);
    // m_busy is tested again because a save may have started while the dialog was open.
    if (!self || m_busy || answer.typeId() != QMetaType::Bool || !answer.toBool())
        co_return;
    // Set before waiting for the load, so that no save can start in between.
    m_busy = true;
    refreshChrome();
    // The pending page load ends first, so nothing is stored again after the removal.
    while (self && m_loading) {
        // Paging is still possible during the wait and may start another load, so the loop tests
        // m_loading again after each signal.
        co_await qCoro(this, &CartaPreviewPage::imageShown);
    }
    if (!self)
        co_return;
    QuorvaneApi *api = m_api;
    const CartaPaths paths = m_paths;
    bool failed = false;
    try {
        const QString document = paths.base();
        PdfPageEndpoint endpoint = [paths](int page) { return paths.endpoint(page); };
        const std::optional<QString> info = paths.info();
        // The page info is stored under a path of its own, so that path is passed along with the
        // page endpoints.
        co_await deletePdfOffline(api, document, endpoint, m_pageCount, info);
        const QString scope = api->localMediaScope();
        co_await updateLocalLibrary(scope, document);
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    // On success m_busy stays set, which keeps the buttons disabled while the page is being
    // closed. Only a failure makes them usable again.
    if (!failed) {
        if (Navigator *navigator = Navigator::of(this))
            navigator->pop();
        co_return;
    }
    showTransientMessage(this, quorvane::tr("No se pudo completar la descarga. Puedes reintentar."));
    m_busy = false;
    refreshChrome();
}

} // namespace quorvane
