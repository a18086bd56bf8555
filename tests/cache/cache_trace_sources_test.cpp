// The cache component's trace sources: each declared with the names, types and sizes of its
// fields, and fired with the values the events predict: lines made clean, dirty and invalid by
// maintenance through the port, lines filled from memory, a dirty line met in the other security
// state, and the disabled-port maps as the enables change them.
#include "cache/cache_maintenance_port.h"
#include "cache/gcache.h"
#include "cache/lattice_interconnect.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "trace/xolt_interface.h"
#include "bus/pvbusmaster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLine = 64;

struct Fired
{
    static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        std::vector<uint64_t> values;
        for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
            uint64_t v = 0;
            const Xolt::v1::EventFieldType* f = c->GetField(i);
            const uint32_t size = f != nullptr ? f->GetSize() : 0;
            if (size != 0 && size <= 8)
                std::memcpy(&v, record + c->GetFieldOffset(i), size);
            values.push_back(v);
        }
        static_cast<Fired*>(self)->events.push_back(values);
    }
    void listen(mn::EventSourceBase& source)
    {
        source.CreateEventClass((1ull << source.GetNumFields()) - 1)->RegisterCallback(callback, this);
    }
    std::vector<std::vector<uint64_t>> events;
};

// Replaces the interconnect's empty enables with the base's own.
struct WithBaseEnables : LatticeInterconnect::Cache
{
    using LatticeInterconnect::Cache::Cache;
    void enableUpstreamAcceptsSnoopRequests(uint32_t p, bool a) override
    {
        CacheBaseCore::enableUpstreamAcceptsSnoopRequests(p, a);
    }
    void enableUpstreamAcceptsDVM(uint32_t p, bool a) override { CacheBaseCore::enableUpstreamAcceptsDVM(p, a); }
};

struct Bench
{
    Bench()
    {
        LatticeInterconnect::construction_values_t v;
        v.cache_line_length_in_bytes = kLine;
        ic.reset(new WithBaseEnables("top.ic", "LatticeInterconnect", nullptr, v, 8, 8, mn::Params(),
                                     &LatticeInterconnect::factory_entry()));
        memory.reset(new pv::BusSlave("top.mem", nullptr, 0, 20, 0, 0));
        memoryControl.connect(memory->findPort("control"));
        memoryControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        ic->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
        peer.connect(ic->findPort("maintenance"));
        ic->run_simulation_reset(0);
    }
    uint32_t put(uint64_t address, uint32_t space, uint32_t way, bool dirty)
    {
        const uint32_t entry = (uint32_t(address / kLine) % 4) * 2 + way;
        pv::MemoryAttributes a;
        a.flags = 0x1FF | ((space & 1u) << 11);
        ic->engine().fill_entry(entry, dirty, true, cache::tag_key_for(address, a.flags, a.flags, kLine - 1), a);
        return entry;
    }
    std::unique_ptr<WithBaseEnables> ic;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl memoryControl;
    pv::PVCacheMaintenance peer;
};

