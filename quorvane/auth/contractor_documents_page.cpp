/*
 * Shows a contractor's documents, one card per document kind, in two modes: members upload files
 * for their own account, or a reviewer accepts or rejects them and activates the contractor. Free
 * functions hold the rules on expiry, readiness, names and paths, while the page holds the state.
 * load() fetches the records and render() redraws the widgets from that state; the actions set
 * m_busy, await the server and render again. Since the page can be deleted during an await, its
 * coroutines check a QPointer before touching it again.
 */
#include "quorvane/auth/contractor_documents_page.h"

#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/refresh_key.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

QString textOf(const QJsonObject &record, const char *key)
{
    return jsonText(record.value(QLatin1String(key)));
}

QLabel *textLabel(QWidget *parent = nullptr)
{
    auto *label = plainLabel(parent);
    label->setWordWrap(true);
    return label;
}

// Works on a copy of the label's current font, so the family stays as it was; the size is in
// pixels.
void setBold(QLabel *label, int pixelSize)
{
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(true);
    label->setFont(font);
}

// Keys of rows and document ids: the id's text, or the position for a record without one.
QString rowKey(const ContractorDocumentRecord &document, int position)
{
    const QString id = textOf(document, "id");
    return id.isEmpty() ? QStringLiteral("#%1").arg(position) : id;
}

// "Cancelar" closes without an answer, "Sin fecha" answers false, "Elegir fecha" true.
DialogSpec expiryQuestion()
{
    // The three answers stay distinguishable because cancelling gives an invalid QVariant:
    // upload() tests isNull() first to stop, and then toBool() to decide whether to ask for a
    // date.
    DialogSpec spec;
    spec.title = quorvane::tr("Caducidad del documento");
    spec.text = quorvane::tr("Indica la fecha de caducidad que aparece en el documento, si corresponde.");
    spec.buttons = { { quorvane::tr("Cancelar"), QVariant(), false },
        { quorvane::tr("Sin fecha"), QVariant(false), false }, { quorvane::tr("Elegir fecha"), QVariant(true), true } };
    return spec;
}

// Both answers are booleans here, so approve() needs no more than toBool(): cancelling gives
// false, and so does an invalid answer.
DialogSpec activationQuestion()
{
    DialogSpec spec;
    spec.title = quorvane::tr("Activar autónomo");
    spec.text
        = quorvane::tr("Confirmas que has revisado su documentación y autorizas el acceso a los viajes de tu empresa.");
    spec.buttons
        = { { quorvane::tr("Cancelar"), QVariant(false), false }, { quorvane::tr("Activar"), QVariant(true), true } };
    return spec;
}

} // namespace

// ---- Rules ---------------------------------------------------------------------------------------------------------

const QList<ContractorDocumentKind> &contractorDocumentKinds()
{
    // Built once on first use and handed out by reference. The order is that of the cards on the
    // page, and the last flag marks a kind that contractorDocumentsReady() demands: four of these
    // five.
    static const QList<ContractorDocumentKind> kinds {
        { QStringLiteral("transport_authorization"), QStringLiteral("Autorización de transporte"), true },
        { QStringLiteral("vehicle_insurance"), QStringLiteral("Seguro del vehículo"), true },
        { QStringLiteral("itv"), QStringLiteral("ITV"), true },
        { QStringLiteral("cargo_insurance"), QStringLiteral("Seguro de mercancías"), true },
        { QStringLiteral("identity_proof"), QStringLiteral("Identificación (opcional)"), false },
    };
    return kinds;
}

namespace {
// The last return has no test of its own, so it serves identity_proof and would also serve a kind
// added to the list without a branch here.
QString kindLabel(const ContractorDocumentKind &kind)
{
    // The labels are listed here as well so that each is a visible translation key.
    if (kind.kind == QLatin1String("transport_authorization"))
        return quorvane::tr("Autorización de transporte");
    if (kind.kind == QLatin1String("vehicle_insurance"))
        return quorvane::tr("Seguro del vehículo");
    if (kind.kind == QLatin1String("itv"))
        return quorvane::tr("ITV");
    if (kind.kind == QLatin1String("cargo_insurance"))
        return quorvane::tr("Seguro de mercancías");
    return quorvane::tr("Identificación (opcional)");
}
} // namespace

