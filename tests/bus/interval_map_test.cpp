/*
 * Checks IntervalMap, which gives a value to every 64-bit address and stores it as runs keyed by
 * their first address. The tests write inclusive ranges with assign, then compare point lookups,
 * run bounds and run counts with values worked out by hand. A shared helper checks the form of the
 * stored runs, and the last test repeats both kinds of check over thousands of random steps
 * against a plain array.
 */
#include "bus/slave/interval_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using pv::IntervalMap;
constexpr uint64_t kLast = ~uint64_t(0);

// Every key starts a run whose value differs from the run before it.
template <typename V>
void expectCanonical(const IntervalMap<V>& m)
{
    // Stops the helper before begin() is dereferenced on an empty container; the calling test
    // itself carries on.
    ASSERT_FALSE(m.runs().empty());
    EXPECT_EQ(m.runs().begin()->first, 0u);
    const V* previous = nullptr;
    for (const auto& run : m.runs()) {
        if (previous != nullptr) {
            EXPECT_FALSE(*previous == run.second) << "neighbouring runs at " << run.first << " are equal";
        }
        previous = &run.second;
    }
}

TEST(IntervalMap, AssignSplitsAndRestoresTheValueAfterTheRange)
{
    IntervalMap<int> m(1);
    m.assign(0x1000, 0x1FFF, 2);
    EXPECT_EQ(m.at(0xFFF), 1);
    EXPECT_EQ(m.at(0x1000), 2);
    EXPECT_EQ(m.at(0x1FFF), 2);
    EXPECT_EQ(m.at(0x2000), 1);
    // The runs start at 0 (value 1), 0x1000 (value 2) and 0x2000 (value 1 again).
    EXPECT_EQ(m.runs().size(), 3u);
    // Setting it back merges everything into the one run at 0.
    m.assign(0x1000, 0x1FFF, 1);
    EXPECT_EQ(m.runs().size(), 1u);
    expectCanonical(m);
}

TEST(IntervalMap, RangesReachingTheLastAddress)
{
    IntervalMap<int> m(0);
    m.assign(0x10, kLast, 5);
    EXPECT_EQ(m.at(kLast), 5);
    EXPECT_EQ(m.at(0xF), 0);
    // Only 0 and 0x10 start runs: nothing follows kLast, and kLast + 1 would wrap to 0.
    EXPECT_EQ(m.runs().size(), 2u);
    m.assign(0, kLast, 7);
    EXPECT_EQ(m.runs().size(), 1u);
    EXPECT_EQ(m.at(0x10), 7);
    auto run = m.runAt(123);
    EXPECT_EQ(run.first, 0u);
    EXPECT_EQ(run.last, kLast);
}

TEST(IntervalMap, EmptyRangeChangesNothing)
{
    IntervalMap<int> m(0);
    // Bounds are inclusive, so a first address above the last one denotes the empty range.
    m.assign(5, 4, 9);
    EXPECT_EQ(m.runs().size(), 1u);
    EXPECT_EQ(m.at(5), 0);
}

TEST(IntervalMap, NeighboursWithTheAssignedValueMergeOnBothSides)
{
    IntervalMap<int> m(0);
    m.assign(0x100, 0x1FF, 3);
    m.assign(0x300, 0x3FF, 3);
    // Filling the gap joins the three into one run.
    m.assign(0x200, 0x2FF, 3);
    // Before the fill, runs start at 0, 0x100, 0x200, 0x300 and 0x400; afterwards only 0, 0x100
    // and 0x400 remain.
    EXPECT_EQ(m.runs().size(), 3u);
    auto run = m.runAt(0x250);
    EXPECT_EQ(run.first, 0x100u);
    EXPECT_EQ(run.last, 0x3FFu);
    expectCanonical(m);
}

TEST(IntervalMap, ForEachRunVisitsTheOverlappingRunsInOrder)
{
    IntervalMap<int> m(0);
    m.assign(0x100, 0x1FF, 1);
    m.assign(0x200, 0x2FF, 2);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    // The callback gets whole runs, not clipped to the query: asking for 0x150 to 0x250 reports
    // 0x100-0x1FF and 0x200-0x2FF.
    m.forEachRun(0x150, 0x250, [&](uint64_t first, uint64_t last, int) { seen.push_back({first, last}); });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(uint64_t(0x100), uint64_t(0x1FF)));
    EXPECT_EQ(seen[1], std::make_pair(uint64_t(0x200), uint64_t(0x2FF)));
    seen.clear();
    m.forEachRun(0x300, kLast, [&](uint64_t first, uint64_t last, int) { seen.push_back({first, last}); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(uint64_t(0x300), kLast));
}

// Seeded random assignments against a plain array over a small address space; the map's runs
// stay canonical after every step.
TEST(IntervalMap, RandomAssignmentsAgreeWithAFlatModel)
{
    // The fixed seed repeats the same sequence, so a failing step number can be reproduced.
    std::mt19937_64 rng(24);
    const uint64_t space = 256;
    std::vector<int> flat(space, 0);
    IntervalMap<int> m(0);
    for (int step = 0; step < 4000; ++step) {
        uint64_t lo = rng() % space;
        uint64_t hi = rng() % space;
        if (hi < lo)
            std::swap(lo, hi);
        // With just four values, neighbouring ranges often match, which exercises merging.
        const int v = static_cast<int>(rng() % 4);
        // Assignments at the top of the 64-bit space use the last-address form.
        const bool toTop = hi == space - 1 && (rng() & 1);
        m.assign(lo, toTop ? kLast : hi, v);
        for (uint64_t a = lo; a <= hi; ++a)
            flat[a] = v;
        if (toTop)
            for (uint64_t a = hi + 1; a < space; ++a)
                flat[a] = v;
        for (uint64_t a = 0; a < space; ++a)
            ASSERT_EQ(m.at(a), flat[a]) << "step " << step << " address " << a;
        expectCanonical(m);
    }
}

} // namespace
