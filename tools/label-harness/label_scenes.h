#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace vme {
class GlyphSource;
class LabelPainter;
} // namespace vme

namespace labelharness {

// The glyph ranges built with the application (Qt resources under ":/assets/maps/fonts"), loaded into a source;
// with a delay, every load completes only after that many milliseconds.
std::shared_ptr<vme::GlyphSource> resourceGlyphSource(int delayMs = 0);
// Requests the ranges of the text in the stack and waits until they have settled.
void loadRanges(vme::GlyphSource &source, const QString &fontStack, const QString &text);

// The labels of every kind drawn into images; names are the image names.
struct Scene
{
    QString name;
    std::function<QImage()> draw;
};
QList<Scene> scenes();

// Pins the default font of paragraphs (DejaVu Sans).
void pinDefaultFont();

} // namespace labelharness
