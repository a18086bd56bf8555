// Arithmetic, bitwise and comparison operations of the numeric types and of pointers.
#include "ZumoTools/Vistrel/evaluator/typed_operations.h"

#include "ZumoTools/Vistrel/evaluator/exceptions.h"

#include <limits>
#include <type_traits>

namespace ExpressionEvaluator {

namespace {

enum BinaryKind { Add, Subtract, Multiply, Divide, Modulo, LeftShift, RightShift, BitAnd, BitOr, Xor,
                  Less, Greater, LessEqual, GreaterEqual, Equal, NotEqual };
enum UnaryKind { Plus, Minus, BitNot };

const char* const kBinaryWords[] = {"add", "subtract", "multiply", "divide", "modulo", "left shift",
                                    "right shift", "bit and", "bit or", "xor", "less", "greater",
                                    "less equal", "greater equal", "equal", "not equal"};
const char* const kBinaryKeys[] = {"add", "subtract", "multiply", "divide", "modulo", "leftshift",
                                   "rightshift", "bitand", "bitor", "xor", "less", "greater",
                                   "lessequal", "greaterequal", "equal", "notequal"};
const char* const kUnaryWords[] = {"unary plus", "unary minus", "bit not"};

template <int OP, int K>
Value* IntegerBinary(Value** values, Expression**)
{
    using Class = typename KindClass<K>::Type;
    using C = typename Class::Type;
    using U = std::make_unsigned_t<C>;
    constexpr int w = sizeof(C) * 8;
    const NumericValue* l = values ? dynamic_cast<NumericValue*>(values[0]) : nullptr;
    const NumericValue* r = values ? dynamic_cast<NumericValue*>(values[1]) : nullptr;
    if (!l || !r)
        throw ParseTreeNotCorrectException(std::string(kBinaryWords[OP]) + " operation for " + KindTypeName(K) +
                                           " operands");
    if (OP == Divide || OP == Modulo) {
        if (Read<K>(r) == 0)
            throw ArithmeticException("Division by 0");
    }
    const C a = Read<K>(l);
    const C b = Read<K>(r);
    switch (OP) {
    case Add: return new Class(static_cast<C>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)));
    case Subtract: return new Class(static_cast<C>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)));
    case Multiply: return new Class(static_cast<C>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)));
    case Divide:
    case Modulo:
        if (w < 32) {
            // Narrow types divide in 32 bits and keep their own low bits.
            const int32_t q = static_cast<int32_t>(a) / static_cast<int32_t>(b);
            const int32_t m = static_cast<int32_t>(a) % static_cast<int32_t>(b);
            return new Class(static_cast<C>(OP == Divide ? q : m));
        }
        if (std::is_signed<C>::value && a == std::numeric_limits<C>::min() && b == C(-1))
            return new Class(OP == Divide ? a : C(0)); // the quotient wraps, as in the narrow types
        return new Class(OP == Divide ? C(a / b) : C(a % b));
    case LeftShift:
    case RightShift: {
        const unsigned count = static_cast<unsigned>(static_cast<U>(b)) & (w == 64 ? 63u : 31u);
        if (count >= static_cast<unsigned>(w)) {
            if (OP == RightShift && std::is_signed<C>::value && a < 0)
                return new Class(C(-1));
            return new Class(C(0));
        }
        if (OP == LeftShift)
            return new Class(static_cast<C>(static_cast<U>(static_cast<U>(a) << count)));
        if (std::is_signed<C>::value && a < 0)
            return new Class(static_cast<C>(~static_cast<U>(~static_cast<U>(a) >> count)));
        return new Class(static_cast<C>(static_cast<U>(a) >> count));
    }
    case BitAnd: return new Class(static_cast<C>(a & b));
    case BitOr: return new Class(static_cast<C>(a | b));
    case Xor: return new Class(static_cast<C>(a ^ b));
    case Less: return new QoS32Value(a < b);
    case Greater: return new QoS32Value(a > b);
    case LessEqual: return new QoS32Value(a <= b);
    case GreaterEqual: return new QoS32Value(a >= b);
    case Equal: return new QoS32Value(a == b);
    default: return new QoS32Value(a != b);
    }
}

