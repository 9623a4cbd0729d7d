#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvane {

class AuthField;
class QuorvaneApi;

// A new private receipt token: 32 bytes of the system's secure random source as unpadded base64url (43 characters).
QString newDeletionReceiptToken();
// The categories of data kept by legal obligation, named and joined with ", ".
QString retainedCategoriesText(const QJsonValue &categories);
// An ISO-8601 date-time as the local medium date; "—" when missing or unreadable.
QString deletionReceiptDate(const QJsonValue &value);
// The headline of a receipt's status.
QString deletionReceiptHeadline(const QString &status);

// The request to delete the account: signed in (with the member id) or by company code, user name and password.
class AccountDeletionPage : public QWidget
{
    Q_OBJECT
public:
    AccountDeletionPage(QuorvaneApi *api, std::optional<QString> memberId, QString companyCode = {},
        QString username = {}, QWidget *parent = nullptr);

    const std::optional<QString> memberId;
    bool confirmed = false;
    bool busy = false;
    std::optional<QString> error;

    QCoro::Task<> submit();

    AuthField *password() const { return m_password; }
    AuthField *companyCode() const { return m_companyCode; }
    AuthField *username() const { return m_username; }
    QCheckBox *confirmBox() const { return m_confirm; }

private:
    void updateView();

    QuorvaneApi *m_api;
    AuthField *m_companyCode;
    AuthField *m_username;
    AuthField *m_password;
    QCheckBox *m_confirm = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_submit = nullptr;
};

// The state of a deletion request, looked up by its private receipt token, with the retry of the local cleanup.
class DeletionReceiptPage : public QWidget
{
    Q_OBJECT
public:
    DeletionReceiptPage(QuorvaneApi *api, QString receiptToken, std::optional<QJsonObject> receipt = std::nullopt,
        QWidget *parent = nullptr);

    const QString receiptToken;
    std::optional<QJsonObject> receipt;
    std::optional<QString> error;
    bool loading = false;

    QCoro::Task<> load();
    QCoro::Task<> retryCleanup();
    // The receipt's lines as shown, top to bottom (headline, deadline, completion, kept data, review).
    QStringList receiptLines() const;

private:
    void updateView();

    QuorvaneApi *m_api;
    QProgressBar *m_progress = nullptr;
    QLabel *m_pending = nullptr;
    QPushButton *m_cleanup = nullptr;
    QWidget *m_receiptBlock = nullptr;
    QLabel *m_headline = nullptr;
    QLabel *m_due = nullptr;
    QLabel *m_completed = nullptr;
    QLabel *m_retained = nullptr;
    QLabel *m_review = nullptr;
    QLabel *m_keep = nullptr;
    QLabel *m_token = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_status = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_title = nullptr;
};

} // namespace quorvane
