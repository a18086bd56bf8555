// Fifty million stores to a volatile global, as a loop that keeps a value in memory does
// (a store, an increment and a branch each round), then the last value printed.
#include "uart_stdout.h"

static volatile uint32_t last;

int main(void)
{
    uart_enable();
    for (uint32_t i = 0; i < 50000000u; ++i)
        last = i;
    printf("last %u\n", (unsigned)last);
    return 0;
}
