// The processor-side cache: its two factories and their parameter tables, the construction and
// its refusals, the memory-type maps, the broadcast tables and decision, the routing decision of
// its upstream ports, failed write-backs reported as imprecise aborts, and DVM pass-on.
#include "bus/dvm_message.h"
#include "bus/far_atomic_request.h"
#include "bus/master/bus_master.h"
#include "bus/pvbusmaster.h"
#include "bus/remap_request.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/pv_cache/pv_cache.h"
#include "cache/pv_cache/pv_cache_routing.h"
#include "cache/engine/tag_key.h"
#include "cache/engine/verbosity.h"
#include "engine_memory.h"
#include "tests/bus/endpoint_test_support.h"
#include "framework/records/zumo_types.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/event_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One expected parameter description, compared field by field with an entry of the factory's
// parameterInfos. The type and runtime numbers stand against dataType and isRunTime, so they are
// the raw values that the factory publishes and not names from this file.
struct Row
{
    uint32_t id;
    const char* name;
    uint32_t type;
    uint32_t runtime;
    // The limits are signed, so a maximum of -1 stands for the all-ones 64-bit pattern,
    // 18446744073709551615 when read as unsigned. The latencies and the non-shared port bitmaps
    // use it that way, while the 32-bit parameters spell out 4294967295.
    int64_t min, max, def;
    // The string default is compared apart from def. The numeric rows leave it empty, and the one
    // string row, reentrancy_support, carries "env" here and zeros in min, max and def.
    const char* defstr;
    const char* description;
};

// The parameter table users see, typed by a script from the table's text, not from the code.
const Row kRows[] = {
    {1, "number_of_sets", 3, 0, 1ll, 4294967295ll, 2ll, "",
     "Number of sets"},
    {2, "number_of_ways", 3, 0, 1ll, 4294967295ll, 2ll, "",
     "Number of ways"},
    {3, "cache_line_length_in_bytes", 3, 0, 16ll, 4294967295ll, 16ll, "",
     "Number of bytes in a cache line"},
    {4, "allow_prefetch_responses", 2, 0, 0ll, 1ll, 1ll, "",
     "Allow prefetch responses."},
    {5, "cache_state_modelled", 2, 1, 0ll, 1ll, 1ll, "",
     "Model the cache state."},
    {6, "ignore_local_dvm_messages", 2, 0, 0ll, 1ll, 0ll, "",
     "Ignore local DVM messages passed to us."},
    {7, "percent_of_stexes_to_fail", 3, 0, 0ll, 99ll, 0ll, "",
     "The percent of store-exclusives to fail, even if they might have passed."},
    {8, "bitmap_of_downstream_ports_with_a_snoop_channel", 3, 0, 0ll, 4294967295ll, 4294967295ll, "",
     "Bitmap of which downstream ports have a snoop channel.  Thus ACE-Lite ports do not have a snoop channel, neither do I-side caches."},
    {9, "reentrancy_support", 1, 0, 0ll, 0ll, 0, "env",
     "Must be one of: on/off/cacheglobal/env: 'on': hazard checking per cache line (normal mode), 'off': no hazard checking (use only for single master systems), 'cacheglobal': hazard checking globally for cache (not per cache line, testing feature, provokes more hazards than necessary), 'env' (or empty string): take value from KY_REENTRANCY_SUPPORT env var, if this is not set use 'on', default is 'env'"},
    {10, "number_of_phantom_entries", 3, 0, 1ll, 4294967295ll, 32ll, "",
     "Number of phantom entries in the cache. Phantom entries are used by certain cache operations to hold temporary data. Usually this should be left at the default value which is safe for all systems containing up to 32 masters."},
    {11, "read_latency", 3, 0, 0ll, -1, 0ll, "",
     "Timing annotation latency for read accesses given in ticks per byte accessed. This is only used when cache_state_modelled=true"},
    {12, "write_latency", 3, 0, 0ll, -1, 0ll, "",
     "Timing annotation latency for write accesses given in ticks per byte accessed. This is only used when cache_state_modelled=true"},
    {13, "snoop_data_transfer_latency", 3, 0, 0ll, -1, 0ll, "",
     "Timing annotation latency for received snoop accesses that perform a data transfer given in ticks per byte accessed. This is only used when cache_state_modelled=true"},
    {14, "snoop_issue_latency", 3, 0, 0ll, -1, 0ll, "",
     "Timing annotation latency for snoop accesses issued by this cache in total ticks. This is only used when cache_state_modelled=true"},
    {15, "cache_maintenance_latency", 3, 0, 0ll, -1, 0ll, "",
     "Timing annotation latency for cache maintenance operations received by this cache in total ticks. This is only used when cache_state_modelled=true"},
    {16, "read_access_latency", 3, 0, 0ll, -1, 0ll, "",
     "Timing annotation latency for read accesses given in ticks per access (based on the size of read_bus_width_in_bytes). If this parameter is non-zero, per-access latencies will be used instead of per-byte even if read_latency is set. This is only used when cache_state_modelled=true"},
    {17, "write_access_latency", 3, 0, 0ll, -1, 0ll, "",
     "Timing annotation latency for write accesses given in ticks per access (based on the size of write_bus_width_in_bytes). If this parameter is non-zero, per-access latencies will be used instead of per-byte even if write_latency is set. This is only used when cache_state_modelled=true"},
    {18, "read_bus_width_in_bytes", 3, 0, 1ll, 4294967295ll, 8ll, "",
     "Read bus width in bytes used to calculate per-access timing annotations"},
    {19, "write_bus_width_in_bytes", 3, 0, 1ll, 4294967295ll, 8ll, "",
     "Write bus width in bytes used to calculate per-access timing annotations"},
    {20, "cmo_eviction_attributes_policy", 3, 0, 0ll, 2ll, 0ll, "",
     "When a Cache Maintenance Operation received Dirty data from a snoop request then it has to write it downstream.  This describes what attributes to use:-\n    0 -- use WriteThrough (recommended by Ulvo)\n    1 -- use model-only extensions to the snoop response to use the real attributes (not available in SystemC)\n    2 -- use WriteBack"},
    {21, "bitmap_of_downstream_ports_that_is_the_domain_boundary_for_really_non_shared", 3, 0, 0ll, -1, 0ll, "",
     "If there are a set of caches that treat non-shared as shared then all of those caches should have bitmap_of_upstream_ports_that_treat_non_shared_as_shared set and those caches that represent the boundary of where shared should be converted back to non-shared should have bitmap_of_downstream_ports_that_is_the_domain_boundary_for_really_non_shared set for the appropriate downstream ports."},
    {22, "bitmap_of_upstream_ports_that_treat_non_shared_as_shared", 3, 0, 0ll, -1, 0ll, "",
     "If there are a set of caches that treat non-shared as shared then all of those caches should have bitmap_of_upstream_ports_that_treat_non_shared_as_shared set and those caches that represent the boundary of where shared should be converted back to non-shared should have bitmap_of_downstream_ports_that_is_the_domain_boundary_for_really_non_shared set for the appropriate downstream ports."},
    {23, "no_distinction_between_ish_and_osh", 2, 0, 0ll, 1ll, 0ll, "",
     "Whether the cache treats the distinction between Inner-Shareability and Outer-Shareability as meaningful when matching attributes. Note that the Outer/Inner Shareability distinction is preserved on the bus"},
};

// Checks one factory entry against kRows. The two cache types publish the same table except for
// the snoop-channel bitmap, whose maximum and default depend on the width of the type, so the
// caller passes that one number as snoopMapMax. A null targetInfo ends this function before it is
// dereferenced, but the calling test carries on.
void expect_entry(const mn::FactoryEntry& e, const char* type, const char* description, int64_t snoopMapMax)
{
    ASSERT_NE(e.targetInfo, nullptr);
    EXPECT_EQ(e.parameterCount, 23u);
    EXPECT_EQ(e.instancePath, "");
    const rezoza::ZumoTargetInfo_t& t = *e.targetInfo;
    EXPECT_STREQ(t.targetName, type);
    EXPECT_STREQ(t.instanceName, "");
    EXPECT_STREQ(t.version, "11.28.23");
    EXPECT_STREQ(t.description, description);
    EXPECT_STREQ(t.componentType, "Bus");
    EXPECT_EQ(t.numberOfParameters, 23u);
    EXPECT_EQ(t.executesSoftware, 0u);
    EXPECT_EQ(t.isHardwareModel, 0u);
    // The comparison goes by position: parameterInfos must list the parameters in the order of
    // kRows, where row i has id i + 1. The trace names the row, so a failure in the middle of the
    // table can be placed.
    for (uint32_t i = 0; i < 23; ++i) {
        const rezoza::ZumoParameterInfo_t& p = e.parameterInfos[i];
        const Row& r = kRows[i];
        SCOPED_TRACE(r.name);
        // For this row the argument replaces both the maximum and the default. PVCache passes
        // 0xFFFFFFFF, which equals the 4294967295 in the row; PVCache64 passes -1, all 64 bits
        // set, which the row itself does not hold.
        const bool snoopMap = std::string(r.name) == "bitmap_of_downstream_ports_with_a_snoop_channel";
        EXPECT_EQ(p.id, r.id);
        EXPECT_STREQ(p.name, r.name);
        EXPECT_EQ(p.dataType, r.type);
        EXPECT_EQ(p.isRunTime, r.runtime);
        EXPECT_EQ(p.minValue, r.min);
        EXPECT_EQ(p.maxValue, snoopMap ? snoopMapMax : r.max);
        EXPECT_EQ(p.defaultValue, snoopMap ? snoopMapMax : r.def);
        EXPECT_STREQ(p.defaultString, r.defstr);
        EXPECT_STREQ(p.description, r.description);
    }
}

// The table is checked through the static entries first, then through factory objects, which must
// hand out the same target description by pointer and not a copy of it.
TEST(PVCacheFactory, BothTypesDescribeTheTwentyThreeParameters)
{
    expect_entry(PVCache::factory_entry(), "PVCache", "PV Cache", 0xFFFFFFFFll);
    expect_entry(PVCache::factory64_entry(), "PVCache64", "PV Cache 64", -1);

    // Both factories are alive at the same time, so equal targetInfo pointers mean one shared
    // description and cannot come from an address that was freed and used again. Each factory
    // obtained here gets its own release call once its entries have been read.
    mn::ComponentFactory* a = PVCache64_GetFactory();
    mn::ComponentFactory* b = PVCache64_GetFactory();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->getEntryCount(), 1);
    EXPECT_EQ(a->getEntry(0u)->targetInfo, b->getEntry(0u)->targetInfo) << "one shared description";
    EXPECT_EQ(a->getEntry(0u)->parameterCount, 23u);
    a->release();
    b->release();
    mn::ComponentFactory* n = PVCache_GetFactory();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->getEntry(0u)->targetInfo, PVCache::factory_entry().targetInfo);
    n->release();
}

// A full parameter map as a platform built from the table passes it, with overrides.
mn::Params table_params(const mn::FactoryEntry& e, const mn::Params& overrides = {})
{
    mn::Params p;
    for (uint32_t i = 0; i < e.parameterCount; ++i) {
        const rezoza::ZumoParameterInfo_t& r = e.parameterInfos[i];
        // A string parameter takes its default from defaultString, any other is written in
        // decimal. The cast to unsigned matters for PVCache64: its bitmap default of -1 becomes
        // "18446744073709551615", a plain 64-bit mask, where the signed conversion would give
        // "-1".
        p[r.name] = r.dataType == rezoza::ZUMO_PARAM_STRING ? std::string(r.defaultString)
                                                            : std::to_string(uint64_t(r.defaultValue));
    }
    // The overrides go in last, so they win over a default of the same name. A name that the table
    // lacks is added to the map as it is.
    for (const auto& o : overrides)
        p[o.first] = o.second;
    return p;
}

// Owns a component made by a factory and deletes it when the test leaves the scope, also when an
// ASSERT returns early. It is built in place and must not be copied, because the copy would delete
// the same component again. The as() member gives null when the component is of another type.
struct Made
{
    explicit Made(mn::ComponentBase* c) : component(c) {}
    ~Made() { delete component; }
    template <class T>
    T* as() { return dynamic_cast<T*>(component); }
    mn::ComponentBase* component;
};

