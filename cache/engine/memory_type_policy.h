// Which memory types a processor-side cache looks up, allocates and writes through: five maps
// indexed by the 4-bit memory-type code, recomputed from the cache's configuration.
#pragma once

#include <cstdint>

namespace cache {

struct memory_type_policy_t
{
    bool is_inner_cacheable = true;
    bool supports_wa = true;
    bool supports_ra = true;
    bool supports_wb = true;
    bool supports_wt = false;
    bool ignore_write_allocation_hint = false;
    bool ignore_read_allocation_hint = false;
    bool is_always_buffered = false;
    bool ignore_abort_on_wa = false;
    bool imprecise_abort_on_wa = false;
    bool allocate_excl_wt_read = false;
    uint16_t cacheable = 0;
    uint16_t read_allocate = 0;
    uint16_t exclusive_read_allocate = 0;
    uint16_t write_allocate = 0;
    uint16_t write_through = 0;

    memory_type_policy_t() { recompute(); }
    // The maps from the configuration fields (is_inner_cacheable and the two abort fields do not
    // enter them). Codes 0-3 (no allocate bit) are never cacheable.
    void recompute();
    // The code that decides for an attribute word: the inner nibble or the outer one.
    uint32_t code_of(uint32_t attributes) const { return is_inner_cacheable ? attributes & 0xF : (attributes >> 4) & 0xF; }
};

} // namespace cache
