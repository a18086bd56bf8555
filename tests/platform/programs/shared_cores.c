// Cores working on shared memory, each step checking itself: a counter guarded by an lr/sc
// spinlock and one guarded by an amoswap spinlock, counters every core adds to with AMOs (add,
// or, max, and the 32-bit forms), a ring one core fills and another drains with fences between
// data and index, a block one core writes and another checks, and lr/sc counting on a word
// beyond the program's image. Each line on UART0 is a step's result; the last is a checksum of
// them, and the exit code is 0 when every step gave what it should.
// Built with CORES=1 every step runs on core 0 alone (the ring filled and drained by turns), for
// the core on its own; built with SNOOPS the program first lets the interconnect snoop the
// cores' port. Linked with its own entry: core 0 goes to the C library's start, the other
// cores to stacks of their own, once core 0 starts them.
#include "board.h"

#ifndef CORES
#define CORES 4
#endif
#define ROUNDS 300
#define RING 16
#define ITEMS 1000
#define BLOCK 512
#ifndef FAR_ADDR
#define FAR_ADDR 0x7D000UL // memory the image does not load
#endif
#define FAR ((volatile uint64_t*)FAR_ADDR)

#define ENTRY_STACKS CORES
#include "secondary_entry.h"

volatile uint32_t lr_lock, swap_lock;
volatile uint64_t lr_guarded, swap_guarded;
volatile uint64_t added, ored, maxed;
volatile uint32_t added_w;
volatile uint64_t arrived, finished;
volatile uint64_t ring[RING];
volatile uint64_t head, tail;
volatile uint64_t consumed_sum, consumed_count, order_faults;
volatile uint32_t block[BLOCK];
volatile uint64_t block_ready, block_faults;

static void lr_acquire(volatile uint32_t* l)
{
    uint32_t t;
    __asm__ volatile("1: lr.w.aq %0, (%1)\n bnez %0, 1b\n li %0, 1\n sc.w %0, %0, (%1)\n bnez %0, 1b"
                     : "=&r"(t) : "r"(l) : "memory");
}

static void lr_release(volatile uint32_t* l) { __asm__ volatile("fence rw,w\n sw zero, 0(%0)" ::"r"(l) : "memory"); }

static void swap_acquire(volatile uint32_t* l)
{
    uint32_t old;
    do
        __asm__ volatile("amoswap.w.aq %0, %2, (%1)" : "=r"(old) : "r"(l), "r"(1) : "memory");
    while (old);
}

static void swap_release(volatile uint32_t* l) { __asm__ volatile("amoswap.w.rl zero, zero, (%0)" ::"r"(l) : "memory"); }

static void amo_add(volatile uint64_t* p, uint64_t v) { __asm__ volatile("amoadd.d zero, %1, (%0)" ::"r"(p), "r"(v) : "memory"); }

// Every core comes here before the next step.
static void barrier(unsigned step)
{
    amo_add(&arrived, 1);
    while (arrived < (uint64_t)CORES * step)
        ;
}

static void count_step(unsigned c)
{
    for (int i = 0; i < ROUNDS; ++i) {
        lr_acquire(&lr_lock);
        lr_guarded = lr_guarded + 1;
        lr_release(&lr_lock);
        swap_acquire(&swap_lock);
        swap_guarded = swap_guarded + 1;
        swap_release(&swap_lock);
        amo_add(&added, c + 1);
        __asm__ volatile("amoor.d zero, %1, (%0)" ::"r"(&ored), "r"(1ull << (c * 8 + i % 8)) : "memory");
        __asm__ volatile("amomaxu.d zero, %1, (%0)" ::"r"(&maxed), "r"((uint64_t)c * 1000 + i) : "memory");
        __asm__ volatile("amoadd.w zero, %1, (%0)" ::"r"(&added_w), "r"(0x10000001u) : "memory");
        uint64_t t;
        __asm__ volatile("1: lr.d %0, (%1)\n addi %0, %0, 3\n sc.d %0, %0, (%1)\n bnez %0, 1b"
                         : "=&r"(t) : "r"(FAR) : "memory");
    }
}

