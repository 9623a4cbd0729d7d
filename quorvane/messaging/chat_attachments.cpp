/*
 * Shows a chat message's attachment as a tile and manages its copy on the device. The tile's look
 * follows from a few state fields: restore() fills them from the local library, open() downloads
 * the file and shows its page, and rebuild() turns them into widgets. Both coroutines keep a
 * QPointer to the tile, because it can be destroyed while they are suspended. The free functions
 * delete the file and, for a PDF, its stored pages, either after a confirmation or directly, with
 * the key recorded in a registry that signals the change.
 */
#include "quorvane/messaging/chat_attachments.h"

#include "platform/app_lifecycle.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/image_decoding.h"
#include "quorvane/api/local_media_library.h"
#include "quorvane/messaging/chat_file_page.h"
#include "quorvane/messaging/messaging_parts.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvane {

DeletedChatFiles &DeletedChatFiles::instance()
{
    static DeletedChatFiles registry;
    return registry;
}

// Keeps the keys ordered from oldest to newest. A repeated key moves to the end: with a, b, c
// held, adding a again gives b, c, a. Beyond maxKeys the oldest ones are dropped.
void DeletedChatFiles::add(const QString &key)
{
    QStringList copy = m_keys;
    copy.removeAll(key);
    copy.append(key);
    while (copy.size() > maxKeys)
        copy.removeFirst();
    // Stored before the signal, so a slot that reads the registry already finds the new key.
    m_keys = copy;
    emit changed();
}

// Built from both the current scope and the file endpoint, in the same way as the key
// eraseDeletedChatFile records, so the two can be compared.
QString deletedChatFileKey(QuorvaneApi *api, const QString &attachmentId)
{
    return mediaKey(api->localMediaScope(), ChatAttachmentPaths::file(attachmentId));
}

namespace {

// Does nothing for an attachment that is not a PDF. Pages count from 1, and a stored page count of
// 0 deletes none.
QCoro::Task<> deletePages(QString scope, ChatAttachmentRecord attachment)
{
    if (!ChatRules::isPdf(attachment))
        co_return;
    const QString id = ChatRules::attachmentId(attachment);
    const int pages = ChatRules::storedPages(attachment);
    for (int k = 1; k <= pages; ++k)
        co_await deleteLocalMedia(scope, ChatAttachmentPaths::page(id, k));
}

} // namespace

DialogSpec removalDialog()
{
    return messagingDialog(quorvane::tr("Eliminar del dispositivo"),
        quorvane::tr("Se eliminará la copia de Quorvane de este dispositivo. El mensaje y las copias de otros "
                     "destinatarios no se eliminarán. Las copias exportadas se gestionan por separado."),
        nullptr, { { quorvane::tr("Cancelar"), false, false }, { quorvane::tr("Eliminar"), true, true } });
}

// Deletes without asking. The scope is read once, before the first suspension, so every step works
// on the same account even if the session changes in between.
QCoro::Task<> eraseDeletedChatFile(QuorvaneApi *api, ChatAttachmentRecord attachment)
{
    const QString scope = api->localMediaScope();
    const QString id = ChatRules::attachmentId(attachment);
    // Recorded before the first wait, so listeners learn of the deletion before the library has
    // finished it.
    DeletedChatFiles::instance().add(mediaKey(scope, ChatAttachmentPaths::file(id)));
    co_await deleteLocalMedia(scope, ChatAttachmentPaths::file(id));
    co_await deletePages(scope, attachment);
    co_await updateLocalLibrary(scope, ChatAttachmentPaths::file(id));
}

QCoro::Task<bool> deleteChatAttachmentLocally(
    QWidget *context, QuorvaneApi *api, ChatAttachmentRecord attachment, std::function<QCoro::Task<>()> pending)
{
    const QVariant answer = co_await showDialog(context, removalDialog());
    // Only the answer true is consent; an invalid QVariant counts as a refusal and leaves the copy
    // in place.
    if (answer != QVariant(true))
        co_return false;
    // The caller's unfinished work is awaited before anything is deleted. Its failure is
    // swallowed, because the deletion goes ahead either way.
    if (pending) {
        try {
            co_await pending();
        } catch (...) { }
    }
    const QString scope = api->localMediaScope();
    const QString id = ChatRules::attachmentId(attachment);
    co_await deleteLocalMedia(scope, ChatAttachmentPaths::file(id));
    co_await updateLocalLibrary(scope, ChatAttachmentPaths::file(id));
    co_await deletePages(scope, attachment);
    co_return true;
}

// ---- Tile -----------------------------------------------------------------------------------------------------

