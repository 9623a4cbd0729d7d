/*
 * Turns links from outside into in-application routes and hands them to the root widget.
 * openAppLink() queues the route, or raises a flag for a refused link, and then tries to deliver;
 * setAppLinkTarget() stores the root and delivers from the event loop. Target, queue and flag are
 * static state shared by both, so a link may come before or after the root.
 */
#include "quorvane/app/app_links.h"

#include "platform/dialogs.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/app/quorvane_production_app.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace quorvane {

namespace {

constexpr int maxInvitationCodeLength = 64;

// The QPointer turns null when the root is destroyed; later links then stay queued until another
// root is set.
QPointer<QuorvaneProductionApp> &linkTarget()
{
    static QPointer<QuorvaneProductionApp> target;
    return target;
}

QStringList &pendingRoutes()
{
    static QStringList routes;
    return routes;
}

// Links that named nothing before the root existed: said once it does.
bool &refusalPending()
{
    static bool pending = false;
    return pending;
}

void openPendingRoutes()
{
    QuorvaneProductionApp *root = linkTarget();
    if (!root || !root->navigatorKey())
        return; // kept until the root is the navigator's first page
    // Taking the flag resets it, so several refused links that arrived early give a single
    // message.
    if (std::exchange(refusalPending(), false))
        showTransientMessage(root, tr("Quorvane no puede abrir este enlace."));
    // The queue is emptied before the loop, so a route added while openRoute() runs lands in the
    // new queue and does not disturb this list.
    const QStringList routes = std::exchange(pendingRoutes(), {});
    for (const QString &route : routes)
        root->openRoute(route);
}

} // namespace

bool isWellFormedInvitationCode(const QString &code)
{
    if (code.size() > maxInvitationCodeLength)
        return false;
    // Plain ASCII ranges: QChar::isLetterOrNumber() would also let accented letters and other
    // scripts through.
    for (const QChar c : code) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'-' || u == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<QString> appLinkRoute(const QString &link)
{
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("quorvane"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString host = url.host();
    const QString path = url.path();
    const bool joinRoute = (host == QLatin1String("autonomos") && (path == QLatin1String("/registro")))
        || (host.isEmpty() && path == QLatin1String("/autonomos/registro"));
    if (!joinRoute)
        return std::nullopt;
    const QUrlQuery query(url);
    // Without a "codigo" item this is empty, which counts as well formed, and the route then gets
    // no query.
    const QString code = query.queryItemValue(QStringLiteral("codigo"), QUrl::FullyDecoded).trimmed();
    if (!isWellFormedInvitationCode(code))
        return std::nullopt;
    QUrl route;
    route.setPath(QStringLiteral("/autonomos/registro"));
    if (!code.isEmpty()) {
        QUrlQuery routeQuery;
        routeQuery.addQueryItem(QStringLiteral("codigo"), code);
        route.setQuery(routeQuery);
    }
    return route.toString(QUrl::FullyEncoded);
}

void openAppLink(const QString &link)
{
    const std::optional<QString> route = appLinkRoute(link);
    if (route)
        pendingRoutes().append(*route);
    else
        refusalPending() = true;
    openPendingRoutes();
}

void setAppLinkTarget(QWidget *root)
{
    linkTarget() = qobject_cast<QuorvaneProductionApp *>(root);
    if (!linkTarget())
        return;
    // The root becomes the navigator's first page right after it is made: open what waits once it is.
    QTimer::singleShot(0, root, [] { openPendingRoutes(); });
}

} // namespace quorvane
