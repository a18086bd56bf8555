// The far-atomic floating-point executor against the host unit: every code, width, rounding mode
// and flush setting on operands of every class, a million random pairs per format, every 16-bit
// first operand, the edge cases of its contract, and the dispatch onto the library's operations.
#include "fp_atomic_oracle.h"

#include "cache/far_atomic/far_atomic_fp_executor.h"
#include "fp/vfp_general.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

using far_atomic::fp_impl_instance;
using fp_oracle::Format;

constexpr Format kFormats[] = {Format::Half, Format::Single, Format::Double, Format::BFloat16};

// Codes of a format: 17 to 21, or 22 to 26 for bfloat16.
uint8_t firstCode(Format f) { return f == Format::BFloat16 ? 22 : 17; }

bool execute(uint8_t code, Format f, uint64_t a, uint64_t b, uint32_t control, uint64_t& result)
{
    const auto op = static_cast<far_atomic::far_atomic_op_t>(code);
    switch (fp_oracle::bytesOf(f)) {
    case 2: {
        uint16_t r = 0;
        const bool done = fp_impl_instance.execute16(r, op, uint16_t(a), uint16_t(b), control);
        result = r;
        return done;
    }
    case 4: {
        uint32_t r = 0;
        const bool done = fp_impl_instance.execute32(r, op, uint32_t(a), uint32_t(b), control);
        result = r;
        return done;
    }
    default: return fp_impl_instance.execute64(result, op, a, b, control);
    }
}

// Counts mismatches and keeps the first few for the failure message.
class Mismatches
{
public:
    void check(uint8_t code, Format f, uint64_t a, uint64_t b, uint32_t control)
    {
        ++checked_;
        uint64_t got = 0;
        const bool done = execute(code, f, a, b, control, got);
        const uint64_t want = fp_oracle::expected(code, f, a, b, control);
        if (done && got == want)
            return;
        if (++count_ <= 12)
            text_ << "\n  " << fp_oracle::nameOf(f) << " code " << int(code) << " control 0x" << std::hex << control
                  << " a 0x" << a << " b 0x" << b << ": got 0x" << got << (done ? "" : " (declined)") << " want 0x"
                  << want << std::dec;
    }
    void expectNone() const
    {
        EXPECT_GT(checked_, 0u);
        EXPECT_EQ(count_, 0u) << count_ << " of " << checked_ << " differ:" << text_.str();
    }

private:
    uint64_t checked_ = 0;
    uint64_t count_ = 0;
    std::ostringstream text_;
};

uint32_t bits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

