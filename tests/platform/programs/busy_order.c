// Busy cores in the order the simulation runs them: each of CORES cores computes in rounds of a
// length of its own and, after every round, notes its number and its mtime (the time CSR) in one
// log shared by all, taking the log's next place with an atomic add. The log's order is the order
// in which the cores' slices ran, at the instruction; core 1 also takes timer interrupts, noted
// where its handler runs, and core 2 reads mtime through its device register now and then. Core
// 0 reads the board's generic counter now and then, which counts the simulation's own time, not
// a core's: the sum of what it read shows at which simulated time each of those reads was made.
// Core 0 prints the log as runs of one core's notes, with each core's instruction count at its end.
#include "board.h"

#ifndef CORES
#define CORES 2
#endif
#define ENTRY_STACKS CORES
#include "secondary_entry.h"

#include <stdio.h>

#define NOTES 3000
#define CNTCR 0xAA430000UL
#define CNTCV 0xAA800000UL
#define TIMER_MARK (1ull << 59)
#define DEVICE_MARK (1ull << 58)
#define TIME_MASK ((1ull << 58) - 1)

static volatile uint64_t notes[NOTES];
static volatile uint64_t next;
static volatile uint64_t instructions[CORES];
static volatile uint32_t sums[CORES];
static volatile uint32_t finished;
static volatile uint32_t go;
static volatile uint64_t cmp;
static uint64_t counted;

static uint64_t take(void)
{
    uint64_t place;
    __asm__ volatile("amoadd.d %0, %2, (%1)" : "=r"(place) : "r"(&next), "r"(1ul) : "memory");
    return place;
}

static void __attribute__((interrupt("machine"), aligned(4))) on_timer(void)
{
    const uint64_t now = read_csr(time);
    const uint64_t place = take();
    if (place < NOTES)
        notes[place] = (1ull << 60) | TIMER_MARK | now;
    cmp = now + 7919;
    write64(MTIMECMP(1), place < NOTES ? cmp : ~0ull);
}

static uint32_t crc_step(uint32_t crc, uint32_t v)
{
    crc ^= v;
    for (int k = 0; k < 8; ++k)
        crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    return crc;
}

static void work(unsigned long core)
{
    const uint32_t length = 40 + 23 * (uint32_t)core;
    uint32_t crc = (uint32_t)core;
    for (uint32_t round = 0;; ++round) {
        for (uint32_t v = 0; v < length; ++v)
            crc = crc_step(crc, v + round);
        const uint64_t place = take();
        if (place >= NOTES)
            break;
        uint64_t note = ((uint64_t)core << 60) | read_csr(time);
        if (core == 2 && round % 8 == 0)
            note = ((uint64_t)core << 60) | DEVICE_MARK | read64(MTIME);
        if (core == 0 && round % 16 == 0)
            counted = counted * 31 + read64(CNTCV);
        notes[place] = note;
    }
    instructions[core] = read_csr(minstret);
    sums[core] = crc;
    __asm__ volatile("amoadd.w zero, %1, (%0)" ::"r"(&finished), "r"(1) : "memory");
}

void secondary(unsigned long core)
{
    while (go != 1)
        ;
    if (core == 1) {
        write_csr(mtvec, (uintptr_t)on_timer);
        set_csr(mie, 1u << 7);
        set_csr(mstatus, 1u << 3);
        cmp = read_csr(time) + 5003;
        write64(MTIMECMP(1), cmp);
    }
    work(core);
}

int main(void)
{
    uart_enable();
    write32(CNTCR, 1);
    go = 1;
    for (unsigned c = 1; c < CORES; ++c)
        write32(MSIP(c), 1);
    work(0);
    while (finished < CORES)
        ;
    for (uint32_t i = 0; i < NOTES;) {
        const uint64_t core = notes[i] >> 60;
        uint32_t j = i, timers = 0, devices = 0;
        for (; j < NOTES && notes[j] >> 60 == core; ++j) {
            timers += (notes[j] & TIMER_MARK) != 0;
            devices += (notes[j] & DEVICE_MARK) != 0;
        }
        printf("core %u notes %u from %llu to %llu timer %u device %u\n", (unsigned)core, j - i,
               (unsigned long long)(notes[i] & TIME_MASK), (unsigned long long)(notes[j - 1] & TIME_MASK), timers,
               devices);
        i = j;
    }
    for (unsigned c = 0; c < CORES; ++c)
        printf("core %u instructions %llu crc %08lx\n", c, (unsigned long long)instructions[c], (unsigned long)sums[c]);
    printf("core 0 counter %016llx\n", (unsigned long long)counted);
    return 0;
}
