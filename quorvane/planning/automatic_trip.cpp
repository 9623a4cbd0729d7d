/*
 * Turns a loading order, given as a photo or PDF, into a trip that the user reviews before it is
 * saved. choose() passes the picked file to read(), which uploads it for a preview and keeps the
 * resulting candidates together with the file itself. select() switches between candidates;
 * review() opens the planner with the current one and, once a trip comes back, attaches the
 * original file to it. m_busy keeps a second reading from starting while one runs, and render()
 * draws the page from these fields. Because the page can be closed during a wait, each coroutine
 * holds a guarded pointer to it.
 */
#include "quorvane/planning/automatic_trip.h"

#include "quorvane/ui/zoomable_image.h"

#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/media/image_decoding.h"
#include "quorvane/planning/planning_parts.h"
#include "quorvane/planning/trip_planner_page.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/page_bar.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

QString textOf(const QJsonObject &record, const char *key)
{
    return jsonText(record.value(QLatin1String(key)));
}

QLabel *wrapped(const QString &text, bool bold = false, bool warning = false)
{
    auto *label = plainLabel(text);
    label->setWordWrap(true);
    // File names and text read from documents end up here; plain format shows any markup in them
    // literally instead of interpreting it.
    label->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    if (warning)
        label->setStyleSheet(QStringLiteral("color: #e65100;"));
    return label;
}

QString shortDate(const QDate &date)
{
    // The locale comes from UiStrings and not from a default QLocale, so dates follow the same
    // source as the page's other texts.
    return UiStrings::locale().toString(date, QLocale::ShortFormat);
}

} // namespace

QStringList loadingOrderExtensions()
{
    // Each extension needs a matching result in loadingOrderType(); one added only here would be
    // uploaded as image/jpeg.
    return { QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("webp") };
}

// Accepts two answer shapes. Without a candidates list the answer itself is the single candidate;
// with one, its objects are taken and other entries dropped. An empty list gives no candidates,
// and render() then shows no trip.
QList<QJsonObject> automaticCandidates(const QJsonObject &answer)
{
    const QJsonValue list = answer.value(QStringLiteral("candidates"));
    if (list.isUndefined() || list.isNull())
        return { answer };
    QList<QJsonObject> out;
    for (const QJsonValue &v : list.toArray())
        if (v.isObject())
            out << v.toObject();
    return out;
}

QString automaticPageLabel(const QJsonObject &candidate)
{
    const QJsonValue pages = candidate.value(QStringLiteral("pages"));
    // Only a list of two or more pages is joined, for example 2 and 3 as "2, 3". A list with one
    // entry falls through to the separate page field, and a missing page counts as 1.
    if (pages.isArray() && pages.toArray().size() > 1) {
        QStringList parts;
        for (const QJsonValue &v : pages.toArray())
            parts << jsonText(v);
        return quorvane::tr("Páginas {0}", parts.join(QStringLiteral(", ")));
    }
    const QString page = textOf(candidate, "page");
    return quorvane::tr("Página {0}", page.isEmpty() ? QStringLiteral("1") : page);
}

// Falls back in three steps: an exact time shown in local time, a bare date with the hour marked
// as pending, and finally a text saying that both are pending.
QString automaticAppointment(const QJsonObject &stop)
{
    if (const auto at = parseIsoDateTime(textOf(stop, "appointment_at"))) {
        const QDateTime local = at->toLocalTime();
        return shortDate(local.date()) + QStringLiteral(" · ") + local.toString(QStringLiteral("HH:mm"));
    }
    // Only the first ten characters are parsed, so a date field holding 2026-03-07T00:00:00 still
    // gives 7 March, with no zone shift.
    const QDate day = QDate::fromString(textOf(stop, "appointment_date").left(10), QStringLiteral("yyyy-MM-dd"));
    if (day.isValid())
        return quorvane::tr("Fecha: {0} · hora pendiente", shortDate(day));
    return quorvane::tr("Fecha y hora pendientes");
}

QString loadingOrderType(const QString &fileName)
{
    const QString extension = fileName.section(QLatin1Char('.'), -1).toLower();
    // section() returns the whole name when there is no dot, so a file called just "pdf" would
    // pass for a PDF without this check.
    if (!fileName.contains(QLatin1Char('.')))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    // Covers jpg and jpeg as well as extensions not listed above.
    return QStringLiteral("image/jpeg");
}

void checkLoadingOrderSize(qint64 size)
{
    // An empty file is refused like an oversized one, while a size exactly at the limit passes.
    // Throwing lets read() show the message the same way as a failed upload.
    if (size <= 0 || size > maxLoadingOrderBytes)
        throw QuorvaneApiException(quorvane::tr("Selecciona una foto o PDF de hasta 10 MB."));
}

