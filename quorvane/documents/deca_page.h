#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "quorvane/documents/deca_records.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

// "Carta de porte": the DeCA of one trip or of one manual document. One card per shipment's current version with
// its PDF, its QR and its preview, the older versions behind a history switch, the change banner, and the issue
// and revision form. Loads when it opens, on the refresh button or F5, and after an issue.
class DeCAPage : public QWidget
{
    Q_OBJECT
public:
    DeCAPage(QuorvaneApi *api, QJsonObject trip, bool manual = false, std::optional<QString> rootId = std::nullopt,
        std::optional<QString> memberId = std::nullopt, QWidget *parent = nullptr);

    // Reloads the versions and the change flag. Refreshes may overlap: only the newest one's answer is applied
    // and ends the loading state.
    QCoro::Task<> refresh();
    // The issue or revision form of one shipment (defined in deca_issue_form.cpp).
    QCoro::Task<> showIssueForm(QString shipmentRef = QStringLiteral("principal"));
    // Asks for a new shipment reference and opens the form for it.
    QCoro::Task<> createShipmentDocument();
    // The QR sheet of one version; only https targets open it.
    QCoro::Task<> showQR(QJsonObject version);
    QCoro::Task<> downloadPdf(QJsonObject version);

    // Opens the page preview of a version: set by the transport documents' registration.
    using PreviewOpener = std::function<QCoro::Task<>(
        QWidget *context, QuorvaneApi *api, QString tripId, QString documentId, std::optional<QString> basePath)>;
    static void setPreviewOpener(PreviewOpener opener);

    QuorvaneApi *const api;
    const QJsonObject trip;
    const bool manual;
    const std::optional<QString> memberId;

    DecaPaths paths() const;
    const QList<QJsonObject> &documents() const { return m_documents; }
    std::optional<QString> rootId() const { return m_rootId; }
    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    bool profileChanged() const { return m_profileChanged; }
    std::optional<QString> error() const { return m_error; }

signals:
    // The screen was rebuilt after a change of state.
    void rebuilt();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class DecaIssueForm;
    void rebuild();
    void setError(const QString &text);
    void setBusy(bool busy);

    QList<QJsonObject> m_documents;
    std::optional<QString> m_rootId;
    bool m_loading = true;
    bool m_busy = false;
    bool m_showHistory = false;
    bool m_profileChanged = false;
    std::optional<QString> m_error;
    quint64 m_refreshes = 0;

    QLabel *m_title = nullptr;
    QProgressBar *m_progress = nullptr;
    QVBoxLayout *m_content = nullptr;
};

} // namespace quorvane
