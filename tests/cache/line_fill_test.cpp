// Line fills on an engine that holds lines (4 sets): the victim way each set state yields, the
// allocation's wait and busy report, and the fill itself with memory below and caches above: the
// victim written back, the line from a snoop or from memory, and the failures that must lose no
// data (a victim memory refuses, a set with every way locked).
#include "engine_memory.h"

#include "cache/engine/gcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct policy
{
};

constexpr uint32_t kLine = 64, kSets = 4;

struct Rig
{
    explicit Rig(uint32_t ways = 2)
    {
        engine.init("top.l2", kLine, nullptr, "on");
        EXPECT_EQ(engine.configure_entries(ways, kSets, 4), "");
        engine.set_downstream_port(0, &port0);
        engine.set_error_stream(&errors);
        engine.upstream().init(8);
        engine.upstream().snoop_port = [this](uint32_t i, ACE::SnoopRequest* s, bool) {
            asked.push_back(i);
            const auto it = answers.find(i);
            const uint8_t a = it != answers.end() ? it->second : 0;
            if (s->data != nullptr && (a & ACE::SnoopRequest::DataTransfer))
                std::memset(s->data, 0x5A, s->last - s->first + 1);
            s->setResponseFlags(a);
        };
    }
    // Way `way` of the set of address holds that line, non-secure, inner shareable.
    uint32_t put(uint64_t address, uint32_t way, bool dirty, uint8_t fill)
    {
        const uint32_t entry = (uint32_t(address / kLine) % kSets) * engine.geometry().ways + way;
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kNonSecure | 0x1FF;
        engine.fill_entry(entry, dirty, true, cache::tag_key_for(address, a.flags, a.flags, kLine - 1), a);
        std::memset(engine.ram().data(entry), fill, kLine);
        return entry;
    }
    // A line read from upstream port 2 at address (inner shareable unless said).
    struct Read
    {
        Read(Rig& rig, uint64_t address, uint32_t flags = pv::MemoryAttributes::kNonSecure | 0x1FF)
        {
            access.operation = ACE::ReadShared;
            access.beatLog2 = 3;
            access.beatCount = kLine / 8;
            access.data = bytes;
            piece.address = address;
            piece.access = &access;
            piece.attributes.flags = flags;
            rig.engine.build_request(r, cache::form_read, &piece, 2);
            rig.engine.store_tag_key(r);
        }
        uint8_t bytes[kLine] = {};
        pv::bus_access_t access;
        cache::line_piece_t piece;
        cache::request_t r;
    };
    bool valid(uint32_t e) { return engine.ram().tag(e).valid(); }
    bool dirty(uint32_t e) { return (engine.ram().tag(e).tag & cache::kTagDirty) != 0; }

    cache::GCache<policy> engine;
    cache_test::engine_memory memory;
    cache_test::engine_memory::port_t port0{&memory, 0};
    std::ostringstream errors;
    std::map<uint32_t, uint8_t> answers;
    std::vector<uint32_t> asked;
};

