// The text of each kind of value in each display radix, and the factories of values.
#include "ZumoTools/Vistrel/evaluator/exceptions.h"
#include "ZumoTools/Vistrel/evaluator/values.h"
#include "tests/debugger/evaluator/test_target.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace evaluator_test;

std::string Text(Value* v, int32_t radix)
{
    std::unique_ptr<Value> owned(v);
    return v->ToString(radix);
}

TEST(ValuesTest, TextsByRadix)
{
    const struct {
        Value* value;
        int32_t radix;
        std::string text;
    } cases[] = {
        {new QoU8Value(65), 0, "0x41 (A)"},
        {new QoU8Value(10), 0, "0x0A (\\n)"},
        {new QoU8Value(0), 16, "0x00 ()"},
        {new QoS8Value(-1), 16, "0xFFFFFFFF (\xFF)"},
        {new QoS8Value(-1), 10, "4294967295"},
        {new QoS8Value(-1), -10, "-1"},
        {new QoS8Value(-1), 8, "037777777777"},
        {new QoS8Value(5), 1, "..."},
        {new QoU16Value(5), 2, "0b00000000 00000101 "},
        {new QoS16Value(-1), 16, "0xFFFFFFFF"},
        {new QoU16Value(0xBEEF), 0, "0xBEEF"},
        {new QoU8Value(5), 2, "0b00000101"},
        {new QoU64Value(1), 8, "0000000000000000000000001"},
        {new QoU64Value(1), 16, "0x0000000000000001"},
        {new QoS64Value(-2), 2, "0b11111111 11111111 11111111 11111111 11111111 11111111 11111111 11111110 "},
        {new QoS64Value(-2), 10, "18446744073709551614"},
        {new FloatValue(2.5f), 0, "2.500000E+00"},
        {new FloatValue(2.5f), 14, "2.500000E+00"},
        {new FloatValue(2.5f), 16, "0x00000002"},
        {new FloatValue(-2.5f), 2, "0b11111111 11111111 11111111 11111110 "},
        {new DoubleValue(-1.5), -10, "-1"},
        {new DoubleValue(-1.5), 16, "0xFFFFFFFFFFFFFFFF"},
        {new QoU32Value(3), 14, "3.000000e+00"},
        {new StringValue(nullptr), 0, ""},
        {new MemoryValue(0, nullptr), 0, ":0"},
        {new Value(KindError), 0, "error"},
        {new Value(KindNone), 0, ""},
        {new PointerValue(nullptr, nullptr), 0, "Pointer is not valid"},
        {new PointerValue(nullptr, nullptr), 16, "..."},
        {new StructValue(nullptr), 0, "..."},
        {new ArrayValue(nullptr), 0, "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.value, c.radix), c.text) << c.radix;

    const std::string text = "hello", space = "data";
    EXPECT_EQ(Text(new StringValue(&text), 0), "hello");
    EXPECT_EQ(Text(new StringValue(&text), 1), "hello");
    EXPECT_EQ(Text(new StringValue(&text), -10), "...");
    EXPECT_EQ(Text(new MemoryValue(0x1F00, &space), 16), "data:0x1f00");
    auto* pointer = new PointerValue(nullptr, nullptr);
    pointer->SetAddress(0x1000, 4);
    EXPECT_EQ(Text(pointer, 0), "0x00001000");
    auto* wide = new PointerValue(nullptr, nullptr);
    wide->SetAddress(0x1000, 8);
    EXPECT_EQ(Text(wide, 0), "0x0000000000001000");
    auto* named = new StructValue(nullptr);
    named->SetName(&text);
    EXPECT_EQ(Text(named, 0), "evaluation failed for hello");
}

TEST(ValuesTest, KindsAndFactories)
{
    Value v(17);
    EXPECT_EQ(v.GetKind(), KindNone);
    EXPECT_EQ(v.GetTypeName(), "");
    EXPECT_EQ(MakeZeroValue(KindError), nullptr);
    EXPECT_EQ(MakeZeroValue(KindNone), nullptr);
    EXPECT_EQ(CloneValue(&v), nullptr);
    const std::pair<int32_t, const char*> sizes[] = {{0, "QoU8"}, {1, "QoU8"}, {2, "QoU16"}, {3, "QoU32"},
                                                     {4, "QoU32"}, {5, "QoU64"}, {8, "QoU64"}};
    for (const auto& s : sizes) {
        std::unique_ptr<Value> made(MakeUnsignedValue(s.first, 0x1122334455667788ull));
        EXPECT_EQ(made->GetTypeName(), s.second) << s.first;
    }
    std::unique_ptr<Value> truncated(MakeUnsignedValue(2, 0x12345));
    EXPECT_EQ(truncated->ToString(16), "0x2345");
    EXPECT_THROW(HaveSameTypes(nullptr, &v), EvaluationFailureException);

    // A C int of -1 is read unsigned through its 32 bits; a QoS32 or bool signed; a char signed.
    Target target;
    target.Data().Write(0x10, 0xFFFFFFFF, 4);
    const std::pair<const char*, const char*> integers[] = {
        {"int", "4294967295:QoU64"}, {"QoS32", "-1:QoS32"}, {"bool", "-1:QoS32"}, {"QoU32", "4294967295:QoU32"},
        {"volatile QoS32", "-1:QoS32"}, {"const volatile QoS32", "-1:QoS32"}, {"const QoU32", "4294967295:QoU32"}};
    for (const auto& c : integers) {
        std::unique_ptr<Value> made(MakeValueFromDescription(target.Scalar("v", c.first, 4, CategoryInteger, 0x10), ""));
        EXPECT_EQ(made->ToString(made->GetKind() % 2 ? 10 : -10) + ":" + made->GetTypeName(), c.second) << c.first;
    }
    std::unique_ptr<Value> character(MakeValueFromDescription(target.Scalar("c", "char", 1, CategoryCharacter, 0x10), ""));
    EXPECT_EQ(character->ToString(-10), "-1");
    std::unique_ptr<Value> qualified(
        MakeValueFromDescription(target.Scalar("c", "volatile char", 1, CategoryCharacter, 0x10), ""));
    EXPECT_EQ(qualified->ToString(-10), "-1");
    double d = 6.5;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    target.Data().Write(0x20, bits, 8);
    std::unique_ptr<Value> floating(MakeValueFromDescription(target.Scalar("d", "double", 8, CategoryFloat, 0x20), ""));
    EXPECT_EQ(floating->ToString(0), "6.500000E+00");
    std::unique_ptr<Value> constant(MakeValueFromDescription(target.Scalar("d", "const double", 8, CategoryFloat, 0x20), ""));
    ASSERT_TRUE(constant);
    EXPECT_EQ(constant->ToString(0), "6.500000E+00");
    std::unique_ptr<Value> unknown(MakeValueFromDescription(target.Scalar("d", "long double", 16, CategoryFloat, 0x20), ""));
    EXPECT_EQ(unknown, nullptr);
}

} // namespace
