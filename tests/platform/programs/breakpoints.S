# Marks its start with a write of 1 to UART0's scratch register, then calls spot 100000 times
# (far more slices than one) and late once; the exit code is 5. The debug adapter's tests change
# breakpoints from the mark's write, while the core runs.
    .globl _start
_start:
    bnez a0, park
    li s1, 0
    li t0, 0x9c090000
    li t1, 1
    sd t1, 0x100(t0)
    li s2, 100000
loop:
    call spot
    blt s1, s2, loop
    call late
    la a1, block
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
    .globl spot
spot:
    addi s1, s1, 1
    ret
    .globl late
late:
    addi s3, s3, 1
    ret
    .data
    .balign 8
block: .dword 0x20026, 5
