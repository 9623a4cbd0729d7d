/*
 * Shows the DeCA documents of a trip, or of a manual document without one, and leads to their PDF,
 * QR code and issue form. refresh() loads the list, then compares the draft with the first
 * document's data, and leaves the results in members such as m_documents, m_error and
 * m_profileChanged. rebuild() discards the content and makes it again from those members, so a
 * change of state reaches the screen through it. The requests are coroutines: after a wait they
 * test a guarded pointer to the page, and refresh() also a running number, so that late answers
 * are dropped.
 */
#include "quorvane/documents/deca_page.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/url_launcher.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <qrencode.h>

#include <algorithm>

namespace quorvane {

namespace {

// One opener shared by all pages. As a static inside the function it is created on first use, so
// it can be set at any point of the program's start. While it is empty, the cards have no view
// button.
DeCAPage::PreviewOpener &previewOpener()
{
    static DeCAPage::PreviewOpener opener;
    return opener;
}

QLabel *wrapped(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *label = plainLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    return label;
}

QLabel *bold(const QString &objectName, const QString &text, QWidget *parent)
{
    QLabel *label = wrapped(objectName, text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QPushButton *button(const QString &objectName, const QString &text, QWidget *parent, bool flat = true)
{
    auto *b = outlinedButton(new QPushButton(text, parent));
    b->setObjectName(objectName);
    b->setFlat(flat);
    return b;
}

// Hands the new card's layout back through column. rebuild passes the same pointer for each card,
// so widgets added afterwards land in the newest one; adding them also moves them from their first
// parent into the card.
SoftCard *card(QWidget *parent, QVBoxLayout *&column)
{
    auto *inner = new QWidget;
    column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    return new SoftCard(inner, 15, parent);
}

// The QR code of a text as a pixmap, four modules of quiet zone around it.
QPixmap qrPixmap(const QString &text, int modulePixels = 6)
{
    const QByteArray data = text.toUtf8();
    // Version 0 lets the library pick the smallest code that holds the bytes. It returns null when
    // it cannot encode them, for instance when they are too many, and the caller then gets a null
    // pixmap.
    QRcode *code = QRcode_encodeData(
        int(data.size()), reinterpret_cast<const unsigned char *>(data.constData()), 0, QR_ECLEVEL_M);
    if (!code)
        return {};
    const int quiet = 4;
    // The smallest code is 21 modules wide: with 4 quiet modules on both sides and 6 pixels each,
    // (21 + 8) * 6 = 174 pixels.
    const int side = (code->width + 2 * quiet) * modulePixels;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect(
                    (x + quiet) * modulePixels, (y + quiet) * modulePixels, modulePixels, modulePixels, Qt::black);
    QRcode_free(code);
    return pixmap;
}

// The QR code drawn as large as its place allows, up to its natural size and never below a size that
// still scans: in a short window the sheet shrinks the code rather than running past the window's bottom.
class QrView : public QWidget
{
public:
    QrView(QPixmap pixmap, QWidget *parent)
        : QWidget(parent),
          m_pixmap(std::move(pixmap))
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    QSize sizeHint() const override { return m_pixmap.size(); }
    QSize minimumSizeHint() const override
    {
        // A pixmap narrower than the minimum sets the limit itself, so the code is not enlarged. A
        // null pixmap gives 0.
        const int side = std::min(minimumSide, m_pixmap.width());
        return { side, side };
    }
    // The smallest of the three keeps the code square and never above its natural size: a place of
    // 400 by 160 with a pixmap of 174 gives 160.
    int drawnSide() const { return std::min({ width(), height(), m_pixmap.width() }); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_pixmap.isNull())
            return;
        const int side = drawnSide();
        QPainter painter(this);
        // Centres the square: with a width of 400 and a side of 160 it starts at x = 120.
        painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), m_pixmap);
    }

private:
    static constexpr int minimumSide = 150;
    QPixmap m_pixmap;
};

} // namespace

// Pages already on screen show or drop their view button at their next rebuild. A click asks for
// the opener again, so it uses the one set last.
void DeCAPage::setPreviewOpener(PreviewOpener opener)
{
    previewOpener() = std::move(opener);
}

