// The tag and data RAM: geometry and the set an address selects, the sizes it refuses, entry
// handles, and the phantom entries: lowest free first, the high-water mark, waiting for one while
// hazard checking can free it, and a refusal instead of a hang when it cannot.
#include "sc_thread_scheduler.h"

#include "cache/engine/gcache.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using cache::kNoEntry;

// Checks the bookkeeping of a cache's entries through an engine built on an empty policy, mostly
// by writing tag words and records directly rather than sending bus traffic. Real entries come
// first, numbered set by set, and the phantom entries follow them in the same index space, so one
// index reaches tag, record and data alike. Most tests configure a tiny engine, put an entry into
// a chosen state, act on it and read the tag word, counters or callbacks back. Tests about waiting
// spawn threads on a scheduler and compare simulated times taken relative to their own start.
struct policy
{
};

// The set index mask covers the set count rounded up to a power of two, so the index bits can name
// a set that does not exist; the set count is then subtracted once. With 5 sets of 3 ways and
// 8-byte lines, 0x38 >> 3 gives 7, 7 - 5 gives set 2, and its entries are 2 * 3 = 6 to 8.
TEST(TagAndDataRam, GeometryAndSets)
{
    struct Case
    {
        uint32_t line, ways, sets;
        uint32_t mask, shift, setMask;
        uint64_t address;
        // An empty set is given as first 1, last 0, so a loop from first to last runs zero times
        // without a special case.
        uint32_t first, last; // entry range of the address's set; first 1 last 0 for none
    };
    const Case cases[] = {
        {64, 1, 3, 63, 6, 3u << 6, 0xC0, 0, 0},      // set bits read 3: set 0
        {64, 1, 3, 63, 6, 3u << 6, 0x80, 2, 2},
        {64, 4, 4, 63, 6, 3u << 6, 0x1C0, 12, 15},
        {32, 2, 1, 31, 5, 0, 0x12345, 0, 1},
        {2048, 0, 0, 2047, 11, 0, 0x800, 1, 0},    // no ways: no set
        {8, 3, 5, 7, 3, 7u << 3, 0x38, 6, 8},      // 5 sets: mask 7, set 7 - 5 = 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << "B " << c.ways << " ways " << c.sets << " sets 0x" << std::hex
                                        << c.address);
        cache::line_geometry_t g;
        g.configure(c.line, c.ways, c.sets, false);
        EXPECT_EQ(g.line_mask, c.mask);
        EXPECT_EQ(g.line_shift, c.shift);
        EXPECT_EQ(g.set_index_mask, c.setMask);
        cache::TagAndDataRam ram;
        // The 2 phantoms are added on top of ways * sets and belong to no set, which is why no
        // expected range below reaches them.
        ram.resize(g, 2);
        EXPECT_EQ(ram.real_entries(), c.ways * c.sets);
        EXPECT_EQ(ram.entries(), c.ways * c.sets + 2);
        uint64_t range = 0;
        const cache::ns_addr_t a = cache::make_ns_addr(c.address, 1);
        // The return value is the line's address with the part that make_ns_addr added still in
        // it; the entry range comes back through the pointer, first entry in the low 32 bits and
        // last entry in the high 32.
        EXPECT_EQ(ram.set_of_address(a, &range), a & ~uint64_t(c.mask));
        EXPECT_EQ(uint32_t(range), c.first);
        EXPECT_EQ(uint32_t(range >> 32), c.last);
    }
}