TEST(FarAtomicFPExecutor, EdgeCasesOfItsContract)
{
    using namespace far_atomic;
    uint32_t r32 = 0xDEADBEEF;
    ASSERT_TRUE(fp_impl_instance.execute32(r32, atomic_impdef_17, 0x3F800000, 0x40000000, 0));
    EXPECT_EQ(r32, 0x40400000u); // 1 + 2 = 3

    uint16_t r16 = 0;
    ASSERT_TRUE(fp_impl_instance.execute16(r16, atomic_impdef_22, 0x3F80, 0x3F80, 0));
    EXPECT_EQ(r16, 0x4000u); // bfloat16 1 + 1 = 2

    const struct
    {
        uint8_t code;
        uint32_t a, b, control, want;
    } singles[] = {
        {20, 0x7FC00000, bits(5.0f), 0, bits(5.0f)}, // a quiet NaN in memory gives way to a number
        {20, bits(5.0f), 0x7FC00000, 0, bits(5.0f)},
        {21, 0xFFC00001, bits(-2.0f), 0, bits(-2.0f)},
        {18, 0x7FC00000, bits(5.0f), 0, 0x7FC00000},
        {20, 0x7F800001, bits(5.0f), 0, 0x7FC00000}, // a signalling NaN never gives way
        {20, 0x7FC00000, 0x7FC00000, 0, 0x7FC00000},
        {19, 0x00000000, 0x80000000, 0, 0x80000000}, // the minimum of the zeros is -0 ...
        {19, 0x80000000, 0x00000000, 0, 0x80000000},
        {18, 0x00000000, 0x80000000, 0, 0x00000000}, // ... and the maximum +0, in either order
        {18, 0x80000000, 0x00000000, 0, 0x00000000},
        {18, 0x00000001, 0x80000000, 1u << 24, 0x00000000}, // FZ: the subnormal counts as +0
        {18, 0x00000001, 0x80000000, 1u << 0, 0x00000000},  // FIZ does the same
        {18, 0x00000001, 0x80000000, 0, 0x00000001},
        {18, 0x00000001, 0x80000000, 1u << 19, 0x00000001}, // FZ16 is for half only
        {17, 0x3F800000, 0x33C00000, 3u << 22, 0x3F800000}, // 1 + 1.5 ulp/2: toward zero ...
        {17, 0x3F800000, 0x33C00000, 0, 0x3F800001},        // ... and to nearest
        {17, 0x3F800000, 0x33C00000, 2u << 22, 0x3F800000}, // toward minus infinity
        {17, 0x3F800000, 0x33C00000, 1u << 22, 0x3F800001}, // toward plus infinity
        // Trap enables (bits 8 to 12 and 15) change nothing: invalid, overflow, inexact.
        {18, 0x7F800001, bits(1.0f), 0x9F00, 0x7FC00000},
        {17, 0x7F7FFFFF, 0x7F7FFFFF, 0x9F00, 0x7F800000},
        {17, 0x3F800000, 0x33C00000, 0x9F00, 0x3F800001},
        {17, 0x7F800000, 0xFF800000, 0x9F00, 0x7FC00000},
    };
    for (const auto& c : singles) {
        uint32_t r = 0x12345678;
        ASSERT_TRUE(fp_impl_instance.execute32(r, far_atomic_op_t(c.code), c.a, c.b, c.control));
        EXPECT_EQ(r, c.want) << "code " << int(c.code) << " a 0x" << std::hex << c.a << " b 0x" << c.b
                             << " control 0x" << c.control;
    }

    // Every NaN a half operation answers is the default NaN, 0x7E00.
    for (uint16_t nan : {uint16_t(0x7C01), uint16_t(0xFE55), uint16_t(0x7E00)}) {
        ASSERT_TRUE(fp_impl_instance.execute16(r16, atomic_impdef_18, nan, 0x3C00, 0));
        EXPECT_EQ(r16, 0x7E00u);
        ASSERT_TRUE(fp_impl_instance.execute16(r16, atomic_impdef_17, 0x3C00, nan, 0));
        EXPECT_EQ(r16, 0x7E00u);
    }
    uint64_t r64 = 0;
    ASSERT_TRUE(fp_impl_instance.execute64(r64, atomic_impdef_17, 0x7FF0000000000001ull, 0, 0));
    EXPECT_EQ(r64, 0x7FF8000000000000ull);
}

TEST(FarAtomicFPExecutor, DeclinesWhatItHasNoOperationForAndLeavesTheResult)
{
    using namespace far_atomic;
    uint8_t r8 = 0xA5;
    uint16_t r16 = 0xA5A5;
    uint32_t r32 = 0xA5A5A5A5;
    uint64_t r64 = 0xA5A5A5A5A5A5A5A5ull;
    for (int code = 0; code < 256; ++code) {
        const auto op = far_atomic_op_t(code);
        EXPECT_FALSE(fp_impl_instance.execute8(r8, op, 0x3C, 0x3C, 0)) << code; // no 8-bit format
        const bool fp = code >= 17 && code <= 26;
        const bool notBFloat16 = code >= 17 && code <= 21;
        EXPECT_EQ(fp_impl_instance.execute16(r16, op, 0x7BFF, 0x0001, 0), fp) << code;
        r16 = 0xA5A5;
        EXPECT_EQ(fp_impl_instance.execute32(r32, op, 0x3F800000, 0x3F800000, 0), notBFloat16) << code;
        EXPECT_EQ(fp_impl_instance.execute64(r64, op, 0, 0, 0), notBFloat16) << code;
        if (!notBFloat16) {
            EXPECT_EQ(r32, 0xA5A5A5A5u) << code;
            EXPECT_EQ(r64, 0xA5A5A5A5A5A5A5A5ull) << code;
        }
        r32 = 0xA5A5A5A5;
        r64 = 0xA5A5A5A5A5A5A5A5ull;
    }
    EXPECT_EQ(r8, 0xA5);
}

