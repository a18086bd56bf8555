// What a machine-mode-only core shows a program of itself: the pending-interrupt lines in mip,
// instruction counters that count exactly and take writes, misa and mstatus.MPP of a core with
// machine mode only, mhartid, the registers and instructions of the modes it does not have as
// illegal instructions, and the 32-bit minimum/maximum atomics over a table of edge values.
#include "board.h"

#define COUNT_LOOP(csr, result)                                                                  \
    __asm__ volatile(CSR_INSN("csrr %0, " #csr "\n li t0, 1000\n 1: addi t0, t0, -1\n bnez t0, 1b\n" \
                              " csrr %1, " #csr)                                                 \
                     : "=&r"(before), "=r"(after)::"t0");                                        \
    result = after - before

static const int32_t values[] = {0, 1, -1, 2047, -2048, 0x7fffffff, (int32_t)0x80000000, 0x12345678};
#define N (sizeof values / sizeof values[0])

#define AMO(op)                                                                                 \
    for (unsigned i = 0; i < N; ++i)                                                            \
        for (unsigned j = 0; j < N; ++j) {                                                      \
            volatile uint32_t word = (uint32_t)values[i];                                       \
            /* Garbage above the low 32 bits of rs2, which the .w forms ignore. */              \
            uint64_t operand = (uint64_t)(uint32_t)values[j] | 0xa5a5a5a500000000ull;           \
            uint64_t old;                                                                       \
            __asm__ volatile(op " %0, %2, (%1)" : "=r"(old) : "r"(&word), "r"(operand) : "memory"); \
            printf("%s %08x %08x %016llx %08x\n", op, (unsigned)values[i], (unsigned)values[j],  \
                   (unsigned long long)old, (unsigned)word);                                    \
        }

static volatile uint64_t cause, tval;

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    cause = read_csr(mcause);
    tval = read_csr(mtval);
    write_csr(mepc, read_csr(mepc) + 4);
}

// Each instruction traps as illegal, mtval holding its bits.
#define ABSENT(name, insn)                                                                        \
    do {                                                                                          \
        extern char name[];                                                                       \
        cause = tval = 0;                                                                         \
        __asm__ volatile(".option push\n.option arch, +zicsr\n.globl " #name "\n" #name ": " insn \
                         "\n.option pop" ::: "t0", "memory");                                      \
        uint32_t word;                                                                            \
        __builtin_memcpy(&word, name, 4);                                                         \
        printf("%s cause %llu tval %d\n", insn, (unsigned long long)cause, tval == word);         \
    } while (0)

int main(void)
{
    uart_enable();
    // Interrupt lines as the program polls them, nothing enabled.
    write_csr(mie, 0);
    write64(MTIMECMP(0), read64(MTIME) + 2000);
    unsigned polls = 0;
    while (!(read_csr(mip) & (1u << 7)) && polls < 1000000)
        ++polls;
    printf("timer pending %d\n", (int)((read_csr(mip) >> 7) & 1));
    write64(MTIMECMP(0), ~0ull);
    printf("timer pending after %d\n", (int)((read_csr(mip) >> 7) & 1));
    write32(MSIP(0), 1);
    printf("software pending %d\n", (int)((read_csr(mip) >> 3) & 1));
    write32(MSIP(0), 0);
    printf("software pending after %d\n", (int)((read_csr(mip) >> 3) & 1));

    // Exact counts: the csrr that reads first, the li and 2000 loop instructions come between.
    uint64_t before, after, counted;
    COUNT_LOOP(minstret, counted);
    printf("minstret %llu\n", (unsigned long long)counted);
    COUNT_LOOP(mcycle, counted);
    printf("mcycle %llu\n", (unsigned long long)counted);
    COUNT_LOOP(instret, counted);
    printf("instret %llu\n", (unsigned long long)counted);
    COUNT_LOOP(cycle, counted);
    printf("cycle %llu\n", (unsigned long long)counted);
    uint64_t set;
    __asm__ volatile(CSR_INSN("csrw mcycle, %1\n csrr %0, mcycle") : "=r"(set) : "r"(5000ull));
    printf("mcycle written %llu\n", (unsigned long long)set);
    __asm__ volatile(CSR_INSN("csrw minstret, %1\n nop\n csrr %0, minstret") : "=r"(set) : "r"(7ull));
    printf("minstret written %llu\n", (unsigned long long)set);

    const uint64_t misa = read_csr(misa);
    printf("misa S %d U %d IMAC %d\n", (int)((misa >> 18) & 1), (int)((misa >> 20) & 1),
           (misa & 0x1105) == 0x1105);
    printf("mpp %d\n", (int)((read_csr(mstatus) >> 11) & 3));
    printf("mhartid %d\n", (int)read_csr(mhartid));
    // Only the machine-mode interrupt enables exist.
    {
        const uint64_t was = read_csr(mie);
        write_csr(mie, ~0ul);
        printf("mie all ones 0x%llx\n", (unsigned long long)read_csr(mie));
        write_csr(mie, was);
    }

    write_csr(mtvec, (uintptr_t)on_trap);
    ABSENT(at_satp, "csrr t0, satp");
    ABSENT(at_sstatus, "csrw sstatus, t0");
    ABSENT(at_stvec, "csrs stvec, t0");
    ABSENT(at_medeleg, "csrw medeleg, t0");
    ABSENT(at_mideleg, "csrr t0, mideleg");
    ABSENT(at_hstatus, "csrr t0, 0x600");
    ABSENT(at_sfence, "sfence.vma");
    ABSENT(at_sfence_regs, "sfence.vma t0, t0");
    ABSENT(at_sret, "sret");
    write_csr(mtvec, 0);

    AMO("amomin.w");
    AMO("amomax.w");
    AMO("amominu.w");
    AMO("amomaxu.w");
    return 0;
}
