// Attributes with some flag bits changed, built in registers and stored whole.
#pragma once

#include "bus/memory_attributes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cache {

// The attributes with the clear bits of their flags cleared and the set bits set. The bus copies
// attributes with 16-byte loads, which cannot take a 4-byte store of the flags alone from the
// store buffer: such a copy waits until the store has reached the cache.
inline pv::MemoryAttributes with_flags(const pv::MemoryAttributes& a, uint32_t clear, uint32_t set)
{
    static_assert(sizeof(pv::MemoryAttributes) == 32 && offsetof(pv::MemoryAttributes, flags) == 0,
                  "the flags open the first 16 of 32 bytes");
    using word_t = uint32_t __attribute__((vector_size(16)));
    word_t w[2];
    std::memcpy(w, &a, sizeof w);
    w[0] = (w[0] & word_t{~clear, ~0u, ~0u, ~0u}) | word_t{set, 0, 0, 0};
    pv::MemoryAttributes out;
    std::memcpy(&out, w, sizeof w);
    return out;
}

} // namespace cache
