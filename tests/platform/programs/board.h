// What the test programs see of the board, in the cores' view: DRAM from 0, UART0, the cores'
// private window and the interrupt distributor. Printing goes to UART0.
#pragma once

#include <stdint.h>
#include <stdio.h>

#define UART0 0x9c090000UL
#define PERIPH 0xAC000000UL
#define DISTRIBUTOR 0xAF000000UL

#define UART_DR 0x00
#define UART_FR 0x18
#define UART_CR 0x30
#define UART_IMSC 0x38
#define UART_ICR 0x44
#define UART_TXFF (1u << 5)
#define UART_RXIM (1u << 4)

#define MSIP(c) (PERIPH + 4 * (c))
#define MTIMECMP(c) (PERIPH + 0x4000 + 8 * (c))
#define MTIME (PERIPH + 0xBFF8)
#define CLAIM(c) (PERIPH + 0x10000 + 0x1000 * (c) + 4)

static inline void write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t read32(uintptr_t a) { return *(volatile uint32_t*)a; }
static inline void write64(uintptr_t a, uint64_t v) { *(volatile uint64_t*)a = v; }
static inline uint64_t read64(uintptr_t a) { return *(volatile uint64_t*)a; }

// The C library is built without the CSR extension's name in its architecture string.
#define CSR_INSN(text) ".option push\n.option arch, +zicsr\n" text "\n.option pop"
#define read_csr(name) ({ uint64_t v_; __asm__ volatile(CSR_INSN("csrr %0, " #name) : "=r"(v_)); v_; })
#define write_csr(name, v) __asm__ volatile(CSR_INSN("csrw " #name ", %0") ::"r"((uint64_t)(v)))
#define set_csr(name, v) __asm__ volatile(CSR_INSN("csrs " #name ", %0") ::"r"((uint64_t)(v)))

#ifdef SEMIHOSTED_OUTPUT
// Built for another board's memory map: the program prints through semihosting.
static inline void uart_enable(void) {}
#else
static int uart_put(char c, FILE* f)
{
    (void)f;
    while (read32(UART0 + UART_FR) & UART_TXFF)
        ;
    write32(UART0 + UART_DR, (unsigned char)c);
    return (unsigned char)c;
}

static FILE uart_file = FDEV_SETUP_STREAM(uart_put, NULL, NULL, _FDEV_SETUP_WRITE);
FILE* const stdin = &uart_file;
FILE* const stdout = &uart_file;
FILE* const stderr = &uart_file;

// Transmit and receive on.
static inline void uart_enable(void) { write32(UART0 + UART_CR, 0x301); }
#endif
