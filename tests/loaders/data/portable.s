# Assembles unchanged for every target the tests use: data directives only, no instructions.
    .text
    .globl _start
    .type _start, @function
_start:
    .long 0x01020304
    .long 0x05060708
    .size _start, .-_start
    .globl helper
    .type helper, @function
helper:
    .long 0x0a0b0c0d
    .size helper, .-helper
    .type localfn, @function
localfn:
    .long 0x11121314
    .size localfn, 4
    .weak weakfn
    .type weakfn, @function
weakfn:
    .long 0x21222324
    .size weakfn, 4
    .section .rodata
    .balign 4
    .globl msg
    .type msg, @object
msg:
    .ascii "image-bytes!"
    .size msg, 12
    .data
    .balign 4
    .globl table
    .type table, @object
table:
    .long 0x11223344, 0x55667788
    .size table, 8
    .bss
    .balign 4
    .globl buf
    .type buf, @object
buf:
    .space 64
    .size buf, 64
    .globl abs_marker
    .set abs_marker, 0x1234
