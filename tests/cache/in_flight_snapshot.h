// What a memory below a cache engine can see of the engine while it serves an access: the clean
// and dirty in-flight lists (each buffer's range and whether it has data), the hazard checker's
// active records of each kind and its newest outgoing downstream record. The early-path tests note
// it at every access on both engines and compare.
#pragma once

#include "cache/engine/gcache.h"

#include <cstdint>
#include <vector>

namespace cache_test {

inline void note_in_flight(cache::gcache_engine& engine, std::vector<uint64_t>& seen)
{
    cache::inflight_list_pair_t& lists = engine.inflight_lists();
    for (cache::inflight_list_t* list : {&lists.clean, &lists.dirty}) {
        seen.push_back(list->size());
        list->for_each([&](cache::inflight_transaction_buffer_modification_if& m) {
            const cache::data_view_t v = m.view_for_reading();
            seen.push_back(v.range.lo);
            seen.push_back(v.range.hi);
            seen.push_back(v.data != nullptr);
        });
    }
    cache::simple_hazard_checker& h = engine.hazard_checker();
    for (int k : {cache::simple_hazard_checker::kInDigw, cache::simple_hazard_checker::kInDnon,
                  cache::simple_hazard_checker::kOutD, cache::simple_hazard_checker::kOutU})
        seen.push_back(h.active_records(k));
    if (const cache::hazard_record_t* r = h.newest_outgoing_downstream()) {
        seen.push_back(r->range.lo);
        seen.push_back(r->range.hi);
        seen.push_back(uint64_t(r->kind));
    }
    // Every incoming record from upstream, newest first: the range a later request is checked
    // against, its kind and claim, the tickets it still has out, and its links.
    for (int k : {cache::simple_hazard_checker::kInDigw, cache::simple_hazard_checker::kInDnon}) {
        const cache::hazard_record_t* previous = nullptr;
        for (const cache::hazard_record_t* r = h.newest_record(k); r != nullptr; previous = r, r = r->next) {
            seen.push_back(r->range.lo);
            seen.push_back(r->range.hi);
            seen.push_back(uint64_t(r->kind));
            seen.push_back(r->claimed);
            seen.push_back(uint32_t(r->queue.tickets_issued - r->queue.tickets_served));
            seen.push_back(r->previous == previous);
        }
    }
}

} // namespace cache_test
