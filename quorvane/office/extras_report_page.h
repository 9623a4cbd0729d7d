#pragma once

// The accepted extra-work offers of a period ("Extras") with the period's totals and the current month's count:
// for all drivers (with a driver filter) or one member when traffic reads it, for oneself otherwise. Counts and sums
// come from the backend; the page only formats them.

#include <QCoro/QCoroTask>

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

// The first and the last day of the month of `day`.
QPair<QDate, QDate> monthRange(const QDate &day);
// The status line of a report item: "Completado", "Cancelado / retirado" or "Aceptado".
QString extraItemStatus(const QJsonObject &item);
// Cents (missing: 0) as euros with two decimals, a point and " €": 1234 -> "12.34 €".
QString extrasMoney(const QJsonValue &cents);

class ExtrasReportPage : public QWidget
{
    Q_OBJECT
public:
    ExtrasReportPage(QuorvaneApi *api, std::optional<QString> memberId, bool trafficView,
        std::function<QCoro::Task<>(QJsonObject)> openTrip, QWidget *parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> loadPeople();
    QCoro::Task<> choose();
    QCoro::Task<> openDetails(QJsonObject item);
    void setRange(const QDate &first, const QDate &last);
    void chooseMember(std::optional<QString> memberId);

    // State, for tests.
    QPair<QDate, QDate> range() const { return m_range; }
    std::optional<QString> selectedMemberId() const { return m_selectedMemberId; }
    QJsonObject report() const { return m_report; }
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    const QList<QJsonObject> &people() const { return m_people; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();
    QWidget *itemCard(const QJsonObject &item);

    QPointer<QuorvaneApi> m_api;
    std::optional<QString> m_memberId;
    bool m_trafficView = false;
    std::function<QCoro::Task<>(QJsonObject)> m_openTrip;
    QPair<QDate, QDate> m_range;
    std::optional<QString> m_selectedMemberId;
    QJsonObject m_report;
    QList<QJsonObject> m_people;
    bool m_loading = true;
    QString m_error;
    int m_loadGeneration = 0;

    QPushButton *m_period = nullptr;
    QComboBox *m_filter = nullptr;
    QLabel *m_total = nullptr;
    QLabel *m_amount = nullptr;
    QLabel *m_completed = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_empty = nullptr;
    QVBoxLayout *m_items = nullptr;
    QLabel *m_monthCount = nullptr;
    QLabel *m_monthCaption = nullptr;
};

} // namespace quorvane