TEST(EntryAllocation, TheVictimOfEachSetState)
{
    // Set 1 of a 4-way engine: entries 4-7.
    struct Case
    {
        const char* what;
        uint32_t valid, busy; // way masks
        uint32_t usable;
        uint32_t counter;
        uint32_t victim; // way, or kNoEntry
    };
    const uint32_t none = cache::kNoEntry;
    const Case cases[] = {
        {"empty set: the first way", 0x0, 0x0, 0xFFFFFFFF, 9, 0},
        {"an invalid way first", 0xB, 0x0, 0xFFFFFFFF, 0, 2},
        {"full set, counter 5: way 1", 0xF, 0x0, 0xFFFFFFFF, 5, 1},
        {"ways 0 and 2 held, counter 7: way 3", 0xF, 0x5, 0xFFFFFFFF, 7, 3},
        {"a held invalid way is passed over", 0xE, 0x1, 0xFFFFFFFF, 4, 2},
        {"all held: counter modulo ways", 0xF, 0xF, 0xFFFFFFFF, 6, 2},
        {"usable 1010: only ways 1 and 3", 0xF, 0x0, 0xA, 4, 1},
        {"usable 1010, counter 5", 0xF, 0x0, 0xA, 5, 3},
        {"usable 1010 and both held: one of them", 0xF, 0xA, 0xA, 5, 3},
        {"usable 1010, way 3 invalid", 0x7, 0x0, 0xA, 4, 3},
        {"no usable way", 0xF, 0x0, 0x0, 0, none},
        {"usable only beyond the set's ways", 0xF, 0x0, 0xF0, 0, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(4);
        for (uint32_t w = 0; w < 4; ++w) {
            if (c.valid & (1u << w))
                rig.put(0x40 + uint64_t(w) * 0x1000, w, false, 1);
            if (c.busy & (1u << w))
                rig.engine.hazard_checker().set_entry_busy(4 + w, ACE::ReadShared);
        }
        rig.engine.usable_ways = c.usable;
        rig.engine.victim_counter = c.counter;
        const uint32_t e = rig.engine.choose_way(4u | (uint64_t(7) << 32), 0xFFFFFFFFu);
        EXPECT_EQ(e, c.victim == none ? none : 4 + c.victim);
        EXPECT_EQ(rig.engine.victim_counter, c.counter + 1);
    }
    Rig rig(4);
    EXPECT_EQ(rig.engine.choose_way(1, 0xFFFFFFFFu), cache::kNoEntry) << "no ways";
}

// The victim counter taken modulo what the set offers, for sets of one way, of a power of two and
// of other sizes: every way of set 1 held (the counter picks among them), every way busy as well
// (the counter picks among the set's ways), or all held and one busy (among the others).
TEST(EntryAllocation, TheCounterPicksAmongTheSetsWaysForEverySetSize)
{
    for (uint32_t ways : {1u, 2u, 3u, 4u, 5u, 6u, 8u}) {
        for (uint32_t counter : {0u, 1u, 2u, 5u, 7u, 12u, 0x7FFFFFFFu, 0xFFFFFFFEu}) {
            SCOPED_TRACE(std::to_string(ways) + " ways, counter " + std::to_string(counter));
            for (int state = 0; state < 3; ++state) {
                Rig rig(ways);
                for (uint32_t w = 0; w < ways; ++w) {
                    rig.put(0x40 + uint64_t(w) * 0x1000, w, false, 1);
                    if (state == 1 || (state == 2 && w == 0))
                        rig.engine.hazard_checker().set_entry_busy(ways + w, ACE::ReadShared);
                }
                rig.engine.victim_counter = counter;
                const uint32_t e = rig.engine.choose_way(ways | (uint64_t(2 * ways - 1) << 32), 0xFFFFFFFFu);
                const uint32_t expected =
                    state < 2 ? counter % ways : (ways == 1 ? 0 : 1 + counter % (ways - 1));
                EXPECT_EQ(e, ways + expected) << "state " << state;
            }
        }
    }
}

TEST(EntryAllocation, BusyReportBindingAndAliasCount)
{
    Rig rig;
    rig.put(0x1040, 0, false, 1);
    rig.put(0x2040, 1, false, 1);
    rig.engine.hazard_checker().set_entry_busy(2, ACE::ReadShared);
    rig.engine.hazard_checker().set_entry_busy(3, ACE::ReadShared);
    Rig::Read read(rig, 0x3040);
    cache::write_back_request_t victim;
    uint8_t busy = 0;
    EXPECT_FALSE(rig.engine.allocate_entry(read.r, victim, &busy));
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(read.r.entry, cache::kNoEntry) << "nothing bound";
    EXPECT_TRUE(rig.valid(2) && rig.valid(3)) << "nothing evicted";
    rig.engine.hazard_checker().clear_entry_busy(2, ACE::ReadShared);
    rig.engine.hazard_checker().clear_entry_busy(3, ACE::ReadShared);

    // A dirty non-secure line of the address a secure request allocates for: counted, still evicted.
    Rig alias;
    alias.engine.usable_ways = 1;
    const uint32_t e = alias.put(0x1040, 0, true, 0x44);
    Rig::Read secure(alias, 0x1040, 0x1FF);
    cache::write_back_request_t v;
    EXPECT_TRUE(alias.engine.allocate_entry(secure.r, v));
    EXPECT_EQ(secure.r.entry, e);
    EXPECT_EQ(alias.engine.stats().allocation_aliases, 1u);
    EXPECT_EQ(v.operation, ACE::WriteBack);
}

// Sets of more than 32 ways: the usable-ways mask covers ways 0 to 31, ways from 32 up are always
// usable, so lock-down never hides them and a set whose low ways are all locked still has room.
TEST(EntryAllocation, WaysBeyondTheMaskAreAlwaysUsable)
{
    struct Case
    {
        const char* what;
        uint32_t valid;  // ways 0-31 valid (ways 32-39 always valid)
        uint32_t usable; // mask
        uint32_t counter;
        uint32_t way;
    };
    const Case cases[] = {
        {"all usable, full set: counter over the first 32 candidates", 0xFFFFFFFF, 0xFFFFFFFF, 33, 1},
        {"ways 0-30 locked: way 31 or one of 32-39", 0xFFFFFFFF, 0x80000000, 0, 31},
        {"ways 0-30 locked, counter 3: way 34", 0xFFFFFFFF, 0x80000000, 3, 34},
        {"only way 0 usable below 32: ways 32 and up still take part", 0xFFFFFFFF, 0x1, 8, 39},
        {"an invalid way 5 that is locked is passed over", 0xFFFFFFDF, 0x1, 1, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(40);
        for (uint32_t w = 0; w < 40; ++w)
            if (w >= 32 || (c.valid & (1u << w)))
                rig.put(0x40 + uint64_t(w) * 0x1000, w, false, 1);
        rig.engine.usable_ways = c.usable;
        rig.engine.victim_counter = c.counter;
        EXPECT_EQ(rig.engine.choose_way(40u | (uint64_t(79) << 32), 0xFFFFFFFFu), 40 + c.way);
    }
    // An invalid way above 31 is taken at once even when ways 0-31 are all locked but way 0.
    Rig rig(40);
    for (uint32_t w = 0; w < 36; ++w)
        rig.put(0x40 + uint64_t(w) * 0x1000, w, false, 1);
    rig.engine.usable_ways = 1;
    EXPECT_EQ(rig.engine.choose_way(40u | (uint64_t(79) << 32), 0xFFFFFFFFu), 40u + 36u);
}

// A system-shareable request is never given a line: the fill allocates nothing, evicts nothing and
// sends nothing, and the caller goes on as on a non-allocating miss.
TEST(LineFill, SystemShareableRequestsAreNeverAllocated)
{
    Rig rig;
    const uint32_t victim = rig.put(0x1040, 0, true, 0x44);
    rig.put(0x2040, 1, true, 0x45);
    Rig::Read read(rig, 0x3040, pv::MemoryAttributes::kNonSecure | 0x3FF);
    EXPECT_EQ(rig.engine.fill_line_without_snoop(read.r), pv::Tx_Result::WONTPREFETCH);
    EXPECT_EQ(read.r.entry, cache::kNoEntry);
    EXPECT_TRUE(rig.valid(victim) && rig.dirty(victim));
    EXPECT_TRUE(rig.memory.log.empty());
    EXPECT_EQ(rig.engine.victim_counter, 0u);
}

TEST(LineFill, FromMemoryFromASnoopAndWithAVictim)
{
    // An empty set: the line comes from memory, nothing is written.
    {
        Rig rig;
        std::memset(&rig.memory.bytes(1)[0x1040], 0x21, kLine);
        Rig::Read read(rig, 0x1040);
        ASSERT_EQ(rig.engine.fill_line_without_snoop(read.r), pv::Tx_Result::OK);
        EXPECT_EQ(read.r.entry, 2u);
        EXPECT_TRUE(rig.valid(2));
        EXPECT_FALSE(rig.dirty(2));
        EXPECT_EQ(rig.engine.ram().data(2)[17], 0x21);
        ASSERT_EQ(rig.memory.log.size(), 1u);
        EXPECT_TRUE(rig.memory.log[0].read);
        EXPECT_EQ(rig.engine.stats().victim_write_backs_failed, 0u);
    }
    // A full set: a dirty victim goes to memory first, then the new line is read into its entry.
    {
        Rig rig;
        rig.engine.victim_counter = 1;
        rig.put(0x1040, 0, false, 0x10);
        const uint32_t v = rig.put(0x2040, 1, true, 0x77);
        std::memset(&rig.memory.bytes(1)[0x3040], 0x33, kLine);
        Rig::Read read(rig, 0x3040);
        ASSERT_EQ(rig.engine.fill_line_without_snoop(read.r), pv::Tx_Result::OK);
        EXPECT_EQ(read.r.entry, v);
        ASSERT_EQ(rig.memory.log.size(), 2u);
        EXPECT_FALSE(rig.memory.log[0].read);
        EXPECT_EQ(rig.memory.log[0].address, 0x2040u);
        EXPECT_EQ(rig.memory.bytes(1)[0x2040 + 5], 0x77);
        EXPECT_TRUE(rig.memory.log[1].read);
        EXPECT_EQ(rig.engine.ram().data(v)[0], 0x33);
        EXPECT_EQ(rig.engine.ram().tag(v).tag & cache::kTagAddressMask, 0x3040u);
    }
    // Another cache holds the line: its data fills the entry, memory is not read.
    {
        Rig rig;
        rig.engine.upstream().snoop_targets.words[0] = 0x1C; // ports 2, 3, 4
        rig.answers[3] = ACE::SnoopRequest::DataTransfer | ACE::SnoopRequest::IsShared;
        Rig::Read read(rig, 0x1040);
        ASSERT_EQ(rig.engine.fill_line(read.r, ACE::ReadShared, ACE::ReadShared, false), pv::Tx_Result::OK);
        EXPECT_EQ(rig.asked, (std::vector<uint32_t>{3}));
        EXPECT_TRUE(rig.memory.log.empty());
        EXPECT_TRUE(rig.valid(read.r.entry));
        EXPECT_EQ(rig.engine.ram().data(read.r.entry)[9], 0x5A);
        EXPECT_EQ(rig.engine.stats().reads_from_snoop, 1u);
        EXPECT_FALSE(rig.engine.ram().tag(read.r.entry).tag & cache::kTagUnique);
    }
    // The same with the upgrade allowed: the shared line is made unique.
    {
        Rig rig;
        rig.engine.upstream().snoop_targets.words[0] = 0x8;
        rig.answers[3] = ACE::SnoopRequest::DataTransfer | ACE::SnoopRequest::IsShared;
        Rig::Read read(rig, 0x1040);
        ASSERT_EQ(rig.engine.fill_line_unique(read.r), pv::Tx_Result::OK);
        EXPECT_TRUE(rig.engine.ram().tag(read.r.entry).tag & cache::kTagUnique);
    }
    // Memory refuses the fetch: the entry stays invalid and the failure is the answer.
    {
        Rig rig;
        Rig::Read read(rig, cache_test::engine_memory::kSize + 0x40);
        EXPECT_EQ(rig.engine.fill_line_without_snoop(read.r), pv::Tx_Result::DECODEABORT);
        EXPECT_FALSE(rig.valid(read.r.entry));
    }
}

TEST(LineFill, FailuresLoseNoData)
{
    // The victim's write-back is refused: the victim stays, dirty, with its data; nothing is
    // fetched over it and the request gets the failure.
    {
        Rig rig;
        rig.engine.usable_ways = 1;
        const uint64_t beyond = cache_test::engine_memory::kSize + 0x40;
        const uint32_t v = rig.put(beyond, 0, true, 0x99);
        Rig::Read read(rig, 0x1040);
        EXPECT_EQ(rig.engine.fill_line_without_snoop(read.r), pv::Tx_Result::DECODEABORT);
        EXPECT_EQ(read.r.entry, v);
        EXPECT_TRUE(rig.valid(v) && rig.dirty(v));
        EXPECT_EQ(rig.engine.ram().data(v)[0], 0x99);
        EXPECT_EQ(rig.engine.ram().tag(v).tag & cache::kTagAddressMask, beyond);
        EXPECT_TRUE(rig.memory.log.empty()) << "nothing read over it (the refused write is not logged)";
        EXPECT_EQ(rig.engine.stats().victim_write_backs_failed, 1u);
        EXPECT_NE(rig.errors.str().find("write-back of line"), std::string::npos) << rig.errors.str();
    }
    // Every way locked: ABORT with a diagnostic, no entry bound, no line evicted.
    {
        Rig rig;
        rig.engine.usable_ways = 0;
        const uint32_t a = rig.put(0x1040, 0, true, 1), b = rig.put(0x2040, 1, true, 2);
        Rig::Read read(rig, 0x3040);
        EXPECT_EQ(rig.engine.fill_line(read.r, ACE::ReadShared, ACE::ReadShared, true), pv::Tx_Result::ABORT);
        EXPECT_EQ(read.r.entry, cache::kNoEntry);
        EXPECT_TRUE(rig.valid(a) && rig.dirty(a) && rig.valid(b) && rig.dirty(b));
        EXPECT_TRUE(rig.memory.log.empty());
        EXPECT_NE(rig.errors.str().find("top.l2: no usable way in the set of ns-0000000000003040"), std::string::npos)
            << rig.errors.str();
    }
}

} // namespace

namespace {

// Filled lines are counted in their page's attribute record; each invalidation gives one back and
// the record goes with the page's last line.
TEST(LineFill, PageRecordsFollowTheLinesInTheCache)
{
    Rig rig;
    Rig::Read first(rig, 0x1040), second(rig, 0x1080), otherPage(rig, 0x2040);
    ASSERT_EQ(rig.engine.fill_line_without_snoop(first.r), pv::Tx_Result::OK);
    ASSERT_EQ(rig.engine.fill_line_without_snoop(second.r), pv::Tx_Result::OK);
    ASSERT_EQ(rig.engine.fill_line_without_snoop(otherPage.r), pv::Tx_Result::OK);
    const uint64_t page = cache::make_ns_addr(0x1000, 1);
    cache::page_attribute_records_t& pages = rig.engine.page_attributes();
    ASSERT_NE(pages.find(page), nullptr);
    EXPECT_EQ(pages.find(page)->lines, 2u);
    EXPECT_EQ(pages.size(), 2u);
    rig.engine.invalidate_by_address(cache::make_ns_addr(0x1040, 1), nullptr, false);
    EXPECT_EQ(pages.find(page)->lines, 1u);
    rig.engine.clean_by_set_way(2, second.r.entry % 2, 1, true);
    EXPECT_EQ(pages.find(page), nullptr);
    EXPECT_EQ(pages.size(), 1u);
    rig.engine.invalidate_all_entries(2, nullptr);
    EXPECT_EQ(pages.size(), 0u);
}

// A page whose last line left loses its record; a line of it filled again gets a fresh one,
// counted from that line and with its attributes, whether or not another page's record was asked
// for in between.
TEST(LineFill, APageWhoseLastLineLeftGetsAFreshRecordBack)
{
    Rig rig;
    cache::page_attribute_records_t& pages = rig.engine.page_attributes();
    const uint64_t page = cache::make_ns_addr(0x1000, 1), fresh = cache::make_ns_addr(0x3000, 1);
    constexpr uint32_t kOther = pv::MemoryAttributes::kNonSecure | 0x1EE;
    for (bool otherPageBetween : {false, true}) {
        Rig::Read first(rig, 0x1040);
        ASSERT_EQ(rig.engine.fill_line_without_snoop(first.r), pv::Tx_Result::OK);
        rig.engine.invalidate_by_address(cache::make_ns_addr(0x1040, 1), nullptr, false);
        ASSERT_EQ(pages.find(page), nullptr);
        if (otherPageBetween) {
            Rig::Read other(rig, 0x2040);
            ASSERT_EQ(rig.engine.fill_line_without_snoop(other.r), pv::Tx_Result::OK);
        }
        Rig::Read again(rig, 0x1040, kOther), elsewhere(rig, 0x3040, kOther);
        ASSERT_EQ(rig.engine.fill_line_without_snoop(again.r), pv::Tx_Result::OK);
        ASSERT_EQ(rig.engine.fill_line_without_snoop(elsewhere.r), pv::Tx_Result::OK);
        const cache::page_attribute_record_t* record = pages.find(page);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->lines, 1u);
        EXPECT_EQ(record->page, page);
        EXPECT_EQ(rig.engine.ram().record(again.r.entry).page_record, record);
        // The same attributes a page filled first by such a line records.
        ASSERT_NE(pages.find(fresh), nullptr);
        EXPECT_EQ(record->attributes, pages.find(fresh)->attributes);
        rig.engine.invalidate_all_entries(2, nullptr);
        EXPECT_EQ(pages.size(), 0u);
    }
}

} // namespace