AutomaticTripPage::AutomaticTripPage(QuorvaneApi *api, QString memberId, QWidget *parent)
    : QWidget(parent), m_api(api), m_memberId(std::move(memberId))
{
    setObjectName(QStringLiteral("automaticTripPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The header stores its title label in m_title, which render() writes to, so it must be
    // created before the first render().
    outer->addWidget(planningHeader(this, &m_title));
    auto *content = new QWidget;
    content->setMaximumWidth(760);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(12);
    auto *introBox = new QWidget;
    auto *intro = new QVBoxLayout(introBox);
    intro->setContentsMargins(0, 0, 0, 0);
    m_cardTitle = wrapped(QString(), true);
    m_cardText = wrapped(QString());
    intro->addWidget(m_cardTitle);
    intro->addWidget(m_cardText);
    column->addWidget(new SoftCard(introBox));
    m_upload = outlinedButton(new QPushButton);
    m_upload->setObjectName(QStringLiteral("uploadLoadingOrder"));
    m_upload->setIcon(themedIcon(QStringLiteral("upload_file"), AppTheme::primary));
    // A QCoro task starts at once and keeps running after the returned object is dropped, so the
    // click handler need not hold it.
    connect(m_upload, &QPushButton::clicked, this, [this]() { choose(); });
    column->addWidget(m_upload);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_busyText = wrapped(QString());
    m_errorLabel = planningErrorLabel();
    m_candidate = new QWidget;
    m_candidate->setObjectName(QStringLiteral("automaticCandidate"));
    auto *candidateLayout = new QVBoxLayout(m_candidate);
    candidateLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_progress);
    column->addWidget(m_busyText);
    column->addWidget(m_errorLabel);
    column->addWidget(m_candidate);
    column->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // This wrapper fills the scroll area's width while the content inside it stops at 760 pixels.
    auto *centred = new QWidget;
    auto *row = new QHBoxLayout(centred);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(content);
    scroll->setWidget(centred);
    outer->addWidget(scroll, 1);
    // render() also sets the fixed texts, which is why the labels above are created empty and a
    // language change only needs this call.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &AutomaticTripPage::render);
    render();
}

QCoro::Task<> AutomaticTripPage::choose()
{
    if (m_busy)
        co_return;
    QPointer<AutomaticTripPage> guard(this);
    try {
        auto picking = pickBoundedFiles(this, loadingOrderExtensions());
        const auto files = co_await std::move(picking);
        // A cancelled picker ends quietly: no error is set and the candidates already on the page
        // stay.
        if (!guard || !files || files->isEmpty())
            co_return;
        const BoundedFile file = files->first();
        // The reading task is named: copies made for its arguments inside the co_await expression were released
        // twice by this compiler, and the file name shown by the page was freed under it.
        QCoro::Task<> reading = read(file.bytes, file.name);
        co_await std::move(reading);
    } catch (const std::exception &error) {
        if (!guard)
            co_return;
        // read() turns upload failures into m_error itself, so what arrives here is chiefly a
        // failure of the picker.
        m_error = failureText(error);
        render();
    }
}

QCoro::Task<> AutomaticTripPage::read(QByteArray bytes, QString fileName)
{
    if (m_busy)
        co_return;
    QPointer<AutomaticTripPage> guard(this);
    try {
        // The size is checked before m_busy is set, so this early exit has no flag to reset.
        // Candidates from a previous file also stay in place.
        checkLoadingOrderSize(bytes.size());
    } catch (const std::exception &error) {
        m_error = failureText(error);
        render();
        co_return;
    }
    // The substitute name has an image extension, so a nameless file is typed as image/jpeg on the
    // next line.
    const QString name = fileName.isEmpty() ? QStringLiteral("orden.jpg") : fileName;
    const QString type = loadingOrderType(name);
    m_busy = true;
    m_error.reset();
    // Cleared before the upload so that an earlier order cannot be reviewed while the new one is
    // read, or after that reading fails.
    m_candidates.clear();
    render();
    try {
        QCoro::Task<QJsonObject> request = m_api->upload(bytes, QStringLiteral("/trips/automatico/preview"), name, type);
        const QJsonObject answer = co_await std::move(request);
        if (!guard)
            co_return;
        // Candidates and file data are replaced together, and only after a successful answer.
        // review() relies on this to attach the very file its candidate was read from.
        m_candidates = automaticCandidates(answer);
        m_selected = 0;
        m_fileBytes = bytes;
        m_fileName = name;
        m_fileType = type;
    } catch (const std::exception &error) {
        if (!guard)
            co_return;
        m_error = failureText(error);
    }
    // Reached after success and failure alike; without it the upload button would stay disabled.
    m_busy = false;
    render();
}

void AutomaticTripPage::select(int index)
{
    // An index outside the list falls back to the first candidate, so m_selected stays usable for
    // the combo box and for review().
    m_selected = index >= 0 && index < m_candidates.size() ? index : 0;
    render();
}

QCoro::Task<> AutomaticTripPage::review()
{
    if (m_busy || m_candidates.isEmpty())
        co_return;
    QPointer<AutomaticTripPage> guard(this);
    TripPlanInputs inputs;
    // An empty id leaves the optional unset instead of passing on an empty string as a member.
    if (!m_memberId.isEmpty())
        inputs.memberId = m_memberId;
    inputs.importedTrip = m_candidates.value(m_selected);
    // Execution pauses here until the planner page hands back its result.
    const QVariant result = co_await Navigator::pushOver(this, new TripPlannerPage(m_api, inputs));
    // The result's type tells a saved trip from a planner that was left without one. In the second
    // case this page stays open with its candidates, and the user can try again.
    if (!guard || result.typeId() != QMetaType::QJsonObject)
        co_return;
    const QJsonObject saved = result.toJsonObject();
    // The trip must exist before the original can be attached, because the upload path contains
    // its id. The two steps are separate, so a failed attachment does not undo the saved trip.
    if (!m_fileBytes.isEmpty()) {
        try {
            const QString name = m_fileName.isEmpty() ? QStringLiteral("orden.pdf") : m_fileName;
            const QString type = m_fileType.isEmpty() ? QStringLiteral("application/pdf") : m_fileType;
            QCoro::Task<QJsonObject> attaching = m_api->upload(m_fileBytes,
                QStringLiteral("/trips/%1/documents").arg(ApiPath::segment(textOf(saved, "id"))), name, type);
            co_await std::move(attaching);
        } catch (const std::exception &) {
            // The message needs a living page to appear on. The handler does not return, so a
            // failed attachment still goes on to close the page below.
            if (guard)
                showTransientMessage(guard,
                    quorvane::tr("Viaje guardado. No se pudo adjuntar el original; puedes subirlo desde los "
                                 "documentos del viaje."));
        }
    }
    // Checked again because the page may have gone during the attachment upload, and the next line
    // uses it.
    if (!guard)
        co_return;
    // Only the page on top may pop. If another page was opened during the upload, popping would
    // close that one instead. The saved trip becomes this page's result.
    if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
        navigator->pop(QVariant::fromValue(saved));
}

void AutomaticTripPage::render()
{
    m_title->setText(quorvane::tr("Viaje automático · Foto o PDF"));
    m_cardTitle->setText(quorvane::tr("Lee tu orden de carga"));
    m_cardText->setText(quorvane::tr("Selecciona el PDF original o una foto nítida de la página completa. Podrás "
                                     "revisar y editar todos los datos antes de crear el viaje."));
    m_upload->setText(quorvane::tr("Subir foto o PDF"));
    m_upload->setEnabled(!m_busy);
    m_progress->setVisible(m_busy);
    m_busyText->setText(quorvane::tr("Leyendo texto y tablas… Una foto compleja puede tardar un minuto."));
    m_busyText->setVisible(m_busy);
    showPlanningError(m_errorLabel, m_error);
    // The candidate area is rebuilt from scratch on each call, so widgets created below must not
    // be kept in members, and an opened source text is closed again.
    clearLayout(m_candidate);
    if (m_candidates.isEmpty())
        return;
    // The cast holds because the constructor gives m_candidate a QVBoxLayout; changing that layout
    // means changing this line.
    auto *layout = static_cast<QVBoxLayout *>(m_candidate->layout());
    const QJsonObject candidate = m_candidates.value(m_selected);
    layout->addWidget(wrapped(m_fileName, true));
    if (m_candidates.size() >= 2) {
        layout->addWidget(wrapped(quorvane::tr("Página / servicio detectado")));
        auto *pages = new QComboBox;
        pages->setObjectName(QStringLiteral("candidatePages"));
        for (const QJsonObject &c : std::as_const(m_candidates))
            pages->addItem(automaticPageLabel(c));
        // The combo box is new on each render, so the current choice has to be put back into it.
        pages->setCurrentIndex(m_selected);
        // activated fires for user choices only, unlike currentIndexChanged. Setting the index
        // during a rebuild therefore cannot call select() and start another render().
        connect(pages, &QComboBox::activated, this, [this](int i) { select(i); });
        layout->addWidget(pages);
        layout->addWidget(wrapped(quorvane::tr("Se creará solo el servicio seleccionado. Las demás páginas no se "
                                               "convierten en viajes automáticamente."),
            false, true));
    }
    if (m_fileType != QLatin1String("application/pdf")) {
        // Decoded up to the viewer's limit, not the thumbnail's, because the same image is later
        // shown enlarged. A file that cannot be decoded just has no preview; its candidate is
        // still shown.
        const QImage image = decodePhoto(m_fileBytes, QSize(ImageDecodeLimits::viewerSide, ImageDecodeLimits::viewerSide));
        if (!image.isNull()) {
            // A click opens the whole page, zoomable up to six times.
            auto *preview = new QToolButton;
            preview->setObjectName(QStringLiteral("loadingOrderPreview"));
            preview->setAutoRaise(true);
            styleBarButton(preview);
            // Scaling by height keeps the proportions: a 3000 × 4000 photo becomes 150 × 200.
            const QPixmap thumb = QPixmap::fromImage(image.scaledToHeight(200, Qt::SmoothTransformation));
            preview->setIcon(thumb);
            preview->setIconSize(thumb.size());
            preview->setToolTip(plainToolTip(quorvane::tr("Ver orden de carga")));
            preview->setAccessibleName(quorvane::tr("Ver orden de carga"));
            // The image is captured by value. QImage shares its pixels between copies, so this is
            // cheap and does not depend on m_fileBytes staying unchanged.
            connect(preview, &QToolButton::clicked, this, [this, image]() { showZoomableImage(this, image, 6.0); });
            layout->addWidget(preview, 0, Qt::AlignLeft);
        }
    }
    const QString reference = textOf(candidate, "reference");
    layout->addWidget(wrapped(
        quorvane::tr("Referencia: {0}", reference.isEmpty() ? quorvane::tr("Pendiente de identificar") : reference)));
    const QJsonValue fields = candidate.value(QStringLiteral("document_fields"));
    // The presence of the key decides whether the line appears, not its value.
    if (fields.isObject() && fields.toObject().contains(QStringLiteral("cargo_weight_kg")))
        layout->addWidget(wrapped(quorvane::tr("Peso en kg (si se conoce)") + QStringLiteral(": ")
            + jsonText(fields.toObject().value(QStringLiteral("cargo_weight_kg")))));
    for (const QJsonValue &v : candidate.value(QStringLiteral("stops")).toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject stop = v.toObject();
        auto *box = new QWidget;
        auto *stopLayout = new QVBoxLayout(box);
        stopLayout->setContentsMargins(0, 0, 0, 0);
        // Any kind other than "load" is labelled as an unloading stop, including a missing one.
        stopLayout->addWidget(
            wrapped((textOf(stop, "kind") == QLatin1String("load") ? quorvane::tr("Carga") : quorvane::tr("Descarga"))
                        .toUpper(),
                true));
        // Trimmed so that a name made only of spaces counts as missing and gets the warning text.
        // The place below is handled the same way.
        const QString business = textOf(stop, "business_name").trimmed();
        stopLayout->addWidget(business.isEmpty()
                ? wrapped(quorvane::tr("Empresa pendiente de identificar"), false, true)
                : wrapped(business));
        const QString place = textOf(stop, "place").trimmed();
        stopLayout->addWidget(
            place.isEmpty() ? wrapped(quorvane::tr("Dirección pendiente"), false, true) : wrapped(place));
        const QJsonValue at = stop.value(QStringLiteral("appointment_at"));
        // The warning colour depends on the exact time alone, so a stop with only a date shows
        // that date but still stands out as incomplete.
        stopLayout->addWidget(wrapped(automaticAppointment(stop), false, at.isUndefined() || at.isNull()));
        auto *card = new SoftCard(box);
        card->setObjectName(QStringLiteral("candidateStop"));
        layout->addWidget(card);
    }
    for (const QJsonValue &w : candidate.value(QStringLiteral("warnings")).toArray())
        layout->addWidget(wrapped(UiStrings::owned(jsonText(w)), false, true));
    auto *toggle = disclosureButton(new QToolButton);
    toggle->setObjectName(QStringLiteral("sourceTextToggle"));
    toggle->setText(quorvane::tr("Ver el texto leído del original"));
    auto *source = new QPlainTextEdit(textOf(candidate, "source_text"));
    source->setReadOnly(true);
    source->setMaximumHeight(220);
    // Starts hidden; afterwards the toggle's state drives visibility directly, and the page keeps
    // no field for it.
    source->hide();
    connect(toggle, &QToolButton::toggled, source, &QWidget::setVisible);
    layout->addWidget(toggle);
    layout->addWidget(source);
    auto *reviewButton = outlinedButton(new QPushButton(quorvane::tr("Revisar y completar viaje")));
    reviewButton->setObjectName(QStringLiteral("reviewAutomaticTrip"));
    // The candidate is looked up when the button is clicked, through m_selected, so the handler
    // needs no copy of it.
    connect(reviewButton, &QPushButton::clicked, this, [this]() { review(); });
    layout->addWidget(reviewButton);
}

} // namespace quorvane