template <int OP, int K>
Value* FloatBinary(Value** values, Expression**)
{
    using Class = typename KindClass<K>::Type;
    using C = typename Class::Type;
    const NumericValue* l = values ? dynamic_cast<NumericValue*>(values[0]) : nullptr;
    const NumericValue* r = values ? dynamic_cast<NumericValue*>(values[1]) : nullptr;
    if (!l || !r)
        throw ParseTreeNotCorrectException(std::string(kBinaryWords[OP]) + " operation for " + KindTypeName(K) +
                                           " operands");
    if (OP == Divide && Read<K>(r) == 0)
        throw ArithmeticException("Division by 0");
    const C a = Read<K>(l);
    const C b = Read<K>(r);
    switch (OP) {
    case Add: return new Class(a + b);
    case Subtract: return new Class(a - b);
    case Multiply: return new Class(a * b);
    case Divide: return new Class(a / b);
    case Less: return new QoS32Value(a < b);
    case Greater: return new QoS32Value(a > b);
    case LessEqual: return new QoS32Value(a <= b);
    case GreaterEqual: return new QoS32Value(a >= b);
    case Equal: return new QoS32Value(a == b);
    default: return new QoS32Value(a != b);
    }
}

template <int OP, int K>
Value* NumericUnary(Value** values, Expression**)
{
    const NumericValue* v = values ? dynamic_cast<NumericValue*>(values[0]) : nullptr;
    if (!v)
        throw ParseTreeNotCorrectException(std::string(kUnaryWords[OP]) + " operation for " + KindTypeName(K) +
                                           " operand");
    if constexpr (K == KindFloat || K == KindDouble) {
        using Class = typename KindClass<K>::Type;
        const auto x = Read<K>(v);
        return new Class(OP == Minus ? x * -1.0 : x);
    } else {
        constexpr int R = K <= KindQoS32 ? KindQoS32 : K;
        using Class = typename KindClass<R>::Type;
        using C = typename Class::Type;
        using U = std::make_unsigned_t<C>;
        const C x = Read<R>(v);
        if (OP == Minus)
            return new Class(static_cast<C>(U(0) - static_cast<U>(x)));
        if (OP == BitNot)
            return new Class(static_cast<C>(~static_cast<U>(x)));
        return new Class(x);
    }
}

// ---- pointers ----

std::string PointerText(const char* kind, const std::string& left, const std::string& right)
{
    return std::string("evaluate ") + kind + " " + left + " and " + right;
}

// Pointer plus or minus an integer: the operands in the order pointer, integer.
Value* PointerStep(Value* pointerValue, Value* integerValue, bool add, const std::string& text)
{
    auto* pointer = dynamic_cast<PointerValue*>(pointerValue);
    auto* count = dynamic_cast<NumericValue*>(integerValue);
    if (!pointer || !count)
        throw ParseTreeNotCorrectException(text);
    DescriptionRef info = pointer->GetTypeInfo();
    if (!info)
        throw ParseTreeNotCorrectException(text);
    // A pointer made by pointer arithmetic carries its own address; a variable's is in its description.
    const uint64_t base = pointer->IsValid() ? pointer->GetAddress() : info->RawValue();
    DescriptionRef pointee = info->FirstChild();
    uint32_t step = 0;
    if (pointee)
        step = pointee->ByteSize() ? pointee->ByteSize() : static_cast<uint32_t>(pointee->AggregateSize());
    const uint64_t delta = count->GetU64() * step;
    const uint64_t address = add ? base + delta : base - delta;
    auto* result = new PointerValue(*pointer);
    result->SetAddress(address, info->AddressSizeOr4());
    DescriptionRef basePointee = pointee;
    while (basePointee && basePointee->Category() == CategoryPointer) {
        DescriptionRef next = basePointee->FirstChild();
        if (!next)
            break;
        basePointee = next;
    }
    if (basePointee) {
        const std::string name = basePointee->BareTypeName();
        result->SetName(&name);
        // Pointers carry the position of their memory space in the engine's list.
        result->SetMemorySpace(static_cast<int32_t>(basePointee->GetMemorySpaceIndex()));
    }
    return result;
}

template <int K>
Value* AddPointerInteger(Value** values, Expression**)
{
    const std::string text = PointerText("add", "pointer", KindTypeName(K));
    if (!values || !dynamic_cast<PointerValue*>(values[0]) || !dynamic_cast<NumericValue*>(values[1]))
        throw ParseTreeNotCorrectException(text);
    return PointerStep(values[0], values[1], true, PointerText("add", "pointer", "QoU64"));
}

template <int K>
Value* AddIntegerPointer(Value** values, Expression**)
{
    const std::string text = PointerText("add", KindTypeName(K), "pointer");
    if (!values || !dynamic_cast<NumericValue*>(values[0]) || !dynamic_cast<PointerValue*>(values[1]))
        throw ParseTreeNotCorrectException(text);
    return PointerStep(values[1], values[0], true, PointerText("add", "pointer", "QoU64"));
}

