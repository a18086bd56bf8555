/*
 * Implements the values an expression works on: their text in a radix, their copying, and their
 * construction from a debugger description. Descriptions supply raw bits and a type name; the
 * factories at the end turn these into a typed value, where a pointer owns the value it points to
 * and so forms a chain down to the last pointee. Compound values also keep a reference to their
 * description and use it for their text. MakeValueFromVariable handles pointers and passes other
 * categories to MakeValueFromDescription, which returns null for what it can't represent.
 */
#include "ZumoTools/Vistrel/evaluator/values.h"

#include "ZumoTools/Vistrel/evaluator/exceptions.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace ExpressionEvaluator {

namespace {

// Indexed by the kind number, so the order must follow the Kind constants, with KindMemory last.
const char* const kTypeNames[] = {"",      "error",  "QoS8",    "QoU8",   "QoS16", "QoU16",
                                  "QoS32", "QoU32",  "QoS64",   "QoU64",  "float", "double",
                                  "pointer", "struct", "array", "string", "memory"};

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not the length it wrote; the minimum cuts longer
    // text to the 127 characters in the buffer. A format error gives an empty string.
    return std::string(buffer, n < 0 ? 0 : std::min<size_t>(n, sizeof buffer - 1));
}

// "0b" and the bits from the top; wider than 8 bits a blank follows every bit at a multiple of 8.
std::string Binary(uint64_t bits, int width)
{
    std::string text = "0b";
    for (int bit = width - 1; bit >= 0; --bit) {
        // At 16 bits the value 0x0102 gives 0b00000001 00000010 with a blank at the end too,
        // because bit 0 is also a multiple of 8.
        text += (bits >> bit) & 1 ? '1' : '0';
        if (width > 8 && bit % 8 == 0)
            text += ' ';
    }
    return text;
}

// The text of a 32-bit view (narrow kinds extended to it) in a radix; width is the kind's own.
std::string Text32(uint32_t bits, int width, int32_t radix)
{
    switch (radix) {
    case 1: return "...";
    case 2: return Binary(bits, width);
    case 8: return Printf("0%011o", bits);
    case 10: return Printf("%u", bits);
    case -10: return Printf("%i", static_cast<int32_t>(bits));
    default: break;
    }
    // The digit counts are minimums. A QoS8 of -1 arrives extended to 32 bits and prints as
    // 0xFFFFFFFF, while 5 prints as 0x05.
    if (width == 8)
        return Printf("0x%02X", bits);
    if (width == 16)
        return Printf("0x%04X", bits);
    return Printf("0x%08X", bits);
}

std::string Text64(uint64_t bits, int32_t radix)
{
    switch (radix) {
    case 1: return "...";
    case 2: return Binary(bits, 64);
    case 8: return Printf("0%0*" PRIo64, 24, bits);
    case 10: return Printf("%*" PRIu64, 1, bits);
    case -10: return Printf("%*" PRIi64, 1, static_cast<int64_t>(bits));
    default: return Printf("0x%0*" PRIX64, 16, bits);
    }
}

// Dereferences the description, so callers test it for null first.
std::string DescriptionText(const DescriptionRef& info)
{
    return info->TypeName() + ": " + info->ValueText();
}

} // namespace

const char* KindTypeName(int32_t kind)
{
    return kind >= 0 && kind <= KindMemory ? kTypeNames[kind] : "";
}

// Keeps the number and the name in step; a kind outside the table becomes KindNone instead of
// indexing past the end.
void Value::SetKind(int32_t newKind)
{
    kind = newKind > KindNone && newKind <= KindMemory ? newKind : KindNone;
    typeName = kTypeNames[kind];
}

