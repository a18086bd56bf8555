// 3 M rounds of what code on several cores does to shared data, on one core: an atomic add to a
// counter (KIND 0), a spinlock taken with amoswap around an update (KIND 1), a compare-and-swap
// loop of lr and sc (KIND 2); then the result printed. With UART0 (the platform's build) printf
// goes to the UART; without it (the build for QEMU's virt board) through semihosting.
#include <stdint.h>
#include <stdio.h>

#ifdef UART0
#include "uart_stdout.h"
#endif

#ifndef KIND
#define KIND 0
#endif

static volatile uint64_t counter;
static volatile uint32_t lock;

int main(void)
{
#ifdef UART0
    uart_enable();
#endif
    uint64_t s = 0;
    for (uint32_t i = 0; i < 3000000; ++i) {
#if KIND == 0
        s += __atomic_fetch_add(&counter, i, __ATOMIC_RELAXED);
#elif KIND == 1
        while (__atomic_exchange_n(&lock, 1, __ATOMIC_ACQUIRE))
            ;
        counter = counter * 3 + i;
        __atomic_store_n(&lock, 0, __ATOMIC_RELEASE);
#else
        uint64_t expected = counter;
        while (!__atomic_compare_exchange_n(&counter, &expected, expected * 3 + i, 1, __ATOMIC_ACQ_REL,
                                            __ATOMIC_RELAXED))
            ;
        s += expected;
#endif
    }
    printf("state %08x\n", (unsigned)(s ^ counter));
    return 0;
}
