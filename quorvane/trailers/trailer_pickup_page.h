#pragma once

// "Llevar remolque": the trailers parked at the place the driver's GPS is detected at, filtered by load and plate,
// read again every 15 s while the page is on top; a tap takes one after a confirmation (and, for a trailer with a
// pickup route, the driver's answer whether it is loaded). Closes with true after a take.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

class TrailerPickupPage : public QWidget
{
    Q_OBJECT
public:
    explicit TrailerPickupPage(QuorvaneApi *api, QWidget *parent = nullptr);
    ~TrailerPickupPage() override;

    QCoro::Task<> load(bool preserveError = false);
    QCoro::Task<> take(QJsonObject row);
    // One tick of the periodic timer: a load while the page is the current one.
    void tick();

    // The rows the list shows under the current filter and search.
    QList<QJsonObject> rows() const;
    void setFilter(const QString &filter);
    void setQuery(const QString &query);
    QString filter() const { return m_filter; }
    std::optional<QJsonObject> record() const { return m_record; }
    std::optional<QString> error() const { return m_error; }
    bool loading() const { return m_loading; }
    bool taking() const { return m_taking; }
    int loads() const { return m_loads; }

private:
    void render();
    bool current() const;
    QWidget *rowCard(const QJsonObject &row);
    QCoro::Task<> openRoadside();

    QPointer<QuorvaneApi> m_api;
    std::optional<QJsonObject> m_record;
    QString m_filter = QStringLiteral("loaded");
    QString m_query;
    std::optional<QString> m_error;
    bool m_loading = false;
    bool m_taking = false;
    bool m_inDialog = false;
    bool m_closed = false;
    int m_loads = 0;

    QTimer *m_timer = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_back = nullptr;
    QToolButton *m_map = nullptr;
    QToolButton *m_refresh = nullptr;
    QLabel *m_place = nullptr;
    QPushButton *m_loadedSegment = nullptr;
    QPushButton *m_emptySegment = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_errorLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QVBoxLayout *m_list = nullptr;
    QWidget *m_listHolder = nullptr;
};

} // namespace quorvane
