// The members section, the member openers, account creation and the "add trip" choice.

#include "quorvane/app/authenticated_shell.h"

#include "quorvane/app/shell_stand_ins.h"

namespace quorvane {

QWidget *AuthenticatedShell::membersPage()
{
    return new ShellStandInPage(QStringLiteral("membersPage"), QStringLiteral("Conductores"));
}

QCoro::Task<> AuthenticatedShell::showMember(MemberRef) { co_return; }
QCoro::Task<> AuthenticatedShell::showSelectedDriverProfile(MemberRef) { co_return; }
QCoro::Task<> AuthenticatedShell::openCarrierDocuments(QString, QString) { co_return; }
QCoro::Task<> AuthenticatedShell::createMember() { co_return; }
QCoro::Task<> AuthenticatedShell::createTrip(QString) { co_return; }
QCoro::Task<> AuthenticatedShell::automaticTrip(QString) { co_return; }

} // namespace quorvane
