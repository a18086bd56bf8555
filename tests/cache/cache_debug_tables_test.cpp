// The cache's instance debug tables as a debugger reads them: a client instance on the
// simulation's debug transport lists the interconnect's tables and reads their rows, the
// global monitor rows from the engine's reservation slots and the content rows from the real
// lines of the engine re-sized to hold some.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/engine/cache_debug_tables.h"
#include "cache/engine/cache_debug_view.h"
#include "cache/engine/cache_maintenance_port.h"
#include "cache/engine/gcache.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "outside/hobframework/hob.h"
#include "outside/hobframework/hob_vantor.h"
#include "tests/vantor/vantor_json_call.h"

using namespace vantor::r0main;
using vantortest::answerText;

namespace {

constexpr uint32_t kLine = 64;

std::unique_ptr<LatticeInterconnect::Cache> make_interconnect(const std::string& name, bool monitorRegisters)
{
    LatticeInterconnect::construction_values_t v;
    v.cache_line_length_in_bytes = kLine;
    mn::Params params;
    if (monitorRegisters)
        params["enable_global_monitor_registers_and_tracker"] = "true";
    return std::unique_ptr<LatticeInterconnect::Cache>(
        new LatticeInterconnect::Cache(name, "LatticeInterconnect", hob::hob_get_simulation_context(), v, 2, 1,
                                       params, &LatticeInterconnect::factory_entry()));
}

std::string read_rows(VantorInstance& client, VantorInstance& target, uint64_t table, uint64_t start, uint64_t count)
{
    return answerText(client, target.getInstanceId(), "table_read",
                      "{\"tableId\": " + std::to_string(table) + ", \"startIndex\": " + std::to_string(start) +
                          ", \"indexCount\": " + std::to_string(count) + "}");
}

} // namespace

TEST(CacheDebugTables, InterconnectOffersTheMonitorTableOnlyWhenAsked)
{
    VantorInstance client(hob::hob_get_vantor_transport(), "component.tablesClientA");
    {
        auto ic = make_interconnect("tables.plain", false);
        ASSERT_NE(ic->debug_instance(), nullptr);
        // No table declared: the instance offers no table functions at all.
        EXPECT_EQ(answerText(client, ic->debug_instance()->getInstanceId(), "table_getList").substr(0, 36),
                  "E_function_not_supported_by_instance");
        EXPECT_EQ(ic->debug_instance()->properties()["componentName"].getAsString(), "PVCache");
    }
    auto ic = make_interconnect("tables.ic", true);
    VantorInstance* target = ic->debug_instance();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getInstanceName(), "component.tables.ic");
    EXPECT_EQ(answerText(client, target->getInstanceId(), "table_getList"),
              "[{\"tableId\":0,\"name\":\"Cache global monitor\",\"description\":\"Table view for the cache global "
              "monitor's architectural state\",\"minIndex\":0,\"maxIndex\":47,\"columns\":["
              "{\"name\":\"Master ID\",\"type\":\"NumberU64\",\"bitWidth\":64,\"rwMode\":\"r\"},"
              "{\"name\":\"State\",\"type\":\"Boolean\",\"bitWidth\":1,\"rwMode\":\"r\"},"
              "{\"name\":\"Address\",\"type\":\"NumberU64\",\"bitWidth\":64,\"rwMode\":\"r\"},"
              "{\"name\":\"Secure State\",\"type\":\"Boolean\",\"bitWidth\":1,\"rwMode\":\"r\"},"
              "{\"name\":\"PAS\",\"type\":\"NumberU64\",\"bitWidth\":3,\"rwMode\":\"r\"},"
              "{\"name\":\"Extent\",\"type\":\"NumberU64\",\"bitWidth\":64,\"rwMode\":\"r\"}]}]");

    // A second component under the same name is refused, and says which name.
    try {
        auto twin = make_interconnect("tables.ic", true);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("component.tables.ic"), std::string::npos) << e.what();
    }
}

