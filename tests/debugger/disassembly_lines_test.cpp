// The disassembly list's lines: fetching with the failure texts, and the search for the
// instruction a number of rows above an address over fixed-length, mixed-length and widely
// shifted code, and over a busy target.
#include "ZumoTools/Vistrel/GUI/disassembly_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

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

private:
    std::function<Decoded(uint64_t)> decode_;
    int32_t batchStatus_;
};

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

} // namespace
