// The values of the evaluator: numbers of the ten scalar kinds, pointers, structures and arrays
// mirroring the debug engine's descriptions, strings and memory operands, and the error value.
// Every value has exactly one owner; only the descriptions are shared.
#pragma once

#include "ZumoTools/Vistrel/evaluator/context.h"

#include <cstdint>
#include <string>

namespace ExpressionEvaluator {

// The order of the numbers matters: 2 to 9 are the integer kinds, signed before unsigned at each
// width, and 10 and 11 the floating ones, so a kind is classified by a range check. A kind added
// or moved inside 2 to 11 changes what IsIntegerKind and IsNumericKind accept. The fixed int32_t
// base lets a kind serve as a plain int32_t and as the template parameter K that ties a numeric
// class to its tag.
enum ValueKind : int32_t {
    KindNone = 0,
    KindError = 1,
    KindQoS8 = 2,
    KindQoU8 = 3,
    KindQoS16 = 4,
    KindQoU16 = 5,
    KindQoS32 = 6,
    KindQoU32 = 7,
    KindQoS64 = 8,
    KindQoU64 = 9,
    KindFloat = 10,
    KindDouble = 11,
    KindPointer = 12,
    KindStruct = 13,
    KindArray = 14,
    KindString = 15,
    KindMemory = 16,
};

// KindNone and KindError lie below the range and KindPointer above it, so a pointer is not an
// integer here although it holds an address.
inline bool IsIntegerKind(int32_t kind) { return kind >= KindQoS8 && kind <= KindQoU64; }
inline bool IsNumericKind(int32_t kind) { return kind >= KindQoS8 && kind <= KindDouble; }
// The type name of a kind; empty for 0 and unknown kinds.
const char* KindTypeName(int32_t kind);

// Values are handled through Value pointers, so the destructor must be virtual for a subclass's
// strings and description to be released. Copying is deleted because a copy made through the base
// would lose the subclass's data; CloneValue works from a pointer instead.
class Value
{
public:
    explicit Value(int32_t kind) { SetKind(kind); }
    virtual ~Value() = default;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    // The fallback text is the type name, whatever the radix; a subclass with content to show
    // overrides it.
    virtual std::string ToString(int32_t radix) const { return typeName; }

