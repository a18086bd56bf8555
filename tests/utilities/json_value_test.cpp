#include "framework/text/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using mn::JSONValue;

namespace {

template <typename E>
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception: ") + e.what();
    }
    return "no exception";
}

}  // namespace

TEST(JsonValue, NumbersFromDoublesPickTheKind) {
    struct Case {
        double d;
        JSONValue::Kind kind;
    } cases[] = {
        {18446744073709551616.0, JSONValue::Float},  // 2^64
        {-0.0, JSONValue::Unsigned},
        {1.5, JSONValue::Float},
        {3.0, JSONValue::Unsigned},
        {1e19, JSONValue::Unsigned},
        {1e20, JSONValue::Float},
        {-9223372036854775808.0, JSONValue::Negative},
        {-9223372036854777856.0, JSONValue::Float},  // next double below -2^63
        {NAN, JSONValue::Float},
        {INFINITY, JSONValue::Float},
        {-3.0, JSONValue::Negative},
    };
    for (const Case& c : cases) EXPECT_EQ(JSONValue(c.d).kind(), c.kind) << c.d;
    EXPECT_EQ(JSONValue(1e19).asU64(), 10000000000000000000ull);
    EXPECT_EQ(JSONValue(9223372036854775808.0).asU64(), 9223372036854775808ull);
    EXPECT_EQ(JSONValue(uint64_t(UINT64_MAX)).kind(), JSONValue::Unsigned);
    EXPECT_EQ(JSONValue(int64_t(-1)).kind(), JSONValue::Negative);
    EXPECT_EQ(JSONValue(int32_t(0)).kind(), JSONValue::Unsigned);
}

TEST(JsonValue, IntegerReadersCheckRangeWithExactMessages) {
    EXPECT_EQ(JSONValue(127).asI8(), 127);
    EXPECT_EQ(messageOf<JSONValue::Overflow>([] { JSONValue(128).asI8(); }), "Value 128 is too large for int8");
    EXPECT_EQ(messageOf<JSONValue::Underflow>([] { JSONValue(-129).asI8(); }), "Value -129 is too small for int8");
    EXPECT_EQ(messageOf<JSONValue::Underflow>([] { JSONValue(-1).asU8(); }), "Value -1 is too small for uint8");
    EXPECT_EQ(messageOf<JSONValue::Underflow>([] { JSONValue(-1).asU64(); }), "Value -1 is too small for uint64");
    EXPECT_EQ(messageOf<JSONValue::Overflow>([] { JSONValue(uint64_t(9223372036854775808ull)).asI64(); }),
              "Value 9223372036854775808 is too large for int64");
    EXPECT_EQ(messageOf<JSONValue::Overflow>([] { JSONValue(65536).asU16(); }), "Value 65536 is too large for uint16");
    EXPECT_EQ(messageOf<JSONValue::Underflow>([] { JSONValue(-32769).asI16(); }),
              "Value -32769 is too small for int16");
    EXPECT_EQ(JSONValue(int64_t(INT64_MIN)).asI64(), INT64_MIN);
    EXPECT_EQ(JSONValue(4294967295u).asU32(), 4294967295u);
    EXPECT_EQ(messageOf<JSONValue::Overflow>([] { JSONValue(int64_t(2147483648)).asI32(); }),
              "Value 2147483648 is too large for int32");
}

TEST(JsonValue, WrongKindMessages) {
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue("x").asBool(); }),
              "tried to access value of type string as true");
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue(uint64_t(9007199254740993ull)).asDouble(); }),
              "tried to access value of type integer as floating point");
    EXPECT_EQ(JSONValue(uint64_t(9007199254740992ull)).asDouble(), 9007199254740992.0);
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue(uint64_t(UINT64_MAX)).asDouble(); }),
              "tried to access value of type integer as floating point");
    EXPECT_EQ(JSONValue(-5).asDouble(), -5.0);
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue::makeArray(1).at("k"); }),
              "tried to access value of type array as object");
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue(true).asI32(); }),
              "tried to access value of type true as integer");
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue(1.5).isUnsigned(); }),
              "tried to access value of type floating point as integer");
    EXPECT_STREQ(JSONValue::typeName(99), "invalid");
}

TEST(JsonValue, ObjectsKeepKeysSortedAndReportMissingMembers) {
    JSONValue o = JSONValue::makeObject();
    o["b"] = 1;
    o["a"] = 2;
    o["ab"] = 3;
    o[std::string("\xff")] = 4;  // bytes compare unsigned: 0xff sorts last
    std::string order;
    for (auto it = o.objectBegin(); it != o.objectEnd(); ++it) order += it->first + ",";
    EXPECT_EQ(order, "a,ab,b,\xff,");

    EXPECT_EQ(messageOf<JSONValue::OutOfRange>([&] { o.at("k"); }), "JSON object has no key \"k\"");
    size_t before = o.objectSize();
    EXPECT_TRUE(o["new"].isNull());
    EXPECT_EQ(o.objectSize(), before + 1);
    auto r = o.insert("a", JSONValue("changed"));
    EXPECT_FALSE(r.second);
    EXPECT_EQ(o.at("a").asU64(), 2u);
    EXPECT_TRUE(o.insert("z", JSONValue(7)).second);
    EXPECT_TRUE(o.hasKey("z"));
    EXPECT_FALSE(o.hasKey(std::string("y")));

    JSONValue a = JSONValue::makeArray(3);
    EXPECT_EQ(messageOf<JSONValue::OutOfRange>([&] { a.at(3); }),
              "JSON array index out of range (index 3 but array size 3)");
    a.append(JSONValue("x"));
    EXPECT_EQ(a.arraySize(), 4u);
    EXPECT_TRUE(a.at(0).isNull());
}

