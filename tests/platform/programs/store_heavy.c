// Store-heavy code, as a program built to be debugged (-O0) runs it with every variable kept in
// memory: a sieve of primes and an insertion sort; then a loop of stores between two reads of
// minstret and of mcycle, whose differences count its instructions exactly. Prints the results,
// the same on any board that counts instructions exactly (built with SEMIHOSTED_OUTPUT for
// another board's memory map).
#include "board.h"

#define SIEVE 60000
#define SORTED 1500
#define STORES 100000

static uint8_t composite[SIEVE];
static uint32_t numbers[SORTED];
static volatile uint32_t sink;

int main(void)
{
    uart_enable();
    uint32_t primes = 0;
    for (uint32_t i = 2; i < SIEVE; ++i) {
        if (composite[i])
            continue;
        ++primes;
        for (uint32_t j = 2 * i; j < SIEVE; j += i)
            composite[j] = 1;
    }
    uint32_t x = 2463534242u;
    for (int i = 0; i < SORTED; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        numbers[i] = x;
    }
    for (int i = 1; i < SORTED; ++i) {
        const uint32_t v = numbers[i];
        int j = i - 1;
        while (j >= 0 && numbers[j] > v) {
            numbers[j + 1] = numbers[j];
            --j;
        }
        numbers[j + 1] = v;
    }
    uint64_t weighted = 0;
    for (int i = 0; i < SORTED; ++i)
        weighted += (uint64_t)numbers[i] * (uint64_t)(i + 1);
    // Three instructions a round: the store, the count, the branch.
    uint64_t n = STORES;
    const uint64_t instret = read_csr(minstret), cycle = read_csr(mcycle);
    __asm__ volatile("1: sw %1, 0(%2)\n addi %0, %0, -1\n bnez %0, 1b" : "+r"(n) : "r"(x), "r"(&sink) : "memory");
    const uint64_t instretAfter = read_csr(minstret), cycleAfter = read_csr(mcycle);
    printf("primes %u sorted %llx\n", (unsigned)primes, (unsigned long long)weighted);
    printf("stores %llu instret %llu cycle %llu\n", (unsigned long long)STORES,
           (unsigned long long)(instretAfter - instret), (unsigned long long)(cycleAfter - cycle));
    return 0;
}
