// Code one core writes and another runs after fence.i. Core 0 calls a function, then over and
// over core 1 rewrites its first instruction to return the round's number and core 0, once told,
// executes fence.i and calls it again. Core 0 prints each round whose call returned another value
// and the count of such rounds.
// Linked with its own entry: core 0 goes to the C library's start, core 1 to a stack of its own.
#include "board.h"

#define ROUNDS 40

#define ENTRY_STACKS 2
#include "secondary_entry.h"
volatile uint32_t turn;

// li a0, 1; ret, the li rewritten by core 1.
__attribute__((noinline, naked, aligned(64))) int rewritten(void)
{
    __asm__ volatile(".option push\n.option norvc\nli a0, 1\nret\n.option pop");
}

static inline void fence_i(void)
{
    __asm__ volatile(".option push\n.option arch, +zifencei\nfence.i\n.option pop" ::: "memory");
}

void secondary(unsigned long core)
{
    if (core != 1)
        return;
    for (uint32_t k = 2; k < ROUNDS; ++k) {
        while (turn != 2 * k - 3)
            ;
        *(volatile uint32_t*)rewritten = 0x00000513u | (k << 20); // li a0, k
        __asm__ volatile("fence w,w" ::: "memory");
        turn = 2 * k - 2;
    }
}

int main(void)
{
    uart_enable();
    int got[ROUNDS] = {0};
    got[1] = rewritten();
    turn = 1;
    write32(MSIP(1), 1);
    for (uint32_t k = 2; k < ROUNDS; ++k) {
        while (turn != 2 * k - 2)
            ;
        fence_i();
        got[k] = rewritten();
        turn = 2 * k - 1;
    }
    unsigned stale = 0;
    for (uint32_t k = 1; k < ROUNDS; ++k)
        if (got[k] != (int)k) {
            printf("round %u ran %d\n", (unsigned)k, got[k]);
            ++stale;
        }
    printf("stale rounds %u\n", stale);
    return 0;
}
