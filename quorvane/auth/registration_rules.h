#pragma once

#include <QString>

#include <optional>

namespace quorvane {

// The company registration form as typed.
struct RegistrationInput
{
    QString companyName;
    QString taxId;
    QString ownerName;
    QString username;
    QString password;
    QString repeatPassword;
    bool secondOwner = false;
    QString secondOwnerName;
    QString secondOwnerUsername;
    QString secondOwnerPassword;
    QString secondOwnerRepeat;
    QString recoveryOne;
    QString recoveryTwo;
    QString email;
};

enum class RegistrationField {
    CompanyName,
    TaxId,
    OwnerName,
    Username,
    Password,
    RepeatPassword,
    SecondOwnerName,
    SecondOwnerUsername,
    SecondOwnerPassword,
    SecondOwnerRepeat,
    RecoveryOne,
    RecoveryTwo,
    Email,
};

struct RegistrationProblem
{
    RegistrationField field;
    QString message; // in the interface language
};

// The local checks of the registration form, in their fixed order; the first that fails, or none. The legal
// documents and the acceptance boxes are checked by the page afterwards.
std::optional<RegistrationProblem> checkRegistrationForm(const RegistrationInput &input);

} // namespace quorvane
