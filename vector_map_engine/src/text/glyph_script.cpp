/*
 * Accepts or refuses a text by checking its UTF-16 code units one by one against fixed ranges; the
 * first refused unit ends the check, and an empty text passes.
 */
#include "text/glyph_script.h"

namespace vme {

namespace {

bool allowed(char16_t c)
{
    if (c == 0x0a)
        return true;
    if (c < 0x20)
        return false;
    if (c <= 0x7e)
        return true;
    if (c < 0xa0)
        return false;
    if (c <= 0x02ff)
        return true;
    // The tests climb in order, so one bound is enough here: 0x0301 has failed every test above
    // and is refused.
    if (c < 0x0370)
        return false;
    if (c <= 0x0482)
        return true;
    if (c < 0x048a)
        return false;
    if (c <= 0x058f)
        return true;
    if (c >= 0x10a0 && c <= 0x10ff)
        return true;
    if (c >= 0x1c90 && c <= 0x1cbf)
        return true;
    if (c >= 0x1e00 && c <= 0x1fff)
        return true;
    if (c >= 0x2000 && c <= 0x205f)
        return !(c >= 0x200c && c <= 0x200f) && !(c >= 0x2028 && c <= 0x202e);
    if (c >= 0x2070 && c <= 0x20cf)
        return true;
    if (c >= 0x2100 && c <= 0x25ff)
        return !(c >= 0x2194 && c <= 0x21aa) && !(c >= 0x231a && c <= 0x23ff) && c != 0x24c2
            && !(c >= 0x25aa && c <= 0x25fe);
    if (c >= 0x2c60 && c <= 0x2c7f)
        return true;
    if (c >= 0x2d00 && c <= 0x2d2f)
        return true;
    if (c >= 0xa720 && c <= 0xa7ff)
        return true;
    if (c >= 0xab30 && c <= 0xab6f)
        return true;
    // Whatever matched no range above ends here, so surrogates, 0xd800 to 0xdfff, are refused.
    return c >= 0xfb00 && c <= 0xfb06;
}

} // namespace

bool isGlyphShapeable(QStringView text)
{
    for (QChar c : text) {
        if (!allowed(c.unicode()))
            return false;
    }
    return true;
}

} // namespace vme
