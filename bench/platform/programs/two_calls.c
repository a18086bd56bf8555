// A loop calling two small functions in turn, 20 million rounds, then the result printed. With
// APART their code is 8 KiB apart (each aligned to 8 KiB), as two functions of a large program
// can be; without it they sit side by side. With UART0 (the platform's build) printf goes to the
// UART; without it (the build for QEMU's virt board) through semihosting.
#include <stdint.h>
#include <stdio.h>

#ifdef UART0
#include "uart_stdout.h"
#endif

#ifdef APART
#define PLACE __attribute__((noinline, aligned(8192)))
#else
#define PLACE __attribute__((noinline, aligned(64)))
#endif

PLACE uint32_t mix(uint32_t s) { return s * 2654435761u + 7; }
PLACE uint32_t fold(uint32_t s) { return (s ^ (s >> 13)) + 11; }

int main(void)
{
#ifdef UART0
    uart_enable();
#endif
    uint32_t s = 1;
    for (uint32_t i = 0; i < 20000000u; ++i)
        s = fold(mix(s));
    printf("state %08x\n", (unsigned)s);
    return 0;
}