namespace {

// A line filled clean clears the dirty bit of each tag byte of its whole 16-byte granules and
// leaves every other bit, the rest of its tag bytes and its neighbours' alone; filled dirty, its tag
// bytes stay as they are. Lines of every length, a middle entry of three.
TEST(LineFill, AFilledLineTakesItsGranuleTagsCleanOrAsTheyAre)
{
    for (uint32_t lineLength : {8u, 16u, 32u, 64u, 128u, 256u, 512u, 2048u})
        for (bool dirty : {false, true}) {
            const std::string where = std::to_string(lineLength) + "-byte lines" + (dirty ? ", dirty" : ", clean");
            cache::gcache_engine engine;
            engine.init("top.l2", lineLength, nullptr, "on");
            ASSERT_EQ(engine.configure_entries(1, 3, 4), "") << where;
            cache::TagAndDataRam& ram = engine.ram();
            const uint32_t granules = ram.granules_per_line();
            auto before = [](uint32_t entry, uint32_t g) { return uint8_t((entry * 131 + g * 37 + 5) | 0x10); };
            for (uint32_t entry = 0; entry < 3; ++entry)
                for (uint32_t g = 0; g < granules; ++g)
                    ram.granule_tags(entry)[g] = before(entry, g);
            pv::MemoryAttributes a;
            a.flags = pv::MemoryAttributes::kNonSecure | 0x1FF;
            engine.fill_entry(1, dirty, false, cache::tag_key_for(0x1000 + lineLength, a.flags, a.flags, lineLength - 1),
                              a);
            for (uint32_t entry = 0; entry < 3; ++entry)
                for (uint32_t g = 0; g < granules; ++g) {
                    const bool cleared = entry == 1 && !dirty && g < lineLength / 16;
                    EXPECT_EQ(ram.granule_tags(entry)[g], uint8_t(before(entry, g) & (cleared ? ~0x10u : 0xFFu)))
                        << where << ": entry " << entry << ", granule " << g;
                }
            EXPECT_TRUE(ram.tag(1).valid()) << where;
            EXPECT_EQ((ram.tag(1).tag & cache::kTagDirty) != 0, dirty) << where;
            EXPECT_EQ(ram.tag(1).tag & cache::kTagUnique, 0u) << where;
            EXPECT_EQ(ram.record(1).attributes.flags, a.flags) << where;
            if (HasFailure())
                return;
        }
}

} // namespace