// The comparison is strict, so a document is still valid at the very instant of valid_until. When
// no date can be read from the field, the document counts as not expired.
bool contractorDocumentExpired(const ContractorDocumentRecord &document, const QDateTime &now)
{
    const auto until = parseIsoDateTime(textOf(document, "valid_until"));
    return until && *until < now;
}

// Looks for at least one approved and unexpired record for each required kind, so a rejected or
// expired record beside a good one does no harm. With three of the four required kinds covered the
// answer is false, as it is for an empty list.
bool contractorDocumentsReady(const QList<ContractorDocumentRecord> &documents, const QDateTime &now)
{
    for (const ContractorDocumentKind &kind : contractorDocumentKinds()) {
        if (!kind.required)
            continue;
        const bool covered = std::any_of(documents.begin(), documents.end(), [&](const ContractorDocumentRecord &d) {
            return textOf(d, "kind") == kind.kind && textOf(d, "status") == QLatin1String("approved")
                && !contractorDocumentExpired(d, now);
        });
        if (!covered)
            return false;
    }
    return true;
}

// Expiry is tested before the status, so an approved document past its date reads as expired. An
// unknown or empty status falls through to pending.
QString contractorDocumentStatusText(const ContractorDocumentRecord &document, const QDateTime &now)
{
    if (contractorDocumentExpired(document, now))
        return quorvane::tr("Caducado");
    const QString status = textOf(document, "status");
    if (status == QLatin1String("approved"))
        return quorvane::tr("Aprobado");
    if (status == QLatin1String("rejected"))
        return quorvane::tr("Rechazado · sube un documento corregido");
    return quorvane::tr("Pendiente de revisión");
}

// An empty optional, rather than an empty text, tells renderCards() to hide the line.
std::optional<QString> contractorDocumentExpiryLine(const ContractorDocumentRecord &document)
{
    const QString raw = textOf(document, "valid_until");
    if (raw.isEmpty())
        return std::nullopt;
    return quorvane::tr("Caduca: {0}", shownDate(raw));
}