ChatAttachmentView::ChatAttachmentView(
    QuorvaneApi *api, ChatAttachmentRecord attachment, std::function<void()> onLongPress, QWidget *parent)
    : QWidget(parent), m_api(api), m_attachment(std::move(attachment)), m_onLongPress(std::move(onLongPress))
{
    setObjectName(QStringLiteral("chatAttachment"));
    setCursor(Qt::PointingHandCursor);
    // Without a focus policy the tile would not get keyboard focus, and keyPressEvent could not
    // open the attachment.
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_thumbnail = plainLabel(this);
    // The size must match the 220 by 160 pixmap that rebuild() paints.
    m_thumbnail->setFixedSize(220, 160);
    layout->addWidget(m_thumbnail);
    m_row = new QWidget(this);
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(8, 6, 8, 6);
    auto *icon = plainLabel(m_row);
    icon->setPixmap(
        themedIcon(isPhoto() ? QStringLiteral("image") : QStringLiteral("picture_as_pdf"), AppTheme::textSecondary).pixmap(22, 22));
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    m_name = plainLabel(m_row);
    m_name->setObjectName(QStringLiteral("chatAttachmentName"));
    m_name->setWordWrap(true);
    texts->addWidget(m_name);
    m_removedText = plainLabel(m_row);
    m_removedText->setStyleSheet(QStringLiteral("color: #5B667A; font-size: 11px;"));
    texts->addWidget(m_removedText);
    row->addLayout(texts, 1);
    m_mark = plainLabel(m_row);
    m_mark->setObjectName(QStringLiteral("chatAttachmentMark"));
    row->addWidget(m_mark);
    layout->addWidget(m_row);

    m_pressTimer = new QTimer(this);
    m_pressTimer->setSingleShot(true);
    m_pressTimer->setInterval(600);
    // The flag is set even while the tile is busy or has no callback, so that releasing the button
    // after a long hold never counts as a click.
    connect(m_pressTimer, &QTimer::timeout, this, [this]() {
        m_longPressed = true;
        if (!m_busy && m_onLongPress)
            m_onLongPress();
    });
    // The library is read again on resume, since the stored copy may have changed since the tile
    // last looked.
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, [this]() { restore(); });
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &ChatAttachmentView::rebuild);
    // Gives the tile a first look from its default state; restore() corrects it once the library
    // has answered. Its task is not awaited here and runs on by itself.
    rebuild();
    restore();
}

AnswerKind attachmentAnswerKind(const ChatAttachmentRecord &attachment)
{
    return ChatRules::isPhoto(attachment) ? AnswerKind::Image : AnswerKind::Document;
}

// This endpoint identifies the file in the library for reading and downloading, and the deletion
// functions use the same one, so a copy they remove is the one restore() looks for.
QString ChatAttachmentView::endpoint() const
{
    return ChatAttachmentPaths::file(ChatRules::attachmentId(m_attachment));
}

bool ChatAttachmentView::isPhoto() const
{
    return ChatRules::isPhoto(m_attachment);
}

// Reads what the library knows of the file and shows it. On an error the previous state stays, and
// stateShown is emitted as long as the tile still exists.
QCoro::Task<> ChatAttachmentView::restore()
{
    QPointer<ChatAttachmentView> self(this);
    const QString scope = m_api->localMediaScope();
    const QString file = endpoint();
    try {
        // Only a picture's bytes are read, for its thumbnail; a document's copy is only looked for.
        std::optional<QByteArray> bytes;
        bool present = false;
        if (isPhoto()) {
            bytes = co_await readLocalMedia(scope, file);
            present = bytes.has_value();
        } else {
            const std::optional<QString> stored = co_await localMediaFile(scope, file);
            present = stored.has_value();
        }
        // The download history matters only when no copy is present: it tells a file that was
        // removed from one that was never downloaded.
        bool removed = false;
        if (!present)
            removed = co_await wasLocalMediaDownloaded(scope, file);
        // The tile may have been deleted during the waits above, so no member may be touched
        // before this check.
        if (!self)
            co_return;
        // The fields are assigned together, after the last wait, so that a rebuild in between
        // cannot show a mix of old and new state.
        m_bytes = bytes.value_or(QByteArray());
        m_stored = present;
        m_removed = removed;
        rebuild();
    } catch (...) { }
    if (self)
        emit stateShown();
}

