# A machine-timer interrupt that falls due while a debugger steps core 0 through a loop: the
# handler counts it in s7 and turns the timer off, the loop ends once it has run, and the exit
# code is the number of interrupts taken (1). The handler's first instruction reads mcause into
# t2, so a stop before it shows t2 still 0.
    .option arch, +zicsr
    .equ PERIPH, 0xAC000000
    .globl _start
_start:
    bnez a0, park
    la t0, handler
    csrw mtvec, t0
    li t0, PERIPH + 0xBFF8
    ld t1, 0(t0)
    addi t1, t1, 200
    li t0, PERIPH + 0x4000
    sd t1, 0(t0)
    li t0, 1 << 7
    csrs mie, t0
    csrsi mstatus, 8
    .globl spin
spin:
    addi s6, s6, 1
    beqz s7, spin
    la a1, block
    sd s7, 8(a1)
    li a0, 0x18
    # The semihosting call, each word full size: slli x0, x0, 0x1f; ebreak; srai x0, x0, 7.
    .word 0x01f01013
    .word 0x00100073
    .word 0x40705013
park:
    wfi
    j park
    .balign 4
    .globl handler
handler:
    csrr t2, mcause
    addi s7, s7, 1
    li t0, PERIPH + 0x4000
    li t1, -1
    sd t1, 0(t0)
    mret
    .data
    .balign 8
block: .dword 0x20026, 0
