/*
 * Prints a port set as binary digits when no port above 31 is in it, the empty set included, and
 * otherwise as a comma-separated list of runs.
 */
#include "bus/port_set.h"

#include "framework/text/bit_text.h"

namespace cache {

std::ostream& operator<<(std::ostream& out, const port_set_t& ports)
{
    bool high = false;
    for (int i = 1; i < 8; ++i)
        high = high || ports.words[i] != 0;
    if (!high && ports.words[0] < (1ull << 32)) {
        mn::printBinaryGrouped(out, ports.words[0], 32);
        return out;
    }
    bool first = true;
    for (uint32_t p = 0; p < 512;) {
        if (!ports.contains(p)) {
            ++p;
            continue;
        }
        uint32_t last = p;
        // contains(512) would wrap to port 0, so the bound ends a run at 511.
        while (last + 1 < 512 && ports.contains(last + 1))
            ++last;
        if (!first)
            out << ",";
        first = false;
        out << p;
        if (last != p)
            out << "-" << last;
        p = last + 1;
    }
    return out;
}

} // namespace cache
