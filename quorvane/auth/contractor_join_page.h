#pragma once

#include "quorvane/auth/contractor_records.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcorotask.h>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quorvane {

class QuorvaneApi;

// The invitation code inside a pasted link ("...?codigo=X", also inside the part after "#"), or the trimmed text.
QString invitationCode(const QString &text);

// The join form's check: full name of at least 2 and user name of at least 3 UTF-16 units after trimming, and a
// password that meets the password rule.
bool contractorJoinFormValid(const QString &fullName, const QString &username, const QString &password);

// The body of POST /contractors/join: texts trimmed (the password as typed), the plate upper-cased.
QJsonObject contractorJoinBody(const QString &code, const QString &fullName, const QString &username,
    const QString &password, const QString &telephone, const QString &plate, const QString &language);

// Contractor sign-up by invitation: checks the invitation, creates the account and signs it in. The account is
// created in the company of the invitation that was checked, whatever the code field holds by then.
class ContractorJoinPage : public QWidget
{
    Q_OBJECT
public:
    ContractorJoinPage(
        QuorvaneApi *api, std::function<void(QJsonObject)> onLogin, QString initialCode, QWidget *parent = nullptr);
    ~ContractorJoinPage() override;

    QCoro::Task<> preview();
    QCoro::Task<> join();

    bool busy() const { return m_busy; }
    std::optional<QString> errorText() const { return m_error; }
    std::optional<ContractorInvitationRecord> previewRecord() const { return m_preview; }
    std::optional<QString> companyCode() const { return m_companyCode; }

private:
    QLineEdit *field(const QString &objectName, bool secret = false);
    void render();

    QPointer<QuorvaneApi> m_api;
    std::function<void(QJsonObject)> m_onLogin;

    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<ContractorInvitationRecord> m_preview;
    // The code the held preview was checked with; the join sends this one.
    QString m_previewCode;
    std::optional<QString> m_companyCode;

    QLabel *m_title = nullptr;
    QLabel *m_sessionNotice = nullptr;
    QLabel *m_intro = nullptr;
    QLabel *m_codeLabel = nullptr;
    QLineEdit *m_code = nullptr;
    QPushButton *m_check = nullptr;
    QWidget *m_form = nullptr;
    QLabel *m_company = nullptr;
    QLabel *m_email = nullptr;
    QLabel *m_fullNameLabel = nullptr;
    QLineEdit *m_fullName = nullptr;
    QLabel *m_usernameLabel = nullptr;
    QLineEdit *m_username = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_passwordHint = nullptr;
    QLabel *m_telephoneLabel = nullptr;
    QLineEdit *m_telephone = nullptr;
    QLabel *m_plateLabel = nullptr;
    QLineEdit *m_plate = nullptr;
    QPushButton *m_submit = nullptr;
    QLabel *m_created = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
};

} // namespace quorvane
