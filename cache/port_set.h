// A set of upstream port indices (0..511), as snoop requests and the upstream-port list hold them.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace cache {

struct port_set_t
{
    static constexpr uint32_t kPorts = 512;
    uint64_t words[8] = {};

    bool test(uint32_t i) const { return i < kPorts && ((words[i / 64] >> (i % 64)) & 1u) != 0; }
    void set(uint32_t i)
    {
        if (i < kPorts)
            words[i / 64] |= uint64_t(1) << (i % 64);
    }
    void reset(uint32_t i)
    {
        if (i < kPorts)
            words[i / 64] &= ~(uint64_t(1) << (i % 64));
    }
    bool empty() const
    {
        for (uint64_t w : words)
            if (w != 0)
                return false;
        return true;
    }
    bool operator==(const port_set_t& o) const
    {
        for (int i = 0; i < 8; ++i)
            if (words[i] != o.words[i])
                return false;
        return true;
    }
};

// Ports 0-31 only: "0b" and 32 binary digits from port 31 down, "_" between bytes; otherwise the
// runs in ascending order, "," between them, a run as "first-last".
std::ostream& operator<<(std::ostream& out, const port_set_t& ports);

} // namespace cache
