/*
 * Computes values derived from a label candidate, namely its continuity key, its repeat hash and
 * whether its text may be curved, and caches them on first use. The caches are not refreshed here,
 * so the fields they read must be final before the first call.
 */
#include "text/symbol_instance.h"

#include "style/layer_kinds.h"
#include "text/drawable_symbol.h"

namespace vme {

ContinuityKey::ContinuityKey(int layerIndex, QString text, std::optional<QString> icon)
    : layerIndex(layerIndex), text(std::move(text)), icon(std::move(icon))
{
    // The parameters have been moved from, hence the members. Hashing has_value() separately tells
    // a missing icon from an empty name.
    hash = qHashMulti(0, layerIndex, this->text, this->icon.has_value(), this->icon.value_or(QString()));
}

QString ContinuityKey::toString() const
{
    return QStringLiteral("(%1, %2, %3)").arg(layerIndex).arg(text, icon ? *icon : QStringLiteral("null"));
}

const ContinuityKey &SymbolInstance::continuityKey() const
{
    if (!m_continuityKey)
        m_continuityKey.emplace(layerIndex, text, icon);
    return *m_continuityKey;
}

size_t SymbolInstance::repeatKeyHash() const
{
    if (!m_repeatKeyHash) {
        m_repeatKeyHash = RepeatKey::hashOf(layer && layer->source ? *layer->source : QString(),
            layer && layer->sourceLayer ? *layer->sourceLayer : QString(), text);
    }
    return *m_repeatKeyHash;
}

bool SymbolInstance::curveSafe() const
{
    if (m_curveSafe)
        return *m_curveSafe;
    bool safe = true;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n && safe; ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && text[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(text[i], text[i + 1]);
                ++i;
            } else {
                safe = false;
                break;
            }
        } else if (QChar::isLowSurrogate(c)) {
            safe = false;
            break;
        }
        // U+05D0 is in no range and gives false. The ranges end at 0xffef, so a character from a
        // surrogate pair fails too; empty text passes.
        safe = c < 0x0590 || (c >= 0x1e00 && c <= 0x2bff) || (c >= 0x2e80 && c <= 0xa4cf)
            || (c >= 0xac00 && c <= 0xd7ff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff00 && c <= 0xffef);
    }
    m_curveSafe = safe;
    return safe;
}

} // namespace vme
