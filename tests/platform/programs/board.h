// What the test programs see of the board, in the cores' view: DRAM from 0, UART0, the cores'
// private window and the interrupt distributor. Printing goes to UART0.
#pragma once

#include <stdint.h>
#include <stdio.h>

#define UART0 0x9c090000UL
#ifdef BOARD_VIRT
#define PERIPH 0x2000000UL // QEMU's virt board: msip, mtimecmp and mtime at the same offsets
#else
#define PERIPH 0xAC000000UL
#endif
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

// Waiting for a device without spinning through the time until it is ready: the distributor's
// interrupt id wakes wfi on core 0; mstatus.MIE stays clear, so no trap is ever taken.
static inline void wake_on_interrupt(unsigned id)
{
    write32(DISTRIBUTOR + 0x0, 1);
    write32(DISTRIBUTOR + 0x100 + 4 * (id / 32), 1u << (id % 32));
    set_csr(mie, 1u << 11);
}
// Sleeps until ready holds: whatever is claimed is completed, then the condition is checked once
// more, so that a device that became ready before the claim is not slept through.
#define sleep_until(ready)                                                                         \
    do {                                                                                           \
        while (!(ready)) {                                                                         \
            const uint32_t id_ = read32(CLAIM(0));                                                 \
            if (id_ != 0)                                                                          \
                write32(CLAIM(0), id_);                                                            \
            if (!(ready))                                                                          \
                __asm__ volatile("wfi");                                                           \
        }                                                                                          \
    } while (0)

// The colour LCD controller; its frame interrupt (46) wakes the core.
#define CLCD 0x9C1F0000UL
#define CLCD_VCOMP 0x8 // the frame interrupt's bit in the raw status, mask and clear registers
static inline void clcd_wake_on_frames(void)
{
    write32(CLCD + 0x1C, CLCD_VCOMP);
    wake_on_interrupt(46);
}
// Sleeps until the next frame's interrupt and clears it.
static inline void clcd_next_frame(void)
{
    sleep_until(read32(CLCD + 0x20) & CLCD_VCOMP);
    write32(CLCD + 0x28, CLCD_VCOMP);
}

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
