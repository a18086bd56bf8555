// Asks mret for user mode, which a machine-mode-only core does not have: the run ends there.
#include "board.h"

int main(void)
{
    uart_enable();
    printf("leaving\n");
    __asm__ volatile(CSR_INSN("csrc mstatus, %0") ::"r"(3ull << 11));
    __asm__ volatile(CSR_INSN("la t0, 1f\n csrw mepc, t0\n .globl leave_at\n leave_at: mret\n 1:") ::: "t0");
    printf("still here\n");
    return 0;
}
