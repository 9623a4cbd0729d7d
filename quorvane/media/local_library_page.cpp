/*
 * Lists the documents stored on the device for one account and lets the user open, save or delete
 * them. reload() drives the screen: it shows the loading view, reads the entries, then shows
 * either rows or a message, and a successful open or removal ends by calling it again. Coroutines
 * may resume after the page is gone or the account has changed, so they hold a QPointer to the
 * page, and opening and removing compare the live scope with the one captured at construction. The
 * openers are statics shared by all pages, so they can be registered before a page exists.
 */
#include "quorvane/media/local_library_page.h"

#include "platform/dialogs.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/api/local_media_library.h"
#include "quorvane/media/offline_pdf_documents.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorvane {

namespace {

// Created empty on first use, so registration does not depend on the order in which statics are
// initialised.
LocalLibraryPage::EntryOpener &cartaOpener()
{
    static LocalLibraryPage::EntryOpener opener;
    return opener;
}

LocalLibraryPage::EntryOpener &chatOpener()
{
    static LocalLibraryPage::EntryOpener opener;
    return opener;
}

// Entries of other kinds, or with no kind, are left out of the list but stay in the stored
// library.
bool listedKind(const QString &kind)
{
    return kind == QLatin1String("carta") || kind == QLatin1String("chat") || kind == QLatin1String("export");
}

// The entry's "original" as text; an entry without one cannot be opened or removed.
QString originalOf(const QJsonObject &entry)
{
    // The check runs before the value is used as a storage key. Both callers run under a try block
    // of open() or remove(), so a malformed entry ends as their failure message.
    const QJsonValue value = entry.value(QStringLiteral("original"));
    if (!value.isString() || !value.toString().startsWith(QLatin1Char('/')))
        throw LocalMediaFormatError(QStringLiteral("Invalid local library entry"));
    return value.toString();
}

// A whole page count from a stored number: the fraction dropped, 1 when missing or unusable.
int wholePages(const QJsonValue &value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return 1;
    // Clamped while still a double, because converting an out-of-range double to int is undefined.
    // So 3.9 gives 3, -2 gives 0, and a huge number gives maxPdfPages.
    return int(std::clamp(std::trunc(value.toDouble()), 0.0, double(maxPdfPages)));
}

// Offers a copy of the stored file; a save ends with the saved file's name.
QCoro::Task<> saveStoredCopy(QWidget *context, QString scope, QJsonObject entry)
{
    const QString original = originalOf(entry);
    // The stored document is copied from its file, never read whole into memory.
    const std::optional<QString> stored = co_await localMediaFile(scope, original);
    if (!stored)
        throw LocalMediaMissing();
    const QJsonValue title = entry.value(QStringLiteral("title"));
    // This is only the proposed name: saveDownloadedFile cleans it before the dialog opens, so a
    // title with slashes or reserved characters does no harm here.
    const QString name
        = title.isString() && !title.toString().isEmpty() ? title.toString() : QStringLiteral("document.pdf");
    QPointer<QWidget> guard(context);
    const std::optional<QString> path = co_await saveDownloadedFile(context, *stored, name);
    if (path && guard)
        showTransientMessage(guard, QFileInfo(*path).fileName());
}

} // namespace

LocalLibraryPage::LocalLibraryPage(QuorvaneApi *client, QWidget *parent)
    : QWidget(parent), api(client), scope(client->localMediaScope())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageBar bar = makePageBar(this, QStringLiteral("localLibrary"));
    bar.title->setText(quorvane::tr("Archivos sin conexión"));
    layout->addWidget(bar.widget);

    // The order in which pages are added fixes their indexes: 0 loading, 1 message, 2 list.
    // showLoading, showMessage and showEntries select by these numbers, so a page inserted in
    // between would shift them.
    m_stack = new QStackedWidget(this);
    auto *loading = new QWidget(m_stack);
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *spinner = new QProgressBar(loading);
    // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(loading);

    m_message = plainLabel(m_stack);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_stack->addWidget(m_message);

    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget(scroll);
    m_list->setMaximumWidth(AppTheme::formMaxWidth);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setAlignment(Qt::AlignTop);
    // The scroll area stretches its direct widget to the full width. This wrapper takes the
    // stretch, so that m_list inside it can keep its maximum width.
    auto *centre = new QWidget(scroll);
    auto *centreLayout = new QHBoxLayout(centre);
    centreLayout->addWidget(m_list);
    scroll->setWidget(centre);
    m_stack->addWidget(scroll);

    layout->addWidget(m_stack, 1);
    // The texts on screen (the title bar, the list's note and rows, the empty or failure text) follow a change of
    // the interface language; row titles from the entries are left as they are unless they are table texts.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() {
        // The search is recursive, so it also reaches rows built later by showEntries and stack
        // pages that are not on top. The list is therefore retranslated without reading the
        // library again.
        for (QLabel *label : findChildren<QLabel *>())
            label->setText(UiStrings::owned(label->text()));
        for (QAbstractButton *button : findChildren<QAbstractButton *>()) {
            button->setText(UiStrings::owned(button->text()));
            button->setToolTip(plainToolTip(UiStrings::owned(button->toolTip())));
        }
    });
    // Started without being awaited, since a constructor cannot suspend. reload() catches read
    // errors itself, so none is lost with the dropped task.
    reload();
}

