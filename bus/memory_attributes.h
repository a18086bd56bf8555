// The attributes of a bus access (pv::MemoryAttributes): flag word, master and manager ids,
// user flags with the payload kind, extended id; their printed forms.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace pv {

// Physical address space of a request as the masters name it.
enum PASpace_t : uint32_t
{
    PAS_Secure = 0,
    PAS_NonSecure = 1,
    PAS_Root = 2,
    PAS_Realm = 3
};

// Address-space code of an access: bit 11 + 2 * bit 28 + 4 * bit 29 of the flag word.
enum AddressSpaceCode : uint32_t
{
    AS_Secure = 0,
    AS_NonSecure = 1,
    AS_Root = 2,
    AS_Realm = 3,
    AS_SystemAgent = 4,
    AS_NonSecureProtected = 5
};

// What the user payload holder of an access carries (bits 32-35 of the user word).
enum PayloadKind : uint32_t
{
    PayloadNone = 0,
    PayloadPCIe = 1,
    PayloadFarAtomic = 2,
    PayloadAcceleratorAtomic = 3,
    PayloadMetaData = 4
};

// 32 bytes; the default record has flag word 0, master id 0xFFFFFFFF and the rest 0.
struct MemoryAttributes
{
    // Flag word bits.
    static constexpr uint32_t kInnerTypeMask = 0x0000000Fu;
    static constexpr uint32_t kOuterTypeMask = 0x000000F0u;
    static constexpr uint32_t kShareabilityShift = 8; // 0 none, 1 inner, 2 outer, 3 system
    static constexpr uint32_t kShareabilityMask = 0x00000300u;
    static constexpr uint32_t kPrivileged = 1u << 10;
    static constexpr uint32_t kNonSecure = 1u << 11;
    static constexpr uint32_t kInstruction = 1u << 12;
    static constexpr uint32_t kDeviceR = 1u << 13;
    static constexpr uint32_t kDeviceG = 1u << 14;
    static constexpr uint32_t kInnerTransient = 1u << 15;
    static constexpr uint32_t kOuterTransient = 1u << 16;
    static constexpr uint32_t kExclusive = 1u << 17;
    static constexpr uint32_t kDebug = 1u << 18;
    static constexpr uint32_t kCacheMaintenance = 1u << 19;
    static constexpr uint32_t kLocked = 1u << 20;
    static constexpr uint32_t kNonAddressRouted = 1u << 22;
    static constexpr uint32_t kAddressSpaceBit1 = 1u << 28;
    static constexpr uint32_t kAddressSpaceBit2 = 1u << 29;
    // User word: the low 32 bits are the user flags, bits 32-35 the payload kind.
    static constexpr uint32_t kPayloadKindShift = 32;
    static constexpr uint64_t kPayloadKindMask = 0xFull << 32;

    uint32_t flags = 0;
    uint32_t masterId = 0xFFFFFFFFu;
    uint32_t extendedManagerId = 0; // the upper half of the 64-bit manager id
    uint32_t reserved = 0;
    uint64_t user = 0;
    uint64_t extendedId = 0;

    bool isExclusive() const { return (flags & kExclusive) != 0; }
    void setExclusive(bool on) { flags = on ? (flags | kExclusive) : (flags & ~kExclusive); }
    bool isDebug() const { return (flags & kDebug) != 0; }
    bool isCacheMaintenance() const { return (flags & kCacheMaintenance) != 0; }
    bool isNonSecure() const { return (flags & kNonSecure) != 0; }
    bool isNonAddressRouted() const { return (flags & kNonAddressRouted) != 0; }
    uint32_t shareability() const { return (flags & kShareabilityMask) >> kShareabilityShift; }
    uint32_t innerType() const { return flags & kInnerTypeMask; }
    uint32_t outerType() const { return (flags & kOuterTypeMask) >> 4; }
    // 0 secure .. 5 non-secure protected, 6 and 7 unassigned.
    uint32_t addressSpaceCode() const
    {
        return ((flags >> 11) & 1u) | (((flags >> 28) & 1u) << 1) | (((flags >> 29) & 1u) << 2);
    }
    void setAddressSpaceCode(uint32_t code)
    {
        flags &= ~(kNonSecure | kAddressSpaceBit1 | kAddressSpaceBit2);
        flags |= ((code & 1u) << 11) | (((code >> 1) & 1u) << 28) | (((code >> 2) & 1u) << 29);
    }
    uint32_t payloadKind() const { return static_cast<uint32_t>((user & kPayloadKindMask) >> kPayloadKindShift); }
    void setPayloadKind(uint32_t kind)
    {
        user = (user & ~kPayloadKindMask) | ((static_cast<uint64_t>(kind) & 0xF) << kPayloadKindShift);
    }
    uint32_t userFlags() const { return static_cast<uint32_t>(user); }
    void setUserFlags(uint32_t value) { user = (user & ~0xFFFFFFFFull) | value; }
    uint64_t managerId() const { return (static_cast<uint64_t>(extendedManagerId) << 32) | masterId; }

    // The attribute text, e.g. "pSD-u0x0-m0xffffffff-ish-osh-NC-NC".
    std::ostream& print(std::ostream& out) const;
    // The same text on the standard error stream.
    void dump() const;
};

static_assert(sizeof(MemoryAttributes) == 32, "MemoryAttributes is a 32-byte record");

inline bool operator==(const MemoryAttributes& a, const MemoryAttributes& b)
{
    return a.flags == b.flags && a.masterId == b.masterId && a.extendedManagerId == b.extendedManagerId &&
           a.user == b.user && a.extendedId == b.extendedId;
}
inline bool operator!=(const MemoryAttributes& a, const MemoryAttributes& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& out, const MemoryAttributes& attributes);
// The attribute text, then "-ex", "-DEBUG" and "-CMO" for the exclusive, debug and cache
// maintenance bits.
std::ostream& print_transaction_attributes(std::ostream& out, const MemoryAttributes& attributes);
void dump_transaction_attributes(const MemoryAttributes& attributes);

// Shareability 1 (inner) or 2 (outer).
constexpr bool is_inner_or_outer_shareable(uint32_t shareability) { return shareability == 1 || shareability == 2; }

} // namespace pv
