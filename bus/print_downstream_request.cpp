/*
 * Builds the one-line text of a bus request from its address, its beats and the bits of its
 * attribute flags. Both stream operators go through printRequest(), which supplies default
 * attributes when there is no channel, and then print_downstream_request(). Format guards enclose
 * the parts that switch number base or fill.
 */
#include "bus/print_downstream_request.h"

#include <iomanip>
#include <ostream>

#include "bus/channel.h"
#include "framework/text/stream_format_guard.h"

namespace pv {

using FormatGuard = mn::StreamFormatGuard;

std::ostream& print_binary(std::ostream& out, uint64_t value, unsigned width)
{
    // width must not exceed 64, the limit for the shift. Value 0x5A3 with width 12 gives
    // 0101_10100011, the short group coming first.
    for (unsigned i = width; i-- > 0;) {
        out << (((value >> i) & 1u) ? '1' : '0');
        if (i != 0 && i % 8 == 0)
            out << '_';
    }
    return out;
}

std::ostream& print_downstream_request(std::ostream& out, uint64_t address, const bus_access_t* access,
                                       const MemoryAttributes& attributes)
{
    static const char* const lowerSpace[8] = {"s", "ns", "rt", "rl", "sa", "nsp", "ns6", "ns7"};
    static const char* const upperSpace[8] = {"S", "N", "RT", "RL", "SA", "NSP", "NA6", "NA7"};
    const uint32_t w = attributes.flags;
    // Used as an index into both name tables, so it has to be below 8.
    const uint32_t space = attributes.addressSpaceCode();

    out << "id:" << attributes.masterId << "-" << lowerSpace[space] << "-";
    {
        FormatGuard guard(out);
        out << std::hex << std::noshowbase << std::right << std::setfill('0') << std::setw(16) << address;
    }
    {
        FormatGuard guard(out);
        const int32_t log2 = access != nullptr ? access->beatLog2 : -1;
        // A beatLog2 of 3 gives 8 bytes. A null access, or an exponent that cannot be shifted by,
        // gives 0; the null access prints as 0Bx0.
        const uint64_t beatBytes = log2 >= 0 && log2 < 64 ? uint64_t(1) << log2 : 0;
        out << std::dec << "-" << beatBytes << "Bx" << (access != nullptr ? access->beatCount : 0u);
    }
    out << "-" << ((w & MemoryAttributes::kInstruction) ? "I" : "i") << upperSpace[space]
        << ((w & MemoryAttributes::kPrivileged) ? "P" : "p");
    if (w & MemoryAttributes::kLocked)
        out << "-lock";
    if (w & MemoryAttributes::kExclusive)
        out << "-excl";
    out << "-ic";
    print_binary(out, w & 0xFu, 4);
    out << "-oc";
    print_binary(out, (w >> 4) & 0xFu, 4);
    if (attributes.userFlags() != 0) {
        FormatGuard guard(out);
        out << "-u" << std::hex << std::noshowbase << attributes.userFlags();
    }
    // Translation kind: bit 21 plus twice bit 24.
    static const char* const translation[4] = {"", "-ATSTranslatedAccess", "-NonStallable", "-TransFaultFlow"};
    // Bit 24 alone selects index 2, both bits select 3, and with neither set nothing is added.
    out << translation[((w >> 21) & 1u) | (((w >> 24) & 1u) << 1)];
    return out;
}

namespace {

// A request without a channel prints default attributes.
template <class A>
std::ostream& printRequest(std::ostream& out, const DownstreamRequest<A>& request)
{
    return print_downstream_request(out, request.address, request.access,
                                    request.channel != nullptr ? request.attributes() : MemoryAttributes());
}

} // namespace

std::ostream& operator<<(std::ostream& out, const DownstreamRequest<AccessRead>& request)
{
    return printRequest(out, request);
}

std::ostream& operator<<(std::ostream& out, const DownstreamRequest<AccessWrite>& request)
{
    return printRequest(out, request);
}

} // namespace pv