// Creates the parts that stay for the page's life: the bar, the progress line and an empty
// scrolled column. The cards come from rebuild, which needs m_title, m_progress and m_content, so
// it has to be called after them.
DeCAPage::DeCAPage(QuorvaneApi *api, QJsonObject trip, bool manual, std::optional<QString> rootId,
    std::optional<QString> memberId, QWidget *parent)
    : QWidget(parent),
      api(api),
      trip(std::move(trip)),
      manual(manual),
      memberId(std::move(memberId)),
      m_rootId(std::move(rootId))
{
    setObjectName(QStringLiteral("deCAPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageBar bar = makePageBar(this, QStringLiteral("deca"), [this]() { refresh(); });
    bar.back->setObjectName(QStringLiteral("deca-back"));
    bar.reload->setObjectName(QStringLiteral("deca-refresh"));
    m_title = bar.title;
    layout->addWidget(bar.widget);
    m_progress = new QProgressBar(this);
    // An empty range makes Qt show a running bar without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(16, 8, 16, 16);
    m_content->setSpacing(12);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    // The texts of the title and the cards are looked up during rebuild, so running it again is
    // enough to translate them.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { rebuild(); });
    rebuild();
    refresh();
}

// Built anew on each call, because m_rootId changes when a manual document is first issued.
// Coroutines take their copy before waiting and so keep to one set of paths.
DecaPaths DeCAPage::paths() const
{
    return DecaPaths { manual, jsonText(trip.value(QStringLiteral("id"))), m_rootId, memberId };
}

void DeCAPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        refresh();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The text stays on the page through later rebuilds until the next refresh clears it.
void DeCAPage::setError(const QString &text)
{
    m_error = text;
    rebuild();
}

// Set by the form around its request. The rebuild renews the enabled state of the button for
// another shipment; the create button tests m_busy when clicked.
void DeCAPage::setBusy(bool busy)
{
    m_busy = busy;
    rebuild();
}

// Loads in two stages: first the list, which is shown at once, then the comparison behind the
// banner about a changed profile. Failures end up in m_error and do not leave this method.
QCoro::Task<> DeCAPage::refresh()
{
    QPointer<DeCAPage> guard(this);
    // Numbers the refreshes so that the newest wins. If number 5 starts while 4 is waiting, the
    // answers of 4 no longer match m_refreshes and are ignored, and 5 alone ends the loading
    // state.
    const quint64 number = ++m_refreshes;
    m_loading = true;
    m_error.reset();
    rebuild();
    const DecaPaths paths = this->paths();
    QuorvaneApi *const client = api;
    try {
        QJsonArray list;
        const QString base = paths.base();
        // Without a list to ask for, no request is sent and the page ends up with no documents.
        if (paths.hasList())
            list = co_await client->getList(base);
        if (!guard)
            co_return;
        if (number == m_refreshes) {
            m_documents.clear();
            // Entries that are not objects are dropped, so the rest of the page can rely on
            // objects.
            for (const QJsonValue &value : list)
                if (value.isObject())
                    m_documents.append(value.toObject());
            // Puts the documents on screen before the two further requests; the progress line
            // keeps running, as m_loading is still set.
            rebuild();
        }
        // The first document stands for the whole list in the comparison.
        if (number == m_refreshes && !m_documents.isEmpty()) {
            const QString firstId = jsonText(m_documents.first().value(QStringLiteral("id")));
            // Has its own handler so that a failed comparison does not put an error on a page
            // whose list has loaded.
            try {
                const QString draftPath = paths.draftPath();
                const QString dataPath = paths.documentPath(firstId) + QStringLiteral("/data");
                const QJsonObject draft = co_await client->get(draftPath);
                const QJsonObject data = co_await client->get(dataPath);
                if (guard && number == m_refreshes && draft.value(QStringLiteral("fields")).isObject()
                    && data.value(QStringLiteral("fields")).isObject())
                    m_profileChanged = decaProfileChanged(draft.value(QStringLiteral("fields")).toObject(),
                        data.value(QStringLiteral("fields")).toObject());
            } catch (const std::exception &) {
                // The banner keeps its last state.
            }
        }
    } catch (const std::exception &failure) {
        if (guard && number == m_refreshes)
            m_error = failureText(failure);
    }
    // An older refresh must not end the loading state while a newer one is still waiting.
    if (guard && number == m_refreshes) {
        m_loading = false;
        rebuild();
    }
}

// Makes the whole content again from the members, without any request of its own. Pointers to
// widgets of an earlier build must not be kept, as those widgets are discarded here.
void DeCAPage::rebuild()
{
    m_title->setText(quorvane::tr("Carta de porte"));
    m_progress->setVisible(m_loading);
    // Taking an item out of the layout deletes neither the item nor its widget. The widget goes
    // later, since rebuild can be running inside the click of one of these buttons, as with the
    // history button. The stretch at the end has no widget.
    while (QLayoutItem *item = m_content->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    QWidget *host = m_content->parentWidget();
    QVBoxLayout *column = nullptr;

    SoftCard *info = card(host, column);
    column->addWidget(bold(
        QStringLiteral("deca-info-title"), quorvane::tr("Documento de control administrativo español (DeCA)"), host));
    column->addWidget(wrapped(QStringLiteral("deca-info-text"),
        quorvane::tr("Crea la carta de porte con los datos de la carga, camión, origen y destino. El PDF llevará su QR "
                     "incorporado. El DeCA administrativo no acredita firma e-CMR ni certificación eFTI."),
        host));
    m_content->addWidget(info);

    if (m_profileChanged) {
        SoftCard *banner = card(host, column);
        banner->setObjectName(QStringLiteral("deca-profile-changed"));
        QLabel *warning = wrapped(QStringLiteral("deca-profile-warning"),
            quorvane::tr("Los datos del perfil o empresa han cambiado. Crea una nueva versión; el documento emitido "
                         "conserva sus datos originales."),
            host);
        warning->setStyleSheet(QStringLiteral("color: #E64A19;"));
        column->addWidget(warning);
        QPushButton *again = button(QStringLiteral("deca-profile-new-version"), quorvane::tr("Nueva versión"), host);
        // "principal" is also the reference the create button uses, so a page without documents
        // leads to the same shipment from both places.
        const QString ref = m_documents.isEmpty() ? QStringLiteral("principal") : decaShipmentKey(m_documents.first());
        connect(again, &QPushButton::clicked, this, [this, ref]() { showIssueForm(ref); });
        column->addWidget(again, 0, Qt::AlignLeft);
        m_content->addWidget(banner);
    }

    if (m_error) {
        QLabel *error = wrapped(QStringLiteral("deca-error"), UiStrings::serverError(*m_error), host);
        error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
        m_content->addWidget(error);
    }

    const DecaVersionSplit split = splitDecaVersions([this]() {
        QJsonArray list;
        for (const QJsonObject &version : m_documents)
            list.append(version);
        return list;
    }());
    for (const QJsonObject &version : split.current) {
        SoftCard *current = card(host, column);
        current->setObjectName(QStringLiteral("deca-current"));
        QLabel *mark = bold(QStringLiteral("deca-current-title"),
            quorvane::tr("DeCA ACTUAL · PARA INSPECCIÓN"), host);
        mark->setStyleSheet(QStringLiteral("color: #2E7D32;"));
        column->addWidget(mark);
        column->addWidget(
            wrapped(QStringLiteral("deca-shipment"), quorvane::tr("Envío: {0}", decaShipmentKey(version)), host));
        column->addWidget(wrapped(QStringLiteral("deca-revision"),
            quorvane::tr("Versión {0} · PDF administrativo con QR exclusivo",
                jsonText(version.value(QStringLiteral("revision")))),
            host));
        QLabel *note = wrapped(QStringLiteral("deca-qr-note"),
            quorvane::tr("El QR está incluido en el PDF de esta carta de porte. Al escanearlo puedes ver el documento "
                         "online y descargarlo si lo necesitas."),
            host);
        note->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
        column->addWidget(note);
        if (previewOpener()) {
            QPushButton *view = button(QStringLiteral("deca-view"), quorvane::tr("Ver carta de porte"), host, false);
            // The version is captured by value, because a refresh can replace m_documents while
            // the button is still there. The other buttons of the card do the same.
            connect(view, &QPushButton::clicked, this, [this, version]() {
                const QString id = jsonText(version.value(QStringLiteral("id")));
                const DecaPaths paths = this->paths();
                // A manual document has no trip to be found by, so its full path goes along; for a
                // trip the ids are enough.
                previewOpener()(this, api, jsonText(trip.value(QStringLiteral("id"))), id,
                    manual ? std::optional<QString>(paths.documentPath(id)) : std::nullopt);
            });
            column->addWidget(view);
        }
        auto *actions = new QHBoxLayout;
        QPushButton *download = button(QStringLiteral("deca-download"), quorvane::tr("Descargar PDF"), host);
        connect(download, &QPushButton::clicked, this, [this, version]() { downloadPdf(version); });
        QPushButton *qr = button(QStringLiteral("deca-show-qr"), quorvane::tr("Mostrar solo el QR"), host);
        connect(qr, &QPushButton::clicked, this, [this, version]() { showQR(version); });
        QPushButton *revise
            = button(QStringLiteral("deca-new-version"), quorvane::tr("Nueva versión para este envío"), host);
        const QString ref = decaShipmentKey(version);
        connect(revise, &QPushButton::clicked, this, [this, ref]() { showIssueForm(ref); });
        actions->addWidget(download);
        actions->addWidget(qr);
        actions->addWidget(revise);
        actions->addStretch(1);
        column->addLayout(actions);
        m_content->addWidget(current);
    }

    if (!split.previous.isEmpty()) {
        QPushButton *history = button(QStringLiteral("deca-history"),
            m_showHistory ? quorvane::tr("Ocultar versiones históricas")
                          : quorvane::tr("Historial · {0} versiones antiguas", QString::number(split.previous.size())),
            host, false);
        // The flag is a member, so the history stays open or closed through later rebuilds.
        connect(history, &QPushButton::clicked, this, [this]() {
            m_showHistory = !m_showHistory;
            rebuild();
        });
        m_content->addWidget(history);
        if (m_showHistory) {
            for (const QJsonObject &version : split.previous) {
                SoftCard *old = card(host, column);
                old->setObjectName(QStringLiteral("deca-previous"));
                QPushButton *open = button(QStringLiteral("deca-previous-open"),
                    quorvane::tr("Envío {0} · Versión {1}", jsonText(version.value(QStringLiteral("shipment_ref"))),
                        jsonText(version.value(QStringLiteral("revision")))),
                    host);
                connect(open, &QPushButton::clicked, this, [this, version]() { showQR(version); });
                column->addWidget(open, 0, Qt::AlignLeft);
                column->addWidget(wrapped(QStringLiteral("deca-previous-note"),
                    quorvane::tr("Documento histórico · no presentarlo como el DeCA actual."), host));
                m_content->addWidget(old);
            }
        }
    }

    // Waits for the end of loading, so the text does not claim that no document exists while the
    // list is still on its way.
    if (m_documents.isEmpty() && !m_loading) {
        SoftCard *empty = card(host, column);
        empty->setObjectName(QStringLiteral("deca-empty"));
        column->addWidget(wrapped(QStringLiteral("deca-empty-text"),
            manual ? quorvane::tr("Documento manual sin viaje registrado. Revisa todos los datos antes de emitirlo.")
                   : quorvane::tr("Todavía no existe un DeCA para este viaje. Puede generarla el conductor asignado, "
                                  "autónomo o tráfico antes de salir."),
            host));
        m_content->addWidget(empty);
    }
    // With no documents the first one is offered. After that, a trip can get documents for further
    // shipments, whereas a manual page offers new versions of what it has.
    if (m_documents.isEmpty()) {
        QPushButton *create = button(QStringLiteral("deca-create"), quorvane::tr("Crear carta de porte"), host, false);
        connect(create, &QPushButton::clicked, this, [this]() {
            if (!m_busy)
                showIssueForm(QStringLiteral("principal"));
        });
        m_content->addWidget(create);
    } else if (!manual) {
        QPushButton *other
            = button(QStringLiteral("deca-other-shipment"), quorvane::tr("Crear carta para otro envío"), host, false);
        other->setEnabled(!m_busy);
        connect(other, &QPushButton::clicked, this, [this]() { createShipmentDocument(); });
        m_content->addWidget(other);
    }
    // Takes up the spare height so that the cards stay together at the top.
    m_content->addStretch(1);
    // Emitted last, when listeners can find the complete content.
    emit rebuilt();
}

// The version is a copy held by the coroutine, so it stays valid through the wait even if the
// button that passed it is gone.
QCoro::Task<> DeCAPage::downloadPdf(QJsonObject version)
{
    QPointer<DeCAPage> guard(this);
    const QString path = paths().documentPath(jsonText(version.value(QStringLiteral("id"))));
    // Revision 3 is offered as "Carta-de-porte-v3.pdf".
    const QString name
        = QStringLiteral("Carta-de-porte-v%1.pdf").arg(jsonText(version.value(QStringLiteral("revision"))));
    try {
        co_await saveProtectedDownload(this, api, path, name);
    } catch (const std::exception &failure) {
        if (guard)
            setError(failureText(failure));
    }
}

// Shows the code and its link in a bottom sheet, for current and earlier versions alike. A version
// that decaQrShown turns down opens nothing and gives no message.
QCoro::Task<> DeCAPage::showQR(QJsonObject version)
{
    if (!decaQrShown(version))
        co_return;
    const QString target = decaQrTarget(version);
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("deca-qr-sheet"));
    QVBoxLayout *column = sheetColumn(sheet);
    column->addWidget(
        sheetTitle(quorvane::tr("DeCA · Versión {0}", jsonText(version.value(QStringLiteral("revision"))))));
    auto *image = new QrView(qrPixmap(target), sheet);
    image->setObjectName(QStringLiteral("deca-qr-image"));
    column->addWidget(image, 1);
    QLabel *line = textLine(QStringLiteral("deca-qr-caption"), quorvane::tr("QR de inspección · Ver documento online"));
    line->setAlignment(Qt::AlignCenter);
    column->addWidget(line);
    QPushButton *open = button(QStringLiteral("deca-qr-open"), quorvane::tr("Ver documento online"), sheet, false);
    QPointer<DeCAPage> guard(this);
    // The connection ends with the sheet, while the page is guarded separately because the failure
    // is reported there and not in the sheet.
    connect(open, &QPushButton::clicked, sheet, [guard, target]() {
        if (!UrlLauncher::open(QUrl(target)) && guard)
            guard->setError(quorvane::tr("No se pudo abrir el enlace."));
    });
    column->addWidget(open);
    co_await showBottomSheet(this, sheet);
}

// Asks for the reference of another shipment and opens the form for it. A cancelled dialog or a
// blank reference ends without a message; one already in use is reported on the page.
QCoro::Task<> DeCAPage::createShipmentDocument()
{
    QPointer<DeCAPage> guard(this);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(wrapped(QStringLiteral("deca-shipment-help"),
        quorvane::tr("Cada envío puede necesitar su propio DeCA. Usa una referencia única del envío, no el número de "
                     "parada."),
        content));
    auto *field = new QLineEdit(content);
    field->setObjectName(QStringLiteral("deca-shipment-ref"));
    // The field's name stays above it while it holds text.
    QLabel *caption = plainLabel(quorvane::tr("Referencia de envío / expedición"), content);
    caption->setObjectName(QStringLiteral("deca-shipment-ref-caption"));
    caption->setBuddy(field);
    field->setAccessibleName(caption->text());
    column->addWidget(caption);
    column->addWidget(field);
    QPointer<QLineEdit> reference(field);
    DialogSpec spec;
    spec.title = quorvane::tr("Nuevo envío de mercancías");
    spec.content = content;
    spec.buttons = { DialogButton { quorvane::tr("Cancelar"), QVariant() },
        DialogButton { quorvane::tr("Continuar"), true, true } };
    // The field's text is read when "Continuar" closes the dialog, before the content goes.
    QString typed;
    // Capturing by reference works because typed lives in the coroutine's frame, which is kept
    // while the dialog is awaited. The field is the connection's context, so no call comes after
    // it is destroyed.
    connect(field, &QLineEdit::textChanged, field, [&typed](const QString &text) { typed = text; });
    const QVariant result = co_await showDialog(this, spec);
    // "Cancelar" returns an empty variant, which reads as false, and "Continuar" returns true.
    if (!guard || !result.toBool())
        co_return;
    const QString ref = typed.trimmed();
    if (ref.isEmpty())
        co_return;
    // showIssueForm treats a known reference as a revision, so a repeated one is stopped here. The
    // reference is trimmed first, so " A-12 " matches "A-12", but upper and lower case differ.
    // Versions without a reference are passed over.
    for (const QJsonObject &version : m_documents) {
        const QJsonValue existing = version.value(QStringLiteral("shipment_ref"));
        if (!existing.isUndefined() && !existing.isNull() && jsonText(existing) == ref) {
            setError(quorvane::tr("Ese envío ya existe. Edita su versión actual."));
            co_return;
        }
    }
    co_await showIssueForm(ref);
}

} // namespace quorvane
