/*
 * Supplies the real pages behind the root's screen table, plus two helpers that build a page and
 * tag it for lookup from outside. defaultRootScreens fills every slot of RootScreens with a lambda
 * that captures nothing, so the table can be copied and kept after the function returns. No page
 * exists until its slot is called, and a second call builds a second page. No parent is passed to
 * the pages, so the caller must take them over or delete them.
 */
#include "quorvane/app/root_screens.h"

#include "quorvane/auth/contractor_documents_page.h"
#include "quorvane/auth/contractor_join_page.h"
#include "quorvane/auth/initial_password_change_page.h"
#include "quorvane/auth/login_page.h"
#include "quorvane/auth/saved_account_unlock_page.h"
#include "quorvane/media/local_library_page.h"
#include "quorvane/staff/user_guide_page.h"

#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/shift/offline_shift_page.h"
#include "quorvane/app/offline_startup_page.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {


QWidget *createLocalLibraryPage(QuorvaneApi *api)
{
    auto *page = new LocalLibraryPage(api);
    // The name lets findChild and style sheet selectors reach the page without knowing its class.
    page->setObjectName(QStringLiteral("localLibraryPage"));
    return page;
}

QWidget *createUserGuidePage(QuorvaneApi *api, const QString &roleFilter, bool signedIn)
{
    auto *page = new UserGuidePage(api, roleFilter, signedIn);
    // The constructor arguments are repeated as properties, so code that holds a plain QWidget can
    // read them. They are set after construction, so the constructor itself cannot rely on them.
    page->setProperty("roleFilter", roleFilter);
    page->setProperty("signedIn", signedIn);
    return page;
}

RootScreens defaultRootScreens()
{
    RootScreens screens;
    // Callbacks arrive by value and are moved on, which spares a copy of their captured state; the
    // slots below do the same. A slot left unassigned would be an empty std::function, and calling
    // it throws std::bad_function_call.
    screens.savedAccountUnlock = [](QuorvaneApi *api, LoginCallback onLogin, AsyncAction onUnlocked,
                                     AsyncAction onSwitchUser) -> QWidget * {
        return new SavedAccountUnlockPage(api, std::move(onLogin), std::move(onUnlocked), std::move(onSwitchUser));
    };
    screens.offlineStartup = [](QuorvaneApi *api, QString message, std::function<void()> onRetry) -> QWidget * {
        return new OfflineStartupPage(api, message, std::move(onRetry));
    };
    screens.login = [](QuorvaneApi *api, LoginCallback onLogin, LanguageCallback onLanguageChanged,
                        bool sessionExpired) -> QWidget * {
        return new LoginPage(api, std::move(onLogin), std::move(onLanguageChanged), sessionExpired);
    };
    screens.initialPasswordChange = [](QuorvaneApi *api, LogoutCallback onLogout) -> QWidget * {
        return new InitialPasswordChangePage(api, std::move(onLogout));
    };
    screens.contractorDocuments = [](QuorvaneApi *api, QString fullName, bool gate, LoginCallback onLogin,
                                      LogoutCallback onLogout) -> QWidget * {
        // Own mode: the signed-in contractor's documents, not a review of another member's.
        return new ContractorDocumentsPage(api, std::nullopt, fullName, gate, std::move(onLogin), std::move(onLogout));
    };
    screens.shell = [](QuorvaneApi *api, QJsonObject membership, QJsonObject company, LogoutCallback onLogout,
                        LanguageCallback onLanguageChanged) -> QWidget * {
        return new AuthenticatedShell(api, membership, company, std::move(onLogout), std::move(onLanguageChanged));
    };
    screens.offlineShift = [](QuorvaneApi *api, QString memberId, QJsonObject shift, AsyncAction onReconnect,
                               bool pendingEnd) -> QWidget * {
        return new OfflineShiftPage(api, memberId, shift, std::move(onReconnect), pendingEnd);
    };
    screens.contractorJoin = [](QuorvaneApi *api, LoginCallback onLogin, QString code) -> QWidget * {
        return new ContractorJoinPage(api, std::move(onLogin), code);
    };
    return screens;
}

} // namespace quorvane
