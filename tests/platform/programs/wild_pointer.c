// A pointer running wild over the program's own code: round after round it writes words of
// custom and reserved opcodes (which trap as illegal instructions) at random places of a function
// of nops, executes fence.i and calls the function; the trap handler steps over each word that
// traps, and the function's nops come back after the call. Prints a line every 500 rounds and
// the traps taken; the same on every board that runs the code as written.
#include "board.h"

#ifndef ROUNDS
#define ROUNDS 2000
#endif
#define WORDS 1024

static uint32_t area[WORDS + 1] __attribute__((aligned(4096)));
static volatile uint64_t traps;

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    traps++;
    const uint64_t epc = read_csr(mepc);
    write_csr(mepc, epc + ((*(volatile uint16_t*)epc & 3) == 3 ? 4 : 2));
}

static inline void fence_i(void)
{
    __asm__ volatile(".option push\n.option arch, +zifencei\nfence.i\n.option pop" ::: "memory");
}

int main(void)
{
    uart_enable();
    write_csr(mtvec, (uintptr_t)on_trap);
    for (int i = 0; i < WORDS; ++i)
        area[i] = 0x00000013; // nop
    area[WORDS] = 0x00008067; // ret
    uint64_t x = 88172645463325252ull;
    for (long r = 0; r < ROUNDS; ++r) {
        for (int k = 0; k < 4; ++k) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            static const uint8_t opcodes[] = {0x0B, 0x2B, 0x5B, 0x7B, 0x1F, 0x3F, 0x77};
            area[(x >> 20) % WORDS] = ((uint32_t)x & ~0x7Fu) | opcodes[(x >> 40) % sizeof opcodes];
        }
        fence_i();
        ((void (*)(void))area)();
        for (int k = 0; k < WORDS; ++k)
            area[k] = 0x00000013;
        if (r % 500 == 0)
            printf("round %ld traps %llu\n", r, (unsigned long long)traps);
    }
    printf("done traps %llu\n", (unsigned long long)traps);
    return 0;
}