// Builds one cache through each factory with a single bit set in the snoop-channel map: the top
// bit of the type's width. A map parsed or stored at a smaller width would lose that bit, so the
// count and the marked position together show that the text was read whole.
TEST(PVCacheFactory, InstancesGetTheirPortsAndSnoopChannelMaps)
{
    struct Case
    {
        bool wide;
        const char* map;
        uint32_t up, down;
        uint32_t marked; // the only snoop-channel port
    };
    // The 32-bit type has 48 ports on both sides, the 64-bit type 64 upstream and 16 downstream.
    // Bit 63 lies beyond the 16 downstream ports of the wide type and is still expected in
    // snoop_channel_ports(), so the map is not trimmed to the ports that exist.
    const Case cases[] = {{false, "0x80000000", 48, 48, 31}, {true, "0x8000000000000000", 64, 16, 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        mn::ComponentFactory* f = c.wide ? PVCache64_GetFactory() : PVCache_GetFactory();
        const mn::FactoryEntry& e = c.wide ? PVCache::factory64_entry() : PVCache::factory_entry();
        Made m(f->instantiate("top.l1", nullptr,
                              table_params(e, {{"bitmap_of_downstream_ports_with_a_snoop_channel", c.map}})));
        // The factory is released before the cache is used, so the instance has to stand on its
        // own once instantiate has returned.
        f->release();
        auto* cache = m.as<PVCache::StorageCache>();
        ASSERT_NE(cache, nullptr) << "2 sets x 2 ways hold lines";
        EXPECT_EQ(cache->getTypeName(), c.wide ? "PVCache64" : "PVCache");
        EXPECT_EQ(cache->upstream_port_count(), c.up);
        EXPECT_EQ(cache->downstream_port_count(), c.down);
        // Port indices start at 0, so the last port of each side is count - 1. Finding it shows
        // that the ports were really created and not merely counted.
        EXPECT_NE(cache->findPortIndexed("upstream", c.up - 1), nullptr);
        EXPECT_NE(cache->findPortIndexed("downstream", c.down - 1), nullptr);
        for (const char* name : {"broadcastinner", "broadcastouter", "broadcastcachemaint", "broadcastatomic_ncdv",
                                 "imprecise_error", "exclusive_monitor_cleared", "reset_in", "maintenance", "ta_latency"})
            EXPECT_NE(cache->findPort(name), nullptr) << name;
        EXPECT_EQ(cache->snoop_channel_ports().count(), 1u);
        EXPECT_TRUE(cache->snoop_channel_ports()[c.marked]);
        EXPECT_EQ(cache->engine().geometry().line_length, 16u);
        // The table's defaults of 2 sets and 2 ways give 2 x 2 = 4 entries. The 32 phantom entries
        // of the default parameters are not part of real_entries().
        EXPECT_EQ(cache->engine().ram().real_entries(), 4u);
    }
}

// A configuration that cannot be built must throw std::invalid_argument, and the message has to
// start with the instance name and hold both the parameter's name and the refused value, so that a
// user with many caches can find the wrong setting.
TEST(PVCacheConstruction, RefusalsNameTheParameterAndValue)
{
    struct Case
    {
        uint32_t sets, ways, line;
        mn::Params extra;
        const char* named;
        const char* value;
    };
    // 0x10000 x 0x10000 is 2^32 entries, one more than 32 bits can count. The line lengths fail
    // for different reasons: 8 is below 16, 24 is no power of two and 4096 is above 2048. In the
    // last case the entry count, 2^23 x 2^8 = 2^31, fits, but at 2^11 bytes each the data would
    // take 2^42 bytes. The messages give sizes in decimal, hence "65536" for 0x10000.
    const Case cases[] = {
        {0x10000, 0x10000, 64, {}, "number_of_sets x number_of_ways", "65536 x 65536"},
        {4, 4, 8, {}, "cache_line_length_in_bytes", "8"},
        {4, 4, 24, {}, "cache_line_length_in_bytes", "24"},
        {4, 4, 4096, {}, "cache_line_length_in_bytes", "4096"},
        {4, 4, 64, {{"number_of_phantom_entries", "0"}}, "number_of_phantom_entries", "0"},
        {4, 4, 64, {{"percent_of_stexes_to_fail", "100"}}, "percent_of_stexes_to_fail", "100"},
        {4, 4, 64, {{"percent_of_stexes_to_fail", "-1"}}, "percent_of_stexes_to_fail", "-1"},
        {0x800000, 0x100, 2048, {}, "number_of_sets x number_of_ways", "8388608 x 256 entries of 2048 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        PVCache::construction_args_t a;
        a.sets = c.sets;
        a.ways = c.ways;
        a.line_length = c.line;
        try {
            // The unique_ptr frees a cache that was built against expectation, and the next line
            // then records the failure. The loop goes on to the other cases either way.
            std::unique_ptr<pv::CacheBaseCore> made(PVCache::make_cache("top.l1", nullptr, a, c.extra));
            ADD_FAILURE() << "built";
        } catch (const std::invalid_argument& e) {
            const std::string text = e.what();
            // With a start position of 0, rfind can match at index 0 alone, so this is a test for
            // the prefix and not a search through the text.
            EXPECT_EQ(text.rfind("top.l1: ", 0), 0u) << text;
            EXPECT_NE(text.find(c.named), std::string::npos) << text;
            EXPECT_NE(text.find(c.value), std::string::npos) << text;
        }
    }
    // The boundaries themselves build.
    for (uint32_t line : {16u, 2048u}) {
        PVCache::construction_args_t a;
        a.sets = 2;
        a.ways = 2;
        a.line_length = line;
        std::unique_ptr<pv::CacheBaseCore> made(
            PVCache::make_cache("top.l1", nullptr, a, {{"percent_of_stexes_to_fail", "99"}}));
        EXPECT_EQ(made->engine().geometry().line_length, line);
    }
    // A map without the line length gets 16, not a line with no tag granule.
    EXPECT_EQ(PVCache::read_construction_args({}, false).line_length, 16u);
}

// The same arguments build two different classes: with sets at 0 make_cache gives a ZeroSizeCache,
// with 4 sets a StorageCache. The first half shows which settings have no effect without lines,
// the second where each component parameter ends up.
TEST(PVCacheConstruction, ZeroSizeCacheAndTheComponentParameters)
{
    PVCache::construction_args_t a;
    a.sets = 0;
    a.ways = 4;
    a.line_length = 64;
    // A recognisable pointer value that is not dereferenced. With it the test can tell an
    // out-pointer left alone from one that was set to null.
    pv::CacheBase_Zumo* adapter = reinterpret_cast<pv::CacheBase_Zumo*>(uintptr_t(0x1234));
    {
        std::unique_ptr<pv::CacheBaseCore> made(
            PVCache::make_cache("top.l1", nullptr, a, {{"percent_of_stexes_to_fail", "50"}}, &adapter));
        auto* zero = dynamic_cast<PVCache::ZeroSizeCache*>(made.get());
        ASSERT_NE(zero, nullptr);
        // Even with no sets the cache owns one real entry. The requested failure rate of 50
        // percent is not attached to its reservations, so fail_percentage stays null.
        EXPECT_EQ(zero->engine().ram().real_entries(), 1u);
        EXPECT_EQ(zero->engine().reservations().fail_percentage, nullptr) << "no artificial failures";
        EXPECT_EQ(adapter, reinterpret_cast<pv::CacheBase_Zumo*>(uintptr_t(0x1234))) << "out-pointer untouched";
    }
    a.sets = 4;
    // The values are picked to show lost bits: 0x100000000 has bit 32 alone and would become 0 if
    // it were read as 32 bits, and the all-ones latency would shrink to 0xFFFFFFFF. Parameters
    // left out of this map, such as the bus widths and two of the monitor switches, have to come
    // out with their defaults.
    const mn::Params params = {
        {"percent_of_stexes_to_fail", "25"},
        {"read_latency", "0x100000000"},
        {"write_access_latency", "0xFFFFFFFFFFFFFFFF"},
        {"cache_maintenance_latency", "7"},
        {"exclusive_monitor_clear_on_stex_success", "false"},
        {"for_dvm_consider_downstream_as_ish", "true"},
        {"supports_wt", "true"},
        {"is_inner_cacheable", "false"},
        {"cmo_eviction_attributes_policy", "2"},
    };
    std::unique_ptr<pv::CacheBaseCore> made(PVCache::make_cache("top.l1", nullptr, a, params, &adapter));
    auto* c = dynamic_cast<PVCache::StorageCache*>(made.get());
    ASSERT_NE(c, nullptr);
    // For a storing cache make_cache fills the out-pointer with the cache's own debug adapter, so
    // the pointer is good only as long as the cache lives.
    EXPECT_EQ(adapter, &c->debug_adapter());
    EXPECT_EQ(c->engine().ram().real_entries(), 16u);
    EXPECT_EQ(c->stex_fail_percent(), 25u);
    // The engine keeps a pointer to the percentage and not the number itself, so the pointer is
    // checked before it is read. Here the value behind it is the same 25 that stex_fail_percent()
    // reports.
    ASSERT_NE(c->engine().reservations().fail_percentage, nullptr);
    EXPECT_EQ(*c->engine().reservations().fail_percentage, 25u);
    const cache::latency_record_t& l = c->engine().latencies();
    EXPECT_EQ(l.get_latency(cache::read_latency), 0x100000000ull) << "64-bit latencies are read whole";
    EXPECT_EQ(l.get_latency(cache::write_access_latency), ~0ull);
    EXPECT_EQ(l.get_latency(cache::cache_maintenance_latency), 7u);
    EXPECT_EQ(l.read_bus_width, 8u);
    const cache::shadow_monitor_t& m = c->engine().reservations();
    // One switch is turned off by the parameters, and the others must stay at 1. This catches a
    // parameter wired to the wrong switch as well as one that is ignored.
    EXPECT_EQ(m.clear_on_stex_success, 0u);
    EXPECT_EQ(m.clear_on_stex_address_mismatch, 1u);
    EXPECT_EQ(m.clear_on_store_from_same_master, 1u) << "the component's own default";
    EXPECT_EQ(m.clear_on_atomic_from_same_master, 1u);
    EXPECT_TRUE(c->dvm_downstream_as_ish());
    EXPECT_FALSE(c->memory_type_policy().is_inner_cacheable);
    EXPECT_EQ(c->engine().is_inner, 0u);
    // Bit n of this mask stands for memory type code n. Because supports_wt is on, codes 4 to 15
    // are all cacheable, which gives 0xFFF0; without it the mask would be 0xAAA0, the odd codes
    // from 5 up.
    EXPECT_EQ(c->memory_type_policy().cacheable, 0xFFF0u);
    EXPECT_EQ(c->engine().cmo_eviction_attributes_policy, 2u);
    EXPECT_FALSE(c->broadcast().iocoherent);
}

// A peer on "ta_latency" reads the latencies the parameters set (whole 64-bit values) and sets them
// in the engine's table; a change while a latency is handed out lets it go; kinds past the table do
// nothing.
TEST(PVCacheConstruction, LatencyPortReadsAndSetsTheEngineTable)
{
    PVCache::construction_args_t a;
    a.sets = 4;
    a.ways = 2;
    a.line_length = 64;
    for (const bool storing : {true, false}) {
        SCOPED_TRACE(storing ? "storing cache" : "zero-size cache");
        // The set count picks the class under test, 4 for a storing cache and 0 for a zero-size
        // one. Both must offer the port and answer alike.
        a.sets = storing ? 4 : 0;
        std::unique_ptr<pv::CacheBaseCore> c(PVCache::make_cache(
            "top.l1", nullptr, a,
            {{"read_latency", "0x100000000"}, {"snoop_issue_latency", "3"}, {"cache_maintenance_latency", "7"}}));
        ASSERT_NE(c->findPort("ta_latency"), nullptr);
        pv::CacheLatencyPort peer;
        peer.connect(c->findPort("ta_latency"));
        using K = pv::CacheLatencyPort;
        EXPECT_EQ(peer.getLatency(K::Read), 0x100000000ull);
        EXPECT_EQ(peer.getLatency(K::SnoopIssue), 3u);
        EXPECT_EQ(peer.getLatency(K::CacheMaintenance), 7u);
        EXPECT_EQ(peer.getLatency(K::Write), 0u);
        cache::latency_record_t& l = c->engine().latencies();
        // The field is set by hand as a marker. setLatency has to clear it when the value changes
        // and leave it at 1 when the same value is written again.
        l.handed_out = 1;
        peer.setLatency(K::ReadAccess, 0x200000003ull);
        EXPECT_EQ(l.get_latency(cache::read_access_latency), 0x200000003ull);
        EXPECT_EQ(l.handed_out, 0u) << "a changed latency takes back what was handed out";
        l.handed_out = 1;
        peer.setLatency(K::ReadAccess, 0x200000003ull);
        EXPECT_EQ(l.handed_out, 1u) << "the same value changes nothing";
        // Kind 9 has no place in the table: setting it must store nothing, and reading it gives 0.
        // The loop after it then compares the port with the engine's table kind by kind, which
        // also shows that both number the kinds alike and that the stray write changed none of
        // them.
        peer.setLatency(K::LatencyKind(9), 5);
        EXPECT_EQ(peer.getLatency(K::LatencyKind(9)), 0u);
        for (uint32_t k = 0; k < cache::latency_kind_count; ++k)
            EXPECT_EQ(peer.getLatency(K::LatencyKind(k)), l.get_latency(k)) << k;
    }
}

// Every expected value is a 16-bit mask with one bit per memory type code. In 0xAAA0 the bits 5,
// 7, 9, 11, 13 and 15 are set, in 0xA0A0 the bits 5, 7, 13 and 15, in 0xAA00 the bits 9, 11, 13
// and 15. Write-through adds the even codes from 4 to 14, which is 0x5550.
TEST(MemoryTypePolicy, MapsFromTheConfiguration)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one changes
        // the switches of a freshly constructed policy, so the cases do not build on one another.
        void (*set)(cache::memory_type_policy_t&);
        uint16_t cacheable, read, exclusive, write, through;
    };
    const Case cases[] = {
        {"initial", [](cache::memory_type_policy_t&) {}, 0xAAA0, 0xA0A0, 0xAAA0, 0xAA00, 0},
        {"supports_wt", [](cache::memory_type_policy_t& p) { p.supports_wt = true; }, 0xFFF0, 0xF0F0, 0xAAA0,
         0xFF00, 0x5550},
        {"supports_wt without wb",
         [](cache::memory_type_policy_t& p) {
             // With write-back off only the even codes are left. The exclusive mask drops to 0
             // because write-through lines are not allocated for exclusive reads unless
             // allocate_excl_wt_read is set.
             p.supports_wt = true;
             p.supports_wb = false;
         },
         0x5550, 0x5050, 0, 0x5500, 0x5550},
        {"is_always_buffered", [](cache::memory_type_policy_t& p) { p.is_always_buffered = true; }, 0xFFF0, 0xF0F0,
         0xFFF0, 0xFF00, 0},
        {"ignore hints",
         [](cache::memory_type_policy_t& p) { p.ignore_read_allocation_hint = p.ignore_write_allocation_hint = true; },
         0xAAA0, 0xAAA0, 0xAAA0, 0xAAA0, 0},
        {"no allocation",
         [](cache::memory_type_policy_t& p) {
             // Cacheability and allocation are separate: the cacheable mask keeps its 0xAAA0 while
             // the three allocation masks become empty.
             p.supports_ra = false;
             p.supports_wa = false;
         },
         0xAAA0, 0, 0, 0, 0},
        {"exclusive write-through reads",
         [](cache::memory_type_policy_t& p) {
             // Compared with supports_wt alone, the exclusive mask alone changes, from 0xAAA0 to
             // 0xFFF0.
             p.supports_wt = true;
             p.allocate_excl_wt_read = true;
         },
         0xFFF0, 0xF0F0, 0xFFF0, 0xFF00, 0x5550},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache::memory_type_policy_t p;
        c.set(p);
        // The masks are derived values. After a switch is changed directly they are stale until
        // recompute() runs, and the checks below would read the old ones.
        p.recompute();
        EXPECT_EQ(p.cacheable, c.cacheable);
        EXPECT_EQ(p.read_allocate, c.read);
        EXPECT_EQ(p.exclusive_read_allocate, c.exclusive);
        EXPECT_EQ(p.write_allocate, c.write);
        EXPECT_EQ(p.write_through, c.through);
        EXPECT_EQ(p.cacheable & 0xF, 0) << "codes 0-3 are never cacheable";
        // A write-through code must also be a cacheable one, whatever the switches say. A bit
        // outside the cacheable mask would describe a type that the cache both writes through and
        // refuses to hold.
        EXPECT_EQ(p.write_through & ~p.cacheable, 0);
    }
    // The low byte of the attributes holds two 4-bit types. In 0x2F the upper one is 2 and the
    // lower one 15. The policy is told to go by the outer type, so the code is 2, which is not
    // cacheable. Reading the wrong half would give 15, a cacheable code, and the last check would
    // fail.
    cache::memory_type_policy_t outer;
    outer.is_inner_cacheable = false;
    EXPECT_EQ(outer.code_of(0x2F), 2u) << "the outer type decides";
    EXPECT_FALSE((outer.cacheable >> outer.code_of(0x2F)) & 1u);
}

TEST(CoherencyBroadcast, TranslationTablesByOperationGroup)
{
    // Per group of operations: the entries of tables A, B, C and D (0x80: made non-shareable).
    struct Group
    {
        // The range is inclusive at both ends, so {12, 16, ...} speaks for the five operation
        // numbers 12 to 16, which share their four table entries.
        uint32_t first, last;
        uint8_t a, b, c, d;
    };
    // Tables A and C translate requests for an I/O-coherent cache and for one that is not; B and D
    // translate maintenance when it is broadcast and when it is not. Operation 15 becomes 12 in A,
    // and 11 with the 0x80 mark in C. Table B differs from 21 for operations 6, 7 and 8 alone,
    // where it keeps the operation and adds the mark.
    const Group groups[] = {
        {0, 0, 0, 21, 0, 0},           {1, 5, 1, 21, 0x80, 0},       {6, 6, 21, 6 | 0x80, 21, 21},
        {7, 7, 21, 7 | 0x80, 21, 21},  {8, 8, 21, 8 | 0x80, 21, 21}, {9, 10, 21, 21, 21, 21},
        {11, 11, 11, 21, 11, 11},      {12, 16, 12, 21, 11 | 0x80, 11}, {17, 21, 21, 21, 21, 21},
        {22, 22, 22, 21, 22 | 0x80, 22}, {23, 23, 23, 21, 23 | 0x80, 23},
    };
    uint32_t covered = 0;
    for (const Group& g : groups)
        for (uint32_t op = g.first; op <= g.last; ++op) {
            SCOPED_TRACE(op);
            EXPECT_EQ(PVCache::kIoCoherentRequests[op], g.a);
            EXPECT_EQ(PVCache::kBroadcastMaintenance[op], g.b);
            EXPECT_EQ(PVCache::kNotIoCoherentRequests[op], g.c);
            EXPECT_EQ(PVCache::kNotBroadcastMaintenance[op], g.d);
            ++covered;
        }
    // The groups have to cover the operations 0 to 23 without a gap. A range that is mistyped too
    // short or too long shows up in this count.
    EXPECT_EQ(covered, 24u);

    // A new object starts at limit 1, as a cache that is not I/O-coherent and that broadcasts
    // maintenance, before any input has been driven. The setters then swap the table pointers, and
    // the table contents stay as they are.
    PVCache::coherency_broadcast_t b;
    EXPECT_EQ(b.broadcast_limit, 1);
    EXPECT_EQ(b.request_table, PVCache::kNotIoCoherentRequests);
    EXPECT_EQ(b.maintenance_table, PVCache::kBroadcastMaintenance);
    b.set_iocoherent(true);
    b.set_cachemaint(mn::Signal::Clear);
    EXPECT_EQ(b.request_table, PVCache::kIoCoherentRequests);
    EXPECT_EQ(b.maintenance_table, PVCache::kNotBroadcastMaintenance);
    // Both tables now in force hold 21 for operation 7, so that answer does not depend on which
    // one is asked. For operation 3 the request table holds 1 and the maintenance table 0, so the
    // 1 shows that an ordinary request goes through the request table.
    EXPECT_EQ(b.translation(7), 21u);
    EXPECT_EQ(b.translation(3), 1u);
}

