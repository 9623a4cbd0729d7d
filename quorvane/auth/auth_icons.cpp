/*
 * Maps each account icon to a name in the application's icon set and lets themedIcon() draw it in
 * the requested colour.
 */
#include "quorvane/auth/auth_icons.h"

#include "quorvane/ui/themed_icon.h"

namespace quorvane {

namespace {

QString nameOf(AuthIcon icon)
{
    // The switch has no default, so compilers can warn about an enumerator that has no name yet.
    switch (icon) {
    case AuthIcon::Eye:
        return QStringLiteral("visibility");
    case AuthIcon::EyeStruck:
        return QStringLiteral("visibility_off");
    case AuthIcon::SignIn:
        return QStringLiteral("login");
    case AuthIcon::Business:
        return QStringLiteral("corporate_fare");
    case AuthIcon::Book:
        return QStringLiteral("menu_book");
    case AuthIcon::Envelope:
        return QStringLiteral("mail");
    case AuthIcon::Key:
        return QStringLiteral("key");
    case AuthIcon::Check:
        return QStringLiteral("check");
    case AuthIcon::Delete:
        return QStringLiteral("delete");
    case AuthIcon::Copy:
        return QStringLiteral("content_copy");
    case AuthIcon::Refresh:
        return QStringLiteral("refresh");
    }
    // Reached only by a value outside the enumerators; the name is then empty.
    return {};
}

} // namespace

QIcon authIcon(AuthIcon icon, const QColor &colour)
{
    return themedIcon(nameOf(icon), colour);
}

} // namespace quorvane
