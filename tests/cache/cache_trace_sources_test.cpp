// The cache component's trace sources: each declared with the names, types and sizes of its
// fields, and fired with the values the events predict: lines made clean, dirty and invalid by
// maintenance through the port, lines filled from memory, a dirty line met in the other security
// state, and the disabled-port maps as the enables change them.
#include "cache/engine/cache_debug_adapter.h"
#include "cache/engine/cache_maintenance_port.h"
#include "cache/engine/gcache.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "trace/component_trace.h"
#include "trace/xolt_interface.h"
#include "bus/pvbusmaster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Bench, put() and fill() all work with this one length, and several expectations follow from it:
// a whole line is 8 beats of 8 bytes, and kLine - 1 is the offset mask given to tag_key_for().
constexpr uint32_t kLine = 64;

// Records what one trace source fires. events and data grow in step, so index i means the same
// event in both. The object's own address is registered with the callback, so it must stay where
// it is while it listens.
struct Fired
{
    static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        std::vector<uint64_t> values;
        std::vector<std::vector<uint8_t>> blocks;
        for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
            // Starting from zero lets a field of 1, 2 or 4 bytes be copied into the low end of the
            // 64-bit value on a little-endian host, with the upper bytes clear. A fixed field
            // wider than 8 bytes is not copied and is recorded as 0.
            uint64_t v = 0;
            const Xolt::v1::EventFieldType* f = c->GetField(i);
            const uint32_t size = f != nullptr ? f->GetSize() : 0;
            std::vector<uint8_t> bytes;
            if (size != 0 && size <= 8) {
                std::memcpy(&v, record + c->GetFieldOffset(i), size);
            } else if (size == 0 && f != nullptr) {
                // A variable field: the offset is its bytes', the two before it hold their count.
                const uint8_t* at = record + c->GetFieldOffset(i);
                // The recorded value of a variable field is its byte count, which is why expected
                // events hold 16 where a report carries sixteen bytes. The bytes themselves go to
                // data. The count is copied with memcpy because its position in the record need
                // not be aligned.
                uint16_t n = 0;
                std::memcpy(&n, at - 2, 2);
                v = n;
                bytes.assign(at, at + n);
            }
            values.push_back(v);
            // A fixed field adds an empty block too, so that data[i][field] takes the same field
            // index as events[i][field].
            blocks.push_back(bytes);
        }
        static_cast<Fired*>(self)->events.push_back(values);
        static_cast<Fired*>(self)->data.push_back(blocks);
    }
    void listen(mn::EventSourceBase& source)
    {
        // The mask asks for every field the source has: 4 fields give 0xF. The shift holds for up
        // to 63 fields; the widest source listened to here has 12.
        eventClass = source.CreateEventClass((1ull << source.GetNumFields()) - 1);
        eventClass->RegisterCallback(callback, this);
    }
    // Needs an earlier listen(), since eventClass is null until then. The callback and object pair
    // must be the one that was registered.
    void stop() { eventClass->UnregisterCallback(callback, this); }
    // The text of a string field of event i.
    std::string text(size_t i, size_t field) const
    {
        // at() throws when the event or field was not recorded, so a missing report ends the test
        // instead of reading past the vectors.
        const std::vector<uint8_t>& b = data.at(i).at(field);
        // Going through c_str() cuts the text at its first zero byte, so a terminator counted
        // among the field's bytes does not spoil a comparison with a literal.
        return std::string(b.begin(), b.end()).c_str();
    }
    std::vector<std::vector<uint64_t>> events;
    std::vector<std::vector<std::vector<uint8_t>>> data; // per event, per field: the bytes of variable fields
    // Holds one class only: a second listen() would overwrite it, and stop() could then no longer
    // reach the first registration. Each Fired therefore serves one source.
    Xolt::v1::EventClass* eventClass = nullptr;
};

// Replaces the interconnect's empty enables with the base's own.
struct WithBaseEnables : LatticeInterconnect::Cache
{
    using LatticeInterconnect::Cache::Cache;
    // The qualified call picks the base version; an unqualified one would come back to this
    // override and recurse without end. The base version is what changes the disabled-port maps
    // and so fires their trace sources.
    void enableUpstreamAcceptsSnoopRequests(uint32_t p, bool a) override
    {
        CacheBaseCore::enableUpstreamAcceptsSnoopRequests(p, a);
    }
    void enableUpstreamAcceptsDVM(uint32_t p, bool a) override { CacheBaseCore::enableUpstreamAcceptsDVM(p, a); }
};