// The answer is a comparison of the shareability with a limit: 1 when both domains are broadcast,
// 2 when one of them is not, 3 when neither is. Shareability 3 is never below the limit, so the
// last letter of each string is '-'.
TEST(CoherencyBroadcast, DecisionForEachInputCombination)
{
    struct Inputs
    {
        bool inner, outer, cachemaint, io;
    };
    // Expected answer per (inputs, operation kind, shareability 0-3): 'T' translate, '-' not.
    struct Case
    {
        Inputs in;
        const char* plain;       // a read or write, shareability 0..3
        const char* maintenance; // CleanShared, CleanInvalid and MakeInvalid
    };
    // Maintenance follows the plain answer when cachemaint is off. When it is on, non-shareable
    // maintenance is no longer translated: with both domains off, "TTT-" for a read becomes
    // "-TT-". An I/O-coherent cache does not translate these three operations at all, whatever the
    // inputs say.
    const Case cases[] = {
        {{true, true, true, false}, "T---", "----"},  {{false, true, true, false}, "TT--", "-T--"},
        {{true, false, true, false}, "TT--", "-T--"}, {{false, false, true, false}, "TTT-", "-TT-"},
        {{true, true, false, false}, "T---", "T---"}, {{false, false, false, false}, "TTT-", "TTT-"},
        {{false, false, true, true}, "TTT-", "----"}, {{false, false, false, true}, "TTT-", "----"},
    };
    for (const Case& c : cases) {
        PVCache::coherency_broadcast_t b;
        b.set_inner(c.in.inner ? mn::Signal::Set : mn::Signal::Clear);
        b.set_outer(c.in.outer ? mn::Signal::Set : mn::Signal::Clear);
        b.set_cachemaint(c.in.cachemaint ? mn::Signal::Set : mn::Signal::Clear);
        // All the inputs that the decision looks at are set before the first question, so no
        // default is applied and no missing-signal report is made in this test.
        b.set_iocoherent(c.in.io);
        // The shareability sits in bits 8 and 9 of the attribute flags, so shareability 2 is
        // passed as 0x200.
        for (uint32_t s = 0; s < 4; ++s) {
            SCOPED_TRACE(std::string(c.plain) + "/" + c.maintenance + " shareability " + std::to_string(s));
            for (uint32_t op : {0u, 3u, 5u, 11u, 15u, 17u, 22u})
                EXPECT_EQ(b.needs_translation(0, op, s << 8), c.plain[s] == 'T') << op;
            for (uint32_t op : {6u, 7u, 8u})
                EXPECT_EQ(b.needs_translation(0, op, s << 8), c.maintenance[s] == 'T') << op;
            // A promoted request at a boundary port is translated whatever else holds.
            b.set_domain_boundary_ports(1u << 2);
            // Both things are needed: the promotion mark on the request and the port's bit in the
            // boundary map. Port 2 has its bit set and always translates; port 1 lacks it and
            // falls back to the ordinary answer in the next check, even though the request carries
            // the same mark.
            EXPECT_TRUE(b.needs_translation(2, 3, (s << 8) | PVCache::kPromotedToShared));
            EXPECT_EQ(b.needs_translation(1, 3, (s << 8) | PVCache::kPromotedToShared), c.plain[s] == 'T');
            // The boundary map is emptied again so that the next shareability is first asked about
            // without any boundary port.
            b.set_domain_boundary_ports(0);
        }
    }
}

// Covers two things: the reports made when inputs are missing or contradict each other, each given
// once per object, and the choice whether an atomic is carried out here or sent on.
TEST(CoherencyBroadcast, ReportsOnceAndAtomics)
{
    std::vector<std::pair<std::string, int>> reports;
    PVCache::coherency_broadcast_t b;
    b.reporter = [&](const std::string& t, int s) { reports.emplace_back(t, s); };
    // The first question reports the three inputs that nobody has driven, each with the value
    // assumed for it. The identical second question must add nothing, so the list holds 3 texts
    // and not 6.
    b.needs_translation(0, 0, 0);
    b.needs_translation(0, 0, 0);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].first, "Signal broadcastinner has not been initialised\n  defaulting to broadcastinner=1\n");
    EXPECT_EQ(reports[1].first, "Signal broadcastouter has not been initialised\n  defaulting to broadcastouter=1\n");
    EXPECT_EQ(reports[2].first,
              "Signal broadcastcachemaint has not been initialised\n  defaulting to broadcastcachemaint=1\n");
    EXPECT_EQ(reports[0].second, 0);

    reports.clear();
    PVCache::coherency_broadcast_t bad;
    bad.reporter = [&](const std::string& t, int s) { reports.emplace_back(t, s); };
    // All three inputs are driven here, which keeps the missing-signal texts out and leaves the
    // contradiction between inner and outer as the only report.
    bad.set_inner(mn::Signal::Set);
    bad.set_outer(mn::Signal::Clear);
    bad.set_cachemaint(mn::Signal::Set);
    // The contradictory setting still gets an answer. It acts as limit 2: shareability 1 (0x100)
    // lies below it and is translated, shareability 2 (0x200) is not. The two questions cause one
    // report between them, with severity -1 where the missing signals had 0.
    EXPECT_TRUE(bad.needs_translation(0, 3, 0x100)) << "limit 2: inner shareable is translated";
    EXPECT_FALSE(bad.needs_translation(0, 3, 0x200));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second, -1);
    EXPECT_EQ(reports[0].first, "Invalid configuration:\n  broadcastinner=1\n  broadcastouter=0\nif broadcastouter is "
                                "deasserted, broadcastinner must also be deasserted\n");

    // Starts from undriven inputs, which count as asserted. An atomic to non-cacheable or device
    // memory stays here when atomic_ncdv is off, or when neither domain is broadcast, as the last
    // check shows with atomic_ncdv back on. Write-back memory (0xFF) is not affected by
    // atomic_ncdv.
    PVCache::coherency_broadcast_t a;
    EXPECT_FALSE(a.executes_atomic_locally(0x33)) << "broadcast, atomic_ncdv asserted";
    EXPECT_FALSE(a.executes_atomic_locally(0xFF)) << "write-back memory";
    a.set_atomic_ncdv(mn::Signal::Clear);
    EXPECT_TRUE(a.executes_atomic_locally(0x33));
    EXPECT_TRUE(a.executes_atomic_locally(0x00)) << "device memory";
    EXPECT_FALSE(a.executes_atomic_locally(0xFF));
    a.set_atomic_ncdv(mn::Signal::Set);
    a.set_inner(mn::Signal::Clear);
    a.set_outer(mn::Signal::Clear);
    EXPECT_TRUE(a.executes_atomic_locally(0x22));
}

// The verbosity level is a global that other tests read as well. The destructor puts the old value
// back on every way out of the scope, including an early return from an ASSERT.
struct VerbosityScope
{
    explicit VerbosityScope(int v) : saved(cache::verbosity_level) { cache::verbosity_level = v; }
    ~VerbosityScope() { cache::verbosity_level = saved; }
    int saved;
};

// Stands in as the parent component that the bus masters are initialised with, so no real
// processor model is needed.
struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// A remap request that belongs to no transaction. With it a test can call remap() directly and
// look at the route and the changed attributes; nothing is sent, so there is no transaction to
// return and nothing to do on completion.
struct Question : pv::RemapRequest
{
    Question(pv::MemoryAttributes* a, uint64_t address, uint32_t port, bool read)
        : pv::RemapRequest(a, address, port, read)
    {
    }
    void* getTransaction() override { return nullptr; }
    void completeTransaction(const pv::Tx_Result&) override {}
};

// Keeps each state that is driven on a signal, in order, so a test can tell a pulse (Set, Clear)
// from a level. The port is bound to this object's address, so the probe has to stay where it was
// built.
struct SignalProbe
{
    SignalProbe() { port.setValue.bindBehaviour(this, &SignalProbe::set); }
    void set(mn::Signal::State s) { states.push_back(s); }
    mn::Signal port;
    std::vector<mn::Signal::State> states;
};

constexpr uint32_t kLine = 64;
constexpr uint64_t kMemorySize = 0x100000;

