// Busy cores: each of CORES cores fills a buffer of its own and runs CRC-32 over it ROUNDS times,
// the same work on every core, so that the run's time per core's work shows what more cores cost.
// Core 0 starts the others (on the platform through their software-interrupt registers; QEMU's
// virt board, VIRT, starts them all at once, and they wait for it), waits for their results,
// prints them all and exits (semihosting). Linked with -e entry; QEMU's board starts every hart at
// the start of its memory instead, so its build puts section .entry there.
#include "crc32.h"

#include <stdint.h>
#include <stdio.h>

// Core 0 goes on to the C library's start, the others to stacks of their own.
__asm__(".section .entry, \"ax\"\n.globl entry\nentry:\n"
        "  bnez a0, 1f\n  j _start\n"
        "1: .option push\n .option norelax\n la gp, __global_pointer$\n .option pop\n"
        "  la sp, stacks\n  addi t0, a0, 1\n  slli t0, t0, 12\n  add sp, sp, t0\n  call secondary\n"
        "2: wfi\n  j 2b\n.text\n");

char stacks[CORES][4096] __attribute__((aligned(16)));

#define BUFFER 4096
#define PERIPH 0xAC000000UL

static uint8_t buffers[CORES][BUFFER];
static volatile uint32_t results[CORES];
static volatile uint64_t done;
// Set once core 0 is past the C library's start-up, which clears the memory these lie in.
static volatile uint32_t go;
#define GO 0x600du

#ifndef VIRT
#include "uart_stdout.h"
#endif

static void work(unsigned long core)
{
    uint8_t* b = buffers[core];
    xorshift_fill(b, BUFFER, 2463534242u + (uint32_t)core);
    uint32_t crc = 0;
    for (int round = 0; round < ROUNDS; ++round)
        crc = crc32(b, BUFFER, crc);
    results[core] = crc;
    __asm__ volatile("amoadd.d zero, %1, (%0)" ::"r"(&done), "r"(1ul) : "memory");
}

void secondary(unsigned long core)
{
    while (go != GO)
        ;
    work(core);
}

int main(void)
{
    go = GO;
#ifndef VIRT
    for (unsigned c = 1; c < CORES; ++c)
        write32(PERIPH + 4 * c, 1);
#endif
    work(0);
    while (done < CORES)
        ;
#ifndef VIRT
    uart_enable();
#endif
    for (unsigned c = 0; c < CORES; ++c)
        printf("core %u crc %08lx\n", c, (unsigned long)results[c]);
    return 0;
}