void LocalLibraryPage::setCartaOpener(EntryOpener opener)
{
    // Replaces the opener for pages already open as well, because open() looks it up at each
    // click.
    cartaOpener() = std::move(opener);
}

void LocalLibraryPage::setChatOpener(EntryOpener opener)
{
    chatOpener() = std::move(opener);
}

QString LocalLibraryPage::entryTitle(const QJsonObject &entry)
{
    // The kind is tested first, so a title stored in a "carta" entry is ignored.
    if (entry.value(QStringLiteral("kind")).toString() == QLatin1String("carta"))
        return quorvane::tr("Carta de porte");
    const QJsonValue title = entry.value(QStringLiteral("title"));
    if (title.isString() && !title.toString().isEmpty())
        return title.toString();
    return quorvane::tr("Documento");
}

void LocalLibraryPage::showLoading()
{
    m_stack->setCurrentIndex(0);
}

void LocalLibraryPage::showMessage(const QString &text)
{
    m_message->setText(text);
    m_stack->setCurrentIndex(1);
    // Emitted for the empty and failure texts too, so a listener hears about every read that
    // reaches the screen, not only those with rows.
    emit entriesShown();
}

void LocalLibraryPage::showEntries(const QList<QJsonObject> &entries)
{
    // takeAt() only detaches the item, which the caller then owns and deletes. The widget goes
    // through deleteLater(), because a click on that very row may have led here and its signal may
    // still be running.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    auto *note = plainLabel(quorvane::tr("Solo se muestran las copias guardadas en este dispositivo."), m_list);
    note->setWordWrap(true);
    m_rows->addWidget(note);
    for (const QJsonObject &entry : entries) {
        auto *row = new QWidget(m_list);
        row->setObjectName(QStringLiteral("local-library-row"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *openButton = rowButton(new QPushButton(
            themedIcon(QStringLiteral("download_for_offline"), AppTheme::textSecondary), entryTitle(entry), row));
        openButton->setFlat(true);
        auto *deleteButton = new QToolButton(row);
        deleteButton->setIcon(themedIcon(QStringLiteral("delete"), AppTheme::textPrimary));
        deleteButton->setToolTip(plainToolTip(quorvane::tr("Eliminar del dispositivo")));
        deleteButton->setAutoRaise(true);
        styleBarButton(deleteButton);
        rowLayout->addWidget(openButton, 1);
        rowLayout->addWidget(deleteButton);
        // The entry is captured by value and passed by value again, so it outlives both the list
        // it came from and the row, which a reload destroys while the coroutine may be suspended.
        connect(openButton, &QPushButton::clicked, this, [this, entry]() { open(entry); });
        connect(deleteButton, &QToolButton::clicked, this, [this, entry]() { remove(entry); });
        m_rows->addWidget(row);
    }
    m_stack->setCurrentIndex(2);
    emit entriesShown();
}

QCoro::Task<> LocalLibraryPage::reload()
{
    QPointer<LocalLibraryPage> self(this);
    // Each read takes a number. If reads 1 and 2 overlap and 1 ends last, it finds m_reads at 2
    // and leaves the screen to read 2, whichever of them failed.
    const quint64 read = ++m_reads;
    showLoading();
    QList<QJsonObject> entries;
    bool failed = false;
    try {
        entries = co_await readLocalLibrary(scope);
    } catch (...) {
        // Only a flag is set here, because the page may no longer exist; the check of self has to
        // come before a member is touched.
        failed = true;
    }
    // Only the latest read reaches the screen.
    if (!self || read != m_reads)
        co_return;
    if (failed) {
        showMessage(quorvane::tr("No se pudo mostrar el archivo."));
        co_return;
    }
    QList<QJsonObject> shown;
    for (const QJsonObject &entry : entries) {
        if (listedKind(entry.value(QStringLiteral("kind")).toString()))
            shown.append(entry);
    }
    if (shown.isEmpty())
        showMessage(quorvane::tr("No hay archivos guardados en este dispositivo."));
    else
        showEntries(shown);
}

QCoro::Task<> LocalLibraryPage::open(QJsonObject entry)
{
    // The session may have moved to another account while this page stayed open, and its entries
    // still belong to the earlier one.
    if (api->localMediaScope() != scope)
        co_return;
    QPointer<LocalLibraryPage> self(this);
    const QString kind = entry.value(QStringLiteral("kind")).toString();
    bool failed = false;
    try {
        // A "chat" entry matches only while an opener is registered; otherwise it falls through to
        // the last branch and is offered for saving, as an "export" is.
        if (kind == QLatin1String("chat") && chatOpener()) {
            co_await chatOpener()(this, api, entry);
        } else if (kind == QLatin1String("carta")) {
            // The transport documents register their preview; without it the document cannot be shown.
            if (!cartaOpener())
                throw LocalMediaMissing();
            co_await cartaOpener()(this, api, entry);
        } else {
            co_await saveStoredCopy(this, scope, entry);
        }
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed) {
        showTransientMessage(
            this, quorvane::tr("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo."));
        co_return;
    }
    // The opener or save dialog was awaited, so this runs after it has ended and picks up what
    // changed in the library meanwhile. A cancelled save also arrives here, since it is not a
    // failure.
    co_await reload();
}

QCoro::Task<> LocalLibraryPage::remove(QJsonObject entry)
{
    if (api->localMediaScope() != scope)
        co_return;
    QPointer<LocalLibraryPage> self(this);
    DialogSpec spec;
    spec.title = quorvane::tr("Eliminar del dispositivo");
    spec.buttons = { { quorvane::tr("Cancelar"), false, false }, { quorvane::tr("Eliminar"), true, true } };
    const QVariant answer = co_await showDialog(this, spec);
    // Only the answer true goes on; anything else, an invalid QVariant included, counts as a
    // refusal. The scope is compared again because the account may have changed while the dialog
    // was open.
    if (!self || answer != QVariant(true) || api->localMediaScope() != scope)
        co_return;

    // The page may be gone when a removal step ends: what the later steps need is copied first.
    const QString ownScope = scope;
    QuorvaneApi *const client = api;
    bool failed = false;
    try {
        // Read first, so that a malformed entry throws before anything is deleted.
        const QString original = originalOf(entry);
        const QString kind = entry.value(QStringLiteral("kind")).toString();
        // A missing attachment gives an empty object, whose content type matches nothing, so the
        // entry is treated as a single file.
        const QJsonObject attachment = entry.value(QStringLiteral("attachment")).toObject();
        // A saved document goes with its page images (and a transport document with its page count item).
        PdfPageEndpoint pageOf;
        std::optional<QString> info;
        int pages = 0;
        if (kind == QLatin1String("carta")) {
            pages = wholePages(entry.value(QStringLiteral("pages")));
            // Rebuilds the keys of the page images: for an original "/a/9", page 2 is
            // "/a/9/preview/2.png" and the page count item is "/a/9/preview-info". The string is
            // captured by value, so the function does not depend on the page.
            pageOf = [original](int n) {
                return original + QStringLiteral("/preview/") + QString::number(n) + QStringLiteral(".png");
            };
            info = original + QStringLiteral("/preview-info");
        } else if (kind == QLatin1String("chat")
            && attachment.value(QStringLiteral("content_type")).toString() == QLatin1String("application/pdf")) {
            pages = wholePages(attachment.value(QStringLiteral("pages")));
            // Page images sit beside the file, not below it, so the five characters of "/file" are
            // cut: "/c/7/file" gives "/c/7", and page 3 is "/c/7/pages/3". An original without
            // that ending is used whole.
            const QString base = original.endsWith(QLatin1String("/file")) ? original.chopped(5) : original;
            pageOf = [base](int n) { return base + QStringLiteral("/pages/") + QString::number(n); };
        }
        // pageOf stays empty for exports and for chat attachments that are not PDFs; those have
        // one stored file and no page images to delete.
        if (pageOf)
            co_await deletePdfOffline(client, original, pageOf, pages, info);
        else
            co_await deleteLocalMedia(ownScope, original);
        // Comes after the deletion, so if that throws the library is not updated and the entry can
        // be removed again.
        co_await updateLocalLibrary(ownScope, original);
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    // After a failure the rows are left as they are, without a new read, so the user can try again
    // from the same row.
    if (failed) {
        showTransientMessage(this, quorvane::tr("No se pudo completar la descarga. Puedes reintentar."));
        co_return;
    }
    co_await reload();
}

} // namespace quorvane
