// The "debug_ram" port of the interconnect, read and written by a peer as a debugger would: the
// geometry, lines by index, set and way and address, the dirty data in flight numbered after the
// entries, the length rule, and pokes that select nothing or no RAM entry.
#include "cache/engine/cache_maintenance_port.h"
#include "cache/engine/gcache.h"
#include "cache/interconnect/lattice_interconnect.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Each test builds a fresh Bench, shapes the cache through the maintenance port, and then works
// through the debug port. Results are compared with the engine's own state, reached directly
// through the interconnect, so both views of an entry must agree. Buffer supplies the caller-owned
// storage that a peek fills or a poke reads. Its non-zero fill lets a test tell bytes that were
// zeroed from bytes never touched. Most tests override the geometry to 4 sets of 2 ways first,
// because the expected indices follow from index = set * 2 + way.
constexpr uint32_t kLine = 64;

struct Bench
{
    // Only the line length is set, so a test that needs more than the default geometry must call
    // cacheSizeOverride itself. Both ports are connected before the reset is run.
    Bench()
    {
        LatticeInterconnect::construction_values_t v;
        v.cache_line_length_in_bytes = kLine;
        ic.reset(LatticeInterconnect_create("top.ic", nullptr, v, 8, 8));
        ram.connect(ic->findPort("debug_ram"));
        maintenance.connect(ic->findPort("maintenance"));
        ic->run_simulation_reset(0);
    }
    static pv::PVCache_DebugFilter by_index(uint32_t i)
    {
        pv::PVCache_DebugFilter f;
        f.kind = pv::PVCache_DebugFilter::ByIndex;
        f.first = i;
        return f;
    }
    static pv::PVCache_DebugFilter by_set_way(uint32_t s, uint32_t w)
    {
        pv::PVCache_DebugFilter f;
        f.kind = pv::PVCache_DebugFilter::BySetWay;
        f.first = s;
        f.second = w;
        return f;
    }
    // The address space travels in `first`, the field that holds the index or the set for the
    // other kinds; what it means therefore depends on `kind`.
    static pv::PVCache_DebugFilter by_address(uint64_t a, uint32_t space)
    {
        pv::PVCache_DebugFilter f;
        f.kind = pv::PVCache_DebugFilter::ByAddress;
        f.first = space;
        f.address = a;
        return f;
    }
    // Declared before the two ports, so it is destroyed after them and they never outlive the
    // interconnect they are connected to.
    std::unique_ptr<LatticeInterconnect::Cache> ic;
    pv::PVCache_DebugRamPort ram;
    pv::PVCacheMaintenance maintenance;
};

// The line holds raw pointers into the two vectors, so the Buffer must stay alive, and the vectors
// must not be resized, while the port uses it. A copy's line would still point into the source's
// storage.
struct Buffer
{
    // Metadata takes one byte per 16 data bytes, rounded up: 64 bytes need (64 + 15) / 16 = 4, and
    // 128 need 8.
    explicit Buffer(uint32_t n, uint8_t fill = 0xEE) : data(n, fill), metadata((n + 15) / 16, 0xEE)
    {
        line.buffer_length = n;
        line.data = data.data();
        line.metadata = metadata.data();
    }
    // Looks at the data only; the metadata is not compared.
    bool zeroed() const { return data == std::vector<uint8_t>(data.size(), 0); }
    std::vector<uint8_t> data, metadata;
    pv::PVCache_DebugLine line;
};

TEST(DebugRam, ConfigCountsAndAttributes)
{
    Bench b;
    pv::PVCache_DebugConfig c;
    b.ram.getConfig(c);
    EXPECT_EQ(c.sets, 1u);
    EXPECT_EQ(c.ways, 1u);
    EXPECT_EQ(c.line_length, kLine);
    // With no override there is one set of one way, and the phantom entries are counted on top of
    // it.
    EXPECT_EQ(c.entries, int32_t(1 + cache::kDefaultPhantomEntries));
    EXPECT_EQ(b.ram.getAttribute(pv::PVCache_DebugRamPort::EntriesInUse, 0), 1u);
    EXPECT_EQ(b.ram.getAttribute(pv::PVCache_DebugRamPort::TransactionBuffers, 0), 0u);
    b.maintenance.cacheSizeOverride(kLine, 4, 2);
    uint8_t bytes[kLine] = {};
    // The buffer is on the dirty list for as long as this object lives, here until the test ends,
    // which adds one to the counts below.
    cache::raii_add_to_list_t inFlight(b.ic->engine().inflight_lists().dirty, bytes, nullptr,
                                       cache::make_ns_addr_range(cache::make_ns_addr(0x3000, 1), kLine));
    b.ram.getConfig(c);
    EXPECT_EQ(c.sets, 4u);
    EXPECT_EQ(c.entries, int32_t(8 + cache::kDefaultPhantomEntries + 1));
    // 4 * 2 = 8 entries in use plus 1 buffer in flight gives 9; unlike `entries` in the
    // configuration, this total leaves the phantom entries out.
    EXPECT_EQ(b.ram.getAttribute(pv::PVCache_DebugRamPort::EntriesAndBuffers, 0), 9u);
    EXPECT_EQ(b.ram.getAttribute(pv::PVCache_DebugRamPort::EntriesInUse, 7), 8u);
    EXPECT_EQ(b.ram.getAttribute(pv::PVCache_DebugRamPort::TransactionBuffers, 0), 1u);
    EXPECT_EQ(b.ram.getAttribute(pv::PVCache_DebugRamPort::Attribute(3), 0), 0u);
    EXPECT_EQ(b.ram.getDeferredActions(), &b.ic->engine().deferred_trace_buffer());
}