TEST(FarAtomicFPExecutor, IsTheOneTheBusCallsFromBeforeMain)
{
    // Installed by a static initialiser: nothing in this test program names the installation.
    far_atomic::FarAtomicFPHook& hook = far_atomic::FarAtomicFPHook::instance();
    uint32_t r = 0;
    ASSERT_TRUE(hook.execute32(r, far_atomic::atomic_impdef_17, 0x3F800000, 0x3F800000, 0));
    EXPECT_EQ(r, 0x40000000u);
    uint8_t r8 = 0;
    EXPECT_FALSE(hook.execute8(r8, far_atomic::atomic_impdef_17, 1, 1, 0));
}

// Every pair of edge operands, in all four rounding modes with each of FZ, FIZ and FZ16 on and
// off, for every code of every format.
TEST(FarAtomicFPExecutor, EveryCodeModeAndFlushOnOperandsOfEveryClass)
{
    for (Format f : kFormats) {
        if (f == Format::Half && !fp_oracle::hostHasF16C())
            continue;
        Mismatches m;
        const std::vector<uint64_t> edges = fp_oracle::edgeValues(f);
        for (unsigned flags = 0; flags < 8; ++flags)
            for (unsigned mode = 0; mode < 4; ++mode) {
                const uint32_t control = fp_oracle::rounding(mode) | ((flags & 1) ? fp_oracle::kFZ : 0) |
                                         ((flags & 2) ? fp_oracle::kFIZ : 0) | ((flags & 4) ? fp_oracle::kFZ16 : 0);
                for (uint8_t code = firstCode(f); code < firstCode(f) + 5; ++code)
                    for (uint64_t a : edges)
                        for (uint64_t b : edges)
                            m.check(code, f, a, b, control);
            }
        SCOPED_TRACE(fp_oracle::nameOf(f));
        m.expectNone();
    }
}

// A million seeded random pairs per format, each with its own code and control value; the
// control's other bits (trap enables, AHP, EBF, NEP, the upper half) are random too.
void randomPairs(Format f, uint64_t seed)
{
    if (f == Format::Half && !fp_oracle::hostHasF16C())
        GTEST_SKIP() << "the host has no F16C";
    std::mt19937_64 rng(seed);
    Mismatches m;
    for (int i = 0; i < 1000000; ++i) {
        const uint64_t a = fp_oracle::randomValue(rng, f, 0);
        const uint64_t b = fp_oracle::randomValue(rng, f, a);
        const uint32_t control = static_cast<uint32_t>(rng());
        const uint8_t code = static_cast<uint8_t>(firstCode(f) + rng() % 5);
        m.check(code, f, (i & 1) ? b : a, (i & 1) ? a : b, control);
    }
    m.expectNone();
}

TEST(FarAtomicFPExecutor, MillionRandomHalfPairs) { randomPairs(Format::Half, 0x61A); }
TEST(FarAtomicFPExecutor, MillionRandomSinglePairs) { randomPairs(Format::Single, 0x61B); }
TEST(FarAtomicFPExecutor, MillionRandomDoublePairs) { randomPairs(Format::Double, 0x61C); }
TEST(FarAtomicFPExecutor, MillionRandomBFloat16Pairs) { randomPairs(Format::BFloat16, 0x61D); }