QString contractorDownloadName(const ContractorDocumentRecord &document)
{
    QString name = textOf(document, "filename");
    if (name.isEmpty())
        name = QStringLiteral("documento.pdf");
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

// A document stays valid through its last day in the user's own time zone, so the last second of
// that day is converted to UTC. At UTC+2, 15 June 2030 gives 2030-06-15T21:59:59.000Z.
QString contractorValidUntil(const QDate &day)
{
    return QDateTime(day, QTime(23, 59, 59), Qt::LocalTime).toUTC().toString(Qt::ISODateWithMs);
}

// An empty validUntil leaves the parameter out altogether, which is how a document without an
// expiry date is sent. The kind is inserted as it stands, which suits the plain identifiers of
// contractorDocumentKinds().
QString contractorUploadPath(const QString &kind, const std::optional<QString> &validUntil)
{
    QString path = QStringLiteral("/contractors/documents?kind=") + kind;
    if (validUntil)
        path += QStringLiteral("&valid_until=") + ApiPath::query(*validUntil);
    return path;
}

// Looks at the text after the last dot without regard to case, so scan.v2.PDF is a PDF. The
// endings jpg and jpeg need no test, because whatever is neither pdf nor png is labelled
// image/jpeg; pickCarrierFile() asks for just these four extensions.
QString carrierMimeType(const QString &fileName)
{
    const QString extension = fileName.section(QLatin1Char('.'), -1).toLower();
    if (extension == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    return QStringLiteral("image/jpeg");
}

// A cancelled picker and an empty selection both come back as an empty optional, so the caller has
// a single case to handle. If several files arrive, the first is taken.
QCoro::Task<std::optional<CarrierFile>> pickCarrierFile(QWidget *context)
{
    QStringList extensions;
    extensions << QStringLiteral("pdf") << QStringLiteral("jpg") << QStringLiteral("jpeg") << QStringLiteral("png");
    const std::optional<QList<BoundedFile>> picked = co_await pickBoundedFiles(context, extensions, false);
    if (!picked || picked->isEmpty())
        co_return std::nullopt;
    const BoundedFile &first = picked->first();
    co_return CarrierFile { first.bytes, carrierMimeType(first.name), first.name };
}

// ---- Page ----------------------------------------------------------------------------------------------------------

struct ContractorDocumentsPage::DocumentRow
{
    // Identifies the row from one render to the next; renderCards() sets it right after rowFor()
    // has built the row.
    QString key;
    ContractorDocumentRecord document;
    QWidget *box = nullptr;
    QLabel *name = nullptr;
    QLabel *status = nullptr;
    QLabel *expiry = nullptr;
    QPushButton *download = nullptr;
    // This box and the two decision buttons stay null unless the page is in review mode;
    // renderCards() tests the box on behalf of all three.
    QCheckBox *reviewed = nullptr;
    QPushButton *accept = nullptr;
    QPushButton *reject = nullptr;
};

// The widgets of one document kind and its current rows. The upload button stays null in review
// mode, so it must be tested before use.
struct ContractorDocumentsPage::KindCard
{
    ContractorDocumentKind kind;
    SoftCard *card = nullptr;
    QLabel *header = nullptr;
    QLabel *empty = nullptr;
    QVBoxLayout *rowsLayout = nullptr;
    QList<DocumentRow *> rows;
    QPushButton *upload = nullptr;
};

// Builds the widgets once and leaves the texts to render(), then starts the timer, renders and
// begins the first load. Which buttons exist is settled here by the mode, so the mode must not
// change during the page's life.
ContractorDocumentsPage::ContractorDocumentsPage(QuorvaneApi *api, std::optional<QString> memberId, QString fullName,
    bool startupGate, std::function<void(QJsonObject)> onLogin, std::function<void()> onLogout, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_memberId(std::move(memberId)),
      m_fullName(std::move(fullName)),
      m_startupGate(startupGate),
      m_onLogin(std::move(onLogin)),
      m_onLogout(std::move(onLogout))
{
    setObjectName(QStringLiteral("ContractorDocumentsPage"));

    // Title bar: back (not on the start-up gate), title, "Salir" when the page can sign out.
    auto *bar = new QWidget(this);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 8, 8);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    styleBarButton(m_back);
    m_back->setVisible(!m_startupGate);
    connect(m_back, &QToolButton::clicked, this, [this]() {
        // Pops only when this page is on top, so a late click cannot close another page.
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
            navigator->pop();
    });
    m_title = plainLabel(bar);
    setBold(m_title, AppTheme::titleSize);
    m_logout = textButton(new QPushButton(bar));
    m_logout->setObjectName(QStringLiteral("logoutButton"));
    m_logout->setVisible(static_cast<bool>(m_onLogout));
    connect(m_logout, &QPushButton::clicked, this, [this]() { signOut(); });
    barLayout->addWidget(m_back);
    barLayout->addWidget(m_title, 1);
    barLayout->addWidget(m_logout);

    m_name = textLabel();
    m_name->setObjectName(QStringLiteral("nameLabel"));
    setBold(m_name, AppTheme::titleSize);
    m_company = textLabel();
    m_company->setObjectName(QStringLiteral("companyLabel"));
    m_intro = textLabel();
    m_active = textLabel();
    m_active->setObjectName(QStringLiteral("activeLabel"));
    m_progress = new QProgressBar;
    // A range from zero to zero makes Qt show a running busy bar instead of a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    m_errorLabel = textLabel();
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));

    QList<QWidget *> children { m_name, m_company, m_intro, m_active, m_progress, m_errorLabel };
    for (const ContractorDocumentKind &kind : contractorDocumentKinds()) {
        auto *card = new KindCard;
        card->kind = kind;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        card->header = textLabel();
        setBold(card->header, AppTheme::bodySize + 1);
        card->empty = textLabel();
        auto *rows = new QWidget;
        card->rowsLayout = new QVBoxLayout(rows);
        card->rowsLayout->setContentsMargins(0, 0, 0, 0);
        column->addWidget(card->header);
        column->addWidget(card->empty);
        column->addWidget(rows);
        if (!review()) {
            card->upload = outlinedButton(new QPushButton);
            card->upload->setObjectName(QStringLiteral("upload_") + kind.kind);
            card->upload->setIcon(themedIcon(QStringLiteral("upload_file"), AppTheme::primary));
            // The lambda captures this copy by value, since it runs long after the loop has ended.
            const QString kindName = kind.kind;
            connect(card->upload, &QPushButton::clicked, this, [this, kindName]() { upload(kindName); });
            column->addWidget(card->upload);
        }
        card->card = new SoftCard(content);
        card->card->setObjectName(QStringLiteral("card_") + kind.kind);
        m_cards.append(card);
        children.append(card->card);
    }
    if (review()) {
        m_approveAll = outlinedButton(new QPushButton);
        m_approveAll->setObjectName(QStringLiteral("approveAllButton"));
        connect(m_approveAll, &QPushButton::clicked, this, [this]() { approve(); });
        m_missing = textLabel();
        m_missing->setObjectName(QStringLiteral("missingLabel"));
        children << m_approveAll << m_missing;
    }
    m_refresh = outlinedButton(new QPushButton);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    connect(m_refresh, &QPushButton::clicked, this, [this]() { load(false); });
    children << m_refresh;

    auto *body = new FormLayout(children, 16);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(body, 1);

    addRefreshKey(this, [this]() { load(false); });

    // render() sets the texts afresh, which is enough to follow a change of language.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &ContractorDocumentsPage::render);
    // Returning to the foreground reloads at once instead of waiting for the timer. The load is
    // silent, so a failure puts no error on the page.
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, [this](AppLifecycle::State state) {
        m_resumed = state == AppLifecycle::State::Resumed;
        if (m_resumed)
            load(true);
    });

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(refreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &ContractorDocumentsPage::tick);
    m_refreshTimer->start();

    // The first render gives the widgets their texts without waiting for the server's answer.
    render();
    load(false);
}

