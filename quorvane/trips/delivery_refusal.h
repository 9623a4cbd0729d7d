#pragma once

// The delivery refusal of an unloading stop: the control that shows the stop's refusal and records or resumes one,
// and its reason dialog.

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace quorvane {

class QuorvaneApi;

// What the control shows for its inputs.
struct RefusalVisibility
{
    bool box = false; // the refusal's box
    bool active = false; // the box in its refused form
    bool resumeButton = false; // "Reanudar descarga"
    bool refuseButton = false; // "Entrega rechazada / Devolución"
    bool operator==(const RefusalVisibility &) const = default;
};
RefusalVisibility refusalVisibility(const std::optional<QJsonObject> &record, bool resumeAllowed, bool refusalAllowed);

// The reason's check: 3 to 2000 characters once trimmed.
bool refusalReasonValid(const QString &reason);

// The reason dialog's content: the form and its request. It closes its overlay with true once the backend accepted.
class RefusalDialog : public QWidget
{
    Q_OBJECT
public:
    RefusalDialog(QuorvaneApi *api, QString tripId, QString stopId, bool resume, QWidget *parent = nullptr);
    ~RefusalDialog() override;

    QCoro::Task<> save();
    bool busy() const { return m_busy; }
    QString errorText() const;

    // Shows the dialog over the context; true when the request was accepted.
    static QCoro::Task<bool> ask(QWidget *context, QuorvaneApi *api, QString tripId, QString stopId, bool resume);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setBusy(bool busy);

    QPointer<QuorvaneApi> m_api;
    QString m_tripId;
    QString m_stopId;
    bool m_resume;
    bool m_busy = false;
    QPlainTextEdit *m_reason = nullptr;
    QLabel *m_validation = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    QPointer<QWidget> m_window;
};

// The refusal control of a stop; the embedder rebuilds it with new inputs after a change.
class DeliveryRefusalControl : public QWidget
{
    Q_OBJECT
public:
    using ChangeAction = std::function<QCoro::Task<>()>;
    DeliveryRefusalControl(QuorvaneApi *api, QString tripId, QString stopId, bool resumeAllowed, bool refusalAllowed,
        std::optional<QJsonObject> record, ChangeAction onChange, QWidget *parent = nullptr);

    QCoro::Task<> act(bool resume);

private:
    QPointer<QuorvaneApi> m_api;
    QString m_tripId;
    QString m_stopId;
    ChangeAction m_onChange;
};

} // namespace quorvane