    // The only member that can change kind and typeName, so it has to keep the two in step. It
    // relabels the object but cannot change its C++ class, so the new kind must suit the class.
    void SetKind(int32_t kind);
    int32_t GetKind() const { return kind; }
    const std::string& GetTypeName() const { return typeName; }

private:
    int32_t kind = KindNone;
    std::string typeName;
};

// Each getter converts the stored number to the named C type, so two operands of different kinds
// can be combined by reading both through the same getter, for example GetS64 on an 8-bit and a
// 32-bit value. No getter reports a loss of bits or of fraction.
class NumericValue : public Value
{
public:
    using Value::Value;
    virtual int8_t GetS8() const = 0;
    virtual uint8_t GetU8() const = 0;
    virtual int16_t GetS16() const = 0;
    virtual uint16_t GetU16() const = 0;
    virtual int32_t GetS32() const = 0;
    virtual uint32_t GetU32() const = 0;
    virtual int64_t GetS64() const = 0;
    virtual uint64_t GetU64() const = 0;
    virtual float GetFloat() const = 0;
    virtual double GetDouble() const = 0;
    virtual void Set(uint64_t number) = 0;
};

// An integer of one width and signedness; T is its C type.
template <typename T, int32_t K>
class IntegerValue : public NumericValue
{
public:
    using Type = T;
    static constexpr int32_t kKind = K;
    explicit IntegerValue(T v = 0) : NumericValue(K), value(v) {}
    std::string ToString(int32_t radix) const override;
    // A getter narrower than T keeps the low bits: a QoU16Value holding 0x01FF gives 0xFF from
    // GetU8 and -1 from GetS8.
    int8_t GetS8() const override { return static_cast<int8_t>(value); }
    uint8_t GetU8() const override { return static_cast<uint8_t>(value); }
    int16_t GetS16() const override { return static_cast<int16_t>(value); }
    uint16_t GetU16() const override { return static_cast<uint16_t>(value); }
    int32_t GetS32() const override { return static_cast<int32_t>(value); }
    uint32_t GetU32() const override { return static_cast<uint32_t>(value); }
    int64_t GetS64() const override { return static_cast<int64_t>(value); }
    // The step through int64_t sign-extends a negative number: a QoS8Value of -1 gives
    // 0xFFFFFFFFFFFFFFFF, while a QoU8Value of 255 stays 255.
    uint64_t GetU64() const override { return static_cast<uint64_t>(static_cast<int64_t>(value)); }
    float GetFloat() const override { return static_cast<float>(value); }
    double GetDouble() const override { return static_cast<double>(value); }
    // Only the low bits that fit T are kept: Set(0x1FF) stores 255 in a QoU8Value and -1 in a
    // QoS8Value.
    void Set(uint64_t number) override { value = static_cast<T>(number); }
    T Get() const { return value; }

private:
    T value;
};

// An unsigned 64-bit value is not sign-extended through a signed type.
template <>
inline uint64_t IntegerValue<uint64_t, KindQoU64>::GetU64() const
{
    return value;
}

using QoS8Value = IntegerValue<int8_t, KindQoS8>;
using QoU8Value = IntegerValue<uint8_t, KindQoU8>;
using QoS16Value = IntegerValue<int16_t, KindQoS16>;
using QoU16Value = IntegerValue<uint16_t, KindQoU16>;
using QoS32Value = IntegerValue<int32_t, KindQoS32>;
using QoU32Value = IntegerValue<uint32_t, KindQoU32>;
using QoS64Value = IntegerValue<int64_t, KindQoS64>;
using QoU64Value = IntegerValue<uint64_t, KindQoU64>;

// Floating to integer conversions: truncation toward zero; a NaN gives 0 and values out of the
// target's range saturate, where C leaves the result undefined.
int32_t FloatToS32(double v);
int64_t FloatToS64(double v);
uint64_t FloatToU64(double v);

// The 8-bit and 16-bit getters convert to int32_t first and then keep the low bits, so they wrap
// where the 32-bit step does not saturate: 300.0 gives 300 and then 44 from GetU8.
template <typename T, int32_t K>
class FloatingValue : public NumericValue
{
public:
    using Type = T;
    static constexpr int32_t kKind = K;
    explicit FloatingValue(T v = 0) : NumericValue(K), value(v) {}
    std::string ToString(int32_t radix) const override;
    int8_t GetS8() const override { return static_cast<int8_t>(FloatToS32(value)); }
    uint8_t GetU8() const override { return static_cast<uint8_t>(FloatToS32(value)); }
    int16_t GetS16() const override { return static_cast<int16_t>(FloatToS32(value)); }
    uint16_t GetU16() const override { return static_cast<uint16_t>(FloatToS32(value)); }
    int32_t GetS32() const override { return FloatToS32(value); }
    // Goes through the signed 64-bit conversion, which holds the whole uint32_t range, so
    // 4294967295.0 is exact and -1.0 wraps to 0xFFFFFFFF.
    uint32_t GetU32() const override { return static_cast<uint32_t>(FloatToS64(value)); }
    int64_t GetS64() const override { return FloatToS64(value); }
    uint64_t GetU64() const override { return FloatToU64(value); }
    float GetFloat() const override { return static_cast<float>(value); }
    double GetDouble() const override { return static_cast<double>(value); }
    // Converts the number and does not reinterpret its bits: Set(1) stores 1.0. For a bit pattern
    // there is FloatFromBits.
    void Set(uint64_t number) override { value = static_cast<T>(number); }
    T Get() const { return value; }

private:
    T value;
};

using FloatValue = FloatingValue<float, KindFloat>;
using DoubleValue = FloatingValue<double, KindDouble>;

class CompoundSoftwareValue : public Value
{
public:
    // Stores the reference directly and does not call the virtual SetTypeInfo. A subclass whose
    // override does more than store must see to that work in its own constructor.
    CompoundSoftwareValue(int32_t kind, DescriptionRef reference) : Value(kind), info(std::move(reference)) {}
    virtual DescriptionRef GetTypeInfo() const { return info; }
    virtual void SetTypeInfo(DescriptionRef reference) { info = std::move(reference); }

protected:
    DescriptionRef info;
};

class PointerValue : public CompoundSoftwareValue
{
public:
    PointerValue(Value* target, const char* name);
    // The base classes cannot be copied, so this constructor has to build its base part from a
    // kind and a description. Assignment stays deleted.
    PointerValue(const PointerValue& other);
    ~PointerValue() override;
    std::string ToString(int32_t radix) const override;
    void SetTypeInfo(DescriptionRef reference) override;

