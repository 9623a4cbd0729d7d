#pragma once

// The fiscal invoice of one trip ("Factura del viaje"): the contractor who carried a closed trip attaches the PDF
// with its number, traffic marks it paid, the contractor confirms or denies the payment, and once confirmed it can
// be downloaded. No polling: it reloads after every action and on F5 or the refresh button.

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

class TripInvoicePage : public QWidget
{
    Q_OBJECT
public:
    TripInvoicePage(QuorvaneApi *api, QJsonObject trip, QString role, QWidget *parent = nullptr);

    QCoro::Task<> refresh();
    QCoro::Task<> action(QString suffix);
    QCoro::Task<> uploadInvoice();
    // The upload once a number and a file are known (what the dialog and the picker lead to).
    QCoro::Task<> sendInvoice(QString number, QByteArray bytes, QString fileName);
    QCoro::Task<> downloadInvoice();

    QString tripId() const;
    const QJsonObject &trip() const { return m_trip; }
    QString role() const { return m_role; }
    QString endpoint() const;
    const std::optional<QJsonObject> &invoice() const { return m_invoice; }
    // A 404 told that no invoice exists yet.
    bool knownMissing() const { return m_missing; }
    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    // The visible buttons, by name: "mark-paid", "not-received", "received", "download", "attach".
    QStringList buttons() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();
    bool closedTrip() const;
    // Runs one action on the invoice: one at a time, busy while it runs, its failure kept in the error line, and
    // the invoice reloaded after it when `reload`.
    QCoro::Task<> runAction(std::function<QCoro::Task<>(QuorvaneApi *)> work, bool reload);
    QCoro::Task<> saveDownloaded(QuorvaneApi *api, QString path, QString name);

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_trip;
    QString m_role;
    std::optional<QJsonObject> m_invoice;
    bool m_missing = false;
    bool m_loading = true;
    bool m_busy = false;
    QString m_error;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_body = nullptr;
    QProgressBar *m_progress = nullptr;
};

} // namespace quorvane
