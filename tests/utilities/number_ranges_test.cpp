/*
 * Checks the functions of mn that read numbers and ranges from text, fill bit sets from them and
 * print bits as ranges. The parsers answer npos when the whole text was consumed and otherwise the
 * position where they stopped, keeping what was read up to there. Tables pin these positions, the
 * wording of the reports and the printed form, which runs from the highest bit down. The last test
 * joins both directions.
 */
#include "framework/params/number_ranges.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

using mn::npos;
using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(NumberRanges, RangeListTable) {
    struct Case {
        const char* text;
        Pairs ranges;
        // Index of the first character not taken: in "1-2 3" the blank after the range is skipped
        // and the 3 at index 4 ends the list. A number too large for 64 bits stops the parse at
        // its first digit.
        uint64_t stop;
    } cases[] = {
        {"1-10, 15, 22-23", {{1, 10}, {15, 15}, {22, 23}}, npos},
        {"0x10-0x1f", {{16, 31}}, npos},
        {"1 - 3", {{1, 3}}, npos},
        {"", {}, npos},
        {"  \t", {}, npos},
        {"1,", {{1, 1}}, 1},
        {"1, ", {{1, 1}}, npos},
        {"5-", {{5, 5}}, 1},
        {"5-x", {{5, 5}}, 1},
        {"5x", {{5, 5}}, 1},
        {"1-2 3", {{1, 2}}, 4},
        {"1-2,", {{1, 2}}, 3},
        {"x", {}, 0},
        {"1, 99999999999999999999", {{1, 1}}, 3},
    };
    for (const Case& c : cases) {
        Pairs out;
        EXPECT_EQ(mn::parseRangeList(c.text, out), c.stop) << c.text;
        EXPECT_EQ(out, c.ranges) << c.text;
    }
    // An explicit end is answered unchanged when everything up to it was consumed.
    Pairs out;
    // The end of 3 limits reading to characters 0 to 2, so the junk behind it is no error.
    EXPECT_EQ(mn::parseRangeList("1-2, junk", out, 0, 3), 3u);
    EXPECT_EQ(out, (Pairs{{1, 2}}));
}

TEST(NumberRanges, NumberListsAndEntries) {
    std::vector<uint64_t> numbers;
    EXPECT_EQ(mn::parseNumberList("1,,2", numbers), 2u);
    EXPECT_EQ(numbers, (std::vector<uint64_t>{1}));
    numbers.clear();
    // The prefix picks the base, so 011 is octal 9, and blanks may stand on both sides of a comma.
    EXPECT_EQ(mn::parseNumberList("7, 0x8 ,011", numbers), npos);
    EXPECT_EQ(numbers, (std::vector<uint64_t>{7, 8, 9}));
    numbers.clear();
    EXPECT_EQ(mn::parseNumberList("1-2", numbers), 1u); // no ranges in a number list

    std::vector<mn::RangeEntry> entries;
    EXPECT_EQ(mn::parseRangeEntries("3:5, 9", ':', entries), npos);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].hasSecond);
    EXPECT_EQ(entries[0].first, 3u);
    EXPECT_EQ(entries[0].second, 5u);
    EXPECT_FALSE(entries[1].hasSecond);
    // The absent second number reads as 0, so hasSecond is what tells 9 from 9:0.
    EXPECT_EQ(entries[1].second, 0u);
}

std::string setBits(const mn::BitVector& bits) {
    std::ostringstream out;
    mn::printBitRanges(out, bits);
    return out.str();
}