TEST(CacheTraceSources, EachIsDeclaredWithItsFields)
{
    Bench b;
    pv::cache_trace_sources_t& s = b.ic->trace_sources();
    using namespace Xolt::v1;
    struct Field
    {
        const char* name;
        uint32_t type;
        uint16_t size, max;
    };
    struct Source
    {
        mn::EventSourceBase* source;
        const char* name;
        std::vector<Field> fields;
    };
    const Source sources[] = {
        {&s.change_upstream_disabled_ports, "change_upstream_disabled_ports",
         {{"old_bitmap", Unsigned, 4, 0}, {"new_bitmap", Unsigned, 4, 0}, {"old_bitmap_list", Unsigned, 0, 512},
          {"new_bitmap_list", Unsigned, 0, 512}}},
        {&s.change_dvm_disabled_ports, "change_dvm_disabled_ports",
         {{"old_bitmap", Unsigned, 4, 0}, {"new_bitmap", Unsigned, 4, 0}, {"old_bitmap_list", Unsigned, 0, 512},
          {"new_bitmap_list", Unsigned, 0, 512}}},
        {&s.alloc_linefill, "ALLOC_LINEFILL",
         {{"NS_ADDR", Unsigned, 8, 0}, {"ENTRY_INDEX", Unsigned, 4, 0}, {"MEMORY_ATTRIBUTES", Unsigned, 4, 0},
          {"MASTER_ID", Unsigned, 4, 0}, {"PAS", Enum, 4, 0}, {"MANAGER_ID_64", Unsigned, 8, 0}}},
        {&s.alloc_write, "ALLOC_WRITE",
         {{"NS_ADDR", Unsigned, 8, 0}, {"ENTRY_INDEX", Unsigned, 4, 0}, {"MEMORY_ATTRIBUTES", Unsigned, 4, 0},
          {"PAS", Enum, 4, 0}}},
        {&s.entry_becomes_invalid, "ENTRY_BECOMES_INVALID", {{"ENTRY_INDEX", Unsigned, 4, 0}}},
        {&s.entry_set_dirty, "ENTRY_SET_DIRTY", {{"ENTRY_INDEX", Unsigned, 4, 0}, {"STATUS", Unsigned, 1, 0}}},
        {&s.ns_s_dirty_hit, "ArchMsg.Warning.ns_s_dirty_hit",
         {{"PADDR", Unsigned, 8, 0}, {"INDEX0", Unsigned, 4, 0}, {"TAG0", Unsigned, 8, 0}, {"INDEX1", Unsigned, 4, 0},
          {"TAG1", Unsigned, 8, 0}}},
        {&s.mixed_attributes_line, "ERROR_MIXED_ATTRIBUTES_LINE",
         {{"ENTRY_INDEX", Unsigned, 4, 0}, {"NS_ADDR", Unsigned, 8, 0}, {"PAS", Enum, 4, 0}}},
        {&s.cache_read_hit, "CACHE_READ_HIT",
         {{"IS_SHARED", Enum, 1, 0}, {"IS_PRELOAD", Enum, 1, 0}, {"MASTER_ID", Unsigned, 4, 0},
          {"LATENCY", Unsigned, 8, 0}, {"MANAGER_ID_64", Unsigned, 8, 0}}},
        {&s.cache_write_hit, "CACHE_WRITE_HIT",
         {{"IS_SHARED", Enum, 1, 0}, {"IS_PRELOAD", Enum, 1, 0}, {"MASTER_ID", Unsigned, 4, 0},
          {"LATENCY", Unsigned, 8, 0}, {"MANAGER_ID_64", Unsigned, 8, 0}}},
        {&s.cache_read_miss, "CACHE_READ_MISS",
         {{"IS_SHARED", Enum, 1, 0}, {"IS_PRELOAD", Enum, 1, 0}, {"MASTER_ID", Unsigned, 4, 0},
          {"LATENCY", Unsigned, 8, 0}, {"MANAGER_ID_64", Unsigned, 8, 0}}},
        {&s.cache_write_miss, "CACHE_WRITE_MISS",
         {{"IS_SHARED", Enum, 1, 0}, {"IS_PRELOAD", Enum, 1, 0}, {"MASTER_ID", Unsigned, 4, 0},
          {"LATENCY", Unsigned, 8, 0}, {"MANAGER_ID_64", Unsigned, 8, 0}}},
        {&s.atomic_slave_access, "ATOMIC_SLAVE_ACCESS",
         {{"MASTER", Unsigned, 4, 0}, {"PADDR", Unsigned, 8, 0}, {"NS", Bool, 1, 0}, {"OPERATION", Enum, 4, 0},
          {"ACCESS_RESULT", Enum, 4, 0}, {"OPERAND_VALUE", Unsigned, 0, 64}, {"COMPARE_VALUE", Unsigned, 0, 64},
          {"LOAD_VALUE", Unsigned, 0, 64}, {"STORE_VALUE", Unsigned, 0, 64}, {"PAS", Enum, 4, 0}}},
    };
    for (const Source& src : sources) {
        SCOPED_TRACE(src.name);
        EXPECT_STREQ(src.source->GetName(), src.name);
        ASSERT_EQ(src.source->GetNumFields(), src.fields.size());
        for (uint32_t i = 0; i < src.fields.size(); ++i) {
            const Xolt::v1::EventFieldType* f = src.source->GetField(i);
            EXPECT_STREQ(f->GetName(), src.fields[i].name);
            EXPECT_EQ(f->GetType(), src.fields[i].type) << src.fields[i].name;
            EXPECT_EQ(f->GetSize(), src.fields[i].size) << src.fields[i].name;
            if (src.fields[i].size == 0)
                EXPECT_EQ(f->GetMaxSize(), src.fields[i].max) << src.fields[i].name;
        }
    }
    EXPECT_STREQ(s.cache_read_miss.GetField(3)->GetDescription(), "Cache miss latency in ticks per access");
    EXPECT_STREQ(s.cache_read_hit.GetField(3)->GetDescription(), "Cache latency in ticks per access");
    EXPECT_STREQ(s.cache_read_miss.GetField(0)->LookupEnumName(1), "SHARED");
    EXPECT_STREQ(s.cache_write_miss.GetField(1)->LookupEnumName(1), "PRELOAD");
    const Xolt::v1::EventFieldType* pas = s.alloc_write.GetField(3);
    EXPECT_STREQ(pas->LookupEnumName(5), "non_secure_protected");
    const std::string warning = s.ns_s_dirty_hit.GetDescription();
    EXPECT_EQ(warning.rfind("Cache hit at S and NS versions of the same physical address\nDISPLAY At PAddr %{PADDR}\n", 0), 0u);
    EXPECT_EQ(warning.substr(warning.size() - 20), "\n\nPRIMARY KEY PADDR\n");
}

