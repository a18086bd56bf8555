// A reboot while every core is busy on shared memory. At the first start core 0 starts cores 1
// to 3 through their software-interrupt registers; they take a reservation and then count with
// atomics while core 0 asks the board for a reboot. Started again, core 0 prints the cores'
// software-interrupt registers and what they did before it started them (nothing: the reset
// took their start requests), tries a store-conditional on the word reserved before the reset
// (it must fail), then starts them again: all four count a shared word with lr/sc loops and the
// total is exact. Then a shutdown.
// Linked with its own entry: core 0 goes to the C library's start, the other cores to their own
// stacks (each core finds its number in a0).
#include "board.h"

#define SYS_CFGCTRL 0x9C0100A4UL
#define MARK 0x7F000UL // memory the program does not load: it keeps its value over the reboot
#define RESERVED ((volatile uint64_t*)0x7E000UL)
#define REBOOTED 0x5EB00700u
#define CORES 4
#define COUNTS 2000

#define ENTRY_STACKS CORES
#include "secondary_entry.h"
volatile uint64_t started;
volatile uint64_t finished;
volatile uint64_t counter;
volatile uint64_t stale[CORES];

static void add(volatile uint64_t* p)
{
    __asm__ volatile("amoadd.d zero, %1, (%0)" ::"r"(p), "r"(1ull) : "memory");
}

static uint64_t store_conditional(volatile uint64_t* p, uint64_t v)
{
    uint64_t failed;
    __asm__ volatile("sc.d %0, %2, (%1)" : "=r"(failed) : "r"(p), "r"(v) : "memory");
    return failed;
}

static void count(void)
{
    for (int i = 0; i < COUNTS; ++i) {
        uint64_t v;
        __asm__ volatile("1: lr.d %0, (%1)\n addi %0, %0, 1\n sc.d %0, %0, (%1)\n bnez %0, 1b"
                         : "=&r"(v) : "r"(&counter) : "memory");
    }
}

void secondary(unsigned long c)
{
    add(&started);
    if (read32(MARK) != REBOOTED) {
        uint64_t v;
        __asm__ volatile("lr.d %0, (%1)" : "=r"(v) : "r"(RESERVED) : "memory");
        for (;;)
            add(&counter);
    }
    stale[c] = !store_conditional(RESERVED, 0x5c);
    count();
    add(&finished);
    for (;;)
        ;
}

int main(void)
{
    uart_enable();
    if (read32(MARK) != REBOOTED) {
        *RESERVED = 0x1111;
        uint64_t v;
        __asm__ volatile("lr.d %0, (%1)" : "=r"(v) : "r"(RESERVED) : "memory");
        for (unsigned c = 1; c < CORES; ++c)
            write32(MSIP(c), 1);
        while (started != CORES - 1 || counter < 3000)
            ;
        printf("boot\n");
        write32(MARK, REBOOTED);
        write32(SYS_CFGCTRL, 0xC0900000u); // start, write, function 9: reboot
        for (;;)
            ;
    }
    // Time enough for a core that started on its own to show it.
    for (volatile int i = 0; i < 20000; ++i)
        ;
    printf("rebooted msip %u %u %u started %u\n", (unsigned)read32(MSIP(1)), (unsigned)read32(MSIP(2)),
           (unsigned)read32(MSIP(3)), (unsigned)started);
    const int stale0 = !store_conditional(RESERVED, 0x5c);
    for (unsigned c = 1; c < CORES; ++c)
        write32(MSIP(c), 1);
    count();
    while (finished != CORES - 1)
        ;
    printf("stale reservations %d %d %d %d word %llx\n", stale0, (int)stale[1], (int)stale[2], (int)stale[3],
           (unsigned long long)*RESERVED);
    printf("counter %llu started %u\n", (unsigned long long)counter, (unsigned)started);
    write32(SYS_CFGCTRL, 0xC0800000u); // start, write, function 8: shutdown
    for (;;)
        ;
}
