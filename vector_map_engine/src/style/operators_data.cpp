// Feature data, binding and geometry operators.

#include "style/expression_parser_internal.h"
#include "style/geometry_expressions.h"

#include <map>

namespace vme::detail {

namespace {

// The argument is converted as it stands and not compiled, so ["literal", ["get", "x"]] is a list
// of two texts. Without an argument the result is null.
Evaluator compileLiteral(ExpressionParser &, const QString &, const Json &list)
{
    return constExpr(list.size() > 1 ? valueFromJson(list[1]) : Value());
}

// Takes the argument as plain data unless it is an array that holds another array; then its items
// are compiled as expressions. ["semiliteral", [1, 2]] is a constant, while ["semiliteral",
// [["get", "x"], 2]] reads x at each evaluation, and an error in one item makes the whole list an
// error.
Evaluator compileSemiliteral(ExpressionParser &p, const QString &, const Json &list)
{
    if (list.size() != 2)
        return p.unsupported(QStringLiteral("semiliteral needs exactly one argument"));
    const Json &v = list[1];
    bool nested = false;
    if (v.is_array()) {
        for (const auto &item : v)
            nested = nested || item.is_array();
    }
    if (!nested)
        return constExpr(valueFromJson(v));
    std::vector<Evaluator> items = operandsFrom(p, v, 0);
    return makeExpr([items](const EvalContext &ctx) -> Value {
        ValueList out;
        out.reserve(items.size());
        for (const auto &e : items) {
            Value r = e->eval(ctx);
            if (r.isError())
                return EvalError;
            out.push_back(std::move(r));
        }
        return Value(std::move(out));
    });
}

// Serves both get and has, told apart by the name. With a key alone it reads the feature's
// properties; with a second operand it looks in that map instead. For get an absent key is null,
// while a computed key that is not text is an error for both.
Evaluator compileGetHas(ExpressionParser &p, const QString &name, const Json &list)
{
    const bool isGet = name == QLatin1String("get");
    if (list.size() <= 2) {
        Json key = list.size() > 1 ? list[1] : Json();
        // Called before the two forms split, so computed keys are reported to the parser as well
        // as fixed ones.
        p.refProp(key);
        // A fixed key is unpacked once at compile time, which spares the evaluator a key
        // evaluation and a type check for each feature.
        if (key.is_string()) {
            QString k = qstr(key);
            if (isGet) {
                return makeExpr([k](const EvalContext &ctx) -> Value {
                    const Value *v = ctx.properties->find(k);
                    return v ? *v : Value();
                });
            }
            return makeExpr([k](const EvalContext &ctx) -> Value { return ctx.properties->contains(k); });
        }
        Evaluator keyExpr = p.parse(key);
        return makeExpr([keyExpr, isGet](const EvalContext &ctx) -> Value {
            Value k = keyExpr->eval(ctx);
            if (!k.isString())
                return EvalError;
            const Value *v = ctx.properties->find(k.string());
            if (isGet)
                return v ? *v : Value();
            return v != nullptr;
        });
    }
    // No refProp here, since the value comes from the operand's map. Parsing the operand records
    // whatever it reads itself.
    Evaluator keyExpr = p.parse(list[1]);
    Evaluator objExpr = p.parse(list[2]);
    return makeExpr([keyExpr, objExpr, isGet](const EvalContext &ctx) -> Value {
        Value k = keyExpr->eval(ctx);
        Value o = objExpr->eval(ctx);
        if (!k.isString() || !o.isMap())
            return EvalError;
        const Value *v = o.map().find(k.string());
        if (isGet)
            return v ? *v : Value();
        return v != nullptr;
    });
}

Evaluator compileProperties(ExpressionParser &p, const QString &, const Json &)
{
    // The expression can reach any property through the map, so there is no single name to record.
    p.readsFeature = true;
    p.readsAllProperties = true;
    // The properties map is referenced by the context; the value shares a copy made per evaluation.
    return makeExpr([](const EvalContext &ctx) -> Value { return Value(*ctx.properties); });
}

Evaluator compileId(ExpressionParser &p, const QString &, const Json &)
{
    p.readsFeature = true;
    return makeExpr([](const EvalContext &ctx) -> Value { return ctx.id; });
}

Evaluator compileGeometryType(ExpressionParser &p, const QString &, const Json &)
{
    p.readsFeature = true;
    return makeExpr([](const EvalContext &ctx) -> Value { return ctx.geometryType; });
}

Evaluator compileZoom(ExpressionParser &p, const QString &, const Json &)
{
    p.readsZoom = true;
    return makeExpr([](const EvalContext &ctx) -> Value { return ctx.zoom; });
}

// The value is fixed at compile time, so a changed global state takes effect only when the
// expression is compiled again. The name is added to globalStateKeys even when it has no value
// yet, so the dependency is known in that case too.
Evaluator compileGlobalState(ExpressionParser &p, const QString &, const Json &list)
{
    if (list.size() != 2 || !list[1].is_string())
        return p.unsupported(QStringLiteral("global-state needs one property name"));
    QString name = qstr(list[1]);
    p.globalStateKeys.insert(name);
    const Value *v = p.globalState.find(name);
    return constExpr(v ? *v : Value());
}

// The context may carry no feature state at all, which gives null just like an unknown key. For a
// computed key the type check comes first, so a key that is not text is an error even without any
// state.
Evaluator compileFeatureState(ExpressionParser &p, const QString &, const Json &list)
{
    p.readsFeature = true;
    p.readsFeatureState = true;
    Json key = list.size() > 1 ? list[1] : Json();
    if (key.is_string()) {
        QString k = qstr(key);
        return makeExpr([k](const EvalContext &ctx) -> Value {
            if (!ctx.featureState)
                return Value();
            const Value *v = ctx.featureState->find(k);
            return v ? *v : Value();
        });
    }
    Evaluator keyExpr = p.parse(key);
    return makeExpr([keyExpr](const EvalContext &ctx) -> Value {
        Value k = keyExpr->eval(ctx);
        if (!k.isString())
            return EvalError;
        if (!ctx.featureState)
            return Value();
        const Value *v = ctx.featureState->find(k.string());
        return v ? *v : Value();
    });
}

Evaluator compileHeatmapDensity(ExpressionParser &p, const QString &, const Json &)
{
    p.readsFeature = true;
    // A context without a density gives 0 and not null, so the result is a number in both cases.
    return makeExpr([](const EvalContext &ctx) -> Value { return ctx.heatmapDensity.value_or(0.0); });
}

Evaluator compileZeroConstant(ExpressionParser &, const QString &, const Json &)
{
    return constExpr(Value(0.0));
}

Evaluator compileElevation(ExpressionParser &, const QString &, const Json &)
{
    return nullExpr();
}

// Reads pairs of name and value up to the last element, the body. For ["let", "a", 1, "b", 2,
// body] the loop runs with i = 1 and 3 and stops at 5, because i + 1 < 6 fails; the same test lets
// the body itself be a text. A missing body gives null.
Evaluator compileLet(ExpressionParser &p, const QString &, const Json &list)
{
    std::vector<std::pair<QString, Evaluator>> bindings;
    std::size_t i = 1;
    while (i + 1 < list.size() && list[i].is_string()) {
        bindings.emplace_back(qstr(list[i]), p.parse(list[i + 1]));
        i += 2;
    }
    Evaluator body = i < list.size() ? p.parse(list[i]) : nullExpr();
    if (bindings.empty())
        return body;
    return makeExpr([bindings, body](const EvalContext &ctx) -> Value {
        ValueMap values;
        values.reserve(int(bindings.size()));
        // Each value is evaluated in the outer context, so a binding cannot see the others of the
        // same let; that takes a nested let. All of them are computed on every evaluation, whether
        // the body uses them or not.
        for (const auto &[name, e] : bindings)
            values.insert(name, e->eval(ctx));
        return body->eval(ctx.withVars(values));
    });
}

// The name is looked up during evaluation among the variables that compileLet put in the context.
// An unbound name therefore still compiles, and gives null.
Evaluator compileVar(ExpressionParser &, const QString &, const Json &list)
{
    QString name = list.size() > 1 ? toStringValue(valueFromJson(list[1])) : QString();
    return makeExpr([name](const EvalContext &ctx) -> Value {
        if (!ctx.vars)
            return Value();
        const Value *v = ctx.vars->find(name);
        return v ? *v : Value();
    });
}

// Results per feature geometry, keyed by the identity of the geometry's rings list: its address and its owner
// (the lists of one decoded layer share one owner, so the owner alone would mix their features up). The weak
// reference keeps the key's control block alive, so a new rings list can never take over an old entry even when it
// reuses the old list's address; entries of released geometries are purged as the cache grows.
template<typename T> class GeometryResultCache
{
public:
    // Returns a pointer so that a miss (nullptr) differs from a stored false or empty result. It
    // points into the map, so use it before the next store, which may erase entries.
    const T *find(const GeometryRingsPtr &rings) const
    {
        auto it = m_entries.find(Key { rings.get(), std::weak_ptr<const GeometryRings>(rings) });
        return it == m_entries.end() ? nullptr : &it->second;
    }
    void store(const GeometryRingsPtr &rings, T value)
    {
        // A purge walks the whole map, so it is put off until the map has doubled: with 50
        // survivors the next one comes at 100 entries, with 10 at the minimum of 64. Entries whose
        // geometry is still alive stay, so the map can grow past any fixed size.
        if (m_entries.size() >= m_purgeAt) {
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                if (it->first.owner.expired())
                    it = m_entries.erase(it);
                else
                    ++it;
            }
            m_purgeAt = std::max<std::size_t>(64, m_entries.size() * 2);
        }
        m_entries.emplace(Key { rings.get(), std::weak_ptr<const GeometryRings>(rings) }, std::move(value));
    }

private:
    struct Key
    {
        const GeometryRings *list = nullptr;
        std::weak_ptr<const GeometryRings> owner;
    };
    struct KeyLess
    {
        // std::less orders unrelated pointers, for which plain < promises nothing. owner_before
        // compares control blocks and still works after the geometry is released, so keys keep
        // their place in the map once they expire.
        bool operator()(const Key &a, const Key &b) const
        {
            if (a.list != b.list)
                return std::less<const GeometryRings *>()(a.list, b.list);
            return a.owner.owner_before(b.owner);
        }
    };
    std::map<Key, T, KeyLess> m_entries;
    std::size_t m_purgeAt = 64;
};

// Tests a feature against shapes that stay fixed after construction. The shapes are therefore not
// part of the cache key, and each expression needs a cache of its own. A feature without geometry
// gives false.
class WithinExpr final : public Expression
{
public:
    explicit WithinExpr(GeoShapes shapes) : m_shapes(std::move(shapes)) { }
    Value eval(const EvalContext &ctx) const override
    {
        if (!ctx.geometry)
            return false;
        // The rings pointer is the cache key, so a geometry without one is computed anew each
        // time.
        const auto &rings = ctx.geometry->rings;
        if (rings) {
            if (const bool *hit = m_cache.find(rings))
                return *hit;
        }
        bool result = featureWithin(*ctx.geometry, m_shapes);
        if (rings)
            m_cache.store(rings, result);
        return result;
    }

private:
    GeoShapes m_shapes;
    mutable GeometryResultCache<bool> m_cache;
};

// Works like WithinExpr, except that null is a regular outcome: it stands for a missing geometry
// and for one where featureDistance returns no number.
class DistanceExpr final : public Expression
{
public:
    explicit DistanceExpr(GeoShapes shapes) : m_shapes(std::move(shapes)) { }
    Value eval(const EvalContext &ctx) const override
    {
        if (!ctx.geometry)
            return Value();
        const auto &rings = ctx.geometry->rings;
        if (rings) {
            // There are two levels here: hit tells whether this geometry was computed before, *hit
            // whether that gave a distance. Storing the empty result as well avoids repeating the
            // computation for it.
            if (const auto *hit = m_cache.find(rings))
                return *hit ? Value(**hit) : Value();
        }
        std::optional<double> result = featureDistance(*ctx.geometry, m_shapes);
        if (rings)
            m_cache.store(rings, result);
        return result ? Value(*result) : Value();
    }

private:
    GeoShapes m_shapes;
    mutable GeometryResultCache<std::optional<double>> m_cache;
};

// The argument is GeoJSON data, read once at compile time and not compiled as an expression.
// within insists on at least one polygon, since points and lines enclose no area; distance takes
// whatever GeoShapes::parse accepts.
Evaluator compileGeometryOp(ExpressionParser &p, const QString &name, const Json &list)
{
    const bool within = name == QLatin1String("within");
    if (list.size() != 2)
        return p.unsupported(name + QStringLiteral(" needs exactly one GeoJSON argument"));
    auto shapes = GeoShapes::parse(list[1]);
    if (!shapes || (within && shapes->polygons.empty()))
        return p.unsupported(
            name + QStringLiteral(" needs GeoJSON geometry") + (within ? QStringLiteral(" with polygons") : QString()));
    // Set only after the argument has been accepted, so a rejected one does not mark the
    // expression as reading geometry here.
    p.readsFeature = true;
    p.readsGeometry = true;
    if (within)
        return std::make_shared<WithinExpr>(std::move(*shapes));
    return std::make_shared<DistanceExpr>(std::move(*shapes));
}

} // namespace