// A processor-side cache with memory below port 0, a master on port 0, a maintenance peer and a
// probe on "imprecise_error".
struct Rig
{
    // Builds the whole bench: cache, memory, master, maintenance peer and probe. The sets argument
    // decides the class, 0 for a zero-size cache and anything else for a storing one. The
    // broadcast inputs are connected but not driven here; a test that depends on them calls
    // drive() first.
    Rig(uint32_t sets, uint32_t ways, const mn::Params& params, bool modelled = true)
    {
        PVCache::construction_args_t a;
        a.sets = sets;
        a.ways = ways;
        a.line_length = kLine;
        a.cache_state_modelled = modelled;
        // Four upstream ports leave room beside the bench's own master on port 0: tests put a
        // second master on port 1 and ask for routes from ports 1 and 2. Of the two downstream
        // ports only port 0 gets memory.
        a.upstream_ports = 4;
        a.downstream_ports = 2;
        cache.reset(PVCache::make_cache("top.l1", nullptr, a, params));
        memory.reset(new pv::BusSlave("top.mem", nullptr, kMemorySize, 20, 0, 0));
        memoryControl.connect(memory->findPort("control"));
        // The whole range is opened first and the upper half then closed by the second call. In
        // the opposite order the open setting would cover the refusing half again. The border is
        // 0x100000 / 2 = 0x80000.
        memoryControl.setAccess(0, kMemorySize - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        // The top half refuses every access.
        memoryControl.setAccess(kMemorySize / 2, kMemorySize - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
        cache->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
        master.initDefault(0, "m", &owner, nullptr);
        master.connect(cache->findPortIndexed("upstream", 0));
        peer.connect(cache->findPort("maintenance"));
        probe.port.connect(cache->findPort("imprecise_error"));
        cache_test::connectBroadcastInputs(*cache, inputs, false);
    }
    // The result of the cast is dereferenced without a check, so T must be the class that the set
    // count led to: StorageCache for a bench with sets, ZeroSizeCache for one without.
    template <class T>
    T& as() { return *dynamic_cast<T*>(cache.get()); }
    // The values are matched to the signals by position, so connectBroadcastInputs has to fill the
    // inputs vector in the order inner, outer, cachemaint, atomic.
    void drive(bool inner, bool outer, bool cachemaint, bool atomic = true)
    {
        const bool v[] = {inner, outer, cachemaint, atomic};
        for (int i = 0; i < 4; ++i)
            inputs[size_t(i)]->setValue(v[i] ? mn::Signal::Set : mn::Signal::Clear);
    }
    // Places a dirty line straight into the cache, past the bus, and returns its entry number. The
    // entry is the set times the ways plus the way: with 4 sets and 4 ways, 0x1040 / 64 = 65, 65 %
    // 4 = set 1, and way 1 gives entry 5. The engine's record of installations is not touched, so
    // a test that needs it has to call record_installation itself.
    uint32_t put(uint64_t address, uint32_t way, uint8_t fill)
    {
        const uint32_t ways = cache->engine().geometry().ways, sets = cache->engine().geometry().sets;
        const uint32_t entry = (uint32_t(address / kLine) % sets) * ways + way;
        pv::MemoryAttributes a;
        // Bit 9 gives shareability 2, so the line is non-secure with the flags 0x2FF, the same
        // attributes that most cacheable reads in these tests carry.
        a.flags = 0xFFu | (1u << 9) | pv::MemoryAttributes::kNonSecure;
        cache->engine().fill_entry(entry, true, true, cache::tag_key_for(address, a.flags, a.flags, kLine - 1), a);
        std::memset(cache->engine().ram().data(entry), fill, kLine);
        return entry;
    }
    // Sends one read through the master as 8-byte beats. The byte count has to be a multiple of 8,
    // because the number of beats is bytes / 8 and a remainder would be dropped; the buffer must
    // hold all of them.
    pv::Tx_Result read(uint64_t address, uint32_t flags, uint8_t* out, uint32_t bytes = 8)
    {
        pv::MemoryAttributes a;
        a.flags = flags;
        pv::access_head_t head;
        pv::transaction_context_t context;
        std::vector<uint8_t> responses(bytes / 8, 0);
        context.data = out;
        context.beats = bytes / 8;
        context.response = responses.data();
        context.log2BeatSize = 3;
        return master.read(&a, &head, address, &context);
    }

    // Members are destroyed in reverse order, so the signals, the probe, the peer and the master
    // go before the memory and the cache that their ports are connected to. Moving the cache
    // further down would end it while others are still attached.
    std::unique_ptr<pv::CacheBaseCore> cache;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl memoryControl;
    // Has to stand before the master, which is given its address in the constructor and is
    // destroyed first.
    Owner owner;
    pv::pvbusmaster_t master;
    pv::PVCacheMaintenance peer;
    SignalProbe probe;
    std::vector<std::unique_ptr<mn::Signal>> inputs;
};

constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t CMO = pv::MemoryAttributes::kCacheMaintenance;
constexpr uint32_t DBG = pv::MemoryAttributes::kDebug;
// The bit that remap() sets in the flags of a request it has promoted to shareable, and clears
// when it arrives on a request from a port that does not promote.
constexpr uint32_t PROMOTED = 1u << 23;

// Asks remap() one question per case and checks both its answer and the flags, which it may
// rewrite in place. The answer 0 sends the request into the cache model and 1 past it to
// downstream port 0; the two named values refuse the request or drop it.
TEST(PVCacheRouting, DecisionTable)
{
    enum Setup
    {
        Modelled,     // modelled and enabled
        Disabled,     // modelled, non-secure side disabled
        NotModelled,  // not modelled, enabled
        InReset,
    };
    struct Case
    {
        const char* what;
        bool lines;
        Setup setup;
        uint32_t port;
        uint32_t flags;
        uint32_t kind;
        bool inner, outer, cachemaint, atomic;
        uint32_t expected;
        uint32_t flags_after;
    };
    const uint32_t A = cache::kRouteAbort, I = cache::kRouteIgnore;
    // Some traces: port 1 is in bitmap "2", so a non-shareable 0x0FF turns into 0x2FF with the
    // promotion mark. Port 2 is in bitmap "4", so the write-through types 0xAA become 0x33 and the
    // shareability goes from 0 to 2. In a disabled cache whose inner domain is not broadcast the
    // limit is 2, so 0x1FF leaves as 0x0FF.
    const Case cases[] = {
        {"cacheable read", true, Modelled, 0, NS | 0x2FF, 0, 1, 1, 1, 1, 0, NS | 0x2FF},
        {"device read", true, Modelled, 0, NS | 0x200, 0, 1, 1, 1, 1, 1, NS | 0x200},
        {"normal non-cacheable", true, Modelled, 0, NS | 0x233, 0, 1, 1, 1, 1, 1, NS | 0x233},
        {"maintenance of device memory", true, Modelled, 0, NS | CMO, 0, 1, 1, 1, 1, 0, NS | CMO},
        {"zero-size: non-shareable cacheable", false, Modelled, 0, NS | 0x0FF, 0, 1, 1, 1, 1, 1, NS | 0x0FF},
        {"zero-size: inner shareable cacheable", false, Modelled, 0, NS | 0x1FF, 0, 1, 1, 1, 1, 0, NS | 0x1FF},
        {"zero-size: system shareable", false, Modelled, 0, NS | 0x3FF, 0, 1, 1, 1, 1, 1, NS | 0x3FF},
        {"far atomic nc, broadcast", true, Modelled, 0, NS | 0x233, 2, 1, 1, 1, 1, 1, NS | 0x233},
        {"far atomic nc, atomic_ncdv off", true, Modelled, 0, NS | 0x233, 2, 1, 1, 1, 0, 0, NS | 0x233},
        {"far atomic nc, nothing broadcast", true, Modelled, 0, NS | 0x233, 2, 0, 0, 1, 1, 0, NS | 0x233},
        {"PCIe service request", true, Modelled, 0, NS | DBG | 0x2FF, 1, 1, 1, 1, 1, A, NS | DBG | 0x2FF},
        {"in reset", true, InReset, 0, NS | 0x2FF, 0, 1, 1, 1, 1, A, NS | 0x2FF},
        {"debug in reset", true, InReset, 0, NS | DBG | 0x2FF, 0, 1, 1, 1, 1, 0, NS | DBG | 0x2FF},
        {"promoted from port 1", true, Modelled, 1, NS | 0x0FF, 0, 1, 1, 1, 1, 0, NS | PROMOTED | 0x2FF},
        {"promotion mark cleared on port 0", true, Modelled, 0, NS | PROMOTED | 0x2FF, 0, 1, 1, 1, 1, 0, NS | 0x2FF},
        {"write-through squashed on port 2", true, Modelled, 2, NS | 0x0AA, 0, 1, 1, 1, 1, 1, NS | 0x233},
        {"maintenance not squashed", true, Modelled, 2, NS | CMO | 0x0AA, 0, 1, 1, 1, 1, 0, NS | CMO | 0x0AA},
        {"disabled: cacheable read", true, Disabled, 0, NS | 0x2FF, 0, 1, 1, 1, 1, 1, NS | 0x2FF},
        {"disabled: ish read, outer only", true, Disabled, 0, NS | 0x1FF, 0, 0, 1, 1, 1, 1, NS | 0x0FF},
        {"disabled: ish CMO, outer only", true, Disabled, 0, NS | CMO | 0x100, 0, 0, 1, 1, 1, 1, NS | CMO},
        {"disabled: ish CMO, not broadcast", true, Disabled, 0, NS | CMO | 0x100, 0, 0, 1, 0, 1, I, NS | CMO | 0x100},
        {"disabled: nsh CMO", true, Disabled, 0, NS | CMO, 0, 1, 1, 1, 1, 1, NS | CMO},
        {"not modelled: read", true, NotModelled, 0, NS | 0x2FF, 0, 1, 1, 1, 1, 1, NS | 0x2FF},
        {"not modelled: far atomic nc", true, NotModelled, 0, NS | 0x233, 2, 1, 1, 1, 0, 0, NS | 0x233},
        {"not modelled: tags, inner only domain", true, NotModelled, 0, NS | 0x1FF, 4, 0, 1, 1, 1, 0, NS | 0x1FF},
        {"not modelled: tags, broadcast", true, NotModelled, 0, NS | 0x1FF, 4, 1, 1, 1, 1, 1, NS | 0x1FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a bench of its own, because enabling, reset and the broadcast inputs are
        // state that would carry over to the next case. The two bitmaps are the same throughout
        // and act on ports 1 and 2 only, so cases on port 0 see neither.
        Rig rig(c.lines ? 4 : 0, 4,
                {{"bitmap_of_upstream_ports_that_treat_non_shared_as_shared", "2"},
                 {"squash_innerWTouterWT_to_non_cacheable_bitmap", "4"}},
                c.setup != NotModelled);
        rig.drive(c.inner, c.outer, c.cachemaint, c.atomic);
        // The second argument names the side that is switched off, here the non-secure one. All
        // requests in the table carry the non-secure flag, so the disabled cases do meet a
        // disabled cache.
        if (c.setup == Disabled)
            rig.peer.setEnabled(false, true);
        // Connected in every case but driven only for the reset ones. It is declared after the
        // bench, so it goes away before the cache does.
        mn::Signal reset;
        reset.connect(rig.cache->findPort("reset_in"));
        if (c.setup == InReset)
            reset.setValue(mn::Signal::Set);
        std::vector<std::string> traces;
        if (c.lines)
            rig.as<PVCache::StorageCache>().remap_trace = [&](const char* s, const std::string& t) {
                traces.push_back(std::string(s) + ": " + t);
            };
        pv::MemoryAttributes a;
        a.flags = c.flags;
        // The payload kind is kept apart from the flags word: the far atomic and tag cases set a
        // kind and still expect their flags back without an extra bit.
        a.setPayloadKind(c.kind);
        Question q(&a, 0x12345678, c.port, true);
        const uint32_t got = rig.cache->remap(int32_t(c.port), q);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(a.flags, c.flags_after) << std::hex << a.flags;
        // The reason text is compared for one outcome only, a request routed past an enabled and
        // modelled cache. It names the page and not the address: 0x12345678 is reported as
        // 0x12345000.
        if (c.lines && c.expected == 1 && c.setup == Modelled) {
            ASSERT_EQ(traces.size(), 1u);
            EXPECT_EQ(traces[0],
                      "REMAP_ROUTE: (cache state on and modelled) Txn with address 0x0000000012345000 routed to port 1");
        }
        if (c.lines && c.expected == I) {
            ASSERT_EQ(traces.size(), 1u);
            EXPECT_EQ(traces[0], "REMAP_IGNORE: CMO ignored at domain boundary.");
        }
    }
}

// Without the test hook the decision's reports go to the component's hidden routing sources, each
// to the source of its outcome and only while it is listened to.
TEST(PVCacheRouting, ReasonsReachTheHiddenRoutingSourcesListenedTo)
{
    // Collects the reason texts that one event source delivers. The callback is a static function,
    // so the object is handed over at registration and comes back as the self pointer; it has to
    // outlive the deliveries.
    struct Texts
    {
        static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
        {
            // The reason is a variable field: its bytes at the field's offset, their count in the two before.
            const uint8_t* at = record + c->GetFieldOffset(0);
            // The count is copied out with memcpy because nothing promises that a 16-bit value in
            // the record is aligned.
            uint16_t n = 0;
            std::memcpy(&n, at - 2, 2);
            // Going through c_str() cuts the text at its first zero byte, so a terminator counted
            // in the field's length does not spoil the comparison.
            static_cast<Texts*>(self)->got.push_back(std::string(at, at + n).c_str());
        }
        void listen(mn::EventSourceBase& source)
        {
            eventClass = source.CreateEventClass(1);
            eventClass->RegisterCallback(callback, this);
        }
        std::vector<std::string> got;
        Xolt::v1::EventClass* eventClass = nullptr;
    };
    Rig rig(4, 4, {}, true);
    rig.drive(true, true, true, true);
    pv::cache_trace_sources_t& sources = rig.as<PVCache::StorageCache>().trace_sources();
    // With the flags used below, kind 0 is a device read that is routed past the cache and kind 1
    // a request that is refused. One question can so be aimed at either of the two sources.
    auto ask = [&](uint32_t flags, uint32_t kind) {
        pv::MemoryAttributes a;
        a.flags = flags;
        a.setPayloadKind(kind);
        Question q(&a, 0x12345678, 0, true);
        return rig.cache->remap(0, q);
    };
    EXPECT_EQ(ask(NS | 0x200, 0), 1u) << "nobody listens: the decision is made all the same";
    Texts routes, aborts;
    routes.listen(sources.remap_route);
    EXPECT_EQ(ask(NS | 0x200, 0), 1u);
    EXPECT_EQ(ask(NS | 0x200, 1), cache::kRouteAbort) << "an abort while only routes are listened to";
    ASSERT_EQ(routes.got.size(), 1u);
    EXPECT_EQ(routes.got[0], "(cache state on and modelled) Txn with address 0x0000000012345000 routed to port 1");
    aborts.listen(sources.remap_abort);
    EXPECT_EQ(ask(NS | 0x200, 1), cache::kRouteAbort);
    ASSERT_EQ(aborts.got.size(), 1u);
    EXPECT_EQ(aborts.got[0], "pv::ServiceRequestNumber of the 'transaction_attributes' resulted in PVBUSMAPPER_ABORT");
    EXPECT_EQ(routes.got.size(), 1u);
}

TEST(PVCacheRouting, MastersReachMemoryPastTheCacheAndRevocationAsksAgain)
{
    // A zero-size cache with state modelling off passes requests to memory from the start, so the
    // first read already has to return the bytes written into the storage behind the bus.
    Rig rig(0, 0, {}, false);
    rig.drive(true, true, true);
    uint8_t* image = rig.memory->getWriteStorage(0x2000, nullptr);
    ASSERT_NE(image, nullptr);
    for (int i = 0; i < 8; ++i)
        image[i] = uint8_t(0xA0 + i);
    uint8_t out[8] = {};
    ASSERT_TRUE(rig.read(0x2000, NS | 0x1FF, out).isOK());
    EXPECT_EQ(out[0], 0xA0);
    EXPECT_EQ(out[7], 0xA7);
    // Counts the decisions caused by repeating a read whose route is already known. The number is
    // taken as a baseline and not assumed to be 0. Since before is subtracted again after the
    // switch, a greater difference means at least one decision more than that.
    const uint64_t before = rig.cache->routing_decisions();
    ASSERT_TRUE(rig.read(0x2000, NS | 0x1FF, out).isOK());
    const uint64_t cached = rig.cache->routing_decisions() - before;
    // Switching modelling on revokes every decision: the same access meets the decision again.
    rig.peer.setCacheStateModelled(true);
    EXPECT_TRUE(rig.peer.getCacheStateModelled());
    // The result of this read is left aside: what counts is that it reaches the routing decision
    // again.
    rig.read(0x2000, NS | 0x1FF, out);
    EXPECT_GT(rig.cache->routing_decisions() - before, cached);
    // And so does disabling the cache.
    const uint64_t now = rig.cache->routing_decisions();
    rig.peer.setEnabled(false, true);
    // The buffer still holds the right bytes from the earlier reads. Without clearing it, a read
    // that delivers nothing would pass the check on out[3].
    memset(out, 0, sizeof out);
    ASSERT_TRUE(rig.read(0x2000, NS | 0x1FF, out).isOK());
    EXPECT_GT(rig.cache->routing_decisions(), now);
    EXPECT_EQ(out[3], 0xA3) << "a disabled cache passes the read to memory";
    // In reset the master's access is refused.
    mn::Signal reset;
    reset.connect(rig.cache->findPort("reset_in"));
    reset.setValue(mn::Signal::Set);
    EXPECT_FALSE(rig.read(0x2000, NS | 0x1FF, out).isOK());
}


// Two lines of page 0x3000 held under one attribute word: a modelled, enabled decision for a
// transaction with other attributes reports the page, then each of its lines in entry order;
// maintenance, debug accesses, writes streaming past, the secure page and a disabled cache do not.
TEST(PVCacheRouting, APageHeldUnderOtherAttributesIsReported)
{
    Rig rig(4, 4, {});
    rig.drive(true, true, true);
    const uint32_t held = NS | 0x2FF;
    std::vector<uint32_t> entries;
    // The higher address is placed first. 0x3080 / 64 = 194 falls in set 2 and way 1 gives entry
    // 9; 0x3040 / 64 = 193 falls in set 1 and gives entry 5. Fill order and entry order therefore
    // differ, and the expected reports can tell them apart.
    for (uint64_t address : {0x3080ull, 0x3040ull}) {
        const uint32_t entry = rig.put(address, 1, 0x11);
        cache::request_t r;
        // The engine is told about the line separately, since put() writes only tag and data. The
        // range is inclusive, so its end is the start plus 63, and the space 1 matches the
        // non-secure flag in the attributes.
        r.range.lo = cache::make_ns_addr(address, 1);
        r.range.hi = r.range.lo + kLine - 1;
        r.attributes.flags = held;
        r.entry = entry;
        rig.cache->engine().record_installation(r, entry);
        entries.push_back(entry);
    }
    ASSERT_LT(entries[1], entries[0]) << "the lines are reported in entry order, not in fill order";
    pv::cache_trace_sources_t& sources = rig.cache->trace_sources();
    cache_test::FieldEvents pages, messages, lines;
    pages.listen(sources.mixed_attributes_page);
    messages.listen(sources.attributes_mismatch);
    lines.listen(sources.attributes_mismatch_line);
    auto tag = [&](uint32_t e) { return cache::gcache_engine::tag_value(rig.cache->engine().ram().tag(e)); };
    // Built from the entries in reverse, because the line filled second has the lower entry
    // number. Each event carries the line's address and its tag value.
    const std::vector<std::vector<uint64_t>> bothLines = {{0x3040, tag(entries[1])}, {0x3080, tag(entries[0])}};

    struct Case
    {
        const char* what;
        uint32_t flags;
        bool read;
        bool reported;
        uint32_t route;
    };
    // What is compared is the normalised attribute word, so 0x2BB passes for the held 0x2FF
    // although their allocation hints differ. Reporting does not depend on the route: the device
    // read goes past the cache and is reported, the type 6 write goes into it and is not. The
    // secure request has the same address but another space, in which no line is held.
    const Case cases[] = {
        {"the page's own attributes", held, true, false, 0},
        {"allocation hints widened: same word", NS | 0x2BB, true, false, 0},
        {"other memory types", NS | 0x2EE, true, true, 0},
        {"device read of the page", NS | 0x200, true, true, 1},
        {"read with inner and outer type 6", NS | 0x266, true, true, 0},
        {"write streaming past (inner and outer type 6)", NS | 0x266, false, false, 0},
        {"maintenance", NS | CMO | 0x200, true, false, 0},
        {"debug access", NS | DBG | 0x200, true, false, 1},
        {"the secure page has no lines", 0x2EE, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pages.events.clear();
        messages.events.clear();
        lines.events.clear();
        pv::MemoryAttributes a;
        a.flags = c.flags;
        // The address 0x3468 lies in the same page as the two lines but in neither of them, so the
        // check has to work on pages and not on the line that is asked for.
        Question q(&a, 0x3468, 0, c.read);
        EXPECT_EQ(rig.cache->remap(0, q), c.route);
        if (!c.reported) {
            EXPECT_TRUE(pages.events.empty());
            EXPECT_TRUE(messages.events.empty());
            EXPECT_TRUE(lines.events.empty());
            continue;
        }
        // The page is reported with bit 63 set on top of its address 0x3000, so the non-secure
        // page cannot be taken for the secure page at the same address.
        EXPECT_EQ(pages.events, (std::vector<std::vector<uint64_t>>{{0x8000000000003000ull, 1}}));
        EXPECT_EQ(messages.events, (std::vector<std::vector<uint64_t>>{
                                       {0x8000000000003000ull, c.flags, cache::normalised_attribute_word(held), 2, 1}}));
        EXPECT_EQ(lines.events, bothLines);
    }
    // The cache disabled for the non-secure side takes nothing and checks nothing.
    pages.events.clear();
    rig.peer.setEnabled(false, true);
    pv::MemoryAttributes a;
    a.flags = NS | 0x2EE;
    Question q(&a, 0x3468, 0, true);
    EXPECT_EQ(rig.cache->remap(0, q), 1u);
    EXPECT_TRUE(pages.events.empty());
}

// The bus map's events, in order.
struct BusMapEvents : pv::BusMapSingleton::Handler
{
    bool onBusMapEvent(int32_t kind, const char*) override
    {
        // Only the kind is kept; the order of the kinds is what the test compares.
        kinds.push_back(kind);
        return false;
    }
    std::vector<int32_t> kinds;
};

// Switching state modelling on asks the bus map for one new discovery, at the cache's next routing
// decision and only then; a cache that never switches, or switches again, asks for none.
TEST(PVCacheRouting, SwitchingModellingOnAsksForOneRediscovery)
{
    for (const bool lines : {true, false}) {
        SCOPED_TRACE(lines ? "storage cache" : "zero-size cache");
        Rig rig(lines ? 4 : 0, 4, {}, false);
        rig.drive(true, true, true);
        // Made after the bench, so what building and connecting the bench may cause on the bus map
        // is not recorded. No other registration is needed for it to receive the events.
        BusMapEvents events;
        auto decide = [&] {
            pv::MemoryAttributes a;
            a.flags = NS | 0x2FF;
            Question q(&a, 0x2000, 0, true);
            return rig.cache->remap(0, q);
        };
        EXPECT_EQ(decide(), 1u);
        EXPECT_TRUE(events.kinds.empty()) << "never switched";
        rig.peer.setCacheStateModelled(true);
        EXPECT_TRUE(events.kinds.empty()) << "the switch itself notifies nothing";
        // The same question that was answered 1 before the switch is now answered 0, in both kinds
        // of cache. The attributes are cacheable with shareability 2, which even a zero-size cache
        // takes into its model when both domains are broadcast.
        EXPECT_EQ(decide(), 0u);
        EXPECT_EQ(events.kinds, (std::vector<int32_t>{pv::Rebuild, pv::Discover, pv::DiscoveryDone, pv::MapReady}));
        // From here on nothing may arrive: neither the next decision nor switching on what is on
        // already starts another discovery.
        events.kinds.clear();
        decide();
        rig.peer.setCacheStateModelled(true);
        decide();
        EXPECT_TRUE(events.kinds.empty()) << "later decisions and a second switch-on notify nothing";
    }
}

// Writes back three dirty lines, two of which memory refuses. Each refusal must give one event and
// one pulse and leave its line in the cache, because it is the last copy of the data. The case is
// run against two kinds of memory, which differ in the error they answer with.
TEST(PVCacheImpreciseAbort, FailedWriteBacksFireAndPulseOncePerFailure)
{
    struct Case
    {
        bool busMemory; // else a memory answering DECODEABORT beyond its end
        const char* answer;
        uint64_t decerr;
    };
    for (const Case& c : {Case{true, "ABORT", 0}, Case{false, "DECODEABORT", 1}}) {
        SCOPED_TRACE(c.answer);
        // Declared before the bench, since the engine of the second case holds a pointer to this
        // port until the bench is gone.
        cache_test::engine_memory small;
        cache_test::engine_memory::port_t smallPort(&small, 0);
        Rig rig(4, 4, {});
        if (!c.busMemory)
            rig.cache->engine().set_downstream_port(0, &smallPort);
        rig.drive(true, true, true);
        cache_test::FieldEvents fired;
        fired.listen(rig.as<PVCache::StorageCache>().imprecise_abort_source());
        // The good address lies in set 1, the refused ones, 0x80080 and 0x820C0, in sets 2 and 3.
        // With their ways they occupy entries 4, 9 and 14, so a clean of the whole cache in entry
        // order meets refused1 before refused2, and the events are expected in that order.
        const uint64_t inside = 0x1040, refused1 = kMemorySize / 2 + 0x80, refused2 = kMemorySize / 2 + 0x20C0;
        const uint32_t e0 = rig.put(inside, 0, 0x5A);
        const uint32_t e1 = rig.put(refused1, 1, 0x11);
        const uint32_t e2 = rig.put(refused2, 2, 0x22);
        // Drops whatever was driven on the output while the bench was set up, so only the pulses
        // of the write-backs are compared.
        rig.probe.states.clear();
        testing::internal::CaptureStderr();
        rig.peer.clean_and_invalidate_all();
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_NE(diagnostics.find(std::string("failed (") + c.answer + "): the line is kept dirty"), std::string::npos)
            << diagnostics;
        // What memory took is gone from the cache; the refused lines stay, dirty.
        EXPECT_EQ(c.busMemory ? rig.memory->getWriteStorage(inside, nullptr)[0] : small.bytes(1)[inside], 0x5A);
        EXPECT_FALSE(rig.cache->engine().ram().tag(e0).valid());
        EXPECT_TRUE(rig.cache->engine().ram().tag(e1).valid());
        EXPECT_TRUE(rig.cache->engine().ram().tag(e2).valid());
        // ADDRESS, DOWNSTREAM_PORT_INDEX, NS, DECERR, PAS (non-secure).
        std::vector<std::vector<uint64_t>> expected;
        expected.push_back({refused1, 0, 1, c.decerr, 1});
        expected.push_back({refused2, 0, 1, c.decerr, 1});
        EXPECT_EQ(fired.events, expected);
        EXPECT_EQ(rig.as<PVCache::StorageCache>().imprecise_aborts(), expected.size());
        std::vector<mn::Signal::State> pulses;
        // A pulse is Set followed by Clear for each failure. Two failures must give four states;
        // an output that stayed high between them would give fewer and hide the second one from a
        // listener that counts edges.
        for (size_t i = 0; i < expected.size(); ++i) {
            pulses.push_back(mn::Signal::Set);
            pulses.push_back(mn::Signal::Clear);
        }
        EXPECT_EQ(rig.probe.states, pulses);
        // Reset leaves the output deasserted.
        rig.probe.states.clear();
        rig.as<PVCache::StorageCache>().simulationReset(0);
        EXPECT_EQ(rig.probe.states, (std::vector<mn::Signal::State>{mn::Signal::Clear}));
    }
}

// Each maintenance behaviour on one line of each kind (space, shareability, clean or dirty), issued
// in each space, under two broadcast settings: the line after, the write memory saw, the eviction
// event, the set/way state letter.
TEST(PVCacheMaintenance, EachBehaviourOnEachKindOfLine)
{
    // The order of the names carries meaning: the test takes everything up to InvalidateAll as
    // acting on the whole cache and everything from CleanAddr on as acting by address, with the
    // set/way operations between them. A new behaviour has to be put into its own group, and
    // kBehaviours has to stay last.
    enum Behaviour
    {
        CleanAll, CleanInvalidateAll, InvalidateAll, CleanSetWay, CleanInvalidateSetWay, InvalidateSetWay,
        CleanAddr, CleanInvalidateAddr, InvalidateAddr, InvalidateAddrIfClean, kBehaviours
    };
    cache_test::engine_memory below;
    cache_test::engine_memory::port_t belowPort(&below, 0);
    Rig rig(4, 4, {});
    rig.cache->engine().set_downstream_port(0, &belowPort);
    auto& cache = rig.as<PVCache::StorageCache>();
    cache_test::FieldEvents evictions, cleans, invalidates;
    evictions.listen(cache.eviction_source());
    cleans.listen(cache.clean_set_way_source());
    invalidates.listen(cache.inv_set_way_source());
    const uint64_t address = 0x1040; // set 1
    const uint32_t way = 2, entry = 1 * 4 + way;
    // Says whether a set/way operation issued in space a reaches a line of space e. An operation
    // reaches its own space, any of the spaces 0 to 3 also reaches non-secure lines (1), and space
    // 2 reaches all of 0 to 3. So space 3 reaches 3 and 1 but not 0. Nothing issued here reaches a
    // line of space 4.
    auto affects = [](uint32_t a, uint32_t e) { return e == a || (a == 2 && e <= 3) || (e == 1 && a <= 3); };
    uint32_t cases = 0;
    for (bool broadcast : {true, false}) {
        rig.drive(broadcast, broadcast, true);
        for (uint32_t b = 0; b < kBehaviours; ++b)
            for (uint32_t issued : {0u, 1u, 2u, 3u})
                for (uint32_t space : {0u, 1u, 3u, 4u})
                    for (uint32_t sh : {0u, 1u, 2u, 3u})
                        for (bool dirty : {false, true}) {
                            SCOPED_TRACE("behaviour " + std::to_string(b) + " issued " + std::to_string(issued) +
                                         " line space " + std::to_string(space) + " sh " + std::to_string(sh) +
                                         (dirty ? " dirty" : " clean") + (broadcast ? "" : " not broadcast"));
                            ++cases;
                            pv::MemoryAttributes a;
                            // The space number is spread over three flag bits: its lowest bit goes
                            // to bit 11, the next to bit 28 and the third to bit 29. Space 3 sets
                            // bits 11 and 28, space 4 only bit 29. The instruction flag is set on
                            // purpose, so that the check below can see it removed from the write.
                            a.flags = 0xFFu | (sh << 8) | pv::MemoryAttributes::kInstruction |
                                      ((space & 1u) << 11) | (((space >> 1) & 1u) << 28) | (((space >> 2) & 1u) << 29);
                            cache.engine().fill_entry(entry, dirty, true,
                                                      cache::tag_key_for(address, a.flags, a.flags, kLine - 1), a);
                            // The fill byte changes with each case and runs from 0x10 to 0xD7. A
                            // write that did not happen would leave the byte of an earlier case
                            // below and be noticed.
                            std::memset(cache.engine().ram().data(entry), int(0x10 + cases % 200), kLine);
                            below.log.clear();
                            evictions.events.clear();
                            cleans.events.clear();
                            invalidates.events.clear();
                            const pv::PASpace_t pas = pv::PASpace_t(issued);
                            testing::internal::CaptureStderr();
                            switch (b) {
                            case CleanAll: rig.peer.clean_all(); break;
                            case CleanInvalidateAll: rig.peer.clean_and_invalidate_all(); break;
                            case InvalidateAll: rig.peer.invalidate_all(); break;
                            case CleanSetWay: rig.peer.clean_by_set_way_by_pas(1, way, pas); break;
                            case CleanInvalidateSetWay: rig.peer.clean_and_invalidate_by_set_way_by_pas(1, way, pas); break;
                            case InvalidateSetWay: rig.peer.invalidate_by_set_way_by_pas(1, way, pas); break;
                            // The address operations are given an address 8 bytes into the line.
                            // They must act on the whole line, and the write below is expected at
                            // the line's start.
                            case CleanAddr: rig.peer.clean_by_addr_by_pas(address + 8, pas); break;
                            case CleanInvalidateAddr: rig.peer.clean_and_invalidate_by_addr_by_pas(address + 8, pas); break;
                            case InvalidateAddr: rig.peer.invalidate_by_addr_by_pas(address + 8, pas); break;
                            case InvalidateAddrIfClean: rig.peer.invalidate_by_addr_if_clean_by_pas(address + 8, pas); break;
                            }
                            testing::internal::GetCapturedStderr();

                            // The expectation, from the rules of each behaviour.
                            const bool whole = b <= InvalidateAll;
                            const bool byAddress = b >= CleanAddr;
                            // An operation on the whole cache is treated as if it were issued in
                            // space 2, so it reaches lines of spaces 0 to 3 whatever the issued
                            // value of the loop is, and leaves a line of space 4 alone.
                            const uint32_t a0 = whole ? 2 : issued;
                            // Operations by address look a line up by its tag, so the space has to
                            // match exactly: a secure operation by address does not reach a
                            // non-secure line, while the same operation by set and way does.
                            const bool hit = byAddress ? space == issued : affects(a0, space);
                            const bool clean = b == CleanAll || b == CleanSetWay || b == CleanAddr;
                            const bool cleanInvalidate =
                                b == CleanInvalidateAll || b == CleanInvalidateSetWay || b == CleanInvalidateAddr;
                            bool validAfter = true, dirtyAfter = dirty;
                            int writeOp = -1;
                            int evicted = -1; // 1 clean, 0 dirty
                            // Cleaning writes only a dirty line and leaves it valid. A
                            // non-shareable line goes down as WriteNoSnoop, shareability 1 and 2
                            // as WriteClean, and a line of shareability 3 is left untouched.
                            if (hit && clean && dirty && sh != 3) {
                                writeOp = sh == 0 ? ACE::WriteNoSnoop : ACE::WriteClean;
                                dirtyAfter = false;
                            }
                            // This removes a clean line as well and reports an eviction for both
                            // kinds, but only the dirty one causes a write. Lines of shareability
                            // 3 stay in the cache, dirty or not.
                            if (hit && cleanInvalidate && sh != 3) {
                                validAfter = false;
                                dirtyAfter = false;
                                evicted = dirty ? 0 : 1;
                                if (dirty)
                                    writeOp = sh == 0 ? ACE::WriteNoSnoop : ACE::WriteBack;
                            }
                            if (hit && (b == InvalidateAll || b == InvalidateSetWay || b == InvalidateAddr ||
                                        (b == InvalidateAddrIfClean && !dirty))) {
                                // A plain invalidation takes any shareability, including 3, and
                                // produces neither a write nor an eviction event, so dirty data is
                                // dropped. InvalidateAddrIfClean leaves a dirty line as it is.
                                validAfter = false;
                                dirtyAfter = false;
                            }
                            // Not broadcast: shareable writes leave as WriteNoSnoop, non-shareable.
                            const bool translated = writeOp >= 0 && (sh == 0 || !broadcast);
                            if (translated)
                                writeOp = ACE::WriteNoSnoop;

                            const cache::tag_entry_t& t = cache.engine().ram().tag(entry);
                            EXPECT_EQ(t.valid(), validAfter);
                            if (validAfter) {
                                // Compared only while the line is valid, because the dirty bit of
                                // an invalid tag has no meaning here.
                                EXPECT_EQ((t.tag & cache::kTagDirty) != 0, dirtyAfter);
                            }
                            if (writeOp < 0) {
                                EXPECT_TRUE(below.log.empty());
                            } else {
                                // Exactly one write is allowed per case. The assertion also
                                // protects the access to the first log entry.
                                ASSERT_EQ(below.log.size(), 1u);
                                const cache_test::below_entry_t& w = below.log[0];
                                EXPECT_FALSE(w.read);
                                EXPECT_EQ(w.operation, ACE::ace_operation_t(writeOp));
                                EXPECT_EQ(w.address, address);
                                EXPECT_EQ(w.space, space);
                                EXPECT_EQ(w.bytes, kLine);
                                const uint32_t f = w.attributes.flags;
                                EXPECT_TRUE(f & (1u << 10)) << "privileged";
                                EXPECT_FALSE(f & (1u << 12)) << "data, not instruction";
                                EXPECT_TRUE(f & (1u << 25)) << "carries the line's tags";
                                // A translated write has lost its shareability and leaves with 0.
                                // Any other write has to carry the line's own value.
                                EXPECT_EQ((f >> 8) & 3u, translated ? 0u : sh);
                                EXPECT_EQ(below.bytes(space)[address], uint8_t(0x10 + cases % 200));
                            }
                            if (evicted < 0) {
                                EXPECT_TRUE(evictions.events.empty());
                            } else {
                                EXPECT_EQ(evictions.events,
                                          (std::vector<std::vector<uint64_t>>{
                                              {entry, space & 1u, address, uint64_t(evicted), space}}));
                            }
                            const bool setWay = b == CleanSetWay || b == CleanInvalidateSetWay;
                            // The letter describes the line. When the operation did not reach it,
                            // 'D' or 'C' says whether it is dirty. When it did, 'I' stands for a
                            // clean-and-invalidate that removed the line; in the remaining cases
                            // 'x' marks a line that was dirty before and 'X' one that was clean.
                            if (setWay || b == InvalidateSetWay) {
                                char letter;
                                if (!hit)
                                    letter = dirty ? 'D' : 'C';
                                else if (b == InvalidateSetWay)
                                    letter = dirty ? 'x' : 'X';
                                else
                                    letter = !validAfter ? 'I' : (dirty ? 'x' : 'X');
                                const std::vector<std::vector<uint64_t>> expected{
                                    {entry, issued == 1 || issued == 3, uint64_t(letter), issued}};
                                // Cleaning and clean-and-invalidate share one source, the pure
                                // invalidation has the other. The next check makes sure that the
                                // other source stayed silent.
                                EXPECT_EQ(setWay ? cleans.events : invalidates.events, expected);
                                EXPECT_TRUE((setWay ? invalidates.events : cleans.events).empty());
                            } else {
                                EXPECT_TRUE(cleans.events.empty() && invalidates.events.empty());
                            }
                            // A line that survived is removed directly, without a write-back, so
                            // the next case fills an empty entry and starts with no trace of this
                            // one.
                            if (cache.engine().ram().tag(entry).valid())
                                cache.engine().invalidate_entry(entry);
                        }
    }
    EXPECT_GT(cache.pv_stats().clean_set_way, 0u);
    EXPECT_GT(cache.pv_stats().invalidate_all, 0u);
}

TEST(PVCacheDvm, DownstreamPassOnFollowsTheBroadcastDomain)
{
    struct Case
    {
        bool inner, outer, asIsh;
        int32_t domain;
        bool downstreamKept;
    };
    // Domain 0 goes downstream when the inner domain is broadcast, or when only the outer one is
    // and the parameter has downstream count as inner shareable. Domain 1 goes downstream when the
    // outer domain is broadcast. With neither broadcast the message stays above.
    const Case cases[] = {
        {false, true, false, 0, false}, {false, true, false, 1, true}, {false, true, true, 0, true},
        {true, true, false, 0, true},   {false, false, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.domain) + (c.inner ? " inner" : "") + (c.outer ? " outer" : ""));
        PVCache::construction_args_t a;
        a.sets = 2;
        a.ways = 2;
        a.line_length = kLine;
        std::unique_ptr<pv::CacheBaseCore> made(PVCache::make_cache(
            "top.l1", nullptr, a, {{"for_dvm_consider_downstream_as_ish", c.asIsh ? "true" : "false"}}));
        auto& cache = dynamic_cast<PVCache::StorageCache&>(*made);
        // The broadcast state is set on the object directly. No signals, memory or masters are
        // connected, because handleMessage and the resulting mask are all that is looked at.
        cache.broadcast().set_inner(c.inner ? mn::Signal::Set : mn::Signal::Clear);
        cache.broadcast().set_outer(c.outer ? mn::Signal::Set : mn::Signal::Clear);
        DVM::Sync message;
        message.domain = c.domain;
        EXPECT_EQ(cache.handleMessage(nullptr, 1, &message), DVM::ok);
        // The upper 16 bits of the mask stand for the downstream ports and the lower 16 for the
        // upstream ones. A message held back from downstream therefore leaves 0x0000FFFF.
        EXPECT_EQ(cache.sendMask >> 16, c.downstreamKept ? 0xFFFFu : 0u) << std::hex << cache.sendMask;
        EXPECT_EQ(cache.sendMask & 0xFFFFu, 0xFFFFu) << "upstream ports keep the message";
    }
}

// Makes the sending master an end point for DVM messages and accepts whatever it is sent. The
// index is masked to stay inside the four counters.
struct DvmInbox : pv::dvm_handler_if
{
    bool handleDVMMessage(int32_t index, DVM::Message*) override
    {
        ++received[index & 3];
        return true;
    }
    int received[4] = {};
};

// Instruction-cache invalidations sent by a master through the bus DVM nodes reach the lines of the
// spaces their security state names; dirty data is dropped with the warning of its kind.
TEST(PVCacheDvm, InstructionCacheInvalidationsReachTheLines)
{
    struct Case
    {
        const char* what;
        // A function and not a message, because the table is run twice, once with clean and once
        // with dirty lines, and each run gets a new message of its own.
        std::function<std::unique_ptr<DVM::Message>()> make;
        uint32_t invalidated; // bit s: the line of space s (0 secure, 1 ns, 2 root, 3 realm, 4 system agent)
        const char* text;     // the verbosity-2 header, or none
    };
    // Returns a maker for one message. The address is filled in every time, but
    // physicalAddressValid decides whether it counts: with it the message aims at the line at
    // 0x2000, without it at the whole cache.
    auto physical = [](int32_t security, bool withAddress) {
        return [=] {
            std::unique_ptr<DVM::PhysicalInstructionCacheInvalidate> m(new DVM::PhysicalInstructionCacheInvalidate());
            m->security = security;
            m->physicalAddressValid = withAddress;
            m->physicalAddress = 0x2000;
            return std::unique_ptr<DVM::Message>(std::move(m));
        };
    };
    auto virt = [](int32_t regime, int32_t security, bool asid) {
        return [=] {
            std::unique_ptr<DVM::VirtualInstructionCacheInvalidate> m(new DVM::VirtualInstructionCacheInvalidate());
            m->regime = regime;
            m->security = security;
            m->asidValid = asid;
            return std::unique_ptr<DVM::Message>(std::move(m));
        };
    };
    // Read the masks bit by bit: 0x0F is spaces 0 to 3, 0x03 secure and non-secure, 0x0A
    // non-secure and realm. A null text means that nothing may be printed even when dirty lines
    // are dropped. The line of space 4 has bit 4, which is set in no mask, so it must survive each
    // message.
    const Case cases[] = {
        {"PA s", physical(2, true), 0x01, "IC IVAU/ICIMVAU (secure) received that hits dirty lines"},
        {"PA s+ns", physical(0, true), 0x02, "IC IVAU/ICIMVAU (non-secure) received that hits dirty lines"},
        {"PA realm", physical(4, true), 0x08, "IC IVAU/ICIMVAU (realm) received that hits dirty lines"},
        {"PA root", physical(5, true), 0x04, "IC IVAU/ICIMAU (root) received that hits dirty lines"},
        {"PA security 7", physical(7, true), 0x02, nullptr},
        {"all, ns", physical(3, false), 0x02, nullptr},
        {"all, s", physical(2, false), 0x03, nullptr},
        {"all, root", physical(5, false), 0x0F, nullptr},
        {"ICIALLUIS s+ns", virt(0, 0, false), 0x0F,
         "VirtualInstructionCacheInvalidate (ICIALLUIS) received and hit dirty lines"},
        {"ICIALLUIS realm", virt(0, 4, false), 0x0A,
         "VirtualInstructionCacheInvalidate (ICIALLUIS) received and hit dirty lines"},
        {"guest s", virt(2, 2, false), 0x0F, "VirtualInstructionCacheInvalidate Secure by ASID and VA hit dirty lines"},
        {"guest ns all", virt(2, 3, false), 0x02, "VirtualInstructionCacheInvalidate GuestOS All and hit dirty lines"},
        {"guest ns by VA", virt(2, 3, true), 0x02, "VirtualInstructionCacheInvalidate GuestOS by VA and hit dirty lines"},
        {"hyp", virt(3, 2, false), 0x02, "VirtualInstructionCacheInvalidate GuestOS by VA and hit dirty lines"},
        {"hyp+guest root", virt(0, 5, false), 0, nullptr},
        {"monitor", virt(4, 0, false), 0, nullptr},
        {"sync", [] { return std::unique_ptr<DVM::Message>(new DVM::Sync()); }, 0, nullptr},
    };
    for (bool dirty : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (dirty ? " dirty" : " clean"));
            Rig rig(4, 4, {});
            DvmInbox inbox;
            pv::pvbusmaster_t sender;
            sender.initWithDVMHandler(1, "d", &rig.owner, nullptr, &inbox);
            sender.connect(rig.cache->findPortIndexed("upstream", 1));
            // The cache is reset before the master looks for its DVM nodes, and the lines are
            // placed only after that, so neither step can take them away.
            rig.as<PVCache::StorageCache>().controlPort().reset(0);
            sender.discoverDVMNodes();
            // One line at 0x2000 in each of spaces 0-4, each in its own way of set 0.
            uint32_t entries[5];
            // The same address is held once per space, so a message that mixes up the spaces
            // removes the wrong entry and is caught. The flag bits for the space are 11, 28 and
            // 29.
            for (uint32_t space = 0; space < 5; ++space) {
                pv::MemoryAttributes a;
                a.flags = 0xFFu | 0x200u | ((space & 1u) << 11) | (((space >> 1) & 1u) << 28) |
                          (((space >> 2) & 1u) << 29);
                entries[space] = space < 4 ? space : 4 + 0; // set 0 has 4 ways; space 4 goes to set 1
                const uint64_t at = space < 4 ? 0x2000 : 0x2040;
                rig.cache->engine().fill_entry(entries[space], dirty, true,
                                               cache::tag_key_for(at, a.flags, a.flags, kLine - 1), a);
            }
            const std::unique_ptr<DVM::Message> message = c.make();
            // The level is raised just for the message, and the capture starts after it, so the
            // text holds only what the invalidation printed.
            VerbosityScope v(2);
            testing::internal::CaptureStderr();
            EXPECT_TRUE(sender.sendDVMMessage(message.get()));
            const std::string text = testing::internal::GetCapturedStderr();
            for (uint32_t space = 0; space < 5; ++space)
                EXPECT_EQ(rig.cache->engine().ram().tag(entries[space]).valid(), ((c.invalidated >> space) & 1u) == 0)
                    << "space " << space;
            if (dirty && c.text != nullptr) {
                // Only the start of the text is compared, the instance name and the header line.
                // What follows it, such as a list of the lines, is left open.
                EXPECT_EQ(text.rfind(std::string("top.l1: ") + c.text + "\n", 0), 0u) << text;
            } else {
                EXPECT_EQ(text, "");
            }
        }
}

TEST(PVCacheDvm, LocalProcessingSwitch)
{
    PVCache::construction_args_t a;
    a.sets = 4;
    a.ways = 4;
    a.line_length = kLine;
    // Local processing starts switched off by the construction argument. The test then flips it
    // both ways through the maintenance port, sending the same message after each change.
    a.ignore_local_dvm_messages = true;
    std::unique_ptr<pv::CacheBaseCore> made(PVCache::make_cache("top.l1", nullptr, a, {}));
    auto& cache = dynamic_cast<PVCache::StorageCache&>(*made);
    pv::PVCacheMaintenance peer;
    peer.connect(cache.findPort("maintenance"));
    pv::MemoryAttributes attrs;
    attrs.flags = 0x2FF | NS;
    // Puts a clean line for 0x2000 into entry 0, which is set 0, way 0. It has to be called again
    // after each message that removed the line.
    auto fill = [&] {
        cache.engine().fill_entry(0, false, true, cache::tag_key_for(0x2000, attrs.flags, attrs.flags, kLine - 1),
                                  attrs);
    };
    DVM::PhysicalInstructionCacheInvalidate m(pv::PASpace_t(1), 0x2000);
    fill();
    cache.handleMessage(nullptr, 1, &m);
    EXPECT_TRUE(cache.engine().ram().tag(0).valid()) << "ignored";
    peer.enableLocalDVMMessageProcessing(true);
    cache.handleMessage(nullptr, 1, &m);
    EXPECT_FALSE(cache.engine().ram().tag(0).valid());
    peer.enableLocalDVMMessageProcessing(false);
    fill();
    cache.handleMessage(nullptr, 1, &m);
    EXPECT_TRUE(cache.engine().ram().tag(0).valid());
    // In reset nothing is touched and the answer is 2.
    peer.enableLocalDVMMessageProcessing(true);
    mn::Signal reset;
    reset.connect(cache.findPort("reset_in"));
    // Local processing was switched on just before, so if the line survives now, reset is the
    // reason and not the switch. The mask of 0 also means that the message is passed on to no port
    // on either side.
    reset.setValue(mn::Signal::Set);
    EXPECT_EQ(cache.handleMessage(nullptr, 1, &m), DVM::error);
    EXPECT_EQ(cache.sendMask, 0u);
    EXPECT_TRUE(cache.engine().ram().tag(0).valid());
}

// The reset pins and the simulation reset of a cache holding a dirty line and a reservation.
TEST(PVCacheReset, ReleaseClearsUnlessDisabledAndSimulationResetAlwaysClears)
{
    struct Case
    {
        const char* what;
        bool ramClearDisabled;
        bool simulationReset; // else reset_in asserted then released
        bool lineKept;
    };
    const Case cases[] = {
        {"release", false, false, false},
        {"release, clear disabled", true, false, true},
        {"simulation reset", false, true, false},
        {"simulation reset, clear disabled", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(4, 4, {});
        auto& cache = rig.as<PVCache::StorageCache>();
        mn::Signal reset, ramClear;
        reset.connect(cache.findPort("reset_in"));
        ramClear.connect(cache.findPort("ram_clear_on_reset_disable"));
        ramClear.setValue(c.ramClearDisabled ? mn::Signal::Set : mn::Signal::Clear);
        const uint32_t e = rig.put(0x1040, 1, 0x6B);
        // A reservation is written straight into the monitor's state, along with a generator value
        // that differs from the one expected after a reset. Both have to be gone at the end in
        // each of the cases, also where the line is kept.
        cache::shadow_monitor_t& m = cache.engine().reservations();
        m.active = 1;
        m.entry[0] = e;
        m.generator = 42;
        rig.probe.states.clear();
        // The text about dirty lines lost in a reset is expected at level 2.
        VerbosityScope v(2);
        testing::internal::CaptureStderr();
        if (c.simulationReset) {
            cache.controlPort().reset(0);
        } else {
            // Asserting the pin only enters the reset state; the lines go on the release. The pin
            // is then asserted a second time while it is already high, which must not disturb the
            // single release that follows.
            reset.setValue(mn::Signal::Set);
            EXPECT_TRUE(cache.reset_state().in_reset);
            EXPECT_TRUE(cache.engine().ram().tag(e).valid()) << "lines go when reset is released";
            reset.setValue(mn::Signal::Set);
            reset.setValue(mn::Signal::Clear);
            EXPECT_FALSE(cache.reset_state().in_reset);
        }
        const std::string text = testing::internal::GetCapturedStderr();
        const cache::tag_entry_t& t = cache.engine().ram().tag(e);
        EXPECT_EQ(t.valid(), c.lineKept);
        // A kept line has to be complete: still dirty and with its data, since memory does not
        // have these bytes. No text may appear then, because nothing was lost.
        if (c.lineKept) {
            EXPECT_TRUE(t.tag & cache::kTagDirty);
            EXPECT_EQ(cache.engine().ram().data(e)[5], 0x6B);
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find("top.l1: Reset received whilst dirty lines exist in the cache."), std::string::npos)
                << text;
            EXPECT_NE(text.find("  Total : 1"), std::string::npos) << text;
        }
        EXPECT_EQ(m.active, 0u) << "no reservation survives an engine reset";
        EXPECT_EQ(m.generator, 0x1234ABCD330Eull);
        // The simulation reset drives the error output low once. The reset pin does not touch that
        // output, so nothing is recorded for it.
        EXPECT_EQ(rig.probe.states, c.simulationReset ? std::vector<mn::Signal::State>{mn::Signal::Clear}
                                                      : std::vector<mn::Signal::State>{});
    }
}

TEST(PVCacheConstruction, SizeOverrideWaitsForNoRequest)
{
    Rig rig(4, 4, {});
    cache::gcache_engine& e = rig.cache->engine();
    // Marks entry 5 as used by a request. Changing the size would renumber the entries beneath
    // that request, so the override has to be refused with a text and the old 4 x 4 shape kept.
    e.hazard_checker().set_entry_busy(5, ACE::ReadShared);
    testing::internal::CaptureStderr();
    rig.peer.cacheSizeOverride(kLine, 8, 2);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "top.l1: cache size override: entry 5 is in use by a request; the cache keeps its size\n");
    EXPECT_EQ(e.geometry().sets, 4u);
    EXPECT_EQ(e.geometry().ways, 4u);
    e.hazard_checker().clear_entry_busy(5, ACE::ReadShared);
    // The same call succeeds once the entry is free. The new shape of 8 sets and 2 ways has 16
    // entries like the old one, so the sets and ways are checked and not the total alone.
    rig.peer.cacheSizeOverride(kLine, 8, 2);
    EXPECT_EQ(e.geometry().sets, 8u);
    EXPECT_EQ(e.geometry().ways, 2u);
    EXPECT_EQ(e.ram().real_entries(), 16u);
}

// Shareable requests are served from the cache's lines: a shareable read fills its line and the
// next one hits it, a preload finds it held, nothing is named on the error stream; debug accesses
// and everything routed past the cache still work.
TEST(PVCacheRouting, ShareableRequestsAreServedFromLines)
{
    Rig rig(4, 4, {});
    rig.drive(true, true, true);
    rig.cache->controlPort().reset(0);
    // The pointer starts at 0x3000, so image[0x40] and image[0x80] are the first bytes of the next
    // two lines, at 0x3040 and 0x3080. Different bytes show which line an answer came from.
    uint8_t* image = rig.memory->getWriteStorage(0x3000, nullptr);
    image[0] = 0x77;
    image[0x40] = 0x55;
    uint8_t out[8] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.read(0x3000, NS | 0x2FF, out), pv::Tx_Result::OK) << "cacheable: into the model";
    EXPECT_EQ(out[0], 0x77);
    EXPECT_EQ(rig.read(0x3040, NS | 0x2FF, out), pv::Tx_Result::OK);
    EXPECT_EQ(out[0], 0x55);
    EXPECT_TRUE(rig.cache->engine().holds_line(cache::make_ns_addr(0x3000, 1)));
    EXPECT_TRUE(rig.cache->engine().holds_line(cache::make_ns_addr(0x3040, 1)));
    pv::MemoryAttributes a;
    a.flags = NS | 0x2FF;
    uint64_t user = 0;
    EXPECT_EQ(rig.peer.preload(a, 0x3000, false, user), pv::Tx_Result::OK) << "the line is held";
    image[0x80] = 0x66;
    EXPECT_TRUE(rig.read(0x3080, NS | 0xFF, out).isOK()) << "non-shareable: served from a line";
    EXPECT_EQ(out[0], 0x66);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "") << text;
    const cache::stats_t& s = rig.cache->engine().stats();
    EXPECT_EQ(s.read_once, 2u);
    // Three misses for the lines at 0x3000, 0x3040 and 0x3080. The preload of 0x3000 is counted
    // under its own name and adds no miss, because the first read already brought that line in.
    EXPECT_EQ(s.read_misses, 3u) << "each line filled once";
    EXPECT_EQ(s.preload_read_once, 1u);
    EXPECT_EQ(s.read_no_snoop, 1u);
    EXPECT_TRUE(rig.read(0x3000, NS | 0x200, out).isOK()) << "device memory passes the cache";
    EXPECT_EQ(out[0], 0x77);
    // The buffer holds 0x77 from the read before, so it is cleared to make sure that the debug
    // read itself delivers the byte.
    out[0] = 0;
    EXPECT_TRUE(rig.read(0x3000, NS | DBG | 0x2FF, out).isOK()) << "a debugger still reads through it";
    EXPECT_EQ(out[0], 0x77);
}

