// Loops that reach past plain computing, as drivers and system code run them: 10 M reads of the
// core timer's count, as a delay or a driver polling a status register does (KIND 0); 20 M
// rounds of a walk along a list of 4,096 nodes, each load following the pointer the one before
// it found (KIND 1); 20 M rounds of a table-driven CRC step, every 16th round timed by the cycle
// count and made with interrupts off, as a timed critical section (KIND 2); 30 M rounds of the
// CRC step taking the core timer's interrupt every PERIOD ticks (KIND 3: every 2,000 instructions
// on the platform, and on QEMU's board under -icount shift=0); then a result that does not depend
// on timing. TIMER is the core timer's base (the platform's by default; the virt board's for
// QEMU). With UART0 (the platform's build) printf goes to the UART; without it through
// semihosting.
#include <stdint.h>
#include <stdio.h>

#ifdef UART0
#include "uart_stdout.h"
#endif

#ifndef KIND
#define KIND 0
#endif
#ifndef TIMER
#define TIMER 0xAC000000UL
#endif
#ifndef PERIOD
#define PERIOD 2000
#endif
// The C library is built without the control-register extension's name in its architecture.
#define CSR(text) ".option push\n.option arch, +zicsr\n" text "\n.option pop"

#if KIND == 1
struct node
{
    struct node* next;
    uint64_t value;
};
static struct node nodes[4096];
#endif

#if KIND == 3
static volatile uint64_t ticks;

// The timer's interrupt: the next one PERIOD ticks after this one was due.
static void __attribute__((interrupt("machine"), aligned(4))) tick(void)
{
    *(volatile uint64_t*)(TIMER + 0x4000) += PERIOD;
    ticks = ticks + 1;
}
#endif

#if KIND >= 2
static uint32_t crcStep(const uint32_t* table, uint32_t crc, uint32_t i)
{
    return table[(crc ^ i) & 0xFF] ^ (crc >> 8);
}

static void crcTable(uint32_t* table)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
}
#endif

int main(void)
{
#ifdef UART0
    uart_enable();
#endif
    uint64_t s = 0;
#if KIND == 0
    volatile uint64_t* const count = (volatile uint64_t*)(TIMER + 0xBFF8);
    uint64_t last = 0;
    for (uint32_t i = 0; i < 10000000; ++i) {
        const uint64_t now = *count;
        s += now < last; // the count never goes back
        last = now;
    }
#elif KIND == 2
    uint32_t table[256];
    crcTable(table);
    uint32_t crc = ~0u;
    for (uint32_t i = 0; i < 20000000; ++i) {
        crc = crcStep(table, crc, i);
        if (i % 16 == 0) {
            uint64_t cycles;
            __asm__ volatile(CSR("csrr %0, mcycle") : "=r"(cycles));
            __asm__ volatile(CSR("csrci mstatus, 8") ::: "memory");
            crc ^= i;
            __asm__ volatile(CSR("csrsi mstatus, 8") ::: "memory");
            (void)cycles;
        }
    }
    s = crc;
#elif KIND == 3
    uint32_t table[256];
    crcTable(table);
    volatile uint64_t* const compare = (volatile uint64_t*)(TIMER + 0x4000);
    __asm__ volatile(CSR("csrw mtvec, %0") ::"r"(tick));
    *compare = *(volatile uint64_t*)(TIMER + 0xBFF8) + PERIOD;
    __asm__ volatile(CSR("csrs mie, %0\ncsrsi mstatus, 8") ::"r"((uint64_t)0x80));
    uint32_t crc = ~0u;
    for (uint32_t i = 0; i < 30000000; ++i)
        crc = crcStep(table, crc, i);
    __asm__ volatile(CSR("csrci mstatus, 8") ::: "memory");
    s = crc + (ticks > 0);
#else
    for (uint32_t i = 0; i < 4096; ++i) {
        nodes[i].next = &nodes[(i * 1597 + 1) % 4096];
        nodes[i].value = i * 3 + 1;
    }
    const struct node* p = &nodes[0];
    for (uint32_t i = 0; i < 20000000; ++i) {
        p = p->next;
        s += p->value;
        p = p->next;
        s ^= p->value;
    }
#endif
    printf("state %08x\n", (unsigned)s);
    return 0;
}
