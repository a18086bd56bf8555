// The cache vocabulary: address-space codes, tagged addresses and ranges, tag keys and their
// match, and every printed form the diagnostics quote, as tables of cases from the rules.
#include "cache/engine/engine_records.h"
#include "cache/engine/gcache.h"
#include "bus/port_set.h"
#include "cache/engine/tag_key.h"
#include "cache/engine/verbosity.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

using namespace cache;

// Runs one printer on a fresh decimal stream and returns what it wrote. The checks are EXPECTs, so
// a printer that leaks stream state fails here and its text still goes back to the caller for
// comparison.
std::string text(const std::function<void(std::ostream&)>& f)
{
    std::ostringstream out;
    out << std::dec;
    // A fill other than the default space catches two slips: padding without choosing a fill shows
    // up as stars in the text, and resetting the fill to a space instead of restoring it fails the
    // check below.
    out.fill('*');
    f(out);
    // Every printer leaves the stream as it found it.
    EXPECT_EQ(out.flags() & std::ios_base::basefield, std::ios_base::dec);
    EXPECT_EQ(out.fill(), '*');
    return out.str();
}

TEST(CacheVocabulary, RangesOfAccesses)
{
    struct Case
    {
        ns_addr_t a;
        uint64_t n;
        // Both ends are inclusive, so one byte at 0x20 gives 0x20 to 0x20, and 32 bytes at offset
        // 0x38 end at 0x38 + 32 - 1 = 0x57.
        uint64_t lo, hi;
    };
    // The address proper is the low 56 bits and the space sits above it. An access running past
    // the top must come back wholly empty, not clipped, since a carry out of bit 55 would land in
    // the space bits and name another space.
    const Case cases[] = {
        {0x1000, 0, kEmptyRangeLo, kEmptyRangeHi},
        {0x00FFFFFFFFFFFFF8ull, 16, kEmptyRangeLo, kEmptyRangeHi},               // passes the top
        {0x80FFFFFFFFFFFFF8ull, 8, 0x80FFFFFFFFFFFFF8ull, 0x80FFFFFFFFFFFFFFull}, // ends at the top
        {0x8000000000000038ull, 32, 0x8000000000000038ull, 0x8000000000000057ull},
        {0x20, 1, 0x20, 0x20},
    };
    for (const Case& c : cases) {
        const ns_addr_range_t r = make_ns_addr_range(c.a, c.n);
        EXPECT_EQ(r.lo, c.lo) << std::hex << c.a << " " << c.n;
        EXPECT_EQ(r.hi, c.hi) << std::hex << c.a << " " << c.n;
    }
    // 63 is the line size less one, used as a mask. The range 0x38 to 0x57 touches two 64-byte
    // lines, so lo rounds down to 0x00 and hi rounds up to 0x7F, with the space bit kept in both.
    const ns_addr_range_t line = line_range_of(make_ns_addr_range(0x8000000000000038ull, 32), 63);
    EXPECT_EQ(line.lo, 0x8000000000000000ull);
    EXPECT_EQ(line.hi, 0x800000000000007Full);
    // Rounding must not turn an empty range into a whole line.
    EXPECT_TRUE(line_range_of(ns_addr_range_t{}, 63).empty());
    EXPECT_EQ(text([](std::ostream& o) { print_ns_addr_range(o, make_ns_addr_range(5, 0)); }), "[empty]");
}

