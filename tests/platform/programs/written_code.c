// A program that writes 64 MiB of code, as the loader of a large image or a JIT does, executes
// fence.i and runs it: 16 Mi loads, then a return, each instruction run once. What the emulator
// library translates of it fills its buffer of host code more than once over, where it gives up
// with the whole process unless the cores flush it first.
#include "board.h"

#ifdef BOARD_VIRT
#define CODE_AT 0x90000000UL
#else
#define CODE_AT 0x10000000UL
#endif
#define WORDS (16u << 20)

static inline void fence_i(void)
{
    __asm__ volatile(".option push\n.option arch, +zifencei\nfence.i\n.option pop" ::: "memory");
}

int main(void)
{
    uart_enable();
    volatile uint32_t* code = (volatile uint32_t*)CODE_AT;
    for (uint32_t i = 0; i < WORDS - 1; ++i)
        code[i] = 0x00813283u | ((i & 1) << 8); // ld t0, 8(sp) or ld t1, 8(sp)
    code[WORDS - 1] = 0x00008067u;               // ret
    fence_i();
    ((void (*)(void))CODE_AT)();
    printf("ran %u instructions of written code\n", WORDS);
    return 0;
}