// An interconnect over a plain memory, with a maintenance peer on its side port. Tests drive it
// through the peer, through a bus master, or by calling the engine directly. Members are destroyed
// in reverse order, so peer and memoryControl go before the components they are connected to.
struct Bench
{
    Bench()
    {
        LatticeInterconnect::construction_values_t v;
        // Must equal kLine, because put() and fill() derive sets and beat counts from that
        // constant.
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
    // Places a line straight into the engine without any bus traffic and returns its entry index.
    // It assumes 4 sets of 2 ways, so a test calls cacheSizeOverride(kLine, 4, 2) first. The
    // line's data bytes are not set here.
    uint32_t put(uint64_t address, uint32_t space, uint32_t way, bool dirty)
    {
        // Entries are numbered set by set. For 0x1040 in way 1: 0x1040 / 64 is 65, 65 % 4 is set
        // 1, so the entry is 1 * 2 + 1 = 3.
        const uint32_t entry = (uint32_t(address / kLine) % 4) * 2 + way;
        pv::MemoryAttributes a;
        // The low bit of space goes to bit 11 of the flags: 1 makes the line non-secure, 0 secure.
        // Higher bits of space are dropped.
        a.flags = 0x1FF | ((space & 1u) << 11);
        ic->engine().fill_entry(entry, dirty, true, cache::tag_key_for(address, a.flags, a.flags, kLine - 1), a);
        return entry;
    }
    std::unique_ptr<WithBaseEnables> ic;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl memoryControl;
    pv::PVCacheMaintenance peer;
};

// Compares the declared sources with a table written out by hand, then checks descriptions, enum
// names and how the component trace lists them. Other tests here read event values by position, so
// field order is checked as strictly as names and types.
TEST(CacheTraceSources, EachIsDeclaredWithItsFields)
{
    Bench b;
    pv::cache_trace_sources_t& s = b.ic->trace_sources();
    using namespace Xolt::v1;
    struct Field
    {
        const char* name;
        uint32_t type;
        // A size of 0 marks a variable field, and max is then its limit in bytes. Fixed fields
        // carry max 0 as a filler that is not compared.
        uint16_t size, max;
    };
    struct Source
    {
        // Kept as a pointer so that the lookup by name further down can be checked to return this
        // very object, not just one of the same name.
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
        {&s.mixed_attributes_page, "ERROR_MIXED_ATTRIBUTES_PAGE", {{"NS_ADDR", Unsigned, 8, 0}, {"PAS", Enum, 4, 0}}},
        {&s.attributes_mismatch, "ArchMsg.Error.cached_attributes_mismatch",
         {{"NS_ADDR", Unsigned, 8, 0}, {"TXATTR", Unsigned, 4, 0}, {"LINEATTR", Unsigned, 4, 0},
          {"LINES", Unsigned, 4, 0}, {"PAS", Enum, 4, 0}}},
        {&s.attributes_mismatch_line, "ArchMsg.Error.cached_attributes_mismatch#lineinfo",
         {{"PADDR", Unsigned, 8, 0}, {"TAG", Unsigned, 8, 0}}},
        {&s.entry_after_read, "entry_after_read",
         {{"entry_index", Unsigned, 4, 0}, {"entry_begin_address", Unsigned, 8, 0}, {"ns", Enum, 1, 0},
          {"snoop", Bool, 1, 0}, {"ace_operation", Enum, 4, 0}, {"unique", Bool, 1, 0}, {"dirty", Bool, 1, 0},
          {"trans_begin_address", Unsigned, 8, 0}, {"data", Unsigned, 0, 2048}, {"pas", Enum, 4, 0}}},
        {&s.entry_after_write, "entry_after_write",
         {{"entry_index", Unsigned, 4, 0}, {"entry_begin_address", Unsigned, 8, 0}, {"ns", Enum, 1, 0},
          {"ace_operation", Enum, 4, 0}, {"trans_begin_address", Unsigned, 8, 0}, {"data", Unsigned, 0, 2048},
          {"pas", Enum, 4, 0}}},
        {&s.entry_after_far_atomic, "entry_after_far_atomic",
         {{"master_id", Unsigned, 4, 0}, {"entry_index", Unsigned, 4, 0}, {"entry_begin_address", Unsigned, 8, 0},
          {"ns", Enum, 1, 0}, {"trans_begin_address", Unsigned, 8, 0}, {"atomic_operation", Enum, 4, 0},
          {"be", Bool, 1, 0}, {"incoming_data", Unsigned, 0, 128}, {"prior_data", Unsigned, 0, 64},
          {"data", Unsigned, 0, 2048}, {"pas", Enum, 4, 0}, {"manager_id_64", Unsigned, 8, 0}}},
        {&s.remap_abort, "CacheBase_REMAP_ABORT_TRACE", {{"ABORT_REASON", String, 0, 160}}},
        {&s.remap_ignore, "CacheBase_REMAP_IGNORE_TRACE", {{"IGNORE_REASON", String, 0, 160}}},
        {&s.remap_route, "CacheBase_REMAP_ROUTE_TRACE", {{"ROUTE_REASON", String, 0, 160}}},
    };
    for (const Source& src : sources) {
        SCOPED_TRACE(src.name);
        EXPECT_STREQ(src.source->GetName(), src.name);
        // A fatal check, because the loop below indexes the source's fields by the table's count.
        ASSERT_EQ(src.source->GetNumFields(), src.fields.size());
        for (uint32_t i = 0; i < src.fields.size(); ++i) {
            const Xolt::v1::EventFieldType* f = src.source->GetField(i);
            EXPECT_STREQ(f->GetName(), src.fields[i].name);
            EXPECT_EQ(f->GetType(), src.fields[i].type) << src.fields[i].name;
            EXPECT_EQ(f->GetSize(), src.fields[i].size) << src.fields[i].name;
            if (src.fields[i].size == 0) {
                EXPECT_EQ(f->GetMaxSize(), src.fields[i].max) << src.fields[i].name;
            }
        }
    }
    // Hits and misses are declared with the same field names, types and sizes; the description of
    // field 3 is where a read miss and a read hit are told apart.
    EXPECT_STREQ(s.cache_read_miss.GetField(3)->GetDescription(), "Cache miss latency in ticks per access");
    EXPECT_STREQ(s.cache_read_hit.GetField(3)->GetDescription(), "Cache latency in ticks per access");
    EXPECT_STREQ(s.cache_read_miss.GetField(0)->LookupEnumName(1), "SHARED");
    EXPECT_STREQ(s.cache_write_miss.GetField(1)->LookupEnumName(1), "PRELOAD");
    const Xolt::v1::EventFieldType* pas = s.alloc_write.GetField(3);
    EXPECT_STREQ(pas->LookupEnumName(5), "non_secure_protected");
    const std::string warning = s.ns_s_dirty_hit.GetDescription();
    // rfind(text, 0) == 0 tests for a prefix: the search may match at position 0 only.
    EXPECT_EQ(warning.rfind("Cache hit at S and NS versions of the same physical address\nDISPLAY At PAddr %{PADDR}\n", 0), 0u);
    // The expected ending is 20 characters long: two newlines, the 17 of PRIMARY KEY PADDR, and a
    // final newline. Changing the key's name means changing this count.
    EXPECT_EQ(warning.substr(warning.size() - 20), "\n\nPRIMARY KEY PADDR\n");
    // Line security fields name their two values; the plain flags stay Booleans.
    EXPECT_STREQ(s.entry_after_read.GetField(2)->LookupEnumName(0), "s");
    EXPECT_STREQ(s.entry_after_far_atomic.GetField(3)->LookupEnumName(1), "ns");
    EXPECT_STREQ(s.entry_after_write.GetField(3)->LookupEnumName(23), "DebugWrite");
    EXPECT_STREQ(s.entry_after_far_atomic.GetField(5)->LookupEnumName(26), "impdef_26");
    const std::string page = s.attributes_mismatch.GetDescription();
    EXPECT_EQ(page.rfind("Attributes differ between page and line in cache from same page.\nDISPLAY Mismatch in "
                         "attributes for page including address %{NS_ADDR[63]:( s|ns)}-%{NS_ADDR[62:0]:x}\n",
                         0),
              0u);
    // Unlike the dirty-hit warning above, this description ends right after the key, with no
    // newline behind it. The per-line source that goes with it must carry no key at all.
    const std::string key = "}\n\nPRIMARY KEY NS_ADDR";
    EXPECT_EQ(page.substr(page.size() - key.size()), key);
    EXPECT_EQ(std::string(s.attributes_mismatch_line.GetDescription()).find("PRIMARY KEY"), std::string::npos);

    // The component trace lists every public source (the five per-port reads among them); the
    // routing sources are hidden.
    mn::ComponentTrace& trace = b.ic->debug_adapter().getComponentTrace();
    // Gathers the names through the indexed interface, which leaves out hidden sources unless they
    // are being shown.
    std::set<std::string> listed;
    for (uint32_t i = 0; i < trace.GetNumOfTraceSources(); ++i)
        listed.insert(trace.GetTraceSource(i)->GetName());
    for (const Source& src : sources) {
        const bool hidden = std::string(src.name).rfind("CacheBase_REMAP", 0) == 0;
        // The condition groups as (!hidden || getShowHidden()) ? 1 : 0, so a routing source is
        // expected in the list only while hidden ones are shown. The lookup by name below must
        // find it in either case.
        EXPECT_EQ(listed.count(src.name), !hidden || trace.getShowHidden() ? 1u : 0u) << src.name;
        EXPECT_EQ(trace.GetTraceSourceByName(src.name), src.source) << src.name;
    }
    // The three are the abort, ignore and route sources; once hidden sources are shown, none
    // counts as hidden.
    EXPECT_EQ(trace.getNumHiddenTraceSources(), trace.getShowHidden() ? 0u : 3u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(trace.GetTraceSourceByName(("read_for_" + std::to_string(i) + "_came_from_snoop").c_str()),
                  &b.ic->engine().read_from_snoop_sources().source(i));
    EXPECT_EQ(trace.GetTraceSourceByName("read_for_5_came_from_snoop"), nullptr);
}

// A source named by its owner before it is declared keeps that name and description.
TEST(CacheTraceSources, AnOwnersNameStaysAndActivityHooksSeeListeners)
{
    cache::entry_after_write_source_t named("lines_written", "Writes seen by the owner.");
    cache::declare_entry_after_write(named);
    EXPECT_STREQ(named.GetName(), "lines_written");
    EXPECT_STREQ(named.GetDescription(), "Writes seen by the owner.");
    // Keeping the owner's name does not skip the declaration: the seven fields of
    // entry_after_write are added all the same.
    EXPECT_EQ(named.GetNumFields(), 7u);

    cache::hit_source_t hit;
    cache::declare_hit_or_miss(hit, cache::read_hit);
    std::vector<bool> idle;
    // The hook is set before anyone listens, so both changes are seen: the first listener reports
    // false (no longer idle) and its removal reports true. The lambda captures nothing, so its
    // state travels through the object pointer.
    hit.set_activity_hook(&idle, [](void* object, bool nowIdle) { static_cast<std::vector<bool>*>(object)->push_back(nowIdle); });
    Fired f;
    f.listen(hit);
    f.stop();
    EXPECT_EQ(idle, (std::vector<bool>{false, true}));
}

TEST(CacheTraceSources, MaintenanceEventsInTheOrderTheyHappen)
{
    Bench b;
    // Gives the engine the 4 sets and 2 ways that put() counts with; it has to come before the
    // first put().
    b.peer.cacheSizeOverride(kLine, 4, 2);
    Fired dirty, invalid;
    dirty.listen(b.ic->trace_sources().entry_set_dirty);
    invalid.listen(b.ic->trace_sources().entry_becomes_invalid);
    // By put()'s numbering d is entry 3, c is entry 4 and other is entry 6. The orders expected
    // below rest on these numbers.
    const uint32_t d = b.put(0x1040, 1, 1, true), c = b.put(0x1080, 1, 0, false), other = b.put(0x10C0, 1, 0, true);
    b.peer.clean_by_addr(0x1040, true); // written back: made clean, kept
    EXPECT_EQ(dirty.events, (std::vector<std::vector<uint64_t>>{{d, 0}}));
    EXPECT_TRUE(invalid.events.empty());
    // Set 2, way 0 is c: 0x1080 / 64 is 66, and 66 % 4 is 2. The set and way here must match the
    // address and way given to put().
    b.peer.clean_and_invalidate_by_set_way(2, 0, true); // a clean line: dropped without a write
    EXPECT_EQ(invalid.events, (std::vector<std::vector<uint64_t>>{{c}}));
    // Emptied so that the lists compared below hold the events of invalidate_all() alone.
    dirty.events.clear();
    invalid.events.clear();
    // Lines go in entry order, 3 then 6. Entry 4 was dropped earlier and fires nothing again, and
    // d fires no dirty event because the clean by address had already made it clean.
    b.peer.invalidate_all(); // d (clean) and other (dirty: made clean, then invalid)
    EXPECT_EQ(dirty.events, (std::vector<std::vector<uint64_t>>{{other, 0}}));
    EXPECT_EQ(invalid.events, (std::vector<std::vector<uint64_t>>{{d}, {other}}));
}

// A secure line is allocated where a dirty non-secure line of the same physical address sits. The
// warning must name both tags, and the alias must be counted once.
TEST(CacheTraceSources, ADirtyLineOfTheOtherSecurityStateAtAllocation)
{
    Bench b;
    b.peer.cacheSizeOverride(kLine, 4, 2);
    // Bit 1 of the mask locks way 1. The allocation is thereby forced onto the entry of the dirty
    // line, which is why both index fields of the warning equal e.
    b.peer.setLockDown(0x2); // way 0 only
    Fired warning;
    warning.listen(b.ic->trace_sources().ns_s_dirty_hit);
    const uint32_t e = b.put(0x1040, 1, 0, true);
    // Read before the allocation, which picks this same entry for the new line.
    const uint64_t tag = b.ic->engine().ram().tag(e).tag;
    uint8_t bytes[kLine] = {};
    pv::bus_access_t access;
    // A read of the whole line: 8 beats of 2^3 bytes make 64.
    access.operation = ACE::ReadShared;
    access.beatLog2 = 3;
    access.beatCount = 8;
    access.data = bytes;
    cache::line_piece_t piece{0x1040, &access, {}};
    // The same attribute bits as put() uses but without bit 11, so the two lines differ in their
    // security state and in nothing else.
    piece.attributes.flags = 0x1FF; // secure
    cache::request_t r;
    b.ic->engine().build_request(r, cache::form_read, &piece, 0);
    b.ic->engine().store_tag_key(r);
    cache::write_back_request_t victim;
    EXPECT_TRUE(b.ic->engine().allocate_entry(r, victim));
    ASSERT_EQ(warning.events.size(), 1u);
    // A reported tag holds the security space in bits 61 to 63 and the stored tag below them.
    // Non-secure has code 1, whose low bit lands in bit 63, so the secure line's tag is the same
    // value with bit 63 cleared.
    const uint64_t tag0 = (tag & ((1ull << 61) - 1)) | (1ull << 63); // non-secure: code bit 0 in bit 63
    EXPECT_EQ(warning.events[0], (std::vector<uint64_t>{0x1040, e, tag0, e, tag0 & ~(1ull << 63)}));
    EXPECT_EQ(b.ic->engine().stats().allocation_aliases, 1u);
}

// Both maps have one bit per port, and an event carries the old map and then the new one. Every
// call is tried in a way that would show an event fired without a change.
TEST(CacheTraceSources, DisabledPortMapsAsTheEnablesChangeThem)
{
    Bench b;
    Fired upstream, dvm;
    upstream.listen(b.ic->trace_sources().change_upstream_disabled_ports);
    dvm.listen(b.ic->trace_sources().change_dvm_disabled_ports);
    // After reset every port of the interconnect is snoop-disabled until its registers enable it.
    const uint32_t base = uint32_t(b.ic->engine().upstream().snoop_disabled.words[0]);
    // Port 3 is bit 3, value 8. If it were not disabled at the start, the first enable below would
    // change nothing and the events would not line up.
    ASSERT_EQ(base & 8u, 8u);
    // Each setting is made twice. The repeat leaves the map as it is and must fire nothing, so
    // four calls give two events.
    b.peer.enableUpstreamAcceptsSnoopRequests(3, true);
    b.peer.enableUpstreamAcceptsSnoopRequests(3, true);
    b.peer.enableUpstreamAcceptsSnoopRequests(3, false);
    b.peer.enableUpstreamAcceptsSnoopRequests(3, false);
    ASSERT_EQ(upstream.events.size(), 2u);
    EXPECT_EQ(upstream.events[0][0], base);
    EXPECT_EQ(upstream.events[0][1], base & ~8u);
    EXPECT_EQ(upstream.events[1][0], base & ~8u);
    EXPECT_EQ(upstream.events[1][1], base);
    // The DVM map starts the other way round, with no port disabled, so here the first change is a
    // disable. Port 5 is bit 5: the map goes from 0 to 0x20 and back to 0.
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
    // Reads one whole line through upstream port 0: 8 beats of 8 bytes, with one response byte for
    // each beat.
    auto read = [&](ACE::ace_operation_t op, uint64_t address) {
        uint8_t data[kLine] = {};
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
        // The two identifiers are reported joined, the extended one in the upper half: 7 and 0x2A
        // give 0x70000002A. The plain master field stays 0x2A.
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
    // The three addresses lie in different lines, so no read can find what an earlier one brought
    // in.
    ASSERT_EQ(read(ACE::ReadUnique, 0x2000), pv::Tx_Result::OK);
    ASSERT_EQ(read(ACE::ReadShared, 0x2040), pv::Tx_Result::OK);
    ASSERT_EQ(read(ACE::ReadUnique, 0x2080), pv::Tx_Result::OK);
    // The two ReadUnique requests give identical events: shared 1, preload 0, master, latency 0,
    // joined identifier. The ReadShared between them leaves no trace.
    EXPECT_EQ(reads.events, (std::vector<std::vector<uint64_t>>{{1, 0, 0x2A, 0, (7ull << 32) | 0x2A},
                                                                 {1, 0, 0x2A, 0, (7ull << 32) | 0x2A}}));
    EXPECT_TRUE(hits.events.empty());
    EXPECT_TRUE(writes.events.empty());
    EXPECT_EQ(b.ic->engine().stats().read_unique_misses, 2u);
}

// A routing question as the bus fabric asks it for a new channel.
struct Question : pv::RemapRequest
{
    // Asks for a route and nothing more: there is no transaction behind it, so getTransaction()
    // gives null and a completion is ignored.
    Question(pv::MemoryAttributes* a, uint64_t address, bool read) : pv::RemapRequest(a, address, 0, read) {}
    void* getTransaction() override { return nullptr; }
    void completeTransaction(const pv::Tx_Result&) override {}
};

// A line of `address` filled from memory into the re-sized engine, as a read of upstream port 2.
uint32_t fill(Bench& b, uint64_t address, uint32_t flags)
{
    // Stands in for a read buffer of a whole line. The access, the piece and the request refer to
    // locals of this function, so nothing but the entry number is handed back.
    uint8_t bytes[kLine] = {};
    pv::bus_access_t access;
    access.operation = ACE::ReadShared;
    access.beatLog2 = 3;
    access.beatCount = kLine / 8;
    access.data = bytes;
    cache::line_piece_t piece{address, &access, {}};
    piece.attributes.flags = flags;
    cache::request_t r;
    b.ic->engine().build_request(r, cache::form_read, &piece, 2);
    b.ic->engine().store_tag_key(r);
    // An EXPECT, because gtest's fatal checks cannot be used in a function that returns a value.
    // After a failed fill the entry returned has no meaning.
    EXPECT_EQ(b.ic->engine().fill_line_without_snoop(r), pv::Tx_Result::OK);
    return r.entry;
}

// Two lines of one page cached under different attributes: the page keeps the first line's word,
// and a modelled routing decision for a transaction with the second line's attributes reports the
// page, then each of its lines in entry order; once the lines are gone nothing is reported.
TEST(CacheTraceSources, APageCachedUnderOtherAttributesIsReportedByTheRoutingDecision)
{
    // Uses one page record to tell three things apart: a mismatch that must be reported,
    // differences that must stay quiet, and a page whose lines have gone.
    Bench b;
    b.peer.cacheSizeOverride(kLine, 4, 2);
    ASSERT_TRUE(b.ic->setCacheStateModelled(true));
    const uint32_t ns = pv::MemoryAttributes::kNonSecure;
    // The higher address is filled first. It lands in set 2 and 0x1040 in set 1, so fill order and
    // entry order differ and the report's order can be told.
    const uint32_t first = fill(b, 0x1080, ns | 0x1FF), second = fill(b, 0x1040, ns | 0x2FF);
    ASSERT_LT(second, first) << "the lines are reported in entry order, not in fill order";
    const cache::page_attribute_record_t* page = b.ic->engine().page_attributes().find(cache::make_ns_addr(0x1000, 1));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->attributes, cache::normalised_attribute_word(ns | 0x1FF));
    // The record counts both lines, including the one whose attributes differ from the word it
    // keeps.
    EXPECT_EQ(page->lines, 2u);

    pv::cache_trace_sources_t& s = b.ic->trace_sources();
    Fired pages, messages, lines;
    pages.listen(s.mixed_attributes_page);
    messages.listen(s.attributes_mismatch);
    lines.listen(s.attributes_mismatch_line);
    pv::MemoryAttributes a;
    a.flags = ns | 0x2FF;
    // 0x1234 lies in page 0x1000 but in neither cached line, so the comparison is made for the
    // page and not for a line hit.
    Question q(&a, 0x1234, true);
    b.ic->remap(0, q);
    EXPECT_EQ(pages.events, (std::vector<std::vector<uint64_t>>{{0x8000000000001000ull, 1}}));
    // In order: the page address with the non-secure bit in bit 63, the transaction's attribute
    // word, the page's normalised word, the number of lines cached from the page, and the physical
    // address space.
    EXPECT_EQ(messages.events, (std::vector<std::vector<uint64_t>>{
                                   {0x8000000000001000ull, ns | 0x2FF, cache::normalised_attribute_word(ns | 0x1FF), 2, 1}}));
    // Turns the stored tag into the form the trace reports, with the security space in the top
    // three bits.
    auto tag = [&](uint32_t e) { return cache::gcache_engine::tag_value(b.ic->engine().ram().tag(e)); };
    EXPECT_EQ(lines.events, (std::vector<std::vector<uint64_t>>{{0x1040, tag(second)}, {0x1080, tag(first)}}));
    EXPECT_EQ(tag(second) >> 61, 4u) << "non-secure: space bit 0 in bit 63";
    // This counts the lines reported, not the pages: one mismatch on a page with two lines adds 2.
    EXPECT_EQ(b.ic->engine().stats().page_mismatch_lines, 2u);

    // The same page in the secure space, the same attributes, a debug access, maintenance, a
    // write stream: none of them is a mismatch.
    struct Case
    {
        uint32_t flags;
        bool read;
        const char* what;
    };
    // Apart from the first row, which asks with the page's own word, the flags would differ from
    // the page's; each row has one reason why that is no mismatch.
    const Case quiet[] = {{ns | 0x1FF, true, "the page's own attributes"},
                          {0x2FF, true, "the secure page has no lines"},
                          {ns | 0x2FF | (1u << 18), true, "debug access"},
                          {ns | 0x2FF | (1u << 19), true, "maintenance"},
                          {ns | 0x266, false, "a write streaming past (inner and outer type 6)"}};
    for (const Case& c : quiet) {
        SCOPED_TRACE(c.what);
        pv::MemoryAttributes ca;
        ca.flags = c.flags;
        // 0x1800 is in the same 4 KB page as the lines, so the quiet result comes from the flags
        // and direction and not from the address.
        Question cq(&ca, 0x1800, c.read);
        b.ic->remap(0, cq);
        // The one event is the mismatch reported earlier; the list is not cleared, so any report
        // from these rows would raise the count.
        EXPECT_EQ(pages.events.size(), 1u);
    }
    // An instruction fetch differs only from a page of normal cacheable lines (bits 0 and 4 set).
    EXPECT_FALSE(b.ic->engine().page_attributes_match(cache::make_ns_addr(0x1000, 1), ns | 0x2FF | (1u << 12)));
    // 0xEE has bits 0 and 4 clear, so this page is not one of normal cacheable lines. The fetch
    // (bit 12) with 0x1FF therefore matches it, while the same word without bit 12 does not.
    fill(b, 0x3040, ns | 0x2EE);
    EXPECT_TRUE(b.ic->engine().page_attributes_match(cache::make_ns_addr(0x3000, 1), ns | 0x1FF | (1u << 12)));
    EXPECT_FALSE(b.ic->engine().page_attributes_match(cache::make_ns_addr(0x3000, 1), ns | 0x1FF));

    // Removing a page's last line removes its record, so the question that was a mismatch before
    // now finds nothing to compare with. The counts below stay at 1 and 2.
    b.peer.invalidate_all();
    EXPECT_EQ(b.ic->engine().page_attributes().find(cache::make_ns_addr(0x1000, 1)), nullptr);
    pv::MemoryAttributes later;
    later.flags = ns | 0x2FF;
    Question lq(&later, 0x1234, true);
    b.ic->remap(0, lq);
    EXPECT_EQ(pages.events.size(), 1u);
    EXPECT_EQ(lines.events.size(), 2u);
}

TEST(CacheTraceSources, RoutingReasonsAsTheDecisionGivesThem)
{
    Bench b;
    Fired aborts, routes;
    aborts.listen(b.ic->trace_sources().remap_abort);
    routes.listen(b.ic->trace_sources().remap_route);
    // The state must be modelled here, because the expected route text says so in its first words.
    ASSERT_TRUE(b.ic->setCacheStateModelled(true));
    pv::MemoryAttributes a;
    a.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
    // The text names the page, not the address asked about: 0x12345 is reported as 0x12000.
    Question q(&a, 0x12345, true);
    EXPECT_EQ(b.ic->remap(0, q), 0u);
    pv::MemoryAttributes odd;
    odd.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
    // The payload kind is the one difference from the question above, and it alone turns the route
    // into an abort.
    odd.setPayloadKind(1);
    Question oq(&odd, 0x12345, true);
    b.ic->remap(0, oq);
    // Two questions give one route and one abort: the refused one must not be reported as routed
    // as well.
    ASSERT_EQ(routes.events.size(), 1u);
    EXPECT_EQ(routes.text(0, 0), "(cache state on and modelled) Txn with address 0x0000000000012000 routed to port 0");
    ASSERT_EQ(aborts.events.size(), 1u);
    EXPECT_EQ(aborts.text(0, 0), "pv::ServiceRequestNumber of the 'transaction_attributes' resulted in PVBUSMAPPER_ABORT");
}

// The line access reports of a request on a held line: reads (and the clean operations) report the
// line after the read, writes after the write, the rest nothing; the data is the bytes the request
// covers.
TEST(CacheTraceSources, LineAccessesReportTheBytesTheRequestCovers)
{
    // Calls the reporting steps directly on one held line, without carrying out the operations, so
    // the line stays the same from row to row.
    Bench b;
    b.peer.cacheSizeOverride(kLine, 4, 2);
    const uint32_t e = b.put(0x1040, 1, 1, true);
    // Gives every byte of the line its own value, so data taken from a wrong offset shows. The
    // request below covers line offsets 8 to 23, whose bytes are 0x88 to 0x97.
    for (uint32_t i = 0; i < kLine; ++i)
        b.ic->engine().ram().data(e)[i] = uint8_t(0x80 + i);
    pv::cache_trace_sources_t& s = b.ic->trace_sources();
    Fired reads, writes;
    reads.listen(s.entry_after_read);
    writes.listen(s.entry_after_write);
    struct Case
    {
        ACE::ace_operation_t op;
        size_t reads, writes;
    };
    const Case cases[] = {{ACE::ReadShared, 1, 0},  {ACE::CleanShared, 1, 0}, {ACE::CleanInvalid, 1, 0},
                          {ACE::DebugRead, 1, 0},   {ACE::MakeInvalid, 0, 0}, {ACE::CleanUnique, 0, 0},
                          {ACE::MakeUnique, 0, 0},  {ACE::Evict, 0, 0},       {ACE::MemoryBarrier, 0, 0},
                          {ACE::WriteBack, 0, 1},   {ACE::WriteNoSnoop, 0, 1}, {ACE::DebugWrite, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ACE::operationName(c.op));
        reads.events.clear();
        reads.data.clear();
        writes.events.clear();
        writes.data.clear();
        // Left at zero on purpose for the comparison: the reports must show the line's bytes,
        // which are not zero, and not this buffer.
        uint8_t bytes[16] = {};
        pv::bus_access_t access;
        access.operation = c.op;
        access.beatLog2 = 3;
        access.beatCount = 2;
        access.data = bytes;
        cache::line_piece_t piece{0x1048, &access, {}};
        piece.attributes.flags = pv::MemoryAttributes::kNonSecure | 0x1FF;
        cache::request_t r;
        b.ic->engine().build_request(r, cache::form_read, &piece, 0);
        b.ic->engine().store_tag_key(r);
        // The request is built as a read in every row; the operation and the entry are then set by
        // hand, since no lookup runs to find the line.
        r.operation = c.op;
        r.entry = e;
        b.ic->engine().entry_after_access(r);
        ASSERT_EQ(reads.events.size(), c.reads);
        ASSERT_EQ(writes.events.size(), c.writes);
        const std::vector<uint8_t> covered(b.ic->engine().ram().data(e) + 8, b.ic->engine().ram().data(e) + 24);
        if (c.reads) {
            // After the entry and line address come non-secure 1, snoop 0, the operation, unique
            // 1, dirty 1, the request's own address 0x1048, 16 bytes of data and address space 1.
            EXPECT_EQ(reads.events[0], (std::vector<uint64_t>{e, 0x1040, 1, 0, c.op, 1, 1, 0x1048, 16, 1}));
            EXPECT_EQ(reads.data[0][8], covered);
        }
        if (c.writes) {
            // A write report has no snoop, unique or dirty field, so its data is field 5 where the
            // read's is field 8.
            EXPECT_EQ(writes.events[0], (std::vector<uint64_t>{e, 0x1040, 1, c.op, 0x1048, 16, 1}));
            EXPECT_EQ(writes.data[0][5], covered);
        }
    }

    // Far atomics: the operand (twice for a compare-and-swap), the prior value or one byte 0xFA.
    Fired atomics;
    atomics.listen(s.entry_after_far_atomic);
    // Builds a far atomic at offset 0x10 of the held line and reports it without carrying it out.
    // The operand bytes are 1, 2, 3 and so on, so the number of bytes reported can be read off
    // them.
    auto atomic = [&](uint8_t op, bool oldWanted, uint8_t size) {
        uint8_t operand[16];
        for (uint32_t i = 0; i < 16; ++i)
            operand[i] = uint8_t(i + 1);
        far_atomic::far_atomic_request_t q(op, false, oldWanted, operand, size, 0);
        // No atomic runs to fill in the prior value, so a recognisable byte is put there by hand.
        q.oldValue[0] = 0x77;
        cache::far_atomic_access_t fx;
        fx.request = &q;
        fx.address = 0x1050;
        fx.attributes.flags = pv::MemoryAttributes::kNonSecure | 0x1FF;
        fx.attributes.masterId = 0x2A;
        fx.attributes.extendedManagerId = 3;
        cache::request_t r;
        b.ic->engine().build_request(r, cache::form_far_atomic, &fx, 0);
        b.ic->engine().store_tag_key(r);
        r.entry = e;
        b.ic->engine().entry_after_far_atomic(r);
    };
    // Three calls but two events: the metadata operation is the one that must report nothing.
    atomic(far_atomic::atomic_add, false, 4);
    atomic(far_atomic::atomic_compare_and_swap, true, 8);
    atomic(far_atomic::atomic_metadata_op, true, 8);
    ASSERT_EQ(atomics.events.size(), 2u);
    EXPECT_EQ(atomics.events[0], (std::vector<uint64_t>{0x2A, e, 0x1040, 1, 0x1050, far_atomic::atomic_add, 0, 4, 1,
                                                        4, 1, (3ull << 32) | 0x2A}));
    // The old value was not wanted, so 0xFA is reported in place of the 0x77 that the request
    // holds.
    EXPECT_EQ(atomics.data[0][8], std::vector<uint8_t>{0xFA});
    EXPECT_EQ(atomics.data[0][7], (std::vector<uint8_t>{1, 2, 3, 4}));
    // The data is the four bytes the atomic covers, from offset 0x10 to 0x13 of the line (0x90 to
    // 0x93), and not the whole line.
    EXPECT_EQ(atomics.data[0][9], std::vector<uint8_t>(b.ic->engine().ram().data(e) + 0x10, b.ic->engine().ram().data(e) + 0x14));
    // A compare-and-swap of 8 bytes brings two operands, so 16 bytes come in, while the prior
    // value is 8 bytes.
    EXPECT_EQ(atomics.events[1][7], 16u);
    EXPECT_EQ(atomics.events[1][8], 8u);
    EXPECT_EQ(atomics.data[1][8][0], 0x77);
}

} // namespace