TEST(CacheVocabulary, AddressSpacesAndTagKeys)
{
    // Attribute word, then expected space code. Bit 28 contributes 2, bit 29 contributes 4 and the
    // non-secure bit contributes 1, so bits 28 and 29 together give 6. The all-ones row shows that
    // the other attribute bits do not reach the code.
    const std::pair<uint32_t, uint32_t> codes[] = {
        {0, 0}, {pv::MemoryAttributes::kNonSecure, 1}, {1u << 28, 2}, {(1u << 28) | (1u << 11), 3},
        {1u << 29, 4}, {(1u << 28) | (1u << 29), 6}, {0xFFFFFFFFu, 7}};
    for (const auto& c : codes) {
        EXPECT_EQ(address_space_code(c.first), c.second);
        const ns_addr_t a = make_ns_addr(0x1234, c.second);
        EXPECT_EQ(ns_addr_space(a), c.second);
        EXPECT_EQ(a & kPhysicalAddressMask, 0x1234u);
    }
    // The code is stored mirrored at the top of the address: its bit 0 goes to bit 63, bit 1 to
    // bit 62 and bit 2 to bit 61. Code 3 would therefore read 0xC0 in the top byte, not 0x60.
    EXPECT_EQ(make_ns_addr(0, 1), 0x8000000000000000ull);
    EXPECT_EQ(make_ns_addr(0, 2), 0x4000000000000000ull);
    EXPECT_EQ(make_ns_addr(0, 4), 0x2000000000000000ull);
    // The tagged address straight from an attribute word is the one through its space code, and
    // keeps only the 56 address bits whatever the caller's top byte holds.
    for (const auto& c : codes)
        for (uint64_t address : {0x1234ull, 0xFF00000000001000ull, 0x00FFFFFFFFFFFFFFull})
            EXPECT_EQ(make_ns_addr_from_attributes(address, c.first), make_ns_addr(address, c.second))
                << std::hex << address << " " << c.first;

    // Last byte of a line gives the first byte's key; inner type 0x4 only sets iHittable.
    const tag_key_t first = tag_key_for(0x1040, pv::MemoryAttributes::kNonSecure, 0x204, 63);
    // 0x107F with its low six bits cleared is 0x1040, the address used for the first key.
    const tag_key_t last = tag_key_for(0x107F, pv::MemoryAttributes::kNonSecure, 0x204, 63);
    EXPECT_EQ(first, last);
    // Attribute 0x204 ends up as shareability 2 plus the inner hittable bit. The space is held
    // beside the word in its own field, so comparing words alone would confuse two spaces.
    EXPECT_EQ(first.word, 0x1040ull | kTagIHittable | (2ull << kTagShareabilityShift));
    EXPECT_EQ(first.space, 1u);
    // Here the space comes from the tagged address instead of an attribute word, and both routes
    // must build the same key or lookups would miss.
    EXPECT_EQ(tag_key_for_ns_addr(make_ns_addr(0x107F, 1), 0x204, 63), first);

    // A match ignores shareability and hittable bits, never the space.
    tag_entry_t entry{0x1040ull | kTagValid | kTagOHittable | (3ull << kTagShareabilityShift), 1};
    EXPECT_TRUE(tag_matches(entry, first));
    entry.space = 0;
    EXPECT_FALSE(tag_matches(entry, first)) << "secure and non-secure copies of one address";
    // Restoring the space leaves the cleared valid bit as the only reason for the next mismatch.
    entry.space = 1;
    entry.tag &= ~kTagValid;
    EXPECT_FALSE(tag_matches(entry, first));
}

