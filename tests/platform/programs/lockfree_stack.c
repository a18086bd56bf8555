// A lock-free stack four cores share: each round a core pops one to three nodes with lr/sc,
// claims each (an amoswap of its number into the node's owner, which must find it free), lets
// them go and pushes them back in an order of its own, so that the stack's order keeps changing
// while a pop stands between its lr and its sc. A pop whose sc succeeds after other cores took
// the same top away and put it back with another below it would hand out a node a core holds:
// the claim finds it taken, and the stack loses or repeats nodes. At the end core 0 walks the
// stack: every node once, none held, no claim found taken. The exit code is 0 when all holds.
#include "board.h"

#define CORES 4
#ifndef ROUNDS
#define ROUNDS 20000
#endif
#define NODES 16
#define HELD 3

#define ENTRY_STACKS CORES
#include "secondary_entry.h"

struct node
{
    struct node* next;
    uint64_t owner;
};

static struct node nodes[NODES];
static struct node* volatile top;
static volatile uint64_t arrived, finished, taken, wrong_owner;

static void amo_add(volatile uint64_t* p, uint64_t v) { __asm__ volatile("amoadd.d zero, %1, (%0)" ::"r"(p), "r"(v) : "memory"); }

static uint64_t amo_swap(volatile uint64_t* p, uint64_t v)
{
    uint64_t old;
    __asm__ volatile("amoswap.d %0, %2, (%1)" : "=r"(old) : "r"(p), "r"(v) : "memory");
    return old;
}

static struct node* pop(void)
{
    struct node *h, *n;
    uint64_t failed;
    __asm__ volatile("1: lr.d %0, (%3)\n beqz %0, 2f\n ld %1, 0(%0)\n sc.d %2, %1, (%3)\n bnez %2, 1b\n2:"
                     : "=&r"(h), "=&r"(n), "=&r"(failed) : "r"(&top) : "memory");
    return h;
}

static void push(struct node* x)
{
    struct node* h;
    uint64_t failed;
    __asm__ volatile("1: lr.d %0, (%2)\n sd %0, 0(%3)\n sc.d %1, %3, (%2)\n bnez %1, 1b"
                     : "=&r"(h), "=&r"(failed) : "r"(&top), "r"(x) : "memory");
}

static void work(unsigned c)
{
    uint64_t seed = 0x9E3779B97F4A7C15ull * (c + 1);
    amo_add(&arrived, 1);
    while (arrived < CORES)
        ;
    for (int round = 0; round < ROUNDS; ++round) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const unsigned count = 1 + (unsigned)(seed >> 33) % HELD;
        struct node* held[HELD];
        for (unsigned i = 0; i < count; ++i) {
            struct node* n;
            while (!(n = pop()))
                ;
            if (amo_swap(&n->owner, c + 1) != 0)
                amo_add(&taken, 1);
            held[i] = n;
        }
        for (unsigned i = 0; i < count; ++i) {
            // Back in an order the seed picks: the first or the last held goes first.
            struct node* n = held[(seed >> 40) & 1 ? i : count - 1 - i];
            if (amo_swap(&n->owner, 0) != c + 1)
                amo_add(&wrong_owner, 1);
            push(n);
        }
    }
    amo_add(&finished, 1);
}

void secondary(unsigned long c)
{
    write32(MSIP(c), 0);
    if (c < CORES)
        work((unsigned)c);
}

int main(void)
{
    uart_enable();
    for (unsigned i = 0; i < NODES; ++i) {
        nodes[i].next = i + 1 < NODES ? &nodes[i + 1] : 0;
        nodes[i].owner = 0;
    }
    top = &nodes[0];
    for (unsigned c = 1; c < CORES; ++c)
        write32(MSIP(c), 1);
    work(0);
    while (finished != CORES)
        ;
    unsigned seen[NODES] = {0}, listed = 0, repeated = 0, held = 0, strange = 0;
    for (struct node* n = top; n && listed <= NODES; n = n->next, ++listed) {
        const long i = n - nodes;
        if (i < 0 || i >= NODES) {
            ++strange;
            break;
        }
        repeated += seen[i]++ != 0;
        held += n->owner != 0;
    }
    printf("stack nodes %u repeated %u held %u strange %u taken %llu wrong-owner %llu\n", listed, repeated, held,
           strange, (unsigned long long)taken, (unsigned long long)wrong_owner);
    return listed != NODES || repeated || held || strange || taken || wrong_owner;
}
