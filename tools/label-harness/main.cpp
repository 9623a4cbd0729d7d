// label-harness: draws every kind of map label (SDF glyph runs, system-font paragraphs, halos, blur, rotation,
// curves, fades, late glyph ranges) into PNG files, without a map.
//
// label-harness [OUTPUT_DIR]

#include "label_scenes.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    labelharness::pinDefaultFont();
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("label-harness-output");
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "label-harness: cannot create %s\n", qPrintable(dir));
        return 1;
    }
    for (const auto &scene : labelharness::scenes()) {
        const QString path = QDir(dir).filePath(scene.name + QStringLiteral(".png"));
        QImage image = scene.draw();
        image.setDevicePixelRatio(1);
        if (!image.save(path)) {
            std::fprintf(stderr, "label-harness: cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
