// The interconnect's component debug interface: its adapter published under the component, its
// trace sources listed there, the global monitor groups reading the engine's reservation slots,
// and the entry registers over the engine's real lines.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cache/engine/cache_debug_view.h"
#include "cache/engine/cache_maintenance_port.h"
#include "cache/engine/gcache.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "trace/xolt_interface.h"

using namespace rezoza;

namespace {

constexpr uint32_t kLine = 64;

std::unique_ptr<LatticeInterconnect::Cache> make_interconnect(bool monitorRegisters, bool modelled = true)
{
    LatticeInterconnect::construction_values_t v;
    v.cache_line_length_in_bytes = kLine;
    v.cache_state_modelled = modelled;
    mn::Params params;
    if (monitorRegisters)
        params["enable_global_monitor_registers_and_tracker"] = "true";
    return std::unique_ptr<LatticeInterconnect::Cache>(new LatticeInterconnect::Cache(
        "top.ic", "LatticeInterconnect", nullptr, v, 2, 1, params, &LatticeInterconnect::factory_entry()));
}

ZumoTargetFeatures_t features_of(mn::Component& c)
{
    mn::ZumoTargetMap map;
    c.populateZumoMap(map, "");
    ZumoTargetFeatures_t f{};
    // Listed under the component's own name.
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.count(c.getName()), 1u) << c.getName();
    if (map.count(c.getName()) == 0)
        return f;
    auto* zumo = static_cast<Zumo*>(map[c.getName()]->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    EXPECT_NE(zumo, nullptr);
    if (zumo != nullptr) {
        EXPECT_EQ(zumo->ZumoXfaceGetFeatures(&f), ZUMO_STATUS_OK);
    }
    return f;
}

uint64_t read_register(mn::ZumoBase& z, const std::string& group, const std::string& name)
{
    uint32_t got = 0;
    std::vector<ZumoRegGroup_t> groups(64);
    EXPECT_EQ(z.ZumoRegGetGroups(0, 64, &got, groups.data()), ZUMO_STATUS_OK);
    for (uint32_t g = 0; g < got; ++g) {
        if (group != groups[g].name)
            continue;
        std::vector<ZumoRegInfo_t> regs(groups[g].numRegsInGroup);
        uint32_t n = 0;
        EXPECT_EQ(z.ZumoRegGetMap(groups[g].groupID, 0, uint32_t(regs.size()), &n, regs.data()), ZUMO_STATUS_OK);
        for (uint32_t r = 0; r < n; ++r)
            if (name == regs[r].name) {
                ZumoReg_t reg{};
                reg.regNumber = regs[r].regNumber;
                uint32_t read = 0;
                EXPECT_EQ(z.ZumoRegRead(1, &reg, &read, 0), ZUMO_STATUS_OK);
                uint64_t v = 0;
                std::memcpy(&v, reg.bytes, 8);
                return regs[r].bitsWide < 64 ? v & ((uint64_t(1) << regs[r].bitsWide) - 1) : v;
            }
    }
    ADD_FAILURE() << group << "." << name << " not found";
    return 0;
}

} // namespace

TEST(CacheDebugComponent, PublishedWithItsSourcesAndNoRegistersByDefault)
{
    auto ic = make_interconnect(false);
    const ZumoTargetFeatures_t f = features_of(*ic);
    EXPECT_STREQ(f.targetName, "LatticeInterconnect");
    EXPECT_EQ(f.nrMemSpaces, 0u);
    uint32_t got = 1;
    ZumoRegGroup_t group{};
    EXPECT_EQ(ic->debug_adapter().ZumoRegGetGroups(0, 1, &got, &group), ZUMO_STATUS_OK);
    EXPECT_EQ(got, 0u);

    mn::ComponentTrace& trace = ic->debug_adapter().getComponentTrace();
    for (const char* name : {"ALLOC_LINEFILL", "ALLOC_WRITE", "ENTRY_BECOMES_INVALID", "ENTRY_SET_DIRTY",
                             "ArchMsg.Warning.ns_s_dirty_hit", "ERROR_MIXED_ATTRIBUTES_LINE", "ATOMIC_SLAVE_ACCESS", "change_upstream_disabled_ports",
                             "change_dvm_disabled_ports", "CACHE_READ_HIT", "CACHE_WRITE_HIT", "CACHE_READ_MISS",
                             "CACHE_WRITE_MISS"})
        EXPECT_NE(trace.GetTraceSourceByName(name), nullptr) << name;

    // Gone with the component: a map built afterwards from a fresh one holds only its own.
    ic.reset();
    auto again = make_interconnect(false);
    EXPECT_STREQ(features_of(*again).targetName, "LatticeInterconnect");
}

