// Code a program rewrites as it runs, each change made code by fence.i, as a code loader or a JIT
// in the guest does: a function in .text patched 198 times to return another value, then a small
// function beside a counter in .text rewritten round after round, the counter counted. The
// emulator library gives up with the whole process once what it translated fills its buffer,
// which this program reaches after some 365,000 rounds unless the cores flush it first.
// Prints a line every 100,000 rounds, then the calls that returned another value than written
// and the counter; the same on every board that runs the code as written.
#include "board.h"

#ifndef ROUNDS
#define ROUNDS 400000
#endif

static inline void fence_i(void)
{
    __asm__ volatile(".option push\n.option arch, +zifencei\nfence.i\n.option pop" ::: "memory");
}

__attribute__((noinline, naked, aligned(64))) long patched(void)
{
    __asm__ volatile(".option push\n.option norvc\nli a0, 1\nret\nnop\nnop\n.option pop");
}

// A counter and a function of two words after it, in the code.
struct near
{
    volatile uint64_t counter;
    uint32_t code[4];
};
__asm__(".pushsection .text.near,\"ax\",@progbits\n.balign 64\n.globl near_code\nnear_code:\n.dword 0\n"
        ".word 0x00000513, 0x00008067, 0x13, 0x13\n.popsection");
extern struct near near_code;

static uint32_t li_a0(long v) { return 0x00000513u | ((uint32_t)(v & 0x7FF) << 20); }
#define RET 0x00008067u

int main(void)
{
    uart_enable();
    volatile uint32_t* p = (volatile uint32_t*)(uintptr_t)patched;
    long wrong = 0;
    for (long i = 0; i < 198; ++i) {
        p[0] = li_a0(i);
        p[1] = RET;
        fence_i();
        if (patched() != i)
            ++wrong;
    }
    long (*tiny)(void) = (long (*)(void))(uintptr_t)near_code.code;
    volatile uint32_t* code = near_code.code;
    for (long r = 0; r < ROUNDS; ++r) {
        near_code.counter++;
        code[0] = li_a0(r);
        code[1] = RET;
        fence_i();
        if (tiny() != (r & 0x7FF))
            ++wrong;
        if (r % 100000 == 0)
            printf("round %ld\n", r);
    }
    printf("done wrong %ld counter %llu\n", wrong, (unsigned long long)near_code.counter);
    return 0;
}
