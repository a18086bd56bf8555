// mstatus.MPP of a machine-mode-only hart holds machine mode whatever is written: each value
// written reads back as 3, mret returns to machine mode (MIE from MPIE, MPIE set, MPP still 3),
// and an ecall there traps with cause 11, the machine-mode environment call.
#include "board.h"

static volatile uint64_t cause, epc;

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    cause = read_csr(mcause);
    epc = read_csr(mepc);
    write_csr(mepc, epc + 4);
}

int main(void)
{
    uart_enable();
    write_csr(mtvec, (uintptr_t)on_trap);
    for (uint64_t mpp = 0; mpp < 4; ++mpp) {
        // MPP written whole, MIE clear, MPIE set (mret moves MPIE into MIE; no interrupt is
        // enabled in mie).
        write_csr(mie, 0);
        write_csr(mstatus, (read_csr(mstatus) & ~((3ull << 11) | 8)) | (mpp << 11) | 0x80);
        const uint64_t before = read_csr(mstatus);
        __asm__ volatile(CSR_INSN("la t0, 1f\n csrw mepc, t0\n mret\n 1:") ::: "t0", "memory");
        const uint64_t after = read_csr(mstatus);
        cause = 0;
        uint64_t at;
        __asm__ volatile("la %0, 1f\n 1: ecall" : "=&r"(at)::"memory");
        printf("mpp %llu reads %llu after-mret mie %llu mpie %llu mpp %llu ecall cause %llu at %d\n",
               (unsigned long long)mpp, (unsigned long long)((before >> 11) & 3),
               (unsigned long long)((after >> 3) & 1), (unsigned long long)((after >> 7) & 1),
               (unsigned long long)((after >> 11) & 3), (unsigned long long)cause, epc == at);
    }
    printf("still here\n");
    return 0;
}