// Seeded non-shareable reads and writes of 1 to 64 bytes (misaligned, line-crossing) through a
// zero-size cache and through a storing cache disabled for the requests' side: every read returns
// what a flat model of memory holds and the final memory image is the model's.
TEST(PVCacheEntry, ReadsAndWritesPassBelowUncached)
{
    for (const bool zeroSize : {true, false}) {
        SCOPED_TRACE(zeroSize ? "zero-size cache" : "disabled storing cache");
        Rig rig(zeroSize ? 0 : 4, zeroSize ? 0 : 4, {});
        rig.cache->controlPort().reset(0);
        if (!zeroSize) {
            // Both security sides are switched off, although the requests below are all
            // non-secure.
            rig.cache->setEnabled(false, 0);
            rig.cache->setEnabled(false, 1);
        }
        constexpr uint64_t base = 0x4000, span = 0x800;
        // The seed is fixed, so a failure at step i comes back at the same step in the next run.
        std::mt19937 rng(63);
        std::vector<uint8_t> model(span);
        uint8_t* image = rig.memory->getWriteStorage(base, nullptr);
        for (uint64_t i = 0; i < span; ++i)
            image[i] = model[i] = uint8_t(rng());
        for (int i = 0; i < 600; ++i) {
            const uint32_t bytes = 1 + rng() % 64;
            // The offset is at most span - bytes - 1, so an access ends inside the region and
            // inside the model. With bytes at 64 and a span of 2048 the divisor stays far from 0.
            const uint64_t offset = rng() % (span - bytes);
            const bool write = (rng() & 1) != 0;
            pv::MemoryAttributes a;
            a.flags = NS | 0xFF;
            pv::access_head_t head;
            pv::transaction_context_t context;
            std::vector<uint8_t> data(bytes), responses(bytes, 0);
            context.data = data.data();
            context.beats = bytes;
            context.response = responses.data();
            // Beats of one byte allow any length and any alignment. The number of beats is then
            // the number of bytes, and there is one response per beat.
            context.log2BeatSize = 0;
            if (write) {
                for (uint8_t& b : data)
                    b = uint8_t(rng());
                ASSERT_TRUE(rig.master.write(&a, &head, base + offset, context).isOK()) << i;
                // The model follows only a write that was reported as good; a refused one has
                // already ended the test in the line above.
                std::memcpy(&model[offset], data.data(), bytes);
            } else {
                ASSERT_TRUE(rig.master.read(&a, &head, base + offset, &context).isOK()) << i;
                ASSERT_EQ(0, std::memcmp(data.data(), &model[offset], bytes)) << i << " at " << offset;
            }
        }
        EXPECT_EQ(0, std::memcmp(rig.memory->getWriteStorage(base, nullptr), model.data(), span));
    }
}