template <int K>
Value* SubtractPointerInteger(Value** values, Expression**)
{
    const std::string text = PointerText("subtract", "pointer", KindTypeName(K));
    if (!values || !dynamic_cast<PointerValue*>(values[0]) || !dynamic_cast<NumericValue*>(values[1]))
        throw ParseTreeNotCorrectException(text);
    return PointerStep(values[0], values[1], false, PointerText("subtract", "pointer", "QoU64"));
}

template <int K>
Value* SubtractIntegerPointer(Value** values, Expression**)
{
    const std::string text = PointerText("subtract", KindTypeName(K), "pointer");
    if (!values || !dynamic_cast<NumericValue*>(values[0]) || !dynamic_cast<PointerValue*>(values[1]))
        throw ParseTreeNotCorrectException(text);
    auto* result = static_cast<PointerValue*>(
        PointerStep(values[1], values[0], false, PointerText("subtract", "QoU64", "pointer")));
    result->SetAddress(0 - result->GetAddress(), result->GetSize());
    return result;
}

// Equality of a pointer and an integer, which must be 0.
template <int K, bool EQUAL, bool POINTER_FIRST>
Value* PointerIntegerEquality(Value** values, Expression**)
{
    const char* kind = EQUAL ? "equal" : "notequal";
    const std::string text = POINTER_FIRST ? PointerText(kind, "pointer", KindTypeName(K))
                                           : PointerText(kind, KindTypeName(K), "pointer");
    Value* p = values ? values[POINTER_FIRST ? 0 : 1] : nullptr;
    Value* n = values ? values[POINTER_FIRST ? 1 : 0] : nullptr;
    auto* pointer = dynamic_cast<PointerValue*>(p);
    auto* number = dynamic_cast<NumericValue*>(n);
    if (!pointer || !number)
        throw ParseTreeNotCorrectException(text);
    if (number->GetU64() != 0)
        throw EvaluationFailureException("Comparison of pointer and integer != 0 is not allowed");
    DescriptionRef info = pointer->GetTypeInfo();
    if (!info)
        throw ParseTreeNotCorrectException(PointerText(kind, "pointer", "QoU64"));
    const bool isNull = info->RawValue() == 0;
    return new QoS32Value(EQUAL ? isNull : !isNull);
}

const char* const kPointerWords[] = {"less", "greater", "less equal", "greater equal", "equal", "not equal"};
const char* const kPointerMissing[] = {"less", "greater", "lessequal", "greaterequal", "equal", "notequal"};

template <int OP>
Value* PointerPair(Value** values, Expression**)
{
    const bool subtract = OP == Subtract;
    const int index = subtract ? 0 : OP - Less;
    const std::string text = std::string("evaluate ") + (subtract ? "subtract" : kPointerWords[index]) +
                             " pointer and pointer";
    auto* l = values ? dynamic_cast<PointerValue*>(values[0]) : nullptr;
    auto* r = values ? dynamic_cast<PointerValue*>(values[1]) : nullptr;
    if (!l || !r)
        throw ParseTreeNotCorrectException(text);
    if (!HaveSameTypes(l, r))
        throw EvaluationFailureException(subtract ? "Pointers of different type can not be subtracted"
                                                  : "Pointers of different type can not be compared");
    DescriptionRef a = l->GetTypeInfo(), b = r->GetTypeInfo();
    if (!a || !b)
        throw EvaluationFailureException(subtract ? std::string("exception in function subtract pointers")
                                                  : std::string("exception in function ") + kPointerMissing[index] +
                                                        " for pointers");
    const uint64_t x = l->IsValid() ? l->GetAddress() : a->RawValue();
    const uint64_t y = r->IsValid() ? r->GetAddress() : b->RawValue();
    switch (OP) {
    // The distance in address units, at the full 64 bits of an address.
    case Subtract: return new QoS64Value(static_cast<int64_t>(x - y));
    case Less: return new QoS32Value(x < y);
    case Greater: return new QoS32Value(x > y);
    case LessEqual: return new QoS32Value(x <= y);
    case GreaterEqual: return new QoS32Value(x >= y);
    case Equal: return new QoS32Value(x == y);
    default: return new QoS32Value(x != y);
    }
}

