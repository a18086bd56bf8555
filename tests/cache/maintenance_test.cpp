// Cache maintenance on an engine holding lines (4 sets of 2 ways): which lines end clean, dirty or
// invalid and what reaches memory, for every operation by address, by set and way and of the whole
// cache, interleaved with writes into the lines, against a model of the rules; the dirty-line
// reports; a failed write-back keeps the line's data.
#include "engine_memory.h"

#include "cache/engine/gcache.h"
#include "cache/engine/verbosity.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>

namespace {

// Carries no members: the tests need it just as the template argument that makes GCache a concrete
// type.
struct policy
{
};

// Entries are numbered set * kWays + way, so this geometry gives entries 0 to 7, and addresses
// kSets * kLine = 256 bytes apart fall into the same set.
constexpr uint32_t kSets = 4, kWays = 2, kLine = 64;

// Spreads a 3-bit space code over the attribute flags: bit 0 goes to bit 11, bit 1 to bit 28, bit
// 2 to bit 29. Code 5 (binary 101) gives 0x20000800, code 3 gives 0x10000800.
uint32_t space_flags(uint32_t code)
{
    return ((code & 1u) << 11) | (((code >> 1) & 1u) << 28) | (((code >> 2) & 1u) << 29);
}

// One engine with its own memory below and its own error text. Each test case builds a fresh one,
// so logs, counters and lines of one case cannot leak into the next.
struct Rig
{
    Rig()
    {
        engine.init("top.ic", kLine, nullptr, "on");
        // configure_entries reports problems as text, so the empty string is the success value
        // here.
        EXPECT_EQ(engine.configure_entries(kWays, kSets, 4), "");
        engine.set_downstream_port(0, &port0);
        engine.set_error_stream(&errors);
    }
    // Puts the line of address (space, shareability, dirty) in way `way` of its set, its bytes all `fill`.
    uint32_t put(uint64_t address, uint32_t space, uint32_t shareability, bool dirty, uint32_t way, uint8_t fill)
    {
        // The set follows from the address and only the way is free: 0x1240 / 64 = 73 and 73 % 4 =
        // 1, so way 1 gives entry 3. Callers that compute an entry themselves must use the same
        // formula.
        const uint32_t set = uint32_t(address / kLine) % kSets;
        const uint32_t entry = set * kWays + way;
        pv::MemoryAttributes a;
        // Shareability takes bits 8 and 9, clear of the space bits 11, 28 and 29. Space 1 with
        // shareability 1 gives 0x9FF.
        a.flags = 0xFFu | 0x10u | (shareability << 8) | space_flags(space);
        // The line is planted straight into the RAM, with no access to the memory below; the tests
        // rely on this when they expect the memory log to hold nothing but write-backs.
        engine.fill_entry(entry, dirty, true, cache::tag_key_for(address, a.flags, a.flags, kLine - 1), a);
        std::memset(engine.ram().data(entry), fill, kLine);
        return entry;
    }
    bool valid(uint32_t e) { return engine.ram().tag(e).valid(); }
    bool dirty(uint32_t e) { return (engine.ram().tag(e).tag & cache::kTagDirty) != 0; }