TEST(CacheDebugComponent, GlobalMonitorGroupsReadTheReservationSlots)
{
    auto ic = make_interconnect(true);
    mn::ZumoBase& z = ic->debug_adapter();
    uint32_t got = 0;
    std::vector<ZumoRegGroup_t> groups(64);
    ASSERT_EQ(z.ZumoRegGetGroups(0, 64, &got, groups.data()), ZUMO_STATUS_OK);
    ASSERT_EQ(got, 48u);
    EXPECT_STREQ(groups[47].name, "GLOBAL_MONITOR_47");

    cache::shadow_monitor_t& slots = ic->engine().reservations();
    slots.entry[5] = 0;
    slots.manager[5] = 0x70000002Aull;
    slots.range[5] = cache::ns_addr_range_t{cache::make_ns_addr(0x8040, 1), cache::make_ns_addr(0x807F, 1)};
    EXPECT_EQ(read_register(z, "GLOBAL_MONITOR_5", "GLOBAL_MONITOR_STATE"), 1u);
    EXPECT_EQ(read_register(z, "GLOBAL_MONITOR_5", "GLOBAL_MONITOR_MANAGER_ID_64"), 0x70000002Aull);
    EXPECT_EQ(read_register(z, "GLOBAL_MONITOR_5", "GLOBAL_MONITOR_ADDRESS"), 0x8040u);
    EXPECT_EQ(read_register(z, "GLOBAL_MONITOR_5", "GLOBAL_MONITOR_SECURE_STATE"), 1u);
    EXPECT_EQ(read_register(z, "GLOBAL_MONITOR_5", "GLOBAL_MONITOR_PAS_STATE"), 1u);
    EXPECT_EQ(read_register(z, "GLOBAL_MONITOR_5", "GLOBAL_MONITOR_EXTENT"), kLine);
    // A free slot shows nothing, whatever it held before.
    slots.entry[5] = 0xFFFFFFFFu;
    EXPECT_EQ(read_register(z, "GLOBAL_MONITOR_5", "GLOBAL_MONITOR_STATE"), 0u);
    EXPECT_EQ(read_register(z, "GLOBAL_MONITOR_5", "GLOBAL_MONITOR_ADDRESS"), 0u);
    EXPECT_EQ(read_register(z, "GLOBAL_MONITOR_5", "GLOBAL_MONITOR_EXTENT"), 0u);
}