ContractorDocumentsPage::~ContractorDocumentsPage()
{
    // Rows and cards are plain structs without a QObject parent, so the page frees them itself.
    // The rows go first because the cards hold the lists that lead to them.
    for (KindCard *card : std::as_const(m_cards))
        qDeleteAll(card->rows);
    qDeleteAll(m_cards);
}

void ContractorDocumentsPage::setRefreshIntervalForTesting(int ms)
{
    // Starting with a value both stores the new interval and restarts the countdown.
    m_refreshTimer->start(ms);
}

int ContractorDocumentsPage::refreshInterval() const
{
    return m_refreshTimer->interval();
}

bool ContractorDocumentsPage::ready() const
{
    return contractorDocumentsReady(m_documents, Clock::now());
}

bool ContractorDocumentsPage::expired(const ContractorDocumentRecord &document) const
{
    return contractorDocumentExpired(document, Clock::now());
}

bool ContractorDocumentsPage::isCurrentPage() const
{
    const Navigator *navigator = Navigator::of(const_cast<ContractorDocumentsPage *>(this));
    // The root shows the page as its start-up gate inside its own first page.
    return navigator && shownInCurrentPage(*navigator, this);
}

// Polls only while the application is in the foreground, the page is on show and no action is
// running. A skipped tick is not made up for; the next one simply tests again.
void ContractorDocumentsPage::tick()
{
    if (m_resumed && AppLifecycle::instance().isForeground() && isCurrentPage() && !m_busy)
        load(true);
}

// Marks are kept by document id, apart from the records, so they survive a reload. The render that
// follows updates the decision buttons of the row.
void ContractorDocumentsPage::setReviewed(const QString &documentId, bool reviewed)
{
    if (reviewed)
        m_reviewed.insert(documentId);
    else
        m_reviewed.remove(documentId);
    render();
}

// Ends in a slash, so callers can append the escaped document id. With the member id m7 the base
// is /contractors/review/m7/documents/; without a member id it is the signed-in contractor's own
// collection.
QString ContractorDocumentsPage::documentBase() const
{
    return m_memberId
        ? QStringLiteral("/contractors/review/") + ApiPath::segment(*m_memberId) + QStringLiteral("/documents/")
        : QStringLiteral("/contractors/documents/");
}

void ContractorDocumentsPage::setError(const std::exception &e)
{
    // The backend's own words for its refusals; a technical failure (a locked keychain) as the generic text.
    if (const auto *api = dynamic_cast<const QuorvaneApiException *>(&e))
        m_error = api->message;
    else
        m_error = failureText(e);
}