    cache::GCache<policy> engine;
    cache_test::engine_memory memory;
    cache_test::engine_memory::port_t port0{&memory, 0};
    std::ostringstream errors;
};

// Sets the global verbosity for one scope. The old level is saved in the initialiser, before the
// body overwrites it, and comes back on every exit, including the early return of a failed ASSERT.
// Nested scopes unwind in reverse order.
struct VerbosityScope
{
    explicit VerbosityScope(int v) : saved(cache::verbosity_level) { cache::verbosity_level = v; }
    ~VerbosityScope() { cache::verbosity_level = saved; }
    int saved;
};

// The whole-cache and set/way tests build on this table. Read by column, selector 2 takes lines of
// codes 0 to 3, selector 0 takes 0 and 1, selector 3 takes 1 and 3, selector 1 takes just 1, and 4
// to 7 take just their own code.
TEST(CacheMaintenance, SpaceSelectorTable)
{
    // Rows: line code; columns: selector 0..7.
    const char* expected[8] = {"10100000", "11110000", "00100000", "00110000",
                               "00001000", "00000100", "00000010", "00000001"};
    for (uint32_t c = 0; c < 8; ++c)
        for (uint32_t s = 0; s < 8; ++s)
            EXPECT_EQ(cache::gcache_engine::space_matches_selector(c, s), expected[c][s] == '1')
                << "line " << c << " selector " << s;
}

TEST(CacheMaintenance, EachOperationOnEachKindOfLine)
{
    // Three families: whole cache, by address, and by set and way. InvAddrIfClean is InvAddr with
    // its last argument true, which spares a dirty line.
    enum Op { CleanAll, CleanInvAll, InvAll, CleanAddr, CleanInvAddr, InvAddr, InvAddrIfClean, CleanSW, CleanInvSW, InvSW };
    struct Case
    {
        const char* what;
        Op op;
        uint32_t space, shareability;
        bool dirty;
        // The whole-cache operations do not read this field; the switch below passes them the
        // literal 2.
        uint8_t selector; // set/way selector or the space of the address operations
        // dirtyAfter is compared only when validAfter is true, so its value in a row that drops
        // the line has no effect. written means exactly one write reached memory.
        bool validAfter, dirtyAfter, written;
    };
    // The rows pin down an asymmetry: cleaning the whole cache skips lines of shareability 3,
    // while invalidating the whole cache takes them. Space 5 escapes whole-cache cleaning because
    // selector 2 does not match it.
    const Case cases[] = {
        {"clean all writes a dirty inner line and keeps it", CleanAll, 1, 1, true, 2, true, false, true},
        {"clean all leaves a clean line alone", CleanAll, 1, 1, false, 2, true, false, false},
        {"clean all ignores a system line", CleanAll, 1, 3, true, 2, true, true, false},
        {"clean all ignores the protected space", CleanAll, 5, 1, true, 2, true, true, false},
        {"clean-and-invalidate all writes and drops", CleanInvAll, 0, 2, true, 2, false, false, true},
        {"clean-and-invalidate all drops a clean line unwritten", CleanInvAll, 3, 1, false, 2, false, false, false},
        {"clean-and-invalidate all keeps a system line", CleanInvAll, 0, 3, false, 2, true, false, false},
        {"invalidate all discards dirty data", InvAll, 1, 1, true, 2, false, false, false},
        {"invalidate all takes a system line", InvAll, 0, 3, true, 2, false, false, false},
        {"clean by address, same space", CleanAddr, 1, 0, true, 1, true, false, true},
        {"clean by address, other space: nothing", CleanAddr, 1, 1, true, 0, true, true, false},
        {"clean-and-invalidate by address", CleanInvAddr, 3, 2, true, 3, false, false, true},
        {"invalidate by address discards", InvAddr, 0, 1, true, 0, false, false, false},
        {"invalidate by address if clean keeps a dirty line", InvAddrIfClean, 0, 1, true, 0, true, true, false},
        {"invalidate by address if clean drops a clean line", InvAddrIfClean, 0, 1, false, 0, false, false, false},
        {"secure set/way cleans a non-secure line", CleanSW, 1, 1, true, 0, true, false, true},
        {"non-secure set/way leaves a secure line", CleanSW, 0, 1, true, 1, true, true, false},
        {"realm set/way cleans a non-secure line", CleanSW, 1, 1, true, 3, true, false, true},
        {"realm set/way cleans a realm line", CleanInvSW, 3, 1, true, 3, false, false, true},
        {"root set/way takes a realm line", CleanInvSW, 3, 1, true, 2, false, false, true},
        {"realm set/way leaves a secure line", CleanInvSW, 0, 1, true, 3, true, true, false},
        {"invalidate set/way discards", InvSW, 1, 2, true, 1, false, false, false},
        {"protected set/way matches only its own", InvSW, 5, 1, true, 5, false, false, false},
        {"secure set/way leaves the protected space", InvSW, 5, 1, true, 0, true, true, false},
    };
    // Line number 73, planted in way 1, so it is entry 3; the literal (1, 1) in the set/way calls
    // below names that same entry and must change with this address.
    const uint64_t address = 0x1240; // set 1
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const uint32_t e = rig.put(address, c.space, c.shareability, c.dirty, 1, 0x5A);
        cache::gcache_engine& g = rig.engine;
        switch (c.op) {
        case CleanAll: g.clean_all_entries(2, false); break;
        case CleanInvAll: g.clean_all_entries(2, true); break;
        case InvAll: g.invalidate_all_entries(2, nullptr); break;
        // An offset inside the line is passed on purpose: the operation must find the line from
        // any of its bytes, and the write must still start at the line's base address.
        case CleanAddr: g.clean_by_address(address + 8, c.selector, false); break;
        case CleanInvAddr: g.clean_by_address(address, c.selector, true); break;
        // Offset 63 is the last byte of the line. The result tells whether dirty data was thrown
        // away, hence the comparison with the state before the call.
        case InvAddr: EXPECT_EQ(g.invalidate_by_address(cache::make_ns_addr(address + 63, c.selector), nullptr, false), c.dirty); break;
        // False in both rows: a dirty line is kept, and a clean line is dropped without losing
        // data.
        case InvAddrIfClean: EXPECT_FALSE(g.invalidate_by_address(cache::make_ns_addr(address, c.selector), nullptr, true)); break;
        case CleanSW: g.clean_by_set_way(1, 1, c.selector, false); break;
        case CleanInvSW: g.clean_by_set_way(1, 1, c.selector, true); break;
        case InvSW: g.invalidate_by_set_way(1, 1, c.selector); break;
        }
        EXPECT_EQ(rig.valid(e), c.validAfter);
        // The dirty bit of an entry that is no longer valid is left unchecked, since it says
        // nothing about a line.
        if (c.validAfter) {
            EXPECT_EQ(rig.dirty(e), c.dirtyAfter);
        }
        // Has to be an ASSERT, because log[0] is read right after. A size of 1 also means that the
        // line went down as one access.
        ASSERT_EQ(rig.memory.log.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(rig.memory.log[0].address, address);
            EXPECT_EQ(rig.memory.log[0].space, c.space);
            // Memory is kept per space, so finding the fill byte here shows that the data arrived
            // in the line's own space and at the right offset.
            EXPECT_EQ(rig.memory.bytes(c.space)[address + 17], 0x5A);
        }
        EXPECT_EQ(rig.memory.overlaps, 0u);
    }
}