TEST(CacheTraceSources, MaintenanceEventsInTheOrderTheyHappen)
{
    Bench b;
    b.peer.cacheSizeOverride(kLine, 4, 2);
    Fired dirty, invalid;
    dirty.listen(b.ic->trace_sources().entry_set_dirty);
    invalid.listen(b.ic->trace_sources().entry_becomes_invalid);
    const uint32_t d = b.put(0x1040, 1, 1, true), c = b.put(0x1080, 1, 0, false), other = b.put(0x10C0, 1, 0, true);
    b.peer.clean_by_addr(0x1040, true); // written back: made clean, kept
    EXPECT_EQ(dirty.events, (std::vector<std::vector<uint64_t>>{{d, 0}}));
    EXPECT_TRUE(invalid.events.empty());
    b.peer.clean_and_invalidate_by_set_way(2, 0, true); // a clean line: dropped without a write
    EXPECT_EQ(invalid.events, (std::vector<std::vector<uint64_t>>{{c}}));
    dirty.events.clear();
    invalid.events.clear();
    b.peer.invalidate_all(); // d (clean) and other (dirty: made clean, then invalid)
    EXPECT_EQ(dirty.events, (std::vector<std::vector<uint64_t>>{{other, 0}}));
    EXPECT_EQ(invalid.events, (std::vector<std::vector<uint64_t>>{{d}, {other}}));
}

TEST(CacheTraceSources, ADirtyLineOfTheOtherSecurityStateAtAllocation)
{
    Bench b;
    b.peer.cacheSizeOverride(kLine, 4, 2);
    b.peer.setLockDown(0x2); // way 0 only
    Fired warning;
    warning.listen(b.ic->trace_sources().ns_s_dirty_hit);
    const uint32_t e = b.put(0x1040, 1, 0, true);
    const uint64_t tag = b.ic->engine().ram().tag(e).tag;
    uint8_t bytes[kLine] = {};
    pv::bus_access_t access;
    access.operation = ACE::ReadShared;
    access.beatLog2 = 3;
    access.beatCount = 8;
    access.data = bytes;
    cache::line_piece_t piece{0x1040, &access, {}};
    piece.attributes.flags = 0x1FF; // secure
    cache::request_t r;
    b.ic->engine().build_request(r, cache::form_read, &piece, 0);
    b.ic->engine().store_tag_key(r);
    cache::write_back_request_t victim;
    EXPECT_TRUE(b.ic->engine().allocate_entry(r, victim));
    ASSERT_EQ(warning.events.size(), 1u);
    const uint64_t tag0 = (tag & ((1ull << 61) - 1)) | (1ull << 63); // non-secure: code bit 0 in bit 63
    EXPECT_EQ(warning.events[0], (std::vector<uint64_t>{0x1040, e, tag0, e, tag0 & ~(1ull << 63)}));
    EXPECT_EQ(b.ic->engine().stats().allocation_aliases, 1u);
}

