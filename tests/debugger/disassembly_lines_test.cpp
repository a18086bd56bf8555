// The disassembly list's lines: fetching with the failure texts, and the search for the
// instruction a number of rows above an address over fixed-length, mixed-length and widely
// shifted code, and over a busy target.
#include "ZumoTools/Vistrel/GUI/disassembly_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

namespace {

using Line = DebugEngine::DisassemblyLine;

// A target's disassembler as a function of the extended address: (status, opcodes, text, next).
struct Decoded
{
    int32_t status;
    std::string opcodes, text;
    uint64_t next;
};

class FunctionSource : public DisassemblySource
{
public:
    explicit FunctionSource(std::function<Decoded(uint64_t)> decode, int32_t batchStatus = 0)
        : decode_(std::move(decode)), batchStatus_(batchStatus)
    {
    }
    int32_t DisassembleOne(uint64_t address, uint32_t, std::string* opcodes, std::string* text, uint64_t* next) override
    {
        ++calls;
        const Decoded d = decode_(address);
        *opcodes = d.opcodes;
        *text = d.text;
        *next = d.next;
        return d.status;
    }
    int32_t DisassembleMany(uint64_t address, uint32_t, std::vector<Line>* lines) override
    {
        ++calls;
        linesAsked += lines->size();
        if (batchStatus_ != 0)
            return batchStatus_;
        for (Line& line : *lines) {
            const Decoded d = decode_(address);
            if (d.status != 0)
                break;
            line.address = address;
            line.opcodes = d.opcodes;
            line.disassembly = d.text;
            line.endAddress = d.next;
            line.state = 0;
            address = d.next;
        }
        return 0;
    }
    int calls = 0;
    size_t linesAsked = 0;

private:
    std::function<Decoded(uint64_t)> decode_;
    int32_t batchStatus_;
};

// The runs of lines against an ordered map as the oracle, through the patterns a cache makes:
// pages read down and up, jumps far away, lines read inside others, seeds written over lines,
// lines erased by the dozen and all at once. After every step the runs hold the map's lines, in
// its order, and every look-up (from a place kept across changes too) answers as the map does.
TEST(DisassemblyLinesTest, LineRunsHoldWhatAnOrderedMapHolds)
{
    std::mt19937_64 random(7);
    LineRuns runs;
    std::map<uint64_t, Line> oracle;
    LineRuns::iterator near;
    uint64_t serial = 0;
    auto line = [&](uint64_t address, uint64_t end) {
        Line l;
        l.address = address;
        l.endAddress = end;
        l.disassembly = "insn " + std::to_string(address) + " #" + std::to_string(++serial);
        l.opcodes = std::to_string(serial % 97);
        return l;
    };
    auto enter = [&](Line l) {
        const uint64_t address = l.address;
        const bool there = oracle.count(address) != 0;
        if (!there)
            oracle.emplace(address, l);
        bool entered = false;
        const Line* at = runs.Enter(std::move(l), &near, &entered);
        ASSERT_EQ(entered, !there) << std::hex << address;
        ASSERT_EQ(at->address, address);
        ASSERT_EQ(at->disassembly, oracle.at(address).disassembly);
    };
    // count lines of mixed lengths from a, each ending where the next starts.
    auto batch = [&](uint64_t a, size_t count) {
        std::vector<Line> lines;
        for (size_t i = 0; i < count && a < ~uint64_t(0) - 8; ++i) {
            const uint64_t end = a + (random() % 2 ? 4 : 2);
            lines.push_back(line(a, end));
            a = end;
        }
        return lines;
    };
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(runs.size(), oracle.size());
        auto o = oracle.begin();
        for (auto it = runs.begin(); it != runs.end(); ++it, ++o) {
            ASSERT_NE(o, oracle.end());
            ASSERT_EQ(it->address, o->first);
            ASSERT_EQ(it->disassembly, o->second.disassembly) << std::hex << o->first;
        }
        ASSERT_EQ(o, oracle.end());
        for (int probe = 0; probe < 40 && !oracle.empty(); ++probe) {
            auto pick = oracle.begin();
            std::advance(pick, ptrdiff_t(random() % oracle.size()));
            const uint64_t x = probe % 4 == 0 ? random() : pick->first + (probe % 4 == 1 ? 1 : 0);
            const auto lower = oracle.lower_bound(x), upper = oracle.upper_bound(x);
            const auto l = runs.lower_bound(x), u = runs.upper_bound(x);
            ASSERT_EQ(l == runs.end(), lower == oracle.end()) << std::hex << x;
            if (lower != oracle.end()) {
                ASSERT_EQ(l->address, lower->first) << std::hex << x;
            }
            ASSERT_EQ(u == runs.end(), upper == oracle.end()) << std::hex << x;
            if (upper != oracle.end()) {
                ASSERT_EQ(u->address, upper->first) << std::hex << x;
            }
            ASSERT_EQ(runs.count(x), oracle.count(x)) << std::hex << x;
            const Line* found = runs.FindNear(x, &near);
            ASSERT_EQ(found != nullptr, oracle.count(x) != 0) << std::hex << x;
            if (found) {
                ASSERT_EQ(found->disassembly, oracle.at(x).disassembly) << std::hex << x;
            }
        }
    };
    for (int round = 0; round < 300; ++round) {
        const uint64_t far = round % 7 == 0 ? random() % 0x1000 : round % 7 == 1 ? ~uint64_t(0) - 0x2000 : random();
        switch (round % 6) {
        case 0: { // a page down from the last line entered, one by one
            uint64_t a = oracle.empty() ? far : std::prev(oracle.end())->second.endAddress;
            for (Line& l : batch(a, 30))
                enter(std::move(l));
            check("page down, line by line");
            break;
        }
        case 1: { // a batch at once that runs into lines already there
            auto pick = oracle.begin();
            if (!oracle.empty())
                std::advance(pick, ptrdiff_t(random() % oracle.size()));
            const uint64_t a = oracle.empty() ? far : pick->first - std::min<uint64_t>(pick->first, 60);
            std::vector<Line> lines = batch(a, 20 + random() % 180);
            for (const Line& l : lines)
                oracle.emplace(l.address, l);
            runs.EnterAscending(lines.data(), lines.size(), &near);
            check("a batch into lines already there");
            break;
        }
        case 2: { // a jump far away, read at once
            std::vector<Line> lines = batch(far & ~uint64_t(1), 29);
            for (const Line& l : lines)
                oracle.emplace(l.address, l);
            runs.EnterAscending(lines.data(), lines.size(), &near);
            check("a jump");
            break;
        }
        case 3: { // lines read inside others, up and down, and seeds written over lines
            auto pick = oracle.begin();
            if (oracle.empty())
                break;
            std::advance(pick, ptrdiff_t(random() % oracle.size()));
            for (uint64_t k = 0; k < 40; ++k) {
                const uint64_t x = pick->first + (k % 2 ? 1 + k : uint64_t(0) - 1 - k);
                enter(line(x, x + 3));
            }
            for (int k = 0; k < 10; ++k) {
                std::advance(pick = oracle.begin(), ptrdiff_t(random() % oracle.size()));
                const Line seed = line(pick->first, pick->second.endAddress);
                oracle[seed.address] = seed;
                runs.InsertOrAssign(seed);
            }
            check("lines inside others, seeds");
            break;
        }
        case 4: { // a dozen lines erased, some of them not there
            std::set<uint64_t> gone;
            for (int k = 0; k < 12 && !oracle.empty(); ++k) {
                auto pick = oracle.begin();
                std::advance(pick, ptrdiff_t(random() % oracle.size()));
                gone.insert(pick->first);
                gone.insert(pick->first + 1);
            }
            for (uint64_t a : gone)
                oracle.erase(a);
            runs.EraseAll(gone);
            check("lines erased");
            break;
        }
        default:
            if (oracle.size() > 3000) {
                oracle.clear();
                runs.clear();
                check("all erased");
            }
            break;
        }
    }
}

