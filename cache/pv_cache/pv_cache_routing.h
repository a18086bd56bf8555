// The routing decision of a processor-side cache's upstream ports: into the cache (0), past it to
// downstream port 0 or 1 (1, 2), refused or dropped. Beside the common state it reads the
// coherency broadcast settings and the memory types the cache holds.
#pragma once

#include "cache/pv_cache/coherency_broadcast.h"
#include "cache/engine/upstream_routing.h"

#include <cstdint>

namespace PVCache {

struct pv_routing_t
{
    coherency_broadcast_t* broadcast = nullptr;
    // False for the zero-size cache, which keeps only shareable cacheable accesses and maintenance.
    bool holds_lines = true;
    // Bit m: inner memory type m is cached here (the memory-type policy's cacheable map).
    uint16_t cacheable_inner_types = 0;
};

uint32_t route_processor_side(cache::routing_state_t& state, pv_routing_t& pv, uint32_t port,
                              cache::routing_request_t& request, const cache::routing_outputs_t& out);

} // namespace PVCache
