// Interrupts that become due in the middle of the core's run, with nothing but the program's own
// instructions to end it there: a software interrupt that a write of mie enables for two
// instructions (register and immediate forms), a timer whose comparison value the program writes
// (whole, and in two halves) and then polls mtime for, and mip.MTIP polled with interrupts off.
// Each prints whether it was taken, or seen, where it became due.
#include "board.h"

#define MIE_BIT 8u
#define MSIE 8u
#define MTIE 0x80u
#define AHEAD 300u
#define SLACK 64u // the handler's own instructions before it reads mtime

static volatile uint64_t taken, cause, entered;

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    cause = read_csr(mcause);
    entered = read64(MTIME);
    if (cause == 0x8000000000000003ull)
        write32(MSIP(0), 0);
    else
        write64(MTIMECMP(0), ~0ull);
    ++taken;
}

static void report(const char* what) { printf("%s taken %llu cause %llx\n", what, (unsigned long long)taken, (unsigned long long)cause); }

static void timer(const char* what, int halves)
{
    taken = cause = 0;
    write_csr(mie, MTIE);
    set_csr(mstatus, MIE_BIT);
    const uint64_t due = read64(MTIME) + AHEAD;
    if (halves) {
        write32(MTIMECMP(0) + 4, 0xffffffffu);
        write32(MTIMECMP(0), (uint32_t)due);
        write32(MTIMECMP(0) + 4, (uint32_t)(due >> 32));
    } else {
        write64(MTIMECMP(0), due);
    }
    uint64_t spins = 0;
    while (!taken && ++spins < 1000000)
        ;
    __asm__ volatile(CSR_INSN("csrc mstatus, 8"));
    printf("%s taken %llu cause %llx on-time %d\n", what, (unsigned long long)taken, (unsigned long long)cause,
           taken && entered >= due && entered - due < SLACK);
}

int main(void)
{
    uart_enable();
    write_csr(mtvec, (uintptr_t)on_trap);
    set_csr(mstatus, MIE_BIT);

    write32(MSIP(0), 1);
    __asm__ volatile(CSR_INSN("csrs mie, %0\n nop\n csrc mie, %0") ::"r"(MSIE));
    report("mie-register");
    taken = cause = 0;
    write32(MSIP(0), 1);
    __asm__ volatile(CSR_INSN("csrsi mie, 8\n nop\n csrci mie, 8"));
    report("mie-immediate");
    write32(MSIP(0), 0);
    __asm__ volatile(CSR_INSN("csrc mstatus, 8"));

    timer("timer-whole", 0);
    timer("timer-halves", 1);

    // Interrupts off: mip shows the timer line as soon as mtime reaches the comparison value.
    write_csr(mie, 0);
    const uint64_t due = read64(MTIME) + AHEAD;
    write64(MTIMECMP(0), due);
    while (read64(MTIME) < due + SLACK)
        ;
    printf("mtip-polled %d\n", (int)(read_csr(mip) >> 7 & 1));
    write64(MTIMECMP(0), ~0ull);
    return 0;
}
