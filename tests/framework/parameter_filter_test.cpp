/*
 * Runs a small parameter filter through the three jobs it has: rewriting lists of parameter
 * descriptions, supplying default values, and forcing values into a range. The filter is a table
 * from parameter path to override record, filled once in the constructor and then consulted by
 * each call. Descriptions are looked up by path and name, parameter texts by name, and typed
 * values by id, so one override can be reached in several ways. Each test constructs its own
 * filter and data.
 */
#include "framework/params/parameter_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using rezoza::ZumoParameterInfo_t;

// Shaped like a generated filter: the constructor fills the table, nothing else.
class ParameterFilter_sram_of_RAM_to_Platform : public mn::ParameterFilter
{
public:
    ParameterFilter_sram_of_RAM_to_Platform()
    {
        // After the name, type and description come the run-time flag, minimum, maximum, integer
        // default and text default. The map key, not the record's own name field, decides which
        // parameter an override applies to.
        overrides_["num_timers"] = ZumoParameterInfo_t(0x900000b6, "", rezoza::ZUMO_PARAM_INT, "", 0, 1, 1, 1, "");
        overrides_["hidden30"] = ZumoParameterInfo_t(0x500000b7, "", rezoza::ZUMO_PARAM_BOOL, "", 0, 0, 1, 1, "");
        overrides_["size"] = ZumoParameterInfo_t(0x100000ab, "ignored", rezoza::ZUMO_PARAM_INT, "composite view", 1, 1, 8, 4, "");
        overrides_["label"] = ZumoParameterInfo_t(0x100000ac, "", rezoza::ZUMO_PARAM_STRING, "", 0, 0, 0, 7, "dflt");
        overrides_["cluster.cpu_name"] = ZumoParameterInfo_t(0x100000ad, "", rezoza::ZUMO_PARAM_STRING, "", 0, 0, 0, 0, "A9");
        // The minimum 5 lies above the maximum 1. ClampValue expects 7 to survive this range, so
        // the maximum does not pull it down.
        overrides_["inverted"] = ZumoParameterInfo_t(0x100000ae, "", rezoza::ZUMO_PARAM_INT, "", 0, 5, 1, 3, "");
        // This id differs from that of "size" only in its top bits, and clampValueById treats both
        // as a match for 0x100000ab.
        overrides_["size_alias"] = ZumoParameterInfo_t(0xd00000ab, "", rezoza::ZUMO_PARAM_INT, "", 0, 2, 6, 4, "");
    }
};

std::vector<ZumoParameterInfo_t> inputs()
{
    return {ZumoParameterInfo_t(0x10000001, "num_timers", rezoza::ZUMO_PARAM_INT, "timers", 0, 1, 4, 2, ""),
            ZumoParameterInfo_t(0x10000002, "size", rezoza::ZUMO_PARAM_INT, "bytes", 0, 0, 100, 10, "x"),
            ZumoParameterInfo_t(0x10000003, "other", rezoza::ZUMO_PARAM_STRING, "o", 0, 0, 0, 0, "keep"),
            ZumoParameterInfo_t(0x10000004, "hidden30", rezoza::ZUMO_PARAM_BOOL, "", 0, 0, 1, 0, "")};
}

