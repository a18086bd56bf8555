// Coherency vocabulary shared by the bus fabric, the endpoints and the caches: the ACE
// operations an access carries and the snoop requests sent upstream.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace ACE {

// 32-bit in records; the operation tables index by it (24 entries).
enum ace_operation_t : uint32_t
{
    ReadNoSnoop = 0,
    ReadOnce = 1,
    ReadClean = 2,
    ReadShared = 3,
    ReadNotSharedDirty = 4,
    ReadUnique = 5,
    CleanShared = 6,
    CleanInvalid = 7,
    MakeInvalid = 8,
    CleanUnique = 9,
    MakeUnique = 10,
    WriteNoSnoop = 11,
    PseudoWriteOnce = 12,
    WriteUnique = 13,
    WriteLineUnique = 14,
    WriteBack = 15,
    WriteClean = 16,
    Evict = 17,
    Default = 18,
    MemoryBarrier = 19,
    SynchronisationBarrier = 20,
    NoOperation = 21,
    DebugRead = 22,
    DebugWrite = 23
};

constexpr uint32_t kOperationCount = 24;

// Operations that move no data: CleanShared, CleanInvalid, MakeInvalid, CleanUnique, MakeUnique,
// Evict, MemoryBarrier and SynchronisationBarrier.
constexpr uint32_t kDataLessOperationMask = 0x001A07C0u;
constexpr bool isDataLess(ace_operation_t op) { return op < 32 && ((kDataLessOperationMask >> op) & 1u); }

// The enumerator's name; "<unknown>" outside 0..23.
const char* operationName(ace_operation_t op);
std::ostream& operator<<(std::ostream& out, ace_operation_t op);

// A snoop sent up a bus port by a downstream agent; passed by pointer and owned by the caller.
struct SnoopRequest
{
    // Bits of the response byte (bits 32-39 of the response word) filled by the snooped master.
    enum Response : uint8_t
    {
        DataTransfer = 0x01,
        Error = 0x02,
        PassDirty = 0x04,
        IsShared = 0x08,
        WasUnique = 0x10
    };
    // Bit 63 of the range ends is the non-secure flag; bits 60..0 the physical address.
    static constexpr uint64_t kNonSecureBit = 1ull << 63;
    static constexpr uint64_t kAddressMask = (1ull << 61) - 1;

    ace_operation_t operation = NoOperation;
    uint8_t* data = nullptr; // cache-line data returned by the snoop
    // The memory tags of the data returned, one byte per 16-byte granule from the granule of
    // first; null when the snooper keeps no tags. An answer with DataTransfer fills both.
    uint8_t* tags = nullptr;
    uint64_t first = 1;      // inclusive range; (1, 0) is empty
    uint64_t last = 0;
    uint64_t response = 0;   // bits 32-36: DataTransfer, Error, PassDirty, IsShared, WasUnique
    uint8_t domain = 0;      // 0 nsh, 1 ish, 2 osh, 3 sys
    ace_operation_t causingOperation = NoOperation; // of the downstream access that caused it

    uint8_t responseFlags() const { return static_cast<uint8_t>(response >> 32); }
    void setResponseFlags(uint8_t flags)
    {
        response = (response & ~(0xFFull << 32)) | (static_cast<uint64_t>(flags) << 32);
    }
};

// "<NoOperation>" for a NoOperation snoop; otherwise the range, the operation and the response.
std::ostream& operator<<(std::ostream& out, const SnoopRequest& snoop);

} // namespace ACE
