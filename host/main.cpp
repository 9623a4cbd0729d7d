#include "host/main_window.h"
#include "host/single_instance.h"
#include "quorvane/app/app_links.h"
#include "quorvane/app/quorvane_main.h"
#include "quorvane/ui/wheel_guard.h"

#include <QApplication>
#include <QTextStream>

namespace {

// The "quorvane:" links among the program's arguments (the desktop passes the opened address as one).
QStringList linkArguments(const QStringList &arguments)
{
    QStringList links;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).startsWith(QLatin1String("quorvane:"), Qt::CaseInsensitive))
            links.append(arguments.at(i));
    }
    return links;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setDesktopFileName(QStringLiteral("io.quorvane.Quorvane"));
    QApplication::setQuitOnLastWindowClosed(true);
    // The wheel scrolls forms: no combo or spin box changes under it unless it has the focus.
    quorvane::installWheelGuard(&app);

    const QStringList links = linkArguments(QApplication::arguments());
    for (const QString &link : links) {
        if (!quorvane::appLinkRoute(link))
            QTextStream(stderr) << "quorvane-host: this link opens nothing in Quorvane: "
                                << quorvane::host::escapedForTerminal(link) << '\n';
    }

    // One main window: a second start hands its links to the running program and ends. QUORVANE_INSTANCE names a
    // separate instance (scripts/run starts its own, so that it never hands over to another build).
    using quorvane::host::SingleInstance;
    SingleInstance instance(SingleInstance::defaultServerName(qEnvironmentVariable("QUORVANE_INSTANCE")));
    if (quorvane::host::startOrHandOver(instance, links) == SingleInstance::Start::HandedOver)
        return 0;

    quorvane::host::MainWindow window;
    window.show();

    QObject::connect(&instance, &quorvane::host::SingleInstance::activationRequested, &window,
        [&window](const QStringList &received) {
            window.bringToFront();
            for (const QString &link : received)
                quorvane::openAppLink(link);
        });

    auto run = quorvane::runQuorvane(window.appView());
    for (const QString &link : links)
        quorvane::openAppLink(link);
    return app.exec();
}
