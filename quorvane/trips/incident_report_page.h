#pragma once

// The driver's or contractor's report of an incident on a trip: the kind, a description, and the post to traffic.
// The page closes with true once the backend accepted the report.

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvane {

class QuorvaneApi;

// The description's check: 3 to 3000 characters once trimmed.
bool incidentDetailsValid(const QString &details);

class IncidentReportPage : public QWidget
{
    Q_OBJECT
public:
    IncidentReportPage(QuorvaneApi *api, QJsonObject trip, QWidget *parent = nullptr);

    QCoro::Task<> submit();
    bool busy() const { return m_busy; }
    QString kind() const;
    void setKind(const QString &kind);
    QString errorText() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_trip;
    bool m_busy = false;
    std::optional<QString> m_error;
    QLabel *m_title = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_kindLabel = nullptr;
    QComboBox *m_kind = nullptr;
    QLabel *m_detailsLabel = nullptr;
    QPlainTextEdit *m_details = nullptr;
    QLabel *m_counter = nullptr;
    QLabel *m_priority = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_send = nullptr;
};

} // namespace quorvane
