// Shared vocabulary of the typed operations: the value class of each kind, the getter of each
// type word, and the registrar that the families of operations fill the registry through.
#pragma once

#include "ZumoTools/Vistrel/evaluator/expressions.h"

#include <functional>
#include <string>

namespace ExpressionEvaluator {

template <int K>
struct KindClass;
template <> struct KindClass<KindQoS8> { using Type = QoS8Value; };
template <> struct KindClass<KindQoU8> { using Type = QoU8Value; };
template <> struct KindClass<KindQoS16> { using Type = QoS16Value; };
template <> struct KindClass<KindQoU16> { using Type = QoU16Value; };
template <> struct KindClass<KindQoS32> { using Type = QoS32Value; };
template <> struct KindClass<KindQoU32> { using Type = QoU32Value; };
template <> struct KindClass<KindQoS64> { using Type = QoS64Value; };
template <> struct KindClass<KindQoU64> { using Type = QoU64Value; };
template <> struct KindClass<KindFloat> { using Type = FloatValue; };
template <> struct KindClass<KindDouble> { using Type = DoubleValue; };

// The getter named by a type word: QoS8 reads GetS8, float reads GetFloat.
template <int K>
auto Read(const NumericValue* v)
{
    if constexpr (K == KindQoS8) return v->GetS8();
    else if constexpr (K == KindQoU8) return v->GetU8();
    else if constexpr (K == KindQoS16) return v->GetS16();
    else if constexpr (K == KindQoU16) return v->GetU16();
    else if constexpr (K == KindQoS32) return v->GetS32();
    else if constexpr (K == KindQoU32) return v->GetU32();
    else if constexpr (K == KindQoS64) return v->GetS64();
    else if constexpr (K == KindQoU64) return v->GetU64();
    else if constexpr (K == KindFloat) return v->GetFloat();
    else return v->GetDouble();
}

// Calls F<K>() for each of the ten numeric kinds.
template <template <int> class F, typename... Args>
void ForEachNumericKind(Args&... args)
{
    F<KindQoS8>::Run(args...);
    F<KindQoU8>::Run(args...);
    F<KindQoS16>::Run(args...);
    F<KindQoU16>::Run(args...);
    F<KindQoS32>::Run(args...);
    F<KindQoU32>::Run(args...);
    F<KindQoS64>::Run(args...);
    F<KindQoU64>::Run(args...);
    F<KindFloat>::Run(args...);
    F<KindDouble>::Run(args...);
}

using Registrar = std::function<void(const std::string& key, TypedOperation operation)>;

void RegisterArithmeticOperations(Registrar& add);
void RegisterAccessOperations(Registrar& add);
void RegisterLogicalOperations(Registrar& add);

} // namespace ExpressionEvaluator
