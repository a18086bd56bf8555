// Host threads issuing floating-point far atomics at once, each under its own control value:
// the executor's one mode is loaded and used under its lock, so each thread gets the results of
// its own mode. Run under ThreadSanitizer too (no SystemC kernel here).
#include "fp_atomic_oracle.h"

#include "bus/far_atomic_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using fp_oracle::Format;

struct Case
{
    uint8_t code;
    uint8_t size;
    uint64_t memory, operand, want;
};

TEST(FarAtomicFPStressTest, ThreadsWithDifferentControlValuesEachGetTheirOwnMode)
{
    if (!fp_oracle::hostHasF16C())
        GTEST_SKIP() << "the host has no F16C";
    // Every rounding mode, with and without flushing.
    const uint32_t controls[] = {
        fp_oracle::rounding(0),
        fp_oracle::rounding(1) | fp_oracle::kFZ,
        fp_oracle::rounding(2) | fp_oracle::kFZ16,
        fp_oracle::rounding(3) | fp_oracle::kFIZ,
        fp_oracle::rounding(1),
        fp_oracle::rounding(3) | fp_oracle::kFZ | fp_oracle::kFZ16,
    };
    const Format formats[] = {Format::Half, Format::Single, Format::Double, Format::BFloat16};
    constexpr size_t kThreads = sizeof(controls) / sizeof(controls[0]);
    constexpr int kCases = 3000;

    // Expected results, computed before the threads start.
    std::vector<std::vector<Case>> cases(kThreads);
    std::mt19937_64 rng(0x5EED);
    size_t modeDependent = 0;
    for (size_t t = 0; t < kThreads; ++t)
        for (int i = 0; i < kCases; ++i) {
            const Format f = formats[rng() % 4];
            const uint8_t code = static_cast<uint8_t>((f == Format::BFloat16 ? 22 : 17) + (i % 3 == 0 ? rng() % 5 : 0));
            const uint64_t a = fp_oracle::randomValue(rng, f, 0), b = fp_oracle::randomValue(rng, f, a);
            const uint64_t want = fp_oracle::expected(code, f, a, b, controls[t]);
            modeDependent += want != fp_oracle::expected(code, f, a, b, controls[(t + 1) % kThreads]);
            cases[t].push_back({code, static_cast<uint8_t>(fp_oracle::bytesOf(f)), a, b, want});
        }
    ASSERT_GT(modeDependent, size_t(kThreads * kCases / 10)); // a thread in the wrong mode shows

    std::atomic<size_t> ready{0};
    std::vector<size_t> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int round = 0; round < 3; ++round)
                for (const Case& c : cases[t]) {
                    uint8_t memory[8], operand[8];
                    std::memcpy(memory, &c.memory, 8);
                    std::memcpy(operand, &c.operand, 8);
                    // The upper half of the control value is the thread's number: ignored.
                    far_atomic::far_atomic_request_t request(c.code, false, false, operand, c.size,
                                                             (uint64_t(t + 1) << 40) | controls[t]);
                    request.perform(memory);
                    uint64_t got = 0;
                    std::memcpy(&got, memory, c.size);
                    if (request.get_result() != pv::Tx_Result::OK || got != c.want)
                        ++wrong[t];
                }
        });
    for (auto& th : threads)
        th.join();
    for (size_t t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0u) << "thread " << t << " control 0x" << std::hex << controls[t];
}

} // namespace
