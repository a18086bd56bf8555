/*
 * Checks the rules for parameter values, their conversion to and from text, and the objects that
 * describe parameters. A check returns true and leaves the error record alone, or returns false
 * and fills it; the tests therefore start from a record of marker bytes and pass it to untouched
 * or expectError. The codes expected are 7 for a wrong type, 8 for a value out of range, 9 for an
 * unusable value and 11 for an unknown type. Parsing and formatting answer with a plain status
 * instead, 0 or 3.
 */
#include "framework/host/environment.h"
#include "framework/params/parameter_check.h"
#include "framework/params/zumo_parameter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

using rezoza::ZumoFactoryErrorMessage_t;
using rezoza::ZumoParameterInfo_t;
using rezoza::ZumoParameterValue_t;

// As a bound, either limit leaves its side open, as the rows with kMin and kMax show.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

ZumoParameterInfo_t intParam(int64_t minimum, int64_t maximum, uint32_t id = 42)
{
    return ZumoParameterInfo_t(id, "p", rezoza::ZUMO_PARAM_INT, "d", 1, minimum, maximum, 0, "");
}

// A record full of marker bytes shows whether a check wrote to it.
ZumoFactoryErrorMessage_t markedError()
{
    ZumoFactoryErrorMessage_t e;
    std::memset(&e, 0x5a, sizeof e);
    return e;
}

// Compares every byte, so a write to any single field is noticed, unless it stores the marker
// value itself.
bool untouched(const ZumoFactoryErrorMessage_t& e)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&e);
    for (size_t i = 0; i < sizeof e; ++i)
        if (p[i] != 0x5a)
            return false;
    return true;
}

void expectError(const ZumoFactoryErrorMessage_t& e, int32_t code, uint32_t id, const char* message)
{
    EXPECT_EQ(e.errorCode, code);
    EXPECT_EQ(e.erroneousParameterId, id);
    EXPECT_EQ(e.severity, 1);
    // A record the check left untouched has no terminator: read only within the field.
    size_t length = strnlen(e.message, sizeof e.message);
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next case.
    ASSERT_LT(length, sizeof e.message) << "no message was written";
    EXPECT_EQ(std::string(e.message, length), message);
    // The message is zero-padded to the end of its field.
    for (size_t i = length; i < sizeof e.message; ++i)
        ASSERT_EQ(e.message[i], 0) << "at " << i;
}

struct TextCase
{
    const char* text;
    int64_t minimum;
    int64_t maximum;
    int32_t code; // 0: accepted
};

TEST(ParameterCheck, IntegerTexts)
{
    const char* invalid = "invalid integer value";
    const char* range = "value is out of range";
    // A text is first read as a number with C prefixes and then compared with the bounds. When the
    // maximum is below the minimum, both bounds and the value count as unsigned: in [5, -2] the
    // upper end is 0xfffffffffffffffe, so 10 passes, 4 is too small and 0xffffffffffffffff is one
    // too large. [0, -1] thus admits every 64-bit value.
    const TextCase cases[] = {
        {"0x10", 0, 15, 8},
        {"15", 0, 15, 0},
        {"15a", 0, 15, 9},
        {"017", 0, 15, 0},            // octal 15
        {"018", 0, 100, 9},           // 8 is no octal digit
        {"", 0, 15, 0},               // reads as 0
        {"", 1, 15, 8},               // ... and is range-checked
        {"-1", -5, 5, 0},
        {"-6", -5, 5, 8},
        {"0x", 0, 15, 9},
        {"abc", 0, 15, 9},
        {"18446744073709551615", 0, -1, 0},
        {"18446744073709551616", 0, -1, 9}, // overflow
        {"0x1ffffffffffffffff", 0, -1, 9},
        {"10", 5, -2, 0},             // max below min: unsigned comparison
        {"4", 5, -2, 8},
        {"0xfffffffffffffffe", 5, -2, 0},
        {"0xffffffffffffffff", 5, -2, 8},
        // One open end leaves the other bound in force.
        {"0", 1, kMax, 8},
        {"-5", 1, kMax, 8},
        {"1", 1, kMax, 0},
        {"9223372036854775807", 1, kMax, 0},
        {"11", kMin, 10, 8},
        {"-9223372036854775808", kMin, 10, 0},
        {"5", kMin, kMax, 0},
    };
    for (const TextCase& c : cases) {
        // Failures inside the helpers point at the helpers' lines, so the trace names the case
        // they belong to.
        SCOPED_TRACE(std::string("text '") + c.text + "' in [" + std::to_string(c.minimum) + ", " +
                     std::to_string(c.maximum) + "]");
        ZumoFactoryErrorMessage_t e = markedError();
        bool ok = mn::checkParameterText(intParam(c.minimum, c.maximum), c.text, e);
        EXPECT_EQ(ok, c.code == 0);
        if (c.code == 0)
            EXPECT_TRUE(untouched(e));
        else
            expectError(e, c.code, 42, c.code == 8 ? range : invalid);
    }
}

