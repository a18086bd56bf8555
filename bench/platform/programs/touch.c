// Stores one byte into each 4 KiB page of TOUCH bytes of memory nothing touched before, from
// 16 MiB into the RAM, then reads back one page in sixteen and prints their sum.
#include "uart_stdout.h"

#define BASE 0x1000000UL

int main(void)
{
    uart_enable();
    for (uint64_t a = BASE; a < BASE + TOUCH; a += 4096)
        *(volatile uint8_t*)a = (uint8_t)(a >> 12);
    uint64_t sum = 0;
    for (uint64_t a = BASE; a < BASE + TOUCH; a += 4096 * 16)
        sum += *(volatile uint8_t*)a;
    printf("touched %lu MiB sum %lu\n", (unsigned long)(TOUCH >> 20), (unsigned long)sum);
    return 0;
}
