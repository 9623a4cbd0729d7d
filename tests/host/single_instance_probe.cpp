// A program that starts as quorvane-host does (the same single-instance steps and messages) without a window: the
// first start prints "first" and then one line per later start it heard from, and ends after `expected` of them.
// Usage: single_instance_probe SOCKET EXPECTED [LINK...]

#include "host/single_instance.h"

#include <QCoreApplication>
#include <QTextStream>

using quorvane::host::SingleInstance;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        return 64;
    const int expected = arguments.at(2).toInt();
    SingleInstance instance(arguments.at(1));
    const SingleInstance::Start start = quorvane::host::startOrHandOver(instance, arguments.mid(3));
    if (start == SingleInstance::Start::HandedOver)
        return 0;
    if (start == SingleInstance::Start::Alone) {
        QTextStream(stdout) << "alone\n";
        return 3;
    }
    QTextStream(stdout) << "first\n" << Qt::flush;
    int heard = 0;
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [&heard, expected](const QStringList &l) {
        QTextStream(stdout) << "received " << l.join(QLatin1Char(' ')) << '\n' << Qt::flush;
        if (++heard >= expected)
            QCoreApplication::quit();
    });
    if (expected <= 0)
        return 0;
    return app.exec();
}
