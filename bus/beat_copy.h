// A beat's copy between the requester's bytes and a slave's storage.
#pragma once

#include <cstdint>
#include <cstring>

namespace pv {

// The usual sizes as single moves.
[[gnu::always_inline]] inline void copyBeat(uint8_t* to, const uint8_t* from, uint64_t bytes)
{
    switch (bytes) {
    case 1: *to = *from; break;
    case 2: std::memcpy(to, from, 2); break;
    case 4: std::memcpy(to, from, 4); break;
    case 8: std::memcpy(to, from, 8); break;
    default: std::memcpy(to, from, bytes); break;
    }
}

// copyBeat() of 1, 2, 4 or 8 bytes, with no general copy to set up for.
[[gnu::always_inline]] inline void copySmallBeat(uint8_t* to, const uint8_t* from, uint64_t bytes)
{
    switch (bytes) {
    case 1: *to = *from; break;
    case 2: std::memcpy(to, from, 2); break;
    case 4: std::memcpy(to, from, 4); break;
    default: std::memcpy(to, from, 8); break;
    }
}

} // namespace pv
