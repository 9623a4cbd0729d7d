/*
 * Shows one chat attachment full screen and keeps the view in step with the device's copies and
 * with the deletion of its message. load() numbers each request and starts runLoad(), which gets
 * bytes through fetchImage() and hands them to showImage() or showFailure(). Download, local
 * removal and offline saving exclude one another through m_busy. A deletion travels through the
 * application-wide registry, whose signal reaches deletionChanged() and puts the page in its final
 * deleted state. Coroutines may outlive the page, so they test a QPointer after waits and compare
 * the media scope taken at the start to notice a changed session.
 */
#include "quorvane/messaging/chat_file_page.h"

#include "platform/app_lifecycle.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/media/image_decoding.h"
#include "quorvane/media/local_library_page.h"
#include "quorvane/api/local_media_library.h"
#include "quorvane/media/offline_pdf_documents.h"
#include "quorvane/messaging/chat_attachments.h"
#include "quorvane/messaging/messaging_parts.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/page_bar.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace quorvane {

namespace {

// Asked for at each use instead of kept in a constant, so the text is made in the language in
// force at that moment.
QString unavailableText()
{
    return quorvane::tr("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo.");
}

// Keeps the whole attachment record in the entry, because registerLibraryOpener() rebuilds the
// viewer from the "attachment" field alone. Renaming that key in one place would open a viewer on
// an empty record.
QJsonObject libraryEntry(const ChatAttachmentRecord &attachment)
{
    const QJsonValue filename = attachment.value(QStringLiteral("filename"));
    // A filename that is not a string becomes a null title, so no value of an unexpected type gets
    // into the entry.
    return QJsonObject { { QStringLiteral("kind"), QStringLiteral("chat") },
        { QStringLiteral("title"), filename.isString() ? filename : QJsonValue() },
        { QStringLiteral("attachment"), attachment } };
}

// The image label zooms with Ctrl and the wheel, from 0.5 to 6 times.
class ZoomLabel : public QLabel
{
public:
    explicit ZoomLabel(QWidget *parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    // Set by the page. While it is empty, the wheel keeps its usual meaning even with Ctrl held.
    std::function<void(double)> zoomBy;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        if (event->modifiers() & Qt::ControlModifier && zoomBy) {
            // The two factors undo each other, as 1.25 * 0.8 = 1: one notch in and one out return
            // to the starting size.
            zoomBy(event->angleDelta().y() > 0 ? 1.25 : 0.8);
            // Accepting the event keeps the surrounding scroll area from scrolling while the image
            // zooms.
            event->accept();
            return;
        }
        QLabel::wheelEvent(event);
    }
};

} // namespace

