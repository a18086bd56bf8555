// TICKS machine-timer interrupts, each PERIOD cycles after the last, waited for in wfi.
#include "board.h"

#define PERIOD 5000
#define TICKS 8

static volatile uint64_t count, causes[TICKS], returns[TICKS];
extern char wfi_return[];

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    uint64_t i = count;
    causes[i] = read_csr(mcause);
    returns[i] = read_csr(mepc);
    // All ones puts the deadline out of reach and drops the timer's pending level; otherwise the
    // interrupt would be taken again right after the return.
    write64(MTIMECMP(0), ~0ull);
    count = i + 1;
}

static void __attribute__((noinline)) sleep_once(void)
{
    // An interrupt that ends the wfi leaves mepc at this label; noinline keeps inlining from
    // duplicating the global symbol.
    __asm__ volatile(".globl wfi_return\n wfi\nwfi_return:\n");
}

int main(void)
{
    uart_enable();
    write_csr(mtvec, (uintptr_t)on_trap);
    set_csr(mie, 1u << 7);
    set_csr(mstatus, 1u << 3);
    uint64_t start = read64(MTIME);
    for (uint64_t k = 0; k < TICKS; ++k) {
        // Deadlines count from start, so handler delays don't add up: 5000 for k = 0, 40000 for k
        // = 7.
        write64(MTIMECMP(0), start + (k + 1) * PERIOD);
        while (count == k)
            sleep_once();
    }
    uint64_t elapsed = read64(MTIME) - start;
    printf("ticks %d\n", (int)count);
    for (int i = 0; i < TICKS; ++i)
        printf("mcause %llx after-wfi %d\n", (unsigned long long)causes[i], returns[i] == (uintptr_t)wfi_return);
    printf("elapsed %llu\n", (unsigned long long)elapsed);
    return 0;
}
