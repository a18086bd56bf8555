// HARTS harts on one machine clock: hart 0 runs a while, then starts the others one by one, each
// reading mtime as it starts; hart 1 then sets hart 0's timer AHEAD ticks past its own reading of
// mtime, and hart 0 waits in wfi for it. Prints a verdict per check and ends with 0 when all hold:
// every hart starts at or after the reading hart 0 made just before its start request, within
// BOUND ticks, and hart 0 wakes at or after the comparison value hart 1 wrote, within BOUND.
// Linked with its own entry (secondary_entry.h); prints through semihosting, so the same source
// runs on QEMU's virt board (BOARD_VIRT), whose harts all start at once and wait for their turn.
#define SEMIHOSTED_OUTPUT
#include "board.h"

#ifndef HARTS
#define HARTS 2
#endif
#ifndef AHEAD
#define AHEAD 50000
#endif
#ifndef BOUND
#define BOUND 1000
#endif

#define ENTRY_STACKS HARTS
#include "secondary_entry.h"

volatile uint64_t requested[HARTS], started[HARTS], comparison;
volatile int go[HARTS], up[HARTS], armed;

static const char* verdict(uint64_t later, uint64_t earlier)
{
    return later >= earlier && later - earlier < BOUND ? "yes" : "no";
}

void secondary(unsigned long c)
{
    write32(MSIP(c), 0);
    while (!go[c])
        ;
    started[c] = read64(MTIME);
    up[c] = 1;
    if (c == 1) {
        while (!up[HARTS - 1])
            ;
        comparison = read64(MTIME) + AHEAD;
        write64(MTIMECMP(0), comparison);
        armed = 1;
    }
}

int main(void)
{
    write64(MTIMECMP(0), ~0ull);
    // Long enough that clocks counted from each hart's own start would differ by far more than
    // BOUND.
    for (volatile uint32_t i = 0; i < 100000; ++i)
        ;
    for (int c = 1; c < HARTS; ++c) {
        requested[c] = read64(MTIME);
        go[c] = 1;
        write32(MSIP(c), 1);
        while (!up[c])
            ;
    }
    while (!armed)
        ;
    // The timer alone wakes wfi (mstatus.MIE stays clear: no trap is taken).
    set_csr(mie, 1u << 7);
    while (read64(MTIME) < comparison)
        __asm__ volatile("wfi");
    const uint64_t woke = read64(MTIME);
    write64(MTIMECMP(0), ~0ull);
    int wrong = 0;
    printf("harts %d\n", HARTS);
    for (int c = 1; c < HARTS; ++c) {
        const char* v = verdict(started[c], requested[c]);
        wrong += v[0] == 'n';
        printf("hart %d starts on hart 0's clock: %s\n", c, v);
    }
    const char* v = verdict(woke, comparison);
    wrong += v[0] == 'n';
    printf("hart 0 wakes at the comparison value hart 1 set: %s\n", v);
    if (wrong)
        for (int c = 1; c < HARTS; ++c)
            printf("hart %d requested %llu started %llu; comparison %llu woke %llu\n", c,
                   (unsigned long long)requested[c], (unsigned long long)started[c],
                   (unsigned long long)comparison, (unsigned long long)woke);
    return wrong != 0;
}
