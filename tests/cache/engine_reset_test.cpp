// The engine's own reset: lines dropped (dirty data reported, never written back) or kept, grants
// revoked at the ports that hold them, monitor bits recomputed, the snoop sets rebuilt from the
// ports' bindings, reservation slots and in-flight lists emptied, and busy lines waited for.
#include "cache/engine/gcache.h"
#include "cache/engine/verbosity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

// These tests put a cache engine into a chosen state by hand, run its reset, and check what is
// left. Tags, line records, reservation slots and in-flight lists are written directly, so no
// traffic has to bring the state about. reset(true) drops the lines and reset(false) keeps them;
// bookkeeping such as the snoop sets is rebuilt by both. The port below counts what the engine
// sends, and a hook on the RAM records the grants it takes back.
struct policy
{
};

// Counts what the engine tries to send below: a reset never writes back.
struct counting_port : cache::downstream_port_if
{
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes&, cache::operation_record_t&, uint64_t,
                                 pv::bus_access_t&) override
    {
        ++sent;
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes&, cache::operation_record_t&, uint64_t,
                                  pv::bus_access_t&) override
    {
        ++sent;
        return pv::Tx_Result::OK;
    }
    int sent = 0;
};

// The engine keeps a pointer to below and a hook that captures this, so a fixture has to stay
// where it was constructed; the tests use it as a plain local and do not copy it.
struct Engine
{
    explicit Engine(uint32_t ways)
    {
        engine.init("top.ic", 64, nullptr, "off");
        EXPECT_EQ(engine.configure_entries(ways, 1, 2), "");
        engine.set_downstream_port(0, &below);
        // The hook takes the place of the upstream ports: each revocation is stored as port,
        // token, first and last address, in call order, so a test can check the sequence as well
        // as the set.
        engine.ram().revoke_prefetch = [this](uint32_t port, uint64_t token, uint64_t first, uint64_t last) {
            revoked.emplace_back(port, token, first, last);
        };
    }
    // A valid line at address in space with the given state bits; its data filled with fill.
    void fill(uint32_t i, uint64_t address, uint32_t space, uint64_t bits, uint8_t fill = 0xA5)
    {
        // This goes around allocation and lookup: i picks the line directly and must be below the
        // configured number of entries. Nothing checks that the address belongs at that index.
        cache::tag_entry_t& t = engine.ram().tag(i);
        t.tag = (address & cache::kTagAddressMask) | cache::kTagValid | bits;
        t.space = space;
        std::memset(engine.ram().data(i), fill, 64);
    }
    cache::GCache<policy> engine;
    counting_port below;
    std::vector<std::tuple<uint32_t, uint64_t, uint64_t, uint64_t>> revoked;
};

// The verbosity level is a global shared with the other tests, so the destructor puts the old
// value back however the scope is left, an early return from a failed ASSERT included.
struct verbosity_scope
{
    explicit verbosity_scope(int level) : saved(cache::verbosity_level) { cache::verbosity_level = level; }
    ~verbosity_scope() { cache::verbosity_level = saved; }
    int saved;
};