// Fetches the records, and for the member's own page the session too, then renders. A call is
// dropped while another load runs. A silent call also gives way to a running action, whereas
// load(false) goes ahead while m_busy is set, as sendAndReload() needs.
QCoro::Task<> ContractorDocumentsPage::load(bool silent)
{
    if (m_loadInFlight || (m_busy && silent) || !m_api)
        co_return;
    m_loadInFlight = true;
    QPointer<ContractorDocumentsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    const bool own = !review();
    try {
        QJsonArray list;
        QJsonObject session;
        if (own) {
            // Both reads start at once; the page needs both.
            QCoro::Task<QJsonObject> sessionRead = api->get(QStringLiteral("/contractors/session"));
            QCoro::Task<QJsonArray> listRead = api->getList(QStringLiteral("/contractors/documents"));
            session = co_await std::move(sessionRead);
            list = co_await std::move(listRead);
        } else {
            const QJsonObject answer
                = co_await api->get(QStringLiteral("/contractors/review/") + ApiPath::segment(*m_memberId));
            list = answer.value(QLatin1String("documents")).toArray();
        }
        if (!self)
            co_return;
        // In review mode no session was read, so m_session is left alone.
        if (own)
            m_session = session;
        const QJsonObject membership = session.value(QLatin1String("membership")).toObject();
        // The gate opens only when the membership is active and its documents are approved; a
        // member with just one of the two stays on this page.
        if (own && m_startupGate && membership.value(QLatin1String("state")).toString() == QLatin1String("active")
            && membership.value(QLatin1String("documents_approved")).toBool(false)) {
            // Cleared before the callback, because the page may no longer exist after it.
            m_loadInFlight = false;
            // The root replaces this page with the signed-in screens; nothing here is touched afterwards.
            if (m_onLogin) {
                // Runs a local copy, since m_onLogin would be destroyed together with the page
                // while it was still executing.
                const auto onLogin = m_onLogin;
                onLogin(QJsonObject(session));
            }
            co_return;
        }
        // The new list is gathered apart and then replaces the old one as a whole; entries that
        // are not objects are skipped.
        QList<ContractorDocumentRecord> documents;
        for (const QJsonValue &entry : list) {
            if (entry.isObject())
                documents.append(entry.toObject());
        }
        m_documents = documents;
        m_loading = false;
        m_error.reset();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // A failed read keeps the previous records on screen. A silent failure also leaves m_error
        // untouched, so it neither raises an error nor wipes one that is showing.
        m_loading = false;
        if (!silent)
            setError(e);
    }
    m_loadInFlight = false;
    render();
}

