// With UART0 defined (the platform's build), the program's standard output goes to that UART,
// each character after waiting for room in its transmit FIFO, and uart_enable() turns it on;
// without it (the build for QEMU's virt board) printf goes through semihosting.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef UART0
static inline void write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t read32(uintptr_t a) { return *(volatile uint32_t*)a; }

static int uart_put(char c, FILE* f)
{
    (void)f;
    while (read32(UART0 + 0x18) & 0x20)
        ;
    write32(UART0, (unsigned char)c);
    return (unsigned char)c;
}

static FILE uart_file = FDEV_SETUP_STREAM(uart_put, NULL, NULL, _FDEV_SETUP_WRITE);
FILE* const stdout = &uart_file;

static inline void uart_enable(void) { write32(UART0 + 0x30, 0x301); }
#else
static inline void uart_enable(void) {}
#endif
