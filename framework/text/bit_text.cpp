#include "framework/text/bit_text.h"

namespace mn {

void printBitList(std::ostream& out, uint64_t mask)
{
    bool first = true;
    int bit = 63;
    while (bit >= 0) {
        if (((mask >> bit) & 1u) == 0) {
            --bit;
            continue;
        }
        const int high = bit;
        while (bit >= 0 && ((mask >> bit) & 1u))
            --bit;
        const int low = bit + 1;
        if (!first)
            out << ", ";
        first = false;
        if (high == low)
            out << high;
        else
            out << high << "-" << low;
    }
}

void printBinaryGrouped(std::ostream& out, uint64_t value, unsigned width)
{
    if (width > 64)
        width = 64;
    out << "0b";
    for (unsigned i = width; i-- > 0;) {
        out << (((value >> i) & 1u) ? '1' : '0');
        if (i != 0 && i % 8 == 0)
            out << '_';
    }
}

} // namespace mn