TEST(CacheMaintenance, SetAndWayOutOfRangeDoNothingAndAreNotCounted)
{
    Rig rig;
    const uint32_t e = rig.put(0x1240, 1, 1, true, 1, 1);
    // kSets and kWays are the first values out of range, valid ones being 0 to 3 and 0 to 1. Set 1
    // with way 2 would compute as entry 4, a real entry of set 2, so each number has to be checked
    // by itself and not just the combined index.
    rig.engine.clean_by_set_way(kSets, 1, 1, true);
    rig.engine.clean_by_set_way(1, kWays, 1, true);
    rig.engine.invalidate_by_set_way(kSets, 0, 2);
    rig.engine.invalidate_by_set_way(0xFFFFFFFFu, 0xFFFFFFFFu, 2);
    // Selectors 1 and 2 both match this line's space.
    EXPECT_TRUE(rig.valid(e) && rig.dirty(e));
    EXPECT_EQ(rig.engine.stats().clean_by_set_way_operations, 0u);
    EXPECT_EQ(rig.engine.stats().invalidate_by_set_way_operations, 0u);
    rig.engine.clean_by_set_way(3, 0, 1, false); // an empty entry: counted all the same
    rig.engine.invalidate_by_set_way(3, 0, 1);
    EXPECT_EQ(rig.engine.stats().clean_by_set_way_operations, 1u);
    EXPECT_EQ(rig.engine.stats().invalidate_by_set_way_operations, 1u);
}

