/*
 * Checks new passwords and e-mail addresses, and runs the show/hide behaviour of password fields.
 * The two checks are pure functions of their text. The field part keeps one table entry per
 * registered field, holding its toggle action and whether it is revealed. Changes go to that entry
 * first, and applySecret() then derives echo mode, icon and tooltip from it, so the table is the
 * truth and the widgets follow.
 */
#include "quorvane/auth/password_policy.h"

#include "quorvane/auth/auth_icons.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/text_line.h"

#include <QAction>
#include <QLineEdit>
#include <QRegularExpression>

namespace quorvane {

// Walks the text once, one code point at a time, and collects length and character classes
// together. An empty text fails on the final count.
bool validNewPassword(const QString &password)
{
    int count = 0;
    bool upper = false;
    bool lower = false;
    bool digit = false;
    for (qsizetype i = 0; i < password.size();) {
        // One code point: a valid surrogate pair, or any single unit (a lone surrogate counts as one).
        qsizetype length = 1;
        // The bounds test comes before at(i + 1), so a high surrogate at the very end is never
        // read past and counts as a single unit.
        if (password.at(i).isHighSurrogate() && i + 1 < password.size() && password.at(i + 1).isLowSurrogate())
            length = 2;
        const QString one = password.mid(i, length);
        i += length;
        ++count;
        // Stops at the 257th code point, so a huge pasted text is not scanned to its end.
        if (count > 256)
            return false;
        // Only ASCII 0 to 9 set the digit flag. Digits of other scripts fall through to the case
        // test, where they have no case and add to the length only.
        if (length == 1 && one.at(0) >= QLatin1Char('0') && one.at(0) <= QLatin1Char('9')) {
            digit = true;
            continue;
        }
        // Case is judged by mapping the character both ways. "!" maps to itself twice and is
        // skipped; "ß" becomes "SS" in upper case but equals its lower form, so it counts as lower
        // case. A title-case letter such as "ǅ" equals neither form and sets no flag.
        const QString up = one.toUpper();
        const QString low = one.toLower();
        if (up == low)
            continue;
        if (one == up)
            upper = true;
        if (one == low)
            lower = true;
    }
    // For example "Abcdef12" gives a count of 8 with all three flags and passes, while "Abcdef1"
    // stops at 7 and fails.
    return count >= 8 && upper && lower && digit;
}

QString newPasswordHint()
{
    // The numbers in this sentence are plain text, so they must be changed together with the
    // limits in validNewPassword().
    return quorvane::tr("Usa entre 8 y 256 caracteres, con mayúscula, minúscula y número.");
}

bool validEmailAddress(const QString &text)
{
    // Compiled once and anchored to the whole text. The domain part is looser than the rule:
    // "x@a..b.com" matches here and is rejected only by the label loop below.
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral(R"([A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
                       R"(@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?\.[A-Za-z]{2,63})")));
    const QString address = text.trimmed();
    if (address.size() > 254)
        return false;
    if (!shape.match(address).hasMatch())
        return false;
    // Neither side of the pattern admits "@", so there is exactly one, and its index equals the
    // length of the local part.
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at > 64)
        return false;
    // Splitting "a..b.com" yields "a", "", "b" and "com"; the empty label fails the check.
    const QStringList labels = address.mid(at + 1).split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-'))
            || label.endsWith(QLatin1Char('-')))
            return false;
    }
    return true;
}

// ---- SecretVisibility -----------------------------------------------------------------------------------------------

bool SecretVisibility::secretHidden(const QLineEdit *field) const
{
    // A field without an entry counts as hidden, so applySecret() masks it instead of showing its
    // text.
    const auto it = m_secrets.constFind(field);
    return it == m_secrets.cend() || !it->revealed;
}

QAction *SecretVisibility::secretToggle(QLineEdit *field, bool enabled)
{
    auto it = m_secrets.find(field);
    // An entry whose field is gone belongs to an earlier widget at the same address.
    if (it == m_secrets.end() || !it->toggle || !it->field) {
        Entry entry;
        entry.field = field;
        // The new hints are added to those already set, which keeps hints the screen chose
        // earlier.
        field->setInputMethodHints(field->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
            | Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
        // The obscuring character is "•" whatever the style's default.
        field->setStyleSheet(field->styleSheet() + QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
        // The field is both parent and connection context, so the action and its handler go away
        // with it.
        auto *toggle = new QAction(field);
        toggle->setObjectName(QStringLiteral("secret-toggle"));
        QObject::connect(toggle, &QAction::triggered, field, [this, field]() { toggleSecret(field); });
        field->addAction(toggle, QLineEdit::TrailingPosition);
        entry.toggle = toggle;
        // insert() overwrites a stale entry under the same key. It must happen before
        // applySecret(), which looks the field up again.
        it = m_secrets.insert(field, entry);
    }
    // Applied on repeat calls too, so calling again with the default argument enables a toggle
    // that had been disabled.
    it->toggle->setEnabled(enabled);
    applySecret(field);
    return it->toggle;
}

void SecretVisibility::setSecretTogglesEnabled(bool enabled)
{
    for (const Entry &entry : std::as_const(m_secrets)) {
        if (entry.toggle)
            entry.toggle->setEnabled(enabled);
    }
}

void SecretVisibility::hideSecrets()
{
    // Unlike toggleSecret(), this does not call secretVisibilityChanged().
    for (auto it = m_secrets.begin(); it != m_secrets.end(); ++it) {
        it->revealed = false;
        if (it->field)
            applySecret(it->field);
    }
}

void SecretVisibility::toggleSecret(QLineEdit *field)
{
    // A disabled toggle also blocks direct calls, so a busy screen cannot reveal a password by
    // this route.
    auto it = m_secrets.find(field);
    if (it == m_secrets.end() || (it->toggle && !it->toggle->isEnabled()))
        return;
    it->revealed = !it->revealed;
    applySecret(field);
    secretVisibilityChanged();
}

int SecretVisibility::revealedSecretCount() const
{
    int n = 0;
    for (const Entry &entry : m_secrets)
        n += entry.revealed;
    return n;
}

void SecretVisibility::refreshSecretToggles()
{
    for (const Entry &entry : std::as_const(m_secrets)) {
        if (entry.field)
            applySecret(entry.field);
    }
}

void SecretVisibility::applySecret(QLineEdit *field)
{
    const bool hidden = secretHidden(field);
    // Set before the lookup below, so the echo mode is right even when there is no toggle to
    // update.
    field->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    const auto it = m_secrets.constFind(field);
    if (it == m_secrets.cend() || !it->toggle)
        return;
    // Icon and tooltip describe what a press will do, not the present state: a hidden field offers
    // to show.
    it->toggle->setIcon(authIcon(hidden ? AuthIcon::Eye : AuthIcon::EyeStruck));
    it->toggle->setToolTip(
        plainToolTip(hidden ? quorvane::tr("Mostrar contraseña") : quorvane::tr("Ocultar contraseña")));
    it->toggle->setText(it->toggle->toolTip());
}

} // namespace quorvane
