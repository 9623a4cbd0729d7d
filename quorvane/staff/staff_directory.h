#pragma once

// The traffic users' member directory: drivers and coordinators from GET /staff, searched by name, plate or user
// name, reloaded every 10 s while current and in the foreground, with the administration menu on the rows of the
// members the viewer may manage, and the ways to account creation, the contractor invitation, the day board and
// the first-use guide.

#include "quorvane/ui/menu_card_row.h"

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class DriverAbsenceBadge;
class ForegroundPoller;
class KeyedCardColumn;
class MemberAvatar;
class QuorvaneApi;
class StaffDialogFrame;
class StaffDirectoryRow;

class StaffDirectory : public QWidget
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<QCoro::Task<>(QJsonObject)> showMember;
        std::function<QCoro::Task<>()> createMember;
        std::function<void()> inviteContractor;
        std::function<void()> openBilling;
        std::function<QCoro::Task<>()> refreshShell;
        std::function<QCoro::Task<>(QJsonObject)> urgentMessage;
        std::function<void(QJsonObject)> openExtras;
        std::function<void()> quickGuide;
    };

    StaffDirectory(QuorvaneApi *api, const QString &viewerRole, Callbacks callbacks,
        const QString &createButtonName = QString(), QWidget *parent = nullptr);
    ~StaffDirectory() override;

    QCoro::Task<> load();
    QCoro::Task<> changed();
    QCoro::Task<> select(QString action, QJsonObject member);
    QCoro::Task<> createStaff();
    QCoro::Task<> reasoned(QJsonObject member, bool removal);
    QCoro::Task<> edit(QJsonObject member);

    bool manageable(const QJsonObject &member) const;
    bool owner() const;

    // State, for tests and the shell.
    const QJsonArray &members() const { return m_members; }
    bool firstLoad() const { return m_firstLoad; }
    bool busy() const { return m_busy; }
    bool coordinators() const { return m_coordinators; }
    void setCoordinators(bool coordinators);
    QString searchText() const { return m_search; }
    QString error() const { return m_error; }
    int loadGeneration() const { return m_generation; }
    // The ids of the rows shown, in order.
    QStringList shownIds() const;
    StaffDirectoryRow *row(const QString &memberId) const { return m_rows.value(memberId); }
    QLineEdit *searchField() const { return m_searchField; }
    // The row menu of a member as it would open now.
    QMenu *menuFor(const QJsonObject &member, QWidget *parent);

private:
    // A dialog's write: POST, or PATCH when `patch` is set.
    struct DialogWrite
    {
        QString path;
        QJsonObject body;
        bool patch = false;
    };
    static QCoro::Task<> sendFromDialog(
        QPointer<StaffDirectory> self, QPointer<StaffDialogFrame> dialog, DialogWrite write);
    void build();
    void render();
    void retranslate();
    bool current() const;

    QPointer<QuorvaneApi> m_api;
    QString m_viewerRole;
    Callbacks m_callbacks;
    QString m_createButtonName;

    QJsonArray m_members;
    bool m_firstLoad = true;
    bool m_busy = false;
    bool m_coordinators = false;
    int m_generation = 0;
    QString m_search;
    QString m_error;
    ForegroundPoller *m_poller = nullptr;

    QWidget *m_createButton = nullptr;
    QPushButton *m_guideButton = nullptr;
    QPushButton *m_billingButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QPushButton *m_driversTab = nullptr;
    QPushButton *m_coordinatorsTab = nullptr;
    QLineEdit *m_searchField = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_errorBox = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_retry = nullptr;
    KeyedCardColumn *m_column = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_createStaffButton = nullptr;
    QPushButton *m_inviteButton = nullptr;
    QHash<QString, StaffDirectoryRow *> m_rows;
    int m_builtRows = 24; // how many of the shown rows have cards (more are made while scrolling down)
    int m_shownRows = 0;
};

// One member's row, pressed to open the member: avatar, name with the extras chip, role or plate lines, state lines,
// absence badge and the menu button or a chevron. Updated in place when the member's record changes.
class StaffDirectoryRow : public MenuCardRow
{
    Q_OBJECT
public:
    StaffDirectoryRow(StaffDirectory *directory, QuorvaneApi *api, QWidget *parent = nullptr);
    void setMember(
        const QJsonObject &member, bool coordinatorsView, bool manageable, bool busy, const QString &viewerRole);
    const QJsonObject &member() const { return m_member; }
    QString subtitle() const;
    QPushButton *menuButton() const { return m_menuButton; }
    QPushButton *extrasChip() const { return m_extras; }
    DriverAbsenceBadge *absenceBadge() const { return m_badge; }
    MemberAvatar *avatar() const { return m_avatar; }
    QLabel *stateLine() const { return m_blocked; }
    QLabel *mutedLine() const { return m_muted; }

signals:
    void opened();
    void extrasPressed();

public:
    void openMenu(const QPoint &globalPos) override;

private:
    StaffDirectory *m_directory;
    QJsonObject m_member;
    bool m_coordinatorsView = false;
    bool m_manageable = false;
    MemberAvatar *m_avatar = nullptr;
    QLabel *m_name = nullptr;
    QPushButton *m_extras = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_blocked = nullptr;
    QLabel *m_muted = nullptr;
    DriverAbsenceBadge *m_badge = nullptr;
    QPushButton *m_menuButton = nullptr;
    QLabel *m_chevron = nullptr;
};

} // namespace quorvane