TEST(DebugRam, PokeThenPeekByEachFilter)
{
    Bench b;
    b.maintenance.cacheSizeOverride(kLine, 4, 2);
    Buffer in(kLine);
    // The largest value is 63 * 3 = 189, which fits a byte, so all 64 bytes differ and a shifted
    // or partial copy would show.
    for (uint32_t i = 0; i < kLine; ++i)
        in.data[i] = uint8_t(i * 3);
    for (uint32_t g = 0; g < 4; ++g)
        in.metadata[g] = uint8_t(g + 1);
    pv::PVCache_DebugLine& w = in.line;
    w.valid = w.dirty = w.oHittable = true;
    w.shareability = 2;
    w.space = 3;
    // The line number is 0x12346, and 0x12346 mod 4 = 2 picks the set. The 7 must be gone when the
    // address is read back.
    w.address = 0x12344 * kLine + 2 * kLine + 7; // set 2 (offset bits dropped)
    w.metadata_valid = true;
    ASSERT_TRUE(b.ram.pokeLine(Bench::by_set_way(2, 1), w));
    b.ic->engine().ram().tag(5).tag |= cache::kTagWmon | cache::kTagPrefetched; // cleared by a poke below

    // All three name entry 2 * 2 + 1 = 5. The address filter uses offset 40 rather than the poked
    // 7, so any byte of the line has to find it.
    for (const pv::PVCache_DebugFilter& f :
         {Bench::by_index(5), Bench::by_set_way(2, 1), Bench::by_address(0x12344 * kLine + 2 * kLine + 40, 3)}) {
        SCOPED_TRACE(f.kind);
        Buffer out(kLine);
        ASSERT_TRUE(b.ram.peekLine(f, out.line));
        EXPECT_EQ(out.line.index, 5u);
        EXPECT_EQ(out.line.set, 2);
        EXPECT_EQ(out.line.way, 1u);
        EXPECT_TRUE(out.line.valid && out.line.dirty && out.line.oHittable);
        EXPECT_FALSE(out.line.unique || out.line.iHittable || out.line.transaction_buffer || out.line.busy);
        EXPECT_EQ(out.line.shareability, 2u);
        EXPECT_EQ(out.line.space, 3);
        EXPECT_EQ(out.line.address, 0x12344u * kLine + 2 * kLine);
        EXPECT_EQ(out.data, in.data);
        EXPECT_TRUE(out.line.metadata_valid);
        EXPECT_EQ(out.metadata, in.metadata);
    }
    // The same address in another space is not that line: false, the set's first entry, zeroed.
    Buffer absent(kLine);
    EXPECT_FALSE(b.ram.peekLine(Bench::by_address(0x12344 * kLine + 2 * kLine, 1), absent.line));
    // Set 2 starts at index 2 * 2 = 4, although the poked line sits in way 1.
    EXPECT_EQ(absent.line.index, 4u);
    EXPECT_TRUE(absent.zeroed());
    // A re-poke of the valid line clears the monitor and prefetched bits; an invalidating poke too.
    ASSERT_TRUE(b.ram.pokeLine(Bench::by_index(5), w));
    EXPECT_EQ(b.ic->engine().ram().tag(5).tag & (cache::kTagWmon | cache::kTagPrefetched), 0u);
    b.ic->engine().ram().tag(5).tag |= cache::kTagRmon;
    // Nothing is filled in, not even a data pointer: the defaults alone must make this an
    // invalidating poke.
    pv::PVCache_DebugLine off;
    ASSERT_TRUE(b.ram.pokeLine(Bench::by_index(5), off));
    EXPECT_EQ(b.ic->engine().ram().tag(5).tag & (cache::kTagValid | cache::kTagRmon), 0u);
    Buffer invalid(kLine);
    EXPECT_TRUE(b.ram.peekLine(Bench::by_index(5), invalid.line)) << "an invalid entry is still an entry";
    EXPECT_FALSE(invalid.line.valid);
    EXPECT_TRUE(invalid.zeroed());
}