TEST(DisassemblyLinesTest, LinesCarryTheTargetsAnswerOrAPlaceholder)
{
    FunctionSource source([](uint64_t x) -> Decoded {
        switch (x) {
        case 0x10: return {0, "00000013\n", "nop\n\n", 0x14};
        case 0x14: return {0, "Memory Abort", "(memory not readable)", 0x16};
        case 0x16: return {0, "0001", "c.nop", 0x16}; // a next address that does not move on
        case 0x18: return {1, "x", "(target running)", 0};
        default: return {3, "x", "garbage", 0};
        }
    });
    DisassemblyLineCache cache(&source);
    cache.SetSpace(0, 0x100);
    cache.SetAddressIncrement(2);
    struct Case
    {
        uint64_t address;
        const char *opcodes, *text;
        uint64_t next;
    } cases[] = {
        {0x10, "00000013", "nop", 0x14},
        {0x14, " - ", "(memory not readable)", 0x16},
        {0x16, "0001", "c.nop", 0x18},
        {0x18, "x", "(target running)", 0x1A},
        {0x1A, " - ", "", 0x1C},
        {0x102, " - ", " - ", 0x104},
    };
    for (const Case& c : cases) {
        std::string opcodes, text;
        uint64_t next = 0;
        EXPECT_EQ(cache.GetLine(c.address, &opcodes, &text, &next), -1);
        EXPECT_EQ(opcodes, c.opcodes) << std::hex << c.address;
        EXPECT_EQ(text, c.text) << std::hex << c.address;
        EXPECT_EQ(next, c.next) << std::hex << c.address;
    }
    // Each line is read once per fill; a line seeded from a shown row answers with its row.
    const int calls = source.calls;
    cache.GetLine(0x10, nullptr, nullptr, nullptr);
    EXPECT_EQ(source.calls, calls);
    Line shown;
    shown.address = 0x40;
    shown.endAddress = 0x44;
    shown.value = 7;
    shown.state = 3;
    cache.Seed(shown);
    EXPECT_EQ(cache.GetLine(0x40, nullptr, nullptr, nullptr), 7);
    EXPECT_EQ(source.calls, calls);
}

