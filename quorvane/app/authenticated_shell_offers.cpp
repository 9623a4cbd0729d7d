// The offers board: the open and accepted offers, their loading and merging, the price dialog, accept and return.

#include "quorvane/app/authenticated_shell.h"

#include "quorvane/app/shell_stand_ins.h"

namespace quorvane {

QCoro::Task<> AuthenticatedShell::loadOffers(bool)
{
    if (!shown())
        co_return;
    ++m_offersLoads;
}

QWidget *AuthenticatedShell::offersPage()
{
    return new ShellStandInPage(QStringLiteral("offersBoard"), QStringLiteral("Ofertas"));
}

QCoro::Task<> AuthenticatedShell::changeOfferPrice(QJsonObject) { co_return; }
QCoro::Task<> AuthenticatedShell::publishOffer() { co_return; }
QCoro::Task<> AuthenticatedShell::acceptOffer(QJsonObject) { co_return; }
QCoro::Task<> AuthenticatedShell::returnOffer(QJsonObject) { co_return; }

} // namespace quorvane