// Takes the member through the file, the expiry question and perhaps a date, then sends.
// Cancelling at any step leaves send false, and the method runs on to the common end that clears
// both flags.
QCoro::Task<> ContractorDocumentsPage::upload(QString kind)
{
    if (m_busy || review() || !m_api)
        co_return;
    QPointer<ContractorDocumentsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    // Set before the picker opens, so neither a second press nor the timer interferes while the
    // member is choosing. m_picking keeps the progress bar hidden during that time, as nothing is
    // being sent yet.
    m_busy = true;
    m_picking = true;
    m_error.reset();
    render();
    try {
        const std::optional<CarrierFile> picked = co_await pickCarrierFile(this);
        if (!self)
            co_return;
        bool send = picked.has_value();
        std::optional<QString> validUntil;
        if (send) {
            const QVariant answer = co_await showDialog(this, expiryQuestion());
            if (!self)
                co_return;
            send = !answer.isNull();
            const bool chooseDate = send && answer.toBool();
            if (chooseDate) {
                // Today is taken in local time, to match the local day that contractorValidUntil()
                // expects. The last date passed is 1 January twenty years on: on 10 March 2030
                // that is 2050-01-01.
                const QDate today = Clock::now().toLocalTime().date();
                const std::optional<QDate> day = co_await pickDate(this, today, today, QDate(today.year() + 20, 1, 1));
                if (!self)
                    co_return;
                // Closing the calendar cancels the upload; it does not send the document without a
                // date. For that the member has to answer the question before it with false.
                send = day.has_value();
                if (day)
                    validUntil = contractorValidUntil(*day);
            }
        }
        if (send) {
            m_picking = false;
            render();
            // The session may have ended while the file and its date were being chosen.
            if (!api)
                throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
            // sendAndReload() stores a failure of the awaited request itself, so it does not reach
            // the catch below, which serves the steps before it.
            co_await sendAndReload(
                api->upload(picked->bytes, contractorUploadPath(kind, validUntil), picked->name, picked->mimeType));
            if (!self)
                co_return;
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        setError(e);
    }
    m_busy = false;
    m_picking = false;
    render();
}

// The record comes by value, since a reload during the await can delete the row it was read from.
// Its id must be present and marked as reviewed, which is also what the decision buttons require.
QCoro::Task<> ContractorDocumentsPage::decide(ContractorDocumentRecord document, bool accepted)
{
    const QString id = textOf(document, "id");
    if (m_busy || !review() || !m_api || id.isEmpty() || !m_reviewed.contains(id))
        co_return;
    // An expired document cannot be accepted; it can still be rejected.
    if (accepted && expired(document))
        co_return;
    QPointer<ContractorDocumentsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    m_busy = true;
    m_error.reset();
    render();
    QJsonObject body;
    body.insert(QStringLiteral("accepted"), accepted);
    // No try is needed around this: a failed request ends up in m_error and the method still
    // clears m_busy. The flag stays set during the reload inside, so the controls remain disabled
    // until the new records are in.
    co_await sendAndReload(api->post(documentBase() + ApiPath::segment(id), body));
    if (!self)
        co_return;
    m_busy = false;
    render();
}

// Awaits the request handed in by the caller and reloads once it has succeeded; after a failure
// there is no reload, and the error waits for the caller's next render(). Clearing m_busy is left
// to the caller.
QCoro::Task<> ContractorDocumentsPage::sendAndReload(QCoro::Task<QJsonObject> sending)
{
    QPointer<ContractorDocumentsPage> self(this);
    try {
        co_await std::move(sending);
        if (!self)
            co_return;
        co_await load(false);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        setError(e);
    }
}

// Activates the contractor once the required documents are in order and the reviewer has
// confirmed. Readiness is tested with the current time, so a document that has expired since the
// last render stops it.
QCoro::Task<> ContractorDocumentsPage::approve()
{
    if (m_busy || !review() || !m_api || !ready())
        co_return;
    QPointer<ContractorDocumentsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    // The dialog is awaited before m_busy is set, so another action may have begun in the
    // meantime, or the client may be gone; both are tested again after the answer.
    const QVariant answer = co_await showDialog(this, activationQuestion());
    if (!self || !answer.toBool() || m_busy || !api)
        co_return;
    m_busy = true;
    m_error.reset();
    render();
    try {
        co_await api->post(
            QStringLiteral("/contractors/review/") + ApiPath::segment(*m_memberId) + QStringLiteral("/approve"));
        if (!self)
            co_return;
        // Cleared and rendered before the pop, since the page may not outlive it. If another page
        // is on top by then, this one stays open and usable.
        m_busy = false;
        render();
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
            navigator->pop(QVariant(true));
        co_return;
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        setError(e);
    }
    m_busy = false;
    render();
}

// Saves a document to disk in either mode, as documentBase() supplies the matching path. The
// records are not fetched again, because a download changes none of them here.
QCoro::Task<> ContractorDocumentsPage::file(ContractorDocumentRecord document)
{
    const QString id = textOf(document, "id");
    if (m_busy || !m_api || id.isEmpty())
        co_return;
    QPointer<ContractorDocumentsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    m_busy = true;
    m_error.reset();
    render();
    try {
        const std::optional<QString> saved = co_await saveProtectedDownload(
            this, api, documentBase() + ApiPath::segment(id) + QStringLiteral("/file"), contractorDownloadName(document));
        if (!self)
            co_return;
        // Without a path nothing was saved, and no message appears; otherwise the message shows
        // the file name without its folder.
        if (saved)
            showTransientMessage(this, QFileInfo(*saved).fileName());
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        setError(e);
    }
    m_busy = false;
    render();
}

QCoro::Task<> ContractorDocumentsPage::signOut()
{
    if (m_busy || !m_api)
        co_return;
    // Busy while signing out: a second press does nothing.
    m_busy = true;
    m_error.reset();
    render();
    QPointer<ContractorDocumentsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        co_await api->logout();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // The member stays on the page and is told why.
        m_busy = false;
        setError(e);
        render();
        co_return;
    }
    if (!self)
        co_return;
    // The flag is cleared first and the callback runs from a local copy, because it may destroy
    // the page; nothing touches a member afterwards.
    m_busy = false;
    if (m_onLogout) {
        const auto onLogout = m_onLogout;
        onLogout();
    }
}

// ---- Screen --------------------------------------------------------------------------------------------------------