template <int K>
void RegisterIntegerFamily(Registrar& add)
{
    const std::string t = KindTypeName(K);
    add(std::string("add_") + t + "_" + t, &IntegerBinary<Add, K>);
    add("subtract_" + t + "_" + t, &IntegerBinary<Subtract, K>);
    add("multiply_" + t + "_" + t, &IntegerBinary<Multiply, K>);
    add("divide_" + t + "_" + t, &IntegerBinary<Divide, K>);
    add("modulo_" + t + "_" + t, &IntegerBinary<Modulo, K>);
    add("leftshift_" + t + "_" + t, &IntegerBinary<LeftShift, K>);
    add("rightshift_" + t + "_" + t, &IntegerBinary<RightShift, K>);
    add("bitand_" + t + "_" + t, &IntegerBinary<BitAnd, K>);
    add("bitor_" + t + "_" + t, &IntegerBinary<BitOr, K>);
    add("xor_" + t + "_" + t, &IntegerBinary<Xor, K>);
    add("less_" + t + "_" + t, &IntegerBinary<Less, K>);
    add("greater_" + t + "_" + t, &IntegerBinary<Greater, K>);
    add("lessequal_" + t + "_" + t, &IntegerBinary<LessEqual, K>);
    add("greaterequal_" + t + "_" + t, &IntegerBinary<GreaterEqual, K>);
    add("equal_" + t + "_" + t, &IntegerBinary<Equal, K>);
    add("notequal_" + t + "_" + t, &IntegerBinary<NotEqual, K>);
    add("plus_" + t, &NumericUnary<Plus, K>);
    add("minus_" + t, &NumericUnary<Minus, K>);
    add("bitnot_" + t, &NumericUnary<BitNot, K>);
    add("add_pointer_" + t, &AddPointerInteger<K>);
    add("add_" + t + "_pointer", &AddIntegerPointer<K>);
    add("subtract_pointer_" + t, &SubtractPointerInteger<K>);
    add("subtract_" + t + "_pointer", &SubtractIntegerPointer<K>);
    add("equal_pointer_" + t, &PointerIntegerEquality<K, true, true>);
    add("equal_" + t + "_pointer", &PointerIntegerEquality<K, true, false>);
    add("notequal_pointer_" + t, &PointerIntegerEquality<K, false, true>);
    add("notequal_" + t + "_pointer", &PointerIntegerEquality<K, false, false>);
}

template <int K>
void RegisterFloatFamily(Registrar& add)
{
    const std::string t = KindTypeName(K);
    for (int op : {Add, Subtract, Multiply, Divide, Less, Greater, LessEqual, GreaterEqual, Equal, NotEqual}) {
        static const TypedOperation table[] = {
            &FloatBinary<Add, K>,  &FloatBinary<Subtract, K>,  &FloatBinary<Multiply, K>,
            &FloatBinary<Divide, K>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            &FloatBinary<Less, K>, &FloatBinary<Greater, K>, &FloatBinary<LessEqual, K>,
            &FloatBinary<GreaterEqual, K>, &FloatBinary<Equal, K>, &FloatBinary<NotEqual, K>};
        add(std::string(kBinaryKeys[op]) + "_" + t + "_" + t, table[op]);
    }
    add("plus_" + t, &NumericUnary<Plus, K>);
    add("minus_" + t, &NumericUnary<Minus, K>);
}

} // namespace

void RegisterArithmeticOperations(Registrar& add)
{
    RegisterIntegerFamily<KindQoS8>(add);
    RegisterIntegerFamily<KindQoU8>(add);
    RegisterIntegerFamily<KindQoS16>(add);
    RegisterIntegerFamily<KindQoU16>(add);
    RegisterIntegerFamily<KindQoS32>(add);
    RegisterIntegerFamily<KindQoU32>(add);
    RegisterIntegerFamily<KindQoS64>(add);
    RegisterIntegerFamily<KindQoU64>(add);
    RegisterFloatFamily<KindFloat>(add);
    RegisterFloatFamily<KindDouble>(add);
    add("subtract_pointer_pointer", &PointerPair<Subtract>);
    add("less_pointer_pointer", &PointerPair<Less>);
    add("greater_pointer_pointer", &PointerPair<Greater>);
    add("lessequal_pointer_pointer", &PointerPair<LessEqual>);
    add("greaterequal_pointer_pointer", &PointerPair<GreaterEqual>);
    add("equal_pointer_pointer", &PointerPair<Equal>);
    add("notequal_pointer_pointer", &PointerPair<NotEqual>);
}

} // namespace ExpressionEvaluator
