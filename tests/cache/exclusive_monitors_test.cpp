// The engine's exclusive monitors: slots chosen per master (own, free, then in turn), the stores
// that clear them under the four clearing settings, and invalidation clearing the ones on a line.
#include "cache/engine/gcache.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// These tests drive the engine's exclusive monitors directly, with no bus or memory behind them,
// and check the slot table, the tag flags and the statistics afterwards. A fixture builds an
// engine with four hand-written valid lines and makes the requests that set monitors or act as
// stores. The order of calls matters: a monitor is set first, then a store, an invalidation or a
// reset acts on it, and the slots are read back. The counters run on for the life of an engine, so
// tests that expect exact counts start from a fresh fixture.
struct policy
{
};

// Holds one engine whose entries 0 to 3 are known lines, so a test can name a line by its entry
// number alone.
struct Monitors
{
    Monitors()
    {
        engine.init("top.ic", 64, nullptr, "off");
        // Configuration reports through a string, and empty is the result wanted. EXPECT is used
        // because GoogleTest's fatal assertions cannot be used in a constructor.
        EXPECT_EQ(engine.configure_entries(4, 1, 2), "");
        // The tags are written straight into the RAM, so no fill is needed: entry 2, for example,
        // holds 0x4000 + 128 = 0x4080. The addresses must agree with the ranges that request()
        // builds.
        for (uint32_t i = 0; i < 4; ++i)
            engine.ram().tag(i) = {(0x4000 + 64 * i) | cache::kTagValid, 1};
    }
    // Builds an eight-byte access at the start of the entry's line; both ends are inclusive, so
    // entry 1 gives 0x4040 to 0x4047. The defaults describe an exclusive read, the kind used here
    // to set a monitor.
    cache::request_t request(uint32_t master, uint32_t entry, bool exclusive = true,
                             cache::request_form_t form = cache::form_read)
    {
        cache::request_t r;
        r.form = form;
        r.attributes.masterId = master;
        r.entry = entry;
        r.exclusive = exclusive ? 1 : 0;
        r.range = {cache::make_ns_addr(0x4000 + 64 * entry, 1), cache::make_ns_addr(0x4007 + 64 * entry, 1)};
        return r;
    }
    // Finds the slot a master holds now, or kNoEntry. The active bit has to be tested as well as
    // the id, because a freed slot can still name its last holder.
    uint32_t slot_of(uint32_t master) const
    {
        // The cast is there only because reservations() is not callable on a const engine; nothing
        // is modified through it.
        const cache::shadow_monitor_t& t = const_cast<cache::GCache<policy>&>(engine).reservations();
        for (uint32_t i = 0; i < cache::shadow_monitor_t::kSlots; ++i)
            if (((t.active >> i) & 1) && t.manager[i] == master)
                return i;
        return cache::kNoEntry;
    }
    cache::GCache<policy> engine;
};

