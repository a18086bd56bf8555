// Filters filled from generated tables: how entries are stored and what they do to listings,
// defaults and writes.
#include "gen/platform/generated_parameter_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using rezoza::ZumoParameterInfo_t;

// The leading hex digit of an id decides whether a listing shows the entry: the 0x1 rows are
// published, while "mul" (0x5) and "neg" (0x9) stay hidden.
const FilterRow rows[] = {
    {0x1000007D, "CPU-affinities", 1, "shown", 0, INT64_MIN, INT64_MAX, 0, "0.0.0.0, 0.0.0.1"},
    {0x1000006F, "big", 3, "first", 0, 0, -1, 1143, "0x00000477"},
    {0x10000011, "flag", 2, "published bool", 0, INT64_MIN, INT64_MAX, 1, "true"},
    {0x5000001B, "mul", 3, "bound", 0, 1, 8, 1, "1"},
    {0x9000001C, "neg", 3, "assigned", 0, INT64_MIN, INT64_MAX, -1, "0xffffFFFFffffFFFF"},
    {0x1000006F, "big", 3, "second", 0, 0, 100, 5, "5"}, // the same key again: replaces the first
};
const FilterTable table = {"ParameterFilter_x_of_Y_to_Z", rows, 6};

// Stands for a parameter as the sub-instance itself reports it. Its text "own", range 0 to 10 and
// default 3 match no row above, so a check can tell which side a listed field came from.
ZumoParameterInfo_t record(uint32_t id, const char* name, uint32_t type)
{
    return ZumoParameterInfo_t(id, name, type, "own", 1, 0, 10, 3, "3");
}

TEST(GeneratedParameterFilter, ListingsHideBoundAndAssignedEntries)
{
    GeneratedParameterFilter f(table);
    EXPECT_EQ(&f.table(), &table);
    // Six rows give five entries, because "big" occurs twice and its later row wins.
    EXPECT_EQ(f.entries().size(), 5u);
    EXPECT_EQ(f.findEntry("big")->description, "second");
    // The ids 1 to 5 occur nowhere in the table, so entries can only be matched by name here.
    std::vector<ZumoParameterInfo_t> in = {record(1, "mul", 3), record(2, "neg", 3), record(3, "flag", 2),
                                           record(4, "other", 3), record(5, "big", 3)};
    std::vector<ZumoParameterInfo_t> out;
    f.filterParameterInfos(in.data(), static_cast<uint32_t>(in.size()), "", out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].id, 3u); // published: the sub-instance's id and name, the entry's record
    EXPECT_STREQ(out[0].name, "flag");
    EXPECT_STREQ(out[0].description, "published bool");
    EXPECT_EQ(out[0].isRunTime, 0u);
    EXPECT_STREQ(out[1].name, "other");
    EXPECT_STREQ(out[1].description, "own");
    // 100 comes from the second "big" row; the first would give -1 and the sub-instance's own
    // record 10.
    EXPECT_EQ(out[2].maxValue, 100);
}

TEST(GeneratedParameterFilter, DefaultsReachTheSubInstanceAsDecimalText)
{
    // This row needs a filter of its own, since in the shared table the later "big" row replaces
    // it.
    const FilterRow first[] = {{0x1000006F, "big", 3, "", 0, 0, -1, 1143, "0x00000477"}};
    GeneratedParameterFilter f({"F", first, 1});
    GeneratedParameterFilter g(table);
    mn::Params p;
    f.applyDefault(mn::ParameterValue(p, "big"), "big");
    g.applyDefault(mn::ParameterValue(p, "flag"), "flag");
    g.applyDefault(mn::ParameterValue(p, "neg"), "neg");
    g.applyDefault(mn::ParameterValue(p, "CPU-affinities"), "CPU-affinities");
    g.applyDefault(mn::ParameterValue(p, "absent"), "absent");
    // Hex text 0x00000477 arrives as 1143, "true" as 1 and the all-ones value as -1, while the
    // string entry keeps its text. "neg" is applied although listings hide it, and "absent" has no
    // entry, so it adds no key.
    EXPECT_EQ(p, (mn::Params{{"big", "1143"}, {"flag", "1"}, {"neg", "-1"}, {"CPU-affinities", "0.0.0.0, 0.0.0.1"}}));
}

// Debug writes are clamped by id into every entry of that id in key order, hidden ones too; a
// range whose maximum reads below its minimum clamps nothing.
TEST(GeneratedParameterFilter, WritesAreClampedByIdIntoEveryMatchingEntry)
{
    // The ids of "a" and "b" differ only in their leading digit, and a write to either range's id
    // must meet both.
    const FilterRow same[] = {
        {0x50000020, "a", 3, "", 0, 0, 50, 0, "0"},
        {0x10000020, "b", 3, "", 0, 10, 40, 0, "0"},
        {0x10000021, "wide", 3, "", 0, 0, -1, 0, "0"},
    };
    GeneratedParameterFilter f({"F", same, 3});
    rezoza::ZumoParameterValue_t v{};
    v.parameterID = 0x10000020;
    v.dataType = rezoza::ZUMO_PARAM_INT;
    v.intValue = 100;
    f.clampInfoDefault(v);
    // 100 becomes 50 in the range of "a", then 40 in that of "b".
    EXPECT_EQ(v.intValue, 40);
    v.intValue = -5;
    f.clampInfoDefault(v);
    // -5 is raised to 0 by "a", then to 10 by "b".
    EXPECT_EQ(v.intValue, 10);
    v.parameterID = 0x10000021;
    v.intValue = -5;
    f.clampInfoDefault(v);
    // With minimum 0 and maximum -1, applying the range would have changed -5.
    EXPECT_EQ(v.intValue, -5);
}

} // namespace