// Builds the widgets first and looks at the registry last, because refreshChrome(), showDeleted()
// and load() use them. A page opened on a file already erased in this run shows the deletion
// notice and starts neither a load nor the timer.
ChatFilePage::ChatFilePage(QuorvaneApi *api, ChatAttachmentRecord attachment, QWidget *parent)
    : QWidget(parent), m_api(api), m_attachment(std::move(attachment))
{
    setObjectName(QStringLiteral("chatFilePage"));
    setAutoFillBackground(true);
    m_id = ChatRules::attachmentId(m_attachment);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    MessagingTitleBar bar = messagingTitleBar(this);
    m_title = bar.title;
    m_offlineButton = bar.addAction(QStringLiteral("download_for_offline"), QStringLiteral("chatFileOffline"));
    m_deleteButton = bar.addAction(QStringLiteral("delete"), QStringLiteral("chatFileDelete"));
    m_downloadButton = bar.addAction(QStringLiteral("download"), QStringLiteral("chatFileDownload"));
    connect(m_offlineButton, &QToolButton::clicked, this, [this]() { saveOffline(); });
    connect(m_deleteButton, &QToolButton::clicked, this, [this]() { removeLocal(); });
    connect(m_downloadButton, &QToolButton::clicked, this, [this]() { download(); });
    layout->addWidget(bar.bar);

    m_progressLine = plainLabel(this);
    m_progressLine->setObjectName(QStringLiteral("chatFileProgress"));
    m_progressLine->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_progressLine);

    // The order of the stack matters: load() selects the spinner by index 0 and showFailure() the
    // failure panel by index 2. The image sits at 1 and the deletion notice at 3, so a widget
    // inserted earlier would make those two methods show the wrong one.
    m_area = new QStackedWidget(this);
    auto *spinner = plainLabel(quorvane::tr("Cargando…"), m_area);
    spinner->setAlignment(Qt::AlignCenter);
    m_area->addWidget(spinner);
    m_imageScroll = new QScrollArea(m_area);
    m_imageScroll->setAlignment(Qt::AlignCenter);
    m_imageScroll->setFrameShape(QFrame::NoFrame);
    auto *zoomLabel = new ZoomLabel(m_imageScroll);
    zoomLabel->zoomBy = [this](double factor) {
        // From 1.0, eight notches in give about 5.96 and the ninth stops at 6.0; three notches out
        // give 0.512 and the fourth stops at 0.5.
        m_zoom = std::clamp(m_zoom * factor, 0.5, 6.0);
        // Scaled from the kept original, not from the pixmap on screen, so repeated steps do not
        // add up blur. Before the first image there is nothing to scale and just the factor
        // changes.
        if (!m_pixmap.isNull())
            m_image->setPixmap(
                m_pixmap.scaled(m_pixmap.size() * m_zoom, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        m_image->adjustSize();
    };
    m_image = zoomLabel;
    m_image->setObjectName(QStringLiteral("chatFileImage"));
    m_imageScroll->setWidget(m_image);
    m_area->addWidget(m_imageScroll);
    auto *failure = new QWidget(m_area);
    auto *failureLayout = new QVBoxLayout(failure);
    failureLayout->addStretch();
    m_failure = plainLabel(failure);
    m_failure->setObjectName(QStringLiteral("chatFileFailure"));
    m_failure->setWordWrap(true);
    m_failure->setAlignment(Qt::AlignCenter);
    failureLayout->addWidget(m_failure);
    auto *retry = textButton(new QPushButton(quorvane::tr("Reintentar"), failure));
    retry->setObjectName(QStringLiteral("chatFileRetry"));
    connect(retry, &QPushButton::clicked, this, &ChatFilePage::load);
    failureLayout->addWidget(retry, 0, Qt::AlignHCenter);
    failureLayout->addStretch();
    m_area->addWidget(failure);
    m_deletedText = plainLabel(m_area);
    m_deletedText->setObjectName(QStringLiteral("chatFileDeleted"));
    m_deletedText->setAlignment(Qt::AlignCenter);
    m_area->addWidget(m_deletedText);
    layout->addWidget(m_area, 1);

    m_pageBar = new QWidget(this);
    auto *pageLayout = new QHBoxLayout(m_pageBar);
    m_previous = new QToolButton(m_pageBar);
    m_previous->setObjectName(QStringLiteral("chatFilePrevious"));
    m_previous->setIcon(themedIcon(QStringLiteral("chevron_left"), AppTheme::textSecondary));
    styleBarButton(m_previous);
    m_next = new QToolButton(m_pageBar);
    m_next->setObjectName(QStringLiteral("chatFileNext"));
    m_next->setIcon(themedIcon(QStringLiteral("chevron_right"), AppTheme::textSecondary));
    styleBarButton(m_next);
    m_pageLabel = plainLabel(m_pageBar);
    m_pageLabel->setObjectName(QStringLiteral("chatFilePageLabel"));
    pageLayout->addStretch();
    pageLayout->addWidget(m_previous);
    pageLayout->addWidget(m_pageLabel);
    pageLayout->addWidget(m_next);
    pageLayout->addStretch();
    // No bounds are tested here, since showPage() ignores numbers outside 1 to pages().
    connect(m_previous, &QToolButton::clicked, this, [this]() { showPage(m_page - 1); });
    connect(m_next, &QToolButton::clicked, this, [this]() { showPage(m_page + 1); });
    layout->addWidget(m_pageBar);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &ChatFilePage::refreshChrome);
    connect(&DeletedChatFiles::instance(), &DeletedChatFiles::changed, this, &ChatFilePage::deletionChanged);
    // The timer keeps ticking in the background, where checkMessageDeletion() returns at once.
    // Coming back asks immediately instead of waiting up to 3 seconds for the next tick.
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, [this](AppLifecycle::State state) {
        m_foreground = state == AppLifecycle::State::Resumed;
        if (m_foreground)
            checkMessageDeletion();
    });

    // Must be known before refreshChrome(), which chooses the title and the visible buttons by
    // this flag.
    m_deleted = DeletedChatFiles::instance().contains(deletedChatFileKey(m_api, m_id));
    refreshChrome();
    if (m_deleted) {
        showDeleted();
        return;
    }
    load();
    checkMessageDeletion();
    // Null on the early return above and while the first check starts, which is why
    // deletionChanged() tests it.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this]() { checkMessageDeletion(); });
    m_timer->start(3000);
}