// While the cache state is not modelled the reservations live in the exclusive-monitor shadow, and
// the monitor registers show the shadow's; switching modelling on shows the engine's slots again.
TEST(CacheDebugComponent, GlobalMonitorGroupsShowTheShadowWhileStateIsNotModelled)
{
    auto ic = make_interconnect(true, false);
    mn::ZumoBase& z = ic->debug_adapter();
    ASSERT_FALSE(ic->getCacheStateModelled());
    // Master 0x2A (extended id 7) loads exclusively from a realm address: its shadow monitor holds it.
    pv::ExclusiveMonitor::Impl& shadow = ic->exclusive_shadow();
    shadow.exclusiveLoad(pv::ExclusiveMonitor::MasterRecord{0x70000002Aull, 3}, 0x9080, 3, 0x9080, 0);
    uint32_t held = 48;
    for (uint32_t i = 0; i < 48; ++i)
        if (shadow.isMonitorExclusive(i))
            held = i;
    ASSERT_LT(held, 48u);
    const std::string group = "GLOBAL_MONITOR_" + std::to_string(held);
    EXPECT_EQ(read_register(z, group, "GLOBAL_MONITOR_STATE"), 1u);
    EXPECT_EQ(read_register(z, group, "GLOBAL_MONITOR_MANAGER_ID_64"), 0x70000002Aull);
    EXPECT_EQ(read_register(z, group, "GLOBAL_MONITOR_ADDRESS"), 0x9080u);
    EXPECT_EQ(read_register(z, group, "GLOBAL_MONITOR_SECURE_STATE"), 1u);
    EXPECT_EQ(read_register(z, group, "GLOBAL_MONITOR_PAS_STATE"), 3u);
    // The engine's slot of the same number is free: modelled, the registers show it empty.
    ASSERT_EQ(ic->engine().reservations().entry[held], 0xFFFFFFFFu);
    ASSERT_TRUE(ic->setCacheStateModelled(true));
    EXPECT_EQ(read_register(z, group, "GLOBAL_MONITOR_STATE"), 0u);
    EXPECT_EQ(read_register(z, group, "GLOBAL_MONITOR_MANAGER_ID_64"), 0u);
}

TEST(CacheDebugComponent, EntryRegistersOverTheEnginesLines)
{
    auto ic = make_interconnect(false);
    pv::PVCacheMaintenance peer;
    peer.connect(ic->findPort("maintenance"));
    ic->run_simulation_reset(0);
    peer.cacheSizeOverride(kLine, 4, 2);

    // A dirty non-secure line at 0x1C0 (set 3) in way 1: entry 7.
    pv::MemoryAttributes a;
    a.flags = 0x1FF | (1u << 11);
    ic->engine().fill_entry(7, true, true, cache::tag_key_for(0x1C0, a.flags, a.flags, kLine - 1), a);
    uint8_t* data = ic->engine().ram().data(7);
    for (uint32_t j = 0; j < kLine; ++j)
        data[j] = uint8_t(0xC0 + j);

    // The same view the component builds, as a cache holding lines would offer it.
    pv::cache_debug_view_t view(ic->engine(), true, [] { return true; }, [](bool on) { return on; });
    pv::CacheBase_Zumo z("top.ic", "LatticeInterconnect", &view, nullptr);
    z.init(false);
    EXPECT_EQ(read_register(z, "INFO", "CACHE_INFO"), 7u);
    ASSERT_EQ(z.selectEntryBySetWay(3, 1), 0u);
    EXPECT_EQ(read_register(z, "INFO", "CACHE_RET_INDEX"), 0x0000000100000003u);
    const uint64_t tag = read_register(z, "INFO", "CACHE_RET_TAG");
    EXPECT_EQ(tag >> 63, 1u) << std::hex << tag;        // valid
    EXPECT_EQ((tag >> 59) & 1, 1u) << std::hex << tag;  // dirty
    EXPECT_EQ((tag >> 56) & 1, 1u) << std::hex << tag;  // non-secure
    EXPECT_EQ(tag & 0xFF, kLine);
    EXPECT_EQ(read_register(z, "INFO", "CACHE_RET_PADDR"), 0x1C0u);
    EXPECT_EQ(read_register(z, "INFO", "CACHE_RET_DATA_0"), 0xC7C6C5C4C3C2C1C0u);
    EXPECT_EQ(read_register(z, "INFO", "CACHE_RET_DATA_7"), 0xFFFEFDFCFBFAF9F8u);

    // Invalidated through the maintenance port (dropped unwritten): still shown, no longer valid.
    peer.invalidate_by_set_way(3, 1, true);
    ASSERT_EQ(z.selectEntry(7), 0u);
    EXPECT_EQ(read_register(z, "INFO", "CACHE_RET_TAG") >> 63, 0u);
    EXPECT_EQ(read_register(z, "INFO", "CACHE_RET_PADDR"), 0x1C0u);
    EXPECT_EQ(z.selectEntry(8), 3u);
}
