// Logical and, logical or: both operands are already evaluated; each key judges the truth of
// its operands through the readings its type words prescribe.
#include "ZumoTools/Vistrel/evaluator/typed_operations.h"

#include "ZumoTools/Vistrel/evaluator/exceptions.h"

namespace ExpressionEvaluator {

namespace {

constexpr int kPointerWord = KindPointer;

std::string Message(bool isAnd, int l, int r)
{
    const char* op = isAnd ? "logicaland" : "logicalor";
    const char* words = isAnd ? "logical and" : "logical or";
    if (l == kPointerWord || r == kPointerWord)
        return std::string("evaluate ") + op + " " + KindTypeName(l) + " and " + KindTypeName(r);
    if (isAnd && l == KindQoS64 && r == KindQoS64)
        return "logical and operation for QoS64 and QoS64 operand";
    if (l == r)
        return std::string(words) + " operation for " + KindTypeName(l) + " operands";
    if (!isAnd && r == KindQoS64)
        return std::string(words) + " operation for " + KindTypeName(l) + " and QoS64 operands";
    return std::string(words) + " operation for " + KindTypeName(l) + " and " + KindTypeName(r) + " operand";
}

bool PointerTruth(const PointerValue* pointer, bool isAnd)
{
    DescriptionRef info = pointer->GetTypeInfo();
    // A pointer without a description has no value to judge.
    if (!info)
        throw EvaluationFailureException(isAnd ? "exception in function logicaland for pointers"
                                               : "exception in function logicalor for pointers");
    return info->RawValue() != 0;
}

// The left reading of a numeric left word.
template <int L>
bool LeftTruth(const NumericValue* v)
{
    return Read<L>(v) != 0;
}

// The right reading next to a numeric left word: integers through GetU64, floats through GetDouble.
template <int R>
bool RightTruth(const NumericValue* v)
{
    if constexpr (R == KindFloat || R == KindDouble)
        return v->GetDouble() != 0;
    else
        return v->GetU64() != 0;
}

// The numeric operand beside a pointer: integers through GetU64, float and double through their own.
template <int N>
bool BesidePointerTruth(const NumericValue* v)
{
    if constexpr (N == KindFloat)
        return v->GetFloat() != 0;
    else if constexpr (N == KindDouble)
        return v->GetDouble() != 0;
    else
        return v->GetU64() != 0;
}

template <bool AND, int L, int R>
Value* Logical(Value** values, Expression**)
{
    const std::string failure = Message(AND, L, R);
    if (!values)
        throw ParseTreeNotCorrectException(failure);
    const bool leftPointer = L == kPointerWord, rightPointer = R == kPointerWord;
    const auto* lp = dynamic_cast<PointerValue*>(values[0]);
    const auto* rp = dynamic_cast<PointerValue*>(values[1]);
    const auto* ln = dynamic_cast<NumericValue*>(values[0]);
    const auto* rn = dynamic_cast<NumericValue*>(values[1]);
    if ((leftPointer ? !lp : !ln) || (rightPointer ? !rp : !rn))
        throw ParseTreeNotCorrectException(failure);
    bool first, second;
    if constexpr (L == kPointerWord && R == kPointerWord) {
        if (!lp->GetTypeInfo() || !rp->GetTypeInfo())
            throw EvaluationFailureException(AND ? "exception in function logicaland for pointers"
                                                 : "exception in function logicalor for pointers");
        first = PointerTruth(lp, AND);
        second = PointerTruth(rp, AND);
    } else if constexpr (L == kPointerWord) {
        first = PointerTruth(lp, AND);
        second = BesidePointerTruth<R>(rn);
    } else if constexpr (R == kPointerWord) {
        // The swapped keys judge the pointer first.
        first = PointerTruth(rp, AND);
        second = BesidePointerTruth<L>(ln);
    } else {
        first = LeftTruth<L>(ln);
        second = RightTruth<R>(rn);
    }
    return new QoS32Value(AND ? (first && second) : (first || second));
}

template <bool AND, int L>
struct LeftRow {
    template <int R>
    struct Right {
        static void Run(Registrar& add)
        {
            if (L == KindQoU64 && (R == KindFloat || R == KindDouble))
                return;
            add(std::string(AND ? "logicaland_" : "logicalor_") + KindTypeName(L) + "_" + KindTypeName(R),
                &Logical<AND, L, R>);
        }
    };
};

template <bool AND>
struct Rows {
    template <int L>
    struct Row {
        static void Run(Registrar& add)
        {
            ForEachNumericKind<LeftRow<AND, L>::template Right>(add);
            const std::string op = AND ? "logicaland_" : "logicalor_";
            add(op + KindTypeName(L) + "_pointer", &Logical<AND, L, kPointerWord>);
            add(op + "pointer_" + KindTypeName(L), &Logical<AND, kPointerWord, L>);
        }
    };
};

} // namespace

void RegisterLogicalOperations(Registrar& add)
{
    ForEachNumericKind<Rows<true>::Row>(add);
    ForEachNumericKind<Rows<false>::Row>(add);
    add("logicaland_pointer_pointer", &Logical<true, kPointerWord, kPointerWord>);
    add("logicalor_pointer_pointer", &Logical<false, kPointerWord, kPointerWord>);
}

} // namespace ExpressionEvaluator
