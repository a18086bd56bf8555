// The entry of a program whose cores all start in it (linked with -e entry): core 0 (a0 = 0) goes
// on to the C start-up; every other core sets up the global pointer, takes the 4 KiB stack of its
// number in `stacks`, calls the program's `void secondary(unsigned long core)` and then waits in
// wfi. ENTRY_STACKS (default 2) is the number of stacks, one more than the highest core number.
#pragma once

#ifndef ENTRY_STACKS
#define ENTRY_STACKS 2
#endif

#ifdef BOARD_VIRT
// QEMU's virt board starts every hart at the start of its RAM, whatever the image's entry: the
// entry goes there (linked with --section-start=.hart_entry=0x80000000, the image behind it).
#define ENTRY_SECTION ".section .hart_entry,\"ax\"\n"
#else
#define ENTRY_SECTION ".section .text.entry\n"
#endif

__asm__(ENTRY_SECTION ".globl entry\nentry:\n"
        "  bnez a0, 1f\n  j _start\n"
        "1: .option push\n .option norelax\n la gp, __global_pointer$\n .option pop\n"
        "  la sp, stacks\n  addi t0, a0, 1\n  slli t0, t0, 12\n  add sp, sp, t0\n  call secondary\n"
        "2: wfi\n  j 2b\n.text\n");

char stacks[ENTRY_STACKS][4096] __attribute__((aligned(16)));
