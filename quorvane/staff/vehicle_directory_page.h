#pragma once

// The traffic office's truck directory: the company's trucks from GET /fleet/catalog, searched by plate or driver,
// reloaded every 5 s while current and in the foreground, with the actions to register a truck, change its plate,
// assign or remove its driver, mark it broken down or working, and remove it. Every write carries the version the
// page last read. A pressed row closes the page with the row, which the fleet map then shows.

#include "quorvane/staff/staff_dialog.h"
#include "quorvane/fleet/truck_record.h"
#include "quorvane/ui/menu_card_row.h"

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quorvane {

class ForegroundPoller;
class KeyedCardColumn;
class QuorvaneApi;
class VehicleDirectoryRow;

// The reference of a row for a write: a registered row's own, or the answer of registering its plate first.
QCoro::Task<TruckReference> truckReference(QPointer<QuorvaneApi> api, QJsonObject row);

class VehicleDirectoryPage : public QWidget
{
    Q_OBJECT
public:
    explicit VehicleDirectoryPage(QuorvaneApi *api, QWidget *parent = nullptr);
    ~VehicleDirectoryPage() override;

    // One load at a time: a load asked for while one runs returns at once.
    QCoro::Task<> load();
    // The reload after an action: when a load runs it is owed and runs after that one; completes when the rows
    // read after the action are shown.
    QCoro::Task<> reload();

    QCoro::Task<> addTruck();
    QCoro::Task<> editTruck(QJsonObject row);
    QCoro::Task<> settings(QJsonObject row);
    QCoro::Task<> assignTruck(QJsonObject row);
    QCoro::Task<> remove(QJsonObject row, bool driver);
    // Runs the menu entry `value` on the row.
    QCoro::Task<> select(QString value, QJsonObject row);
    // The actions menu of a row as it would open now.
    QMenu *menuFor(const QJsonObject &row, QWidget *parent);

    // State, for tests.
    const QJsonArray &rows() const { return m_rows; }
    bool loading() const { return m_loading; }
    bool loadedOnce() const { return m_loadedOnce; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    QString searchText() const { return m_search; }
    QLineEdit *searchField() const { return m_searchField; }
    QStringList shownKeys() const;
    VehicleDirectoryRow *row(const QString &key) const { return m_rowWidgets.value(key); }

signals:
    void loadsSettled();

private:
    void build();
    void retranslate();
    void render();
    bool current() const;
    void choose(const QJsonObject &row);
    void setBusy(bool busy);
    // One write on a truck while the page is busy: the row's reference first (a plate of the catalogue is
    // registered), then a POST to the truck's path + `tail` with `fields` and the version the reference expects, and
    // the reload; `doneText`, when given, is shown after it. A failure stays as the page's error.
    QCoro::Task<> sendTruckAction(
        QJsonObject row, QString tail, QJsonObject fields, std::function<QString()> doneText = {});

    QPointer<QuorvaneApi> m_api;
    QJsonArray m_rows;
    QString m_search;
    QString m_error;
    bool m_loading = false;
    bool m_reloadOwed = false;
    bool m_loadedOnce = false;
    bool m_busy = false;
    ForegroundPoller *m_poller = nullptr;

    QLabel *m_title = nullptr;
    QPushButton *m_addButton = nullptr;
    QLineEdit *m_searchField = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    KeyedCardColumn *m_column = nullptr;
    QLabel *m_empty = nullptr;
    QHash<QString, VehicleDirectoryRow *> m_rowWidgets; // by row key, those the column holds
    int m_builtRows = 24; // how many of the shown rows have cards (more are made while scrolling down)
    int m_shownRows = 0;
};

// One truck's card, pressed (or Enter) to choose it: truck icon, driver, plate, shift and position lines, the
// "Averiado" badge and the actions menu (also on a right-click). Updated in place when its row changes.
class VehicleDirectoryRow : public MenuCardRow
{
    Q_OBJECT
public:
    explicit VehicleDirectoryRow(VehicleDirectoryPage *page, QWidget *parent = nullptr);
    void setRow(const QJsonObject &row, bool busy);
    const QJsonObject &record() const { return m_row; }
    QPushButton *menuButton() const { return m_menuButton; }
    QWidget *brokenBadge() const { return m_badge; }
    QString driverText() const;
    QString shiftText() const;
    QString positionText() const;

    void openMenu(const QPoint &globalPos) override;

private:
    VehicleDirectoryPage *m_page;
    QJsonObject m_row;
    bool m_busy = false;
    QLabel *m_icon = nullptr;
    QLabel *m_driver = nullptr;
    QLabel *m_plate = nullptr;
    QLabel *m_shift = nullptr;
    QLabel *m_position = nullptr;
    QWidget *m_badge = nullptr;
    QLabel *m_badgeText = nullptr;
    QPushButton *m_menuButton = nullptr;
    int m_iconActive = -1; // the look the icon was last drawn for
};

// Adds a truck (without a row) or changes a row's plate. Failures show inside the dialog, which stays open.
class TruckDialog : public StaffDialogFrame
{
    Q_OBJECT
public:
    TruckDialog(QuorvaneApi *api, std::optional<QJsonObject> row, QWidget *parent = nullptr);

    QLineEdit *plateField() const { return m_plate; }
    bool saving() const { return busy(); }
    QCoro::Task<> save();

    // Shows the dialog over the context's window; completes once it has closed, saved or not.
    static QCoro::Task<> open(QWidget *context, QuorvaneApi *api, std::optional<QJsonObject> row);

private:
    QPointer<QuorvaneApi> m_api;
    std::optional<QJsonObject> m_row;
    QLineEdit *m_plate = nullptr;
};

} // namespace quorvane
