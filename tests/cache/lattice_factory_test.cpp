// The interconnect's factory description and the values its construction reads.
#include "cache/interconnect/lattice_factory.h"
#include "framework/records/zumo_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using LatticeInterconnect::construction_values_t;
using LatticeInterconnect::read_construction_values;

// The expected rows are matched to the factory's records by position, so both the order of the
// table and its contents are fixed here. Adding a parameter means updating both counts, the rows
// and the loop bound together.
TEST(LatticeFactory, TargetInformationAndTheElevenParameterRecords)
{
    const mn::FactoryEntry& e = LatticeInterconnect::factory_entry();
    EXPECT_EQ(&e, &LatticeInterconnect::factory_entry()) << "one table for every caller";
    // This has to be an ASSERT: the reference bound below dereferences the pointer, so a null must
    // end the test here.
    ASSERT_NE(e.targetInfo, nullptr);
    EXPECT_EQ(e.parameterCount, 11u);
    EXPECT_EQ(e.instancePath, "");
    EXPECT_EQ(e.extra, nullptr);
    const rezoza::ZumoTargetInfo_t& t = *e.targetInfo;
    EXPECT_EQ(t.id, 0u);
    EXPECT_STREQ(t.targetName, "LatticeInterconnect");
    EXPECT_STREQ(t.instanceName, "");
    EXPECT_STREQ(t.version, "11.28.23");
    EXPECT_STREQ(t.description, "Lattice Interconnect Cache");
    EXPECT_STREQ(t.componentType, "Bus");
    // The target information carries its own count, separate from the entry's parameterCount, and
    // the two must agree.
    EXPECT_EQ(t.numberOfParameters, 11u);
    EXPECT_EQ(t.executesSoftware, 0u);
    EXPECT_EQ(t.isHardwareModel, 0u);
    EXPECT_STREQ(t.systemName, "");
    EXPECT_EQ(t.systemID, 0u);
    EXPECT_STREQ(t.systemDescription, "");
    EXPECT_EQ(t.canRunInBackground, 0u);

    // The bounds are signed 64-bit, so 0xFFFFFFFF stays a large positive maximum while
    // snoop_issue_latency can carry a maximum of -1. Here defstr is filled only for the type 1
    // row, whose numeric fields are all 0.
    struct Row { uint32_t id; const char* name; uint32_t type; uint32_t runtime; int64_t min, max, def; const char* defstr; const char* text_start; };
    const Row rows[] = {
        {1, "cache_line_length_in_bytes", 3, 0, 8, 0xFFFFFFFFll, 8, "", "Number of bytes in a cache line"},
        {2, "cache_state_modelled", 2, 1, 0, 1, 1, "", "Model the cache state."},
        {3, "broadcastcachemain", 3, 0, 0, 7, 0, "", "For each downstream port a bit determines if broadcast cache maintenance operations are forwarded down that port."},
        {5, "acchannelen", 3, 0, 0, 31, 31, "", "For each upstream port, determine if it is enabled or not w.r.t. snoop requests."},
        {6, "barrierterminate", 3, 0, 0, 7, 7, "", "For each downstream port, determine if barriers will be terminated at that port."},
        {7, "bufferableoverride", 3, 0, 0, 7, 0, "", "For each downstream port, determine if all transactions will be marked as non-bufferable as they exit."},
        {8, "force_on_from_start", 2, 0, 0, 1, 0, "", "Enables snooping on upstream ports from the start of simulation.\nThe Lattice will normally"},
        {9, "reentrancy_support", 1, 0, 0, 0, 0, "env", "Must be one of: on/off/cacheglobal/env: 'on': hazard checking per cache line (normal mode)"},
        {10, "number_of_phantom_entries", 3, 0, 1, 0xFFFFFFFFll, 32, "", "Number of phantom entries in the cache. Phantom entries are used"},
        {11, "snoop_issue_latency", 3, 0, 0, -1, 0, "", "Timing annotation latency for snoop accesses issued by this interconnect in total ticks.  This is only used when cache_state_modelled=true"},
        {12, "is_downstream_domain_boundary_for_far_atomic", 2, 0, 0, 1, 0, "", "Configures whether this interconnect will be at the domain boundary for far atomics. If yes, atomics will be consumed by this interconnect."},
    };
    // The index is a position, not an id: the ids skip 4, so acchannelen with id 5 sits at index
    // 3.
    for (uint32_t i = 0; i < 11; ++i) {
        const rezoza::ZumoParameterInfo_t& p = e.parameterInfos[i];
        const Row& r = rows[i];
        // Names the parameter in any failure below, since every pass of the loop reports the same
        // source lines.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(p.id, r.id);
        EXPECT_STREQ(p.name, r.name);
        EXPECT_EQ(p.dataType, r.type);
        EXPECT_EQ(p.isRunTime, r.runtime);
        EXPECT_EQ(p.minValue, r.min);
        EXPECT_EQ(p.maxValue, r.max);
        EXPECT_EQ(p.defaultValue, r.def);
        EXPECT_STREQ(p.defaultString, r.defstr);
        // Compares only as many characters as text_start has, so wording after that prefix can
        // change without failing here. A failure prints the whole description.
        EXPECT_EQ(std::strncmp(p.description, r.text_start, std::strlen(r.text_start)), 0) << p.description;
    }
    // Index 6 is force_on_from_start and index 7 is reentrancy_support. Their prefixes above stop
    // early, so these searches pin phrases from later in the text.
    EXPECT_NE(std::strstr(e.parameterInfos[6].description,
                          "it will complain that it 'received a snoop request whilst it was in reset'."),
              nullptr);
    EXPECT_NE(std::strstr(e.parameterInfos[7].description, "if this is not set use 'on', default is 'env'"), nullptr);
}

