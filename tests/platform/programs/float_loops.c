// Single-precision results carried from one block to the next many times over, as the block-
// counting emulator runs them: a sum written by fadd.s and read as 64 bits by fsd in the next
// block must be NaN-boxed there, and a double moved into a register and read as a single in the
// next block is the canonical NaN; and a fused multiply-add of zero and infinity with a quiet NaN
// to add, run while mstatus.FS is clean, raises invalid. Prints the sum's bits and how often each
// rule was broken.
#include "board.h"

#ifndef ROUNDS
#define ROUNDS 200000
#endif

int main(void)
{
    uart_enable();
    static volatile uint64_t slot;
    uint64_t sum = 0, unboxed = 0, wrongNan = 0, missedInvalid = 0;
    const uint64_t one = 0xffffffff3f800000ull, two = 0x4000000000000000ull; // 1.0f boxed, 2.0 double
    __asm__ volatile(".option push\n.option norvc\n"
                     " fmv.d.x fs1, %[one]\n"
                     " fmv.w.x fs0, zero\n"
                     " li t1, %[rounds]\n"
                     "1: fadd.s fs0, fs0, fs1\n"
                     " j 2f\n"
                     "2: fsd fs0, 0(%[slot])\n"
                     " ld t0, 0(%[slot])\n"
                     " srli t0, t0, 32\n"
                     " addi t0, t0, 1\n"
                     " srli t0, t0, 32\n"
                     " xori t0, t0, 1\n"
                     " add %[unboxed], %[unboxed], t0\n"
                     " addi t1, t1, -1\n"
                     " bnez t1, 1b\n"
                     " fmv.x.d %[sum], fs0\n"
                     " li t1, %[rounds]\n"
                     "3: fmv.d.x fs2, %[two]\n"
                     " j 4f\n"
                     "4: fadd.s ft0, fs2, fs1\n"
                     " fmv.x.d t0, ft0\n"
                     " sub t0, t0, %[nan]\n"
                     " snez t0, t0\n"
                     " add %[wrong], %[wrong], t0\n"
                     " addi t1, t1, -1\n"
                     " bnez t1, 3b\n"
                     " fmv.d.x fs3, zero\n"
                     " li t0, -1\n"
                     " slli t0, t0, 52\n"
                     " fmv.d.x fs4, t0\n"
                     " fmv.d.x fs5, %[qnan]\n"
                     " li t1, %[rounds]\n"
                     " li t2, 0x6000\n"
                     " li t3, 0x4000\n"
                     "5: csrc mstatus, t2\n"
                     " csrs mstatus, t3\n"
                     " j 6f\n"
                     "6: fnmadd.d ft1, fs3, fs4, fs5\n"
                     " j 7f\n"
                     "7: frflags t0\n"
                     " fsflags zero\n"
                     " andi t0, t0, 16\n"
                     " seqz t0, t0\n"
                     " add %[missed], %[missed], t0\n"
                     " addi t1, t1, -1\n"
                     " bnez t1, 5b\n"
                     ".option pop"
                     : [sum] "=&r"(sum), [unboxed] "+r"(unboxed), [wrong] "+r"(wrongNan), [missed] "+r"(missedInvalid)
                     : [one] "r"(one), [two] "r"(two), [slot] "r"(&slot), [rounds] "i"(ROUNDS),
                       [nan] "r"(0xffffffff7fc00000ull), [qnan] "r"(0xfff8000000000001ull)
                     : "t0", "t1", "t2", "t3", "fs0", "fs1", "fs2", "fs3", "fs4", "fs5", "ft0", "ft1", "memory");
    printf("sum %016llx unboxed %llu wrong-nan %llu missed-invalid %llu\n", (unsigned long long)sum,
           (unsigned long long)unboxed, (unsigned long long)wrongNan, (unsigned long long)missedInvalid);
    return 0;
}