TEST(CacheMaintenance, AFailedWriteBackKeepsTheLineDirtyAndSaysSo)
{
    for (bool invalidate : {false, true}) {
        SCOPED_TRACE(invalidate ? "clean-and-invalidate" : "clean");
        Rig rig;
        // The extra 0x40 puts this line in a different set from 0x1000, so both can sit in way 0
        // without one replacing the other.
        const uint64_t beyond = cache_test::engine_memory::kSize + 0x40; // memory answers DECODEABORT
        const uint32_t e = rig.put(beyond, 1, 1, true, 0, 0x77);
        const uint32_t ok = rig.put(0x1000, 1, 1, true, 0, 0x66);
        rig.engine.clean_all_entries(2, invalidate);
        // Holds for clean-and-invalidate too: the entry may be released only after its data has
        // been accepted below, otherwise the sole copy would be lost.
        EXPECT_TRUE(rig.valid(e));
        EXPECT_TRUE(rig.dirty(e));
        EXPECT_EQ(rig.engine.ram().data(e)[5], 0x77);
        // The neighbour is treated normally, so one refused write does not spoil the operation for
        // other lines.
        EXPECT_EQ(rig.valid(ok), !invalidate);
        EXPECT_EQ(rig.memory.bytes(1)[0x1005], 0x66);
        EXPECT_EQ(rig.engine.stats().maintenance_write_backs_failed, 1u);
        const std::string text = rig.errors.str();
        EXPECT_NE(text.find("top.ic: write-back of line"), std::string::npos) << text;
        EXPECT_NE(text.find("DECODEABORT"), std::string::npos) << text;
        // The second search starts one past the first hit and must find nothing. That the message
        // is there at all is proved by the check further up.
        EXPECT_EQ(text.find("write-back", text.find("write-back") + 1), std::string::npos) << "one diagnostic";
        // By address and by set and way the same.
        rig.errors.str("");
        // Each of the next two calls tries the same write-back again and is refused again, which
        // takes the failure counter from 1 to 3.
        rig.engine.clean_by_address(beyond, 1, invalidate);
        rig.engine.clean_by_set_way(uint32_t(beyond / kLine) % kSets, 0, 1, invalidate);
        EXPECT_TRUE(rig.valid(e) && rig.dirty(e));
        EXPECT_EQ(rig.engine.stats().maintenance_write_backs_failed, 3u);
    }
}

