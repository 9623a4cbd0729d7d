// Writes the application's icon into an icon-theme folder: OUT/hicolor/NxN/apps/io.quorvane.Quorvane.png.
#include "quorvane/ui/app_icon.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

// Renders the icon afresh at nine sizes, each into its own folder created just before, and stops
// at the first failure with earlier files left in place; exit code 2 means wrong arguments, 1 a
// folder or file error.
int main(int argc, char *argv[])
{
    // Has to precede the QGuiApplication constructor, which loads the platform plugin; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    // The list includes the program name.
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: quorvane-app-icon OUTPUT_FOLDER\n";
        return 2;
    }
    const QDir out(arguments.at(1));
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256, 512 }) {
        const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        if (!out.mkpath(folder)) {
            QTextStream(stderr) << "quorvane-app-icon: cannot create " << out.filePath(folder) << '\n';
            return 1;
        }
        const QString file = out.filePath(folder + QStringLiteral("/io.quorvane.Quorvane.png"));
        if (!quorvane::renderAppIcon(size).save(file, "PNG")) {
            QTextStream(stderr) << "quorvane-app-icon: cannot write " << file << '\n';
            return 1;
        }
    }
    return 0;
}
