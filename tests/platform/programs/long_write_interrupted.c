// A semihosting SYS_WRITE to standard output of PIECES times 64 MiB and 17 bytes from 16 MiB,
// during which a timer interrupt comes; its handler writes "tick\n" to standard error through
// the same call (the same ebreak) and returns. Both writes must be whole, each once: the exit
// code is 0 when the interrupt came at the call's ebreak and both calls said every byte was
// written, else 1 (interrupt elsewhere), 2 (the long call) or 3 (the handler's).
#include <stdint.h>

#define PERIPH 0xAC000000UL
#define MTIMECMP0 (PERIPH + 0x4000)
#define MTIME (PERIPH + 0xBFF8)
#define CSR_INSN(text) ".option push\n.option arch, +zicsr\n" text "\n.option pop"

#ifndef PIECES
#define PIECES 8
#endif

extern char the_call[];
static volatile long handlerAnswer = -1;
static volatile uint64_t interruptedAt;

// A SYS_WRITE; with arm, the timer is set to come a few cycles after the ebreak is reached.
static long __attribute__((noinline)) put(uint64_t handle, const void* data, uint64_t length, int arm)
{
    volatile uint64_t block[3] = {handle, (uint64_t)(uintptr_t)data, length};
    register long a0 __asm__("a0") = 5;
    register volatile uint64_t* a1 __asm__("a1") = block;
    register uint64_t when __asm__("t0") = MTIME;
    register uint64_t cmp __asm__("t1") = arm ? MTIMECMP0 : 0;
    __asm__ volatile(".option push\n.option norvc\n"
                     " beqz t1, 1f\n ld t0, 0(t0)\n addi t0, t0, 4\n sd t0, 0(t1)\n"
                     "1:\n slli x0, x0, 0x1f\n.globl the_call\nthe_call:\n ebreak\n srai x0, x0, 7\n.option pop"
                     : "+r"(a0), "+r"(when)
                     : "r"(a1), "r"(cmp)
                     : "memory");
    return a0;
}

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    *(volatile uint64_t*)MTIMECMP0 = ~0ull;
    uint64_t epc;
    __asm__ volatile(CSR_INSN("csrr %0, mepc") : "=r"(epc));
    interruptedAt = epc;
    handlerAnswer = put(2, "tick\n", 5, 0);
}

int main(void)
{
    *(volatile uint64_t*)MTIMECMP0 = ~0ull;
    __asm__ volatile(CSR_INSN("csrw mtvec, %0") ::"r"((uintptr_t)on_trap));
    __asm__ volatile(CSR_INSN("csrs mie, %0") ::"r"(1ul << 7));
    __asm__ volatile(CSR_INSN("csrs mstatus, %0") ::"r"(1ul << 3));
    const long missed = put(1, (const void*)0x1000000, (UINT64_C(1) << 26) * PIECES + 17, 1);
    __asm__ volatile(CSR_INSN("csrc mstatus, %0") ::"r"(1ul << 3));
    if (interruptedAt != (uintptr_t)the_call)
        return 1;
    return missed != 0 ? 2 : handlerAnswer != 0 ? 3 : 0;
}
