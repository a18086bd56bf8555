// Stores one byte into each 4 KiB page of TOUCH bytes of memory nothing touched before, from
// 16 MiB into the RAM (BASE), then reads back one page in sixteen and prints their sum: on UART0,
// or through semihosting where UART0 is not given (the virt board's build).
#include <stdint.h>
#include <stdio.h>

#ifdef UART0
#include "uart_stdout.h"
#endif

#ifndef BASE
#define BASE 0x1000000UL
#endif

int main(void)
{
#ifdef UART0
    uart_enable();
#endif
    for (uint64_t a = BASE; a < BASE + TOUCH; a += 4096)
        *(volatile uint8_t*)a = (uint8_t)(a >> 12);
    uint64_t sum = 0;
    for (uint64_t a = BASE; a < BASE + TOUCH; a += 4096 * 16)
        sum += *(volatile uint8_t*)a;
    printf("touched %lu MiB sum %lu\n", (unsigned long)(TOUCH >> 20), (unsigned long)sum);
    return 0;
}
