#pragma once

#include <QStringView>

namespace vme {

// True when every UTF-16 code unit of the text is one that the signed-distance glyph ranges can draw without
// shaping (Latin, Greek, Cyrillic, Armenian, Georgian, punctuation and a few symbol blocks). Combining marks,
// right-to-left and complex scripts, CJK, controls and every surrogate make the text unshapeable.
bool isGlyphShapeable(QStringView text);

} // namespace vme
