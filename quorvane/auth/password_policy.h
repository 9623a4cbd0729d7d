#pragma once

#include <QHash>
#include <QPointer>
#include <QString>

class QAction;
class QLineEdit;

namespace quorvane {

// The rule every new password must meet: 8 to 256 code points (a surrogate pair counts once), at least one
// upper-case letter, one lower-case letter (full Unicode case mapping, so accented and non-Latin letters count) and
// one ASCII digit. The text is taken as typed: nothing is trimmed.
bool validNewPassword(const QString &password);

// The one-line statement of that rule, in the interface language; also the message when validNewPassword fails.
QString newPasswordHint();

// True when the trimmed text is an acceptable e-mail address: at most 254 characters, an ASCII local part of dot-
// separated atoms (at most 64 characters), an ASCII domain of labels of 1 to 63 characters that neither begin nor end
// with "-", and a last label of 2 to 63 letters.
bool validEmailAddress(const QString &text);

// Revealable password fields for a screen: every field the screen registers with secretToggle() is obscured with
// "•" and gets an eye button at its end; pressing it reveals that field alone (or hides it again). The set of
// revealed fields belongs to the screen that mixes this in.
class SecretVisibility
{
public:
    SecretVisibility() = default;
    virtual ~SecretVisibility() = default;
    SecretVisibility(const SecretVisibility &) = delete;
    SecretVisibility &operator=(const SecretVisibility &) = delete;

    // True unless the field is currently revealed.
    bool secretHidden(const QLineEdit *field) const;
    // Makes `field` a secret field (no suggestions or autocorrection) and returns its eye toggle, creating it the
    // first time; `enabled` false disables the toggle (the screens do so while busy).
    QAction *secretToggle(QLineEdit *field, bool enabled = true);
    // Enables or disables every eye toggle of the screen.
    void setSecretTogglesEnabled(bool enabled);
    // Hides every revealed field again.
    void hideSecrets();
    // What pressing a field's eye does.
    void toggleSecret(QLineEdit *field);
    int revealedSecretCount() const;
    // Re-applies every field's state (tooltips follow the interface language).
    void refreshSecretToggles();

protected:
    // Called after a field was revealed or hidden by its toggle.
    virtual void secretVisibilityChanged() { }

private:
    void applySecret(QLineEdit *field);

    struct Entry
    {
        QPointer<QLineEdit> field;
        QPointer<QAction> toggle;
        bool revealed = false;
    };
    QHash<const QLineEdit *, Entry> m_secrets;
};

} // namespace quorvane
