/*
 * Gives ACE operations and snoop requests a readable form for diagnostics. The snoop printer uses
 * the operation printer, which finds names by enumerator value, so the name table must keep the
 * enum's order.
 */
#include "bus/ace.h"

#include <iomanip>
#include <ostream>

namespace ACE {

const char* operationName(ace_operation_t op)
{
    static const char* const names[kOperationCount] = {
        "ReadNoSnoop", "ReadOnce",      "ReadClean",       "ReadShared",  "ReadNotSharedDirty", "ReadUnique",
        "CleanShared", "CleanInvalid",  "MakeInvalid",     "CleanUnique", "MakeUnique",         "WriteNoSnoop",
        "PseudoWriteOnce", "WriteUnique", "WriteLineUnique", "WriteBack", "WriteClean",         "Evict",
        "Default",     "MemoryBarrier", "SynchronisationBarrier", "NoOperation", "DebugRead",   "DebugWrite"};
    return op < kOperationCount ? names[op] : "<unknown>";
}

// A value outside the 24 kinds prints as an error, as the cache engine's diagnostics print it.
std::ostream& operator<<(std::ostream& out, ace_operation_t op)
{
    return out << (op < kOperationCount ? operationName(op) : "<Error>");
}

std::ostream& operator<<(std::ostream& out, const SnoopRequest& snoop)
{
    if (snoop.operation == NoOperation)
        return out << "<NoOperation>";
    // The security prefix comes from first alone and is printed on both ends.
    const char* prefix = (snoop.first & SnoopRequest::kNonSecureBit) ? "ns-" : " s-";
    uint64_t first = snoop.first & SnoopRequest::kAddressMask;
    uint64_t last = snoop.last & SnoopRequest::kAddressMask;
    // An empty range prints in one form, 1 to 0, whatever its ends were. The test follows the
    // masking, so the non-secure flag cannot affect it.
    if (last < first) {
        first = 1;
        last = 0;
    }
    // Hex and the zero fill persist on a stream, unlike setw, so the caller's format is saved and
    // put back.
    const std::ios_base::fmtflags flags = out.flags();
    const char fill = out.fill();
    out << "[ " << prefix << std::hex << std::setfill('0') << std::setw(16) << first << ", " << prefix
        << std::setw(16) << last;
    out.flags(flags);
    out.fill(fill);
    out << "]-" << snoop.operation << "-";
    const uint8_t r = snoop.responseFlags();
    out << ((r & SnoopRequest::PassDirty) ? "PassDirty" : "PassClean");
    out << ((r & SnoopRequest::IsShared) ? "-Shared" : "-Unique");
    if (r & SnoopRequest::DataTransfer)
        out << "-DataTransfer";
    if (r & SnoopRequest::WasUnique)
        out << "-WasUnique";
    if (r & SnoopRequest::Error)
        out << "-Error";
    return out;
}

} // namespace ACE
