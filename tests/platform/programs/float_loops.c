// Single-precision results carried from one block to the next many times over, as the block-
// counting emulator runs them: a sum written by fadd.s and read as 64 bits by fsd in the next
// block must be NaN-boxed there, and a double moved into a register and read as a single in the
// next block is the canonical NaN. Prints the sum's bits and how often either rule was broken.
#include "board.h"

#ifndef ROUNDS
#define ROUNDS 200000
#endif

int main(void)
{
    uart_enable();
    static volatile uint64_t slot;
    uint64_t sum = 0, unboxed = 0, wrongNan = 0;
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
                     ".option pop"
                     : [sum] "=&r"(sum), [unboxed] "+r"(unboxed), [wrong] "+r"(wrongNan)
                     : [one] "r"(one), [two] "r"(two), [slot] "r"(&slot), [rounds] "i"(ROUNDS),
                       [nan] "r"(0xffffffff7fc00000ull)
                     : "t0", "t1", "fs0", "fs1", "fs2", "ft0", "memory");
    printf("sum %016llx unboxed %llu wrong-nan %llu\n", (unsigned long long)sum, (unsigned long long)unboxed,
           (unsigned long long)wrongNan);
    return 0;
}
