/*
 * Declares a widget built around one member's profile record, passed in as a JSON object with
 * flags for whose profile it is and whether a shift is active. Saving, changing a password and
 * resetting access are coroutines, so other events can run while one of them is suspended. The
 * object therefore carries its progress, error and message as members rather than as return
 * values. The inputs are kept as plain pointers, which the accessors hand out as they stand.
 */
#pragma once

// One member's profile settings: the own profile (name, identity number, telephone, truck plate, password, user
// guide, security and account deletion) or, for traffic, another member's data, permissions, access state and
// password reset. A profile save closes the page with the updated member record.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quorvane {

class GradientButton;
class QuorvaneApi;
class SavedPlateField;

class ProfileSettingsPage : public QWidget
{
    Q_OBJECT
public:
    using SignOut = std::function<QCoro::Task<>()>;

    // An omitted signOut leaves an empty std::function; calling that throws
    // std::bad_function_call, so test it first. The two adjacent bools also compile when swapped,
    // so check their order at each call.
    ProfileSettingsPage(QuorvaneApi *api, const QJsonObject &profile, bool ownProfile, bool activeShift,
        SignOut signOut = {}, QWidget *parent = nullptr);

    QCoro::Task<> save();
    QCoro::Task<> password();
    QCoro::Task<> resetAccess();

    // State, for tests.
    bool saving() const { return m_saving; }
    QString error() const { return m_error; }
    QString message() const { return m_message; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *identityField() const { return m_identity; }
    QLineEdit *phoneField() const { return m_phone; }
    // Has no inline body, unlike its neighbours: SavedPlateField is only forward declared here,
    // and reaching its line edit needs the full class.
    QLineEdit *plateField() const;
    QCheckBox *extrasSwitch() const { return m_extras; }
    QCheckBox *assignmentsSwitch() const { return m_assignments; }
    QComboBox *stateChoice() const { return m_state; }
    QLineEdit *currentPassword() const { return m_current; }
    QLineEdit *newPassword() const { return m_new; }
    QLineEdit *repeatPassword() const { return m_repeat; }
    QLineEdit *resetOwn() const { return m_resetOwn; }
    QLineEdit *resetNew() const { return m_resetNew; }
    QLineEdit *resetRepeat() const { return m_resetRepeat; }
    QString stateValue() const { return m_stateValue; }

private:
    // Takes its strings by value because a coroutine keeps copies of such parameters in its frame;
    // references could dangle after the first suspension.
    QCoro::Task<bool> sendPasswords(QString path, QString current, QString next);
    void build();
    void render();
    QWidget *ownEntries();
    QWidget *resetCard();
    QWidget *passwordCard();
    QString profileState() const;
    bool role(const char *name) const;
    // Either role is enough, so a profile with just "contractor" counts as crew too.
    bool crew() const { return role("driver") || role("contractor"); }

    // QPointer turns null when the API object is destroyed, which can happen while a task is
    // suspended, so test it again after each co_await.
    QPointer<QuorvaneApi> m_api;
    QJsonObject m_profile;
    bool m_own;
    bool m_activeShift;
    SignOut m_signOut;
    bool m_saving = false;
    QString m_error;
    QString m_message;
    QString m_stateValue;

    // Null until assigned, so code using these pointers or their accessors has to allow for an
    // input that was not created.
    QLineEdit *m_name = nullptr;
    QLineEdit *m_identity = nullptr;
    QLineEdit *m_phone = nullptr;
    SavedPlateField *m_plate = nullptr;
    QCheckBox *m_extras = nullptr;
    QCheckBox *m_assignments = nullptr;
    QComboBox *m_state = nullptr;
    GradientButton *m_save = nullptr;
    QLineEdit *m_current = nullptr;
    QLineEdit *m_new = nullptr;
    QLineEdit *m_repeat = nullptr;
    QPushButton *m_passwordButton = nullptr;
    QLineEdit *m_resetOwn = nullptr;
    QLineEdit *m_resetNew = nullptr;
    QLineEdit *m_resetRepeat = nullptr;
    QPushButton *m_resetButton = nullptr;
    QPushButton *m_deleteEntry = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_messageLabel = nullptr;
};

} // namespace quorvane