TEST(CacheTraceSources, DisabledPortMapsAsTheEnablesChangeThem)
{
    Bench b;
    Fired upstream, dvm;
    upstream.listen(b.ic->trace_sources().change_upstream_disabled_ports);
    dvm.listen(b.ic->trace_sources().change_dvm_disabled_ports);
    // After reset every port of the interconnect is snoop-disabled until its registers enable it.
    const uint32_t base = uint32_t(b.ic->engine().upstream().snoop_disabled.words[0]);
    ASSERT_EQ(base & 8u, 8u);
    b.peer.enableUpstreamAcceptsSnoopRequests(3, true);
    b.peer.enableUpstreamAcceptsSnoopRequests(3, true);
    b.peer.enableUpstreamAcceptsSnoopRequests(3, false);
    b.peer.enableUpstreamAcceptsSnoopRequests(3, false);
    ASSERT_EQ(upstream.events.size(), 2u);
    EXPECT_EQ(upstream.events[0][0], base);
    EXPECT_EQ(upstream.events[0][1], base & ~8u);
    EXPECT_EQ(upstream.events[1][0], base & ~8u);
    EXPECT_EQ(upstream.events[1][1], base);
    b.peer.enableUpstreamAcceptsDVM(5, false);
    b.peer.enableUpstreamAcceptsDVM(5, false);
    b.peer.enableUpstreamAcceptsDVM(5, true);
    ASSERT_EQ(dvm.events.size(), 2u);
    EXPECT_EQ(dvm.events[0][0], 0u);
    EXPECT_EQ(dvm.events[0][1], 0x20u);
    EXPECT_EQ(dvm.events[1][0], 0x20u);
    EXPECT_EQ(dvm.events[1][1], 0u);
}

// Every upstream ReadUnique the interconnect's engine handles is one shared read miss, whichever way
// its data comes; other reads record no hit or miss.
TEST(CacheTraceSources, ReadUniqueIsARecordedReadMiss)
{
    Bench b;
    struct Owner : mn::Component
    {
        Owner() : mn::Component("top:masters", nullptr) {}
    } owner;
    pv::pvbusmaster_t master;
    master.initDefault(0, "m", &owner, nullptr);
    master.connect(b.ic->findPortIndexed("upstream", 0));
    Fired reads, hits, writes;
    reads.listen(b.ic->trace_sources().cache_read_miss);
    hits.listen(b.ic->trace_sources().cache_read_hit);
    writes.listen(b.ic->trace_sources().cache_write_miss);
    auto read = [&](ACE::ace_operation_t op, uint64_t address) {
        uint8_t data[kLine] = {};
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
        a.masterId = 0x2A;
        a.extendedManagerId = 0x7;
        pv::access_head_t head;
        head.operation = op;
        pv::transaction_context_t context;
        uint8_t responses[kLine / 8] = {};
        context.data = data;
        context.beats = kLine / 8;
        context.response = responses;
        context.log2BeatSize = 3;
        return master.read(&a, &head, address, &context);
    };
    ASSERT_EQ(read(ACE::ReadUnique, 0x2000), pv::Tx_Result::OK);
    ASSERT_EQ(read(ACE::ReadShared, 0x2040), pv::Tx_Result::OK);
    ASSERT_EQ(read(ACE::ReadUnique, 0x2080), pv::Tx_Result::OK);
    EXPECT_EQ(reads.events, (std::vector<std::vector<uint64_t>>{{1, 0, 0x2A, 0, (7ull << 32) | 0x2A},
                                                                 {1, 0, 0x2A, 0, (7ull << 32) | 0x2A}}));
    EXPECT_TRUE(hits.events.empty());
    EXPECT_TRUE(writes.events.empty());
    EXPECT_EQ(b.ic->engine().stats().read_unique_misses, 2u);
}

} // namespace
