// Fifty million stores to a volatile global, as a loop that keeps a value in memory does
// (a store, an increment and a branch each round), then the last value printed. With UART0 (the
// platform's build) printf goes to the UART; without it (the build for QEMU's virt board)
// through semihosting.
#include <stdint.h>
#include <stdio.h>

#ifdef UART0
#include "uart_stdout.h"
#endif

static volatile uint32_t last;

int main(void)
{
#ifdef UART0
    uart_enable();
#endif
    for (uint32_t i = 0; i < 50000000u; ++i)
        last = i;
    printf("last %u\n", (unsigned)last);
    return 0;
}
