// Standard output on UART0, as a program prints: a stream whose put function waits for room in
// the transmit FIFO and writes the data register. uart_enable() turns transmit and receive on.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifndef UART0
#define UART0 0x9c090000UL
#endif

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