TEST(ParameterCheck, BooleanAndStringTexts)
{
    ZumoParameterInfo_t b(7, "flag", rezoza::ZUMO_PARAM_BOOL, "", 1, 0, 1, 0, "");
    // Words match in upper, lower or mixed case.
    for (const char* t : {"1", "t", "y", "yes", "on", "true", "0", "f", "n", "no", "off", "false", "TRUE", "Off", "YeS"}) {
        ZumoFactoryErrorMessage_t e = markedError();
        EXPECT_TRUE(mn::checkParameterText(b, t, e)) << t;
        EXPECT_TRUE(untouched(e));
    }
    // The whole text must match: blanks are not trimmed, and 00 is not read as a number.
    for (const char* t : {"", "2", "maybe", " 1", "truee", "00"}) {
        ZumoFactoryErrorMessage_t e = markedError();
        EXPECT_FALSE(mn::checkParameterText(b, t, e)) << t;
        expectError(e, 9, 7, "invalid boolean value");
    }

    ZumoParameterInfo_t s(8, "name", rezoza::ZUMO_PARAM_STRING, "", 1, 0, 0, 0, "");
    ZumoFactoryErrorMessage_t e = markedError();
    // The limit is 1023 characters, which leaves one byte of the 1024 for the terminator. The
    // bounds 0 and 0 play no part for strings.
    EXPECT_TRUE(mn::checkParameterText(s, std::string(1023, 'x'), e));
    EXPECT_TRUE(untouched(e));
    EXPECT_FALSE(mn::checkParameterText(s, std::string(1024, 'x'), e));
    expectError(e, 9, 8, "string value length exceeds maximum");

    ZumoParameterInfo_t unknown(9, "odd", 4, "", 1, 0, 0, 0, "");
    e = markedError();
    EXPECT_FALSE(mn::checkParameterText(unknown, "1", e));
    expectError(e, 11, 9, "unknown parameter type");
}

ZumoParameterValue_t typedValue(uint32_t type, int64_t v = 0, const char* text = "")
{
    ZumoParameterValue_t value;
    std::memset(&value, 0, sizeof value);
    value.parameterID = 42;
    value.dataType = type;
    value.intValue = v;
    // The copy stops one byte short of the field, so the last byte keeps the zero from memset and
    // the text stays terminated.
    std::strncpy(value.stringValue, text, sizeof value.stringValue - 1);
    return value;
}

TEST(ParameterCheck, TypedValues)
{
    ZumoParameterInfo_t i = intParam(0, 15);
    ZumoFactoryErrorMessage_t e = markedError();
    EXPECT_TRUE(mn::checkParameterValue(i, typedValue(rezoza::ZUMO_PARAM_INT, 15), e));
    EXPECT_TRUE(untouched(e));
    EXPECT_FALSE(mn::checkParameterValue(i, typedValue(rezoza::ZUMO_PARAM_INT, 16), e));
    expectError(e, 8, 42, "value is out of range");
    e = markedError();
    // The value 1 would lie within the bounds, so the refusal comes from the type alone.
    EXPECT_FALSE(mn::checkParameterValue(i, typedValue(rezoza::ZUMO_PARAM_BOOL, 1), e));
    expectError(e, 7, 42, "type mispatch");

    ZumoParameterInfo_t b(5, "flag", rezoza::ZUMO_PARAM_BOOL, "", 1, 0, 0, 0, "");
    e = markedError();
    // A typed boolean is not range-checked: 77 passes although both bounds are 0.
    EXPECT_TRUE(mn::checkParameterValue(b, typedValue(rezoza::ZUMO_PARAM_BOOL, 77), e));
    EXPECT_TRUE(untouched(e));

    ZumoParameterInfo_t s(6, "text", rezoza::ZUMO_PARAM_STRING, "", 1, 0, 0, 0, "");
    ZumoParameterValue_t longest = typedValue(rezoza::ZUMO_PARAM_STRING);
    // Fills all but the last byte, which typedValue left zero, giving the longest text that is
    // accepted.
    std::memset(longest.stringValue, 'a', 1023);
    EXPECT_TRUE(mn::checkParameterValue(s, longest, e));
    EXPECT_TRUE(untouched(e));
    // A text without its terminating NUL would be read past the record.
    ZumoParameterValue_t unterminated = longest;
    unterminated.stringValue[1023] = 'a';
    EXPECT_FALSE(mn::checkParameterValue(s, unterminated, e));
    // The id reported is that of the parameter, 6, not the 42 stored in the value.
    expectError(e, 9, 6, "string value length exceeds maximum");

    ZumoParameterInfo_t unknown(3, "odd", 0, "", 1, 0, 0, 0, "");
    e = markedError();
    // Both types are 0 and so agree; an unknown type is therefore told apart from a mismatch.
    EXPECT_FALSE(mn::checkParameterValue(unknown, typedValue(0), e));
    expectError(e, 11, 3, "unknown parameter type");
}