void ContractorDocumentsPage::render()
{
    // Rewrites the screen from the current state and may be called repeatedly. A change to the
    // state shows only after this has run, which is why the actions call it after setting m_busy
    // and again at their end.
    m_title->setText(review() ? quorvane::tr("Revisar documentación") : quorvane::tr("Mi documentación"));
    m_logout->setText(quorvane::tr("Salir"));
    m_logout->setEnabled(!m_busy);
    m_back->setToolTip(plainToolTip(quorvane::tr("Volver")));
    m_back->setAccessibleName(quorvane::tr("Volver"));

    m_name->setText(m_fullName);
    m_name->setVisible(!m_fullName.isEmpty());
    // There is no session before the first answer, nor in review mode. An empty object takes its
    // place, so the lookups below need no tests of their own.
    const QJsonObject session = m_session.value_or(QJsonObject());
    m_company->setVisible(!review());
    m_company->setText(
        quorvane::tr("Empresa: {0}", textOf(session.value(QLatin1String("company")).toObject(), "name")));
    m_intro->setText(review() ? quorvane::tr("Descarga y revisa cada documento antes de aprobarlo.")
                              : quorvane::tr("Completa los documentos obligatorios. Tráfico revisará y activará tu "
                                             "cuenta; mientras tanto no puedes aceptar viajes."));
    const QJsonObject membership = session.value(QLatin1String("membership")).toObject();
    m_active->setText(quorvane::tr("Cuenta activa. Mantén tu documentación actualizada."));
    m_active->setVisible(!review() && textOf(membership, "state") == QLatin1String("active"));
    m_progress->setVisible(m_loading || (m_busy && !m_picking));
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error ? UiStrings::serverError(*m_error) : QString());

    renderCards();

    // These two widgets exist only in review mode and must not be touched outside this branch.
    if (review()) {
        const bool isReady = ready();
        m_approveAll->setText(quorvane::tr("Aprobar y activar autónomo"));
        m_approveAll->setEnabled(!m_busy && isReady);
        m_missing->setText(quorvane::tr("Faltan documentos obligatorios aprobados y vigentes."));
        m_missing->setVisible(!isReady);
    }
    m_refresh->setText(quorvane::tr("Actualizar estado"));
    m_refresh->setEnabled(!m_busy);
}

// Builds the widgets of a new row but not its content: renderCards() fills in the key, the record
// and the texts. The row is appended to card.rows as well, a list that renderCards() replaces
// after its loop.
ContractorDocumentsPage::DocumentRow *ContractorDocumentsPage::rowFor(
    KindCard &card, const ContractorDocumentRecord &document)
{
    Q_UNUSED(document);
    auto *row = new DocumentRow;
    row->box = new QWidget;
    auto *column = new QVBoxLayout(row->box);
    column->setContentsMargins(0, 8, 0, 8);
    row->name = textLabel();
    row->name->setObjectName(QStringLiteral("documentName"));
    QFont nameFont = row->name->font();
    nameFont.setBold(true);
    row->name->setFont(nameFont);
    row->status = textLabel();
    row->status->setObjectName(QStringLiteral("documentStatus"));
    row->expiry = textLabel();
    row->expiry->setObjectName(QStringLiteral("documentExpiry"));
    row->download = outlinedButton(new QPushButton);
    row->download->setObjectName(QStringLiteral("downloadButton"));
    row->download->setIcon(themedIcon(QStringLiteral("download"), AppTheme::primary));
    column->addWidget(row->name);
    column->addWidget(row->status);
    column->addWidget(row->expiry);
    column->addWidget(row->download);
    // The handler reads the record through the row at the time of the click, so it acts on what
    // the latest render stored there.
    connect(row->download, &QPushButton::clicked, this, [this, row]() { file(row->document); });
    if (review()) {
        row->reviewed = new QCheckBox;
        row->reviewed->setObjectName(QStringLiteral("reviewedCheck"));
        row->accept = outlinedButton(new QPushButton);
        row->accept->setObjectName(QStringLiteral("acceptButton"));
        row->reject = outlinedButton(new QPushButton);
        row->reject->setObjectName(QStringLiteral("rejectButton"));
        column->addWidget(row->reviewed);
        auto *decisions = new QHBoxLayout;
        decisions->addWidget(row->accept);
        decisions->addWidget(row->reject);
        decisions->addStretch(1);
        column->addLayout(decisions);
        // Unlike toggled, clicked is not emitted by setChecked(), so renderCards() can set the box
        // without calling setReviewed() and, through it, render() again.
        connect(row->reviewed, &QCheckBox::clicked, this,
            [this, row](bool checked) { setReviewed(textOf(row->document, "id"), checked); });
        connect(row->accept, &QPushButton::clicked, this, [this, row]() { decide(row->document, true); });
        connect(row->reject, &QPushButton::clicked, this, [this, row]() { decide(row->document, false); });
    }
    card.rows.append(row);
    return row;
}