// Downloads the file if needed, then opens its page. m_busy is set before the first suspension, so
// a second tap or key press returns at once.
QCoro::Task<> ChatAttachmentView::open()
{
    if (m_busy)
        co_return;
    QPointer<ChatAttachmentView> self(this);
    m_busy = true;
    rebuild();
    // Local copies, so the fetch lambdas do not reach into the tile after it may have been
    // destroyed.
    QuorvaneApi *api = m_api;
    const QString file = endpoint();
    std::optional<QString> failure;
    try {
        // The task is made apart from its wait: a temporary that holds copies (the fetch below) inside a co_await
        // expression is destroyed twice by this compiler, which released the file name's text too early.
        // A picture comes within the image cap and is kept for its thumbnail; a document streams to its file.
        QByteArray bytes;
        if (isPhoto()) {
            const std::function<QCoro::Task<QByteArray>()> fetch
                = [api, file]() { return api->getProtectedBytes(file, AnswerKind::Image); };
            QCoro::Task<QByteArray> download = downloadLocalMedia(api->localMediaScope(), file, fetch);
            bytes = co_await std::move(download);
        } else {
            const LocalMediaFileFetch fetch = [api, file](QString target) -> QCoro::Task<> {
                co_await api->downloadProtectedFile(file, target, AnswerKind::Document);
            };
            QCoro::Task<QString> download = downloadLocalMediaFile(api->localMediaScope(), file, fetch);
            co_await std::move(download);
        }
        if (!self)
            co_return;
        m_bytes = bytes;
        m_stored = true;
        // m_busy is still set here, so the tile keeps its busy mark until the coroutine reaches
        // its end.
        rebuild();
        co_await Navigator::pushOver(this, new ChatFilePage(api, m_attachment));
        if (!self)
            co_return;
        // The file may have been deleted while the page was open, so the state is read again.
        co_await restore();
    } catch (const LocalMediaMissing &) {
        failure = quorvane::tr("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo.");
    } catch (const QuorvaneApiException &e) {
        // A 410 answer gets the same text as LocalMediaMissing, because asking the sender again is
        // the remedy in both cases. The general handler stays last, since handlers are tried in
        // order.
        failure = e.status == 410
            ? quorvane::tr("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo.")
            : quorvane::tr("No se pudo guardar. {0}", ErrorText { e.message });
    } catch (const std::exception &e) {
        failure = quorvane::tr("No se pudo guardar. {0}", ErrorText { failureText(e) });
    }
    // Success and failure meet here. The earlier returns happen only once the tile is gone, so a
    // living tile always gets its busy flag cleared.
    if (!self)
        co_return;
    if (failure)
        showTransientMessage(this, *failure);
    m_busy = false;
    rebuild();
}

// Derives the whole look from the state fields and waits for nothing, so it can run after any
// change of state or language.
void ChatAttachmentView::rebuild()
{
    const QString filename = jsonText(m_attachment.value(QStringLiteral("filename")));
    const bool thumbnail = isPhoto() && !m_bytes.isEmpty();
    if (thumbnail) {
        const QImage image = decodePhoto(m_bytes, QSize(220, 160), Qt::KeepAspectRatioByExpanding);
        QPixmap target(220, 160);
        // A new pixmap has undefined contents; the fill keeps the corners outside the rounded clip
        // transparent.
        target.fill(Qt::transparent);
        if (!image.isNull()) {
            QPainter painter(&target);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(0, 0, 220, 160), 9, 9);
            painter.setClipPath(clip);
            // Scales until both sides cover the tile, then centres the image and lets the overhang
            // be cut. An image of 400 by 200 becomes 320 by 160 and is drawn at x = -50, losing 50
            // pixels on each side.
            const QImage scaled = image.scaled(220, 160, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            painter.drawImage(QPoint((220 - scaled.width()) / 2, (160 - scaled.height()) / 2), scaled);
        }
        m_thumbnail->setPixmap(target);
    }
    m_thumbnail->setVisible(thumbnail);
    m_row->setVisible(!thumbnail);
    m_name->setText(filename.isEmpty() ? quorvane::tr("Adjunto") : filename);
    m_removedText->setText(quorvane::tr("Archivo eliminado del dispositivo"));
    m_removedText->setVisible(m_removed);
    QString mark = QStringLiteral("download");
    QString markName = QStringLiteral("download");
    // The order decides the mark: busy hides everything else, removed comes before stored, and the
    // download mark remains for a file with neither state.
    if (m_busy) {
        mark = QStringLiteral("hourglass_empty");
        markName = QStringLiteral("busy");
    } else if (m_removed) {
        mark = QStringLiteral("error");
        markName = QStringLiteral("removed");
    } else if (m_stored) {
        mark = QStringLiteral("open_in_full");
        markName = QStringLiteral("open");
    }
    m_mark->setPixmap(themedIcon(mark, AppTheme::textSecondary).pixmap(16, 16));
    // Names the state apart from the icon, in words that do not change with the language.
    m_mark->setProperty("mark", markName);
    // Taken from the name label even while the thumbnail hides it, so a picture is still announced
    // by its file name.
    setAccessibleName(m_name->text());
}

void ChatAttachmentView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_longPressed = false;
        m_pressTimer->start();
    }
    event->accept();
}

void ChatAttachmentView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A press of 200 ms finds the timer running and counts as a click; after 700 ms it has fired
    // and the press was long. A release without a press here finds it stopped and is ignored too.
    const bool wasLong = m_longPressed || !m_pressTimer->isActive();
    m_pressTimer->stop();
    // Releasing outside the tile cancels the click.
    if (!wasLong && rect().contains(event->position().toPoint()) && !m_busy) {
        emit clicked();
        open();
    }
    event->accept();
}

// Gives a context menu request the same action as a long press, without waiting for the press
// timer.
void ChatAttachmentView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_busy && m_onLongPress)
        m_onLongPress();
    event->accept();
}

void ChatAttachmentView::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && !m_busy) {
        emit clicked();
        open();
        return;
    }
    // Other keys, and the opening keys while the tile is busy, go to the base class, which leaves
    // them to the parent widget.
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
