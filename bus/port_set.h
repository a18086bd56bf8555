// The set of ports (0-511) a cache tracks an address in, as eight 64-bit words, and its text.
// The cache components own this type; the bus fabric prints it in their diagnostics.
#pragma once

#include <cstdint>
#include <ostream>

namespace cache {

struct port_set_t
{
    uint64_t words[8] = {};

    void add(uint32_t port) { words[(port / 64) & 7] |= 1ull << (port % 64); }
    void remove(uint32_t port) { words[(port / 64) & 7] &= ~(1ull << (port % 64)); }
    bool contains(uint32_t port) const { return (words[(port / 64) & 7] >> (port % 64)) & 1u; }
    bool empty() const
    {
        for (uint64_t w : words)
            if (w != 0)
                return false;
        return true;
    }
};

// Ports 0-31 only: "0b" and 32 binary digits in groups of eight; otherwise runs "0-2,5,40".
std::ostream& operator<<(std::ostream& out, const port_set_t& ports);

} // namespace cache
