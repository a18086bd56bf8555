// Addresses inside the caches: the physical address space of an access carried in the top bits
// of its address (so one comparison orders and separates spaces), inclusive ranges of such
// addresses, shareability domains and their printed forms.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace cache {

// Physical address space of an access: bit 0 is attribute bit 11 (non-secure), bit 1 attribute
// bit 28, bit 2 attribute bit 29.
enum pas_t : uint32_t
{
    secure = 0,
    non_secure = 1,
    root = 2,
    realm = 3,
    system_agent = 4,
    non_secure_protected = 5,
    na6 = 6,
    na7 = 7
};

// Bits 0-55 physical address, 56-60 zero, 61-63 the space code reversed (code bit 0 in bit 63).
using ns_addr_t = uint64_t;

constexpr uint64_t kPhysicalAddressMask = 0x00FFFFFFFFFFFFFFull;
constexpr uint64_t kSpaceBitsMask = 0xFF00000000000000ull;
// The range every computation that cannot form one yields.
constexpr uint64_t kEmptyRangeLo = 0x8000000000000001ull;
constexpr uint64_t kEmptyRangeHi = 0x8000000000000000ull;
// The whole cache, every space (the hazard checker's global mode).
constexpr uint64_t kWholeRangeLo = 0;
constexpr uint64_t kWholeRangeHi = 0xE0FFFFFFFFFFFFFFull;

// Attribute bits 28 and 29 sit side by side, so they move to code bits 1 and 2 in one shift.
constexpr uint32_t address_space_code(uint32_t attributeWord)
{
    return ((attributeWord >> 11) & 1u) | ((attributeWord >> 27) & 6u);
}

constexpr ns_addr_t make_ns_addr(uint64_t address, uint32_t code)
{
    return (address & kPhysicalAddressMask) | (uint64_t(code & 1u) << 63) | (uint64_t(code & 2u) << 61) |
           (uint64_t(code & 4u) << 59);
}

// make_ns_addr(address, address_space_code(attributeWord)) with each space bit moved straight to
// its place: every request forms its tagged address from its attributes several times.
constexpr ns_addr_t make_ns_addr_from_attributes(uint64_t address, uint32_t attributeWord)
{
    return (address & kPhysicalAddressMask) | (uint64_t(attributeWord & (1u << 11)) << 52) |
           (uint64_t(attributeWord & (1u << 28)) << 34) | (uint64_t(attributeWord & (1u << 29)) << 32);
}

constexpr uint32_t ns_addr_space(ns_addr_t a)
{
    return uint32_t(a >> 63) | uint32_t((a >> 61) & 2u) | uint32_t((a >> 59) & 4u);
}

struct ns_addr_range_t
{
    ns_addr_t lo = kEmptyRangeLo;
    ns_addr_t hi = kEmptyRangeHi;

    bool empty() const { return hi < lo; }
    // Bytes covered; 0 when empty. A range of the whole 64-bit space does not occur.
    uint64_t size() const { return empty() ? 0 : hi - lo + 1; }
    bool overlaps(const ns_addr_range_t& o) const { return !empty() && !o.empty() && lo <= o.hi && o.lo <= hi; }
    bool operator==(const ns_addr_range_t& o) const { return lo == o.lo && hi == o.hi; }
    bool operator!=(const ns_addr_range_t& o) const { return !(*this == o); }
    static constexpr ns_addr_range_t empty_range() { return ns_addr_range_t{}; }
};

// [a, a + n - 1] with the end keeping a's space bits; the empty range for n 0 or an end that
// passes the top of the 56-bit space.
inline ns_addr_range_t make_ns_addr_range(ns_addr_t a, uint64_t n)
{
    if (n == 0)
        return ns_addr_range_t{};
    const uint64_t e = ((a + n - 1) & kPhysicalAddressMask) | (a & kSpaceBitsMask);
    if (e < a)
        return ns_addr_range_t{};
    return ns_addr_range_t{a, e};
}

// Widened to whole lines of lineMask + 1 bytes. An empty range stays the canonical empty range.
inline ns_addr_range_t line_range_of(const ns_addr_range_t& r, uint64_t lineMask)
{
    if (r.empty())
        return ns_addr_range_t{};
    return ns_addr_range_t{r.lo & ~lineMask, r.hi | lineMask};
}

// The space prefix (" s-", "ns-", "rt-", "rl-", "sa-", "nsp-", "na6-", "na7-") and 16 hexadecimal
// digits; the stream's format is restored.
std::ostream& print_ns_addr(std::ostream& out, ns_addr_t a);
// "[lo, hi]" or "[empty]".
std::ostream& print_ns_addr_range(std::ostream& out, const ns_addr_range_t& r);
std::ostream& operator<<(std::ostream& out, const ns_addr_range_t& r);
// Any code above 7 gives "na7-".
const char* pas_prefix(uint32_t code);
// "secure", "non_secure", ... "na7": the enumeration names of trace fields of this type;
// "<unknown>" above 7.
const char* pas_name(uint32_t code);
std::ostream& operator<<(std::ostream& out, pas_t code);
// "nsh", "ish", "osh", "sys", else "<ERROR>".
const char* shareability_name(uint32_t domain);
std::ostream& print_shareability(std::ostream& out, uint32_t domain);
// Snoop response flags: "PassDirty"/"PassClean", "-Shared"/"-Unique", "-DataTransfer",
// "-WasUnique", "-Error".
std::ostream& print_crresp(std::ostream& out, uint8_t flags);
// The same from a response word whose bits 32-36 hold the flags; the short form stops after
// the shared/unique part.
std::ostream& print_snoop_response(std::ostream& out, uint64_t word);
std::ostream& print_snoop_response_short(std::ostream& out, uint64_t word);

// Formatting helpers shared by the diagnostics; each restores the stream's format.
std::ostream& print_hex_byte(std::ostream& out, uint8_t v);
std::ostream& print_hex_width(std::ostream& out, uint8_t v, uint32_t width);
std::ostream& print_hex64(std::ostream& out, uint64_t v);
std::ostream& print_binary32(std::ostream& out, uint32_t v, uint32_t digits);
std::ostream& print_binary64(std::ostream& out, uint64_t v, uint32_t digits);
std::ostream& print_plain_range(std::ostream& out, uint64_t first, uint64_t second);

} // namespace cache