TEST(DebugRam, FiltersThatSelectNothingAndTheLengthRule)
{
    Bench b;
    b.maintenance.cacheSizeOverride(kLine, 4, 2);
    const uint32_t entries = b.ic->engine().ram().entries();
    // Set and way need separate bounds. Way 2 of set 1 would compute to 1 * 2 + 2 = 4, a real
    // entry of set 2, so checking only the resulting index would let it through.
    const pv::PVCache_DebugFilter nothing[] = {Bench::by_set_way(1, 2), Bench::by_set_way(4, 0), Bench::by_index(entries),
                                               Bench::by_index(0xFFFFFFFFu)};
    for (const pv::PVCache_DebugFilter& f : nothing) {
        Buffer out(kLine);
        EXPECT_FALSE(b.ram.peekLine(f, out.line));
        EXPECT_TRUE(out.zeroed());
        Buffer w(kLine);
        w.line.valid = true;
        EXPECT_FALSE(b.ram.pokeLine(f, w.line));
    }
    pv::PVCache_DebugFilter odd;
    odd.kind = 7;
    Buffer out(kLine);
    EXPECT_FALSE(b.ram.peekLine(odd, out.line));

    // A line of the RAM poked, then read into a buffer of another size: shorter or longer, the
    // caller must accept the short copy, or gets nothing.
    Buffer w(kLine, 0x5A);
    w.line.valid = true;
    w.line.address = 0x40;
    ASSERT_TRUE(b.ram.pokeLine(Bench::by_index(2), w.line));
    Buffer shortBuffer(32);
    EXPECT_FALSE(b.ram.peekLine(Bench::by_index(2), shortBuffer.line));
    EXPECT_TRUE(shortBuffer.zeroed());
    Buffer accepted(32);
    accepted.line.accept_short_copy = true;
    EXPECT_TRUE(b.ram.peekLine(Bench::by_index(2), accepted.line));
    EXPECT_EQ(accepted.line.copied_length, 32u);
    EXPECT_EQ(accepted.data, std::vector<uint8_t>(32, 0x5A));
    Buffer refused(128);
    EXPECT_FALSE(b.ram.peekLine(Bench::by_index(2), refused.line));
    // A refusal zeroes the caller's whole 128 bytes, not just the 64 a line would have filled.
    EXPECT_TRUE(refused.zeroed());
    Buffer longBuffer(128);
    longBuffer.line.accept_short_copy = true;
    EXPECT_TRUE(b.ram.peekLine(Bench::by_index(2), longBuffer.line));
    EXPECT_EQ(longBuffer.line.copied_length, kLine);
    EXPECT_EQ(longBuffer.data[63], 0x5A);
    // An accepted copy stops at the shorter of the two lengths, so byte 64 keeps its fill instead
    // of being zeroed.
    EXPECT_EQ(longBuffer.data[64], 0xEE) << "nothing beyond the line";
}

TEST(DebugRam, DirtyDataInFlightIsNumberedAfterTheEntriesAndNeverPoked)
{
    Bench b;
    b.maintenance.cacheSizeOverride(kLine, 4, 2);
    const uint32_t entries = b.ic->engine().ram().entries();
    // The bytes are declared before the list object that points at them, so they outlive its
    // registration.
    std::vector<uint8_t> bytes(kLine, 0xB1), tags(4, 0x3);
    cache::raii_add_to_list_t first(b.ic->engine().inflight_lists().dirty, bytes.data(), tags.data(),
                                    cache::make_ns_addr_range(cache::make_ns_addr(0x7000, 1), kLine));
    std::vector<uint8_t> other(kLine, 0xB2);
    cache::raii_add_to_list_t second(b.ic->engine().inflight_lists().dirty, other.data(), nullptr,
                                     cache::make_ns_addr_range(cache::make_ns_addr(0x9000, 0), kLine));
    const uint32_t inUse = b.ic->engine().ram().high_water();
    ASSERT_EQ(inUse, 8u);
    Buffer out(kLine);
    // Buffers are numbered in the order they were added, starting at the in-use count: index 8 is
    // `first` and 9 is `second`.
    ASSERT_TRUE(b.ram.peekLine(Bench::by_index(inUse + 1), out.line));
    EXPECT_TRUE(out.line.transaction_buffer && out.line.valid && out.line.dirty);
    EXPECT_EQ(out.line.address, 0x9000u);
    EXPECT_EQ(out.line.space, 0);
    EXPECT_EQ(out.data, other);
    // The second buffer was registered with null tags, so it has no metadata to report.
    EXPECT_FALSE(out.line.metadata_valid);
    Buffer firstOut(kLine);
    ASSERT_TRUE(b.ram.peekLine(Bench::by_index(inUse), firstOut.line));
    EXPECT_EQ(firstOut.data, bytes);
    EXPECT_TRUE(firstOut.line.metadata_valid);
    EXPECT_EQ(firstOut.metadata, tags);
    // Indices past the configured entries name a buffer while one is in flight: a peek reads it only
    // when the list has it; a poke never writes there.
    Buffer past(kLine);
    // Numbering starts at the entries in use, not at the configured total. Counted from `entries`,
    // this index would have named the second buffer.
    EXPECT_FALSE(b.ram.peekLine(Bench::by_index(entries + 1), past.line));
    Buffer w(kLine, 0x77);
    w.line.valid = true;
    EXPECT_FALSE(b.ram.pokeLine(Bench::by_index(entries), w.line));
    EXPECT_FALSE(b.ram.pokeLine(Bench::by_index(entries + 1), w.line));
    // The pokes carried 0x77, so a write that reached the first buffer would show here.
    EXPECT_EQ(bytes, std::vector<uint8_t>(kLine, 0xB1));
}

} // namespace