ChatFilePage::~ChatFilePage()
{
    // Releases a removeLocal() still waiting for the running load; once the page is gone,
    // runLoad() returns before it would complete this itself.
    m_loadDone.complete(true);
}

void ChatFilePage::registerLibraryOpener()
{
    // The outer lambda is no coroutine: it calls an inner one that captures nothing and takes its
    // values as parameters. Parameters are copied into the coroutine's frame and last across the
    // wait, while captures would live in a lambda object that may be gone by then.
    LocalLibraryPage::setChatOpener([](QWidget *context, QuorvaneApi *api, QJsonObject entry) -> QCoro::Task<> {
        return [](QWidget *context, QuorvaneApi *api, QJsonObject entry) -> QCoro::Task<> {
            co_await Navigator::pushOver(
                context, new ChatFilePage(api, entry.value(QStringLiteral("attachment")).toObject()));
        }(context, api, std::move(entry));
    });
}

QString ChatFilePage::base() const
{
    return ChatAttachmentPaths::base(m_id);
}

bool ChatFilePage::pdf() const
{
    return ChatRules::isPdf(m_attachment);
}

int ChatFilePage::pages() const
{
    return ChatRules::attachmentPages(m_attachment);
}

// Derives title, tooltips, visibility and enabled states from m_deleted, m_busy, m_progress and
// m_page, so methods change those fields first and then call this. It also runs on a language
// change, hence the texts are set anew each time.
void ChatFilePage::refreshChrome()
{
    const QString filename = jsonText(m_attachment.value(QStringLiteral("filename")));
    m_title->setText(
        m_deleted ? quorvane::tr("Mensaje eliminado") : (filename.isEmpty() ? quorvane::tr("Adjunto") : filename));
    m_offlineButton->setToolTip(plainToolTip(quorvane::tr("Guardar sin conexión")));
    m_deleteButton->setToolTip(plainToolTip(quorvane::tr("Eliminar del dispositivo")));
    m_downloadButton->setToolTip(plainToolTip(quorvane::tr("Descargar archivo")));
    m_offlineButton->setVisible(!m_deleted && pdf());
    m_deleteButton->setVisible(!m_deleted);
    m_downloadButton->setVisible(!m_deleted);
    for (QToolButton *button : { m_offlineButton, m_deleteButton, m_downloadButton })
        button->setEnabled(!m_busy);
    m_downloadButton->setIcon(
        themedIcon(m_busy ? QStringLiteral("hourglass_empty") : QStringLiteral("download"), Qt::white));
    // m_progress is -1 while no offline saving runs, so 0 already counts as running and shows the
    // line before the first page is done.
    m_progressLine->setVisible(m_progress >= 0 && !m_deleted);
    if (m_progress >= 0)
        m_progressLine->setText(quorvane::tr("Guardando páginas: {0}/{1}", m_progress, pages()));
    m_pageBar->setVisible(pdf() && !m_deleted);
    m_previous->setToolTip(plainToolTip(quorvane::tr("Página anterior")));
    m_next->setToolTip(plainToolTip(quorvane::tr("Página siguiente")));
    // Of 3 pages, page 1 enables just the next button, page 2 both and page 3 just the previous
    // one; a single page enables neither.
    m_previous->setEnabled(m_page >= 2);
    m_next->setEnabled(m_page < pages());
    m_pageLabel->setText(quorvane::tr("Página {0} de {1}", m_page, pages()));
    m_deletedText->setText(quorvane::tr("Mensaje eliminado"));
}

// Emits imageShown() like the other results, so a listener waiting for the area to settle is also
// told when it ends in the deletion notice.
void ChatFilePage::showDeleted()
{
    m_area->setCurrentWidget(m_deletedText);
    refreshChrome();
    emit imageShown();
}

