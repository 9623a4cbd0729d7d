#pragma once

#include "style/geometry_rings.h"
#include "style/value.h"

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace vme {

// The runs of one prepared feature (see GeometryRings). The pointer's identity (its address together with its
// owner, as the lists of one decoded layer share one owner) names the feature's geometry: caches keyed by geometry
// hold a weak reference to it.
using GeometryRingsPtr = std::shared_ptr<const GeometryRings>;

// The geometry of one prepared feature in tile coordinates, for the within and distance operators.
struct FeatureGeometry
{
    int z = 0;
    int x = 0;
    int y = 0;
    int extent = 4096;
    QString type; // "Point", "LineString" or "Polygon"
    GeometryRingsPtr rings;
};

// The context of one evaluation. All fields are set by the caller and not changed afterwards.
// The maps and the geometry are referenced, not copied: whatever they point to must outlive the context
// (contexts are built per evaluation or per feature and dropped right after). `properties` is never null.
class EvalContext
{
public:
    EvalContext() = default;
    explicit EvalContext(double zoom, const ValueMap &properties = ValueMap::empty(), QString geometryType = {},
        Value id = {}, std::shared_ptr<const ValueMap> vars = {})
        : zoom(zoom),
          properties(&properties),
          geometryType(std::move(geometryType)),
          id(std::move(id)),
          vars(std::move(vars))
    { }
    // Guard against binding a temporary map whose lifetime would end before the context's.
    EvalContext(double zoom, ValueMap &&properties, QString geometryType = {}, Value id = {},
        std::shared_ptr<const ValueMap> vars = {})
        = delete;

    // A context of the same kind with the same fields and the receiver's vars extended by `bindings`
    // (a binding replaces an older one of the same name). The receiver is unchanged.
    EvalContext withVars(const ValueMap &bindings) const;

    double zoom = 0;
    const ValueMap *properties = &ValueMap::empty();
    QString geometryType;
    Value id;
    std::shared_ptr<const ValueMap> vars;

    // Per-feature extras: null/absent in a plain context; set only through FeatureEvalContext.
    const FeatureGeometry *geometry = nullptr;
    const ValueMap *featureState = nullptr;
    std::optional<double> heatmapDensity;
};

// An evaluation context that also carries the feature's geometry, feature state and heatmap density
// (each optional). Build one only when a layer needs one of them.
class FeatureEvalContext : public EvalContext
{
public:
    FeatureEvalContext(double zoom, const ValueMap &properties, QString geometryType, Value id,
        const FeatureGeometry *geometry = nullptr, const ValueMap *featureState = nullptr,
        std::optional<double> heatmapDensity = {}, std::shared_ptr<const ValueMap> vars = {})
        : EvalContext(zoom, properties, std::move(geometryType), std::move(id), std::move(vars))
    {
        this->geometry = geometry;
        this->featureState = featureState;
        this->heatmapDensity = heatmapDensity;
    }
    FeatureEvalContext(double zoom, ValueMap &&properties, QString geometryType, Value id,
        const FeatureGeometry *geometry = nullptr, const ValueMap *featureState = nullptr,
        std::optional<double> heatmapDensity = {}, std::shared_ptr<const ValueMap> vars = {})
        = delete;
};

// A compiled expression: a small immutable object evaluated against a context. Evaluation never throws
// on data; a type mismatch yields EvalError. Compiled expressions (and the within/distance result caches
// some of them hold) belong to one thread: never evaluate one compiled theme from two threads at once.
class Expression
{
public:
    virtual ~Expression() = default;
    virtual Value eval(const EvalContext &context) const = 0;
    // The result read as a colour (toColor of eval); an expression that can answer without building the value
    // (a constant, a match over constants) overrides it.
    virtual std::optional<Color> evalColor(const EvalContext &context) const;
    // True when eval always answers a boolean, never an error or another kind: a filter needs no coercion.
    virtual bool alwaysBoolean() const { return false; }
};

using Evaluator = std::shared_ptr<const Expression>;

// An evaluator that ignores its context and yields `value`.
Evaluator constExpr(Value value);
// The null evaluator.
Evaluator nullExpr();
// If the evaluator is a constant, its value.
const Value *constantValueOf(const Evaluator &evaluator);

} // namespace vme
