// Synchronous traps the core enters itself (illegal instructions of 32 and of 16 bits among them),
// a refused load, a 64-bit device access and an unsupported semihosting call.
#include "board.h"

#define WIDE (UART0 + 0x100)
#define NOWHERE 0x70000000UL

static volatile uint64_t cause, epc, tval;
extern char at_ecall[], at_illegal[], at_illegal16[], at_ebreak[], at_load[];
uintptr_t sys_semihost(uintptr_t op, uintptr_t param);

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    cause = read_csr(mcause);
    epc = read_csr(mepc);
    tval = read_csr(mtval);
    uint16_t low = *(volatile uint16_t*)epc;
    write_csr(mepc, epc + ((low & 3) == 3 ? 4 : 2));
}

static void report(const char* what, const char* at, uint64_t expected_tval)
{
    printf("%s cause %llu at %d tval %d\n", what, (unsigned long long)cause, epc == (uintptr_t)at,
           tval == expected_tval);
    cause = epc = tval = 0;
}

int main(void)
{
    uart_enable();
    write_csr(mtvec, (uintptr_t)on_trap);
    __asm__ volatile(".globl at_ecall\nat_ecall: ecall");
    report("ecall", at_ecall, 0);
    __asm__ volatile(".globl at_illegal\nat_illegal: .word 0xffffffff");
    report("illegal", at_illegal, 0xffffffff);
    // A compressed one: mtval holds its halfword alone, not the instruction after it.
    __asm__ volatile(".globl at_illegal16\nat_illegal16: c.unimp\naddi x0, x0, 0x123");
    report("illegal16", at_illegal16, 0);
    __asm__ volatile(".globl at_ebreak\nat_ebreak: ebreak");
    report("ebreak", at_ebreak, (uintptr_t)at_ebreak);
    __asm__ volatile(".globl at_load\nat_load: lw t0, 0(%0)" ::"r"(NOWHERE) : "t0");
    report("load", at_load, NOWHERE);
    write64(WIDE, 0x1122334455667788ull);
    printf("wide %llx\n", (unsigned long long)read64(WIDE));
    printf("semihosting %ld\n", (long)sys_semihost(0x12, 0)); // SYS_SYSTEM: no host to run a command
    return 0;
}