TEST(ParameterCheck, RangeRules)
{
    struct Case { int64_t v, minimum, maximum; bool in; };
    // These values reach the comparison without going through text. In [0, -1] the lowest signed
    // value reads as 2 to the power 63 and lies inside, while in [1, kMax] the comparison is
    // signed and the same value is too small.
    const Case cases[] = {
        {0, 0, 15, true}, {15, 0, 15, true}, {-1, 0, 15, false}, {16, 0, 15, false},
        {kMin, 0, -1, true}, {-1, 0, -1, true},               // full unsigned range
        {10, 5, -2, true}, {4, 5, -2, false}, {-2, 5, -2, true}, {-1, 5, -2, false},
        {0, 1, kMax, false}, {kMax, 1, kMax, true}, {kMin, 1, kMax, false},
        {11, kMin, 10, false}, {kMin, kMin, 10, true},
        {kMin, kMin, kMax, true}, {kMax, kMin, kMax, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mn::isInParameterRange(c.v, c.minimum, c.maximum), c.in)
            << c.v << " in [" << c.minimum << ", " << c.maximum << "]";
}

// The switch lasts for the rest of the process; each test case runs in its own process.
TEST(ParameterCheck, DisabledRangeChecksPassEverything)
{
    ZumoFactoryErrorMessage_t e = markedError();
    // Shows that 16 is refused beforehand, so that its acceptance below is due to the switch.
    EXPECT_FALSE(mn::checkParameterText(intParam(0, 15), "16", e));
    mn::disableParameterRangeChecks();
    EXPECT_TRUE(mn::isInParameterRange(-7, 0, 15));
    e = markedError();
    EXPECT_TRUE(mn::checkParameterText(intParam(0, 15), "16", e));
    EXPECT_TRUE(untouched(e));
    // Texts that are no numbers are still refused.
    EXPECT_FALSE(mn::checkParameterText(intParam(0, 15), "1x", e));
    EXPECT_EQ(e.errorCode, 9);
}

TEST(ParameterCheck, ParseAndFormat)
{
    ZumoParameterValue_t v = typedValue(rezoza::ZUMO_PARAM_INT);
    EXPECT_EQ(mn::parseParameterText(v, "0x10"), 0u);
    EXPECT_EQ(v.intValue, 16);
    EXPECT_EQ(mn::parseParameterText(v, "-3"), 0u);
    EXPECT_EQ(v.intValue, -3);
    EXPECT_EQ(mn::parseParameterText(v, "3 "), 3u);
    // A refused text leaves the stored value alone, which the formatting below relies on when it
    // expects -3 again.
    EXPECT_EQ(v.intValue, -3);
    EXPECT_EQ(mn::parseParameterText(v, "99999999999999999999"), 3u);
    std::string text;
    EXPECT_EQ(mn::formatParameterValue(v, text), 0u);
    EXPECT_EQ(text, "-3");

    v = typedValue(rezoza::ZUMO_PARAM_BOOL);
    EXPECT_EQ(mn::parseParameterText(v, "On"), 0u);
    EXPECT_EQ(v.intValue, 1);
    EXPECT_EQ(mn::parseParameterText(v, "x"), 3u);
    EXPECT_EQ(mn::formatParameterValue(v, text), 0u);
    // The failed parse of x kept the 1 from On, so the value still prints as true.
    EXPECT_EQ(text, "true");
    v.intValue = 0;
    EXPECT_EQ(mn::formatParameterValue(v, text), 0u);
    EXPECT_EQ(text, "false");

    v = typedValue(rezoza::ZUMO_PARAM_STRING);
    // With the field full of other bytes, the zeros after the text can come only from the parse,
    // which must clear the rest of the field.
    std::memset(v.stringValue, 'z', sizeof v.stringValue);
    EXPECT_EQ(mn::parseParameterText(v, "short"), 0u);
    EXPECT_STREQ(v.stringValue, "short");
    for (size_t i = 5; i < sizeof v.stringValue; ++i)
        ASSERT_EQ(v.stringValue[i], 0);
    EXPECT_EQ(mn::parseParameterText(v, std::string(1024, 'q')), 3u);
    // The explicit length keeps the NUL inside the string. Such a text is refused, since a C
    // string field would end it after the a.
    EXPECT_EQ(mn::parseParameterText(v, std::string("a\0b", 3)), 3u);
    EXPECT_STREQ(v.stringValue, "short");
    EXPECT_EQ(mn::formatParameterValue(v, text), 0u);
    EXPECT_EQ(text, "short");
    std::memset(v.stringValue, 'z', sizeof v.stringValue);
    // No byte of the field is NUL now, so there is no end of the text to find and formatting
    // fails.
    EXPECT_EQ(mn::formatParameterValue(v, text), 3u);

    v = typedValue(0);
    EXPECT_EQ(mn::parseParameterText(v, "1"), 3u);
    EXPECT_EQ(mn::formatParameterValue(v, text), 3u);
}

TEST(ZumoParameterObject, StoresCutTextsAndUserValues)
{
    std::string name(1500, 'n');
    BasicZumoParameter p(name.c_str(), rezoza::ZUMO_PARAM_INT, "desc", 1, -4, 9, 3, "three", nullptr, 77);
    const ZumoParameterInfo_t& info = p.getInfo();
    EXPECT_EQ(info.id, 0u);
    // The 1500 characters are cut to 1023 without an error, unlike a value text, which is refused
    // when too long.
    EXPECT_EQ(std::string(info.name), name.substr(0, 1023));
    EXPECT_EQ(info.dataType, uint32_t(rezoza::ZUMO_PARAM_INT));
    EXPECT_STREQ(info.description, "desc");
    EXPECT_EQ(info.isRunTime, 1u);
    EXPECT_EQ(info.minValue, -4);
    EXPECT_EQ(info.maxValue, 9);
    EXPECT_EQ(info.defaultValue, 3);
    EXPECT_STREQ(info.defaultString, "three");
    EXPECT_EQ(p.getUserData(), 77);
    EXPECT_TRUE(p.isEnabled());

    p.setExtraWord(0x1234);
    // The caller owns the clone, so it goes straight into a unique_ptr.
    std::unique_ptr<ZumoParameter> copy(p.clone());
    EXPECT_EQ(copy->getExtraWord(), 0x1234u);
    EXPECT_EQ(copy->getUserData(), 77);
    // Compares the records byte by byte, so the id and the bytes behind each terminator have to
    // agree as well.
    EXPECT_EQ(std::memcmp(&copy->getInfo(), &info, sizeof info), 0);
}

TEST(ZumoParameterObject, Rot13TransformsNameAndDescriptionOnly)
{
    ROT13ZumoParameter p("abc-NOP_xyz9", rezoza::ZUMO_PARAM_STRING, "Hello, World 42!", 0, 0, 0, 0, "Keep Me");
    // Each letter moves 13 places within its own case, so a becomes n and N becomes A; digits and
    // punctuation stay.
    EXPECT_STREQ(p.getInfo().name, "nop-ABC_klm9");
    EXPECT_STREQ(p.getInfo().description, "Uryyb, Jbeyq 42!");
    EXPECT_STREQ(p.getInfo().defaultString, "Keep Me");
    EXPECT_EQ(p.getUserData(), -1);
    EXPECT_EQ(p.getEnableVariable(), nullptr);
    // A clone carries the encoded texts.
    std::unique_ptr<ZumoParameter> copy(p.clone());
    // The transformation undoes itself, so a clone that ran it again would be back at
    // abc-NOP_xyz9.
    EXPECT_STREQ(copy->getInfo().name, "nop-ABC_klm9");
}

TEST(ZumoParameterObject, EnableVariableGatesTheParameter)
{
    const char* var = "KT_ZUMO_PARAMETER_GATE";
    // A value inherited from the calling environment must not decide the first check.
    mn::unsetEnvironmentVariable(var);
    BasicZumoParameter p("gated", rezoza::ZUMO_PARAM_BOOL, "", 0, 0, 1, 0, "", var, 0);
    EXPECT_FALSE(p.isEnabled());
    // Being set is enough, even to an empty text. The object already exists here, so the variable
    // is looked up when isEnabled is called and not at construction.
    ASSERT_TRUE(mn::setEnvironmentVariable(var, ""));
    EXPECT_TRUE(p.isEnabled());
    mn::unsetEnvironmentVariable(var);
    EXPECT_FALSE(p.isEnabled());
}

} // namespace
