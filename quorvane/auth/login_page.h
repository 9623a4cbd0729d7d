/*
 * Declares one page widget that serves both signing in and registering a company, with
 * registrationMode telling which of the two applies. What the page knows sits in public fields,
 * while private pointers name the child widgets that display it. Longer operations are QCoro
 * coroutines, so control returns to the event loop while they wait and other handlers can run in
 * between. The constructor takes two callbacks, one receiving a JSON object and one a string, as
 * the page's ways to report outward. QWidget must stay the first base, because Qt's moc requires
 * the QObject side of a multiply derived class to come first.
 */
#pragma once

#include "quorvane/auth/password_policy.h"

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// A pointer member or parameter needs no complete type, so these declarations suffice here. Code
// that calls into the widgets, or converts them to QWidget, needs their real headers.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class AuthField;
class FormLayout;
class GradientButton;
class QuorvaneApi;
class WrappingCheckBox;

// The first screen of a member who is not signed in: sign-in by company code, user name and password, the
// interface language, the links to the neighbouring account screens, and, in its second mode, the registration of a
// new company with the acceptance of the legal documents.
class LoginPage : public QWidget, public SecretVisibility
{
    Q_OBJECT
public:
    using SessionCallback = std::function<void(QJsonObject)>;
    using LanguageCallback = std::function<void(QString)>;

    LoginPage(QuorvaneApi *api, SessionCallback onLogin, LanguageCallback onLanguageChanged, bool sessionExpired,
        QWidget *parent = nullptr);
    // Destruction runs members first, then SecretVisibility with its table of secret fields, and
    // QWidget deletes the child widgets last. A handler that fires while the children are being
    // deleted must therefore not touch m_fields or that table.
    ~LoginPage() override;

    // ---- State ----------------------------------------------------------------------------------------------------
    bool busy = false;
    bool registrationMode = false;
    bool secondOwnerWanted = false;
    bool termsAccepted = false;
    bool privacyAcknowledged = false;
    QString legalLanguage;
    // Empty and "holds an empty object" are two different states, so test has_value() rather than
    // the contents.
    std::optional<QJsonObject> legalDocuments;
    bool legalLoading = false;
    std::optional<QString> legalLoadError;
    int legalLoadGeneration = 0;
    std::optional<QString> lastSeenLanguage;
    // Describes one problem to show. Both pointers are optional and do not own their widgets. The
    // page stores a single optional of this type, so assigning a new problem replaces the one
    // before it.
    struct Problem
    {
        QString message;
        QLineEdit *field = nullptr;
        QWidget *target = nullptr;
        // The message is a failure's display text already (not passed through serverError again).
        bool displayText = false;
    };
    std::optional<Problem> problem;
    std::optional<QString> registeredCompanyCode;
    bool emailQueued = false;
    std::optional<QString> deletionReceiptToken;

    // ---- Operations -----------------------------------------------------------------------------------------------
    // Signs in, or registers the company in registration mode.
    QCoro::Task<> submit();
    // QCoro tasks start running as soon as they are called and carry on when the returned task is
    // dropped, so a caller may await this or just fire it.
    QCoro::Task<> loadLegal();
    void syncLegalLanguage(const QString &code);
    // The tab is taken by value because a coroutine copies its parameters into its own frame; a
    // reference could outlive the caller's string once the coroutine suspends.
    QCoro::Task<> openLegal(QString tab);
    void showProblem(const QString &message, QLineEdit *field = nullptr, QWidget *target = nullptr);
    void chooseLanguage(const QString &code);
    void chooseLegalLanguage(const QString &code);
    void setRegistrationMode(bool registration);
    void setSecondOwnerWanted(bool wanted);
    void setTermsAccepted(bool accepted);
    void setPrivacyAcknowledged(bool acknowledged);

    // The fields, by what they hold.
    enum class Field {
        // The enumerators are the keys of m_fields. A new input needs a value of its own, since
        // inserting a second widget under the same key would replace the first.
        CompanyCode,
        Username,
        Password,
        CompanyName,
        TaxId,
        Address,
        OwnerName,
        Email,
        RecoveryOne,
        RecoveryTwo,
        RepeatPassword,
        SecondOwnerName,
        SecondOwnerUsername,
        SecondOwnerPassword,
        SecondOwnerRepeat,
    };
    AuthField *field(Field which) const;
    QLineEdit *edit(Field which) const;

