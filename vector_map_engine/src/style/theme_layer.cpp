/*
 * Numbers layers from an atomic counter, starts them with a filter that passes every feature, and
 * runs filters for matches().
 */
#include "theme_layer.h"

#include <atomic>

namespace vme {

namespace {

std::atomic<std::uint64_t> nextLayerSerial { 1 };

} // namespace

ThemeLayer::ThemeLayer(ThemeLayerType type) : filter(constExpr(Value(true))), m_type(type), m_serial(nextLayerSerial++)
{ }

ThemeLayer::~ThemeLayer() = default;

bool ThemeLayer::matches(const EvalContext &context) const
{
    if (!filter)
        return true;
    return toBoolean(filter->eval(context));
}

} // namespace vme