// Each call passes its own map, so a key that is left out shows its default and a key that is
// present shows how its text is parsed.
TEST(LatticeFactory, ConstructionValuesFromTheParameterMap)
{
    // With an empty map every value must equal the default in the parameter table above; a default
    // changed there has to change here as well.
    const construction_values_t d = read_construction_values({});
    EXPECT_EQ(d.cache_line_length_in_bytes, 8u);
    EXPECT_TRUE(d.cache_state_modelled);
    EXPECT_EQ(d.broadcastcachemain, 0u);
    EXPECT_EQ(d.acchannelen, 31u);
    EXPECT_EQ(d.barrierterminate, 7u);
    EXPECT_EQ(d.bufferableoverride, 0u);
    EXPECT_FALSE(d.force_on_from_start);

    struct Case { const char* text; bool modelled; };
    // Booleans are judged by their text, not by numeric value: "00" is true although it equals
    // zero, and so is "no". Of these cases only "0", the three spellings of false and the empty
    // text give false.
    for (const Case& k : {Case{"0", false}, Case{"false", false}, Case{"FALSE", false}, Case{"False", false},
                          Case{"", false}, Case{"1", true}, Case{"true", true}, Case{"no", true}, Case{"00", true}}) {
        EXPECT_EQ(read_construction_values({{"cache_state_modelled", k.text}}).cache_state_modelled, k.modelled)
            << '"' << k.text << '"';
    }
    struct Num { const char* text; uint32_t value; };
    // Number prefixes choose the base: 0x18 is 16 + 8 = 24, and the leading zero makes 030 octal,
    // 3 * 8 = 24. The word "true" is accepted for a number and gives 1.
    for (const Num& k : {Num{"0x18", 24}, Num{"true", 1}, Num{"24", 24}, Num{"030", 24}}) {
        EXPECT_EQ(read_construction_values({{"acchannelen", k.text}}).acchannelen, k.value) << k.text;
    }
    // Values beyond the table's bounds go to the component as read.
    const construction_values_t v = read_construction_values({{"cache_line_length_in_bytes", "48"},
                                                              {"barrierterminate", "9"},
                                                              {"bufferableoverride", "0xFF"},
                                                              {"broadcastcachemain", "5"},
                                                              {"force_on_from_start", "1"},
                                                              {"unrelated", "7"}});
    EXPECT_EQ(v.cache_line_length_in_bytes, 48u);
    // The table's maximum for this parameter is 7, yet 9 arrives unclamped and without an error.
    EXPECT_EQ(v.barrierterminate, 9u);
    // All eight bits survive the reading. Narrowing to the three downstream ports happens later in
    // the control state, whose own test turns 0xD into 5.
    EXPECT_EQ(v.bufferableoverride, 0xFFu);
    EXPECT_EQ(v.broadcastcachemain, 5u);
    EXPECT_TRUE(v.force_on_from_start);
    // The map has no acchannelen, so its default holds, and the unknown key "unrelated" disturbs
    // nothing.
    EXPECT_EQ(v.acchannelen, 31u);
}

} // namespace
