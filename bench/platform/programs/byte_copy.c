// Frames copied as a small network stack's guest copies them: 1,514 bytes at a time with the C
// library's memcpy (a byte loop), from one buffer to the next and back, 10,000 times each way,
// then a sum of the last buffer printed. With SUMMED each copy also sums what it copies, in a
// loop of the program's own. With UART0 (the platform's build) printf goes to the UART; without
// it (the build for QEMU's virt board) through semihosting.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef UART0
#include "uart_stdout.h"
#endif

static uint8_t a[1536], b[1536];
static volatile unsigned length = 1514; // not known to the compiler: the library's copy runs

#ifdef SUMMED
static uint32_t total;
__attribute__((noinline, optimize("no-tree-loop-distribute-patterns"))) static void copy(uint8_t* to,
                                                                                      const uint8_t* from, unsigned n)
{
    uint32_t sum = total;
    for (unsigned i = 0; i < n; ++i) {
        sum += from[i];
        to[i] = from[i];
    }
    total = sum;
}
#else
#define copy memcpy
#endif

int main(void)
{
#ifdef UART0
    uart_enable();
#endif
    for (unsigned i = 0; i < sizeof a; ++i)
        a[i] = (uint8_t)(i * 13 + 7);
    for (unsigned round = 0; round < 10000u; ++round) {
        copy(b, a + (round & 7), length);
        copy(a + 8, b, length);
    }
    uint32_t sum = 0;
    for (unsigned i = 0; i < sizeof a; ++i)
        sum = sum * 31 + a[i];
#ifdef SUMMED
    sum += total;
#endif
    printf("sum %08x\n", (unsigned)sum);
    return 0;
}