// The size check returns an empty string for a usable geometry, otherwise a message starting with
// the offending parameter and its value. Zero ways with zero sets is accepted, while ways without
// sets is refused.
TEST(TagAndDataRam, RefusedSizesNameTheirParameter)
{
    struct Case
    {
        uint32_t line, ways, sets, phantoms;
        const char* names; // null: accepted
    };
    // The large cases are ones that 32-bit arithmetic would get wrong: 1 real entry plus
    // 0xFFFFFFFF phantoms is 2^32, which wraps to 0, and 0x10000 ways times 0x10000 sets wraps to
    // 0 as well. In the last case the entry count, 2^31, still fits, but at 2048 bytes a line the
    // data would need 2^42 bytes.
    const Case cases[] = {
        {64, 1, 1, 32, nullptr},       {8, 0, 0, 0, nullptr},        {2048, 4, 256, 32, nullptr},
        {0, 1, 1, 32, "cache_line_length_in_bytes: 0 "},
        {4, 1, 1, 32, "cache_line_length_in_bytes: 4 "},
        {48, 1, 1, 32, "cache_line_length_in_bytes: 48 "},
        {4096, 1, 1, 32, "cache_line_length_in_bytes: 4096 "},
        {64, 2, 0, 32, "number of sets: 0 sets with 2 ways"},
        {64, 1, 1, 0xFFFFFFFFu, "number_of_phantom_entries: 4294967295 "},
        {64, 0x10000, 0x10000, 1, "number_of_phantom_entries: 1 "},
        {2048, 1, 1, 0x7FFFFFFFu, "number_of_phantom_entries: 2147483647 "},
    };
    for (const Case& c : cases) {
        const std::string error = cache::check_geometry(c.line, c.ways, c.sets, c.phantoms);
        if (c.names == nullptr)
            EXPECT_EQ(error, "") << c.line << " " << c.ways << " " << c.sets << " " << c.phantoms;
        else
            EXPECT_EQ(error.rfind(c.names, 0), 0u) << error;
    }
    cache::GCache<policy> engine;
    engine.init("top.ic", 64, nullptr, "on");
    EXPECT_EQ(engine.configure_entries(1, 1, 4), "");
    // The arguments are ways, sets, phantoms, so this asks for 2 ways in 0 sets. The engine puts
    // its own name before the message, and the earlier size of 1 * 1 + 4 = 5 entries has to
    // survive.
    EXPECT_EQ(engine.configure_entries(2, 0, 4).rfind("top.ic: number of sets", 0), 0u);
    EXPECT_EQ(engine.ram().entries(), 5u) << "a refused size changes nothing";
}

TEST(TagAndDataRam, EntryHandlesAndInvalidation)
{
    cache::GCache<policy> engine;
    engine.init("top.ic", 64, nullptr, "on");
    ASSERT_EQ(engine.configure_entries(2, 2, 2), "");
    cache::TagAndDataRam& ram = engine.ram();
    // Entry 3 is the second way of set 1, where 0x1040 belongs with two sets of 64-byte lines. The
    // bits at 58 stand in the word so that the address range below can be shown to leave them out,
    // along with the state bits.
    ram.tag(3) = cache::tag_entry_t{0x1040ull | cache::kTagValid | cache::kTagDirty | cache::kTagWmon |
                                        cache::kTagPrefetched | (2ull << 58),
                                    1};
    ram.record(3).monitor_count = 2;
    const cache::line_view_t v = ram.entry_handle(3);
    // Line data is one contiguous block indexed by entry, so entry 3 starts 3 * 64 = 192 bytes in.
    EXPECT_EQ(v.data, ram.data(0) + 3 * 64);
    EXPECT_EQ(v.range.lo, cache::make_ns_addr(0x1040, 1));
    EXPECT_EQ(v.range.hi, cache::make_ns_addr(0x107F, 1));
    ram.invalidate_entry(3);
    EXPECT_FALSE(ram.tag(3).valid());
    // The address and the dirty bit outlive invalidation, so the dirty bit of an entry means
    // something only after its valid bit has been checked. The prefetched bit is cleared too.
    EXPECT_EQ(ram.tag(3).tag, 0x1040ull | cache::kTagDirty | (2ull << 58)) << "only valid and monitor bits go";
    EXPECT_EQ(ram.record(3).monitor_count, 0u);
    EXPECT_EQ(ram.record(3).index, kNoEntry);
}

