// A run that leaves through its trap handler: assembly text that keeps the caller's ra, sp, gp, tp
// and s registers in harness[16] on the way in, and takes them back and returns to the caller on
// the way out. Each uses t0.
#pragma once

#include <stdint.h>

extern uint64_t harness[16];

#define HARNESS_SAVE                                                                               \
    "la t0, harness\n"                                                                             \
    "sd ra, 0(t0)\nsd sp, 8(t0)\nsd s0, 16(t0)\nsd s1, 24(t0)\nsd s2, 32(t0)\nsd s3, 40(t0)\n"     \
    "sd s4, 48(t0)\nsd s5, 56(t0)\nsd s6, 64(t0)\nsd s7, 72(t0)\nsd s8, 80(t0)\nsd s9, 88(t0)\n"   \
    "sd s10, 96(t0)\nsd s11, 104(t0)\nsd gp, 112(t0)\nsd tp, 120(t0)\n"
#define HARNESS_RETURN                                                                             \
    "la t0, harness\n"                                                                             \
    "ld ra, 0(t0)\nld sp, 8(t0)\nld s0, 16(t0)\nld s1, 24(t0)\nld s2, 32(t0)\nld s3, 40(t0)\n"     \
    "ld s4, 48(t0)\nld s5, 56(t0)\nld s6, 64(t0)\nld s7, 72(t0)\nld s8, 80(t0)\nld s9, 88(t0)\n"   \
    "ld s10, 96(t0)\nld s11, 104(t0)\nld gp, 112(t0)\nld tp, 120(t0)\n"                           \
    "ret\n"
