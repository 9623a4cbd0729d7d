#pragma once

#include <QString>

#include <memory>

namespace vme {

struct TextStyleMemo;

// One label candidate of a display tile, as the symbol layouter makes it. Text layout reads the text, its
// placement kind and the shapeability test, and keeps the evaluated text style in the memo.
struct SymbolInstance
{
    QString text;
    bool alongLine = false; // placed along a line (no wrapping, one line)
    bool glyphShapeable = false; // isGlyphShapeable(text)
    int layerIndex = 0; // index of the candidate's style layer in the style
    std::shared_ptr<TextStyleMemo> textStyle;
};

} // namespace vme
