/*
 * Turns the attributes of a bus access into compact text. The print method writes the common part,
 * with the inner and outer memory types going through one shared helper.
 * print_transaction_attributes calls it and appends suffixes for three flags that print leaves
 * out, so both forms begin alike. The dump functions send either form to standard error.
 */
#include "bus/memory_attributes.h"

#include <iostream>

#include "framework/text/stream_format_guard.h"

namespace pv {

namespace {

using FormatGuard = mn::StreamFormatGuard;

// Bit 2 or 3 of the type makes it cacheable: 0xF prints as rawaC, and 0xE, with bit 0 clear, as
// WTrawaC. r and g matter only for type 1.
void printMemoryType(std::ostream& out, uint32_t type, bool transient, bool r, bool g)
{
    if (type & 0xC) {
        // A cacheable type needs bit 1; without it the bits are spelled out, upper case for set,
        // so type 5 gives [ERROR:BcRw].
        if ((type & 0x2) == 0) {
            out << "[ERROR:" << ((type & 1) ? 'B' : 'b') << ((type & 2) ? 'C' : 'c') << ((type & 4) ? 'R' : 'r')
                << ((type & 8) ? 'W' : 'w') << "]";
            return;
        }
        if ((type & 1) == 0)
            out << "WT";
        if (transient)
            out << "tr";
        if (type & 4)
            out << "ra";
        if (type & 8)
            out << "wa";
        out << "C";
        return;
    }
    switch (type) {
    case 2:
        out << "NC-NB";
        break;
    case 3:
        out << "NC";
        break;
    case 0:
        out << "SO";
        break;
    default: // 1
        out << (g ? "GRE" : r ? "nGRE" : "DV");
        break;
    }
}

} // namespace

std::ostream& MemoryAttributes::print(std::ostream& out) const
{
    FormatGuard guard(out);
    static const char* const spaces[8] = {"S", "N", "RT", "RL", "SA", "NSP", "NA6", "NA7"};
    out << ((flags & kPrivileged) ? "P" : "p") << spaces[addressSpaceCode()] << ((flags & kInstruction) ? "I" : "D");
    out << std::hex << "-u0x" << userFlags() << "-m0x" << masterId << std::dec;
    switch (shareability()) {
    case 1:
        out << "-ish";
        break;
    case 2:
        out << "-ish-osh";
        break;
    case 3:
        out << "-sys";
        break;
    default:
        break;
    }
    const bool outerDevice = outerType() == 1;
    // The device flags count only when the outer type is 1, and G only together with R; the inner
    // type is printed with the same pair.
    const bool r = outerDevice && (flags & kDeviceR);
    const bool g = outerDevice && (flags & kDeviceR) && (flags & kDeviceG);
    out << "-";
    printMemoryType(out, innerType(), (flags & kInnerTransient) != 0, r, g);
    out << "-";
    printMemoryType(out, outerType(), (flags & kOuterTransient) != 0, r, g);
    const uint32_t kind = payloadKind();
    if (kind != PayloadNone) {
        static const char* const kinds[] = {"", "PCIe", "FarAtomic", "AcceleratorAtomic", "MetaData"};
        // The kind has four bits, so 5 to 15 can occur; they print a bare dash instead of reading
        // past the table.
        out << "-" << (kind < 5 ? kinds[kind] : "");
    }
    if (flags & kNonAddressRouted)
        out << "-non-address-routed";
    return out;
}

void MemoryAttributes::dump() const
{
    print(std::cerr);
    std::cerr << std::endl;
}

std::ostream& operator<<(std::ostream& out, const MemoryAttributes& attributes) { return attributes.print(out); }

std::ostream& print_transaction_attributes(std::ostream& out, const MemoryAttributes& attributes)
{
    attributes.print(out);
    if (attributes.flags & MemoryAttributes::kExclusive)
        out << "-ex";
    if (attributes.flags & MemoryAttributes::kDebug)
        out << "-DEBUG";
    if (attributes.flags & MemoryAttributes::kCacheMaintenance)
        out << "-CMO";
    return out;
}

void dump_transaction_attributes(const MemoryAttributes& attributes)
{
    print_transaction_attributes(std::cerr, attributes);
    std::cerr << std::endl;
}

} // namespace pv