    // The one inline method that makes the pointer valid; address and size are set together so
    // that a valid pointer has both.
    void SetAddress(uint64_t newAddress, int32_t size)
    {
        address = newAddress;
        addressSize = size;
        valid = true;
    }
    uint64_t GetAddress() const { return address; }
    int32_t GetSize() const { return addressSize; }
    bool IsValid() const { return valid; }
    void SetMemorySpace(int32_t id) { memorySpace = id; }
    int32_t GetMemorySpace() const { return memorySpace; }
    // Null means no name was given, which differs from a pointer to an empty name. The result
    // points into this value and must not outlive it.
    const std::string* GetName() const { return hasName ? &name : nullptr; }
    void SetName(const std::string* text);
    Value* GetTarget() const { return target; }
    void SetTarget(Value* value);

private:
    Value* target = nullptr;
    // The initial address is all ones, which is also a possible 64-bit address, so test IsValid
    // and not the address to learn whether one was set.
    uint64_t address = ~0ull;
    int32_t memorySpace = -1;
    std::string name;
    bool hasName = false;
    bool valid = false;
    int32_t addressSize = -1;
};

// Holds the shared description and an optional name, but no member values and no address.
class StructValue : public CompoundSoftwareValue
{
public:
    explicit StructValue(DescriptionRef reference);
    std::string ToString(int32_t radix) const override;
    void SetTypeInfo(DescriptionRef reference) override;
    const std::string* GetName() const { return hasName ? &name : nullptr; }
    void SetName(const std::string* text);

private:
    std::string name;
    bool hasName = false;
};

// Like StructValue, it holds a description and an optional name but none of the elements.
class ArrayValue : public CompoundSoftwareValue
{
public:
    explicit ArrayValue(DescriptionRef reference);
    std::string ToString(int32_t radix) const override;
    void SetTypeInfo(DescriptionRef reference) override;
    const std::string* GetName() const { return hasName ? &name : nullptr; }
    void SetName(const std::string* text);

private:
    std::string name;
    bool hasName = false;
};

class StringValue : public Value
{
public:
    explicit StringValue(const std::string* text);
    std::string ToString(int32_t radix) const override;
    const std::string* GetText() const { return hasText ? &text : nullptr; }

private:
    std::string text;
    // Keeps a missing text apart from an empty one: GetText gives null for the first and a pointer
    // to an empty string for the second.
    bool hasText = false;
};

class MemoryValue : public Value
{
public:
    MemoryValue(uint64_t address, const std::string* spaceName);
    std::string ToString(int32_t radix) const override;
    uint64_t GetAddress() const { return address; }
    // The space name; empty when none was given.
    const std::string& GetSpaceName() const { return spaceName; }

private:
    uint64_t address;
    std::string spaceName;
};

// The result is a separate object with its own owner, so the caller has to take charge of it.
Value* CloneValue(const Value* value);
Value* MakeZeroValue(int32_t kind);
Value* MakeUnsignedValue(int32_t byteSize, uint64_t number);
bool HaveSameTypes(const Value* a, const Value* b);
Value* MakeValueFromDescription(DescriptionRef reference, const std::string& name);
Value* MakeValueFromVariable(DescriptionRef reference, const std::string& name);

// A floating value read from the bit pattern of a description's width (32 or 64; else 0.0).
double FloatFromBits(uint64_t bits, uint32_t width);

} // namespace ExpressionEvaluator