// Matches rows to records by key. With rows a and b on screen and records b and c loaded, b is
// reused, c is built and a is deleted.
void ContractorDocumentsPage::renderCards()
{
    // One instant serves all the cards, so the status text and the accept button of a row agree
    // about expiry.
    const QDateTime now = Clock::now();
    for (KindCard *card : std::as_const(m_cards)) {
        card->header->setText(kindLabel(card->kind));
        card->empty->setText(quorvane::tr("Sin documento"));

        // Rows are kept by document id, so a reload updates them in place.
        QList<QPair<QString, ContractorDocumentRecord>> wanted;
        for (int i = 0; i < m_documents.size(); ++i) {
            // The position counts within the whole list, not within the card: a record without an
            // id at index 3 gets the key #3 even if it is the card's first row.
            if (textOf(m_documents[i], "kind") == card->kind.kind)
                wanted.append({ rowKey(m_documents[i], i), m_documents[i] });
        }
        QHash<QString, DocumentRow *> existing;
        for (DocumentRow *row : std::as_const(card->rows))
            existing.insert(row->key, row);
        QList<DocumentRow *> ordered;
        for (const auto &[key, document] : wanted) {
            // take() removes the row from the hash, so what is left after the loop are the rows
            // whose record is gone.
            DocumentRow *row = existing.take(key);
            if (!row) {
                row = rowFor(*card, document);
                row->key = key;
            }
            row->document = document;
            ordered.append(row);
        }
        for (DocumentRow *gone : std::as_const(existing)) {
            // Deleting the box deletes its child widgets and takes it out of the layout; the
            // struct is no widget and has to be deleted separately.
            delete gone->box;
            delete gone;
        }
        card->rows = ordered;
        for (int i = 0; i < ordered.size(); ++i) {
            DocumentRow *row = ordered[i];
            // A new row has index -1 and is inserted, and a row out of place is moved. With a, b
            // on screen and b, a wanted, b moves to 0 and a is then already at 1.
            if (card->rowsLayout->indexOf(row->box) != i) {
                card->rowsLayout->removeWidget(row->box);
                card->rowsLayout->insertWidget(i, row->box);
            }
            const QString id = textOf(row->document, "id");
            const bool isExpired = contractorDocumentExpired(row->document, now);
            const bool reviewed = m_reviewed.contains(id);
            row->name->setText(textOf(row->document, "filename"));
            row->status->setText(contractorDocumentStatusText(row->document, now));
            const std::optional<QString> expiry = contractorDocumentExpiryLine(row->document);
            row->expiry->setText(expiry.value_or(QString()));
            row->expiry->setVisible(expiry.has_value());
            row->download->setText(quorvane::tr("Descargar para revisar"));
            row->download->setEnabled(!m_busy);
            if (row->reviewed) {
                row->reviewed->setText(quorvane::tr("He revisado este documento"));
                row->reviewed->setChecked(reviewed);
                // A record without an id cannot be marked, so its box stays disabled and the
                // decision buttons with it.
                row->reviewed->setEnabled(!m_busy && !id.isEmpty());
                row->accept->setText(quorvane::tr("Aprobar documento"));
                // Mirrors the tests in decide(), which repeats them on the press because a
                // document can expire after this render.
                row->accept->setEnabled(!m_busy && reviewed && !isExpired);
                row->reject->setText(quorvane::tr("Rechazar"));
                row->reject->setEnabled(!m_busy && reviewed);
            }
        }
        card->empty->setVisible(ordered.isEmpty());
        if (card->upload) {
            card->upload->setText(quorvane::tr("Subir documento"));
            card->upload->setEnabled(!m_busy);
        }
    }
}

} // namespace quorvane
