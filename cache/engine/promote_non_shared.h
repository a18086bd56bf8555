// Treating non-shareable requests of chosen upstream ports as shareable, so that the caches of a
// set stay coherent for data their masters mark non-shareable: such a request becomes outer
// shareable and carries the promotion mark (bit 23); requests of other ports lose the mark.
#pragma once

#include <cstdint>

namespace cache {

constexpr uint32_t kPromotedMark = 1u << 23;
constexpr uint32_t kMaintenanceMark = 1u << 19;

// ports: bit p for upstream port p; port -1 is a request of no port (in the set when any bit is).
// A non-shareable word of a port in the set is promoted when force is set or this level's
// allocation hints (bits 2-3 inner when isInner, else bits 6-7) are not both clear.
inline void promote_non_shared(uint64_t ports, bool isInner, uint32_t& word, int32_t port, uint8_t force = 0)
{
    const bool inSet = port < 0 ? ports != 0 : ((ports >> (uint32_t(port) % 64)) & 1u) != 0;
    if (!inSet) {
        word &= ~kPromotedMark;
        return;
    }
    if (((word >> 8) & 3u) != 0)
        return;
    const uint32_t hints = isInner ? 0xCu : 0xC0u;
    if (force != 0 || (word & hints) != 0)
        word = (word & ~0x100u) | 0x200u | kPromotedMark;
}

// The same, forced for a cache maintenance request (bit 19).
inline void promote_non_shared_for_maintenance(uint64_t ports, bool isInner, uint32_t& word, int32_t port)
{
    promote_non_shared(ports, isInner, word, port, (word & kMaintenanceMark) != 0 ? 1 : 0);
}

} // namespace cache