// Direct read grants of held lines: what a grant hands out, the refusals, revocation at every
// port holding one with the line's plain range, and withholding while traces listen (counted).
TEST(TagAndDataRam, ReadGrantsTheirRevocationAndWithholding)
{
    cache::GCache<policy> engine;
    engine.init("top.l1", 64, nullptr, "on");
    ASSERT_EQ(engine.configure_entries(2, 2, 2), "");
    cache::TagAndDataRam& ram = engine.ram();
    struct Revoked
    {
        uint32_t port;
        uint64_t token, first, last;
    };
    std::vector<Revoked> revoked;
    // The callback is how the RAM tells a port to give up direct access; recording each call lets
    // the test check port order, token and range as well as the number of calls.
    ram.revoke_prefetch = [&](uint32_t p, uint64_t t, uint64_t f, uint64_t l) { revoked.push_back({p, t, f, l}); };
    pv::MemoryAttributes a;
    a.flags = pv::MemoryAttributes::kNonSecure | 0xFF;
    // The arguments after the index are dirty and unique: this line is clean and unique, which is
    // enough for read grants.
    engine.fill_entry(1, false, true, cache::tag_key_for(0x5040, a.flags, a.flags, 63), a);
    auto asking = [] {
        pv::bus_access_t x;
        x.grantRequested = 1;
        return x;
    };
    struct Case
    {
        const char* what;
        uint32_t port;
        // These bits are set only for the duration of the case and removed at the end of the loop
        // body, so a monitored line does not affect the cases after it.
        uint64_t extraTag; // bits set in the line's tag word first
        bool asks, granted;
    };
    const Case cases[] = {
        {"port 0", 0, 0, true, true},
        {"port 47, the last with a handle", 47, 0, true, true},
        {"port 48 has no handle", 48, 0, true, false},
        {"port 63", 63, 0, true, false},
        {"not asked for", 3, 0, false, false},
        {"read-monitored line", 5, cache::kTagRmon, true, false},
    };
    // All cases share entry 1 and grants pile up across them. A refusal leaves earlier grants
    // alone, so after the loop exactly the two granted ports, 0 and 47, still hold a token.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ram.tag(1).tag |= c.extraTag;
        pv::bus_access_t x = c.asks ? asking() : pv::bus_access_t{};
        // The pointer is only a non-null marker and is not written through; grant_read has to
        // clear it even when it refuses the read.
        x.writeGrant = reinterpret_cast<uint8_t*>(&x); // whatever the requester left there goes
        EXPECT_EQ(ram.grant_read(1, c.port, x, 0x5040, 0x507F), c.granted);
        EXPECT_EQ(x.writeGrant, nullptr) << "never write rights with a read";
        if (c.granted) {
            EXPECT_EQ(x.readGrant, ram.data(1));
            EXPECT_EQ(x.grantFirst, 0x5040u);
            EXPECT_EQ(x.grantLast, 0x507Fu);
            EXPECT_EQ(ram.record(1).prefetch_tokens[c.port], cache::kAnyPageToken);
        } else {
            EXPECT_EQ(x.readGrant, nullptr);
            EXPECT_FALSE(x.hasGrantRange());
        }
        ram.tag(1).tag &= ~c.extraTag;
    }
    EXPECT_NE(ram.tag(1).tag & cache::kTagPrefetched, 0u);
    // Revoked at ports 0 and 47 with the line's plain range, once.
    ram.clear_prefetched(1);
    // Revocation walks the ports upwards and reports only those with a token. The range is the
    // plain 0x5040 to 0x507F, without the part that make_ns_addr adds.
    ASSERT_EQ(revoked.size(), 2u);
    EXPECT_EQ(revoked[0].port, 0u);
    EXPECT_EQ(revoked[1].port, 47u);
    EXPECT_EQ(revoked[1].token, cache::kAnyPageToken);
    EXPECT_EQ(revoked[1].first, 0x5040u);
    EXPECT_EQ(revoked[1].last, 0x507Fu);
    EXPECT_EQ(ram.tag(1).tag & cache::kTagPrefetched, 0u);
    ram.clear_prefetched(1);
    EXPECT_EQ(revoked.size(), 2u) << "nothing left to revoke";

    // Withholding: the first listener revokes, none is granted while any listens; a second release
    // at zero stays at zero.
    pv::bus_access_t x = asking();
    ASSERT_TRUE(ram.grant_read(1, 2, x, 0x5040, 0x507F));
    revoked.clear();
    // Passing false adds a listener and passing true releases one. Port 2 is the only holder at
    // this point, so the first listener causes exactly one revocation.
    ram.prevent_prefetch(false);
    EXPECT_EQ(revoked.size(), 1u);
    ram.prevent_prefetch(false);
    EXPECT_EQ(ram.prefetch_prevention(), 2u);
    x = asking();
    EXPECT_FALSE(ram.grant_read(1, 2, x, 0x5040, 0x507F));
    ram.prevent_prefetch(true);
    x = asking();
    EXPECT_FALSE(ram.grant_read(1, 2, x, 0x5040, 0x507F)) << "one source still listens";
    ram.prevent_prefetch(true);
    // One release more than there were listeners. The count is unsigned, so going below zero would
    // give 4294967295 and withhold grants from then on.
    ram.prevent_prefetch(true);
    EXPECT_EQ(ram.prefetch_prevention(), 0u);
    x = asking();
    // Grants resume only when a port asks again; the one revoked when listening began is not
    // handed back by itself.
    EXPECT_TRUE(ram.grant_read(1, 2, x, 0x5040, 0x507F));
    // Invalidation and reset revoke too.
    revoked.clear();
    engine.invalidate_entry(1);
    EXPECT_EQ(revoked.size(), 1u);
    EXPECT_EQ(ram.record(1).prefetch_tokens[2], 0u);
}