TEST(ExclusiveMonitors, SlotsPerMasterFreeThenInTurn)
{
    Monitors mon;
    cache::shadow_monitor_t& t = mon.engine.reservations();
    mon.engine.set_exclusive_monitor(mon.request(7, 0));
    EXPECT_EQ(mon.slot_of(7), 0u);
    EXPECT_NE(mon.engine.ram().tag(0).tag & cache::kTagWmon, 0u);
    // The same master again, on another line: its slot moves; the old line is no longer watched.
    mon.engine.set_exclusive_monitor(mon.request(7, 1));
    EXPECT_EQ(mon.slot_of(7), 0u);
    EXPECT_EQ(t.entry[0], 1u);
    EXPECT_EQ(mon.engine.ram().tag(0).tag & cache::kTagWmon, 0u);
    EXPECT_NE(mon.engine.ram().tag(1).tag & cache::kTagWmon, 0u);
    // Moving a master's own monitor does not count as losing one.
    EXPECT_EQ(mon.engine.stats().monitors_lost, 0u);

    // Slot 0 in use, the others free: a new master takes the slot whose turn it is (free slots above
    // the highest one in use are reached only that way). The first monitor took turn 0.
    EXPECT_EQ(t.round_robin, 1u);
    mon.engine.set_exclusive_monitor(mon.request(8, 2));
    EXPECT_EQ(mon.slot_of(8), 1u);
    EXPECT_EQ(t.round_robin, 2u);
    // A free slot below one in use is taken before any turn.
    mon.engine.clear_monitors_for_entry(1, mon.engine.ram().tag(1).tag);
    EXPECT_EQ(mon.slot_of(7), cache::kNoEntry);
    mon.engine.set_exclusive_monitor(mon.request(9, 3));
    EXPECT_EQ(mon.slot_of(9), 0u);
    // Slot 0 was found free below slot 1, so no turn was used up.
    EXPECT_EQ(t.round_robin, 2u);
    // Whose turn it is may be a slot in use: its monitor is taken over.
    t.round_robin = 1;
    // Slots 0 and 1 are in use and 2 to 47 are free, yet master 8 is displaced: there is no free
    // slot below the highest one in use, so the turn decides, and it points at slot 1.
    mon.engine.set_exclusive_monitor(mon.request(10, 3));
    EXPECT_EQ(mon.slot_of(10), 1u);
    EXPECT_EQ(mon.slot_of(8), cache::kNoEntry);
    const uint32_t lostBefore = mon.engine.stats().monitors_lost;
    EXPECT_EQ(lostBefore, 2u) << "master 7's by invalidation, master 8's by the take-over";

    // 48 masters fill every slot in turn; the 49th takes over the slot in turn and the turn moves on.
    Monitors full;
    cache::shadow_monitor_t& u = full.engine.reservations();
    for (uint32_t m = 0; m < 48; ++m)
        full.engine.set_exclusive_monitor(full.request(m, m % 4));
    // Checked in a second loop, after the last master is in, to show that later masters displaced
    // none of the earlier ones.
    for (uint32_t m = 0; m < 48; ++m)
        ASSERT_EQ(full.slot_of(m), m);
    // 48 turns from 0 bring the counter past slot 47 and back to 0.
    EXPECT_EQ(u.round_robin, 0u);
    EXPECT_EQ(full.engine.stats().monitors_lost, 0u);
    // Id 49 is new to the table, so it cannot reuse a slot of its own and must take slot 0 from
    // master 0.
    full.engine.set_exclusive_monitor(full.request(49, 0));
    EXPECT_EQ(full.slot_of(49), 0u);
    EXPECT_EQ(full.slot_of(0), cache::kNoEntry);
    EXPECT_EQ(u.round_robin, 1u);
    EXPECT_EQ(full.engine.stats().monitors_lost, 1u);
    EXPECT_EQ(full.engine.stats().monitors_set, 49u);
}

