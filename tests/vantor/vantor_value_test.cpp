#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_value.h"

using namespace vantor::r0main;
using Words = std::vector<uint64_t>;

static VantorValue structured(const Words& words) {
    VantorValue v;
    v.setU64JsonDataForObjectOrArray(words.data(), words.size());
    return v;
}

TEST(VantorValue, DefaultValue) {
    VantorValue v;
    EXPECT_STREQ(v.typeName(), "Null");
    EXPECT_EQ(v.toString(), "null");
    EXPECT_FALSE(v.getAsBool(true));
    EXPECT_EQ(v.getAsU64(7), 0u);
    EXPECT_EQ(v, VantorValue());
    EXPECT_STREQ(VantorValue::typeName(11), "(invalid type)");
}

TEST(VantorValue, TextForms) {
    EXPECT_EQ(VantorValue(int64_t(-1)).toString(), "-0x1");
    EXPECT_EQ(VantorValue(INT64_MIN).toString(), "-0x8000000000000000");
    EXPECT_EQ(VantorValue(uint64_t(255)).toString(), "0xff");
    EXPECT_EQ(VantorValue(std::vector<uint8_t>{0x01, 0xAB}).toString(), "01 AB");
    EXPECT_EQ(VantorValue(std::vector<uint64_t>{1}).toString(), "0000000000000001");
    EXPECT_EQ(VantorValue(2.5).toString(), "2.5");
    EXPECT_EQ(VantorValue(true).toString(), "true");
    VantorU64JsonWriter w;
    w.putObject({{"a", VantorValue(uint64_t(255))}});
    EXPECT_EQ(structured(w.toVector()).toString(), "{a:255 /*0xffu*/}");
}

TEST(VantorValue, LenientU64Conversion) {
    const uint64_t d = 99;
    struct Case {
        VantorValue v;
        uint64_t expected;
    } cases[] = {
        {VantorValue("0x10"), 16},  {VantorValue("1.5"), 2},   {VantorValue("2.5"), 3},
        {VantorValue("1e3"), 1000}, {VantorValue(" 12 "), 12}, {VantorValue("12abc"), d},
        {VantorValue(""), d},       {VantorValue("-1.5"), d},  {VantorValue("010"), 8},
        // A negative text has no unsigned value: it must not wrap to 2^64 - 1.
        {VantorValue("-1"), d},     {VantorValue("99999999999999999999"), d},
        {VantorValue(-0.4), 0},     {VantorValue(18446744073709551616.0), d},
        {VantorValue(std::numeric_limits<double>::quiet_NaN()), d},
        {VantorValue(-1.0), d},     {VantorValue(std::vector<uint8_t>(9, 1)), d},
        {VantorValue(std::vector<uint8_t>{}), 0},
        {VantorValue(std::vector<uint8_t>{0x34, 0x12}), 0x1234},
        {VantorValue(int64_t(-1)), ~0ull},
        {VantorValue(true), 1},
        {structured({0xA000000000000002ull, 0}), d},
    };
    for (const Case& c : cases) EXPECT_EQ(c.v.getAsU64(d), c.expected) << c.v.typeName() << " " << c.v.toString();
}

TEST(VantorValue, TruthAndLenientBool) {
    struct Case {
        VantorValue v;
        bool isTrue;
        bool asBoolDefaultFalse;
    } cases[] = {
        {VantorValue("false"), true, false},
        {VantorValue(""), false, false},
        {VantorValue("yes"), true, true},
        {VantorValue("maybe"), true, false},
        {VantorValue(-0.0), false, false},
        {VantorValue(std::numeric_limits<double>::quiet_NaN()), true, true},
        {structured({0xB000000000000002ull, 0}), false, false},
        {structured({0xB000000000000004ull, 1, 0x2000000000006101ull, 1}), true, true},
        {structured({0xE120000000000003ull, 0, 0}), false, false},
        {structured({0xE220000000000004ull, 0, 0, 0}), false, false},
        {structured({0xE220000000000005ull, 0, 0, 0, 0xCD00000000000000ull}), true, true},
        {VantorValue(std::vector<uint64_t>{}), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.isTrue(), c.isTrue) << c.v.toString();
        EXPECT_EQ(c.v.isFalse(), !c.isTrue);
        EXPECT_EQ(c.v.getAsBool(false), c.asBoolDefaultFalse) << c.v.toString();
    }
}

template <class F>
static std::string mismatch(F f) {
    try {
        f();
    } catch (const VantorErrorTypeMismatch& e) {
        EXPECT_EQ(e.getErrorCode(), E_type_mismatch);
        return e.getMessage();
    }
    return "no failure";
}

