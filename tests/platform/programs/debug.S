# A loop calling tick three times, for the debug adapter's tests: known values sit in s1 and s2
# when tick is reached; the exit code is the number of ticks.
    .globl _start
_start:
    bnez a0, park
    li s1, 0x1234
    li s2, 0x5678abcd
    li a0, 0
    li s3, 3
loop:
    call tick
    addi s3, s3, -1
    bnez s3, loop
    la a1, block
    sd a0, 8(a1)
    li a0, 0x18
    .option push
    .option norvc
    slli x0, x0, 0x1f
    ebreak
    srai x0, x0, 7
    .option pop
park:
    wfi
    j park
    .globl tick
tick:
    addi a0, a0, 1
    ret
    .data
    .balign 8
block: .dword 0x20026, 0
