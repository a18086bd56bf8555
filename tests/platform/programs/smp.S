# Core 0 starts core 1 through its software-interrupt register and waits for its answer, then
# exits with it. Each core finds its number in a0.
    .equ PERIPH, 0xAC000000
    .globl _start
_start:
    bnez a0, secondary
    li t0, PERIPH
    li t1, 1
    sw t1, 4(t0)
    la t2, answer
1:  ld t3, 0(t2)
    beqz t3, 1b
    la a1, block
    sd t3, 8(a1)
    li a0, 0x18
    .option push
    .option norvc
    slli x0, x0, 0x1f
    ebreak
    srai x0, x0, 7
    .option pop
2:  j 2b
secondary:
    li t0, PERIPH
    sw zero, 4(t0)
    la t2, answer
    addi t3, a0, 41
    sd t3, 0(t2)
3:  wfi
    j 3b
    .data
    .balign 8
answer: .dword 0
block: .dword 0x20026, 0
