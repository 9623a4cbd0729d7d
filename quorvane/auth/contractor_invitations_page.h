#pragma once

#include "quorvane/auth/contractor_records.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include <qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quorvane {

class FormLayout;
class QuorvaneApi;

// The line that tells what became of the invitation's e-mail: sent, queued, or none (share the code).
QString invitationStatusText(const QString &status);

// Traffic invites a contractor: e-mail address and language in, the backend's invitation (code and link) out.
class InviteContractorPage : public QWidget
{
    Q_OBJECT
public:
    explicit InviteContractorPage(QuorvaneApi *api, QWidget *parent = nullptr);
    ~InviteContractorPage() override;

    QCoro::Task<> send();

    bool sending() const { return m_sending; }
    std::optional<QString> errorText() const { return m_error; }
    std::optional<ContractorInvitationRecord> invitation() const { return m_invitation; }
    QString language() const;

private:
    // Shows the field's message when asked to validate; true when the address is acceptable.
    bool validateForm();
    void render();

    QPointer<QuorvaneApi> m_api;
    bool m_sending = false;
    bool m_validationShown = false;
    std::optional<QString> m_error;
    std::optional<ContractorInvitationRecord> m_invitation;

    FormLayout *m_form = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_intro = nullptr;
    QLabel *m_emailLabel = nullptr;
    QLineEdit *m_email = nullptr;
    QLabel *m_emailError = nullptr;
    QLabel *m_languageLabel = nullptr;
    QComboBox *m_language = nullptr;
    QPushButton *m_create = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_answer = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_code = nullptr;
    QPushButton *m_copy = nullptr;
    QLabel *m_url = nullptr;
    QLabel *m_hint = nullptr;
};

} // namespace quorvane
