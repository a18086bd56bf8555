// 20,000 rounds of 2,000 steps of a loop, each round ended by fence.i (as code that loads or
// writes code and then makes it visible does), then the result printed. With UART0 (the
// platform's build) printf goes to the UART; without it (the build for QEMU's virt board)
// through semihosting.
#include <stdint.h>
#include <stdio.h>

#ifdef UART0
#include "uart_stdout.h"
#endif

static uint32_t steps(uint32_t s, int n)
{
    for (int i = 0; i < n; ++i)
        s = (s * 2654435761u) ^ (s >> 7);
    return s;
}

int main(void)
{
#ifdef UART0
    uart_enable();
#endif
    uint32_t s = 1;
    for (int round = 0; round < 20000; ++round) {
        s = steps(s, 2000);
        __asm__ volatile(".word 0x0000100f" ::: "memory"); // fence.i
    }
    printf("state %08x\n", (unsigned)s);
    return 0;
}
