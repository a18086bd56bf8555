// The F and D rules a program sees, over the register patterns of float_pool.h: single-precision
// operands NaN-boxed and not (a register whose upper 32 bits are not all ones reads as the
// canonical NaN), signalling and quiet NaNs, zeros of both signs, infinities, subnormals. Each
// operation on each pair (or single operand, or triple for the fused multiply-add) prints one
// line: the operation, the operands' indexes, the 64-bit destination register (an x register for
// comparisons, classes and conversions to integers) and the flags it raised, all in hex.
#include "board.h"
#include "float_pool.h"

#include <string.h>

static double reg(uint64_t bits)
{
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

static uint64_t bits(double d)
{
    uint64_t b;
    memcpy(&b, &d, 8);
    return b;
}

static void clear_flags(void) { __asm__ volatile(CSR_INSN("fsflags zero")); }

static unsigned flags(void)
{
    unsigned f;
    __asm__ volatile(CSR_INSN("frflags %0") : "=r"(f));
    return f;
}

static void line(const char* op, unsigned i, unsigned j, unsigned k, uint64_t result)
{
    const unsigned f = flags();
    printf("%s %u %u %u %016llx %02x\n", op, i, j, k, (unsigned long long)result, f);
}

// Operations with a floating-point result from two floating-point operands.
#define BINARY(insn, pool, n)                                                                    \
    for (unsigned i = 0; i < n; ++i)                                                             \
        for (unsigned j = 0; j < n; ++j) {                                                       \
            double a = reg(pool[i]), b = reg(pool[j]), r;                                        \
            clear_flags();                                                                       \
            __asm__ volatile(insn " %0, %1, %2" : "=f"(r) : "f"(a), "f"(b));                     \
            line(insn, i, j, 0, bits(r));                                                        \
        }

// Comparisons: an x register from two floating-point operands.
#define COMPARE(insn, pool, n)                                                                   \
    for (unsigned i = 0; i < n; ++i)                                                             \
        for (unsigned j = 0; j < n; ++j) {                                                       \
            double a = reg(pool[i]), b = reg(pool[j]);                                           \
            uint64_t r;                                                                          \
            clear_flags();                                                                       \
            __asm__ volatile(insn " %0, %1, %2" : "=r"(r) : "f"(a), "f"(b));                     \
            line(insn, i, j, 0, r);                                                              \
        }

// One operand, the result in an f or an x register; suffix: more operands of the instruction.
#define ONE_TO_F(insn, suffix, i, a)                                                             \
    do {                                                                                         \
        double r_;                                                                               \
        clear_flags();                                                                           \
        __asm__ volatile(insn " %0, %1" suffix : "=f"(r_) : "f"(a));                             \
        line(insn, i, 0, 0, bits(r_));                                                           \
    } while (0)
#define ONE_TO_X(insn, suffix, i, a)                                                             \
    do {                                                                                         \
        uint64_t x_;                                                                             \
        clear_flags();                                                                           \
        __asm__ volatile(insn " %0, %1" suffix : "=r"(x_) : "f"(a));                             \
        line(insn, i, 0, 0, x_);                                                                 \
    } while (0)

int main(void)
{
    uart_enable();
    BINARY("fmin.s", singles, SINGLES)
    BINARY("fmax.s", singles, SINGLES)
    BINARY("fmin.d", doubles, DOUBLES)
    BINARY("fmax.d", doubles, DOUBLES)
    BINARY("fsgnj.s", singles, SINGLES)
    BINARY("fsgnjn.s", singles, SINGLES)
    BINARY("fsgnjx.s", singles, SINGLES)
    BINARY("fadd.s", singles, SINGLES)
    BINARY("fsub.s", singles, SINGLES)
    BINARY("fmul.s", singles, SINGLES)
    BINARY("fdiv.s", singles, SINGLES)
    COMPARE("feq.s", singles, SINGLES)
    COMPARE("flt.s", singles, SINGLES)
    COMPARE("fle.s", singles, SINGLES)
    for (unsigned i = 0; i < SINGLES; ++i) {
        const double a = reg(singles[i]);
        ONE_TO_F("fsqrt.s", "", i, a);
        ONE_TO_X("fclass.s", "", i, a);
        ONE_TO_F("fcvt.d.s", "", i, a);
        ONE_TO_X("fcvt.w.s", ", rtz", i, a);
        // Moves and stores take the low 32 bits as they are, boxed or not.
        ONE_TO_X("fmv.x.w", "", i, a);
        uint32_t stored = 0;
        clear_flags();
        __asm__ volatile("fsw %1, %0" : "=m"(stored) : "f"(a));
        line("fsw", i, 0, 0, stored);
    }
    // Fused multiply-add over a third operand from a few of the pool.
    for (unsigned i = 0; i < SINGLES; ++i)
        for (unsigned j = 0; j < SINGLES; j += MULTIPLIER_STEP)
            for (unsigned k = 0; k < ADDENDS; ++k) {
                const double a = reg(singles[i]), b = reg(singles[j]), c = reg(singles[addends[k]]);
                double r;
                clear_flags();
                __asm__ volatile("fmadd.s %0, %1, %2, %3" : "=f"(r) : "f"(a), "f"(b), "f"(c));
                line("fmadd.s", i, j, addends[k], bits(r));
            }
    // Single-precision results written from integer registers and from a double.
    for (unsigned i = 0; i < INTEGERS; ++i) {
        double r;
        clear_flags();
        __asm__ volatile("fmv.w.x %0, %1" : "=f"(r) : "r"(integers[i]));
        line("fmv.w.x", i, 0, 0, bits(r));
        clear_flags();
        __asm__ volatile("fcvt.s.l %0, %1" : "=f"(r) : "r"(integers[i]));
        line("fcvt.s.l", i, 0, 0, bits(r));
    }
    for (unsigned i = 0; i < DOUBLES; ++i) {
        const double a = reg(doubles[i]);
        double r;
        clear_flags();
        __asm__ volatile("fcvt.s.d %0, %1" : "=f"(r) : "f"(a));
        line("fcvt.s.d", i, 0, 0, bits(r));
    }
    // A loaded single is boxed.
    for (unsigned i = 0; i < SINGLES; ++i) {
        const uint32_t word = (uint32_t)singles[i];
        double r;
        clear_flags();
        __asm__ volatile("flw %0, %1" : "=f"(r) : "m"(word));
        line("flw", i, 0, 0, bits(r));
    }
    printf("done\n");
    return 0;
}