TEST(JsonValue, CopiesAreDeepAndSelfAssignmentIsHarmless) {
    JSONValue o = JSONValue::makeObject();
    o["list"] = JSONValue::makeArray();
    o["list"].append(JSONValue("one"));
    JSONValue copy = o;
    copy["list"].append(JSONValue("two"));
    copy["list"].at(0).asString() = "changed";
    EXPECT_EQ(o.at("list").arraySize(), 1u);
    EXPECT_EQ(o.at("list").at(0).asString(), "one");

    JSONValue& self = o;
    o = self;
    EXPECT_EQ(o.at("list").at(0).asString(), "one");
    // Assigning a value from inside itself must not read freed memory.
    o = o.at("list");
    ASSERT_TRUE(o.isArray());
    EXPECT_EQ(o.at(0).asString(), "one");
    JSONValue nested = JSONValue::makeArray(1);
    nested.at(0) = JSONValue::makeArray(1);
    nested = std::move(nested.at(0));
    EXPECT_EQ(nested.arraySize(), 1u);
}

TEST(JsonValue, EqualityFollowsTheKindRules) {
    EXPECT_TRUE(JSONValue(3) == JSONValue(3.0));  // 3.0 is an integer already
    JSONValue three(3);
    EXPECT_TRUE(three == 3.0);
    JSONValue f(1.5);
    EXPECT_EQ(messageOf<JSONValue::WrongType>([&] { (void)(f == JSONValue(3)); }),
              "tried to access value of type floating point as integer");
    EXPECT_EQ(messageOf<JSONValue::WrongType>([&] { (void)(three == JSONValue("3")); }),
              "tried to access value of type integer as string");
    EXPECT_FALSE(JSONValue(true) == JSONValue());
    EXPECT_FALSE(JSONValue(1) == JSONValue(-1));
    EXPECT_THROW((void)(JSONValue(-1) == 2.0), JSONValue::Underflow);
    EXPECT_FALSE(JSONValue(NAN) == JSONValue(NAN));
    EXPECT_TRUE(JSONValue("ab") == "ab");
    EXPECT_FALSE(JSONValue(std::string("ab\0c", 4)) == "ab");
    EXPECT_FALSE(JSONValue(uint64_t(9223372036854775808ull)) == int64_t(-9223372036854775807 - 1));
    EXPECT_TRUE(JSONValue(-4) == int64_t(-4));
    EXPECT_TRUE(JSONValue(uint64_t(5)) == uint64_t(5));

    JSONValue a = JSONValue::makeObject(), b = JSONValue::makeObject();
    a["x"] = JSONValue::makeArray(2);
    b["x"] = JSONValue::makeArray(2);
    EXPECT_TRUE(a == b);
    b["x"].at(1) = 0;
    EXPECT_FALSE(b == a);
    EXPECT_THROW((void)(a == b), JSONValue::WrongType);  // null on the left of an integer
}

// Nothing limits the depth of a value built through the interface: copying, comparing,
// assigning and destroying one must not run out of call stack.
TEST(JsonValue, DeepValuesCopyCompareAndFree) {
    auto build = [](int depth, int leaf) {
        JSONValue v(leaf);
        for (int i = 0; i < depth; ++i) {
            JSONValue outer = (i % 3 == 0) ? JSONValue::makeObject() : JSONValue::makeArray();
            if (i % 3 == 0) {
                outer["z"] = std::move(v);
                outer["a"] = JSONValue("side");
            } else {
                outer.append(JSONValue(i));
                outer.append(std::move(v));
            }
            v = std::move(outer);
        }
        return v;
    };
    const int depth = 100000;
    JSONValue original = build(depth, 1);
    JSONValue copy = original;
    EXPECT_TRUE(copy == original);
    EXPECT_FALSE(copy == build(depth, 2));
    EXPECT_FALSE(copy == build(depth - 1, 1));
    // The copy shares nothing: change its innermost leaf.
    JSONValue* leaf = &copy;
    for (int i = depth - 1; i >= 0; --i) leaf = (i % 3 == 0) ? &leaf->at("z") : &leaf->at(1);
    ASSERT_EQ(leaf->asU64(), 1u);
    *leaf = JSONValue("changed");
    const JSONValue* kept = &original;
    for (int i = depth - 1; i >= 0; --i) kept = (i % 3 == 0) ? &kept->at("z") : &kept->at(1);
    EXPECT_EQ(kept->asU64(), 1u);
    // Comparison still raises on the first pair of kinds it cannot compare.
    EXPECT_THROW((void)(original == copy), JSONValue::WrongType);
    copy = original;
    EXPECT_TRUE(copy == original);
    original = JSONValue();
    copy = std::move(copy.at("z"));
    EXPECT_TRUE(copy.isArray());
}