TEST(CacheMaintenance, DirtyLineReports)
{
    // Lives to the end of the test, so the first two blocks run at level 2; the last block lowers
    // the level for itself.
    VerbosityScope v(2);
    // Invalidate all finding 25 dirty lines over a 16-set, 2-way engine: header and first line,
    // nine more, "    ...", the total.
    {
        cache::GCache<policy> engine;
        engine.init("top.l2", kLine, nullptr, "on");
        ASSERT_EQ(engine.configure_entries(2, 16, 4), "");
        for (uint32_t i = 0; i < 25; ++i) {
            pv::MemoryAttributes a;
            a.flags = 0x1FF | space_flags(1);
            const uint64_t address = 0x4000 + uint64_t(i) * kLine;
            engine.fill_entry((i % 16) * 2 + i / 16, true, true, cache::tag_key_for(address, a.flags, a.flags, 63), a);
        }
        // These reports go to stderr and not to the stream given to set_error_stream. Each capture
        // must be collected before the next one starts.
        testing::internal::CaptureStderr();
        engine.invalidate_all_entries(2, "Invalidate all cache maintenance operation received whilst dirty lines exist in the cache");
        const std::string text = testing::internal::GetCapturedStderr();
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        // 1 header, 10 listed lines, 1 ellipsis and 1 total make 13; the other 15 dirty lines
        // appear only in the total. The ASSERT guards the indexing below.
        ASSERT_EQ(lines.size(), 13u) << text;
        EXPECT_EQ(lines[0], "top.l2: Invalidate all cache maintenance operation received whilst dirty lines exist in the cache");
        for (int i = 1; i <= 10; ++i)
            EXPECT_EQ(lines[i].rfind("    ", 0), 0u) << lines[i];
        EXPECT_EQ(lines[11], "    ...");
        EXPECT_EQ(lines[12], "  Total : 25");
        // Counts operations that met dirty lines, not the lines: 25 of them add one.
        EXPECT_EQ(engine.stats().invalidate_all_found_dirty, 1u);
        for (uint32_t i = 0; i < engine.ram().real_entries(); ++i)
            EXPECT_FALSE(engine.ram().tag(i).valid());
    }
    // By address and by set and way: one report each, the line quoted.
    {
        Rig rig;
        // Entry 2 (set 1, way 0); the next line is 0x1080 / 64 = 66, set 2, way 1, entry 5.
        rig.put(0x1240, 1, 1, true, 0, 1);
        rig.put(0x1080, 0, 1, true, 1, 1);
        std::ostringstream line;
        // The tag has to be printed before the invalidation, while it still describes the line
        // that the report will quote.
        line << rig.engine.ram().tag(2);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(rig.engine.invalidate_by_address(cache::make_ns_addr(0x1240, 1),
                                                     "Invalidate by address (from local core) hit dirty line", false));
        rig.engine.invalidate_by_set_way(2, 1, 0);
        const std::string text = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the start, so this tests that the text begins
        // with the report.
        EXPECT_EQ(text.rfind("top.ic: Invalidate by address (from local core) hit dirty line\n    " + line.str() + "\n", 0), 0u)
            << text;
        EXPECT_NE(text.find("top.ic: invalidate-by-set2-way1 hit a dirty line "), std::string::npos) << text;
    }
    // Below verbosity 2 nothing is printed, the data is still discarded.
    {
        VerbosityScope quiet(1);
        Rig rig;
        const uint32_t e = rig.put(0x1240, 1, 1, true, 0, 1);
        testing::internal::CaptureStderr();
        rig.engine.invalidate_by_set_way(1, 0, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(rig.valid(e));
    }
}

// Random maintenance interleaved with writes into lines, on every space and shareability, against
// a model of the rules: every line's state and every byte of memory compared after each step.
TEST(CacheMaintenance, InterleavedWithWritesAgainstTheModel)
{
    // What the model knows of one entry. A single fill byte is enough, because put gives all 64
    // bytes of a line the same value.
    struct Line
    {
        bool valid = false, dirty = false;
        uint64_t address = 0;
        uint32_t space = 0, shareability = 0;
        uint8_t fill = 0;
    };
    // Space 5 is the one that the whole-cache steps with selector 2 must leave alone.
    const uint32_t spaces[] = {0, 1, 3, 5};
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        // A fixed seed replays the same sequence, so a failure can be found again from the seed
        // and step in its message.
        std::mt19937 rng(seed);
        Rig rig;
        std::array<Line, kSets * kWays> model{};
        std::map<uint32_t, std::vector<uint8_t>> memory;
        // Creates a space as kSize zero bytes on first use. The returned reference stays good when
        // further spaces are added, since std::map does not move its elements.
        auto mem = [&](uint32_t s) -> std::vector<uint8_t>& {
            auto& m = memory[s];
            if (m.empty())
                m.assign(cache_test::engine_memory::kSize, 0);
            return m;
        };
        // Returns false when the line does not fit below kSize, the model's counterpart of a
        // refused write.
        auto write_model = [&](Line& l) {
            if (l.address + kLine <= cache_test::engine_memory::kSize)
                std::fill_n(mem(l.space).begin() + long(l.address), kLine, l.fill);
            else
                return false; // the memory refuses it: the line keeps its data
            return true;
        };
        // Order matters: a refused write returns before the dirty flag or the valid flag is
        // touched. Spaces are not examined here, so callers apply the selector first; shareability
        // 3 is handled here for every kind of clean.
        auto clean_model = [&](Line& l, bool invalidate) {
            if (!l.valid || l.shareability == 3)
                return;
            if (l.dirty) {
                if (!write_model(l))
                    return;
                l.dirty = false;
            }
            if (invalidate)
                l.valid = false;
        };
        // Touches every space on both sides beforehand, so the comparison after each step covers
        // all four, including those not yet written.
        for (uint32_t s : spaces)
            mem(s), rig.memory.bytes(s);
        for (int step = 0; step < 300; ++step) {
            const uint32_t kind = rng() % 10;
            const uint32_t set = rng() % kSets, way = rng() % kWays, e = set * kWays + way;
            // 0 to 5 includes 4, which matches none of the spaces in use, so some set/way steps
            // must do nothing.
            const uint32_t selector = rng() % 6;
            Line& pick = model[e];
            switch (kind) {
            case 0:
            case 1: { // traffic: a line written into a way (the old one written back first if dirty)
                if (pick.valid && pick.dirty)
                    rig.engine.clean_entry(e, true), clean_model(pick, true);
                // Still valid means the old line was clean, was refused by memory or has
                // shareability 3. The way stays occupied and the step ends, so a live line is not
                // overwritten.
                if (pick.valid)
                    break;
                Line l;
                l.valid = true;
                l.dirty = rng() % 3 != 0;
                l.space = spaces[rng() % 4];
                l.shareability = rng() % 4;
                l.fill = uint8_t(rng());
                // Mostly in memory; now and then beyond it, where write-backs fail.
                l.address = (rng() % 8 == 0 ? cache_test::engine_memory::kSize : 0) +
                            (uint64_t(rng() % 64) * kSets + set) * kLine;
                // The same address and space in two ways would leave a by-address operation with
                // two candidates, a state the model does not describe. pick itself is invalid by
                // now and cannot clash.
                bool clash = false;
                for (const Line& o : model)
                    clash |= o.valid && o.address == l.address && o.space == l.space;
                if (clash)
                    break;
                rig.put(l.address, l.space, l.shareability, l.dirty, way, l.fill);
                pick = l;
                break;
            }
            case 2: {
                const bool inv = rng() & 1;
                rig.engine.clean_all_entries(2, inv);
                for (Line& l : model)
                    if (l.valid && cache::gcache_engine::space_matches_selector(l.space, 2))
                        clean_model(l, inv);
                break;
            }
            case 3: {
                const bool inv = rng() & 1;
                rig.engine.clean_by_set_way(set, way, uint8_t(selector), inv);
                // The selector, not the line's own space, decides here. The model asks the
                // engine's matching function, which the table test checks separately.
                if (pick.valid && cache::gcache_engine::space_matches_selector(pick.space, selector))
                    clean_model(pick, inv);
                break;
            }
            case 4: {
                const bool inv = rng() & 1;
                // An invalid model line may hold a stale address, perhaps of a line now in another
                // way, so there is nothing meaningful to aim at.
                if (!pick.valid)
                    break;
                rig.engine.clean_by_address(pick.address + rng() % kLine, uint8_t(pick.space), inv);
                clean_model(pick, inv);
                break;
            }
            case 5:
                rig.engine.invalidate_by_set_way(set, way, uint8_t(selector));
                // Invalidation ignores both shareability and the dirty flag, and the model's
                // memory stays as it is: the data is dropped.
                if (pick.valid && cache::gcache_engine::space_matches_selector(pick.space, selector))
                    pick.valid = false;
                break;
            case 6: {
                if (!pick.valid)
                    break;
                const bool ifClean = rng() & 1;
                // Taken before the call, because the expected result depends on the earlier state:
                // true just for a dirty line that is really discarded.
                const bool wasDirty = pick.dirty;
                EXPECT_EQ(rig.engine.invalidate_by_address(cache::make_ns_addr(pick.address, pick.space), nullptr, ifClean),
                          wasDirty && !ifClean);
                if (!(wasDirty && ifClean))
                    pick.valid = false;
                break;
            }
            case 7:
                // Taken one time in eight, and the whole-cache step below one time in four, so
                // lines survive long enough for the other operations to meet them.
                if (rng() % 8 == 0) {
                    rig.engine.invalidate_all_entries(2, nullptr);
                    for (Line& l : model)
                        if (l.valid && cache::gcache_engine::space_matches_selector(l.space, 2))
                            l.valid = false;
                }
                break;
            default: { // clean-and-invalidate all
                if (rng() % 4 != 0)
                    break;
                rig.engine.clean_all_entries(2, true);
                for (Line& l : model)
                    if (l.valid && cache::gcache_engine::space_matches_selector(l.space, 2))
                        clean_model(l, true);
                break;
            }
            }
            // Comparing after each step makes the first divergence stop the test at the operation
            // that caused it.
            for (uint32_t i = 0; i < kSets * kWays; ++i) {
                ASSERT_EQ(rig.valid(i), model[i].valid) << "step " << step << " entry " << i;
                if (model[i].valid) {
                    ASSERT_EQ(rig.dirty(i), model[i].dirty) << "step " << step << " entry " << i;
                }
            }
            for (auto& [s, bytes] : memory)
                ASSERT_TRUE(bytes == rig.memory.bytes(s)) << "step " << step << " space " << s;
        }
        EXPECT_EQ(rig.memory.overlaps, 0u);
    }
}

} // namespace

