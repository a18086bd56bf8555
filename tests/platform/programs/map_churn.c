// A window whose memory changes under running cores. The board serves WINDOW from one of two
// memories and hands it to the other at every write to SWITCH; GEN reads how many switches there
// have been (even: the first memory). Core 0 switches ROUNDS times; between switches it checks
// that the window shows what it last wrote into the memory now mapped (a marker word and a small
// function it calls), then writes both anew. The other cores each write their share of the slots
// at SLOTS once, every store tagged with the slot and with the switch count read before it, and
// read it back; a store with the same count before and after it must land in that count's memory
// and read back as written. Each slot's count before and after go to the table at GENS (DRAM) for
// the board to check where every store landed. It prints "churn ROUNDS stale N code N" and exits
// with the number of faults seen.
#include "board.h"

#ifndef CORES
#define CORES 2
#endif
#ifndef ROUNDS
#define ROUNDS 2000
#endif
#define WINDOW 0x40000000UL
#define MARK (WINDOW + 0x0)
#define CODE (WINDOW + 0x1000)
#define SLOTS (WINDOW + 0x8000)
#define NSLOTS 4096
#define SWITCH 0x9c0a0108UL
#define GEN 0x9c0a0100UL
#define GENS ((volatile uint64_t*)0x100000UL) // two words a slot: the count before and after

#define ENTRY_STACKS CORES
#include "secondary_entry.h"

static volatile uint64_t started, finished, faults, code_faults;

static void fence(void) { __asm__ volatile("fence rw,rw" ::: "memory"); }
static void fence_i(void) { __asm__ volatile(".option push\n.option arch, +zifencei\nfence.i\n.option pop" ::: "memory"); }

static void switcher(void)
{
    uint64_t mark[2] = {0, 0};
    long code[2] = {-1, -1};
    for (uint64_t g = 0; g < ROUNDS; ++g) {
        const unsigned m = g & 1;
        if (read64(GEN) != g)
            faults = faults + 1;
        if (read64(MARK) != mark[m])
            faults = faults + 1;
        if (code[m] >= 0) {
            const long got = ((long (*)(void))CODE)();
            if (got != code[m])
                code_faults = code_faults + 1;
        }
        mark[m] = (g << 8) | 0x5A;
        write64(MARK, mark[m]);
        code[m] = (long)(g & 0x7FF);
        write32(CODE, 0x00000513u | ((uint32_t)code[m] << 20)); // addi a0, zero, value
        write32(CODE + 4, 0x00008067u);                          // ret
        fence_i();
        fence();
        write64(SWITCH, 1);
        // Work between switches, about as long as the writers take for a slot each.
        for (volatile int i = 0; i < 100; ++i)
            ;
    }
}

static void writer(unsigned c)
{
    for (uint64_t k = c - 1; k < NSLOTS; k += CORES - 1) {
        volatile uint64_t* slot = (volatile uint64_t*)(SLOTS + 8 * k);
        const uint64_t before = read64(GEN);
        const uint64_t v = (k << 32) | (before << 4) | c;
        *slot = v;
        const uint64_t back = *slot;
        const uint64_t after = read64(GEN);
        if (before == after && back != v)
            faults = faults + 1;
        GENS[2 * k] = before;
        GENS[2 * k + 1] = after;
        // Work between stores, so that the stores spread over the switches.
        for (volatile int i = 0; i < 40; ++i)
            ;
    }
}

void secondary(unsigned long c)
{
    write32(MSIP(c), 0);
    if (c >= CORES)
        return;
    __asm__ volatile("amoadd.d zero, %1, (%0)" ::"r"(&started), "r"(1ull) : "memory");
    while (started != CORES - 1)
        ;
    writer((unsigned)c);
    __asm__ volatile("amoadd.d zero, %1, (%0)" ::"r"(&finished), "r"(1ull) : "memory");
}

int main(void)
{
    uart_enable();
    for (unsigned c = 1; c < CORES; ++c)
        write32(MSIP(c), 1);
    while (started != CORES - 1)
        ;
    switcher();
    while (finished != CORES - 1)
        ;
    fence();
    printf("churn %lu stale %lu code %lu\n", (unsigned long)ROUNDS, (unsigned long)faults,
           (unsigned long)code_faults);
    return (int)(faults + code_faults);
}
