// Host threads issuing floating-point far atomics at once, each under its own control value, and
// beside them a thread computing with a library context of its own: each thread gets the results
// (and flags) of its own mode. Run under ThreadSanitizer too (no SystemC kernel here).
#include "fp_atomic_oracle.h"

#include "bus/far_atomic_request.h"
#include "fp/vfp_context.h"
#include "fp/vfp_exception_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include <xmmintrin.h>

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

// The host unit's single-precision sum and flags (as the library's cumulative bits) under one
// rounding mode of the library's numbering.
std::pair<uint32_t, uint32_t> hostSum(uint32_t a, uint32_t b, unsigned mode)
{
    static const unsigned rc[4] = {0, 2, 1, 3}; // the host swaps the two directed modes
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80u | (rc[mode] << 13));
    float x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    // The compiler sees no mode in an add: kept as an instruction of its own between the mode's
    // set and the flags' read, it is neither folded nor moved out of the mode it is to run in.
    __m128 sum = _mm_set_ss(x);
    const __m128 addend = _mm_set_ss(y);
    asm volatile("addss %1, %0" : "+x"(sum) : "x"(addend));
    const float r = _mm_cvtss_f32(sum);
    const unsigned m = _mm_getcsr();
    _mm_setcsr(saved);
    uint32_t flags = 0;
    if (m & 0x01) flags |= kt::vfp::FLAG_IOC;
    if (m & 0x08) flags |= kt::vfp::FLAG_OFC;
    if (m & 0x10) flags |= kt::vfp::FLAG_UFC;
    if (m & 0x20) flags |= kt::vfp::FLAG_IXC;
    uint32_t bits;
    std::memcpy(&bits, &r, 4);
    return {bits, flags};
}

struct FlagSink : kt::vfp::VFP_ExceptionSink
{
    uint32_t flags = 0;
    void set_result_flags(uint32_t) override {}
    void raise(uint32_t cumulative, uint32_t) override { flags |= cumulative; }
    void report(uint32_t) override {}
    bool before_compare_result() override { return false; }
    bool override_conversion_result() override { return false; }
    bool override_compare_result() override { return false; }
};

// One thread runs far atomics whose rounding mode changes at every call while another computes
// sums in a context of its own under one fixed mode: the second keeps its own rounding and its
// own flags (overflow and inexact included), and the first its results.
TEST(FarAtomicFPStressTest, ALibraryUserBesideTheExecutorKeepsItsOwnModeAndFlags)
{
    constexpr int kCases = 20000;
    constexpr unsigned kUserMode = 2; // towards minus infinity
    std::mt19937_64 rng(0xF1A6);
    // Normal operands, a third of them near the largest finite value so that sums overflow.
    auto operand = [&] {
        const uint32_t sign = uint32_t(rng() & 1) << 31;
        const uint32_t exponent = rng() % 3 == 0 ? 253 + uint32_t(rng() % 2) : 1 + uint32_t(rng() % 254);
        return sign | exponent << 23 | uint32_t(rng() & 0x7FFFFF);
    };
    struct Sum
    {
        uint32_t a, b, result, flags;
    };
    std::vector<Sum> user(kCases);
    std::vector<Case> atomics(kCases);
    size_t overflows = 0, modeDependent = 0;
    for (int i = 0; i < kCases; ++i) {
        const uint32_t a = operand(), b = operand();
        const auto [result, flags] = hostSum(a, b, kUserMode);
        overflows += (flags & kt::vfp::FLAG_OFC) != 0;
        modeDependent += result != hostSum(a, b, 0).first;
        user[i] = {a, b, result, flags};
        const uint32_t x = operand(), y = operand();
        atomics[i] = {17, 4, x, y, fp_oracle::expected(17, Format::Single, x, y, fp_oracle::rounding(unsigned(i)))};
    }
    ASSERT_GT(overflows, size_t(kCases / 100));
    ASSERT_GT(modeDependent, size_t(kCases / 4));

    std::atomic<int> ready{0};
    size_t userWrong = 0, atomicWrong = 0;
    auto start = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
    };
    std::thread libraryUser([&] {
        FlagSink sink;
        kt::vfp::VFP_Context context(&sink, true, true, true);
        context.load_fpcr(fp_oracle::rounding(kUserMode), false, false);
        start();
        for (int round = 0; round < 3; ++round)
            for (const Sum& s : user) {
                sink.flags = 0;
                const uint32_t got = context.current_ops->add_single(s.a, s.b);
                userWrong += got != s.result || sink.flags != s.flags;
            }
    });
    std::thread atomicUser([&] {
        start();
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < kCases; ++i) {
                const Case& c = atomics[i];
                uint8_t memory[4], addend[4];
                std::memcpy(memory, &c.memory, 4);
                std::memcpy(addend, &c.operand, 4);
                far_atomic::far_atomic_request_t request(c.code, false, false, addend, 4, fp_oracle::rounding(unsigned(i)));
                request.perform(memory);
                uint32_t got = 0;
                std::memcpy(&got, memory, 4);
                atomicWrong += request.get_result() != pv::Tx_Result::OK || got != c.want;
            }
    });
    libraryUser.join();
    atomicUser.join();
    EXPECT_EQ(userWrong, 0u);
    EXPECT_EQ(atomicWrong, 0u);
}

// A far atomic issued from a thread-local destructor that runs after the executor's own state of
// the thread is gone (it was made later, so it goes first) still gets its mode's result.
TEST(FarAtomicFPStressTest, AFarAtomicWhileTheThreadEndsStillComputesInItsMode)
{
    const uint32_t one = 0x3F800000, tiny = 0x33800000; // 1 and 2^-24: the sum rounds by mode
    const uint32_t up = fp_oracle::rounding(1);
    const uint64_t want = fp_oracle::expected(17, Format::Single, one, tiny, up);
    ASSERT_NE(want, fp_oracle::expected(17, Format::Single, one, tiny, fp_oracle::rounding(0)));
    struct AtExit
    {
        uint32_t* result = nullptr;
        ~AtExit()
        {
            uint8_t memory[4], addend[4];
            std::memcpy(memory, &one_, 4);
            std::memcpy(addend, &tiny_, 4);
            far_atomic::far_atomic_request_t request(17, false, false, addend, 4, fp_oracle::rounding(1));
            request.perform(memory);
            std::memcpy(result, memory, 4);
        }
        uint32_t one_ = 0x3F800000, tiny_ = 0x33800000;
    };
    uint32_t during = 0, atExit = 0;
    std::thread([&] {
        thread_local AtExit last;
        last.result = &atExit;
        uint8_t memory[4], addend[4];
        std::memcpy(memory, &one, 4);
        std::memcpy(addend, &tiny, 4);
        far_atomic::far_atomic_request_t request(17, false, false, addend, 4, up);
        request.perform(memory);
        std::memcpy(&during, memory, 4);
    }).join();
    EXPECT_EQ(during, want);
    EXPECT_EQ(atExit, want);
}

} // namespace