// Far atomics to device and non-cacheable memory that the broadcast settings keep at this cache are
// carried out at its boundary by a read and a write below: the old value comes back and memory holds
// the sum; each is counted as served below.
TEST(PVCacheEntry, FarAtomicsToNonCacheableMemoryAreCarriedOutBelow)
{
    Rig rig(4, 4, {});
    // The last argument switches atomic_ncdv off. That keeps atomics to device and non-cacheable
    // memory at this cache, although both domains are broadcast.
    rig.drive(true, true, true, false);
    rig.cache->controlPort().reset(0);
    pv::BusMasterImpl cpu("top.cpu.pvbusmaster", nullptr);
    cpu.pvbus_m.connect(rig.cache->findPortIndexed("upstream", 1));
    std::mt19937 rng(6363);
    uint64_t address = 0x5000;
    uint32_t done = 0;
    for (const uint32_t flags : {NS | 0x00u, NS | 0x200u, NS | 0x22u, NS | 0x222u}) {
        for (const uint32_t size : {1u, 2u, 4u, 8u}) {
            SCOPED_TRACE(testing::Message() << "attributes 0x" << std::hex << flags << std::dec << " size " << size);
            // The address moves on before it is used, so the 16 combinations work on separate
            // places from 0x5010 to 0x5100 and none sees the result of another.
            address += 0x10;
            uint8_t* at = rig.memory->getWriteStorage(address, nullptr);
            uint8_t before[8], operand[8], after[8];
            for (uint32_t i = 0; i < 8; ++i) {
                before[i] = uint8_t(rng());
                operand[i] = uint8_t(rng());
            }
            std::memcpy(at, before, 8);
            // Little-endian sum of `size` bytes; the bytes after them untouched.
            std::memcpy(after, before, 8);
            // Adds byte by byte from the lowest one: 0xFF + 0x01 gives 0x100, so the byte becomes
            // 0x00 and 1 is carried on. The carry out of the last byte is dropped, so the sum
            // wraps at the operand's size and must not spill into the bytes after it.
            unsigned carry = 0;
            for (uint32_t i = 0; i < size; ++i) {
                const unsigned v = unsigned(before[i]) + operand[i] + carry;
                after[i] = uint8_t(v);
                carry = v >> 8;
            }
            far_atomic::far_atomic_request_t request(far_atomic::atomic_add, false, true, operand, uint8_t(size), 0);
            pv::MemoryAttributes a;
            a.flags = flags;
            a.setPayloadKind(pv::PayloadFarAtomic);
            cpu.channelMaster().userPayloadAccess(sizeof request, &request, a, address, nullptr, 0);
            ASSERT_TRUE(request.handled()) << "answered by the cache";
            EXPECT_TRUE(request.get_result().isOK());
            EXPECT_EQ(0, std::memcmp(request.oldValue, before, size)) << "the old value";
            EXPECT_EQ(0, std::memcmp(at, after, 8)) << "memory after";
            ++done;
        }
    }
    EXPECT_EQ(rig.cache->engine().stats().far_atomic_access, done) << "each one carried out at the boundary";
}

