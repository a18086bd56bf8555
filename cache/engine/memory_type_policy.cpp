/*
 * Rebuilds the five maps, one bit per memory-type code, starting from zero so that no bit of an
 * earlier configuration survives.
 */
#include "cache/engine/memory_type_policy.h"

namespace cache {

void memory_type_policy_t::recompute()
{
    cacheable = read_allocate = exclusive_read_allocate = write_allocate = write_through = 0;
    for (uint32_t m = 4; m < 16; ++m) {
        const uint16_t bit = uint16_t(1u << m);
        // Odd codes count as write-back and even ones as write-through, unless is_always_buffered
        // is set. With the default fields code 7 is cacheable and code 6 is not.
        const bool wb = is_always_buffered || (m & 1u) != 0;
        if ((supports_wb && wb) || (supports_wt && !wb) || is_always_buffered) {
            cacheable |= bit;
            if (supports_ra) {
                if ((m & 4u) != 0 || ignore_read_allocation_hint)
                    read_allocate |= bit;
                if (wb || allocate_excl_wt_read)
                    exclusive_read_allocate |= bit;
            }
            if (supports_wa && ((m & 8u) != 0 || ignore_write_allocation_hint))
                write_allocate |= bit;
        }
        if (supports_wt && !wb)
            write_through |= bit;
    }
}

} // namespace cache
