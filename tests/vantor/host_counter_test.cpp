#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "debug/vantor/host_counter.h"

using namespace vantor::r0main;

static uint64_t referenceStep(uint64_t& s) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
}

TEST(HostCounter, XorshiftCarriesTheStateNotTheProduct) {
    std::atomic<uint64_t> state{1};
    EXPECT_EQ(xorshift64StarNext(&state), 0x47E4CE4B896CDD1Dull);
    EXPECT_EQ(state.load(), 0x2000001ull);
    EXPECT_EQ(xorshift64StarNext(&state), 0xABCFA6A8E079651Dull);
    EXPECT_EQ(state.load(), 0x4004000802801ull);
    std::atomic<uint64_t> zero{0};
    EXPECT_EQ(xorshift64StarNext(&zero), 0u);
    EXPECT_EQ(zero.load(), 0u);
    atomicStoreU64(&state, 0xDEADBEEF);
    EXPECT_EQ(state.load(), 0xDEADBEEFu);
    atomicStoreU64(&state, 0xDEADBEEF);
    EXPECT_EQ(state.load(), 0xDEADBEEFu);
}

TEST(HostCounter, ConcurrentStepsHandOutEachOutputOnce) {
    const int threads = 4, steps = 20000;
    std::atomic<uint64_t> state{0x12345678};
    std::vector<std::vector<uint64_t>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < steps; ++i) got[t].push_back(xorshift64StarNext(&state));
        });
    for (auto& th : pool) th.join();
    std::vector<uint64_t> all;
    for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
    std::vector<uint64_t> expected;
    uint64_t s = 0x12345678;
    for (int i = 0; i < threads * steps; ++i) expected.push_back(referenceStep(s));
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
    EXPECT_EQ(state.load(), s);
}

TEST(HostCounter, PerformanceCounter) {
    uint64_t f = 0, a = 0, b = 0, ns = 0;
    EXPECT_EQ(readPerformanceFrequency(&f), 0);
    EXPECT_GE(f, 1000u);
    EXPECT_EQ(readPerformanceCounter(&a), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(readPerformanceCounter(&b), 0);
    EXPECT_GE(b - a, f / 1000);  // at least about 1 ms passed
    EXPECT_EQ(nanosecondsPerPerformanceTick(&ns), 0);
    EXPECT_EQ(ns, 1000000000u / f);
    EXPECT_EQ(nanosecondsPerTickForFrequency(10000000), 100u);
    EXPECT_EQ(nanosecondsPerTickForFrequency(3579545), 279u);
    EXPECT_EQ(nanosecondsPerTickForFrequency(1), 1000000000u);
    EXPECT_EQ(nanosecondsPerTickForFrequency(2000000000), 0u);
}
