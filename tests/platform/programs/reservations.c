// Reservations between two cores: core 0 takes a reservation with lr, core 1 then touches the
// word (a plain store of another value, an AMO, a store to another word of the same line, an
// sc of its own after its own lr, nothing at all) and core 0 tries its sc. Then core 0's own
// cases: an sc with no lr before it, a second sc after a successful one, an sc to another
// address than the lr's. Each case prints whether core 0's sc failed and what the word holds;
// the last line is a checksum of them. Built with CORES=1 only core 0's own cases run.
// Linked with its own entry as shared_cores.c.
#include "board.h"

#ifndef CORES
#define CORES 2
#endif

#define ENTRY_STACKS 2
#include "secondary_entry.h"

volatile uint64_t words[16] __attribute__((aligned(64)));
volatile uint64_t other[16] __attribute__((aligned(64)));
volatile uint32_t request, done;

static uint64_t lr(volatile uint64_t* p)
{
    uint64_t v;
    __asm__ volatile("lr.d %0, (%1)" : "=r"(v) : "r"(p) : "memory");
    return v;
}

static uint64_t sc(volatile uint64_t* p, uint64_t v)
{
    uint64_t failed;
    __asm__ volatile("sc.d %0, %2, (%1)" : "=r"(failed) : "r"(p), "r"(v) : "memory");
    return failed;
}

enum { NOTHING = 1, STORE, AMO, NEIGHBOUR, OWN_PAIR, STORE_SAME, QUIT };

void secondary(unsigned long c)
{
    write32(MSIP(c), 0);
    if (c != 1)
        return;
    for (;;) {
        while (request == 0)
            ;
        const uint32_t r = request;
        switch (r) {
        case STORE: words[0] = words[0] + 0x100; break;
        case AMO: __asm__ volatile("amoadd.d zero, %1, (%0)" ::"r"(&words[0]), "r"(0x10ull) : "memory"); break;
        case NEIGHBOUR: words[1] = 0xAB; break;
        case OWN_PAIR: {
            const uint64_t v = lr(&words[0]);
            (void)sc(&words[0], v + 0x1000);
            break;
        }
        case STORE_SAME: words[0] = words[0]; break;
        default: break;
        }
        __asm__ volatile("fence rw,rw" ::: "memory");
        request = 0;
        done = r;
        if (r == QUIT)
            return;
    }
}

static uint64_t checksum = 0xcbf29ce484222325ull;

static void report(const char* name, uint64_t failed, uint64_t word)
{
    printf("%s sc-failed %llu word %llx\n", name, (unsigned long long)failed, (unsigned long long)word);
    for (int i = 0; i < 8; ++i)
        checksum = (checksum ^ ((word >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
    checksum = (checksum ^ failed) * 0x100000001b3ull;
}

// Core 0 reserves words[0], core 1 does what r asks, core 0 tries its sc.
static void between(const char* name, uint32_t r)
{
    const uint64_t v = lr(&words[0]);
    done = 0;
    __asm__ volatile("fence rw,rw" ::: "memory");
    request = r;
    while (done != r)
        ;
    const uint64_t failed = sc(&words[0], v + 1);
    report(name, failed, words[0]);
}

int main(void)
{
    uart_enable();
    words[0] = 0x40;
    if (CORES > 1) {
        write32(MSIP(1), 1);
        between("nothing-between", NOTHING);
        between("store-between", STORE);
        between("amo-between", AMO);
        between("neighbour-between", NEIGHBOUR);
        between("pair-between", OWN_PAIR);
        request = QUIT;
        while (done != QUIT)
            ;
    }
    // Core 0 alone.
    uint64_t failed = sc(&words[2], 7);
    report("sc-without-lr", failed, words[2]);
    uint64_t v = lr(&words[0]);
    failed = sc(&words[0], v + 1);
    const uint64_t second = sc(&words[0], v + 2);
    report("first-sc", failed, words[0]);
    report("second-sc", second, words[0]);
    v = lr(&words[0]);
    failed = sc(&other[0], 0x77);
    report("sc-elsewhere", failed, other[0]);
    (void)sc(&words[0], v); // whatever is left
    printf("checksum %llx\n", (unsigned long long)checksum);
    return 0;
}