void ChatFilePage::showPage(int page)
{
    // Buttons and arrow keys pass the neighbouring number unchecked and rely on this test. Asking
    // for the page already shown is ignored too, so it starts no second load.
    if (m_deleted || page < 1 || page > pages() || page == m_page)
        return;
    m_page = page;
    // A new page starts unzoomed; a retry calls load() directly and keeps the zoom.
    m_zoom = 1.0;
    refreshChrome();
    load();
}

void ChatFilePage::load()
{
    if (m_deleted)
        return;
    // Only the newest load is shown: an answer for a page left meanwhile is dropped.
    const quint64 generation = ++m_loadGeneration;
    m_area->setCurrentIndex(0);
    // Loads that overlap share one completion. If page 2 is asked for while page 1 loads,
    // generation 1 ends without completing it and generation 2 does, so a waiter is held until the
    // newest load is over.
    if (!m_loading) {
        m_loading = true;
        m_loadDone = Completion<bool>();
    }
    runLoad(generation, m_page);
}

// Gets the bytes to show for a page, storing them on the device where that applies. It works on
// copies of the members, because the page may be destroyed during a wait, and it throws instead of
// returning bytes when the message was deleted or the session changed meanwhile.
QCoro::Task<QByteArray> ChatFilePage::fetchImage(QString scope, int page)
{
    QuorvaneApi *api = m_api;
    const QString id = m_id;
    const bool isPdf = pdf();
    const ChatAttachmentRecord attachment = m_attachment;
    // Built from the scope this load began with; deletedChatFileKey() would use the session of the
    // moment, which may have changed during a wait.
    const QString key = mediaKey(scope, ChatAttachmentPaths::file(id));
    QPointer<ChatFilePage> self(this);
    // A PDF is only made present (its pages are shown); a picture is shown itself, within the image cap.
    QByteArray file;
    if (isPdf)
        co_await localDocumentFile(api, ChatAttachmentPaths::file(id));
    else
        file = co_await localDocument(api, ChatAttachmentPaths::file(id), attachmentAnswerKind(attachment));
    // The registry is asked besides the page's own flag because the flag is out of reach once the
    // page is gone, while the registry lives for the whole run.
    if ((self && self->m_deleted) || DeletedChatFiles::instance().contains(key))
        throw LocalMediaMissing();
    // A file fetched under one session must not be shown or recorded under another.
    if (api->localMediaScope() != scope)
        throw LocalMediaStateError(QStringLiteral("Session changed"));
    if (isPdf) {
        // Pages past the stored bound are shown without keeping a copy on the device.
        if (page > maxPdfPages)
            co_return co_await api->getProtectedBytes(ChatAttachmentPaths::page(id, page), AnswerKind::Image);
        co_return co_await localDocument(api, ChatAttachmentPaths::page(id, page), AnswerKind::Image);
    }
    // Pictures are entered in the offline library on viewing. A PDF has returned above and is
    // entered by saveOffline(), after its pages are stored.
    co_await updateLocalLibrary(scope, ChatAttachmentPaths::file(id), libraryEntry(attachment));
    // The deletion may have arrived while the entry was being written, after the erasure had
    // passed the library. The call without an entry takes the new one back.
    if ((self && self->m_deleted) || DeletedChatFiles::instance().contains(key)) {
        co_await updateLocalLibrary(scope, ChatAttachmentPaths::file(id));
        throw LocalMediaMissing();
    }
    // Reported last, when the file is present, its entry is written and no deletion was seen.
    acknowledgeLocalMedia(api, ChatAttachmentPaths::downloaded(id), scope);
    co_return file;
}

// Turns the outcome of fetchImage() into either bytes or a failure text, and touches the page
// after one common test that it still exists and still wants this answer.
QCoro::Task<> ChatFilePage::runLoad(quint64 generation, int page)
{
    QPointer<ChatFilePage> self(this);
    const QString scope = m_api->localMediaScope();
    std::optional<QByteArray> bytes;
    QString failure;
    try {
        bytes = co_await fetchImage(scope, page);
    } catch (const LocalMediaMissing &) {
        failure = unavailableText();
    } catch (const QuorvaneApiException &e) {
        // Status 410 means the file is gone at the server, so it reads like a file missing
        // locally: trying again would not bring it back.
        failure = e.status == 410 ? unavailableText() : quorvane::tr("No se pudo mostrar el archivo.");
    } catch (...) {
        failure = quorvane::tr("No se pudo mostrar el archivo.");
    }
    // The pointer is tested first, as m_loadGeneration is a member of the page.
    if (!self || generation != m_loadGeneration)
        co_return;
    // Completed before the deletion test, so a waiting removal goes on even if the message was
    // deleted during the load.
    m_loading = false;
    m_loadDone.complete(true);
    if (m_deleted)
        co_return;
    if (bytes)
        showImage(*bytes);
    else
        showFailure(failure);
}