#include "cache/engine/promote_non_shared.h"

namespace {

// The mark is 0x00800200, bits 23 and 9 together. Hints 0xC count at an inner cache and 0x40 at an
// outer one, so 0xC becomes 0x0080020C. Losing the mark clears bit 23 but leaves bit 9: 0x0080020C
// at a port outside the set becomes 0x20C.
TEST(NonSharedAsShared, TheRewriteByPortLevelAndForce)
{
    struct Case
    {
        const char* what;
        // One bit per port, so port 66 is looked up as 66 % 64 = 2. Port -1 stands for no port and
        // counts as in the set as soon as any bit is set.
        uint64_t ports;
        bool inner;
        uint32_t word;
        int32_t port;
        // 0 and 1 are handed on as the function's last argument, while 2 selects the maintenance
        // variant, which forces the promotion by itself when bit 19 is set.
        int force; // 0 none, 1 flag, 2 maintenance
        uint32_t expected;
    };
    const Case cases[] = {
        {"inner hints at an inner cache: promoted", 1u << 2, true, 0xC, 2, 0, 0x0080020C},
        {"inner hints at an outer cache: unchanged", 1u << 2, false, 0xC, 2, 0, 0xC},
        {"outer hints at an outer cache: promoted", 1u << 2, false, 0x40, 2, 0, 0x00800240},
        {"inner shareable keeps its mark", 1u << 2, true, 0x100 | (1u << 23), 2, 0, 0x100 | (1u << 23)},
        {"port not in the set loses the mark", 1u << 2, true, 0x20C | (1u << 23), 5, 0, 0x20C},
        {"port taken modulo 64", 1u << 2, true, 0xC, 66, 0, 0x0080020C},
        {"no port, empty map: mark cleared", 0, true, 0xC | (1u << 23), -1, 0, 0xC},
        {"no port, any bit: in the set", 1ull << 40, true, 0x4, -1, 0, 0x00800204},
        {"no hints: unchanged", 1u << 2, true, 0x0, 2, 0, 0x0},
        {"no hints, forced by the caller", 1u << 2, true, 0x0, 2, 1, 0x00800200},
        {"maintenance CleanShared promoted without hints", 1u << 2, true, 1u << 19, 2, 2, (1u << 19) | 0x00800200},
        {"maintenance member without bit 19: not forced", 1u << 2, true, 0x0, 2, 2, 0x0},
    };
    for (const Case& c : cases) {
        // A copy, since the functions rewrite the word in place and the table is const.
        uint32_t w = c.word;
        if (c.force == 2)
            cache::promote_non_shared_for_maintenance(c.ports, c.inner, w, c.port);
        else
            cache::promote_non_shared(c.ports, c.inner, w, c.port, uint8_t(c.force));
        EXPECT_EQ(w, c.expected) << c.what;
    }
}

} // namespace

