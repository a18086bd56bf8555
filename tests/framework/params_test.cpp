/*
 * Checks the text-based parameter map and the helpers around it: typed reads, typed writes,
 * selection of a component's share, parsing of assignments and expansion of references. Values are
 * stored as text, so conversion happens at each read and one text can give different results for
 * different types. Lookups report whether a parameter exists, not whether its text is a sensible
 * number. The larger tests are tables whose rows each start from a fresh map.
 */
#include "framework/params/params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using mn::ParameterLookup;
using mn::ParameterValue;
using mn::Params;

TEST(Params, IntegerLookupsTable)
{
    struct Case
    {
        const char* text;
        // Negative texts wrap as long as their magnitude fits in 32 bits, so "-4294967295" reads
        // as 1. A larger magnitude of either sign saturates to 4294967295.
        uint32_t u32;
        // This form reads 64 bits and keeps the low 32, so "4294967296" gives 0 where the plain
        // form saturates. A text too large even for 64 bits becomes all ones first and so gives
        // 4294967295.
        uint32_t u32t;
        // The signed forms clamp to the nearest limit of their type instead of wrapping.
        int32_t s32;
        int64_t s64;
        uint64_t u64;
    } cases[] = {
        {"TRUE", 1, 1, 1, 1, 1},
        {"True", 1, 1, 1, 1, 1},
        {"yes", 0, 0, 0, 0, 0},
        {"0x1F", 31, 31, 31, 31, 31},
        {"017", 15, 15, 15, 15, 15},
        {"12abc", 12, 12, 12, 12, 12},
        {"", 0, 0, 0, 0, 0},
        {"  42", 42, 42, 42, 42, 42},
        {"4294967296", 4294967295u, 0, INT32_MAX, 4294967296LL, 4294967296ULL},
        {"-1", 4294967295u, 4294967295u, -1, -1, UINT64_MAX},
        {"-4294967295", 1, 1, INT32_MIN, -4294967295LL, 18446744069414584321ULL},
        {"-4294967296", 4294967295u, 0, INT32_MIN, -4294967296LL, 18446744069414584320ULL},
        {"99999999999999999999", 4294967295u, 4294967295u, INT32_MAX, INT64_MAX, UINT64_MAX},
        {"-99999999999999999999", 4294967295u, 4294967295u, INT32_MIN, INT64_MIN, UINT64_MAX},
        {"0x", 0, 0, 0, 0, 0},
        {"- 5", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Params p{{"v", c.text}};
        ParameterLookup l(p, "v");
        // No row expects 77, so an output that a lookup failed to write would be caught. The
        // lookups return true even for "yes" or an empty text, because the parameter exists.
        uint32_t u32 = 77, u32t = 77;
        int32_t s32 = 77;
        int64_t s64 = 77;
        uint64_t u64 = 77;
        ASSERT_TRUE(l.getU32(u32));
        ASSERT_TRUE(l.getU32Truncated(u32t));
        ASSERT_TRUE(l.getS32(s32));
        ASSERT_TRUE(l.getS64(s64));
        ASSERT_TRUE(l.getU64(u64));
        EXPECT_EQ(u32, c.u32) << c.text;
        EXPECT_EQ(u32t, c.u32t) << c.text;
        EXPECT_EQ(s32, c.s32) << c.text;
        EXPECT_EQ(s64, c.s64) << c.text;
        EXPECT_EQ(u64, c.u64) << c.text;
    }
}

TEST(Params, BoolLookupsAndMissingParameters)
{
    struct Case
    {
        // The text is compared as a whole and not read as a number: "0" is false, but "00", "0.0"
        // and " 0" are true. Words such as "no" and "off" are true as well.
        const char* text;
        bool value;
    } cases[] = {{"False", false}, {"FALSE", false}, {"0", false}, {"", false},
                 {"0.0", true},    {"off", true},    {"no", true}, {"00", true},
                 {" 0", true},     {"true", true}};
    for (const auto& c : cases) {
        Params p{{"b", c.text}};
        // Starting from the opposite value proves that the lookup wrote the result.
        bool v = !c.value;
        EXPECT_TRUE(ParameterLookup(p, "b").getBool(v));
        EXPECT_EQ(v, c.value) << c.text;
    }
    Params p;
    ParameterLookup missing(p, "absent");
    std::string t = "keep";
    uint32_t u = 5;
    bool b = true;
    // A failed lookup must leave the output untouched, so callers can preset their default in it.
    EXPECT_FALSE(missing.getText(t));
    EXPECT_FALSE(missing.getU32(u));
    EXPECT_FALSE(missing.getBool(b));
    EXPECT_EQ(t, "keep");
    EXPECT_EQ(u, 5u);
    EXPECT_TRUE(b);
    // Comparing addresses shows that lookups of different missing names share one text object.
    EXPECT_EQ(&missing.getTextRef(), &ParameterLookup(p, "other").getTextRef());
    EXPECT_EQ(missing.u64OrZero(), 0u);
    EXPECT_FALSE(missing.boolOrFalse());
    EXPECT_EQ(mn::getParameterText(p, "absent", "d"), "d");
    EXPECT_EQ(mn::getParameterUint32(p, "absent", 9), 9u);
    EXPECT_TRUE(mn::getParameterBool(p, "absent", true));
}

TEST(Params, AssignFormsDecimalTexts)
{
    Params p;
    ParameterValue(p, "b").assign(true);
    ParameterValue(p, "n").assign(int64_t(-5));
    ParameterValue(p, "u").assign(uint64_t(UINT64_MAX));
    ParameterValue(p, "c").assign("text");
    // The lookup's text is copied as it stands, without passing through a number.
    ParameterValue(p, "copy").assign(ParameterLookup(p, "n"));
    ParameterValue(p, "none").assign(ParameterLookup(p, "absent"));
    mn::setParameterInt(p, "i", -3);
    // Booleans are stored as digits rather than words, so integer lookups can read them too.
    EXPECT_EQ(p["b"], "1");
    EXPECT_TRUE(ParameterLookup(p, "b").boolOrFalse());
    EXPECT_EQ(p["n"], "-5");
    EXPECT_EQ(p["u"], "18446744073709551615");
    EXPECT_EQ(p["copy"], "-5");
    EXPECT_EQ(p["none"], "");
    EXPECT_EQ(p["i"], "-3");
}

TEST(Params, SelectChildParameters)
{
    // The name must be followed directly by a dot, which keeps "cpu01.z" out of the selection for
    // "cpu0". Only that first part is removed, so "cpu0.x.y" becomes "x.y". An empty name selects
    // nothing, not even ".a".
    Params p{{"cpu0.size", "1"}, {"cpu0.x.y", "2"}, {"cpu01.z", "3"}, {"size", "4"}, {".a", "5"}};
    EXPECT_EQ(mn::selectChildParameters(p, "cpu0"), (Params{{"size", "1"}, {"x.y", "2"}}));
    EXPECT_EQ(mn::selectChildParameters(p, ""), Params{});
}

TEST(Params, SelectSubParametersTable)
{
    struct Case
    {
        // A key is split at its last dot, and it is selected when the part before the dot is a
        // non-empty leading piece of the name. For "pvbusslave", "pv.x" therefore gives "x", while
        // "pvbus.a.b" is dropped because "pvbus.a" does not begin the name. A key with nothing
        // after the dot is dropped too.
        Params in;
        std::string name;
        // When set, names without a dot are kept as well, and they win over a selected entry of
        // the same name: "size" ends as "2", not "1". Dotless names that are themselves a leading
        // piece of the component name, such as "pvbus", are still left out.
        bool keepGlobals;
        Params out;
    } cases[] = {
        {{{"pvbusslave.size", "1"}, {"size", "2"}}, "pvbusslave", false, {{"size", "1"}}},
        {{{"pvbusslave.size", "1"}, {"size", "2"}}, "pvbusslave", true, {{"size", "2"}}},
        {{{"pvbusslave", "1"}, {"pvbusslave.", "2"}, {"pvbus", "3"}}, "pvbusslave", true, {}},
        {{{"pv.x", "1"}, {"pvbus.a.b", "2"}}, "pvbusslave", true, {{"x", "1"}}},
        {{{"cluster0.size", "7"}, {"cluster0.cpu0.v", "8"}}, "cluster0.cpu0", false,
         {{"size", "7"}, {"v", "8"}}},
        {{{".x", "1"}}, "a", true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mn::selectSubParameters(c.in, c.name, c.keepGlobals), c.out) << c.name;
}

TEST(Params, CopyPrefixAndAssignmentParsing)
{
    Params into{{"a", "0"}};
    // Entries already present are overwritten, so "a" changes from "0" to "1".
    mn::copyParameters(into, Params{{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(into, (Params{{"a", "1"}, {"b", "2"}}));
    mn::addParametersWithPrefix(into, "sub", Params{{"c", "3"}});
    EXPECT_EQ(into["sub.c"], "3");

    struct Case
    {
        const char* text;
        bool ok;
        const char* name;
        const char* value;
    } cases[] = {{" key = value \n", true, "key", "value"}, {"k=a=b", true, "k", "a=b"},
                 {"", false, "", ""},  {"novalue", false, "", ""},
                 {"k= \t", false, "", ""}, {" =v", false, "", ""}};
    // The split is at the first '=', so "k=a=b" keeps "a=b" as its value. Blanks around both parts
    // are trimmed before the check for emptiness, and a refused text must leave the map unchanged.
    for (const auto& c : cases) {
        Params p;
        EXPECT_EQ(mn::parseParameterAssignment(p, c.text), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(p[c.name], c.value);
        else
            EXPECT_TRUE(p.empty());
    }
}

TEST(Params, ExpandParameterReferences)
{
    Params p{{"x", "1"}, {"y", "2"}, {"long_name9", "L"}};
    mn::ParameterReferenceErrors errors;
    // The braces end the name early: without them "yz" would be looked up. A doubled dollar sign
    // gives a single one, and a dollar sign at the very end is kept but reported as an error.
    std::string text = "a=$x, b=${y}z, c=$$, d=$";
    EXPECT_EQ(mn::expandParameterReferences(p, text, errors), "a=1, b=2z, c=$, d=$");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::make_pair(std::string(), text.size()));

    errors.clear();
    EXPECT_EQ(mn::expandParameterReferences(p, "$long_name9! $nope $-x ${open", errors),
              "L! $nope $-x ${open");
    ASSERT_EQ(errors.size(), 3u);
    // Each error holds the name and the offset where that name starts in the input, not in the
    // expanded result. The dollar sign before "nope" is at 13, so the error says 14. References
    // that fail stay in the text unchanged.
    EXPECT_EQ(errors[0], std::make_pair(std::string("nope"), size_t(14)));
    EXPECT_EQ(errors[1], std::make_pair(std::string(), size_t(20)));
    EXPECT_EQ(errors[2], std::make_pair(std::string("open"), size_t(25)));

    // Replaced text is not scanned again; begin and end bound the scan.
    Params q{{"a", "$b"}, {"b", "no"}};
    errors.clear();
    // The range from 3 up to but not including 5 covers just the middle "$a". Its replacement "$b"
    // stays, although "b" is defined.
    EXPECT_EQ(mn::expandParameterReferences(q, "$a $a $a", errors, 3, 5), "$a $b $a");
    EXPECT_EQ(mn::expandParameterReferences(q, "$a", errors, std::string::npos), "$a");
    // The scan stops before the brace at index 3, so the dollar sign at index 2 counts as one at
    // the end. The single error also shows that the two calls before it reported nothing.
    EXPECT_EQ(mn::expandParameterReferences(q, "$a${", errors, 0, 3), "$b${");
    EXPECT_TRUE(errors.size() == 1 && errors[0].second == 3);
}

} // namespace