// Truncates toward zero and clamps, because converting a NaN or an out-of-range number to an
// integer is undefined in C++.
int32_t FloatToS32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0)
        return INT32_MAX;
    // The bound lies one below INT32_MIN since fractions are cut off: -2147483648.5 still converts
    // to -2147483648.
    if (v <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int64_t FloatToS64(double v)
{
    if (std::isnan(v))
        return 0;
    // INT64_MAX has no exact double, so the test is against 2 to the power 63, the first value
    // that no longer fits. The negative bound is exact and itself converts.
    if (v >= 9223372036854775808.0)
        return INT64_MAX;
    if (v < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

uint64_t FloatToU64(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 18446744073709551616.0)
        return UINT64_MAX;
    // -1.0 fails this test and goes through the signed conversion to 0xFFFFFFFFFFFFFFFF; numbers
    // below the signed range end at 0x8000000000000000.
    if (v >= 0)
        return static_cast<uint64_t>(v);
    // Negative values wrap as through a signed conversion, as the hardware does.
    return static_cast<uint64_t>(FloatToS64(v));
}

template <typename T, int32_t K>
std::string IntegerValue<T, K>::ToString(int32_t radix) const
{
    if (radix == 14)
        return Printf("%e", static_cast<double>(value));
    if (sizeof(T) == 8)
        return Text64(static_cast<uint64_t>(value), radix);
    // Narrow kinds are first extended to 32 bits, signed ones with their sign.
    const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(value));
    // A QoS8 of -1 becomes 0xFFFFFFFF here, a QoU8 of 255 becomes 0x000000FF.
    const uint32_t wide = std::is_signed<T>::value ? bits : static_cast<uint32_t>(value);
    std::string text = Text32(wide, static_cast<int>(sizeof(T) * 8), radix);
    // Byte kinds shown in hexadecimal also show their character: 65 gives 0x41 (A). A zero leaves
    // the parentheses empty, since a NUL would otherwise end up inside the text.
    if (sizeof(T) == 1 && !(radix == 1 || radix == 2 || radix == 8 || radix == 10 || radix == -10)) {
        const char c = static_cast<char>(value);
        text += " (";
        if (c == '\n')
            text += "\\n";
        else if (c != 0)
            text += c;
        text += ")";
    }
    return text;
}

// The integer radices show the number converted to an integer, not its bit pattern, in 32 bits for
// float and 64 for double. Other radices, 0 included, use scientific notation: 1.5 gives
// 1.500000E+00.
template <typename T, int32_t K>
std::string FloatingValue<T, K>::ToString(int32_t radix) const
{
    const bool narrow = sizeof(T) == 4;
    switch (radix) {
    case 1: return "...";
    case 2:
    case 8:
    case 10:
    case -10:
    case 16:
        if (narrow)
            return Text32(static_cast<uint32_t>(GetS32()), 32, radix);
        return Text64(static_cast<uint64_t>(GetS64()), radix);
    default: return Printf("%E", static_cast<double>(value));
    }
}

// The ToString templates are defined in this file, so other translation units can link against
// them only through these instantiations. A new numeric kind needs a line here.
template class IntegerValue<int8_t, KindQoS8>;
template class IntegerValue<uint8_t, KindQoU8>;
template class IntegerValue<int16_t, KindQoS16>;
template class IntegerValue<uint16_t, KindQoU16>;
template class IntegerValue<int32_t, KindQoS32>;
template class IntegerValue<uint32_t, KindQoU32>;
template class IntegerValue<int64_t, KindQoS64>;
template class IntegerValue<uint64_t, KindQoU64>;
template class FloatingValue<float, KindFloat>;
template class FloatingValue<double, KindDouble>;

// ---- pointers, structures, arrays ----

PointerValue::PointerValue(Value* pointee, const char* pointerName)
    : CompoundSoftwareValue(KindPointer, nullptr), target(pointee)
{
    if (pointerName) {
        name = pointerName;
        hasName = true;
    }
}

// Copies the whole chain of targets, level by level, so that original and copy can be deleted
// independently.
PointerValue::PointerValue(const PointerValue& other)
    : CompoundSoftwareValue(KindPointer, other.info), address(other.address), memorySpace(other.memorySpace),
      name(other.name), hasName(other.hasName), valid(other.valid), addressSize(other.addressSize)
{
    if (other.target) {
        if (auto* pointer = dynamic_cast<const PointerValue*>(other.target))
            target = new PointerValue(*pointer);
        else
            target = CloneValue(other.target);
    }
}

PointerValue::~PointerValue()
{
    delete target;
}

void PointerValue::SetName(const std::string* text)
{
    hasName = text != nullptr;
    name = text ? *text : std::string();
}

void PointerValue::SetTarget(Value* value)
{
    // Without this test, setting the current target again would delete it and then keep the
    // dangling pointer.
    if (value == target)
        return;
    delete target;
    target = value;
}

// Replaces the target with one built from the description's first child. Code that brings its own
// target calls CompoundSoftwareValue::SetTypeInfo instead, which bypasses this rebuilding.
void PointerValue::SetTypeInfo(DescriptionRef reference)
{
    delete target;
    // Cleared before the new target is built: MakeValueFromVariable can raise, and the destructor
    // would then delete the old target a second time.
    target = nullptr;
    info = std::move(reference);
    if (info) {
        DescriptionRef pointee = info->FirstChild();
        if (pointee)
            target = MakeValueFromVariable(pointee, std::string());
    }
}

std::string PointerValue::ToString(int32_t radix) const
{
    if (radix != 0)
        return "...";
    // The address is printed as an unsigned number of the pointer's size: 0x1000 with addressSize
    // 4 gives 0x00001000. Without a valid address the description's text stands in.
    if (valid) {
        Value* number = MakeUnsignedValue(addressSize, address);
        std::string text = number->ToString(0);
        delete number;
        return text;
    }
    if (info)
        return DescriptionText(info);
    return "Pointer is not valid";
}

StructValue::StructValue(DescriptionRef reference) : CompoundSoftwareValue(KindStruct, std::move(reference))
{
    if (info) {
        name = info->Name();
        // Removes each asterisk from the name, not only a leading one.
        name.erase(std::remove(name.begin(), name.end(), '*'), name.end());
        hasName = true;
    }
}

void StructValue::SetName(const std::string* text)
{
    hasName = text != nullptr;
    name = text ? *text : std::string();
}

// Also replaces the name, with the parent path and not with Name() as the constructor does; a null
// reference clears it.
void StructValue::SetTypeInfo(DescriptionRef reference)
{
    info = std::move(reference);
    hasName = info != nullptr;
    name = info ? info->ParentPath() : std::string();
}

std::string StructValue::ToString(int32_t radix) const
{
    if (radix != 0)
        return "...";
    if (info)
        return DescriptionText(info);
    // A structure with a name but no description is reported as a failed evaluation; without
    // either only dots remain.
    if (hasName)
        return "evaluation failed for " + name;
    return "...";
}

ArrayValue::ArrayValue(DescriptionRef reference) : CompoundSoftwareValue(KindArray, std::move(reference))
{
    if (info) {
        name = info->Name();
        hasName = true;
    }
}

void ArrayValue::SetName(const std::string* text)
{
    hasName = text != nullptr;
    name = text ? *text : std::string();
}

void ArrayValue::SetTypeInfo(DescriptionRef reference)
{
    info = std::move(reference);
    hasName = info != nullptr;
    name = info ? info->ParentPath() : std::string();
}

std::string ArrayValue::ToString(int32_t radix) const
{
    if (radix != 0 || !info)
        return "...";
    return DescriptionText(info);
}

StringValue::StringValue(const std::string* value) : Value(KindString)
{
    // Null leaves hasText at its default, which keeps a missing text distinct from an empty one.
    if (value) {
        text = *value;
        hasText = true;
    }
}

std::string StringValue::ToString(int32_t radix) const
{
    // The unsigned cast turns negative radices into large numbers, so only 0 and 1 show the text.
    if (static_cast<uint32_t>(radix) <= 1)
        return text;
    return "...";
}

MemoryValue::MemoryValue(uint64_t at, const std::string* name) : Value(KindMemory), address(at)
{
    if (name)
        spaceName = *name;
}

std::string MemoryValue::ToString(int32_t) const
{
    std::ostringstream out;
    // showbase writes the prefix for nonzero addresses only: 16 appears as 0x10, but 0 as a plain
    // 0.
    out << spaceName << ":" << std::hex << std::showbase << address;
    return out.str();
}

// ---- descriptions ----

bool Description::IsSigned() const
{
    std::string type = TypeName();
    // Each qualifier is removed at most once, const first, so "const volatile char" is reduced to
    // "char".
    for (const char* qualifier : {"const ", "volatile "})
        if (type.compare(0, std::strlen(qualifier), qualifier) == 0)
            type.erase(0, std::strlen(qualifier));
    return type == "char" || type == "signed char";
}

uint64_t Description::GetUnsignedValue() const
{
    // A bit size, when present, takes precedence over the byte size, so a bit-field is cut to its
    // own width.
    const uint32_t width = BitSize() ? BitSize() : ByteSize() * 8;
    const uint64_t raw = RawValue();
    // Shifting a 64-bit number by 64 is undefined, so full-width values skip the mask. For width
    // 3, raw 0xD is masked with 7 and gives 5; width 0 gives 0.
    if (width >= 64)
        return raw;
    return raw & ((uint64_t(1) << width) - 1);
}

int64_t Description::GetSignedValue() const
{
    const uint32_t width = BitSize() ? BitSize() : ByteSize() * 8;
    const uint64_t u = GetUnsignedValue();
    if (width == 0 || width >= 64)
        return static_cast<int64_t>(u);
    const uint64_t sign = uint64_t(1) << (width - 1);
    // Extends the sign without a branch. For width 3 and u = 5 the sign bit is 4: 5 ^ 4 is 1, and
    // 1 - 4 is -3. For u = 3 it is 7 - 4 = 3.
    return static_cast<int64_t>((u ^ sign) - sign);
}

DescriptionRef Description::FirstChild()
{
    // Pending children must be expanded before they are counted. A description that still has none
    // gives null.
    if (ChildrenPending())
        ExpandChildren();
    return NumChildren() ? Child(0) : nullptr;
}

// Reinterprets the bits instead of converting the number: 0x3F800000 at width 32 is 1.0. Widths
// other than 32 and 64 give 0.0.
double FloatFromBits(uint64_t bits, uint32_t width)
{
    if (width == 32) {
        const uint32_t b = static_cast<uint32_t>(bits);
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }
    if (width == 64) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    return 0.0;
}

// ---- factories ----

Value* CloneValue(const Value* value)
{
    if (!value)
        return nullptr;
    switch (value->GetKind()) {
#define KT_CLONE(K, CLASS) \
    case K: return new CLASS(static_cast<const CLASS*>(value)->Get());
        KT_CLONE(KindQoS8, QoS8Value)
        KT_CLONE(KindQoU8, QoU8Value)
        KT_CLONE(KindQoS16, QoS16Value)
        KT_CLONE(KindQoU16, QoU16Value)
        KT_CLONE(KindQoS32, QoS32Value)
        KT_CLONE(KindQoU32, QoU32Value)
        KT_CLONE(KindQoS64, QoS64Value)
        KT_CLONE(KindQoU64, QoU64Value)
        KT_CLONE(KindFloat, FloatValue)
        KT_CLONE(KindDouble, DoubleValue)
#undef KT_CLONE
    case KindPointer: return new PointerValue(*static_cast<const PointerValue*>(value));
    case KindStruct: {
        auto* from = static_cast<const StructValue*>(value);
        auto* copy = new StructValue(nullptr);
        // The base version is called so that the name stays untouched: StructValue::SetTypeInfo
        // would set the parent path, and the constructor would strip asterisks. SetName then
        // carries over the source's own name.
        copy->CompoundSoftwareValue::SetTypeInfo(from->GetTypeInfo());
        copy->SetName(from->GetName());
        return copy;
    }
    case KindArray: {
        auto* from = static_cast<const ArrayValue*>(value);
        auto* copy = new ArrayValue(nullptr);
        copy->CompoundSoftwareValue::SetTypeInfo(from->GetTypeInfo());
        copy->SetName(from->GetName());
        return copy;
    }
    case KindString: return new StringValue(static_cast<const StringValue*>(value)->GetText());
    case KindMemory: {
        auto* from = static_cast<const MemoryValue*>(value);
        return new MemoryValue(from->GetAddress(), &from->GetSpaceName());
    }
    default: return nullptr;
    }
}

// Pointers start without a target, and structures and arrays without a description, so their typed
// content must be set afterwards. Kinds without a case give null.
Value* MakeZeroValue(int32_t kind)
{
    switch (kind) {
    case KindQoS8: return new QoS8Value(0);
    case KindQoU8: return new QoU8Value(0);
    case KindQoS16: return new QoS16Value(0);
    case KindQoU16: return new QoU16Value(0);
    case KindQoS32: return new QoS32Value(0);
    case KindQoU32: return new QoU32Value(0);
    case KindQoS64: return new QoS64Value(0);
    case KindQoU64: return new QoU64Value(0);
    case KindFloat: return new FloatValue(0);
    case KindDouble: return new DoubleValue(0);
    case KindPointer: return new PointerValue(nullptr, nullptr);
    case KindStruct: return new StructValue(nullptr);
    case KindArray: return new ArrayValue(nullptr);
    case KindString: return new StringValue(nullptr);
    case KindMemory: return new MemoryValue(0, nullptr);
    default: return nullptr;
    }
}

// Rounds the size up to the next kind and cuts the number to it: 3 bytes give a QoU32, 5 a QoU64.
// Sizes below 2, including 0 and negative ones, give a QoU8.
Value* MakeUnsignedValue(int32_t byteSize, uint64_t number)
{
    if (byteSize < 2)
        return new QoU8Value(static_cast<uint8_t>(number));
    if (byteSize == 2)
        return new QoU16Value(static_cast<uint16_t>(number));
    if (byteSize <= 4)
        return new QoU32Value(static_cast<uint32_t>(number));
    return new QoU64Value(number);
}

// Compares kinds along both pointer chains in step. Structures and arrays count as the same by
// kind alone, without a look at their type names, and KindNone is never equal to anything.
bool HaveSameTypes(const Value* a, const Value* b)
{
    if (!a || !b)
        throw EvaluationFailureException("no pointers found to compare");
    for (;;) {
        if (a->GetKind() != b->GetKind())
            return false;
        if (a->GetKind() != KindPointer)
            return a->GetKind() != KindNone;
        const Value* ta = static_cast<const PointerValue*>(a)->GetTarget();
        const Value* tb = static_cast<const PointerValue*>(b)->GetTarget();
        // A pointer without a target has no known pointee type, so it matches nothing, not even
        // another such pointer.
        if (!ta || !tb)
            return false;
        if (ta->GetKind() == KindPointer && tb->GetKind() == KindPointer) {
            a = ta;
            b = tb;
            continue;
        }
        // At least one chain ends here. QoS32** against QoS32* compares a pointer with a QoS32 and
        // gives false.
        return ta->GetKind() == tb->GetKind() && ta->GetKind() != KindNone;
    }
}

Value* MakeValueFromDescription(DescriptionRef reference, const std::string&)
{
    if (!reference)
        return nullptr;
    const DescriptionRef info = std::move(reference);
    // A qualified scalar ("volatile QoS32", "const volatile float") reads as its plain type.
    std::string type = info->TypeName();
    // Repeats until a pass removes nothing, because qualifiers come in any order: "volatile const
    // float" loses volatile in the first pass and const in the second.
    for (bool again = true; again;) {
        again = false;
        for (const char* qualifier : {"const ", "volatile ", "packed "})
            if (type.compare(0, std::strlen(qualifier), qualifier) == 0) {
                type.erase(0, std::strlen(qualifier));
                again = true;
            }
    }
    switch (info->Category()) {
    case CategoryInteger:
    case CategoryCharacter:
    case CategoryBoolean:
    case CategoryEnum:
        if (type == "QoU64")
            return new QoU64Value(info->GetUnsignedValue());
        if (type == "QoS64")
            return new QoS64Value(info->GetSignedValue());
        if (type == "QoU32")
            return new QoU32Value(static_cast<uint32_t>(info->GetUnsignedValue()));
        // A bool is widened to QoS32.
        if (type == "QoS32" || type == "bool")
            return new QoS32Value(static_cast<int32_t>(info->GetSignedValue()));
        if (type == "QoU16")
            return new QoU16Value(static_cast<uint16_t>(info->GetUnsignedValue()));
        if (type == "QoS16")
            return new QoS16Value(static_cast<int16_t>(info->GetSignedValue()));
        if (type == "QoU8")
            return new QoU8Value(static_cast<uint8_t>(info->GetUnsignedValue()));
        if (type == "QoS8" || (type == "char" && info->IsSigned()))
            return new QoS8Value(static_cast<int8_t>(info->GetSignedValue()));
        // A plain char is unsigned where the target makes it so (the RISC-V cores; the host's is signed).
        if (type == "char")
            return new QoU8Value(static_cast<uint8_t>(info->GetUnsignedValue()));
        // Any other (signed char, an enumeration) in 64 bits, with its sign.
        if (info->IsSigned())
            return new QoS64Value(info->GetSignedValue());
        return new QoU64Value(info->GetUnsignedValue());
    case CategoryFloat: {
        const uint32_t width = info->BitSize() ? info->BitSize() : info->ByteSize() * 8;
        // The unsigned value serves as the raw bit pattern here; it must not be converted
        // numerically before FloatFromBits.
        const double v = FloatFromBits(info->GetUnsignedValue(), width);
        if (type == "double")
            return new DoubleValue(v);
        if (type == "float")
            return new FloatValue(static_cast<float>(v));
        return nullptr;
    }
    case CategoryStruct: return new StructValue(info);
    case CategoryArray:
        // Elements are expanded before the array is wrapped, so that the description's children
        // are there when the value is used.
        if (info->ChildrenPending())
            info->ExpandChildren();
        return new ArrayValue(info);
    default: return nullptr;
    }
}

// Builds the value with its whole pointer chain; the caller owns the result. Null comes back for a
// null reference or an unsupported plain type, while a pointer to a structure or to another
// pointer raises if its final pointee can't be built.
Value* MakeValueFromVariable(DescriptionRef reference, const std::string& name)
{
    if (!reference)
        return nullptr;
    const DescriptionRef info = std::move(reference);
    if (info->Category() != CategoryPointer)
        return MakeValueFromDescription(info, name);
    DescriptionRef pointee = info->FirstChild();
    if (pointee && pointee->Category() == CategoryStruct) {
        Value* target = MakeValueFromDescription(pointee, std::string());
        if (!target)
            throw EvaluationFailureException("no result value found");
        auto* pointer = new PointerValue(nullptr, name.c_str());
        // The base version only, since PointerValue::SetTypeInfo would build a second target that
        // SetTarget would delete at once.
        pointer->CompoundSoftwareValue::SetTypeInfo(info);
        pointer->SetTarget(target);
        return pointer;
    }
    if (pointee && pointee->Category() == CategoryPointer) {
        auto* top = new PointerValue(nullptr, nullptr);
        top->CompoundSoftwareValue::SetTypeInfo(info);
        PointerValue* level = top;
        DescriptionRef current = pointee;
        // For QoS32*** top stands for the outermost pointer, the loop adds two more, and current
        // ends at the QoS32 that becomes the last target.
        while (current && current->Category() == CategoryPointer) {
            auto* next = new PointerValue(nullptr, nullptr);
            next->CompoundSoftwareValue::SetTypeInfo(current);
            // Linked at once, so that deleting top on failure frees all the levels made so far.
            level->SetTarget(next);
            level = next;
            current = current->FirstChild();
        }
        Value* last = current ? MakeValueFromDescription(current, std::string()) : nullptr;
        if (!last) {
            delete top;
            throw EvaluationFailureException("no result value found");
        }
        level->SetTarget(last);
        return top;
    }
    auto* pointer = new PointerValue(nullptr, nullptr);
    // PointerValue's own version builds the target here. If there is no pointee, or it can't be
    // represented, the target stays null and nothing is raised.
    pointer->SetTypeInfo(info);
    return pointer;
}

} // namespace ExpressionEvaluator
