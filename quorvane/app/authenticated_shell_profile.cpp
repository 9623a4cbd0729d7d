// The own profile pages, the traffic member's journeys section, and the conversation and leave-request openers.

#include "quorvane/app/authenticated_shell.h"

#include "platform/navigator.h"
#include "quorvane/app/shell_stand_ins.h"
#include "quorvane/i18n/ui_strings.h"

#include <QBoxLayout>
#include <QPushButton>

namespace quorvane {

// Both branches build the same page with a sign-out button; just the object name differs,
// "trafficProfilePage" or "driverProfilePage".
QWidget *AuthenticatedShell::profilePage()
{
    return traffic() ? ownTrafficProfile() : ownDriverProfile();
}

namespace {
QWidget *profileStandIn(AuthenticatedShell *shell, const QString &objectName)
{
    auto *page = new ShellStandInPage(objectName, QStringLiteral("Perfil"));
    auto *signOutButton = new QPushButton(quorvane::tr("Cerrar sesión"));
    signOutButton->setObjectName(QStringLiteral("signOut"));
    // The shell is the connection's context object, so the connection goes when the shell is
    // destroyed and the captured pointer is not used after that.
    QObject::connect(signOutButton, &QPushButton::clicked, shell, [shell]() { shell->signOut(); });
    // The cast is unchecked and relies on the page having a QBoxLayout, which is needed to add a
    // widget with stretch and alignment. Adding it also makes the page the button's parent.
    static_cast<QBoxLayout *>(page->layout())->addWidget(signOutButton, 0, Qt::AlignHCenter);
    return page;
}
} // namespace

QWidget *AuthenticatedShell::ownDriverProfile()
{
    return profileStandIn(this, QStringLiteral("driverProfilePage"));
}

QWidget *AuthenticatedShell::ownTrafficProfile()
{
    return profileStandIn(this, QStringLiteral("trafficProfilePage"));
}

QWidget *AuthenticatedShell::trafficJourneysPage()
{
    return new ShellStandInPage(QStringLiteral("autonomousTripsPage"), QStringLiteral("Viajes autónomos"));
}

QCoro::Task<> AuthenticatedShell::callTraffic() { co_return; }
QCoro::Task<> AuthenticatedShell::staffSummary() { co_return; }
QCoro::Task<> AuthenticatedShell::openTrafficChat() { co_return; }
QCoro::Task<> AuthenticatedShell::openDriverChats() { co_return; }

QCoro::Task<> AuthenticatedShell::openConversation(
    QString conversationId, std::optional<QString>, std::optional<QString> messageId)
{
    if (!shown())
        co_return;
    // With no navigator found for the shell, the coroutine ends without creating a page.
    if (Navigator *nav = Navigator::of(this)) {
        auto *page = ShellStandInPage::pushed(QStringLiteral("conversationStandIn"), QStringLiteral("Chat"));
        // Both ids travel as dynamic properties, set before the push so that they are in place
        // once the navigator gets the page.
        page->setProperty("conversationId", conversationId);
        // An absent message id becomes an empty string, so a reader of the property cannot tell
        // the two apart.
        page->setProperty("messageId", messageId.value_or(QString()));
        co_await nav->push(page);
    }
}

QCoro::Task<> AuthenticatedShell::openVacationCalendar(QJsonObject) { co_return; }

} // namespace quorvane