TEST(ExclusiveMonitors, StoresClearWhatTheSettingsSay)
{
    // One store against a monitor that master 1 holds on entry 0; the row says who stores, where
    // and how, and whether that monitor should be gone.
    struct Case
    {
        const char* what;
        uint32_t master;
        uint32_t entry;
        bool exclusive;
        cache::request_form_t form;
        bool skip;
        // clearing settings: success, mismatch, store same master, atomic same master
        uint8_t settings[4];
        bool cleared;
    };
    // The settings are picked so that reading the wrong one shows. For an own plain store, {0, 0,
    // 1, 0} must clear and the opposite {1, 1, 0, 1} must keep, so only the third setting can be
    // deciding.
    const Case cases[] = {
        {"another master's store to the line", 2, 0, false, cache::form_write, false, {0, 0, 0, 0}, true},
        {"own exclusive store, success clears", 1, 0, true, cache::form_write, false, {1, 0, 0, 0}, true},
        {"own exclusive store, success keeps", 1, 0, true, cache::form_write, false, {0, 1, 1, 1}, false},
        {"own plain store", 1, 0, false, cache::form_write, false, {0, 0, 1, 0}, true},
        {"own plain store, kept", 1, 0, false, cache::form_write, false, {1, 1, 0, 1}, false},
        {"own atomic uses the atomic setting", 1, 0, false, cache::form_far_atomic, false, {0, 0, 1, 0}, false},
        {"own atomic, cleared", 1, 0, false, cache::form_far_atomic, false, {0, 0, 0, 1}, true},
        {"own exclusive store elsewhere, mismatch clears", 1, 2, true, cache::form_write, false, {0, 1, 0, 0}, true},
        {"own exclusive store elsewhere, kept", 1, 2, true, cache::form_write, false, {1, 0, 1, 1}, false},
        {"another master's store elsewhere", 2, 2, true, cache::form_write, false, {1, 1, 1, 1}, false},
        {"a debug write clears nothing", 2, 0, false, cache::form_write, true, {1, 1, 1, 1}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new engine per row keeps the counts below at exactly 0 or 1.
        Monitors mon;
        cache::shadow_monitor_t& t = mon.engine.reservations();
        t.clear_on_stex_success = k.settings[0];
        t.clear_on_stex_address_mismatch = k.settings[1];
        t.clear_on_store_from_same_master = k.settings[2];
        t.clear_on_atomic_from_same_master = k.settings[3];
        mon.engine.set_exclusive_monitor(mon.request(1, 0));
        mon.engine.clear_monitors_for_store(mon.request(k.master, k.entry, k.exclusive, k.form), k.skip);
        // Looks at master 1's slot whoever made the store, since master 1 is the one holding the
        // monitor.
        EXPECT_EQ(mon.slot_of(1) == cache::kNoEntry, k.cleared);
        EXPECT_EQ(mon.engine.stats().store_clear_events, k.cleared ? 1u : 0u);
        EXPECT_EQ(mon.engine.stats().monitors_lost, k.cleared ? 1u : 0u);
    }
}

TEST(ExclusiveMonitors, InvalidatingALineClearsItsMonitors)
{
    Monitors mon;
    mon.engine.set_exclusive_monitor(mon.request(1, 0));
    mon.engine.set_exclusive_monitor(mon.request(2, 0));
    mon.engine.set_exclusive_monitor(mon.request(3, 1));
    mon.engine.invalidate_entry(0);
    EXPECT_EQ(mon.slot_of(1), cache::kNoEntry);
    EXPECT_EQ(mon.slot_of(2), cache::kNoEntry);
    EXPECT_NE(mon.slot_of(3), cache::kNoEntry);
    // Events count the invalidation once, while monitors_lost counts both masters that were
    // watching the line.
    EXPECT_EQ(mon.engine.stats().invalidation_clear_events, 1u);
    EXPECT_EQ(mon.engine.stats().monitors_lost, 2u);
    EXPECT_FALSE(mon.engine.ram().tag(0).valid());
    // The engine reset frees every slot but keeps who held them.
    mon.engine.reset(false);
    EXPECT_EQ(mon.engine.reservations().active, 0u);
    EXPECT_EQ(mon.slot_of(3), cache::kNoEntry);
}

TEST(ExclusiveMonitors, StoreExclusivesPassOnlyOnTheirMastersStandingMonitor)
{
    // Without a monitor: refused, nothing changes.
    {
        Monitors mon;
        const uint64_t generator = mon.engine.reservations().generator;
        EXPECT_EQ(mon.engine.check_store_exclusive(mon.request(1, 0)), pv::Tx_Result::EXCLUSIVEABORT);
        EXPECT_EQ(mon.engine.stats().stex_without_monitor, 1u);
        EXPECT_EQ(mon.engine.reservations().generator, generator);
    }
    // Each row sets a monitor on entry 0 and then tries a store exclusive, twice if it goes to
    // that same line.
    struct Case
    {
        const char* what;
        uint32_t storeEntry;
        bool otherRange;
        uint32_t upperId;      // the master's extended id (upper half of its manager id)
        uint8_t success, mismatch;
        pv::Tx_Result first, second;
        bool monitorLeft;
        // Pointer to the statistic that the first check must raise to 1, so one loop can test
        // different counters.
        uint32_t cache::stats_t::*counter;
    };
    using St = cache::stats_t;
    const Case cases[] = {
        {"passes and clears its monitor", 0, false, 0, 1, 1, pv::Tx_Result::OK, pv::Tx_Result::EXCLUSIVEABORT, false,
         &St::stex_passed_same_range},
        {"passes and keeps it", 0, false, 0, 0, 1, pv::Tx_Result::OK, pv::Tx_Result::OK, true,
         &St::stex_passed_same_range},
        {"another range of the same line", 0, true, 0, 0, 1, pv::Tx_Result::OK, pv::Tx_Result::OK, true,
         &St::stex_passed_other_range},
        {"monitor on another line, mismatch clears", 2, false, 0, 1, 1, pv::Tx_Result::EXCLUSIVEABORT,
         pv::Tx_Result::EXCLUSIVEABORT, false, &St::stex_failed},
        {"monitor on another line, kept", 2, false, 0, 1, 0, pv::Tx_Result::EXCLUSIVEABORT,
         pv::Tx_Result::EXCLUSIVEABORT, true, &St::stex_failed},
        {"an upper half in the manager id never passes", 0, false, 5, 1, 1, pv::Tx_Result::EXCLUSIVEABORT,
         pv::Tx_Result::EXCLUSIVEABORT, false, &St::stex_failed},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Monitors mon;
        cache::shadow_monitor_t& t = mon.engine.reservations();
        t.clear_on_stex_success = k.success;
        t.clear_on_stex_address_mismatch = k.mismatch;
        cache::request_t read = mon.request(1, 0);
        // The read and the store carry the same upper half, so a refusal cannot come from the two
        // ids differing.
        read.attributes.extendedManagerId = k.upperId;
        mon.engine.set_exclusive_monitor(read);
        cache::request_t store = mon.request(1, k.storeEntry);
        store.attributes.extendedManagerId = k.upperId;
        // Shortens the store to 0x4000 to 0x4003 against a monitor set with 0x4000 to 0x4007: it
        // still passes, but is counted as another range.
        if (k.otherRange)
            store.range.hi -= 4;
        EXPECT_EQ(mon.engine.check_store_exclusive(store), k.first);
        EXPECT_EQ(mon.engine.stats().*(k.counter), 1u);
        // Read before the second check, which could change it. With an upper half the stored id is
        // no longer plain 1 and slot_of(1) would miss it, so a set active bit counts as a monitor
        // left.
        EXPECT_EQ(mon.slot_of(1) != cache::kNoEntry || (k.upperId != 0 && t.active != 0), k.monitorLeft);
        if (k.storeEntry == 0) {
            EXPECT_EQ(mon.engine.check_store_exclusive(store), k.second);
        }
        EXPECT_EQ(t.generator, cache::shadow_monitor_t::kGeneratorStart) << "no percentage: no draw";
    }
}

TEST(ExclusiveMonitors, AFailPercentageDrawsFromThe48BitGenerator)
{
    for (uint32_t percentage : {0u, 100u, 37u}) {
        SCOPED_TRACE(testing::Message() << percentage << "%");
        Monitors mon;
        cache::shadow_monitor_t& t = mon.engine.reservations();
        // The engine is given a pointer, so the variable must outlive its use; the loop variable
        // does, as mon is declared inside the loop body.
        t.fail_percentage = &percentage;
        // With clearing on success off, one monitor can serve all 200 checks.
        t.clear_on_stex_success = 0;
        mon.engine.set_exclusive_monitor(mon.request(1, 0));
        // The host C library's 48-bit generator is the oracle: two steps per check.
        unsigned short state[3] = {0x330E, 0xABCD, 0x1234};
        int passed = 0;
        for (int n = 0; n < 200; ++n) {
            const long first = nrand48(state);  // bits 47..17 of the first step's state
            const long second = jrand48(state); // bits 47..16 of the second's: its bit 15 is state bit 31
            // The first step supplies bits 0 to 30 and the second only bit 31: its bit 15, shifted
            // up by 16, lands on 0x80000000 and the mask drops the rest.
            const uint32_t v = uint32_t(first) | ((uint32_t(second) << 16) & 0x80000000u);
            // At 37 percent, remainders 0 to 36 refuse and 37 to 99 pass; at 0 every remainder
            // passes and at 100 none does.
            const bool expected = v % 100 >= percentage;
            const pv::Tx_Result r = mon.engine.check_store_exclusive(mon.request(1, 0));
            ASSERT_EQ(r == pv::Tx_Result::OK, expected) << "check " << n;
            passed += expected ? 1 : 0;
            // The lowest 16 bits come first in the array, so the starting state reads as
            // 0x1234ABCD330E.
            const uint64_t x = uint64_t(state[0]) | (uint64_t(state[1]) << 16) | (uint64_t(state[2]) << 32);
            // Comparing the whole state after each check catches a missing or extra step at once,
            // and shows that the draw is made even at 0 and 100 percent.
            ASSERT_EQ(t.generator, x) << "check " << n;
        }
        if (percentage == 0) {
            EXPECT_EQ(passed, 200);
        }
        if (percentage == 100) {
            EXPECT_EQ(passed, 0);
        }
        if (percentage == 37) {
            // About 63 percent of 200, or 126, should pass. The seed is fixed, so the result does
            // not vary between runs.
            EXPECT_TRUE(passed > 90 && passed < 160) << passed;
        }
        // This holds at 100 percent too, so a store refused by the draw leaves the monitor in
        // place.
        EXPECT_NE(mon.slot_of(1), cache::kNoEntry) << "success clearing off: the monitor stands";
    }
}

} // namespace
