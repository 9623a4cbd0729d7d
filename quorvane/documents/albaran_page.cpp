/*
 * Shows a trip card and its list of attached documents, rebuilt from a few fields whenever state
 * changes. Loading fetches the list, stores documents or a failure, and rebuilds the content. Row
 * buttons and menus start download or removal, which address a file by the same endpoint string,
 * so what one stores the other can delete. These operations are coroutines that can outlast the
 * widget, so each checks a guarded pointer after waiting and before touching the page again.
 */
#include "quorvane/documents/albaran_page.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/object_list.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/api/local_media_library.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/centred_column.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// A missing key and an explicit null both give an empty string, so callers need just isEmpty() to
// choose a fallback.
QString textOf(const QJsonObject &record, const char *key)
{
    const QJsonValue v = record.value(QLatin1String(key));
    return v.isUndefined() || v.isNull() ? QString() : jsonText(v);
}

// A pixelSize of 0 keeps the default font size. Plain text format matters because file names and
// trip fields come from data: a name holding "<b>" is shown literally instead of being read as
// markup.
QLabel *text(const QString &value, const char *name, int pixelSize = 0, bool bold = false)
{
    auto *label = plainLabel(value);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (pixelSize || bold) {
        QFont font = label->font();
        if (pixelSize)
            font.setPixelSize(pixelSize);
        font.setBold(bold);
        label->setFont(font);
    }
    return label;
}

} // namespace

// Encoding keeps the id inside one path segment: an id of "a/b" becomes "a%2Fb" and does not add a
// level.
QString albaranTripPath(const QJsonObject &trip)
{
    return QStringLiteral("/trips/") + ApiPath::segment(jsonText(trip.value(QStringLiteral("id"))));
}

// Besides being the request path, the result identifies the file in the local library. Changing
// its form would separate existing local copies from their documents.
QString tripDocumentEndpoint(const QJsonObject &trip, const QJsonObject &document)
{
    return albaranTripPath(trip) + QStringLiteral("/documents/")
        + ApiPath::segment(jsonText(document.value(QStringLiteral("id"))));
}