TEST(ParameterFilter, FilterHidesOverridesAndPassesThrough)
{
    ParameterFilter_sram_of_RAM_to_Platform f;
    std::vector<ZumoParameterInfo_t> in = inputs();
    // Results are appended, so the two surviving parameters land at indexes 1 and 2, behind the
    // element already present.
    std::vector<ZumoParameterInfo_t> out(1); // what the list held before stays
    f.filterParameterInfos(in.data(), static_cast<uint32_t>(in.size()), "", out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(std::memcmp(&out[2], &in[2], sizeof in[2]), 0) << "absent keys pass byte for byte";
    const ZumoParameterInfo_t& size = out[1];
    // Id and name come from the input, while description, run-time flag, range and default come
    // from the override. The override's own name, "ignored", must not appear.
    EXPECT_EQ(size.id, 0x10000002u);
    EXPECT_STREQ(size.name, "size");
    EXPECT_STREQ(size.description, "composite view");
    EXPECT_EQ(size.isRunTime, 1u);
    EXPECT_EQ(size.minValue, 1);
    EXPECT_EQ(size.maxValue, 8);
    EXPECT_EQ(size.defaultValue, 4);
    // The name field is zero-filled after the copied name.
    EXPECT_EQ(size.name[5], 0);
    EXPECT_EQ(size.name[1023], 0);

    out.clear();
    f.filterParameterInfos(in.data(), 0, "", out);
    EXPECT_TRUE(out.empty());
}

TEST(ParameterFilter, DeeperEntriesAreKeyedByPath)
{
    ParameterFilter_sram_of_RAM_to_Platform f;
    ZumoParameterInfo_t cpu(0x10000009, "cpu_name", rezoza::ZUMO_PARAM_STRING, "", 0, 0, 0, 0, "none");
    std::vector<ZumoParameterInfo_t> out;
    // With the path "cluster" the lookup key is "cluster.cpu_name", which has an override. With
    // the empty path it is plain "cpu_name", which has none, so the record keeps "none".
    f.filterParameterInfos(&cpu, 1, "cluster", out);
    f.filterParameterInfos(&cpu, 1, "", out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_STREQ(out[0].defaultString, "A9");
    EXPECT_STREQ(out[1].defaultString, "none");
}

TEST(ParameterFilter, ApplyDefault)
{
    ParameterFilter_sram_of_RAM_to_Platform f;
    mn::Params p;
    // A string parameter takes the text default, the others the integer default written as text.
    // Overrides that hide a parameter from the list still supply a default here, and a name
    // without an override writes nothing.
    f.applyDefault(mn::ParameterValue(p, "label"), "label");
    f.applyDefault(mn::ParameterValue(p, "hidden30"), "hidden30");
    f.applyDefault(mn::ParameterValue(p, "num_timers"), "num_timers");
    f.applyDefault(mn::ParameterValue(p, "absent"), "absent");
    EXPECT_EQ(p, (mn::Params{{"label", "dflt"}, {"hidden30", "1"}, {"num_timers", "1"}}));
}

TEST(ParameterFilter, ClampValue)
{
    struct Case
    {
        const char* in; // null: parameter missing
        const char* name;
        const char* out; // null: nothing written
    } cases[] = {{"0", "size", "1"},       {"9", "size", "8"},    {"5", "size", "5"},
                 {"-5", "size", "1"},      {nullptr, "size", "1"}, {"0x7", "size", "7"},
                 {"7", "inverted", "7"},   {"abc", "label", nullptr}, {"100", "absent", nullptr}};
    ParameterFilter_sram_of_RAM_to_Platform f;
    for (const auto& c : cases) {
        mn::Params p;
        if (c.in)
            p[c.name] = c.in;
        // A missing value counts as 0 and is raised to the minimum, so "size" becomes "1" and not
        // its default 4. A value already in range is still rewritten in decimal: "0x7" becomes
        // "7". String parameters and names without an override are left as they were.
        f.clampValue(mn::ParameterValue(p, c.name), c.name);
        if (c.out)
            EXPECT_EQ(p[c.name], c.out) << c.name << " " << (c.in ? c.in : "(missing)");
        else
            EXPECT_EQ(p.count(c.name) ? p[c.name] : "", c.in ? c.in : "") << c.name;
    }
}

TEST(ParameterFilter, ClampValueById)
{
    ParameterFilter_sram_of_RAM_to_Platform f;
    rezoza::ZumoParameterValue_t v{};
    v.parameterID = 0x100000ab;
    v.dataType = rezoza::ZUMO_PARAM_INT;
    v.intValue = 100;
    f.clampValueById(v);
    // Both overrides with that id apply in key order: size (1..8), then size_alias (2..6).
    EXPECT_EQ(v.intValue, 6);
    // The first override raises 0 to 1 and the second raises that to 2.
    v.intValue = 0;
    f.clampValueById(v);
    EXPECT_EQ(v.intValue, 2);
    // The id still matches, but a value not typed as an integer is left alone.
    v.dataType = rezoza::ZUMO_PARAM_STRING;
    v.intValue = 100;
    f.clampValueById(v);
    EXPECT_EQ(v.intValue, 100);
    v.dataType = rezoza::ZUMO_PARAM_INT;
    v.parameterID = 0x900000b6; // an id carrying a hidden mark matches nothing
    f.clampValueById(v);
    EXPECT_EQ(v.intValue, 100);
}

} // namespace