// A shown row's tag goes onto the target's own line kept for the fills to come, never onto a line
// held for one fill only, and goes with the fill; the lines kept are those a row may be tagged on.
TEST(DisassemblyLinesTest, RowsTagOnlyTheLinesKeptForTheFillsToCome)
{
    struct AgedSource : FunctionSource {
        using FunctionSource::FunctionSource;
        uint64_t MemoryAge() override { return 5; }
    } source([](uint64_t x) -> Decoded { return {0, "op", "insn", x + 4}; });
    DisassemblyLineCache cache(&source);
    cache.SetSpace(0, 0xFFFF);
    cache.Clear();
    ASSERT_EQ(cache.PrefetchLines(0x100, 4), 0);
    Line shown;
    shown.address = 0x300;
    shown.endAddress = 0x304;
    shown.value = 2;
    shown.state = 3;
    cache.Seed(shown);
    struct Case {
        uint64_t address;
        bool tagged;
    } cases[] = {{0x104, true}, {0x10C, true}, {0x110, false}, {0x102, false}, {0x300, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(cache.Keeps(c.address), c.tagged) << std::hex << c.address;
        EXPECT_EQ(cache.Tag(c.address, 9), c.tagged) << std::hex << c.address;
    }
    EXPECT_EQ(cache.GetLine(0x104, nullptr, nullptr, nullptr), 9);
    EXPECT_EQ(cache.GetLine(0x100, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(cache.GetLine(0x300, nullptr, nullptr, nullptr), 2) << "the seed keeps its own tag";
    cache.Clear();
    EXPECT_EQ(cache.GetLine(0x104, nullptr, nullptr, nullptr), -1);
    EXPECT_FALSE(cache.Holds(0x300));
    EXPECT_TRUE(cache.Keeps(0x104));
    EXPECT_FALSE(cache.Keeps(0x300));
    cache.Forget();
    EXPECT_FALSE(cache.Keeps(0x104));
}

// A line dropped from the cache is never answered again from where it was: not after a fill
// drops the lines held for it alone, nor after the memory's age changes.
TEST(DisassemblyLinesTest, LinesDroppedAreReadAgain)
{
    struct AgedSource : FunctionSource {
        using FunctionSource::FunctionSource;
        uint64_t MemoryAge() override { return age; }
        uint64_t age = 5;
    };
    int generation = 0;
    AgedSource source([&](uint64_t x) -> Decoded { return {0, "op", "g" + std::to_string(generation), x + 4}; });
    DisassemblyLineCache cache(&source);
    cache.SetSpace(0, 0xFFFF);
    cache.Clear();
    std::string text;
    // A seed read back, then dropped with its fill: the target's line takes its place.
    Line shown;
    shown.address = 0x200;
    shown.endAddress = 0x204;
    shown.disassembly = "seeded";
    shown.value = 1;
    shown.state = 3;
    cache.Seed(shown);
    cache.GetLine(0x200, nullptr, &text, nullptr, 4);
    EXPECT_EQ(text, "seeded");
    cache.Clear();
    cache.GetLine(0x200, nullptr, &text, nullptr, 4);
    EXPECT_EQ(text, "g0");
    // Kept lines read back, then dropped as the memory ages: each is read again.
    for (uint64_t a = 0x200; a < 0x210; a += 4)
        cache.GetLine(a, nullptr, &text, nullptr, 4);
    generation = 1;
    source.age = 6;
    cache.Clear();
    for (uint64_t a = 0x200; a < 0x210; a += 4) {
        cache.GetLine(a, nullptr, &text, nullptr, 4);
        EXPECT_EQ(text, "g1") << std::hex << a;
    }
    generation = 2;
    cache.Forget();
    cache.GetLine(0x20C, nullptr, &text, nullptr, 1);
    EXPECT_EQ(text, "g2");
}

// A line read in place says whether it is kept for the fills to come, as Keeps does, and the
// cache says before a fill starts whether the fill keeps the kept lines, and after it whether it
// dropped them: the rows rely on all three to know which of their lines the cache still holds.
TEST(DisassemblyLinesTest, LinesReadInPlaceAndTheNextFillTellWhatStaysKept)
{
    struct AgedSource : FunctionSource {
        using FunctionSource::FunctionSource;
        uint64_t MemoryAge() override { return age; }
        uint64_t age = 5;
    };
    struct Case {
        const char* name;
        uint64_t age;     // the memory's age while the lines are read
        uint64_t later;   // and when the next fill starts
        size_t lines;     // read from 0 in batches of 64
        bool keptAtRead, keptAfter;
    } cases[] = {
        {"the memory keeps its age", 5, 5, 128, true, true},
        {"the memory ages", 5, 6, 128, true, false},
        {"memory of no known age", 0, 0, 128, false, false},
        {"as many lines as may be kept", 5, 5, 4096, true, true},
        {"more lines than may be kept", 5, 5, 4096 + 64, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgedSource source([](uint64_t x) -> Decoded { return {0, "op", "insn " + std::to_string(x), x + 4}; });
        source.age = c.age;
        DisassemblyLineCache cache(&source);
        cache.SetSpace(0, 0xFFFFF);
        cache.Clear();
        for (uint64_t i = 0; i < c.lines; ++i) {
            bool kept = !c.keptAtRead;
            const Line& line = cache.ReadLine(4 * i, 64, &kept);
            ASSERT_EQ(line.address, 4 * i);
            ASSERT_EQ(line.disassembly, "insn " + std::to_string(4 * i));
            ASSERT_EQ(line.endAddress, 4 * i + 4);
            ASSERT_EQ(kept, c.keptAtRead) << i;
            ASSERT_EQ(cache.Keeps(4 * i), kept) << i;
        }
        // Lines held for this fill alone: a seed, a line beyond the space.
        Line shown;
        shown.address = 0x90000;
        shown.endAddress = 0x90004;
        shown.disassembly = "seeded";
        shown.state = 3;
        cache.Seed(shown);
        for (uint64_t a : {uint64_t(0x90000), uint64_t(0x100000)}) {
            bool kept = true;
            cache.ReadLine(a, 64, &kept);
            EXPECT_FALSE(kept) << std::hex << a;
            EXPECT_FALSE(cache.Keeps(a)) << std::hex << a;
        }
        source.age = c.later;
        const bool keeps = cache.ClearKeepsLines();
        EXPECT_EQ(keeps, c.keptAfter);
        const uint64_t forgets = cache.Forgets();
        cache.Clear();
        EXPECT_EQ(cache.Forgets() == forgets, keeps) << "the count of drops moves on as the kept lines go";
        EXPECT_EQ(cache.Keeps(0), keeps);
        EXPECT_EQ(cache.Keeps(4 * (c.lines - 1)), keeps);
        EXPECT_EQ(cache.KeptLines(), keeps ? c.lines : 0u);
    }
}

TEST(DisassemblyLinesTest, FindsTheRowsAboveFixedLengthCode)
{
    // Every address, aligned or not, is one 4-byte instruction.
    FunctionSource source([](uint64_t x) -> Decoded { return {0, "op", "insn", x + 4}; });
    DisassemblyLineCache cache(&source);
    cache.SetSpace(0, 0xFFFFFFFF);
    EXPECT_EQ(cache.FindAddressLinesBefore(0x1000, 2), 0xFF8u);
    EXPECT_EQ(cache.FindAddressLinesBefore(0x10, 1), 0xCu);
    EXPECT_EQ(cache.FindAddressLinesBefore(4, 1), 0u);
    EXPECT_EQ(cache.FindAddressLinesBefore(0, 1), 0u);
    EXPECT_EQ(cache.FindAddressLinesBefore(0x1000, 0), 0x1000u);
    EXPECT_EQ(cache.FindAddressLinesBefore(0x1000, 30), 0x1000u - 30 * 4);
}

TEST(DisassemblyLinesTest, FindsInstructionStartsInMixedLengthCode)
{
    // Halfwords of a program of 2- and 4-byte instructions (4 when the low bits are 11); a
    // position inside an instruction decodes by its own low bits, as a real decoder does.
    std::mt19937 random(81);
    const uint64_t base = 0x1000;
    std::vector<uint16_t> halfwords;
    std::vector<uint64_t> starts;
    while (halfwords.size() < 4000) {
        starts.push_back(base + 2 * halfwords.size());
        const uint16_t h = static_cast<uint16_t>(random());
        if (random() % 3 == 0) {
            halfwords.push_back(static_cast<uint16_t>((h & ~3u) | 1)); // compressed
        } else {
            halfwords.push_back(static_cast<uint16_t>(h | 3));
            halfwords.push_back(static_cast<uint16_t>(random()));
        }
    }
    FunctionSource source([&](uint64_t x) -> Decoded {
        if (x < base || x >= base + 2 * halfwords.size() || x % 2)
            return {3, "", "", 0};
        const uint16_t h = halfwords[(x - base) / 2];
        return {0, "op", "insn", x + ((h & 3) == 3 ? 4 : 2)};
    });
    DisassemblyLineCache cache(&source);
    cache.SetSpace(0, 0xFFFFF);
    cache.SetAddressIncrement(2);
    // A page up (up to 40 rows) asks the target once: the rows come from one batch.
    std::vector<std::string> wrong, calls;
    for (int trial = 0; trial < 200; ++trial) {
        const size_t i = 100 + random() % (starts.size() - 200);
        const int k = 1 + int(random() % 40);
        const int before = source.calls;
        const uint64_t found = cache.FindAddressLinesBefore(starts[i], k);
        if (found != starts[i - k])
            wrong.push_back(std::to_string(k) + " above " + std::to_string(starts[i]) + ": " + std::to_string(found) +
                            ", want " + std::to_string(starts[i - k]));
        if (source.calls - before != 1)
            calls.push_back(std::to_string(k) + " above " + std::to_string(starts[i]) + ": " +
                            std::to_string(source.calls - before) + " calls");
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first: " << wrong.front();
    EXPECT_TRUE(calls.empty()) << calls.size() << " searches with more calls than one, first: " << calls.front();
    // Near the start of the code, where a batch from far enough back begins in unreadable
    // memory: the search still finds the rows.
    for (size_t i : {size_t(5), size_t(20), size_t(40)})
        EXPECT_EQ(cache.FindAddressLinesBefore(starts[i], 3), starts[i - 3]) << i;
}

TEST(DisassemblyLinesTest, SearchesWithWideShiftsIn64Bits)
{
    // Shift 40: each real address holds one position; an instruction covers 4 real addresses.
    {
        FunctionSource source([](uint64_t x) -> Decoded { return {0, "op", "insn", x + (uint64_t(4) << 40)}; });
        DisassemblyLineCache cache(&source);
        cache.SetSpace(40, 0xFFFFFF);
        EXPECT_EQ(cache.FindAddressLinesBefore(uint64_t(0x1000) << 40, 2), uint64_t(0x1000 - 8) << 40);
        EXPECT_EQ(cache.FindAddressLinesBefore(uint64_t(2) << 40, 1), 0u);
    }
    // Shift 24 on a busy target: the search gives up at once with the address step × k lines
    // back, a step × k beyond 32 bits.
    {
        FunctionSource source([](uint64_t) -> Decoded { return {1, "", "(target busy)", 0}; }, 3);
        DisassemblyLineCache cache(&source);
        cache.SetSpace(24, 0xFFFFFFFFFF);
        const uint64_t a = uint64_t(0x10000) << 24;
        EXPECT_EQ(cache.FindAddressLinesBefore(a, 300), a - (uint64_t(300) << 24));
        EXPECT_EQ(cache.FindAddressLinesBefore(uint64_t(5) << 24, 300), 0u);
    }
}

// A program of 2- and 4-byte instructions (4 when the low bits of the first halfword are 11) laid
// out from base; a position inside an instruction decodes by its own low bits, as a real decoder
// does. Code at the top of the space ends at 2^64 - 1.
struct MixedCode
{
    MixedCode(uint64_t base, size_t halfwordCount, uint32_t seed) : base(base)
    {
        std::mt19937 random(seed);
        while (halfwords.size() + 2 <= halfwordCount) {
            starts.push_back(base + 2 * halfwords.size());
            const uint16_t h = static_cast<uint16_t>(random());
            if (random() % 3 == 0) {
                halfwords.push_back(static_cast<uint16_t>((h & ~3u) | 1));
            } else {
                halfwords.push_back(static_cast<uint16_t>(h | 3));
                halfwords.push_back(static_cast<uint16_t>(random()));
            }
        }
        if (halfwords.size() < halfwordCount) {
            starts.push_back(base + 2 * halfwords.size());
            halfwords.push_back(1);
        }
    }
    Decoded operator()(uint64_t x) const
    {
        if (x < base || x - base >= 2 * halfwords.size() || x % 2)
            return {3, "", "", 0};
        const uint64_t length = (halfwords[(x - base) / 2] & 3) == 3 ? 4 : 2;
        if (x - base + length > 2 * halfwords.size())
            return {3, "", "", 0}; // the last halfword starts no whole instruction
        return {0, "op", "insn " + std::to_string(x), x + length};
    }
    // The shown rows from starts[i] on, as a list seeds them.
    void Seed(DisassemblyLineCache* cache, size_t i, int rows) const
    {
        for (size_t j = i; j < starts.size() && j < i + size_t(rows); ++j) {
            const Decoded d = (*this)(starts[j]);
            Line line;
            line.address = starts[j];
            line.opcodes = d.opcodes;
            line.disassembly = d.text;
            line.endAddress = d.next;
            line.value = int32_t(j - i);
            line.state = 3;
            cache->Seed(line);
        }
    }
    uint64_t base;
    std::vector<uint16_t> halfwords;
    std::vector<uint64_t> starts;
};

// A move up from shown rows, at the start and at the end of a 64-bit space: the rows above land on
// true instruction starts, the rows the list then shows below are read with them in one call, and
// the call asks for about the lines between, not four lines for every row above.
TEST(DisassemblyLinesTest, MovesUpFromShownRowsReadTheLinesAboveInOneCallAtBothEnds)
{
    const size_t halfwords = 6000;
    for (const uint64_t base : {uint64_t(0), ~uint64_t(0) - 2 * halfwords + 1}) {
        const MixedCode code(base, halfwords, 17);
        FunctionSource source(std::cref(code));
        DisassemblyLineCache cache(&source);
        cache.SetSpace(0, ~uint64_t(0)); // the address increment stays 1, as the list leaves it
        std::mt19937 random(5);
        std::vector<std::string> wrong, costly;
        const auto where = [&](size_t i, int k) {
            return std::to_string(k) + " above row " + std::to_string(i) + " of base " + std::to_string(base);
        };
        for (int trial = 0; trial < 300; ++trial) {
            // Near the start of the space (fewer rows above than asked), in the middle, near the
            // end of the space; above code at the top lies memory that holds none.
            const size_t n = code.starts.size();
            const size_t i = trial % 3 == 0 ? (base == 0 ? 1 + random() % 60 : 200 + random() % (n - 400))
                             : trial % 3 == 1 ? 200 + random() % (n - 400)
                                              : n - 60 + random() % 30;
            // A line up, a page up, a jump that keeps rows above; the list shows a page of rows.
            const int k = 1 + int(random() % 40), shown = 20 + int(random() % 30);
            cache.Clear();
            code.Seed(&cache, i, shown);
            const int calls = source.calls;
            const size_t asked = source.linesAsked;
            const uint64_t found = cache.FindAddressLinesBefore(code.starts[i], k, shown);
            const uint64_t want = code.starts[i >= size_t(k) ? i - size_t(k) : 0];
            if (found != want) {
                wrong.push_back(where(i, k) + ": " + std::to_string(found) + ", want " + std::to_string(want));
                continue;
            }
            // The list reads its rows from the found one on: all are there, all are true starts.
            const size_t first = i >= size_t(k) ? i - size_t(k) : 0;
            for (size_t j = first; j < first + size_t(shown) && j + 20 < n; ++j) {
                std::string text;
                uint64_t next = 0;
                if (!cache.Holds(code.starts[j]))
                    costly.push_back(where(i, k) + ": row " + std::to_string(j) + " not read with them");
                cache.GetLine(code.starts[j], nullptr, &text, &next, 1);
                if (text != code(code.starts[j]).text || next != code.starts[j + 1])
                    wrong.push_back(where(i, k) + ": row " + std::to_string(j) + " reads " + text);
            }
            // The old bound was 4 lines for each of the k + 16 rows the walk starts above.
            const size_t lines = source.linesAsked - asked, bound = 2 * size_t(k + 16) + size_t(shown) + 8;
            if (source.calls - calls != 1 || lines > bound)
                costly.push_back(where(i, k) + ": " + std::to_string(source.calls - calls) + " calls, " +
                                 std::to_string(lines) + " lines, bound " + std::to_string(bound));
        }
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first: " << wrong.front();
        EXPECT_TRUE(costly.empty()) << costly.size() << " too costly, first: " << costly.front();
    }
}

// The shown rows only size the read: where the code above them is denser or sparser than they
// are, the rows above still land on true instruction starts, with one call more at most.
TEST(DisassemblyLinesTest, RowsAboveCodeOfOtherLengthsThanTheShownRowsAreFound)
{
    struct Case
    {
        const char* name;
        uint64_t shownLength, codeLength; // bytes, the code above the shown rows of one length
        int maximumCalls;
    } cases[] = {
        {"shown rows long, code above short", 16, 2, 2},
        {"shown rows short, code above long", 2, 8, 1},
        {"shown rows as long as the code", 4, 4, 1},
    };
    for (const Case& c : cases) {
        const uint64_t a = 0x10000;
        FunctionSource source([&](uint64_t x) -> Decoded {
            if (x % 2)
                return {3, "", "", 0};
            if (x >= a)
                return {0, "op", "below", x + c.shownLength};
            // Code of codeLength-byte instructions ending at a; between them, 2-byte fragments.
            const uint64_t offset = (a - x) % c.codeLength;
            return {0, "op", "above", x + (offset == 0 ? c.codeLength : offset)};
        });
        DisassemblyLineCache cache(&source);
        cache.SetSpace(0, 0xFFFFFF);
        cache.SetAddressIncrement(2);
        for (const int k : {1, 7, 27, 40}) {
            cache.Clear();
            for (int i = 0; i < 30; ++i) {
                Line line;
                line.address = a + uint64_t(i) * c.shownLength;
                line.endAddress = line.address + c.shownLength;
                line.value = i;
                line.state = 3;
                cache.Seed(line);
            }
            const int calls = source.calls;
            EXPECT_EQ(cache.FindAddressLinesBefore(a, k, k + 3), a - uint64_t(k) * c.codeLength) << c.name << ", " << k;
            EXPECT_LE(source.calls - calls, c.maximumCalls) << c.name << ", " << k;
        }
    }
}

// A source whose memory has an age, as the list's has: lines read at one age may be kept.
class AgedSource : public FunctionSource
{
public:
    using FunctionSource::FunctionSource;
    uint64_t MemoryAge() override { return age; }
    uint64_t age = 1;
};

// Page after page up, then down again, over the lines kept from move to move: the rows are those a
// list that keeps nothing finds, and true instruction starts; a move up reads fewer lines, a move
// down over lines read before none. A new age of memory drops every kept line, and memory of no
// known age (a running target) keeps none.
TEST(DisassemblyLinesTest, KeptLinesGiveTheRowsOfAFreshReadForFewerLines)
{
    const MixedCode code(0x100000, 8000, 23);
    int version = 1;
    AgedSource kept([&](uint64_t x) {
        Decoded d = code(x);
        d.text += " v" + std::to_string(version);
        return d;
    });
    FunctionSource fresh([&](uint64_t x) {
        Decoded d = code(x);
        d.text += " v" + std::to_string(version);
        return d;
    });
    DisassemblyLineCache withKept(&kept), without(&fresh);
    withKept.SetSpace(0, 0xFFFFFFFF);
    without.SetSpace(0, 0xFFFFFFFF);
    constexpr int kPage = 29;
    struct Row
    {
        uint64_t address;
        std::string text;
        bool operator==(const Row& o) const { return address == o.address && text == o.text; }
    };
    // A fill as the list makes one: the shown rows seeded, a page read from the row k above x.
    const auto fill = [&](DisassemblyLineCache& cache, const std::vector<Row>& shown, uint64_t x, int k) {
        cache.Clear();
        for (size_t i = 0; i < shown.size(); ++i) {
            Line line;
            line.address = shown[i].address;
            line.disassembly = shown[i].text;
            line.endAddress = code(shown[i].address).next;
            line.value = int32_t(i);
            line.state = 3;
            cache.Seed(line);
        }
        uint64_t y = cache.FindAddressLinesBefore(x, k, kPage + 1);
        std::vector<Row> rows;
        for (int i = 0; i < kPage; ++i) {
            std::string text;
            uint64_t next = 0;
            cache.GetLine(y, nullptr, &text, &next, uint32_t(kPage + 1 - i));
            rows.push_back({y, text});
            y = next;
        }
        return rows;
    };
    std::vector<Row> a = fill(withKept, {}, code.starts[4000], 0), b = fill(without, {}, code.starts[4000], 0);
    for (int move = 0; move < 60; ++move) {
        const bool up = move < 40;
        const size_t keptBefore = kept.linesAsked, freshBefore = fresh.linesAsked;
        const int callsBefore = kept.calls;
        a = fill(withKept, a, up ? a.front().address : a[kPage - 2].address, up ? kPage - 2 : 0);
        b = fill(without, b, up ? b.front().address : b[kPage - 2].address, up ? kPage - 2 : 0);
        ASSERT_TRUE(a == b) << "move " << move;
        const auto first = std::find(code.starts.begin(), code.starts.end(), a.front().address);
        ASSERT_NE(first, code.starts.end()) << "move " << move;
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i].address, first[ptrdiff_t(i)]) << "move " << move << ", row " << i;
        if (up)
            EXPECT_LT(kept.linesAsked - keptBefore, fresh.linesAsked - freshBefore) << "move " << move;
        else
            EXPECT_EQ(kept.calls, callsBefore) << "move " << move;
        EXPECT_LE(kept.calls - callsBefore, 1) << "move " << move;
    }
    EXPECT_GT(withKept.KeptLines(), 0u);
    // New code at a new age: the next page shows it (the list seeds no rows after a write).
    version = 2;
    kept.age = 2;
    a = fill(withKept, {}, a[kPage - 2].address, 0);
    for (const Row& row : a)
        EXPECT_EQ(row.text, code(row.address).text + " v2");
    // No known age: nothing stays from one fill to the next.
    kept.age = 0;
    a = fill(withKept, a, a[kPage - 2].address, 0);
    EXPECT_EQ(withKept.KeptLines(), 0u);
    const int calls = kept.calls;
    a = fill(withKept, a, a.front().address, kPage - 2);
    a = fill(withKept, a, a[kPage - 2].address, 0);
    EXPECT_EQ(kept.calls - calls, 2);
}

// Jumps all over a 64-bit space with code at both ends, each followed by pages down and up over
// the lines kept from move to move: every page shows the rows of a cache that keeps nothing. A
// write to the code under kept lines (a new age of memory) shows at once, there and elsewhere.
TEST(DisassemblyLinesTest, JumpsAndPagesOverKeptLinesShowTheRowsOfAFreshRead)
{
    const MixedCode low(0, 6000, 31), high(~uint64_t(0) - 2 * 6000 + 1, 6000, 37);
    int version = 1;
    const auto decode = [&](uint64_t x) {
        Decoded d = x < (uint64_t(1) << 63) ? low(x) : high(x);
        d.text += " v" + std::to_string(version);
        return d;
    };
    AgedSource kept(decode);
    FunctionSource fresh(decode);
    DisassemblyLineCache withKept(&kept), without(&fresh);
    withKept.SetSpace(0, ~uint64_t(0));
    without.SetSpace(0, ~uint64_t(0));
    constexpr int kPage = 29;
    // Each row's address and text, and where its line ends as the cache told: a list seeds that.
    struct Row {
        uint64_t address;
        std::string text;
        uint64_t next;
        bool operator==(const Row& o) const { return address == o.address && text == o.text && next == o.next; }
        bool operator!=(const Row& o) const { return !(*this == o); }
    };
    using Rows = std::vector<Row>;
    const auto fill = [&](DisassemblyLineCache& cache, const Rows& shown, uint64_t x, int k) {
        cache.Clear();
        for (size_t i = 0; i < shown.size(); ++i) {
            Line line;
            line.address = shown[i].address;
            line.disassembly = shown[i].text;
            line.endAddress = shown[i].next;
            line.value = int32_t(i);
            line.state = 3;
            cache.Seed(line);
        }
        uint64_t y = cache.FindAddressLinesBefore(x, k, kPage + 1);
        Rows rows;
        for (int i = 0; i < kPage; ++i) {
            std::string text;
            uint64_t next = 0;
            cache.GetLine(y, nullptr, &text, &next, uint32_t(kPage + 1 - i));
            rows.push_back({y, text, next});
            if (next <= y)
                break;
            y = next;
        }
        return rows;
    };
    std::mt19937_64 random(3);
    Rows a, b;
    std::vector<std::string> wrong;
    const auto move = [&](const std::string& name, bool seeds, uint64_t x, int k) {
        a = fill(withKept, seeds ? a : Rows(), x, k);
        b = fill(without, seeds ? b : Rows(), x, k);
        if (a != b) {
            std::string d = name + " to " + std::to_string(x);
            for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
                d += "\n  " + (i < a.size() ? std::to_string(a[i].address) + " " + a[i].text : "-") + " | " +
                     (i < b.size() ? std::to_string(b[i].address) + " " + b[i].text : "-");
            wrong.push_back(d);
        }
        for (const Row& row : a)
            if (const Decoded d = decode(row.address); d.status == 0 && row.text != d.text) {
                wrong.push_back(name + ": row " + std::to_string(row.address) + " reads " + row.text);
                break;
            }
    };
    for (int jump = 0; jump < 60; ++jump) {
        const MixedCode& code = jump % 2 ? high : low;
        const uint64_t x = code.starts[random() % code.starts.size()];
        move("jump " + std::to_string(jump), false, x, 0);
        for (int page = 0; page < 4; ++page)
            move("page down", true, a[a.size() >= 2 ? a.size() - 2 : 0].address, 0);
        for (int page = 0; page < 6; ++page)
            move("page up", true, a.front().address, kPage - 2);
        if (jump % 10 == 9) {
            // The code under the kept lines changes: a new age of memory, rows seeded no more.
            ++version;
            ++kept.age;
            move("after a write", false, a.front().address, 0);
        }
    }
    EXPECT_GT(withKept.KeptLines(), 0u);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first: " << wrong.front();
}

} // namespace
