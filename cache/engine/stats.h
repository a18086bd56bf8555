// The engine's statistics: one 32-bit counter per operation and outcome, zero at construction.
#pragma once

#include <cstdint>

namespace cache {

// Applies the macro passed as X to one counter name after another, so that a name is written once
// and any per-counter code can be generated from it. The order of the names fixes the order of
// whatever is generated. Each line but the last must end in a backslash, and a name listed twice
// would not compile as a field.
#define KT_CACHE_COUNTERS(X)                                                                            \
    X(preload_read_no_snoop_refused) X(read_no_snoop) X(preload_read_once) X(read_once) X(read_clean)   \
    X(read_shared) X(read_not_shared_dirty) X(read_unique) X(clean_shared) X(clean_invalid)             \
    X(make_invalid) X(clean_unique) X(make_unique) X(write_no_snoop) X(write_unique)                    \
    X(write_line_unique) X(write_back) X(write_back_forwarded) X(write_clean) X(write_clean_forwarded)  \
    X(evict) X(memory_barrier) X(synchronisation_barrier) X(no_operation) X(snoop_read_once)            \
    X(snoop_read_clean) X(snoop_read_shared) X(snoop_read_not_shared_dirty) X(snoop_read_unique)        \
    X(snoop_make_invalid) X(far_atomic_access) X(diagnostic_output) X(clean_lines_dropped)           \
    X(write_backs_kept) X(write_backs_evicted) X(resets) X(invalidate_all_found_dirty) X(miss_descriptors) X(snoops_issued) X(reads_from_snoop) X(read_unique_snoop_was_unique) X(read_unique_snoop_dirty)            \
    X(read_unique_snoop_clean) X(read_unique_downstream) X(downstream_failures) X(monitors_set) X(monitors_lost)     \
    X(store_clear_events) X(invalidation_clear_events) X(stex_without_monitor)            \
    X(stex_passed_same_range) X(stex_passed_other_range) X(stex_failed) X(write_unique_dirty_merge)      \
    X(write_unique_forwarded) X(shadow_reservations_made) X(shadow_reservations_cleared)                 \
    X(maintenance_write_backs_failed) X(clean_by_set_way_operations) X(invalidate_by_set_way_operations) \
    X(invalidate_all_operations) X(allocation_aliases) X(victim_write_backs_failed) X(read_unique_misses)        \
    X(page_attribute_mismatches) X(page_mismatch_lines) X(snoop_hits) X(snoop_dirty_hits) X(snoop_misses)       \
    X(mixed_attribute_lines) X(security_alias_hits) X(read_hits) X(read_misses) X(read_misses_not_allocated) \
    X(write_hits) X(write_misses) X(write_misses_not_allocated) X(line_buffer_service_ok)                \
    X(line_buffer_service_failed) X(lost_fill_restarts) X(line_fills_from_snoop) X(upgrades_failed)            \
    X(read_unique_partial_write_backs) X(make_invalid_partial_write_backs) X(write_shared_hits)              \
    X(write_back_merged) X(write_back_allocated) X(write_clean_merged) X(snoop_read_unique_hit_dirty)        \
    X(snoop_read_unique_hit_clean) X(snoop_read_unique_miss) X(snoop_clean_shared_hit_dirty)                \
    X(snoop_clean_shared_hit_clean) X(snoop_clean_shared_miss) X(snoop_clean_invalid_hit_dirty)             \
    X(snoop_clean_invalid_hit_clean) X(snoop_clean_invalid_miss) X(requester_snoops)

// The fields are plain integers with no lock or atomic access, so updates from several threads
// need ordering by the caller. A counter that passes 4294967295 wraps to 0.
struct stats_t
{
// The semicolon belongs to the macro because the list puts no separator between its items:
// X(evict) becomes uint32_t evict = 0; and the next field follows directly.
#define KT_CACHE_COUNTER_FIELD(name) uint32_t name = 0;
    // Expands to one field per listed name. The helper macro is undefined straight afterwards,
    // since macros ignore namespaces, while the list itself stays defined for includers.
    KT_CACHE_COUNTERS(KT_CACHE_COUNTER_FIELD)
#undef KT_CACHE_COUNTER_FIELD
};

} // namespace cache
