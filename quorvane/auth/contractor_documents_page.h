#pragma once

#include "quorvane/auth/contractor_records.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcorotask.h>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

// One document kind of a contractor's file, in the order the page shows them.
struct ContractorDocumentKind
{
    QString kind;
    QString label; // translation key
    bool required = false;
};
const QList<ContractorDocumentKind> &contractorDocumentKinds();

// A document whose `valid_until` parses and lies before `now`. A missing or unparseable value never expires.
bool contractorDocumentExpired(const ContractorDocumentRecord &document, const QDateTime &now);
// Every required kind has at least one approved document that has not expired.
bool contractorDocumentsReady(const QList<ContractorDocumentRecord> &documents, const QDateTime &now);
// "Caducado", "Aprobado", "Rechazado · sube un documento corregido" or "Pendiente de revisión", translated.
QString contractorDocumentStatusText(const ContractorDocumentRecord &document, const QDateTime &now);
// "Caduca: YYYY-MM-DD" (local date of the instant, or the raw value when it does not parse); nothing without a date.
std::optional<QString> contractorDocumentExpiryLine(const ContractorDocumentRecord &document);
// The name a download is saved under: the last part of `filename` ("\" read as "/"), "documento.pdf" when missing.
QString contractorDownloadName(const ContractorDocumentRecord &document);
// The end of a chosen expiry day: 23:59:59 local time of that day, in UTC, as ISO-8601 text.
QString contractorValidUntil(const QDate &day);
// The upload path of a kind, with the encoded expiry when one was chosen.
QString contractorUploadPath(const QString &kind, const std::optional<QString> &validUntil);
// The MIME type sent for a picked file: by the text after its last ".", lower-cased.
QString carrierMimeType(const QString &fileName);

struct CarrierFile
{
    QByteArray bytes;
    QString mimeType;
    QString name;
};
// Lets the user choose one PDF or image; nothing when cancelled. Throws FileSelectionException.
QCoro::Task<std::optional<CarrierFile>> pickCarrierFile(QWidget *context);

// A contractor's compliance documents. Without a member id it is the contractor's own file (status, uploads and
// downloads) and, as the start-up gate, hands the session to onLogin as soon as the backend reports the contractor
// active with approved documents. With a member id it is traffic's review of that contractor: download, tick as
// reviewed, accept or reject each document, then approve and activate the contractor (the page closes with true).
//
// While the page is current and the application is in the foreground it reloads quietly every 10 s.
class ContractorDocumentsPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int refreshIntervalMs = 10000;

    ContractorDocumentsPage(QuorvaneApi *api, std::optional<QString> memberId, QString fullName, bool startupGate,
        std::function<void(QJsonObject)> onLogin = {}, std::function<void()> onLogout = {}, QWidget *parent = nullptr);
    ~ContractorDocumentsPage() override;

    bool review() const { return m_memberId.has_value(); }
    bool ready() const;
    bool expired(const ContractorDocumentRecord &document) const;

    QCoro::Task<> load(bool silent = false);
    QCoro::Task<> upload(QString kind);
    QCoro::Task<> decide(ContractorDocumentRecord document, bool accepted);
    QCoro::Task<> approve();
    QCoro::Task<> file(ContractorDocumentRecord document);
    QCoro::Task<> signOut();
    // One beat of the refresh timer: a silent load when the page is current, in the foreground and not busy.
    void tick();

    void setReviewed(const QString &documentId, bool reviewed);
    bool isReviewed(const QString &documentId) const { return m_reviewed.contains(documentId); }

    // Test controls: the period of the refresh timer.
    void setRefreshIntervalForTesting(int ms);
    int refreshInterval() const;

    const QList<ContractorDocumentRecord> &documents() const { return m_documents; }
    std::optional<QJsonObject> session() const { return m_session; }
    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    bool picking() const { return m_picking; }
    bool loadInFlight() const { return m_loadInFlight; }
    bool resumed() const { return m_resumed; }
    std::optional<QString> errorText() const { return m_error; }

private:
    struct DocumentRow;
    struct KindCard;

    bool isCurrentPage() const;
    QString documentBase() const;
    void render();
    void renderCards();
    DocumentRow *rowFor(KindCard &card, const ContractorDocumentRecord &document);
    void setError(const std::exception &e);
    // Waits for a change sent to the backend and then reloads the list (not silently); a failure of either is shown.
    // The page may be gone when it completes.
    QCoro::Task<> sendAndReload(QCoro::Task<QJsonObject> sending);

    QPointer<QuorvaneApi> m_api;
    std::optional<QString> m_memberId;
    QString m_fullName;
    bool m_startupGate = false;
    std::function<void(QJsonObject)> m_onLogin;
    std::function<void()> m_onLogout;

    QList<ContractorDocumentRecord> m_documents;
    std::optional<QJsonObject> m_session;
    bool m_loading = true;
    bool m_busy = false;
    bool m_loadInFlight = false;
    bool m_picking = false;
    std::optional<QString> m_error;
    QTimer *m_refreshTimer = nullptr;
    bool m_resumed = true;
    QSet<QString> m_reviewed;

    QToolButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_logout = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_company = nullptr;
    QLabel *m_intro = nullptr;
    QLabel *m_active = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QList<KindCard *> m_cards;
    QPushButton *m_approveAll = nullptr;
    QLabel *m_missing = nullptr;
    QPushButton *m_refresh = nullptr;
};

} // namespace quorvane
