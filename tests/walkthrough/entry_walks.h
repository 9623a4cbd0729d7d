#pragma once

// The walks through the screens before the signed-in ones (walkthrough_entry_test.cpp), by the names
// page_classes.txt gives them beside the roles.

#include <QStringList>

namespace quorvane::test {

inline const QStringList &entryWalks()
{
    static const QStringList names { QStringLiteral("signin"), QStringLiteral("registration"),
        QStringLiteral("firstpassword"), QStringLiteral("invitation"), QStringLiteral("deletion"),
        QStringLiteral("offline"), QStringLiteral("unlock"), QStringLiteral("offlineshift") };
    return names;
}

} // namespace quorvane::test
