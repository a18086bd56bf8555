// Timer interrupts taken by a busy core (no wfi) while, with CORES 2, a second core computes all
// the while: each interrupt's handler reads mtime, and its lateness past the comparison value is
// printed, then the second core's rounds. A slice that ends only for the other core may end short
// of its quantum, but one that ends where the comparison comes true ends there exactly, so the
// lateness is the same with one core or two, and a run prints what the one before did.
#include "board.h"

#ifndef CORES
#define CORES 2
#endif
#define ENTRY_STACKS CORES
#include "secondary_entry.h"

#define TICKS 24

static volatile uint64_t count, late[TICKS], cmp;
static volatile uint32_t stop;
static volatile uint64_t rounds;

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    const uint64_t now = read64(MTIME);
    late[count] = now - cmp;
    write64(MTIMECMP(0), ~0ull);
    count = count + 1;
}

static uint32_t crc_step(uint32_t crc, uint32_t v)
{
    crc ^= v;
    for (int k = 0; k < 8; ++k)
        crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    return crc;
}

void secondary(unsigned long core)
{
    (void)core;
    uint32_t crc = 0;
    uint64_t n = 0;
    while (!stop) {
        crc = crc_step(crc, (uint32_t)n);
        ++n;
    }
    rounds = n ^ (crc & 1); // the work is kept
}

int main(void)
{
    uart_enable();
    write_csr(mtvec, (uintptr_t)on_trap);
    set_csr(mie, 1u << 7);
    set_csr(mstatus, 1u << 3);
#if CORES > 1
    write32(MSIP(1), 1);
#endif
    uint32_t crc = 0;
    for (uint64_t k = 0; k < TICKS; ++k) {
        // Comparison values that fall anywhere in a quantum, and so in its blocks.
        cmp = read64(MTIME) + 9000 + 1237 * k;
        write64(MTIMECMP(0), cmp);
        for (uint32_t v = 0; count == k; ++v)
            crc = crc_step(crc, v);
    }
    stop = 1;
    while (CORES > 1 && !rounds)
        ;
    for (int i = 0; i < TICKS; ++i)
        printf("late %llu\n", (unsigned long long)late[i]);
    printf("crc %08lx\n", (unsigned long)crc);
#if CORES > 1
    printf("rounds %llu\n", (unsigned long long)rounds);
#endif
    return 0;
}