// The event a far atomic carried out at the boundary raises, field by field: the 8-byte
// compare-and-swap that matches and the one that does not, and the two failures below (memory that
// refuses the read, memory that takes the read and refuses the write).
TEST(PVCacheEntry, FarAtomicsAtTheBoundaryAreTracedWithTheirValues)
{
    Rig rig(4, 4, {});
    rig.drive(true, true, true, false);
    rig.cache->controlPort().reset(0);
    // The source is found by name in the component's trace list, as a listener outside the cache
    // would do it, and checked before the recorder binds to it.
    Xolt::v1::TraceSource* source =
        rig.cache->debug_adapter().getComponentTrace().GetTraceSourceByName("ATOMIC_SLAVE_ACCESS");
    ASSERT_NE(source, nullptr);
    bus_test::TraceRecorder events(*source);
    const uint8_t old[8] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
    pv::BusMasterImpl cpu("top.cpu.pvbusmaster", nullptr);
    cpu.pvbus_m.connect(rig.cache->findPortIndexed("upstream", 1));
    constexpr uint64_t writeRefused = 0x7000;
    std::memcpy(rig.memory->getWriteStorage(writeRefused, nullptr), old, 8);
    // Reads of this 4 KiB page still work, only writes are refused. The old value is stored
    // beforehand, while the page is still open.
    rig.memoryControl.setAccess(writeRefused, writeRefused + 0xFFF, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_ABORT);

    // Differs from the stored value in the first byte alone, so a comparison that looks at less
    // than the whole 8 bytes could take it for a match.
    const uint8_t other[8] = {0xEE, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
    const uint8_t swap[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
    using bytes = std::vector<uint8_t>;
    struct Case
    {
        const char* what;
        uint64_t address;
        const uint8_t* compare;
        uint32_t result;       // ACCESS_RESULT
        bytes stored, memory;  // STORE_VALUE, memory after
    };
    // A compare that fails still stores: the old value is written back and reported as
    // STORE_VALUE. When the write is refused, the event shows the swap value that was to be stored
    // while memory keeps the old one. When the read is refused, there is nothing to compare with
    // and both lists stay empty.
    const Case cases[] = {
        {"match", 0x6000, old, 0, bytes(swap, swap + 8), bytes(swap, swap + 8)},
        {"no match", 0x6040, other, 0, bytes(old, old + 8), bytes(old, old + 8)},
        {"write refused", writeRefused, old, 2, bytes(swap, swap + 8), bytes(old, old + 8)},
        {"read refused", kMemorySize / 2 + 0x100, old, 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool readable = c.address < kMemorySize / 2;
        if (readable && c.address != writeRefused)
            std::memcpy(rig.memory->getWriteStorage(c.address, nullptr), old, 8);
        uint8_t operand[16];
        // The operand of a compare-and-swap is twice the access size: the 8 bytes to compare with
        // come first, the 8 bytes to store after them. The size passed to the request is still 8.
        std::memcpy(operand, c.compare, 8);
        std::memcpy(operand + 8, swap, 8);
        far_atomic::far_atomic_request_t request(far_atomic::atomic_compare_and_swap, false, true, operand, 8, 0);
        pv::MemoryAttributes a;
        a.flags = NS | 0x22;
        a.masterId = 9;
        a.setPayloadKind(pv::PayloadFarAtomic);
        const size_t before = events.events.size();
        cpu.channelMaster().userPayloadAccess(sizeof request, &request, a, c.address, nullptr, 0);
        ASSERT_TRUE(request.handled());
        EXPECT_EQ(request.get_result().isOK(), c.result == 0);
        // Each access must add exactly one event, also when it fails halfway. The check comes
        // before back(), so an old event cannot be read by mistake.
        ASSERT_EQ(events.events.size(), before + 1);
        const bus_test::TraceRecorder::Event& e = events.events.back();
        EXPECT_EQ(e.u(0), 9u) << "MASTER";
        EXPECT_EQ(e.u(1), c.address) << "PADDR";
        EXPECT_EQ(e.u(2), 1u) << "NS";
        EXPECT_EQ(e.u(3), uint64_t(far_atomic::atomic_compare_and_swap)) << "OPERATION";
        EXPECT_EQ(e.u(4), c.result) << "ACCESS_RESULT";
        EXPECT_EQ(e.fields[5], bytes(swap, swap + 8)) << "OPERAND_VALUE: the swap value";
        EXPECT_EQ(e.fields[6], bytes(c.compare, c.compare + 8)) << "COMPARE_VALUE";
        EXPECT_EQ(e.u(9), 1u) << "PAS: non-secure";
        if (readable) {
            EXPECT_EQ(e.fields[7], bytes(old, old + 8)) << "LOAD_VALUE";
            EXPECT_EQ(e.fields[8], c.stored) << "STORE_VALUE";
            EXPECT_EQ(bytes(rig.memory->getWriteStorage(c.address, nullptr),
                            rig.memory->getWriteStorage(c.address, nullptr) + 8),
                      c.memory);
        } else {
            EXPECT_TRUE(e.fields[7].empty()) << "LOAD_VALUE: nothing was read";
        }
    }
}

// Each kind at the processor side's engine entry, in a storing and a zero-size cache: answer,
// the counter it is counted in, and what memory below saw.
TEST(PVCacheEntry, KindsAtTheEntry)
{
    using C = cache::stats_t;
    // Local to this test; it hides the parameter Row at the top. The counter is a pointer to a
    // member, so that each row can name the statistic that has to grow by one, and null means that
    // no counter is named for this row.
    struct Row
    {
        bool holdsLines;
        ACE::ace_operation_t op;
        uint32_t flags;
        bool read;
        uint32_t beats;
        pv::Tx_Result::Value result;
        uint32_t C::*counter;
        bool memoryChanges;
    };
    // One past the last operation number, since the tables cover 0 to 23. The entry has to answer
    // it with an abort.
    const auto kInvalid = ACE::ace_operation_t(24);
    // The shareability decides what is counted: an Evict with shareability 2 is an evict, a
    // non-shareable one counts as no operation, and CleanUnique goes the same way. A read of 0
    // beats asks for no data and gets the answer that nothing will be prefetched.
    const Row rows[] = {
        {true, ACE::MemoryBarrier, NS | 0xFF, true, 8, pv::Tx_Result::OK, &C::memory_barrier, false},
        {true, ACE::SynchronisationBarrier, NS | 0xFF, false, 8, pv::Tx_Result::OK, &C::synchronisation_barrier, false},
        {true, ACE::Evict, NS | 0x2FF, false, 8, pv::Tx_Result::OK, &C::evict, false},
        {true, ACE::Evict, NS | 0xFF, false, 8, pv::Tx_Result::OK, &C::no_operation, false},
        {true, ACE::CleanUnique, NS | 0xFF, true, 8, pv::Tx_Result::OK, &C::no_operation, false},
        {true, ACE::MakeUnique, NS | 0x1FF, true, 8, pv::Tx_Result::OK, &C::make_unique, false},
        {true, ACE::CleanUnique, NS | 0x2FF, true, 8, pv::Tx_Result::OK, &C::clean_unique, false},
        // A shareable write makes its line unique and stays in it: memory keeps its bytes.
        {true, ACE::WriteNoSnoop, NS | 0x2FF, false, 8, pv::Tx_Result::OK, nullptr, false},
        {true, kInvalid, NS | 0xFF, true, 8, pv::Tx_Result::ABORT, nullptr, false},
        {false, ACE::ReadNoSnoop, NS | 0xFF, true, 8, pv::Tx_Result::OK, &C::read_no_snoop, false},
        {false, ACE::ReadNoSnoop, NS | 0xFF, true, 0, pv::Tx_Result::WONTPREFETCH, &C::read_no_snoop, false},
        {false, ACE::WriteNoSnoop, NS | 0xFF, false, 8, pv::Tx_Result::OK, &C::write_no_snoop, true},
        {false, ACE::WriteNoSnoop, NS | 0x3FF, false, 8, pv::Tx_Result::OK, &C::write_no_snoop, true},
        {false, ACE::WriteBack, NS | 0x2FF, false, 8, pv::Tx_Result::OK, &C::write_back, true},
        {false, ACE::WriteClean, NS | 0x2FF, false, 8, pv::Tx_Result::OK, &C::write_clean, true},
        {false, ACE::MemoryBarrier, NS | 0xFF, false, 8, pv::Tx_Result::OK, &C::memory_barrier, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.holdsLines ? "storing " : "zero-size ") << uint32_t(row.op)
                                        << " attributes 0x" << std::hex << row.flags);
        Rig rig(row.holdsLines ? 4 : 0, row.holdsLines ? 4 : 0, {});
        rig.cache->controlPort().reset(0);
        testing::internal::CaptureStderr();
        uint8_t* image = rig.memory->getWriteStorage(0x6000, nullptr);
        for (uint32_t i = 0; i < 8; ++i)
            image[i] = uint8_t(0x10 + i);
        uint8_t data[8];
        // A read starts with zeros, so the bytes checked at the end must have come from memory. A
        // write carries 0xA0 and up, which is distinct from the 0x10 and up in memory.
        for (uint32_t i = 0; i < 8; ++i)
            data[i] = row.read ? 0 : uint8_t(0xA0 + i);
        pv::bus_access_t access;
        access.operation = row.op;
        access.beatLog2 = 0;
        access.beatCount = row.beats;
        access.data = data;
        cache::line_piece_t piece;
        piece.address = 0x6000;
        piece.access = &access;
        piece.attributes.flags = row.flags;
        cache::gcache_engine& e = rig.cache->engine();
        // A copy and not a reference: the statistics change during the call, and the comparison
        // needs the numbers from before it.
        const C before = e.stats();
        const pv::Tx_Result r = row.read ? e.handle_read(0, true, &piece) : e.handle_write(0, false, &piece);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, row.result);
        if (row.counter != nullptr) {
            EXPECT_EQ(e.stats().*row.counter, before.*row.counter + 1);
        }
        if (row.op == ACE::WriteNoSnoop && (row.flags & 0x300) == 0x200) {
            EXPECT_EQ(e.stats().write_no_snoop, before.write_no_snoop) << "served as PseudoWriteOnce, uncounted";
        }
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(image[i], row.memoryChanges ? uint8_t(0xA0 + i) : uint8_t(0x10 + i)) << i;
            if (row.read && row.result == pv::Tx_Result::OK && row.op == ACE::ReadNoSnoop) {
                EXPECT_EQ(data[i], uint8_t(0x10 + i)) << i;
            }
        }
    }
}