// Decoding is bounded by viewerSide in both directions, which limits the memory a large photo
// takes. Bytes that do not decode end in the failure panel, with the previous pixmap left as it
// was.
void ChatFilePage::showImage(const QByteArray &bytes)
{
    const QPixmap pixmap = decodePhotoPixmap(
        bytes, QSize(ImageDecodeLimits::viewerSide, ImageDecodeLimits::viewerSide), Qt::KeepAspectRatio);
    if (pixmap.isNull()) {
        showFailure(quorvane::tr("No se pudo mostrar el archivo."));
        return;
    }
    m_pixmap = pixmap;
    m_image->setPixmap(m_pixmap.scaled(m_pixmap.size() * m_zoom, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_image->adjustSize();
    m_area->setCurrentWidget(m_imageScroll);
    emit imageShown();
}

void ChatFilePage::showFailure(const QString &text)
{
    m_failure->setText(text);
    m_area->setCurrentIndex(2);
    emit imageShown();
}

// Asks the server for the attachment's state and starts the erasure when its message is deleted.
// The page itself changes through the registry's signal, not here.
QCoro::Task<> ChatFilePage::checkMessageDeletion()
{
    // One check at a time: if an answer takes 7 seconds, the ticks at 3 and 6 seconds return here.
    if (!m_foreground || m_checking || m_deleted)
        co_return;
    QPointer<ChatFilePage> self(this);
    QuorvaneApi *api = m_api;
    const ChatAttachmentRecord attachment = m_attachment;
    m_checking = true;
    const QString scope = api->localMediaScope();
    try {
        const QJsonObject state = co_await api->get(ChatAttachmentPaths::state(m_id));
        // An answer that arrives after a change of session says nothing about the current scope's
        // files, so it erases nothing.
        if (self && api->localMediaScope() == scope && state.value(QStringLiteral("deleted")).toBool())
            co_await eraseDeletedChatFile(api, attachment);
    } catch (...) { }
    if (self)
        m_checking = false;
}

// The signal carries no key and comes for any erased attachment, so the page looks for its own.
// The key is added before the files go, so the notice appears before the erasure is finished.
void ChatFilePage::deletionChanged()
{
    if (m_deleted || !DeletedChatFiles::instance().contains(deletedChatFileKey(m_api, m_id)))
        return;
    if (m_timer)
        m_timer->stop();
    m_deleted = true;
    showDeleted();
}

// Makes the file present on the device first and then hands that stored file to the save step, so
// a copy already held can serve.
QCoro::Task<> ChatFilePage::download()
{
    if (m_busy)
        co_return;
    QPointer<ChatFilePage> self(this);
    QuorvaneApi *api = m_api;
    m_busy = true;
    refreshChrome();
    const QString scope = api->localMediaScope();
    std::optional<QString> failure;
    try {
        const QString stored
            = co_await localDocumentFile(api, ChatAttachmentPaths::file(m_id), attachmentAnswerKind(m_attachment));
        // Tested between fetching and saving, so a file whose message was deleted meanwhile is not
        // offered for saving.
        if (!self || self->m_deleted || api->localMediaScope() != scope)
            throw LocalMediaMissing();
        const QString filename = jsonText(m_attachment.value(QStringLiteral("filename")));
        const QString suggested = filename.isEmpty() ? quorvane::tr("Adjunto") : filename;
        // No path in the result means nothing was saved, and then no message is shown.
        const std::optional<QString> saved = co_await saveDownloadedFile(this, stored, suggested);
        if (saved && self)
            showTransientMessage(this, QFileInfo(*saved).fileName());
    } catch (const QuorvaneApiException &e) {
        failure = quorvane::tr("No se pudo guardar. {0}", ErrorText { e.message });
    } catch (const std::exception &e) {
        failure = quorvane::tr("No se pudo guardar. {0}", ErrorText { failureText(e) });
    }
    if (!self)
        co_return;
    if (failure)
        showTransientMessage(this, *failure);
    m_busy = false;
    refreshChrome();
}

QCoro::Task<> ChatFilePage::removeLocal()
{
    if (m_busy)
        co_return;
    QPointer<ChatFilePage> self(this);
    m_busy = true;
    refreshChrome();
    std::optional<QString> failure;
    bool removed = false;
    try {
        // A copy, so the wait stays with the load running now even if a later load() replaces the
        // member. Deleting before that load ends could let it store the file again.
        Completion<bool> done = m_loadDone;
        // Tasks are made apart from their waits (temporaries holding copies are destroyed twice inside a co_await).
        const std::function<QCoro::Task<>()> pending = [done]() {
            return [](Completion<bool> d) -> QCoro::Task<> { co_await d; }(done);
        };
        QCoro::Task<bool> removal = deleteChatAttachmentLocally(this, m_api, m_attachment, pending);
        removed = co_await std::move(removal);
    } catch (const QuorvaneApiException &e) {
        failure = quorvane::tr("No se pudo guardar. {0}", ErrorText { e.message });
    } catch (const std::exception &e) {
        failure = quorvane::tr("No se pudo guardar. {0}", ErrorText { failureText(e) });
    }
    if (!self)
        co_return;
    if (removed) {
        // Another page may have come on top during the waits, and pop() would then close that one.
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
            navigator->pop();
        co_return;
    }
    if (failure)
        showTransientMessage(this, *failure);
    m_busy = false;
    refreshChrome();
}

// Stores the PDF and its page images, then enters it in the library, and acknowledges it last.
// Each step runs after the previous one succeeded, so a partly stored document is neither listed
// nor acknowledged by this method.
QCoro::Task<> ChatFilePage::saveOffline()
{
    if (m_busy || !pdf())
        co_return;
    QPointer<ChatFilePage> self(this);
    QuorvaneApi *api = m_api;
    const QString id = m_id;
    const ChatAttachmentRecord attachment = m_attachment;
    const QString scope = api->localMediaScope();
    m_busy = true;
    m_progress = 0;
    refreshChrome();
    bool ok = false;
    try {
        const int count = pages();
        // Holds the guarded pointer instead of the page, since saving goes on after the page is
        // closed.
        const auto progress = [self](int done, int) {
            if (self) {
                self->m_progress = done;
                self->refreshChrome();
            }
        };
        const auto pagePath = [id](int n) { return ChatAttachmentPaths::page(id, n); };
        QCoro::Task<> saving = savePdfOffline(api, progress, ChatAttachmentPaths::file(id), pagePath, count);
        co_await std::move(saving);
        if (api->localMediaScope() != scope)
            throw LocalMediaStateError(QStringLiteral("Session changed"));
        if (!self || self->m_deleted)
            throw LocalMediaMissing();
        co_await updateLocalLibrary(scope, ChatAttachmentPaths::file(id), libraryEntry(attachment));
        // Repeated because writing the entry is itself a wait; a deletion seen now takes the entry
        // back.
        if (!self || self->m_deleted) {
            co_await updateLocalLibrary(scope, ChatAttachmentPaths::file(id));
            throw LocalMediaMissing();
        }
        acknowledgeLocalMedia(api, ChatAttachmentPaths::downloaded(id), scope);
        ok = true;
    } catch (...) { }
    if (!self)
        co_return;
    // Every failure gives the same retry message, as the exception is not kept.
    showTransientMessage(this,
        ok ? quorvane::tr("Disponible sin conexión")
           : quorvane::tr("No se pudo completar la descarga. Puedes reintentar."));
    m_busy = false;
    m_progress = -1;
    refreshChrome();
}

void ChatFilePage::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the viewer just when it is the current page; otherwise the key goes on to the
    // base class. Arrow keys turn pages of a PDF, while on a photo they too are passed on.
    if (event->key() == Qt::Key_Escape) {
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->isCurrent(this)) {
            navigator->pop();
            return;
        }
    }
    if (pdf() && !m_deleted && event->key() == Qt::Key_Left) {
        showPage(m_page - 1);
        return;
    }
    if (pdf() && !m_deleted && event->key() == Qt::Key_Right) {
        showPage(m_page + 1);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
