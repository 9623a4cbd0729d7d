#pragma once

// Building blocks shared by the operator compilers of ExpressionParser.

#include "style/expression_parser.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace vme::detail {

// An evaluator made of one lambda (which captures its operand evaluators by value).
template<typename F> class LambdaExpr final : public Expression
{
public:
    explicit LambdaExpr(F f) : m_f(std::move(f)) { }
    Value eval(const EvalContext &context) const override { return m_f(context); }

private:
    F m_f;
};

template<typename F> Evaluator makeExpr(F f)
{
    return std::make_shared<LambdaExpr<F>>(std::move(f));
}

// Operand i of an array expression, compiled; null when the array lacks it.
inline Evaluator operand(ExpressionParser &p, const Json &list, std::size_t i)
{
    return i < list.size() ? p.parse(list[i]) : nullExpr();
}

inline std::vector<Evaluator> operandsFrom(ExpressionParser &p, const Json &list, std::size_t first)
{
    std::vector<Evaluator> out;
    for (std::size_t i = first; i < list.size(); ++i)
        out.push_back(p.parse(list[i]));
    return out;
}

inline QString qstr(const Json &j)
{
    return QString::fromStdString(j.get_ref<const std::string &>());
}

// The plain text form of a JSON value (as written, compact).
inline QString jsonDump(const Json &j)
{
    return QString::fromStdString(j.dump());
}

using Compiler = Evaluator (*)(ExpressionParser &, const QString &name, const Json &list);

// Family registration: each operators_*.cpp file adds its compilers.
void registerDataOperators(QHash<QString, Compiler> &table);
void registerDecisionOperators(QHash<QString, Compiler> &table);
void registerRampOperators(QHash<QString, Compiler> &table);
void registerMathOperators(QHash<QString, Compiler> &table);
void registerTypeOperators(QHash<QString, Compiler> &table);
void registerTextOperators(QHash<QString, Compiler> &table);

} // namespace vme::detail