AlbaranPage::AlbaranPage(QuorvaneApi *api, QJsonObject trip, std::function<void()> onOpenDeca, QWidget *parent)
    : QWidget(parent), m_api(api), m_trip(std::move(trip)), m_onOpenDeca(std::move(onOpenDeca))
{
    setObjectName(QStringLiteral("albaranPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageBar bar = makePageBar(this, QStringLiteral("albaran"), [this]() { load(); });
    m_title = bar.title;
    layout->addWidget(bar.widget);
    m_content = addCentredColumn(this, layout);
    // A language change redraws from the stored state, without a new request.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { rebuild(); });
    // Drawn before the request, while m_loading still has its initial true, so the page opens with
    // the trip card and a progress bar.
    rebuild();
    load();
}

void AlbaranPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        load();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Fetches the document list and redraws. On failure the earlier documents stay in place, so the
// error line appears above the list that was already there.
QCoro::Task<> AlbaranPage::load()
{
    QPointer<AlbaranPage> self(this);
    const QString path = albaranTripPath(m_trip) + QStringLiteral("/documents");
    // Each call takes the next number. If F5 starts load 2 while load 1 is pending, the answer to
    // load 1 finds m_loads at 2 and is dropped, even when it arrives last.
    const quint64 number = ++m_loads;
    QCoro::Task<ObjectListAnswer> request = fetchObjectList(m_api, path);
    ObjectListAnswer answer = co_await std::move(request);
    // Of overlapping loads only the newest is shown.
    if (!self || number != m_loads)
        co_return;
    // The error line holds the last failure: a later success does not clear it.
    if (answer.failure)
        m_error = answer.failure;
    else
        m_documents = answer.objects;
    // Nothing sets this back to true, so the progress bar belongs to the first load; later reloads
    // keep the current list visible until the answer comes.
    m_loading = false;
    rebuild();
}

// Fetches the file through the local library, records it there and then offers it for saving. What
// the steps need from the page is copied first, because the page may be gone after a wait.
QCoro::Task<> AlbaranPage::download(QJsonObject document)
{
    QPointer<AlbaranPage> self(this);
    QuorvaneApi *api = m_api;
    const QString endpoint = tripDocumentEndpoint(m_trip, document);
    const QString filename = textOf(document, "filename");
    std::optional<QString> failure;
    try {
        const QString scope = api->localMediaScope();
        // A coroutine lambda reads its captures from the closure object, so the closure has to
        // live until the transfer ends. Holding it in a local of this coroutine ensures that.
        LocalMediaFileFetch fetch = [api, endpoint](QString target) -> QCoro::Task<> {
            co_await api->downloadProtectedFile(endpoint, target);
        };
        const QString file = co_await downloadLocalMediaFile(scope, endpoint, fetch);
        const std::optional<LocalMediaEntryRecord> entry = QJsonObject { { QStringLiteral("kind"), QStringLiteral("export") },
            { QStringLiteral("title"), filename.isEmpty() ? QStringLiteral("document.pdf") : filename } };
        // The entry is written before the check on the page, so a download finished after the page
        // closed is still recorded. Just the save dialog needs a living page.
        co_await updateLocalLibrary(scope, endpoint, entry);
        if (!self)
            co_return;
        const QString suggested = filename.isEmpty() ? QStringLiteral("documento.pdf") : filename;
        co_await saveDownloadedFile(this, file, suggested);
    } catch (const LocalMediaMissing &) {
        // Handlers are tried in order, so this specific one has to stand before the general one to
        // give its own message.
        failure = quorvane::tr("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo.");
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (self && failure) {
        m_error = failure;
        rebuild();
    }
}

// Removes the local copy after a confirmation. The document stays in the list, since the trip
// still has it and it can be downloaded again.
QCoro::Task<> AlbaranPage::remove(QJsonObject document)
{
    QPointer<AlbaranPage> self(this);
    DialogSpec spec;
    spec.title = quorvane::tr("Eliminar del dispositivo");
    spec.text = quorvane::tr("Se eliminará la copia de Quorvane de este dispositivo. El mensaje y las copias de otros "
                             "destinatarios no se eliminarán. Las copias exportadas se gestionan por separado.");
    spec.buttons = { { quorvane::tr("Cancelar"), false, false }, { quorvane::tr("Eliminar"), true, true } };
    QCoro::Task<QVariant> dialog = showDialog(this, std::move(spec));
    const QVariant answer = co_await std::move(dialog);
    // Only a boolean true confirms. An answer of another type, such as an invalid QVariant, counts
    // as a refusal.
    if (!self || answer.typeId() != QMetaType::Bool || !answer.toBool())
        co_return;
    QuorvaneApi *api = m_api;
    const QString endpoint = tripDocumentEndpoint(m_trip, document);
    std::optional<QString> failure;
    try {
        const QString scope = api->localMediaScope();
        // The file goes before the library update; if the deletion throws, the library is left as
        // it was.
        co_await deleteLocalMedia(scope, endpoint);
        co_await updateLocalLibrary(scope, endpoint);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!self)
        co_return;
    if (failure) {
        m_error = failure;
        rebuild();
        co_return;
    }
    showTransientMessage(this, quorvane::tr("Archivo eliminado del dispositivo"));
}

// The point is in the coordinates of the anchor, which lets the context click and the menu button
// share this method.
void AlbaranPage::showMenu(const QJsonObject &document, QWidget *anchor, const QPoint &at)
{
    auto *menu = new QMenu(this);
    // popup() returns at once and the page is the parent, so without this attribute closed menus
    // would pile up until the page is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The actions hold their own copy of the document, because a reload can replace the list while
    // the menu is open.
    menu->addAction(quorvane::tr("Descargar documento"), this, [this, document]() { download(document); });
    menu->addAction(quorvane::tr("Eliminar del dispositivo"), this, [this, document]() { remove(document); });
    menu->popup(anchor->mapToGlobal(at));
}

void AlbaranPage::rebuild()
{
    m_title->setText(quorvane::tr("Documentos del viaje"));
    // takeAt() hands over the layout item, which is deleted here. Its widget is deleted later,
    // because a download that fails before its first wait calls this method from inside the click
    // of a row button.
    while (QLayoutItem *item = m_content->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }

    auto *cardBox = new QWidget;
    auto *card = new QVBoxLayout(cardBox);
    card->setContentsMargins(0, 0, 0, 0);
    card->addWidget(text(quorvane::tr("Viaje {0}", textOf(m_trip, "reference")), "albaranTrip", 20, true));
    card->addWidget(text(
        textOf(m_trip, "origin") + QStringLiteral(" → ") + textOf(m_trip, "destination"), "albaranRoute"));
    card->addWidget(text(quorvane::tr("Carta de porte"), "albaranCartaHeading", 16, true));
    card->addWidget(text(quorvane::tr("Completa y verifica los datos del cargador, transportista y mercancía. Después "
                                      "podrás crear el PDF, verlo y mostrar su QR."),
        "albaranCartaText"));
    auto *deca = outlinedButton(new QPushButton(quorvane::tr("Crear / ver carta de porte")));
    deca->setObjectName(QStringLiteral("albaranOpenDeca"));
    deca->setIcon(themedIcon(QStringLiteral("description"), AppTheme::primary));
    // The callback may be empty, and calling an empty std::function throws.
    connect(deca, &QPushButton::clicked, this, [this]() {
        if (m_onOpenDeca)
            m_onOpenDeca();
    });
    card->addWidget(deca, 0, Qt::AlignLeft);
    m_content->addWidget(new SoftCard(cardBox));

    m_content->addWidget(text(quorvane::tr("Albaranes y documentos adjuntos"), "albaranHeading", 16, true));
    if (m_loading) {
        auto *progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("albaranProgress"));
        // An equal minimum and maximum of 0 makes Qt show a busy indicator without a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        m_content->addWidget(progress);
    }
    if (m_error) {
        QLabel *error = text(UiStrings::serverError(*m_error), "albaranError");
        error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
        m_content->addWidget(error);
    }
    // During the first load an empty list is not yet an answer, so the notice waits.
    if (m_documents.isEmpty() && !m_loading)
        m_content->addWidget(text(quorvane::tr("Todavía no hay documentos adjuntos."), "albaranEmpty"));
    // as_const keeps the loop from detaching the shared list. The handlers below copy the
    // document, since m_documents may be replaced while the row exists.
    for (const QJsonObject &document : std::as_const(m_documents)) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("albaranDocument"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        const QString filename = textOf(document, "filename");
        auto *open = rowButton(new QPushButton(filename.isEmpty() ? quorvane::tr("Documento") : filename));
        open->setObjectName(QStringLiteral("albaranDocumentOpen"));
        open->setIcon(themedIcon(QStringLiteral("draft"), AppTheme::textSecondary));
        open->setFlat(true);
        open->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(open, &QPushButton::clicked, this, [this, document]() { download(document); });
        connect(open, &QWidget::customContextMenuRequested, this,
            [this, document, open](const QPoint &at) { showMenu(document, open, at); });
        auto *more = new QToolButton;
        more->setObjectName(QStringLiteral("albaranDocumentMenu"));
        more->setIcon(themedIcon(QStringLiteral("more_vert"), AppTheme::textSecondary));
        more->setToolTip(plainToolTip(quorvane::tr("Más opciones")));
        more->setAccessibleName(quorvane::tr("Más opciones"));
        more->setAutoRaise(true);
        styleBarButton(more);
        // The point (0, height) is the lower left corner of the button, so the menu opens right
        // below it.
        connect(more, &QToolButton::clicked, this,
            [this, document, more]() { showMenu(document, more, QPoint(0, more->height())); });
        rowLayout->addWidget(open, 1);
        rowLayout->addWidget(more);
        m_content->addWidget(row);
    }
    // Emitted last, when the new widgets are all in the layout and listeners can find them.
    emit rebuilt();
}

} // namespace quorvane
