#pragma once

// The "Documentos" page of a traffic member: every trip the member assigned, on all dates, newest first, each as a
// card (ArchiveJourney) with its stop timeline, the recorded driver and plate of finished trips, and the ways to the
// trip and to its delivery notes. A date filter narrows the list without a new request; the manual transport
// document button opens the member's manual documents. Cards are built as they come into view and only built
// cards read their stops and trace; a card keeps what it read across reloads while its trip stays listed.

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QColor>
#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvane {

class LazySectionList;
class QuorvaneApi;

// What a card read of its trip, kept by the page under the trip id.
struct ArchiveCardState
{
    bool stopsRequested = false;
    bool traceRequested = false;
    QList<QJsonObject> stops;
    std::optional<QJsonObject> vehicle;
};

// A trip's card, painted whole: its title and state, the assignee, plate and date, and the stop timeline are drawn
// by the card (their lines are its accessible description), so a screen of cards is a handful of widgets. A click or
// Enter on the card opens the trip; a stop's place opens its directions (Tab reaches each place); the delivery
// notes and the details are two buttons under the timeline.
class ArchiveJourney : public QAbstractButton
{
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<>(QJsonObject)>;
    ArchiveJourney(QuorvaneApi *api, QJsonObject trip, QJsonObject member, int position,
        std::shared_ptr<ArchiveCardState> state, Action onOpenTrip, Action onTripDocuments, QWidget *parent = nullptr);

    QCoro::Task<> loadStops();
    QCoro::Task<> loadRecordedVehicle();
    QJsonObject assignee() const;
    const ArchiveCardState &state() const { return *m_state; }
    // The places of the stops that open directions, in the card's order.
    QStringList placeLinks() const;
    // Opens the directions of the stop place at `index` of placeLinks().
    void openPlace(int index);
    // The place link that has the keyboard while the card has it, or -1 for the card itself.
    int focusedPlace() const { return m_focusedPlace; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool hitButton(const QPoint &position) const override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct StopLine
    {
        QString time;
        QString text;
        QString place;
        QString dock;
        bool link = false; // the place opens directions
        bool reached = false;
        bool finished = false; // the line to the next stop is drawn as done
    };
    struct Geometry; // where each part is drawn
    void render();
    // Where each part is drawn at the card's width: measured once per width, again after the texts, the font or the
    // style change.
    const Geometry &geometry() const;
    Geometry measure() const;
    int placeAt(const QPoint &position) const;

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_trip;
    QJsonObject m_member;
    int m_position;
    std::shared_ptr<ArchiveCardState> m_state;
    Action m_onOpenTrip;
    Action m_onTripDocuments;
    QString m_title;
    QString m_chip;
    QColor m_chipColour;
    QStringList m_lines; // assignee, plate, date
    QList<StopLine> m_stops;
    int m_focusedPlace = -1; // the place link that has the keyboard, or none
    QPushButton *m_documents = nullptr;
    QPushButton *m_details = nullptr;
    mutable std::shared_ptr<const Geometry> m_geometry; // none until measured, or after what it depends on changed
};

class TrafficArchivePage : public QWidget
{
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<>(QJsonObject)>;
    TrafficArchivePage(QuorvaneApi *api, QString memberId, Action onOpenTrip, Action onTripDocuments,
        QWidget *parent = nullptr);

    QCoro::Task<> reload();
    void setDate(std::optional<QDate> date);
    QCoro::Task<> pickDate();
    QCoro::Task<> tripAction(Action action, QJsonObject trip);
    // Replaces the trips and members as an accepted answer does, and rebuilds the list.
    void apply(const QList<QJsonObject> &items, const QList<QJsonObject> &members);

    const QList<QJsonObject> &items() const { return m_items; }
    const QList<QJsonObject> &shown() const { return m_shown; }
    std::optional<QDate> date() const { return m_date; }
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    LazySectionList *list() const { return m_list; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void renderHeader();
    QWidget *card(int index);

    QPointer<QuorvaneApi> m_api;
    QString m_memberId;
    Action m_onOpenTrip;
    Action m_onTripDocuments;
    QList<QJsonObject> m_items;
    QList<QJsonObject> m_shown;
    QHash<QString, QJsonObject> m_membersById;
    QHash<QString, std::shared_ptr<ArchiveCardState>> m_cardStates;
    bool m_loading = true;
    QString m_error;
    std::optional<QDate> m_date;
    int m_reloads = 0;

    LazySectionList *m_list = nullptr;
    QPushButton *m_allDates = nullptr;
    QLabel *m_dateLine = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_empty = nullptr;
};

} // namespace quorvane