#include "sc_thread_scheduler.h"

namespace {

// On the SystemC kernel: maintenance meets entries other requests hold. A clean-all and an
// invalidate-all started while a request holds a dirty line wait for it (the invalidate-all first
// takes every other line) and act on the line as the request left it; the memory below waits in
// every access.
TEST(CacheMaintenanceOnTheKernel, BusyEntriesAreWaitedForNeverSkipped)
{
    cache_test::sc_thread_scheduler scheduler;
    cache::GCache<policy> engine;
    // Here the engine gets a real scheduler where the other tests pass nullptr, because its
    // operations have to block and let simulated time pass.
    engine.init("top.l2", kLine, &scheduler, "on");
    ASSERT_EQ(engine.configure_entries(kWays, kSets, 4), "");
    cache_test::engine_memory memory;
    memory.maxWaitNs = 7;
    cache_test::engine_memory::port_t port{&memory, 0};
    engine.set_downstream_port(0, &port);
    pv::MemoryAttributes a;
    a.flags = 0x1FF | space_flags(1);
    auto put = [&](uint32_t entry, uint64_t address, uint8_t fill) {
        engine.fill_entry(entry, true, true, cache::tag_key_for(address, a.flags, a.flags, kLine - 1), a);
        std::memset(engine.ram().data(entry), fill, kLine);
    };
    // Way 1 lies kSets * kLine = 256 bytes above way 0, which keeps both in one set. Entry 5 is
    // set 2, way 1: 0x1000 + 0x80 + 0x100 = 0x1180, filled with 0x15.
    for (uint32_t e = 0; e < kSets * kWays; ++e)
        put(e, 0x1000 + uint64_t(e / kWays) * kLine + uint64_t(e % kWays) * kSets * kLine, uint8_t(0x10 + e));
    const uint32_t held = 5;
    const uint64_t heldAddress = 0x1000 + 2 * kLine + kSets * kLine;
    // -1 means not reached: a thread that hangs leaves it there and fails the time checks below.
    double cleanDone = -1, holderDone = -1;
    // The holder: entry 5 busy from 0 to 50 ns, its line rewritten just before it lets go.
    sc_core::sc_spawn([&] {
        // Set at time 0, while the clean starts at 10 ns, so the entry is busy first whichever
        // thread the kernel runs first.
        engine.hazard_checker().set_entry_busy(held, ACE::WriteUnique);
        cache_test::wait_ns(50);
        // The data and the dirty flag change before the entry is released; once it is free the
        // waiting clean may act on it at once.
        std::memset(engine.ram().data(held), 0xAB, kLine);
        engine.set_entry_dirty(held, true);
        holderDone = cache_test::now_ns();
        engine.hazard_checker().clear_entry_busy(held, ACE::WriteUnique);
    });
    sc_core::sc_spawn([&] {
        cache_test::wait_ns(10);
        engine.clean_all_entries(2, false);
        cleanDone = cache_test::now_ns();
    });
    // Runs until no event is left, so both threads have ended or are stuck when it returns. They
    // capture locals by reference, which therefore must live until then.
    sc_core::sc_start();
    EXPECT_GE(cleanDone, holderDone);
    EXPECT_GE(holderDone, 50.0);
    // 0xAB and not the original 0x15 shows that the line was written after the holder let go.
    EXPECT_EQ(memory.bytes(1)[heldAddress + 3], 0xAB) << "the line as the holder left it";
    for (uint32_t e = 0; e < kSets * kWays; ++e)
        EXPECT_FALSE(engine.ram().tag(e).tag & cache::kTagDirty) << e;
    EXPECT_EQ(memory.overlaps, 0u);

    // Invalidate-all with entry 5 held again: every other line goes at once, entry 5 once it is free.
    for (uint32_t e = 0; e < kSets * kWays; ++e)
        put(e, 0x1000 + uint64_t(e / kWays) * kLine + uint64_t(e % kWays) * kSets * kLine, 1);
    bool othersGoneFirst = false;
    double invalidateDone = -1;
    sc_core::sc_spawn([&] {
        engine.hazard_checker().set_entry_busy(held, ACE::WriteUnique);
        cache_test::wait_ns(30);
        // Sampled 25 ns after the invalidation began. Entry 7 comes after the held entry 5, so its
        // absence shows that the operation went past the busy entry instead of stopping there.
        othersGoneFirst = !engine.ram().tag(0).valid() && !engine.ram().tag(7).valid() && engine.ram().tag(held).valid();
        engine.hazard_checker().clear_entry_busy(held, ACE::WriteUnique);
    });
    sc_core::sc_spawn([&] {
        cache_test::wait_ns(5);
        engine.invalidate_all_entries(2, nullptr);
        invalidateDone = cache_test::now_ns();
    });
    // Simulated time carries on from the first run, so the bound below is taken relative to this
    // moment. The spawned threads do not run before sc_start.
    const double start = cache_test::now_ns();
    sc_core::sc_start();
    EXPECT_TRUE(othersGoneFirst);
    EXPECT_GE(invalidateDone, start + 30);
    for (uint32_t e = 0; e < kSets * kWays; ++e)
        EXPECT_FALSE(engine.ram().tag(e).valid()) << e;
}

} // namespace