TEST(VantorValue, StrictGetters) {
    EXPECT_EQ(mismatch([] { VantorValue(uint64_t(2)).getAsBoolean(); }), "Not implicitly converting non-0/1 integer to bool.");
    EXPECT_TRUE(VantorValue(int64_t(1)).getAsBoolean());
    EXPECT_EQ(mismatch([] { VantorValue("s").getAsBoolean(); }), "Not implicitly converting String to bool.");
    EXPECT_EQ(VantorValue(true).getAsNumberU64(), 1u);
    EXPECT_EQ(mismatch([] { VantorValue(int64_t(-5)).getAsNumberU64(); }),
              "Not implicitly converting negative integer to NumberU64.");
    EXPECT_EQ(mismatch([] { VantorValue("5").getAsNumberU64(); }), "Not implicitly converting String to NumberU64.");
    EXPECT_EQ(mismatch([] { VantorValue(uint64_t(1) << 63).getAsNumberS64(); }),
              "Not implicitly converting high positive integer to NumberS64.");
    EXPECT_EQ(VantorValue((uint64_t(1) << 63) - 1).getAsNumberS64(), INT64_MAX);
    EXPECT_EQ(VantorValue(int64_t(-3)).getAsNumberDouble(), -3.0);
    EXPECT_EQ(mismatch([] { VantorValue().getAsNumberDouble(); }), "Not implicitly converting Null to NumberDouble.");
    EXPECT_EQ(mismatch([] { VantorValue(1.0).getAsString(); }), "Not implicitly converting NumberDouble to String.");

    std::vector<uint8_t> sixteen(16);
    for (int i = 0; i < 16; ++i) sixteen[i] = uint8_t(i);
    EXPECT_EQ(VantorValue(sixteen).getAsU64Array(), (Words{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull}));
    EXPECT_EQ(mismatch([] { VantorValue(std::vector<uint8_t>(5)).getAsU64Array(); }),
              "Not implicitly converting ByteArray which is not a multiple of 8 to U64Array.");
    EXPECT_EQ(VantorValue(std::vector<uint64_t>{0x1122334455667788ull}).getAsByteArray(3),
              (std::vector<uint8_t>{0x88, 0x77, 0x66}));
    EXPECT_EQ(mismatch([] { VantorValue("x").getAsByteArray(); }), "Not implicitly converting String to ByteArray.");
    std::size_t n;
    EXPECT_EQ(mismatch([] {
                  std::size_t k;
                  VantorValue(1.0).getU64JsonDataForObjectOrArray(k);
              }),
              "getU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    VantorValue keep(uint64_t(5));
    keep.setU64JsonDataForObjectOrArray(nullptr, 0);
    EXPECT_EQ(keep, VantorValue(uint64_t(5)));
    Words nullWord = {0xCD00000000000000ull};
    EXPECT_EQ(mismatch([&] { keep.setU64JsonDataForObjectOrArray(nullWord.data(), 1); }),
              "setU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    EXPECT_EQ(keep, VantorValue(uint64_t(5))) << "a failing setter leaves the value unchanged";
    (void)n;
}

TEST(VantorValue, Equality) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(VantorValue(nan), VantorValue(nan));
    EXPECT_EQ(VantorValue(nan), VantorValue(1.0));
    EXPECT_NE(VantorValue(uint64_t(1)), VantorValue(int64_t(1)));
    EXPECT_NE(VantorValue(true), VantorValue(uint64_t(1)));
    EXPECT_EQ(VantorValue("ab"), VantorValue(std::string("ab")));
    EXPECT_NE(VantorValue("ab"), VantorValue("abc"));
    EXPECT_EQ(VantorValue(0.0), VantorValue(-0.0));
}

TEST(VantorValue, SettersAndTargetInfoProperties) {
    VantorValue v(std::string("text"));
    uint8_t bytes[] = {1, 2, 3};
    v.setByteArray(bytes, bytes + 3);
    EXPECT_EQ(v.type(), VantorValue::ByteArray);
    EXPECT_EQ(v.toBytes(), (std::vector<uint8_t>{1, 2, 3}));
    v.setU64Array({5, 6});
    EXPECT_EQ(v.toBytes().size(), 16u);
    EXPECT_EQ(v.toU64Words(), (Words{5, 6}));
    v.setDouble(1.25);
    EXPECT_EQ(v.getAsNumberDouble(), 1.25);
    v.reset();
    EXPECT_EQ(v, VantorValue());

    struct Target {
        char targetName[1024] = "uart0";
        char version[1024] = "1.2";
        char description[1024] = "serial port";
        char componentType[1024] = "Peripheral";
        uint8_t executesSoftware = 1;
    } info;
    info.targetName[1023] = 'x';  // no terminator inside the field must not run past it
    std::fill(info.targetName + 5, info.targetName + 1024, 'x');
    VantorValueMap props;
    props["version"] = VantorValue(true);
    setPropertiesFromTargetInfo(props, info);
    EXPECT_EQ(props["componentName"].getAsString().size(), 1024u);
    EXPECT_EQ(props["version"].getAsString(), "1.2");
    EXPECT_EQ(props["description"].getAsString(), "serial port");
    EXPECT_EQ(props["componentType"].getAsString(), "Peripheral");
    EXPECT_EQ(props["executesSoftware"].type(), VantorValue::NumberU64);
    EXPECT_EQ(props["executesSoftware"].getAsNumberU64(), 1u);
}