TEST(NumberRanges, RangeSetFillsBits) {
    mn::BitVector bits;
    std::ostringstream errors;
    mn::ParseResult r = mn::parseRangeSet(bits, errors, "cpus", "1-10, 15, 22-23", 31, true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.next, npos);
    // Sized by the highest bit named, 23 + 1, not by the limit 31.
    EXPECT_EQ(bits.size(), 24u);
    EXPECT_EQ(setBits(bits), "23-22, 15, 10-1");
    EXPECT_EQ(errors.str(), "");

    r = mn::parseRangeSet(bits, errors, "cpus", " ", 31, true);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(bits.empty());

    // Without strictMax, values above the limit are clamped to it.
    r = mn::parseRangeSet(bits, errors, "x", "60-70", 63, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(setBits(bits), "63-60");
    r = mn::parseRangeSet(bits, errors, "x", "70", 63, false);
    EXPECT_EQ(setBits(bits), "63");
    EXPECT_EQ(errors.str(), "");
}

TEST(NumberRanges, RangeSetReports) {
    struct Case {
        const char* text;
        bool strict;
        // A failure can also carry npos: the text was read to its end and only the ranges in it
        // were refused.
        uint64_t next;
        const char* report;
    } cases[] = {
        {"1,", true, 1,
         "Failed to parse cores:-\n     1,\n      ^\nExpecting a list of numbers like:-\n"
         "     1-10, 15, 22-23\n"},
        {"3-1", true, npos,
         "Failed to parse cores:-\n     3-1\nThe range 3-1 is not an ascending range.\n"},
        {"60-70", true, npos,
         "Failed to parse cores:-\n     60-70\nThe range 60-70 specifies a maximum greater than "
         "63.\n"},
        {"70", true, npos,
         "Failed to parse cores:-\n     70\nThe range 70 specifies a maximum greater than 63.\n"},
        {"1-4, 9-2, 6", false, npos,
         "Failed to parse cores:-\n     1-4, 9-2, 6\nThe range 9-2 is not an ascending range.\n"},
        {"9-2, 80", true, npos,
         "Failed to parse cores:-\n     9-2, 80\nThe range 9-2 is not an ascending range.\n"
         "Failed to parse cores:-\n     9-2, 80\nThe range 80 specifies a maximum greater than "
         "63.\n"},
    };
    for (const Case& c : cases) {
        mn::BitVector bits;
        // A bit set beforehand shows that a failed parse empties the output instead of leaving old
        // content.
        bits.resize(5);
        bits.set(2);
        std::ostringstream errors;
        mn::ParseResult r = mn::parseRangeSet(bits, errors, "cores", c.text, 63, c.strict);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.next, c.next) << c.text;
        EXPECT_EQ(errors.str(), c.report) << c.text;
        EXPECT_TRUE(bits.empty()) << c.text;
    }
}

TEST(NumberRanges, PrintBitRangesTable) {
    struct Case {
        uint64_t mask;
        const char* text;
    } cases[] = {
        {0xF0, "7-4"}, {0x8000000000000001ull, "63, 0"}, {0x3, "1-0"}, {0x1, "0"},
        {~0ull, "63-0"}, {0, ""}, {0xA5, "7, 5, 2, 0"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        mn::printBitRanges(out, c.mask);
        EXPECT_EQ(out.str(), c.text);
        std::ostringstream viaSet;
        mn::printBitRanges(viaSet, std::bitset<64>(c.mask));
        EXPECT_EQ(viaSet.str(), c.text);
    }
    // The first word holds bits 0 to 63, so bits 0 and 1 of the second print as 65-64.
    uint64_t words[2] = {0x1, 0x3};
    std::ostringstream out;
    mn::BitRangePrinter printer(out, 128);
    printer.printWords(words);
    EXPECT_EQ(out.str(), "65-64, 0");
}

// Printing then reading back the ranges selects the same bits.
TEST(NumberRanges, PrintedRangesReadBack) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 2000; ++i) {
        // ANDing two random words leaves about a quarter of the bits set; inverting every third
        // mask gives dense ones with long runs.
        uint64_t mask = rng() & rng();
        if (i % 3 == 0)
            mask = ~mask;
        std::ostringstream out;
        mn::printBitRanges(out, mask);
        Pairs ranges;
        ASSERT_EQ(mn::parseRangeList(out.str(), ranges), npos) << out.str();
        uint64_t back = 0;
        uint64_t previousLow = 64;
        // parseRangeList keeps the written order, so the printed 7-4 arrives as the pair 7, 4.
        for (auto [hi, lo] : ranges) {
            ASSERT_LE(lo, hi);
            // Ranges must descend with a clear bit between them: after 7-4 the next may start at 2
            // but not at 3, which belongs to the same run. With the starting value 64 the added 1
            // lets the first range reach bit 63.
            ASSERT_LT(hi + 1, previousLow + (previousLow == 64 ? 1 : 0)) << out.str();
            previousLow = lo;
            for (uint64_t b = lo; b <= hi; ++b)
                back |= 1ull << b;
        }
        EXPECT_EQ(back, mask) << out.str();
    }
}

} // namespace