// The report is rebuilt line by line and compared as a whole string. With 12 dirty lines it holds
// ten tags, an ellipsis and a total of 12; with 10 it holds ten tags and no ellipsis.
TEST(CacheEngineReset, ClearingDropsEveryLineAndReportsTheFirstTenDirtyOnes)
{
    struct Case
    {
        int verbosity;
        uint32_t dirty; // dirty lines of space 1 among 14 lines
        bool header;
    };
    // 12 and 10 lie on either side of the print limit, 1 is the smallest report, 0 must print
    // nothing, and the last case has dirty lines at a verbosity too low to report them.
    const Case cases[] = {{2, 12, true}, {2, 10, true}, {2, 1, true}, {2, 0, false}, {1, 12, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "verbosity " << c.verbosity << ", " << c.dirty << " dirty");
        verbosity_scope v(c.verbosity);
        Engine e(14);
        std::ostringstream expected;
        for (uint32_t i = 0; i < 14; ++i) {
            e.fill(i, 0x10000 + 64 * i, 1, i < c.dirty ? cache::kTagDirty : 0);
            // The expected text has to be taken before the reset, which zeroes the tags it is
            // printed from.
            if (i < c.dirty && i < 10)
                expected << "    " << e.engine.ram().tag(i) << "\n";
        }
        if (c.dirty > 10)
            expected << "    ...\n";
        testing::internal::CaptureStderr();
        e.engine.reset(true);
        const std::string printed = testing::internal::GetCapturedStderr();
        std::string want;
        if (c.verbosity >= 2 && c.dirty > 0)
            want = "top.ic: Reset received whilst dirty lines exist in the cache.\n" + expected.str() +
                   "  Total : " + std::to_string(c.dirty) + "\n";
        EXPECT_EQ(printed, want);
        for (uint32_t i = 0; i < e.engine.ram().entries(); ++i) {
            EXPECT_EQ(e.engine.ram().tag(i).tag, 0u) << i;
            EXPECT_EQ(e.engine.ram().tag(i).space, 0u) << i;
        }
        EXPECT_EQ(e.below.sent, 0) << "dirty data is discarded, never written back";
        // The counter goes up once per reset that finds dirty data, not once per line: 12 dirty
        // lines still give 1. It also counts at verbosity 1, where nothing is printed.
        EXPECT_EQ(e.engine.stats().invalidate_all_found_dirty, c.dirty > 0 ? 1u : 0u);
        EXPECT_EQ(e.engine.stats().resets, 1u);
    }
}

// Three lines are dirty, but those in spaces 4 and 7 are left out of the report, so the total is
// 1. They are dropped like the rest.
TEST(CacheEngineReset, LinesOfTheSystemSpacesGoWithoutAReport)
{
    verbosity_scope v(2);
    Engine e(4);
    e.fill(0, 0x2000, 4, cache::kTagDirty); // system agent
    e.fill(1, 0x2040, 7, cache::kTagDirty);
    e.fill(2, 0x2080, 0, cache::kTagDirty); // secure: reported
    e.fill(3, 0x20C0, 3, 0);                // realm, clean
    testing::internal::CaptureStderr();
    e.engine.reset(true);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Total : 1\n"), std::string::npos) << printed;
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(e.engine.ram().tag(i).tag, 0u) << i;
}

TEST(CacheEngineReset, KeepingLinesRevokesGrantsAndRecomputesMonitorBits)
{
    Engine e(4);
    e.fill(0, 0x40000, 1, cache::kTagDirty | cache::kTagUnique | cache::kTagPrefetched | cache::kTagRmon, 0x11);
    e.fill(1, 0x40040, 0, cache::kTagWmon, 0x22); // no reason left to watch it
    e.fill(2, 0x40080, 1, 0, 0x33);
    e.fill(3, 0x400C0, 1, cache::kTagPrefetched, 0x44);
    cache::line_record_t& r0 = e.engine.ram().record(0);
    r0.prefetch_tokens[2] = 0xAB;
    r0.prefetch_tokens[47] = 0xCD;
    r0.read_grant_given = r0.write_grant_given = r0.watched = 1;
    e.engine.ram().record(2).monitor_count = 1; // a reservation covers it
    e.engine.reservations().active = 1;
    e.engine.reservations().entry[0] = 3;
    e.engine.ram().record(3).prefetch_tokens[5] = 0x77;
    const uint64_t before[4] = {e.engine.ram().tag(0).tag, e.engine.ram().tag(1).tag, e.engine.ram().tag(2).tag,
                                e.engine.ram().tag(3).tag};

    e.engine.reset(false);

    using cache::kTagPrefetched;
    using cache::kTagRmon;
    using cache::kTagWmon;
    const uint64_t monitorBits = kTagPrefetched | kTagRmon | kTagWmon;
    // Line 0: grants revoked at ports 2 and 47 with its plain range; monitor bits cleared.
    ASSERT_EQ(e.revoked.size(), 3u);
    // Revocations come by line, then by rising port number. The last address is inclusive, 0x40000
    // + 63 = 0x4003F, and carries no space bits although the line is in space 1.
    EXPECT_EQ(e.revoked[0], std::make_tuple(2u, 0xABull, 0x40000ull, 0x4003Full));
    EXPECT_EQ(e.revoked[1], std::make_tuple(47u, 0xCDull, 0x40000ull, 0x4003Full));
    // Line 3: the reservation slots were emptied before the RAM reset, so nothing watches it now.
    EXPECT_EQ(e.revoked[2], std::make_tuple(5u, 0x77ull, 0x400C0ull, 0x400FFull));
    EXPECT_EQ(e.engine.ram().tag(0).tag, before[0] & ~monitorBits);
    EXPECT_EQ(e.engine.ram().tag(1).tag, before[1] & ~monitorBits);
    EXPECT_EQ(e.engine.ram().tag(2).tag, (before[2] & ~monitorBits) | kTagWmon);
    EXPECT_EQ(e.engine.ram().tag(3).tag, before[3] & ~monitorBits);
    for (uint32_t p = 0; p < cache::kUpstreamGrantTokens; ++p)
        EXPECT_EQ(r0.prefetch_tokens[p], 0u);
    EXPECT_EQ(r0.read_grant_given + r0.write_grant_given + r0.watched, 0);
    // Lines, state and data survive.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(e.engine.ram().tag(i).valid());
        EXPECT_EQ(e.engine.ram().data(i)[63], uint8_t(0x11 * (i + 1)));
    }
    EXPECT_EQ(e.engine.stats().invalidate_all_found_dirty, 0u);
}

