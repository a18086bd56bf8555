// A program with a 64 MiB .bss, which the C library's start-up clears before main: main then
// checks it reads zero, stores one byte into each of its 4 KiB pages, reads them back and says
// "pages 16384 sum S" (S the sum of the bytes it stored), exiting 0 when all is as stored.
#include "board.h"

#define BYTES (64u << 20)
#define PAGES (BYTES / 4096)

static volatile uint8_t big[BYTES] __attribute__((aligned(4096)));

int main(void)
{
    uart_enable();
    int bad = 0;
    for (uint32_t p = 0; p < PAGES; p += 97)
        bad += big[p * 4096 + (p & 4095)] != 0;
    for (uint32_t p = 0; p < PAGES; ++p)
        big[p * 4096 + (p & 4095)] = (uint8_t)(p * 7 + 1);
    uint64_t sum = 0;
    for (uint32_t p = 0; p < PAGES; ++p) {
        const uint8_t v = big[p * 4096 + (p & 4095)];
        bad += v != (uint8_t)(p * 7 + 1);
        sum += v;
    }
    printf("pages %u sum %llu\n", (unsigned)PAGES, (unsigned long long)sum);
    return bad != 0;
}
