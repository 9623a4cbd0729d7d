#include "host/main_window.h"
#include "quorvane/quorvane_main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setQuitOnLastWindowClosed(true);

    quorvane::host::MainWindow window;
    window.show();

    auto run = quorvane::runQuorvane(window.appView());
    return app.exec();
}