// Held in reset, the cache refuses what masters send but a debugger still reads and writes
// through it; a far atomic is refused and memory keeps its bytes.
// Write-backs and write-cleans that a zero-size cache passes below, as the memory under it sees
// them. Non-shareable and system-shareable ones are plain writes (WriteNoSnoop) from the entry on.
// Kept local (shareability below the broadcast limit) a request is converted by the I/O-coherent
// table (write-backs become PseudoWriteOnce, shareability kept) or the default one (WriteNoSnoop,
// made non-shareable); broadcast it goes down as it came.
TEST(PVCacheEntry, WriteStreamsReachMemoryAsTheBroadcastTablesSay)
{
    // The I/O-coherent and default tables' entries for kinds 11 (WriteNoSnoop), 15 (WriteBack) and
    // 16 (WriteClean); 0x80: made non-shareable.
    std::map<uint32_t, uint8_t> tableA = {{11, 11}, {15, 12}, {16, 12}};
    // These small maps repeat the entries of PVCache's two request tables instead of reading them,
    // so a wrong entry there cannot agree with itself in this test.
    std::map<uint32_t, uint8_t> tableC = {{11, 11}, {15, 11 | 0x80}, {16, 11 | 0x80}};
    const ACE::ace_operation_t ops[] = {ACE::WriteBack, ACE::WriteClean};
    struct Inputs
    {
        bool inner, outer;
        uint32_t limit;
    };
    const Inputs inputs[] = {{true, true, 1}, {false, true, 2}, {false, false, 3}};
    for (const bool iocoherent : {false, true})
        for (const Inputs& in : inputs) {
            PVCache::construction_args_t a;
            a.sets = 0;
            a.ways = 0;
            a.line_length = kLine;
            a.upstream_ports = 2;
            a.downstream_ports = 1;
            std::unique_ptr<pv::CacheBaseCore> cache(PVCache::make_cache(
                "top.l1", nullptr, a, {{"is_iocoherent", iocoherent ? "true" : "false"}}));
            pv::BusSlave memory("top.mem", nullptr, kMemorySize, 6, 0, 0);
            bus_test::RecordingDevice device(kMemorySize);
            memory.findPort("device")->connect(&device.port);
            pv::BusSlaveControl control;
            control.connect(memory.findPort("control"));
            // In device mode each access goes to the recording device, which keeps its operation
            // and attributes, the two things this test wants to see.
            control.setAccess(0, kMemorySize - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
            cache->findPortIndexed("downstream", 0)->connect(memory.findPort("pvbus_s"));
            std::vector<std::unique_ptr<mn::Signal>> signals;
            const bool drive[] = {in.inner, in.outer, true, true};
            const char* names[] = {"broadcastinner", "broadcastouter", "broadcastcachemaint", "broadcastatomic_ncdv"};
            for (int i = 0; i < 4; ++i) {
                signals.emplace_back(new mn::Signal());
                signals.back()->connect(cache->findPort(names[i]));
                signals.back()->setValue(drive[i] ? mn::Signal::Set : mn::Signal::Clear);
            }
            cache->controlPort().reset(0);
            for (size_t o = 0; o < 2; ++o)
                for (uint32_t share = 0; share < 4; ++share) {
                    SCOPED_TRACE(testing::Message() << (iocoherent ? "I/O-coherent" : "default") << " inner "
                                                    << in.inner << " outer " << in.outer << " op "
                                                    << uint32_t(ops[o]) << " shareability " << share);
                    const bool local = share < in.limit;
                    // The entry itself turns writes of shareability 0 and 3 into operation 11
                    // before any table is asked; only 1 and 2 keep the operation that was sent.
                    const uint32_t kind = share == 1 || share == 2 ? uint32_t(ops[o]) : 11u;
                    const uint8_t entry = iocoherent ? tableA[kind] : tableC[kind];
                    // Trace of a WriteBack (15) with shareability 1 and limit 2, so it stays
                    // local. The default table gives 11 with the 0x80 mark, so WriteNoSnoop
                    // arrives with shareability 0. The I/O-coherent table gives 12 without the
                    // mark, so 12 arrives and the shareability stays 1. With limit 1 the same
                    // request goes down as 15.
                    const uint32_t wantOp = local ? (entry & 0x7Fu) : kind;
                    const uint32_t wantShare = local && (entry & 0x80u) ? 0 : share;
                    // Each combination of operation and shareability gets a line of its own, from
                    // 0x6000 to 0x61C0, so the data found at the device belongs to this request.
                    const uint64_t address = 0x6000 + (o * 4 + share) * 0x40;
                    uint8_t data[8];
                    for (uint32_t i = 0; i < 8; ++i)
                        data[i] = uint8_t(0xA0 + i + share);
                    pv::bus_access_t access;
                    access.operation = ops[o];
                    access.beatLog2 = 3;
                    access.beatCount = 1;
                    access.data = data;
                    cache::line_piece_t piece;
                    piece.address = address;
                    piece.access = &access;
                    piece.attributes.flags = NS | 0xFF | (share << 8);
                    device.calls.clear();
                    EXPECT_EQ(cache->engine().handle_write(0, false, &piece), pv::Tx_Result::OK);
                    // One request below per request above, since a zero-size cache has nowhere to
                    // keep or merge the data.
                    ASSERT_EQ(device.calls.size(), 1u);
                    const bus_test::RecordingDevice::Call& c = device.calls[0];
                    EXPECT_TRUE(c.write);
                    EXPECT_EQ(c.address, address);
                    EXPECT_EQ(uint32_t(c.operation), wantOp);
                    EXPECT_EQ((c.flags >> 8) & 3u, wantShare);
                    EXPECT_EQ(0, std::memcmp(&device.bytes[address], data, 8));
                }
        }
}

TEST(PVCacheEntry, HeldInResetOnlyDebugAccessesAreServed)
{
    Rig rig(4, 4, {});
    rig.drive(true, true, true, false);
    pv::BusMasterImpl cpu("top.cpu.pvbusmaster", nullptr);
    cpu.pvbus_m.connect(rig.cache->findPortIndexed("upstream", 1));
    mn::Signal reset;
    reset.connect(rig.cache->findPort("reset_in"));
    // The simulation reset comes first and the pin is asserted after it, so the cache is in the
    // held state when the accesses arrive.
    rig.cache->controlPort().reset(0);
    reset.setValue(mn::Signal::Set);
    uint8_t* image = rig.memory->getWriteStorage(0x7000, nullptr);
    for (uint32_t i = 0; i < 8; ++i)
        image[i] = uint8_t(0x30 + i);
    VerbosityScope v(1);
    testing::internal::CaptureStderr();
    uint8_t out[8] = {};
    // Non-shareable cacheable, shareable cacheable and device memory: the refusal must not depend
    // on whether the request would have used a line.
    for (const uint32_t flags : {NS | 0xFFu, NS | 0x2FFu, NS | 0x00u})
        EXPECT_EQ(rig.read(0x7000, flags, out), pv::Tx_Result::ABORT) << std::hex << flags;
    EXPECT_TRUE(rig.read(0x7000, NS | DBG | 0xFF, out).isOK());
    EXPECT_EQ(out[0], 0x30);
    EXPECT_EQ(out[7], 0x37);
    // Adds 1, so an atomic that was carried out after all would turn the first byte from 0x30 into
    // 0x31.
    uint8_t operand[8] = {1};
    far_atomic::far_atomic_request_t request(far_atomic::atomic_add, false, true, operand, 8, 0);
    pv::MemoryAttributes a;
    a.flags = NS;
    a.setPayloadKind(pv::PayloadFarAtomic);
    cpu.channelMaster().userPayloadAccess(sizeof request, &request, a, 0x7000, nullptr, 0);
    EXPECT_FALSE(request.get_result().isOK());
    EXPECT_EQ(image[0], 0x30) << "the refused far atomic changed memory";
    testing::internal::GetCapturedStderr();
    reset.setValue(mn::Signal::Clear);
    EXPECT_TRUE(rig.read(0x7000, NS | 0x00, out).isOK()) << "served again once released";
    EXPECT_EQ(out[0], 0x30);
}

// The counterpart of SignalProbe for a 64-bit value port: it keeps each value that is sent, in
// order, and has to stay at the address it was built at.
struct ValueProbe
{
    ValueProbe() { port.setValue.bindBehaviour(this, &ValueProbe::set); }
    void set(uint64_t v) { values.push_back(v); }
    mn::ValuePort64 port;
    std::vector<uint64_t> values;
};

// The model-testing trace point is built with its one field, but a plug-in listing the component's
// sources never finds it, whatever else is listed.
TEST(PVCacheMonitors, DebugTracePointIsBuiltButNeverListed)
{
    for (const bool tracker : {true, false}) {
        SCOPED_TRACE(tracker ? "tracker" : "no tracker");
        Rig rig(4, 4, {{"enable_global_monitor_registers_and_tracker", tracker ? "true" : "false"}});
        auto& cache = rig.as<PVCache::StorageCache>();
        Xolt::v1::TraceSource& point = cache.debug_trace_point_source();
        EXPECT_STREQ(point.GetName(), "DEBUG_TRACE_POINT");
        EXPECT_STREQ(point.GetDescription(), "A debug trace point for model testing purposes.");
        ASSERT_EQ(point.GetNumFields(), 1u);
        EXPECT_STREQ(point.GetField(0)->GetName(), "ID");
        EXPECT_STREQ(point.GetField(0)->GetDescription(), "");
        EXPECT_EQ(point.GetField(0)->GetType(), uint32_t(Xolt::v1::Unsigned));
        EXPECT_EQ(point.GetField(0)->GetSize(), 8u);
        mn::ComponentTrace& trace = cache.debug_adapter().getComponentTrace();
        EXPECT_EQ(trace.GetTraceSourceByName("DEBUG_TRACE_POINT"), nullptr);
        std::vector<std::string> listed;
        for (uint32_t i = 0; i < trace.GetNumOfTraceSources(); ++i)
            listed.push_back(trace.GetTraceSource(i)->GetName());
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "DEBUG_TRACE_POINT"), 0);
        // Finding "EVICTION" exactly once shows that the listing works at all, which gives the
        // absence of the hidden source its meaning.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "EVICTION"), 1) << "the others are listed";
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "GLOBAL_MONITOR"), tracker ? 1 : 0);
    }
}

// Reservations made and ended report on "GLOBAL_MONITOR"; the cleared output follows the state:
// deferred to the end of the engine's operation while the state is modelled, at once when not.
TEST(PVCacheMonitors, GlobalMonitorAndTheClearedOutput)
{
    for (bool tracker : {true, false}) {
        SCOPED_TRACE(tracker ? "tracker" : "no tracker");
        const mn::Params params = {{"enable_global_monitor_registers_and_tracker", tracker ? "true" : "false"}};
        Rig rig(4, 4, params);
        auto& cache = rig.as<PVCache::StorageCache>();
        EXPECT_EQ(cache.debug_adapter().getComponentTrace().GetTraceSourceByName("GLOBAL_MONITOR") != nullptr, tracker);
        EXPECT_NE(cache.debug_adapter().getComponentTrace().GetTraceSourceByName("IMPRECISE_ABORT"), nullptr);
        ValueProbe probe;
        probe.port.connect(cache.findPort("exclusive_monitor_cleared"));
        cache_test::FieldEvents monitors;
        monitors.listen(cache.global_monitor_source());

        const uint32_t e = rig.put(0x1040, 0, 0x11);
        cache::request_t r;
        r.entry = e;
        // The reservation covers 8 bytes at 0x1048 in space 3, but it is reported for the whole
        // line: address 0x1040 and a length of 64. Without the tracker both fields are 0, while
        // the event itself is still raised.
        r.range = cache::ns_addr_range_t{cache::make_ns_addr(0x1048, 3), cache::make_ns_addr(0x104F, 3)};
        r.attributes.masterId = 7;
        r.attributes.extendedManagerId = 2;
        // The manager's id joins the two numbers, the extended one in the upper half: 2 and 7 give
        // 0x200000007. The first event field holds the plain 7, the last one this whole value.
        const uint64_t manager = (uint64_t(2) << 32) | 7;
        cache.engine().set_exclusive_monitor(r);
        const uint64_t realm = 3;
        ASSERT_EQ(monitors.events.size(), 1u);
        EXPECT_EQ(monitors.events[0], (std::vector<uint64_t>{7, 1, tracker ? 0x1040u : 0u, 1, tracker ? kLine : 0, realm, manager}));
        // A store from another manager ends it: the id goes out only when the buffer is flushed.
        cache.engine().clear_monitors_for_entry(e, cache.engine().ram().tag(e).tag);
        ASSERT_EQ(monitors.events.size(), 2u);
        EXPECT_EQ(monitors.events[1], (std::vector<uint64_t>{7, 0, tracker ? 0x1040u : 0u, 1, tracker ? kLine : 0, realm, manager}));
        EXPECT_TRUE(probe.values.empty()) << "deferred while the state is modelled";
        // The cleared output is served from the deferred buffer, so the test flushes it by hand
        // where a real operation of the engine would come to its end. Without the tracker nothing
        // goes out even then, although the statistic counts the cleared monitor in both runs.
        cache.engine().deferred_trace_buffer().flush();
        EXPECT_EQ(probe.values, tracker ? std::vector<uint64_t>{manager} : std::vector<uint64_t>{});
        EXPECT_EQ(cache.pv_stats().monitors_cleared, 1u);
    }
    // Without state modelling the unmodelled monitor's changes go out at once.
    Rig rig(0, 0, {{"enable_global_monitor_registers_and_tracker", "true"}}, false);
    auto& zero = rig.as<PVCache::ZeroSizeCache>();
    ValueProbe probe;
    probe.port.connect(zero.findPort("exclusive_monitor_cleared"));
    cache_test::FieldEvents monitors;
    monitors.listen(zero.global_monitor_source());
    EXPECT_EQ(zero.cleared_delivery(), 5u);
    // A change is reported directly to the monitor of a cache without lines or state modelling.
    // The address 0x2008 is rounded down to its line, 0x2000, and the id 0x33 goes out on the
    // cleared output with no flush.
    zero.exclusive_shadow().traceMonitorChange(0x33, true, 0x2008, true, 3, 0);
    EXPECT_EQ(probe.values, std::vector<uint64_t>{0x33}) << "immediate";
    EXPECT_EQ(monitors.events, (std::vector<std::vector<uint64_t>>{{0x33, 0, 0x2000, 1, kLine, 1, 0x33}}));
    // Switching modelling on arms deferred delivery.
    rig.peer.setCacheStateModelled(true);
    // Turning modelling on changes how the cleared output is delivered, so the mode has to be
    // chosen again at the switch and not just once at construction.
    EXPECT_EQ(zero.cleared_delivery(), 6u);
}

} // namespace

// The texts a storage cache writes at diagnostics level 2, as recorded in
// golden/pv_cache_verbose.txt: a set/way invalidation that drops a dirty line, a transaction
// refused while the cache is held in reset, and the release of a reset while twelve dirty lines
// remain (ten listed, then "    ..." and the total).
// KT_UPDATE_GOLDEN=1 rewrites the file from this run instead of comparing.
TEST(PVCacheVerbose, LevelTwoTextsMatchTheRecordedOnes)
{
    Rig rig(4, 4, {});
    rig.drive(true, true, true);
    mn::Signal reset;
    reset.connect(rig.cache->findPort("reset_in"));
    // Set 1, way 0, which is entry 4. The set/way operation below names exactly this line, so its
    // loss is written about on its own and not in the reset's report.
    rig.put(0x1040, 0, 0x5A);
    // Twelve more dirty lines, in ways 1 to 3 of every set: the reset report lists ten of them.
    for (uint32_t i = 0; i < 12; ++i)
        rig.put(0x2000 + i * kLine, 1 + i / 4, uint8_t(0x60 + i));
    // Raised after the lines are in place and before the capture begins; at a lower level the
    // recorded texts would be missing and the comparison would fail.
    VerbosityScope v(2);
    testing::internal::CaptureStderr();
    rig.peer.invalidate_by_set_way_by_pas(1, 0, pv::PASpace_t(1));
    reset.setValue(mn::Signal::Set);
    pv::MemoryAttributes a;
    a.flags = NS | 0x2FF;
    Question q(&a, 0x5678, 0, true);
    // The refusal writes the second of the recorded texts, so this call belongs between asserting
    // and releasing the reset. Moving it would change the order in the file.
    EXPECT_EQ(rig.cache->remap(0, q), cache::kRouteAbort);
    reset.setValue(mn::Signal::Clear);
    const std::string text = testing::internal::GetCapturedStderr();
    for (uint32_t e = 0; e < 16; ++e)
        EXPECT_FALSE(rig.cache->engine().ram().tag(e).valid()) << "entry " << e;

    const std::string path = std::string(KT_PV_CACHE_GOLDEN_DIR) + "/pv_cache_verbose.txt";
    const char* update = std::getenv("KT_UPDATE_GOLDEN");
    // The null check comes first, because a std::string must not be built from a null pointer. A
    // run that rewrites the file returns before the comparison and so passes whatever the texts
    // are; the new file has to be read by a person.
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    // Read and written in binary, so that no platform turns line ends into something else and
    // makes equal texts differ.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    std::ostringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str());
}
