/*
 * Runs the registration checks one after another and returns at the first failure, so a form with
 * several mistakes reports a single field and message at a time. The order decides which mistake
 * wins, and later steps lean on earlier ones: the length checks, for instance, meet no blank text.
 * Names, the tax identifier and user names are measured without outer spaces, while passwords are
 * taken exactly as typed.
 */
#include "quorvane/auth/registration_rules.h"

#include "quorvane/auth/password_policy.h"
#include "quorvane/i18n/ui_strings.h"

#include <QList>

namespace quorvane {

namespace {

// Counts Unicode code points instead of UTF-16 units. An emoji outside the basic plane has size 2
// in a QString but counts 1 here, so four of them are not taken for eight characters.
qsizetype codePoints(const QString &text)
{
    return text.toUcs4().size();
}

} // namespace

std::optional<RegistrationProblem> checkRegistrationForm(const RegistrationInput &in)
{
    using F = RegistrationField;
    struct Entry
    {
        F field;
        // Refers to the caller's text without a copy, so an entry is valid only while the input
        // lives; the lists here all end with the call.
        const QString &text;
    };

    // 1. Required fields, in the order of the form.
    QList<Entry> required { { F::CompanyName, in.companyName }, { F::TaxId, in.taxId }, { F::OwnerName, in.ownerName },
        { F::Username, in.username }, { F::Password, in.password }, { F::RepeatPassword, in.repeatPassword } };
    // Without the flag the second owner's texts are ignored, so leftovers in them cannot block the
    // form.
    if (in.secondOwner) {
        required += QList<Entry> { { F::SecondOwnerName, in.secondOwnerName },
            { F::SecondOwnerUsername, in.secondOwnerUsername }, { F::SecondOwnerPassword, in.secondOwnerPassword },
            { F::SecondOwnerRepeat, in.secondOwnerRepeat } };
    }
    // Added last to keep the order of the form. The e-mail address is not among the required
    // texts; step 9 judges it, empty or not.
    required += QList<Entry> { { F::RecoveryOne, in.recoveryOne }, { F::RecoveryTwo, in.recoveryTwo } };
    for (const Entry &entry : required) {
        if (entry.text.trimmed().isEmpty())
            return RegistrationProblem { entry.field, quorvane::tr("Completa este campo.") };
    }

    // 2. Names of at least 2 characters.
    QList<Entry> names { { F::CompanyName, in.companyName }, { F::OwnerName, in.ownerName } };
    if (in.secondOwner)
        names.append({ F::SecondOwnerName, in.secondOwnerName });
    for (const Entry &entry : names) {
        // The size is that of the trimmed text: " A " counts 1 and fails, "Al" counts 2 and
        // passes.
        if (entry.text.trimmed().size() < 2)
            return RegistrationProblem { entry.field, quorvane::tr("Escribe al menos 2 caracteres.") };
    }

    // 3. The tax identifier.
    if (in.taxId.trimmed().size() < 5)
        return RegistrationProblem { F::TaxId, quorvane::tr("El NIF/CIF debe tener al menos 5 caracteres.") };

    // 4. User names of at least 3 characters.
    QList<Entry> users { { F::Username, in.username } };
    if (in.secondOwner)
        users.append({ F::SecondOwnerUsername, in.secondOwnerUsername });
    for (const Entry &entry : users) {
        if (entry.text.trimmed().size() < 3)
            return RegistrationProblem { entry.field,
                quorvane::tr("El nombre de usuario debe tener al menos 3 caracteres.") };
    }

    // 5. The password rule, as typed.
    QList<Entry> passwords { { F::Password, in.password } };
    if (in.secondOwner)
        passwords.append({ F::SecondOwnerPassword, in.secondOwnerPassword });
    for (const Entry &entry : passwords) {
        if (!validNewPassword(entry.text))
            return RegistrationProblem { entry.field, newPasswordHint() };
    }

    // 6. Each repetition equals its password exactly.
    if (in.repeatPassword != in.password)
        return RegistrationProblem { F::RepeatPassword, quorvane::tr("Las contraseñas no coinciden.") };
    if (in.secondOwner && in.secondOwnerRepeat != in.secondOwnerPassword)
        return RegistrationProblem { F::SecondOwnerRepeat, quorvane::tr("Las contraseñas no coinciden.") };

    // 7. Two owners need two user names.
    if (in.secondOwner && in.username.trimmed().toLower() == in.secondOwnerUsername.trimmed().toLower())
        return RegistrationProblem { F::SecondOwnerUsername,
            quorvane::tr("Los propietarios deben tener usuarios diferentes.") };

    // 8. Two distinct recovery keys of at least 8 code points, different from owner 1's password.
    const QString keyMessage = quorvane::tr(
        "Elige dos claves de recuperación distintas de al menos 8 caracteres y diferentes de tu contraseña.");
    // Keys are judged without outer spaces, so padding neither lengthens a short key nor makes two
    // equal keys differ.
    const QString one = in.recoveryOne.trimmed();
    const QString two = in.recoveryTwo.trimmed();
    if (codePoints(one) < 8 || one == in.password)
        return RegistrationProblem { F::RecoveryOne, keyMessage };
    // By now the first key has passed on its own, so two equal keys are reported on the second
    // field.
    if (codePoints(two) < 8 || two == in.password || two == one)
        return RegistrationProblem { F::RecoveryTwo, keyMessage };

    // 9. The recovery e-mail address.
    if (!validEmailAddress(in.email))
        return RegistrationProblem { F::Email, quorvane::tr("Escribe una dirección de correo electrónico válida.") };
    return std::nullopt;
}

} // namespace quorvane