// Write grants: only on a unique, dirty line that was not write-monitored before the store, read
// access beside them unless the line is read-monitored; cleaning the line takes them back.
TEST(TagAndDataRam, WriteGrantsOnlyOnUniqueDirtyLines)
{
    cache::GCache<policy> engine;
    engine.init("top.l1", 64, nullptr, "on");
    ASSERT_EQ(engine.configure_entries(2, 2, 2), "");
    cache::TagAndDataRam& ram = engine.ram();
    uint32_t revoked = 0;
    ram.revoke_prefetch = [&](uint32_t, uint64_t, uint64_t, uint64_t) { ++revoked; };
    pv::MemoryAttributes a;
    a.flags = pv::MemoryAttributes::kNonSecure | 0xFF;
    struct Case
    {
        const char* what;
        // The earlier monitor state comes in as an argument because the tag word only shows the
        // present one. Either of them is enough to refuse the grant.
        bool dirty, unique, monitoredBefore;
        uint64_t extraTag;
        bool granted, readable;
    };
    const Case cases[] = {
        {"unique and dirty", true, true, false, 0, true, true},
        {"read-monitored: write access only", true, true, false, cache::kTagRmon, true, false},
        {"clean", false, true, false, 0, false, false},
        {"not unique", true, false, false, 0, false, false},
        {"write-monitored before the store", true, true, true, 0, false, false},
        {"write-monitored now", true, true, false, cache::kTagWmon, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case fills the entry afresh and invalidates it at the end. The two granted cases
        // come first, so the refused ones after them also show that write_grant_given does not
        // outlast the line.
        engine.fill_entry(2, c.dirty, c.unique, cache::tag_key_for(0x6000, a.flags, a.flags, 63), a);
        ram.tag(2).tag |= c.extraTag;
        pv::bus_access_t x;
        x.grantRequested = 1;
        EXPECT_EQ(ram.grant_write(2, 4, x, 0x6000, 0x603F, c.monitoredBefore), c.granted);
        EXPECT_EQ(x.writeGrant, c.granted ? ram.data(2) : nullptr);
        // Read and write access point at the same line bytes. A read monitor withholds only the
        // read pointer, and the write grant still counts as given.
        EXPECT_EQ(x.readGrant, c.readable ? ram.data(2) : nullptr);
        EXPECT_EQ(ram.record(2).write_grant_given, c.granted ? 1u : 0u);
        engine.invalidate_entry(2);
    }
    // A granted line made clean loses its grants first.
    engine.fill_entry(2, true, true, cache::tag_key_for(0x6000, a.flags, a.flags, 63), a);
    pv::bus_access_t x;
    x.grantRequested = 1;
    ASSERT_TRUE(ram.grant_write(2, 4, x, 0x6000, 0x603F, false));
    revoked = 0;
    // A port that kept write access could change the bytes without the line being marked dirty
    // again, and such a change could be lost when the line is dropped as clean. Read and write
    // access at port 4 go in a single callback.
    engine.set_entry_dirty(2, false);
    EXPECT_EQ(revoked, 1u);
    EXPECT_EQ(ram.tag(2).tag & cache::kTagPrefetched, 0u);
}

// The high-water mark is one past the highest entry in use and never less than the number of real
// entries. With 1 real entry and 4 phantoms it starts at 1, and holding entries 1, 2 and 3 raises
// it to 4. The same must hold with hazard checking on and off.
TEST(TagAndDataRam, PhantomEntriesLowestFirstAndTheHighWaterMark)
{
    for (const char* mode : {"on", "off"}) {
        SCOPED_TRACE(mode);
        cache::GCache<policy> engine;
        engine.init("top.ic", 64, nullptr, mode);
        ASSERT_EQ(engine.configure_entries(1, 1, 4), "");
        cache::TagAndDataRam& ram = engine.ram();
        EXPECT_EQ(ram.high_water(), 1u);
        // The guards live on the heap so that they can be destroyed in a chosen order; on the
        // stack they would go in reverse order and leave no hole.
        auto* a = new cache::phantom_entry_guard_t(ram, engine.hazard_checker());
        auto* b = new cache::phantom_entry_guard_t(ram, engine.hazard_checker());
        auto* c = new cache::phantom_entry_guard_t(ram, engine.hazard_checker());
        ASSERT_TRUE(a->acquire());
        ASSERT_TRUE(b->acquire());
        ASSERT_TRUE(c->acquire());
        EXPECT_EQ(a->index, 1u);
        EXPECT_EQ(b->index, 2u);
        EXPECT_EQ(c->index, 3u);
        EXPECT_EQ(ram.high_water(), 4u);
        ram.tag(3).tag = cache::kTagValid | 0x40; // the request filled its entry
        delete b;                                 // a hole below the top: the mark stays
        EXPECT_EQ(ram.high_water(), 4u);
        cache::phantom_entry_guard_t d(ram, engine.hazard_checker());
        ASSERT_TRUE(d.acquire());
        EXPECT_EQ(d.index, 2u) << "the lowest free entry is taken again";
        d.release();
        // Entry 2 is already free and entry 1 is still held by the first guard, so the mark drops
        // from 4 past both 3 and 2 and stops at 2.
        delete c; // the top goes, invalidated; the mark falls past the free entry below it
        EXPECT_FALSE(ram.tag(3).valid());
        EXPECT_EQ(ram.high_water(), 2u);
        delete a;
        EXPECT_EQ(ram.high_water(), 1u) << "never below the real entries";
    }
}

TEST(TagAndDataRam, WithEveryPhantomTakenARequestWaitsOrIsRefused)
{
    // Checking on: a request waits until another one frees its entry.
    cache_test::sc_thread_scheduler scheduler;
    cache::GCache<policy> engine;
    engine.init("top.ic", 64, &scheduler, "on");
    ASSERT_EQ(engine.configure_entries(1, 1, 2), "");
    std::ostringstream errors;
    engine.set_error_stream(&errors);
    // Values no successful run produces: if the waiting thread never gets an entry, the checks
    // after the simulation fail instead of passing by chance.
    double tookAt = -1;
    uint32_t tookIndex = kNoEntry;
    sc_core::sc_spawn([&] {
        cache::phantom_entry_guard_t x(engine.ram(), engine.hazard_checker());
        cache::phantom_entry_guard_t y(engine.ram(), engine.hazard_checker());
        ASSERT_TRUE(x.acquire());
        ASSERT_TRUE(y.acquire());
        // Both phantoms are taken at time 0 and only entry 1 is given back at 5. The second wait
        // keeps entry 2 held until 10, so the waiter can succeed at 5 only with entry 1.
        cache_test::wait_ns(5);
        x.release();
        cache_test::wait_ns(5);
    });
    const double t0 = cache_test::now_ns();
    sc_core::sc_spawn([&] {
        // Starting 1 ns later makes sure both entries are taken before this request asks, so it
        // really has to wait from 1 to 5.
        cache_test::wait_ns(1);
        cache::request_t r;
        cache::phantom_entry_guard_t z(engine.ram(), engine.hazard_checker());
        ASSERT_TRUE(engine.acquire_phantom(z, r));
        tookAt = cache_test::now_ns() - t0;
        tookIndex = z.index;
    });
    sc_core::sc_start();
    EXPECT_DOUBLE_EQ(tookAt, 5.0);
    EXPECT_EQ(tookIndex, 1u);
    EXPECT_TRUE(errors.str().empty());

    // Checking off: nothing can free an entry, so the request is refused with one diagnostic.
    cache::GCache<policy> off;
    // There is no scheduler here, so the refusal has to come back from the call itself without
    // waiting. The stream is still empty from the first half, which lets the prefix check below
    // see this engine's message first.
    off.init("top.ic2", 64, nullptr, "off");
    ASSERT_EQ(off.configure_entries(1, 1, 1), "");
    off.set_error_stream(&errors);
    cache::phantom_entry_guard_t held(off.ram(), off.hazard_checker());
    ASSERT_TRUE(held.acquire());
    cache::request_t r;
    r.operation = ACE::ReadUnique;
    cache::phantom_entry_guard_t more(off.ram(), off.hazard_checker());
    EXPECT_FALSE(off.acquire_phantom(more, r));
    EXPECT_EQ(more.index, kNoEntry);
    EXPECT_EQ(errors.str().rfind("top.ic2: every one of the 1 phantom entries is taken", 0), 0u) << errors.str();
    EXPECT_EQ(off.stats().diagnostic_output, 1u);
}

// Busy marks are kept per entry and per kind of operation: ReadShared and ReadOnce exclude each
// other on entry 2, while WriteBack has a mark of its own.
TEST(TagAndDataRam, BusyEntryGuardsAndTheUpstreamPortList)
{
    cache_test::sc_thread_scheduler scheduler;
    cache::GCache<policy> engine;
    engine.init("top.ic", 64, &scheduler, "on");
    ASSERT_EQ(engine.configure_entries(1, 4, 2), "");
    cache::simple_hazard_checker& hz = engine.hazard_checker();
    const double t0 = cache_test::now_ns();
    double second = -1, writeBack = -1;
    sc_core::sc_spawn([&] {
        cache::simple_hazard_checker::busy_entry_guard_t g(&hz, 2, ACE::ReadShared);
        cache_test::wait_ns(4);
    });
    sc_core::sc_spawn([&] {
        cache_test::wait_ns(1);
        // It asks at 1 and gets the entry at 4, when the first guard goes out of scope.
        cache::simple_hazard_checker::busy_entry_guard_t g(&hz, 2, ACE::ReadOnce); // waits for the first
        second = cache_test::now_ns() - t0;
    });
    sc_core::sc_spawn([&] {
        cache_test::wait_ns(1);
        cache::simple_hazard_checker::busy_entry_guard_t g(&hz, 2, ACE::WriteBack); // another bit: no wait
        writeBack = cache_test::now_ns() - t0;
        cache_test::wait_ns(1);
    });
    sc_core::sc_start();
    EXPECT_DOUBLE_EQ(second, 4.0);
    EXPECT_DOUBLE_EQ(writeBack, 1.0);
    EXPECT_FALSE(hz.is_entry_busy(2, ACE::ReadOnce));

    // Retargeting marks without waiting; the incoming guard clears its entry before its range.
    {
        cache::simple_hazard_checker::incoming_downstream_guard_t in(&hz, ACE::ReadShared, {0x40, 0x7F});
        in.set_entry(4);
        EXPECT_TRUE(hz.is_entry_busy(4, ACE::ReadOnce));
    }
    EXPECT_FALSE(hz.is_entry_busy(4, ACE::ReadOnce));
    EXPECT_EQ(hz.active_records(cache::simple_hazard_checker::kInDnon), 0u);

    // The phantom high-water mark and the dirty buffers in flight.
    cache::phantom_entry_guard_t p(engine.ram(), hz);
    ASSERT_TRUE(p.acquire());
    cache::dirty_or_clean_transaction_buffer_t d1, d2;
    uint8_t bytes[64];
    d1.track_as(engine.inflight_lists(), bytes, {0, 63}, 'u');
    d2.track_as(engine.inflight_lists(), bytes, {64, 127}, 'u');
    EXPECT_EQ(engine.entries_in_use_and_dirty_buffers(), 5u + 2u);

    // Revoking routing decisions calls every bound port, in order, over the whole space.
    cache::simple_upstream& up = engine.upstream();
    // Of the three ports only 0 and 2 get a revoker. Port 1 stays unbound and has to be skipped,
    // which is why two calls are expected.
    up.init(3);
    std::vector<std::pair<int, uint64_t>> calls;
    auto record = [](void* user, uint64_t first, uint64_t last) {
        auto* self = static_cast<std::pair<std::vector<std::pair<int, uint64_t>>*, int>*>(user);
        self->first->push_back({self->second, last});
        EXPECT_EQ(first, 0u);
    };
    std::pair<std::vector<std::pair<int, uint64_t>>*, int> port0{&calls, 0}, port2{&calls, 2};
    up.revokers[0] = {record, &port0};
    up.revokers[2] = {record, &port2};
    up.revoke_all_routing_decisions();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(0, uint64_t(0x0100000000000000ull)));
    EXPECT_EQ(calls[1].first, 2);
    up.snoop_capable.add(0);
    up.snoop_capable.add(2);
    up.snoop_disabled.add(2);
    // The targets are a derived set, the capable ports minus the disabled ones, and are recomputed
    // here after the inputs change. Port 2 is in both inputs and drops out.
    up.recompute_targets();
    EXPECT_TRUE(up.snoop_targets.contains(0));
    EXPECT_FALSE(up.snoop_targets.contains(2));
}