// Every 16-bit first operand against second operands of each class: sums in all four modes,
// maximum and minimum in one mode each; flushing on for every other pair.
void every16BitOperand(Format f, bool sums)
{
    if (f == Format::Half && !fp_oracle::hostHasF16C())
        GTEST_SKIP() << "the host has no F16C";
    const uint32_t flush = f == Format::Half ? fp_oracle::kFZ16 : fp_oracle::kFZ;
    std::vector<uint64_t> seconds;
    const std::vector<uint64_t> edges = fp_oracle::edgeValues(f);
    // Both zeros, then one sign of each other class in turn, and both 1.0 (cancellation).
    for (size_t i = 0; i < edges.size(); i += 2)
        seconds.push_back(edges[i + (i / 2 & 1)]);
    seconds.push_back(edges[1]);
    seconds.push_back(f == Format::Half ? 0xBC00 : 0xBF80);
    Mismatches m;
    // The pairs go in runs of one control value (each mode, then each flushing parity): the
    // executor loads its mode only when the control value changes, and that load cost more
    // than the operation.
    const unsigned modes = sums ? 4 : 1;
    for (unsigned mode = 0; mode < modes; ++mode)
        for (unsigned parity = 0; parity < 2; ++parity)
            for (uint32_t a = 0; a < 0x10000; ++a)
                for (size_t i = (a ^ parity) & 1; i < seconds.size(); i += 2) {
                    const uint32_t flushing = parity ? flush : 0;
                    if (sums) {
                        m.check(firstCode(f), f, a, seconds[i], fp_oracle::rounding(mode) | flushing);
                    } else {
                        for (uint8_t code = firstCode(f) + 1; code < firstCode(f) + 5; ++code)
                            m.check(code, f, a, seconds[i], fp_oracle::rounding(a >> 1) | flushing);
                    }
                }
    m.expectNone();
}

TEST(FarAtomicFPExecutor, EveryHalfOperandSummed) { every16BitOperand(Format::Half, true); }
TEST(FarAtomicFPExecutor, EveryHalfOperandInMaximaAndMinima) { every16BitOperand(Format::Half, false); }
TEST(FarAtomicFPExecutor, EveryBFloat16OperandSummed) { every16BitOperand(Format::BFloat16, true); }
TEST(FarAtomicFPExecutor, EveryBFloat16OperandInMaximaAndMinima) { every16BitOperand(Format::BFloat16, false); }

// The table of operations: each code reaches the library operation it names, in the mode that
// the library's own mode load gives the control value.
TEST(FarAtomicFPExecutor, DispatchesToTheLibrarysOperationsInTheLoadedMode)
{
    far_atomic::NullFPExceptionSink sink;
    kt::vfp::VFP_Context context(&sink, true, true, true);
    std::mt19937_64 rng(0x120);
    auto library = [&](uint8_t code, Format f, uint64_t a, uint64_t b, uint32_t control) -> uint64_t {
        context.load_standard_value(control);
        kt::vfp::VFP_Operations& ops = *context.current_ops;
        kt::vfp::VFP_General_Implementations& g = *context.general;
        const int variant = (code - 17) % 5 >= 3 ? 2 : 1;
        const bool isMax = (code - 17) % 5 == 1 || (code - 17) % 5 == 3;
        const bool isAdd = (code - 17) % 5 == 0;
        switch (f) {
        case Format::Half:
            return isAdd ? ops.add_half(a, b) : isMax ? g.max_half(a, b, variant, true) : g.min_half(a, b, variant, true);
        case Format::Single:
            return isAdd ? ops.add_single(a, b)
                         : isMax ? g.max_single(a, b, variant, true) : g.min_single(a, b, variant, true);
        case Format::Double:
            return isAdd ? ops.add_double(a, b)
                         : isMax ? g.max_double(a, b, variant, true) : g.min_double(a, b, variant, true);
        default: return isAdd ? ops.bf16_add(a, b) : isMax ? g.max_bf16(a, b, variant) : g.min_bf16(a, b, variant);
        }
    };
    for (Format f : kFormats)
        for (int i = 0; i < 20000; ++i) {
            const uint64_t a = fp_oracle::randomValue(rng, f, 0), b = fp_oracle::randomValue(rng, f, a);
            const uint32_t control = static_cast<uint32_t>(rng());
            const uint8_t code = static_cast<uint8_t>(firstCode(f) + rng() % 5);
            uint64_t got = 0;
            ASSERT_TRUE(execute(code, f, a, b, control, got));
            ASSERT_EQ(got, library(code, f, a, b, control))
                << fp_oracle::nameOf(f) << " code " << int(code) << std::hex << " a 0x" << a << " b 0x" << b
                << " control 0x" << control;
        }
}

} // namespace
