// Printed forms of the cache vocabulary, as the diagnostics quote them.
#include "cache/engine/ns_addr.h"
#include "cache/engine/tag_key.h"

#include <ostream>

namespace cache {

namespace {

// Restores the stream's flags and fill character when a printer ends.
class format_keeper
{
public:
    // Width is not kept because every formatted insertion resets it to zero. Flags and fill
    // persist, so the destructor puts those two back.
    explicit format_keeper(std::ostream& out) : out_(out), flags_(out.flags()), fill_(out.fill()) {}
    ~format_keeper()
    {
        out_.flags(flags_);
        out_.fill(fill_);
    }

private:
    std::ostream& out_;
    std::ios_base::fmtflags flags_;
    char fill_;
};

} // namespace

// The secure prefix starts with a space so that it lines up with the two-letter ones. Codes of 8
// and above share the prefix of code 7, while pas_name reports them as unknown.
const char* pas_prefix(uint32_t code)
{
    static const char* const prefixes[8] = {" s-", "ns-", "rt-", "rl-", "sa-", "nsp-", "na6-", "na7-"};
    return code < 8 ? prefixes[code] : "na7-";
}

const char* pas_name(uint32_t code)
{
    static const char* const names[8] = {"secure", "non_secure",           "root", "realm",
                                         "system_agent", "non_secure_protected", "na6",  "na7"};
    return code < 8 ? names[code] : "<unknown>";
}

std::ostream& operator<<(std::ostream& out, pas_t code) { return out << pas_name(code); }

std::ostream& print_ns_addr(std::ostream& out, ns_addr_t a)
{
    format_keeper keep(out);
    out << pas_prefix(ns_addr_space(a));
    out << std::hex << std::nouppercase << std::noshowbase;
    out.fill('0');
    // Width applies to the next insertion alone, so it is set after the prefix has gone out.
    // Address 0x80001000 in space 1 prints as ns-0000000080001000.
    out.width(16);
    out << (a & kPhysicalAddressMask);
    return out;
}

std::ostream& print_ns_addr_range(std::ostream& out, const ns_addr_range_t& r)
{
    if (r.empty())
        return out << "[empty]";
    out << "[";
    print_ns_addr(out, r.lo) << ", ";
    return print_ns_addr(out, r.hi) << "]";
}

std::ostream& operator<<(std::ostream& out, const ns_addr_range_t& r) { return print_ns_addr_range(out, r); }

const char* shareability_name(uint32_t domain)
{
    switch (domain) {
    case 0: return "nsh";
    case 1: return "ish";
    case 2: return "osh";
    case 3: return "sys";
    default: return "<ERROR>";
    }
}

std::ostream& print_shareability(std::ostream& out, uint32_t domain) { return out << shareability_name(domain); }

// The dirty and shared parts are printed whatever the flags hold; the rest appear when their bit
// is set. Flags 0x0D give PassDirty-Shared-DataTransfer.
std::ostream& print_crresp(std::ostream& out, uint8_t flags)
{
    out << ((flags & 0x04) ? "PassDirty" : "PassClean");
    out << ((flags & 0x08) ? "-Shared" : "-Unique");
    if (flags & 0x01)
        out << "-DataTransfer";
    if (flags & 0x10)
        out << "-WasUnique";
    if (flags & 0x02)
        out << "-Error";
    return out;
}

std::ostream& print_snoop_response(std::ostream& out, uint64_t word)
{
    // The response flags sit in bits 36 to 32 of the word, so 0x0000000900000000 yields 0x09 and
    // prints PassClean-Shared-DataTransfer.
    return print_crresp(out, static_cast<uint8_t>((word >> 32) & 0x1F));
}

std::ostream& print_snoop_response_short(std::ostream& out, uint64_t word)
{
    const uint8_t flags = static_cast<uint8_t>(word >> 32);
    out << ((flags & 0x04) ? "PassDirty" : "PassClean");
    return out << ((flags & 0x08) ? "-Shared" : "-Unique");
}

std::ostream& print_hex_byte(std::ostream& out, uint8_t v)
{
    format_keeper keep(out);
    out << "0x" << std::hex << std::noshowbase;
    out.fill('0');
    out.width(2);
    // Without the conversion to unsigned, a uint8_t would be written as a character instead of a
    // number.
    return out << unsigned(v);
}

std::ostream& print_hex_width(std::ostream& out, uint8_t v, uint32_t width)
{
    format_keeper keep(out);
    out << std::hex << std::noshowbase << std::right;
    out.fill('0');
    // The width is a minimum: 0xab with a width of 1 still prints both digits.
    out.width(width);
    return out << unsigned(v);
}

std::ostream& print_hex64(std::ostream& out, uint64_t v)
{
    format_keeper keep(out);
    out << std::hex << std::noshowbase;
    out.fill('0');
    out.width(16);
    return out << v;
}

std::ostream& print_binary64(std::ostream& out, uint64_t v, uint32_t digits)
{
    format_keeper keep(out);
    out << "0b";
    for (uint32_t left = digits; left > 0; --left) {
        // Testing the bit index against 64 first avoids an undefined shift, so positions beyond
        // bit 63 print as 0. An underscore follows every bit whose index is a nonzero multiple of
        // 8: 0xA5 with 12 digits gives 0b0000_10100101.
        out << (((left - 1) < 64 && ((v >> (left - 1)) & 1u)) ? '1' : '0');
        if ((left - 1) != 0 && (left - 1) % 8 == 0)
            out << '_';
    }
    return out;
}

std::ostream& print_binary32(std::ostream& out, uint32_t v, uint32_t digits) { return print_binary64(out, v, digits); }

std::ostream& print_plain_range(std::ostream& out, uint64_t first, uint64_t second)
{
    // Both numbers use whatever base the caller left on the stream.
    return out << "[" << first << ", " << second << "]";
}

std::ostream& print_tag_entry(const tag_entry_t& entry, std::ostream& out)
{
    if (!entry.valid())
        return out << "<invalid>";
    const uint64_t t = entry.tag;
    // Capitals mean the state holds: a unique, clean line starts with "Ud-".
    out << ((t & kTagUnique) ? "U" : "u") << ((t & kTagDirty) ? "D" : "d") << "-";
    print_ns_addr(out, make_ns_addr(t & kTagAddressMask, entry.space)) << "-";
    // Masking to two bits keeps the value within 0 to 3, so the error name cannot appear here.
    out << shareability_name(uint32_t((t >> kTagShareabilityShift) & 3u));
    if (t & kTagIHittable)
        out << "-iHittable";
    if (t & kTagOHittable)
        out << "-oHittable";
    if (t & kTagRmon)
        out << "-rmon";
    if (t & kTagWmon)
        out << "-wmon";
    if (t & kTagPrefetched)
        out << "-prefetched";
    return out;
}

std::ostream& print_tag_key(const tag_key_t& key, std::ostream& out)
{
    print_ns_addr(out, make_ns_addr(key.word & kTagAddressMask, key.space)) << "-";
    out << shareability_name(uint32_t((key.word >> kTagShareabilityShift) & 3u));
    if (key.word & kTagIHittable)
        out << "-iHittable";
    if (key.word & kTagOHittable)
        out << "-oHittable";
    return out;
}

std::ostream& operator<<(std::ostream& out, const tag_entry_t& entry) { return print_tag_entry(entry, out); }
std::ostream& operator<<(std::ostream& out, const tag_key_t& key) { return print_tag_key(key, out); }

std::ostream& print_entry_transaction_mismatch(const tag_entry_t& entry, std::ostream& out, const tag_key_t& key)
{
    out << "Mismatch between cache entry ";
    // The entry is reduced to a key so that both sides print in the same form. Unique, dirty,
    // monitor and prefetch bits are left out of the comparison text.
    print_tag_key(tag_key_t{entry.tag, static_cast<uint8_t>(entry.space)}, out) << "\n    ";
    out << "             and transaction ";
    return print_tag_key(key, out);
}

} // namespace cache