// Fills the table from operator names to compile functions. get and has share one function, as do
// within and distance; these functions compare the name they are given with the text used here, so
// both places must change together.
void registerDataOperators(QHash<QString, Compiler> &t)
{
    t.insert(QStringLiteral("literal"), compileLiteral);
    t.insert(QStringLiteral("semiliteral"), compileSemiliteral);
    t.insert(QStringLiteral("get"), compileGetHas);
    t.insert(QStringLiteral("has"), compileGetHas);
    t.insert(QStringLiteral("properties"), compileProperties);
    t.insert(QStringLiteral("id"), compileId);
    t.insert(QStringLiteral("geometry-type"), compileGeometryType);
    t.insert(QStringLiteral("zoom"), compileZoom);
    t.insert(QStringLiteral("global-state"), compileGlobalState);
    t.insert(QStringLiteral("feature-state"), compileFeatureState);
    t.insert(QStringLiteral("heatmap-density"), compileHeatmapDensity);
    t.insert(QStringLiteral("line-progress"), compileZeroConstant);
    t.insert(QStringLiteral("accumulated"), compileZeroConstant);
    t.insert(QStringLiteral("elevation"), compileElevation);
    t.insert(QStringLiteral("let"), compileLet);
    t.insert(QStringLiteral("var"), compileVar);
    t.insert(QStringLiteral("within"), compileGeometryOp);
    t.insert(QStringLiteral("distance"), compileGeometryOp);
}

} // namespace vme::detail