static void produce(uint64_t k)
{
    while (head - tail == RING)
        ;
    ring[head % RING] = k * 2654435761u;
    __asm__ volatile("fence w,w" ::: "memory");
    head = head + 1;
}

static void consume(void)
{
    const uint64_t t = tail;
    while (head == t)
        ;
    __asm__ volatile("fence r,r" ::: "memory");
    const uint64_t v = ring[t % RING];
    if (v != (t + 1) * 2654435761u)
        order_faults = order_faults + 1;
    consumed_sum = consumed_sum + v;
    consumed_count = consumed_count + 1;
    __asm__ volatile("fence rw,w" ::: "memory");
    tail = t + 1;
}

static void write_block(void)
{
    for (unsigned i = 0; i < BLOCK; ++i)
        block[i] = i * 0x9E3779B9u ^ 0x5A5A0000u;
    __asm__ volatile("fence w,w" ::: "memory");
    block_ready = 1;
}

static void check_block(void)
{
    while (!block_ready)
        ;
    __asm__ volatile("fence r,r" ::: "memory");
    for (unsigned i = 0; i < BLOCK; ++i)
        if (block[i] != (i * 0x9E3779B9u ^ 0x5A5A0000u))
            block_faults = block_faults + 1;
}

// The steps of core c, main's and the others' alike.
static void work(unsigned c)
{
    barrier(1);
    count_step(c);
    barrier(2);
    if (CORES == 1) {
        for (uint64_t k = 1; k <= ITEMS; ++k) {
            produce(k);
            if (k % 3 == 0)
                while (tail != head)
                    consume();
        }
        while (tail != head)
            consume();
        write_block();
        check_block();
    } else {
        if (c == 1)
            for (uint64_t k = 1; k <= ITEMS; ++k)
                produce(k);
        if (c == 2)
            while (consumed_count < ITEMS)
                consume();
        if (c == 3)
            write_block();
        if (c == 0)
            check_block();
    }
    barrier(3);
}

void secondary(unsigned long c)
{
    write32(MSIP(c), 0);
    if (c >= CORES)
        return;
    work((unsigned)c);
    amo_add(&finished, 1);
}

static uint64_t checksum = 0xcbf29ce484222325ull;
static int bad;

static void result(const char* name, uint64_t got, uint64_t want)
{
    printf("%s %llx%s\n", name, (unsigned long long)got, got == want ? "" : " WRONG");
    bad |= got != want;
    for (int i = 0; i < 8; ++i)
        checksum = (checksum ^ ((got >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
}

int main(void)
{
    uart_enable();
#ifdef SNOOPS
    // The interconnect sends snoops to the cores' port once it is told to, and says so.
    write32(PERIPH + 0x94000, 1);
    while (read32(PERIPH + 0x9000C) & 1)
        ;
#endif
    *FAR = 0;
    for (unsigned c = 1; c < CORES; ++c)
        write32(MSIP(c), 1);
    work(0);
    while (finished != CORES - 1)
        ;
    uint64_t ored_want = 0, added_want = 0;
    for (unsigned c = 0; c < CORES; ++c) {
        ored_want |= 0xFFull << (c * 8);
        added_want += (c + 1) * ROUNDS;
    }
    uint64_t ring_want = 0;
    for (uint64_t k = 1; k <= ITEMS; ++k)
        ring_want += k * 2654435761u;
    result("lr-lock", lr_guarded, (uint64_t)CORES * ROUNDS);
    result("swap-lock", swap_guarded, (uint64_t)CORES * ROUNDS);
    result("amoadd", added, added_want);
    result("amoor", ored, ored_want);
    result("amomaxu", maxed, (CORES - 1) * 1000 + ROUNDS - 1);
    result("amoadd.w", added_w, (uint32_t)(0x10000001u * CORES * ROUNDS));
    result("far-lr", *FAR, 3ull * CORES * ROUNDS);
    result("locks-free", lr_lock | swap_lock, 0);
    result("ring", consumed_sum, ring_want);
    result("ring-order", order_faults, 0);
    result("ring-count", consumed_count, ITEMS);
    result("block", block_faults, 0);
    printf("checksum %llx\n", (unsigned long long)checksum);
    return bad;
}
