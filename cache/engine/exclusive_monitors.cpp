// The engine's exclusive monitors: one slot per master that read a line exclusively, cleared by
// the stores that kill it and by the line's invalidation.
#include "cache/engine/gcache.h"

namespace cache {

namespace {

// Ends the monitor in slot i. The observer is told before the entry goes, and the slot's manager
// and range stay behind as stale values, so readers must test entry against kNoEntry before
// trusting them. The line's tag is not touched here; callers that need it refreshed call
// update_monitor afterwards.
void clear_slot(shadow_monitor_t& t, uint32_t i, stats_t& stats, gcache_engine::observer_if* observer)
{
    if (observer != nullptr)
        observer->monitor_cleared(t.range[i].lo, t.manager[i]);
    ++stats.monitors_lost;
    t.active &= ~(1ull << i);
    t.entry[i] = kNoEntry;
}

// Whether request r clears slot i (another master's monitor on its entry, its own as the settings say).
bool slot_cleared_by(const shadow_monitor_t& t, const request_t& r, uint32_t i)
{
    const uint32_t d = t.entry[i];
    if (d == kNoEntry)
        return false;
    const bool same = t.manager[i] == r.manager_id();
    const bool exclusive = r.exclusive != 0 || r.attributes.isExclusive();
    const uint8_t sameMaster =
        r.form == form_far_atomic ? t.clear_on_atomic_from_same_master : t.clear_on_store_from_same_master;
    // On the monitored entry another master's request clears whatever the settings say, while the
    // owner's own goes by clear_on_stex_success when exclusive and by the store or atomic setting
    // otherwise. On a different entry only the owner's exclusive request can clear.
    if (d == r.entry)
        return !same || (exclusive ? t.clear_on_stex_success != 0 : sameMaster != 0);
    return same && exclusive && t.clear_on_stex_address_mismatch != 0;
}

} // namespace

pv::Tx_Result gcache_engine::check_store_exclusive(const request_t& r)
{
    shadow_monitor_t& t = reservations_;
    const uint64_t m = r.manager_id();
    uint32_t slot = kNoEntry;
    // The shift ends the scan after the highest active slot: with active 0b101, slots 0 to 2 are
    // visited. Gaps inside that span are still met, hence the entry test.
    for (uint32_t i = 0; i < shadow_monitor_t::kSlots && (t.active >> i) != 0; ++i)
        if (t.entry[i] != kNoEntry && t.manager[i] == m) {
            slot = i;
            break;
        }
    if (slot == kNoEntry) {
        ++stats_.stex_without_monitor;
        return pv::Tx_Result::EXCLUSIVEABORT;
    }
    // Judged before the slot is cleared below, because clearing overwrites the entry compared
    // here.
    bool pass = t.entry[slot] == r.entry && (t.pass_on_entry_only != 0 || t.manager[slot] == uint64_t(r.attributes.masterId));
    if (t.fail_percentage != nullptr) {
        constexpr uint64_t kMask = (1ull << 48) - 1;
        // Two steps of a 48-bit linear congruential generator make one 32-bit draw: x1 gives the
        // low 31 bits and x2 the top one. With a percentage of 30, remainders 0 to 29 fail the
        // store; 0 fails none and 100 fails all. The state advances even when the store has
        // already failed.
        const uint64_t x1 = (t.generator * 0x5DEECE66Dull + 0xB) & kMask;
        const uint64_t x2 = (x1 * 0x5DEECE66Dull + 0xB) & kMask;
        t.generator = x2;
        const uint32_t v = uint32_t(x1 >> 17) | uint32_t(x2 & 0x80000000u);
        pass = pass && (v % 100) >= *t.fail_percentage;
    }
    const ns_addr_range_t monitored = t.range[slot];
    // The clearing does not look at pass, so a store failed by the draw can still lose its
    // monitor.
    if (slot_cleared_by(t, r, slot)) {
        // Read first, since clear_slot sets the entry to kNoEntry. After an address mismatch this
        // is not r.entry.
        const uint32_t former = t.entry[slot];
        clear_slot(t, slot, stats_, observer);
        if (former < ram_.entries())
            ram_.update_monitor(former);
    }
    if (!pass) {
        ++stats_.stex_failed;
        return pv::Tx_Result::EXCLUSIVEABORT;
    }
    ++(monitored.lo == r.range.lo && monitored.hi == r.range.hi ? stats_.stex_passed_same_range
                                                                : stats_.stex_passed_other_range);
    return pv::Tx_Result::OK;
}

// Keeps one slot per master: a master that already holds one gets it rewritten, which is why the
// lookup in check_store_exclusive can stop at its first match.
void gcache_engine::set_exclusive_monitor(const request_t& r)
{
    shadow_monitor_t& t = reservations_;
    const uint64_t m = r.manager_id();
    uint32_t chosen = kNoEntry, firstFree = kNoEntry;
    for (uint32_t i = 0; i < shadow_monitor_t::kSlots && (t.active >> i) != 0; ++i) {
        if (t.entry[i] != kNoEntry && t.manager[i] == m) {
            chosen = i;
            break;
        }
        if (t.entry[i] == kNoEntry && firstFree == kNoEntry)
            firstFree = i;
    }
    if (chosen == kNoEntry)
        chosen = firstFree;
    // Gaps are found only below the highest active slot: active 0b101 offers slot 1, while 0b011
    // offers none and the round robin names the slot.
    if (chosen == kNoEntry) {
        chosen = t.round_robin;
        t.round_robin = (t.round_robin + 1) % shadow_monitor_t::kSlots;
    }
    const uint32_t previous = t.entry[chosen];
    // A displaced master's monitor goes through clear_slot, so it is reported and counted as lost.
    // The same master's older one is replaced without either.
    if (previous != kNoEntry && t.manager[chosen] != m)
        clear_slot(t, chosen, stats_, observer);
    t.manager[chosen] = m;
    t.range[chosen] = r.range;
    t.entry[chosen] = r.entry;
    t.active |= 1ull << chosen;
    if (r.entry != kNoEntry && r.entry < ram_.entries()) {
        tag_entry_t& tag = ram_.tag(r.entry);
        const line_record_t& record = ram_.record(r.entry);
        if ((tag.tag & kTagPrefetched) != 0 && (record.read_grant_given || record.write_grant_given))
            ram_.clear_prefetched(r.entry);
        // clear_monitors_for_entry relies on this bit to skip its scan for lines without a
        // monitor.
        tag.tag |= kTagWmon;
    }
    // Done once the slot names the new entry, so the old line is refreshed against the table as it
    // now stands.
    if (previous != kNoEntry && previous != r.entry && previous < ram_.entries())
        ram_.update_monitor(previous);
    ++stats_.monitors_set;
    if (observer != nullptr)
        observer->monitor_set(r.range.lo, m);
}

void gcache_engine::clear_monitors_for_store(const request_t& r, bool skip)
{
    shadow_monitor_t& t = reservations_;
    if (skip || t.active == 0)
        return;
    bool cleared = false;
    for (uint32_t i = 0; i < shadow_monitor_t::kSlots && (t.active >> i) != 0; ++i)
        if (slot_cleared_by(t, r, i)) {
            clear_slot(t, i, stats_, observer);
            cleared = true;
        }
    // Counts the store once however many slots it cleared; monitors_lost has counted each slot.
    if (cleared) {
        ++stats_.store_clear_events;
        if (r.entry != kNoEntry && r.entry < ram_.entries())
            ram_.update_monitor(r.entry);
    }
}

void gcache_engine::clear_monitors_for_entry(uint32_t entry, uint64_t tag)
{
    shadow_monitor_t& t = reservations_;
    if (t.active == 0 || (tag & kTagWmon) == 0)
        return;
    bool cleared = false;
    for (uint32_t i = 0; i < shadow_monitor_t::kSlots && (t.active >> i) != 0; ++i)
        if (t.entry[i] == entry) {
            clear_slot(t, i, stats_, observer);
            cleared = true;
        }
    if (cleared)
        ++stats_.invalidation_clear_events;
}

} // namespace cache
