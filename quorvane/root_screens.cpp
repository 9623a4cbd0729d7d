#include "quorvane/root_screens.h"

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
#include "quorvane/offline_shift_page.h"
#include "quorvane/offline_startup_page.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {


// ---- Icons
// ------------------------------------------------------------------------------------------------------------

QIcon rootIcon(RootIcon icon, const QColor &colour, int size)
{
    const qreal dpr = 2;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen pen(colour, s / 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (icon) {
    case RootIcon::Play: {
        QPainterPath path;
        path.moveTo(s * 0.32, s * 0.2);
        path.lineTo(s * 0.8, s * 0.5);
        path.lineTo(s * 0.32, s * 0.8);
        path.closeSubpath();
        p.fillPath(path, colour);
        break;
    }
    case RootIcon::Stop:
        p.fillRect(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5), colour);
        break;
    case RootIcon::GpsFixed:
    case RootIcon::GpsOff:
        p.setPen(pen);
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.3, s * 0.3);
        p.drawLine(QPointF(s / 2, s * 0.05), QPointF(s / 2, s * 0.2));
        p.drawLine(QPointF(s / 2, s * 0.8), QPointF(s / 2, s * 0.95));
        p.drawLine(QPointF(s * 0.05, s / 2), QPointF(s * 0.2, s / 2));
        p.drawLine(QPointF(s * 0.8, s / 2), QPointF(s * 0.95, s / 2));
        if (icon == RootIcon::GpsFixed) {
            p.setBrush(colour);
            p.drawEllipse(QPointF(s / 2, s / 2), s * 0.12, s * 0.12);
        } else {
            p.drawLine(QPointF(s * 0.12, s * 0.12), QPointF(s * 0.88, s * 0.88));
        }
        break;
    case RootIcon::Book:
        p.setPen(pen);
        p.drawRoundedRect(QRectF(s * 0.22, s * 0.12, s * 0.56, s * 0.76), s * 0.06, s * 0.06);
        p.drawLine(QPointF(s * 0.36, s * 0.12), QPointF(s * 0.36, s * 0.88));
        break;
    case RootIcon::OfflinePin: {
        p.setPen(pen);
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.4, s * 0.4);
        p.drawLine(QPointF(s / 2, s * 0.25), QPointF(s / 2, s * 0.62));
        p.drawLine(QPointF(s * 0.36, s * 0.5), QPointF(s / 2, s * 0.64));
        p.drawLine(QPointF(s * 0.64, s * 0.5), QPointF(s / 2, s * 0.64));
        p.drawLine(QPointF(s * 0.34, s * 0.74), QPointF(s * 0.66, s * 0.74));
        break;
    }
    }
    p.end();
    return QIcon(pixmap);
}

QWidget *createLocalLibraryPage(QuorvaneApi *api)
{
    auto *page = new LocalLibraryPage(api);
    page->setObjectName(QStringLiteral("localLibraryPage"));
    return page;
}

QWidget *createUserGuidePage(QuorvaneApi *api, const QString &roleFilter, bool signedIn)
{
    auto *page = new UserGuidePage(api, roleFilter, signedIn);
    page->setProperty("roleFilter", roleFilter);
    page->setProperty("signedIn", signedIn);
    return page;
}

RootScreens defaultRootScreens()
{
    RootScreens screens;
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