TEST(CacheVocabulary, PrintedForms)
{
    struct Case
    {
        std::function<void(std::ostream&)> print;
        std::string expected;
    };
    const tag_entry_t entry{0x1000ull | kTagValid | kTagUnique | kTagDirty | kTagIHittable |
                                (2ull << kTagShareabilityShift) | kTagWmon | kTagPrefetched,
                            0};
    // The two sets exercise both printed forms: low, with ports 0 and 9, prints as 32 binary
    // digits, while high, reaching port 511, prints as a list in which runs collapse, even the run
    // of two, 40-41.
    port_set_t low, high;
    low.add(0);
    low.add(9);
    for (uint32_t p : {1u, 2u, 3u, 7u, 40u, 41u, 511u})
        high.add(p);
    exclusive_monitor_entry_t slot;
    downstream_request_t transfer;
    // The fields agree with each other: 8 beats of 1 << 3 bytes make 64 bytes, which is 0x100 to
    // 0x13F inclusive.
    transfer.range = ns_addr_range_t{make_ns_addr(0x100, 1), make_ns_addr(0x13F, 1)};
    transfer.entry = 3;
    transfer.port = 1;
    transfer.log2_beat = 3;
    transfer.beats = 8;
    // The attribute text is taken from its own printer, so the transfer rows below check where it
    // appears and not how it is worded. It serves both rows because both requests hold default
    // attributes.
    std::ostringstream attrs;
    pv::print_transaction_attributes(attrs, transfer.attributes);
    uint8_t data[32];
    uint8_t tags[2] = {0x15, 0x03};
    for (int i = 0; i < 32; ++i)
        data[i] = uint8_t(i);
    line_view_t view;
    // The data pointer addresses the byte at range.lo, while tags[0] belongs to the 16-byte
    // granule containing it. Addresses 0x0E and 0x0F thus show tag 0x15 as 5-D, and 0x10 and 0x11
    // cross into the next granule and show 0x03 as 3-C.
    view.data = data + 14;
    view.tags = tags;
    view.range = ns_addr_range_t{0x0E, 0x11};
    // Snoop response flags are read from bit 32 upwards: 1 is data transfer, 2 error, 4 pass
    // dirty, 8 shared and 16 was unique, so 0x09 prints as shared and clean. Out-of-range codes
    // print a marker and leave the stream good. The shareability row needs the left operand of <<
    // evaluated first, which C++17 guarantees.
    const Case cases[] = {
        {[](std::ostream& o) { print_ns_addr(o, make_ns_addr(0x80001000, 1)); }, "ns-0000000080001000"},
        {[](std::ostream& o) { print_ns_addr(o, make_ns_addr(0xABC, 0)); }, " s-0000000000000abc"},
        {[](std::ostream& o) { print_ns_addr(o, make_ns_addr(1, 5)); }, "nsp-0000000000000001"},
        {[](std::ostream& o) { print_ns_addr_range(o, {make_ns_addr(0x40, 3), make_ns_addr(0x7F, 3)}); },
         "[rl-0000000000000040, rl-000000000000007f]"},
        {[](std::ostream& o) { o << pas_prefix(8) << pas_name(8) << pas_name(5) << pas_t(2); },
         "na7-<unknown>non_secure_protectedroot"},
        {[](std::ostream& o) { print_shareability(o, 2) << print_shareability(o, 4).good(); }, "osh<ERROR>1"},
        {[](std::ostream& o) { print_operation(o, 13); print_operation(o, 24); }, "WriteUnique<Error>"},
        {[](std::ostream& o) { print_snoop_response(o, uint64_t(0x05) << 32); }, "PassDirty-Unique-DataTransfer"},
        {[](std::ostream& o) { print_snoop_response(o, uint64_t(0x1F) << 32); },
         "PassDirty-Shared-DataTransfer-WasUnique-Error"},
        {[](std::ostream& o) { print_snoop_response_short(o, uint64_t(0x09) << 32); }, "PassClean-Shared"},
        {[&](std::ostream& o) { print_tag_entry(entry, o); },
         "UD- s-0000000000001000-osh-iHittable-wmon-prefetched"},
        {[&](std::ostream& o) { print_tag_entry(tag_entry_t{0x1000, 1}, o); }, "<invalid>"},
        {[](std::ostream& o) { print_tag_key(tag_key_t{0x2040ull | kTagOHittable | (1ull << 58), 1}, o); },
         "ns-0000000000002040-ish-oHittable"},
        {[](std::ostream& o) { print_binary32(o, 0xA5F, 12); }, "0b1010_01011111"},
        {[](std::ostream& o) { print_binary32(o, 7, 0); }, "0b"},
        {[](std::ostream& o) { print_hex_byte(o, 7); print_hex_width(o, 0xAB, 4); print_hex64(o, 0x12); },
         "0x0700ab0000000000000012"},
        {[&](std::ostream& o) { o << low; }, "0b00000000_00000000_00000010_00000001"},
        {[&](std::ostream& o) { o << high; }, "1-3,7,40-41,511"},
        {[&](std::ostream& o) { o << &slot; }, "<not-monitoring>"},
        {[&](std::ostream& o) {
             // The manager id prints in decimal, so 0x1234 appears as 4660, while the addresses
             // stay in hexadecimal.
             exclusive_monitor_entry_t e{4, 0x1234, {0x40, 0x47}};
             o << &e;
         },
         "entry4-manager_id_64:4660-[ s-0000000000000040,  s-0000000000000047]"},
        {[&](std::ostream& o) { o << &transfer; },
         "ace_transfer: [ns-0000000000000100, ns-000000000000013f] entry3 " + attrs.str() + " port1 access_width:8Bx8"},
        {[&](std::ostream& o) {
             // A request that was never filled in must still print completely; its entry and port
             // hold 4294967295, the largest 32-bit value.
             downstream_request_t none;
             print_ace_transfer(o, none);
         },
         "ace_transfer: [empty] entry4294967295 " + attrs.str() + " port4294967295 access_width:0Bx0"},
        {[&](std::ostream& o) { o << dirty_or_clean_transaction_buffer_t(); },
         "dirty_or_clean_transaction_buffer_t(ns_addr_range=[empty], situation=x)"},
        {[&](std::ostream& o) { print_line_view(o, view); },
         " s-000000000000000e\n(data:0x 0e 0f 10 11,\nmetadata:0x 5-D 5-D 3-C 3-C)"},
        {[&](std::ostream& o) { print_upstream_transaction(o, ACE::ReadShared, {}, uint64_t(8) << 32, 2, low); },
         "[empty] : upstream ReadShared from port2 to: 0b00000000_00000000_00000010_00000001 crresp:PassClean-Shared"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(c.print), c.expected);
}

TEST(CacheVocabulary, TransactionBuffersAndListMembersLinkAndUnlink)
{
    // All the blocks below share these lists, so each must leave them empty for the next one's
    // counts to hold.
    inflight_list_pair_t lists;
    inflight_list_t& list0 = lists.dirty;
    inflight_list_t& list1 = lists.clean;
    uint8_t bytes[64] = {};
    {
        dirty_or_clean_transaction_buffer_t b;
        EXPECT_EQ(b.registration(), 0);
        b.track(lists, bytes, {0x40, 0x7F});
        b.track(lists, bytes, {0x40, 0x7F});
        EXPECT_EQ(list1.size(), 1u) << "tracking twice registers once";
        EXPECT_EQ(b.registration(), 2);
        // A buffer sits on at most one list, so marking it 'u' takes it off the clean list as it
        // joins the dirty one.
        b.track_as(lists, bytes, {0x40, 0x7F}, 'u');
        EXPECT_TRUE(list1.empty());
        EXPECT_EQ(list0.size(), 1u);
        b.track_as(lists, bytes, {0x40, 0x7F}, 'u');
        EXPECT_EQ(list0.size(), 1u) << "dirty again stays where it is";
        b.track(lists, bytes, {0x40, 0x7F});
        EXPECT_EQ(list1.size(), 1u) << "tracking a 'u' buffer moves it to the clean list";
        EXPECT_TRUE(list0.empty());
        // With lo above hi the range counts as empty.
        b.track_as(lists, bytes, {0x7F, 0x40}, 'u');
        EXPECT_TRUE(b.ns_addr_range.empty());
    }
    EXPECT_TRUE(list0.empty() && list1.empty()) << "the destructor unlinks";

    // A clean response with data, then a dirty one: the data ends on the dirty list; the other order
    // leaves it there too. No data, or a debug read, registers nothing but still merges.
    struct Step
    {
        // ACE snoop response bits: 0x01 is data transfer, 0x04 pass dirty and 0x08 shared.
        uint8_t flags;
        uint32_t word;
    };
    // In either order the flags merge to 0x01 | 0x05 = 0x05, and the zero word arriving second
    // must not wipe out the 5 or 7 that came first.
    const std::vector<std::vector<Step>> orders = {{{0x01, 5}, {0x05, 0}}, {{0x05, 7}, {0x01, 0}}};
    for (const auto& order : orders) {
        request_context_t c;
        c.operation = ACE::ReadShared;
        c.data = bytes;
        c.range = {0x40, 0x7F};
        c.lists = &lists;
        for (const Step& s : order) {
            c.response_flags = s.flags;
            c.response_word = s.word;
            c.add_snoop_response(true);
        }
        EXPECT_EQ(c.buffer.situation, 'u');
        EXPECT_EQ(list0.size(), 1u);
        EXPECT_EQ(c.accumulated_flags, 0x05);
        EXPECT_EQ(c.accumulated_word, order[0].word);
        // Finishing publishes the merged flags as the response and releases the buffer. In the
        // second order the last response was 0x01, so reading 0x05 afterwards proves the value
        // comes from the accumulated flags.
        c.finish_snoop();
        EXPECT_EQ(c.response_flags, 0x05);
        EXPECT_TRUE(list0.empty());
    }
    // 0x09 does carry data, so it is the operation alone that keeps this buffer off the lists.
    request_context_t debug;
    debug.operation = ACE::DebugRead;
    debug.lists = &lists;
    debug.response_flags = 0x09;
    debug.add_snoop_response(true);
    EXPECT_EQ(debug.buffer.registration(), 0);
    EXPECT_EQ(debug.accumulated_flags, 0x09);
    request_context_t noData;
    noData.lists = &lists;
    noData.response_flags = 0x08;
    noData.add_snoop_response(true);
    EXPECT_EQ(noData.buffer.registration(), 0);

    // A CleanInvalid is not linked; a read of no beats is linked with the empty range.
    request_t r;
    pv::bus_access_t access;
    // The request only points at this piece, which in turn points at the access, so both must
    // outlive the list members built from them.
    line_piece_t piece{0x40, &access, {}};
    r.form = form_read;
    r.transaction = &piece;
    r.operation = ACE::CleanInvalid;
    {
        raii_add_to_list_t m(list1, r);
        EXPECT_TRUE(list1.empty());
    }
    r.operation = ACE::ReadNoSnoop;
    {
        raii_add_to_list_t m(list1, r);
        EXPECT_FALSE(list1.empty());
        EXPECT_TRUE(m.view_for_reading().range.empty());
    }
    EXPECT_TRUE(list1.empty());
    // A list that ends first leaves its members unlinked, not dangling.
    auto* outlived = new inflight_list_t;
    // The list lives on the heap so that it can end before its member. The member's destructor
    // still runs at the end of the test, and it would touch freed memory if the list had not
    // detached it.
    raii_add_to_list_t m(*outlived, bytes, nullptr, {0, 63});
    delete outlived;
    EXPECT_FALSE(m.linked());
}

TEST(CacheVocabulary, VerbosityTexts)
{
    // The whole string must be a number, with C prefixes choosing the base: "010" is octal 8 and
    // "09" fails because 9 is no octal digit. Negative, overflowing, space-led and trailing-text
    // inputs all fall back to 0.
    const std::pair<const char*, int> cases[] = {{"", 0}, {"0", 0}, {"1", 1}, {"2", 2}, {"17", 17}, {"-1", 0},
                                                 {"x", 0}, {"2x", 0}, {" 2", 0}, {"99999999999", 0},
                                                 {"0x10", 16}, {"010", 8}, {"09", 0}, {"0x", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_verbosity(c.first), c.second) << "'" << c.first << "'";
    // The two reads expect different results, so the value must be fetched from the environment at
    // each call and not cached. The variable is left unset for whatever runs later in this
    // process.
    setenv("KELTRA_PVCACHE_VERBOSE", "2", 1);
    EXPECT_EQ(read_verbosity_from_environment(), 2);
    unsetenv("KELTRA_PVCACHE_VERBOSE");
    EXPECT_EQ(read_verbosity_from_environment(), 0);
}

TEST(CacheVocabulary, TraceValueNameTables)
{
    EXPECT_STREQ(ace_operation_enum_names[19].name, "Memory_Barrier");
    // Position and value must coincide throughout this table. Entry 19 is left out of the
    // comparison with the printer, and its table name is checked separately above.
    for (uint32_t i = 0; i < 24; ++i) {
        EXPECT_EQ(ace_operation_enum_names[i].value, i);
        if (i != 19) {
            std::ostringstream o;
            print_operation(o, i);
            EXPECT_EQ(o.str(), ace_operation_enum_names[i].name);
        }
    }
    // In this table position and value differ, since position 20 holds value 16, so a name cannot
    // be found by using the value as an index.
    EXPECT_EQ(far_atomic_enum_names[20].value, 16u);
    EXPECT_STREQ(far_atomic_enum_names[20].name, "metadata_op");
    EXPECT_STREQ(far_atomic_enum_names[9].name, "compare_and_swap");
}

} // namespace