    // Fixed targets of problems and scrolling.
    QWidget *legalSection() const { return m_legalSection; }
    QCheckBox *termsBox() const { return m_termsBox; }
    QCheckBox *privacyBox() const { return m_privacyBox; }
    QLabel *generalProblemLabel() const { return m_generalProblem; }
    QWidget *companyCodeBanner() const { return m_banner; }

protected:
    // Deliberately empty: toggleSecret() has already updated echo mode, icon and tooltip through
    // applySecret() when it makes this call.
    void secretVisibilityChanged() override { }

private:
    void start();
    void buildUi(bool sessionExpired);
    QWidget *buildRegistrationForm();
    QWidget *buildLegalSection();
    AuthField *makeField(Field which, bool secret = false);
    void updateView();
    void retranslate();
    void onLocaleChanged();
    void clearProblem();
    // A failure as the general problem, shown with its display text.
    void showFailure(const QString &displayText);
    void setBusy(bool value);
    // Like the other member coroutines, this one carries only a bare this. The page can be
    // destroyed during a co_await, so the body must check that it still exists before it touches
    // members afterwards.
    QCoro::Task<> signIn();
    QCoro::Task<> registerCompany();
    // The first failing check of the registration form, shown; false when one failed.
    QCoro::Task<bool> checkRegistration();
    QCoro::Task<> openContractorJoin();
    QCoro::Task<> openUserGuide();
    QCoro::Task<> openPasswordRecovery();
    QCoro::Task<> openAccountDeletion();
    QCoro::Task<> openDeletionReceipt();
    QCoro::Task<> pushPage(QWidget *page);
    QCoro::Task<> readDeletionReceipt();
    QCoro::Task<> readStoredField(Field which);
    bool legalInEnglish() const;

    // A plain pointer that does not notice deletion: the object has to live as long as the page,
    // or a suspended coroutine of it, may use it.
    QuorvaneApi *m_api;
    // A std::function can be empty, and calling an empty one throws std::bad_function_call.
    SessionCallback m_onLogin;
    LanguageCallback m_onLanguageChanged;

    // These widget pointers start null and never delete their targets. Freeing the widgets with
    // the page depends on their Qt parents.
    FormLayout *m_scroll = nullptr;
    // value() on a missing key yields a null pointer, whereas operator[] on a non-const hash would
    // insert a null entry.
    QHash<Field, AuthField *> m_fields;
    QComboBox *m_languageMenu = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerCode = nullptr;
    QLabel *m_bannerKeep = nullptr;
    QLabel *m_bannerEmail = nullptr;
    QWidget *m_signInFields = nullptr;
    QWidget *m_registrationForm = nullptr;
    QWidget *m_secondOwnerBlock = nullptr;
    QCheckBox *m_secondOwnerBox = nullptr;
    QWidget *m_legalSection = nullptr;
    QLabel *m_legalLanguageLabel = nullptr;
    QComboBox *m_legalLanguageMenu = nullptr;
    QProgressBar *m_legalProgress = nullptr;
    QLabel *m_legalProblem = nullptr;
    QLabel *m_legalLoadErrorLine = nullptr;
    QPushButton *m_legalRetry = nullptr;
    QWidget *m_legalLoaded = nullptr;
    QLabel *m_legalSummary = nullptr;
    QLabel *m_legalUnavailable = nullptr;
    QPushButton *m_readTerms = nullptr;
    QPushButton *m_readPrivacy = nullptr;
    QPushButton *m_readDpa = nullptr;
    WrappingCheckBox *m_termsRow = nullptr;
    WrappingCheckBox *m_privacyRow = nullptr;
    QCheckBox *m_termsBox = nullptr;
    QLabel *m_termsProblem = nullptr;
    QCheckBox *m_privacyBox = nullptr;
    QLabel *m_privacyProblem = nullptr;
    QLabel *m_legalVersion = nullptr;
    QLabel *m_generalProblem = nullptr;
    GradientButton *m_submit = nullptr;
    GradientButton *m_registerSubmit = nullptr;
    QPushButton *m_busyButton = nullptr;
    QPushButton *m_modeLink = nullptr;
    QPushButton *m_contractorLink = nullptr;
    QPushButton *m_legalLink = nullptr;
    QPushButton *m_guideLink = nullptr;
    QLabel *m_legalLoadErrorSignIn = nullptr;
    QPushButton *m_recoveryLink = nullptr;
    QPushButton *m_deletionLink = nullptr;
    QPushButton *m_receiptLink = nullptr;
};

} // namespace quorvane
