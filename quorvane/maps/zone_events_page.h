#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;
class QProgressBar;
class QTimer;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

// The title of one zone event row ("Entrada muelle · {0}", "Llegada a {0}", ...).
QString zoneEventTitle(const QJsonObject &event);
// Whether the row shows the entering arrow.
bool zoneEventEnters(const QJsonObject &event);
// The subtitle: the plate, " · " and the local time "dd/MM/yyyy HH:mm" (each part empty when missing).
QString zoneEventSubtitle(const QJsonObject &event);

// GPS arrivals and departures of one scope (a place, a shift, a trip or a member's day), reloaded every 5 s while
// the page is current and the application in the foreground, and by its refresh button or F5.
class ZoneEventsPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int periodMs = 5000;

    ZoneEventsPage(QuorvaneApi *api, QString path, QString title, bool showAllZonesNote, QWidget *parent = nullptr);

    const QJsonArray &events() const { return m_events; }
    bool firstLoad() const { return m_firstLoad; }
    QString errorText() const { return m_error; }
    QString path() const { return m_path; }
    QCoro::Task<> load();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();

    QPointer<QuorvaneApi> m_api;
    QString m_path;
    QString m_titleText;
    bool m_note;
    QJsonArray m_events;
    bool m_firstLoad = true;
    bool m_inFlight = false;
    QString m_error;
    QLabel *m_title = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QTimer *m_timer = nullptr;
};

} // namespace quorvane