TEST(CacheEngineReset, AllocationSnoopSetsReservationsAndInFlightListsStartAgain)
{
    Engine e(2);
    cache::simple_upstream& up = e.engine.upstream();
    up.init(8);
    bool bound[8] = {false, false, false, true, true, false, false, false};
    // The array is captured by reference, so changing an element later changes what the next reset
    // reads.
    up.takes_snoops = [&bound](uint32_t i) { return bound[i]; };
    up.snoop_disabled.words[0] = 1u << 4;
    e.engine.victim_counter = 9;
    e.engine.usable_ways = 1;
    cache::shadow_monitor_t& slots = e.engine.reservations();
    slots.active = 0x5;
    slots.entry[0] = 1;
    slots.entry[2] = 0;
    slots.generator = 42;
    uint8_t a[64] = {}, b[64] = {};
    cache::dirty_or_clean_transaction_buffer_t dirty, clean;
    // Each buffer links itself into one of the engine's lists. The reset must unlink the buffers
    // as well as empty the lists, which is why linked() is checked on both afterwards.
    dirty.track_as(e.engine.inflight_lists(), a, cache::ns_addr_range_t{0, 63}, 'u');
    clean.track(e.engine.inflight_lists(), b, cache::ns_addr_range_t{64, 127});
    ASSERT_FALSE(e.engine.inflight_lists().dirty.empty());
    ASSERT_FALSE(e.engine.inflight_lists().clean.empty());

    e.engine.reset(true);
    EXPECT_EQ(e.engine.victim_counter, 0u);
    EXPECT_EQ(e.engine.usable_ways, 0xFFFFFFFFu);
    // Ports 3 and 4 are bound, giving 0x08 | 0x10 = 0x18. Port 4 is also disabled, so the targets
    // keep just port 3, 0x08.
    EXPECT_EQ(up.snoop_capable.words[0], 0x18u);
    EXPECT_EQ(up.snoop_targets.words[0], 0x08u);
    EXPECT_EQ(slots.active, 0u);
    for (uint32_t s = 0; s < cache::shadow_monitor_t::kSlots; ++s)
        EXPECT_EQ(slots.entry[s], 0xFFFFFFFFu);
    // The generator returns to a fixed start value whatever it held, here 42, so what follows a
    // reset does not depend on what came before.
    EXPECT_EQ(slots.generator, 0x1234ABCD330Eull);
    EXPECT_TRUE(e.engine.inflight_lists().dirty.empty());
    EXPECT_TRUE(e.engine.inflight_lists().clean.empty());
    EXPECT_FALSE(dirty.linked());
    EXPECT_FALSE(clean.linked());

    // The bindings are read again at every reset.
    bound[3] = false;
    bound[6] = true;
    // Ports 4 and 6 are bound now: 0x10 | 0x40 = 0x50. Port 3 disappears, so the set is rebuilt
    // and not added to, and port 4 is still missing from the targets because its disabled bit
    // outlives a reset.
    e.engine.reset(false);
    EXPECT_EQ(up.snoop_capable.words[0], 0x50u);
    EXPECT_EQ(up.snoop_targets.words[0], 0x40u);
    EXPECT_EQ(e.engine.stats().resets, 2u);
}

} // namespace
