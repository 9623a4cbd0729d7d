/*
 * Lists a member's manual documents and opens one of them, or a new one, in a DeCAPage. Pushing a
 * page and waiting for it to close form one coroutine: ManualCartaButton::openList pushes the list
 * page and afterwards runs its reload callback, while ManualCartaPage::open pushes the document
 * page and then loads the list again. load() only stores the answer in members and rebuild() draws
 * the content from them, so a language change redraws without a new request. A widget can be
 * destroyed while its coroutine waits, so each coroutine checks a QPointer to its widget before
 * going on.
 */
#include "quorvane/documents/manual_carta_page.h"

#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/object_list.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/documents/deca_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/centred_column.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// Plain text format makes a message from the server appear literally instead of being read as rich
// text.
QLabel *text(const QString &value, const char *name)
{
    auto *label = plainLabel(value);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Reserved characters in the id cannot split the query: "a&b" becomes member_id=a%26b.
QString manualCartaListPath(const QString &memberId)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("member_id"), memberId);
    return QStringLiteral("/manual-deca?") + query.toString(QUrl::FullyEncoded);
}

ManualCartaPage::ManualCartaPage(QuorvaneApi *api, QString memberId, QWidget *parent)
    : QWidget(parent), m_api(api), m_memberId(std::move(memberId))
{
    setObjectName(QStringLiteral("manualCartaPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageBar bar = makePageBar(this, QStringLiteral("manualCarta"));
    m_title = bar.title;
    layout->addWidget(bar.widget);
    m_content = addCentredColumn(this, layout);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { rebuild(); });
    // rebuild() dereferences m_title and m_content, so both must be set by now. It draws the
    // progress bar first; load() then starts at once and runs on without being awaited.
    rebuild();
    load();
}

QCoro::Task<> ManualCartaPage::load()
{
    QPointer<ManualCartaPage> self(this);
    const QString path = manualCartaListPath(m_memberId);
    // If load 2 starts while load 1 waits, m_loads is 2 and the answer to load 1 is dropped, even
    // when it arrives last.
    const quint64 number = ++m_loads;
    QCoro::Task<ObjectListAnswer> request = fetchObjectList(m_api, path);
    ObjectListAnswer answer = co_await std::move(request);
    // Of overlapping loads only the newest is shown.
    if (!self || number != m_loads)
        co_return;
    // A success clears the old error. A failure leaves m_documents as it was, so the message
    // appears above the rows loaded earlier.
    m_error = answer.failure;
    if (!answer.failure)
        m_documents = answer.objects;
    // Nothing sets this back to true: the progress bar belongs to the first load, and later
    // reloads keep the current rows on screen until the answer comes.
    m_loading = false;
    rebuild();
}

QCoro::Task<> ManualCartaPage::open(std::optional<QJsonObject> document)
{
    QPointer<ManualCartaPage> self(this);
    std::optional<QString> rootId;
    if (document) {
        // With an empty root_id, rootId stays unset and the page gets the same arguments as for a
        // new document.
        const QString root = jsonText(document->value(QStringLiteral("root_id")));
        if (!root.isEmpty())
            rootId = root;
    }
    const std::optional<QString> member = m_memberId;
    auto *page = new DeCAPage(m_api, QJsonObject(), true, rootId, member);
    QCoro::Task<QVariant> pushed = Navigator::pushOver(this, page);
    co_await std::move(pushed);
    if (self)
        co_await load();
}

void ManualCartaPage::rebuild()
{
    m_title->setText(quorvane::tr("Documentos manuales"));
    // takeAt hands over the layout item but not its widget, so both are released here. deleteLater
    // keeps a button alive until the event loop runs again, in case its own click is still being
    // handled.
    while (QLayoutItem *item = m_content->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    auto *create = outlinedButton(new QPushButton(quorvane::tr("Generar carta de porte (DeCA)")));
    create->setObjectName(QStringLiteral("manualCartaNew"));
    create->setIcon(themedIcon(QStringLiteral("note_add"), AppTheme::primary));
    connect(create, &QPushButton::clicked, this, [this]() { open(std::nullopt); });
    m_content->addWidget(create, 0, Qt::AlignLeft);
    m_content->addWidget(text(
        quorvane::tr("Documento manual sin viaje registrado. Revisa todos los datos antes de emitirlo."),
        "manualCartaNotice"));
    if (m_loading) {
        auto *progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("manualCartaProgress"));
        // A range of 0 to 0 makes the bar a busy indicator without a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        m_content->addWidget(progress);
    }
    if (m_error) {
        QLabel *error = text(UiStrings::serverError(*m_error), "manualCartaError");
        error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
        m_content->addWidget(error);
    }
    for (const QJsonObject &document : std::as_const(m_documents)) {
        // The id stands in only for an absent or null reference; another value, even an empty
        // string, is used as the title.
        const QJsonValue reference = document.value(QStringLiteral("reference"));
        const QString title = reference.isUndefined() || reference.isNull()
            ? jsonText(document.value(QStringLiteral("id")))
            : jsonText(reference);
        const QString subtitle = shownDateTime(document.value(QStringLiteral("created_at"))) + QStringLiteral(" · ")
            + quorvane::tr("Versión {0}", jsonText(document.value(QStringLiteral("revision"))));
        auto *row = rowButton(new QPushButton(title + QStringLiteral("\n") + subtitle + QStringLiteral("   ›")));
        row->setObjectName(QStringLiteral("manualCartaRow"));
        row->setFlat(true);
        // The document is captured by value because a reload replaces m_documents.
        connect(row, &QPushButton::clicked, this, [this, document]() { open(document); });
        m_content->addWidget(new SoftCard(row, 4));
    }
    // Also emitted from the constructor's own rebuild, before a caller can have connected to it.
    emit rebuilt();
}

ManualCartaButton::ManualCartaButton(
    QuorvaneApi *api, QString memberId, std::function<QCoro::Task<>()> onReload, QWidget *parent)
    : QPushButton(parent), m_api(api), m_memberId(std::move(memberId)), m_onReload(std::move(onReload))
{
    setObjectName(QStringLiteral("manualCartaButton"));
    outlinedButton(this);
    setIcon(themedIcon(QStringLiteral("note_add"), AppTheme::primary));
    auto retitle = [this]() { setText(quorvane::tr("Generar carta de porte (DeCA)")); };
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, retitle);
    retitle();
    connect(this, &QPushButton::clicked, this, [this]() { openList(); });
}

QCoro::Task<> ManualCartaButton::openList()
{
    QPointer<ManualCartaButton> self(this);
    // Copied into the coroutine because the reload may destroy this button, and m_onReload with
    // it, while the callback is still running.
    auto onReload = m_onReload;
    QCoro::Task<QVariant> pushed = Navigator::pushOver(this, new ManualCartaPage(m_api, m_memberId));
    co_await std::move(pushed);
    if (self && onReload)
        co_await onReload();
}

} // namespace quorvane
