// A program for a long debugging session on the four cores of the cluster: core 0 starts the
// other three through their software-interrupt registers, then every core counts rounds, each
// round's value mixed from the round and the core's number. Core 0 writes its value into table
// (slot round % 8), then, on the line marked for a debugger to stop at, its round into rounds[0];
// when its round reaches limit it ends through semihosting. Built without start files, at -O0,
// so that every variable lives in memory.
#define PERIPH 0xAC000000UL
#define MSIP(core) (*(volatile unsigned *)(PERIPH + 4 * (core)))
#define CORES 4

volatile unsigned long limit = ~0UL;
volatile unsigned long rounds[CORES];
volatile unsigned long table[8];
volatile unsigned long values[CORES];
unsigned long stack[CORES * 256] __attribute__((aligned(16)));

__attribute__((noinline)) unsigned long mix(unsigned long round, unsigned long core)
{
    const unsigned long value = round * 2654435761UL + core;
    return value ^ (value >> 7);
}

// Semihosting exit with the code: the reason and the code in a block, a0 = 0x18, a1 = block.
__attribute__((noinline)) void finish(unsigned long code)
{
    static volatile unsigned long block[2];
    block[0] = 0x20026;
    block[1] = code;
    register unsigned long a0 __asm__("a0") = 0x18;
    register volatile unsigned long* a1 __asm__("a1") = block;
    __asm__ volatile(".option push\n.option norvc\nslli x0, x0, 0x1f\nebreak\nsrai x0, x0, 7\n.option pop"
                     : "+r"(a0)
                     : "r"(a1)
                     : "memory");
    for (;;)
        __asm__ volatile("wfi");
}

__attribute__((noinline)) void secondary(unsigned long core)
{
    MSIP(core) = 0;
    for (unsigned long round = 0;; ++round) {
        values[core] = mix(round, core);
        rounds[core] = round;
    }
}

int main(void)
{
    for (unsigned core = 1; core < CORES; ++core)
        MSIP(core) = 1;
    unsigned long round;
    for (round = 0; round < limit; ++round) {
        unsigned long last = mix(round, 0);
        table[round % 8] = last;
        rounds[0] = round; // the stop of each round

    }
    finish(round & 0xff);
    return 0;
}

// Each core starts here with its number in a0, and takes its own 2 KiB of stack.
#define CORE_STACK_SHIFT 11
#define CORE_SECONDARY secondary
#include "cores_start.h"