TEST(CacheDebugTables, MonitorRowsReadTheReservationSlots)
{
    VantorInstance client(hob::hob_get_vantor_transport(), "component.tablesClientB");
    auto ic = make_interconnect("tables.monitors", true);
    VantorInstance& target = *ic->debug_instance();
    cache::shadow_monitor_t& slots = ic->engine().reservations();
    struct Case
    {
        uint32_t slot;
        uint32_t space;
        uint64_t manager;
        const char* row;
    } cases[] = {
        {3, cache::realm, 0x70000002Aull,
         "{\"index\":3,\"row\":{\"Address\":32832,\"Extent\":64,\"Master ID\":30064771114,\"PAS\":3,"
         "\"Secure State\":1,\"State\":1}}"},
        {46, cache::non_secure_protected, 7,
         "{\"index\":46,\"row\":{\"Address\":32832,\"Extent\":64,\"Master ID\":7,\"PAS\":5,"
         "\"Secure State\":0,\"State\":1}}"},
        {47, 0, 9,
         "{\"index\":47,\"row\":{\"Address\":32832,\"Extent\":64,\"Master ID\":9,\"PAS\":0,"
         "\"Secure State\":0,\"State\":1}}"},
    };
    for (const Case& c : cases) {
        slots.entry[c.slot] = 0;
        slots.manager[c.slot] = c.manager;
        slots.range[c.slot] = cache::ns_addr_range_t{cache::make_ns_addr(0x8040, c.space),
                                                     cache::make_ns_addr(0x807F, c.space)};
        EXPECT_EQ(read_rows(client, target, 0, c.slot, 1), std::string("{\"records\":[") + c.row + "]}");
    }
    // A free slot: nothing open, whatever it held before.
    slots.entry[3] = 0xFFFFFFFFu;
    EXPECT_EQ(read_rows(client, target, 0, 3, 1),
              "{\"records\":[{\"index\":3,\"row\":{\"Address\":0,\"Extent\":0,\"Master ID\":0,\"PAS\":0,"
              "\"Secure State\":0,\"State\":0}}]}");

    // Past the last row over the transport; the read function itself delivers the rows before
    // the end and one error per missing row.
    EXPECT_EQ(read_rows(client, target, 0, 46, 4).substr(0, 20), "E_index_out_of_range");
    EXPECT_EQ(read_rows(client, target, 0, 48, 1).substr(0, 20), "E_index_out_of_range");
    pv::cache_debug_view_t view(ic->engine(), false, [] { return true; }, [](bool on) { return on; });
    TableReadResult r;
    ASSERT_EQ(pv::read_global_monitor_rows(&view, &target, 46, 4, r), E_ok);
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[0].index, 46u);
    EXPECT_EQ(r.records[1].index, 47u);
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0].index, 48u);
    EXPECT_EQ(r.errors[1].index, 49u);
    EXPECT_EQ(r.errors[1].text, "Entire monitor entry");
    EXPECT_EQ(r.errors[1].code, E_index_out_of_range);
    TableReadResult none;
    EXPECT_EQ(pv::read_global_monitor_rows(&view, &target, 48, 1, none), E_index_out_of_range);
    EXPECT_EQ(pv::read_global_monitor_rows(&view, &target, 47, ~uint64_t(0), none), E_ok);
    EXPECT_TRUE(none.records.empty() && none.errors.empty());
}

TEST(CacheDebugTables, ContentRowsShowTheEnginesLines)
{
    auto ic = make_interconnect("tables.content", false);
    pv::PVCacheMaintenance peer;
    peer.connect(ic->findPort("maintenance"));
    ic->run_simulation_reset(0);
    peer.cacheSizeOverride(kLine, 4, 2);

    // A dirty inner-shareable non-secure line at 0x1C0 (set 3) in way 1: entry 7.
    pv::MemoryAttributes a;
    a.flags = 0x1FF | (1u << 11);
    ic->engine().fill_entry(7, true, true, cache::tag_key_for(0x1C0, a.flags, a.flags, kLine - 1), a);
    uint8_t* data = ic->engine().ram().data(7);
    for (uint32_t j = 0; j < kLine; ++j)
        data[j] = uint8_t(0xC0 + j);

    // The tables a cache holding lines offers, over the same engine.
    pv::cache_debug_view_t view(ic->engine(), true, [] { return true; }, [](bool on) { return on; });
    std::unique_ptr<VantorInstance> target =
        pv::create_cache_debug_instance(hob::hob_get_vantor_transport(), "tables.content.lines", &view, true);
    ASSERT_NE(target, nullptr);
    VantorInstance client(hob::hob_get_vantor_transport(), "component.tablesClientC");
    const std::string list = answerText(client, target->getInstanceId(), "table_getList");
    EXPECT_NE(list.find("{\"tableId\":0,\"name\":\"Cache Content\",\"description\":\"Table view for the cache "
                        "content\",\"minIndex\":0,\"maxIndex\":7,"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("{\"name\":\"Data\",\"type\":\"NumberU64[]\",\"bitWidth\":512,\"rwMode\":\"r\"}"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("\"tableId\":1,\"name\":\"Cache global monitor\""), std::string::npos) << list;

    const std::string row7 = read_rows(client, *target, 0, 7, 1);
    EXPECT_EQ(row7, "{\"records\":[{\"index\":7,\"row\":{\"Data\":[14395410707824951744,14974132090529565128,"
                    "15552853473234178512,16131574855938791896,16710296238643405280,17289017621348018664,"
                    "17867739004052632048,18446460386757245432],\"Dirty\":1,\"NS\":1,\"PAS\":1,\"PAddr\":448,"
                    "\"Set\":3,\"Shared\":1,\"Valid\":1,\"Way\":1}}]}");

    // Invalidated through the maintenance port: still shown, no longer valid.
    peer.invalidate_by_set_way(3, 1, true);
    const std::string after = read_rows(client, *target, 0, 7, 1);
    EXPECT_NE(after.find("\"PAddr\":448"), std::string::npos) << after;
    EXPECT_NE(after.find("\"Valid\":0,\"Way\":1"), std::string::npos) << after;

    // The data as 64-bit numbers, little-endian, read through the function itself.
    TableReadResult r;
    ASSERT_EQ(pv::read_content_rows(&view, target.get(), 6, 3, r), E_ok);
    ASSERT_EQ(r.records.size(), 2u);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].index, 8u);
    EXPECT_EQ(r.errors[0].text, "Entire cache entry");
    std::vector<uint64_t> words = r.records[1].row["Data"].getAsU64Array();
    ASSERT_EQ(words.size(), 8u);
    EXPECT_EQ(words[0], 0xC7C6C5C4C3C2C1C0u);
    EXPECT_EQ(words[7], 0xFFFEFDFCFBFAF9F8u);
    EXPECT_EQ(read_rows(client, *target, 0, 8, 1).substr(0, 20), "E_index_out_of_range");

    // No transport: no instance.
    EXPECT_EQ(pv::create_cache_debug_instance(nullptr, "tables.none", &view, true), nullptr);
}
