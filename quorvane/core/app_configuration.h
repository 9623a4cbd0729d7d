#pragma once

#include <QString>
#include <optional>

namespace quorvane {

// The backend base address fixed when the application was built. It is the only configuration the
// application has and cannot change at run time.
class AppConfiguration
{
public:
    // The address every backend path ("/...") is appended to: the build-time address trimmed and
    // without trailing slashes; the local development address when the build gave none.
    static QString resolveApi();
    static QString resolveApi(const QString &configured);

    // Nothing when the build-time address is usable, otherwise the (translated) reason it is not.
    static std::optional<QString> validate();
    static std::optional<QString> validate(const QString &configured);

    // Used when the build gave no address: plain HTTP on the loopback interface.
    static constexpr const char *localDevelopmentAddress = "http://127.0.0.1:8000/api";
};

} // namespace quorvane
