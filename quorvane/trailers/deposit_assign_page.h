#pragma once

// Hands a loaded trailer parked in a deposit, with its trip, to the driver or contractor who will collect it: the
// company's drivers and contractors with who can receive it, searched by name or plate, and the assignment sent
// with the version of the trailer's current assignment. Closes with true after an assignment. Loads are numbered:
// only the answer of the latest one is used.

#include <QCoro/QCoroTask>

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

class DepositAssignPage : public QWidget
{
    Q_OBJECT
public:
    DepositAssignPage(QuorvaneApi *api, const QJsonObject &record, QWidget *parent = nullptr);

    static bool eligible(const QJsonObject &member);
    static bool passesSearch(const QJsonObject &member, const QString &query);

    QCoro::Task<> load();
    QCoro::Task<> choose(QJsonObject member);

    const QJsonObject &deposit() const { return m_deposit; }
    const QList<QJsonObject> &members() const { return m_members; }
    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    // How many loads got their answers, the dropped older ones included.
    int answers() const { return m_answers; }
    QLineEdit *searchField() const { return m_search; }
    QStringList shownIds() const;
    QPushButton *memberCard(const QString &id) const { return m_cards.value(id); }
    // The status line of a member as its card shows it.
    static QString statusText(const QJsonObject &member);

private:
    void build();
    void render();

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_deposit;
    QList<QJsonObject> m_members;
    QString m_query;
    QString m_error;
    bool m_loading = true;
    bool m_busy = false;
    int m_generation = 0;
    int m_answers = 0;

    QToolButton *m_refresh = nullptr;
    QLabel *m_plate = nullptr;
    QLabel *m_place = nullptr;
    QLabel *m_trip = nullptr;
    QLineEdit *m_search = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_empty = nullptr;
    QVBoxLayout *m_list = nullptr;
    QHash<QString, QPushButton *> m_cards;
};

} // namespace quorvane
