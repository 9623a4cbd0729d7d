#pragma once

// The traffic screen of trip offers for the company's contractors: three tabs, add and edit through the planner,
// withdrawal, refreshed every five seconds while it is in front.

#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class ForegroundPoller;
class QuorvaneApi;

// The texts of an offer card.
QString autonomousDate(const QJsonValue &value);
QString autonomousPrice(const QJsonObject &offer);
QString autonomousDistance(const QJsonObject &offer);
// Whether the saved offer belongs in "Viajes programados": status `scheduled` or a load on a later day than today.
bool savedOfferIsScheduled(const QJsonObject &saved, const QDate &today);

class AutonomousTripsPage : public QWidget
{
    Q_OBJECT
public:
    explicit AutonomousTripsPage(QuorvaneApi *api, int pollMs = 5000, QWidget *parent = nullptr);
    ~AutonomousTripsPage() override;

    QString scope() const { return m_scope; }
    const QJsonArray &items() const { return m_items; }
    bool loading() const { return m_loading; }
    bool firstLoad() const { return m_firstLoad; }
    std::optional<QString> error() const { return m_error; }

    QCoro::Task<> load();
    void chooseScope(const QString &scope);
    QCoro::Task<> edit(std::optional<QJsonObject> offer);
    QCoro::Task<> withdraw(QJsonObject offer);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool isCurrentPage() const;
    void render();
    QWidget *card(const QJsonObject &offer);

    QuorvaneApi *m_api;
    ForegroundPoller *m_poller = nullptr;
    bool m_loading = false;
    QString m_scope = QStringLiteral("available");
    QJsonArray m_items;
    bool m_firstLoad = true;
    std::optional<QString> m_error;
    int m_generation = 0;

    QLabel *m_title = nullptr;
    QLabel *m_intro = nullptr;
    QWidget *m_add = nullptr;
    QList<QPushButton *> m_tabs;
    QPushButton *m_refresh = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_cards = nullptr;
    QJsonArray m_shownItems;
    bool m_shownAny = false;
};

} // namespace quorvane