TEST(TagAndDataRam, TheEngineResetDropsABusyLineOnceItsHolderLetsGo)
{
    // The engine reset waits for a line that a request holds busy, then drops it.
    cache_test::sc_thread_scheduler scheduler;
    struct
    {
        cache::GCache<policy> engine;
    } e;
    e.engine.init("top.ic", 64, &scheduler, "on");
    ASSERT_EQ(e.engine.configure_entries(2, 1, 2), "");
    // Entry 0 is dirty and will be held busy, entry 1 is clean and free; this gives the reset one
    // line to wait for and exactly one dirty line to count.
    e.engine.ram().tag(0) = {0x8000 | cache::kTagValid | cache::kTagDirty, 1};
    e.engine.ram().tag(1) = {0x8040 | cache::kTagValid, 1};
    cache::simple_hazard_checker& hz = e.engine.hazard_checker();
    double doneAt = -1;
    bool validWhileHeld = false;
    const double t0 = cache_test::now_ns();
    sc_core::sc_spawn([&] {
        cache::simple_hazard_checker::busy_entry_guard_t g(&hz, 0, ACE::ReadShared);
        cache_test::wait_ns(5);
        // Sampled at 5 while the guard is still held, 4 ns after the reset began, so it shows that
        // the reset left the line alone in the meantime.
        validWhileHeld = e.engine.ram().tag(0).valid();
    });
    sc_core::sc_spawn([&] {
        cache_test::wait_ns(1);
        e.engine.reset(true);
        doneAt = cache_test::now_ns() - t0;
    });
    sc_core::sc_start();
    EXPECT_TRUE(validWhileHeld);
    EXPECT_DOUBLE_EQ(doneAt, 5.0);
    // A reset zeroes the whole tag word, address and dirty bit included, whereas invalidating a
    // single entry leaves those in place.
    EXPECT_EQ(e.engine.ram().tag(0).tag, 0u);
    EXPECT_EQ(e.engine.ram().tag(1).tag, 0u);
    EXPECT_EQ(e.engine.stats().invalidate_all_found_dirty, 1u);
}

} // namespace
