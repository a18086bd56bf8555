// What a request is looked up by (its tag key) and what an entry of the tag RAM holds (its tag
// entry), in one word layout so that a lookup compares them directly.
#pragma once

#include "cache/engine/ns_addr.h"

#include <cstdint>
#include <iosfwd>

namespace cache {

// Tag word and key word bits.
constexpr uint64_t kTagValid = 1ull << 0;
constexpr uint64_t kTagUnique = 1ull << 1;
constexpr uint64_t kTagDirty = 1ull << 2;
constexpr uint64_t kTagAddressMask = 0x00FFFFFFFFFFFFF0ull;
constexpr uint64_t kTagIHittable = 1ull << 56;
constexpr uint64_t kTagOHittable = 1ull << 57;
constexpr uint32_t kTagShareabilityShift = 58;
constexpr uint64_t kTagRmon = 1ull << 60;
constexpr uint64_t kTagWmon = 1ull << 61;
constexpr uint64_t kTagPrefetched = 1ull << 62;
// Bits compared by a lookup: valid and the line address.
constexpr uint64_t kTagMatchMask = 0x00FFFFFFFFFFFFF1ull;

struct tag_key_t
{
    uint64_t word = 0;
    uint8_t space = 0;
    bool operator==(const tag_key_t& o) const { return word == o.word && space == o.space; }
};

struct tag_entry_t
{
    uint64_t tag = 0;
    uint32_t space = 0;
    bool valid() const { return (tag & kTagValid) != 0; }
};

// The key of an access at address (56 bits used) whose space code comes from spaceWord and whose
// hittable and shareability bits come from attributeWord; lineMask is the line length - 1.
inline tag_key_t tag_key_for(uint64_t address, uint32_t spaceWord, uint32_t attributeWord, uint64_t lineMask)
{
    const ns_addr_t line = make_ns_addr_from_attributes(address, spaceWord) & ~(lineMask | 0x1F00000000000000ull);
    tag_key_t key;
    key.word = (line & kTagAddressMask) | ((attributeWord & 0xCu) != 0 ? kTagIHittable : 0) |
               ((attributeWord & 0xC0u) != 0 ? kTagOHittable : 0) |
               (uint64_t((attributeWord >> 8) & 3u) << kTagShareabilityShift);
    key.space = static_cast<uint8_t>(ns_addr_space(line));
    return key;
}

// The key of a request that already carries a tagged address.
inline tag_key_t tag_key_for_ns_addr(ns_addr_t a, uint32_t attributeWord, uint64_t lineMask)
{
    const uint32_t code = ns_addr_space(a);
    tag_key_t key;
    key.word = (((a >> 4) & ((lineMask >> 4) ^ 0xFFFFFFFFFFFFFull)) << 4) |
               ((attributeWord & 0xCu) != 0 ? kTagIHittable : 0) | ((attributeWord & 0xC0u) != 0 ? kTagOHittable : 0) |
               (uint64_t((attributeWord >> 8) & 3u) << kTagShareabilityShift);
    key.space = static_cast<uint8_t>(code);
    return key;
}

// Valid, same line address, same space; shareability and hittable bits take no part.
inline bool tag_matches(const tag_entry_t& entry, const tag_key_t& key)
{
    return ((key.word ^ entry.tag) & kTagMatchMask) == 1 && entry.space == key.space;
}

// The line range of a key or tag word with space code: empty when it wraps.
inline ns_addr_range_t line_range_of_tag(uint64_t word, uint32_t space, uint64_t lineMask)
{
    const ns_addr_t lo = make_ns_addr(word & kTagAddressMask, space);
    const ns_addr_t hi = lo | lineMask;
    if (hi < lo)
        return ns_addr_range_t{};
    return ns_addr_range_t{lo, hi};
}

// "<invalid>", or "U"/"u", "D"/"d", "-", the tagged line address, "-", the shareability, then
// "-iHittable", "-oHittable", "-rmon", "-wmon", "-prefetched" for the bits set.
std::ostream& print_tag_entry(const tag_entry_t& entry, std::ostream& out);
// The tagged line address, "-", the shareability, "-iHittable"/"-oHittable".
std::ostream& print_tag_key(const tag_key_t& key, std::ostream& out);
std::ostream& operator<<(std::ostream& out, const tag_entry_t& entry);
std::ostream& operator<<(std::ostream& out, const tag_key_t& key);
// "Mismatch between cache entry <key of the tag>\n             and transaction <key>".
std::ostream& print_entry_transaction_mismatch(const tag_entry_t& entry, std::ostream& out, const tag_key_t& key);

} // namespace cache
