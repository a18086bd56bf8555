// What the workloads share: their output (UART0 on the platform's build, semihosting on the virt
// board's, the host's own on a host build) and their self-check. A workload prints "NAME ok
// RESULT" where its result is the one it must give, else "NAME wrong RESULT, expected EXPECTED",
// and its exit code says the same (0, 1); on a RISC-V build a second line gives the instructions
// retired until then (minstret: exact on the platform and on QEMU counting instructions, a
// clock's ticks on QEMU running free). Its data comes from a xorshift generator.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef UART0
#include "../uart_stdout.h"
#endif

static inline void workload_start(void)
{
#ifdef UART0
    uart_enable();
#endif
}

static inline int workload_result(const char* name, uint32_t result, uint32_t expected)
{
#ifdef __riscv
    unsigned long retired;
    __asm__ volatile(".insn i 0x73, 2, %0, x0, -1278" : "=r"(retired)); // csrr minstret (0xb02)
#endif
    if (result == expected)
        printf("%s ok %08lx\n", name, (unsigned long)result);
    else
        printf("%s wrong %08lx, expected %08lx\n", name, (unsigned long)result, (unsigned long)expected);
#ifdef __riscv
    printf("instructions %lu\n", retired);
#endif
    return result != expected;
}

static inline uint32_t xorshift(uint32_t* state)
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

static inline void workload_fill(uint8_t* p, size_t n, uint32_t seed)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = (uint8_t)xorshift(&seed);
}

// A result folded into another, order mattering.
static inline uint32_t fold(uint32_t sum, uint32_t value) { return (sum ^ value) * 0x01000193u + (sum >> 27); }
