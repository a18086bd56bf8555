// Words a wild program runs, each shape round after round (so that the block-counting emulator
// runs them too) under a trap handler that notes each trap and steps over its instruction:
// - a reserved compressed word, then a store to where nothing answers;
// - a reserved compressed word, then a load of sp from DRAM not touched before (a new page each
//   round);
// - a store to where nothing answers right before an illegal word;
// - floating-point loads (fld, c.fldsp) from where nothing answers, which leave their register as
//   it was.
// Each shape ends in an illegal word. One line a shape: the traps of its first round (cause,
// where from the shape's start, mtval), and the rounds whose traps were not the same.
// Built with BOARD_VIRT for another board (RAM at 0x80000000, printing through semihosting).
#include "board.h"

#define ROUNDS 3000
#define NOWHERE 0x2000000000UL // nothing answers here on either board
#ifdef BOARD_VIRT
#define UNTOUCHED 0x84000000UL
#else
#define UNTOUCHED 0x40000000UL
#endif

struct trap
{
    uint64_t cause, epc, tval;
};
struct trap traps[8];
uint64_t trap_count, handler_save[2];

void note_trap(void);
// Touches no stack (a shape's sp may point anywhere): t4 and t5 kept beside mscratch's t3.
__asm__(".option push\n.option arch, +zicsr\n.option norelax\n.balign 4\n.globl note_trap\nnote_trap:\n"
        "csrrw t3, mscratch, t3\nsd t4, 0(t3)\nsd t5, 8(t3)\n"
        "la t4, trap_count\nld t5, 0(t4)\nandi t5, t5, 7\nslli t5, t5, 3\nmv t3, t5\nslli t5, t5, 1\nadd t5, t5, t3\n"
        "la t3, traps\nadd t5, t5, t3\n"
        "csrr t3, mcause\nsd t3, 0(t5)\ncsrr t3, mepc\nsd t3, 8(t5)\ncsrr t3, mtval\nsd t3, 16(t5)\n"
        "ld t5, 0(t4)\naddi t5, t5, 1\nsd t5, 0(t4)\n"
        "csrr t3, mepc\nlhu t4, 0(t3)\nandi t4, t4, 3\nli t5, 3\naddi t3, t3, 2\nbne t4, t5, 1f\naddi t3, t3, 2\n"
        "1: csrw mepc, t3\n"
        "la t3, handler_save\nld t4, 0(t3)\nld t5, 8(t3)\ncsrrw t3, mscratch, t3\nmret\n"
        ".option pop");

void reserved_then_store(uint64_t nowhere);
void reserved_then_load(uint64_t untouched);
void store_before_illegal(uint64_t nowhere);
uint64_t float_load(uint64_t nowhere, uint64_t value);
uint64_t compressed_float_load(uint64_t nowhere, uint64_t value);
__asm__(".option push\n.option arch, +d\n.option norvc\n"
        ".globl reserved_then_store\n.balign 4\nreserved_then_store:\n"
        "mv t1, s1\nmv s1, a0\nj 1f\n1: .half 0x9d41\nsd s1, 192(s1)\n.word 0xffffffff\nmv s1, t1\nret\n"
        ".globl reserved_then_load\n.balign 4\nreserved_then_load:\n"
        "mv t1, sp\nmv sp, a0\nj 1f\n1: .half 0x9e75\nld sp, 200(sp)\n.word 0xffffffff\nmv sp, t1\nret\n"
        ".globl store_before_illegal\n.balign 4\nstore_before_illegal:\n"
        "mv t1, s1\nmv s1, a0\nj 1f\n1: .option rvc\nc.mv a5, a4\nc.mv a5, a4\n.option norvc\nsd s1, 192(s1)\n"
        ".word 0xffffffff\nmv s1, t1\nret\n"
        ".globl float_load\n.balign 4\nfloat_load:\n"
        "fmv.d.x ft0, a1\nj 1f\n1: fld ft0, 8(a0)\n.word 0xffffffff\nfmv.x.d a0, ft0\nret\n"
        ".globl compressed_float_load\n.balign 4\ncompressed_float_load:\n"
        "mv t1, sp\nfmv.d.x ft8, a1\nmv sp, a0\nj 1f\n1: .option rvc\nc.fldsp ft8, 120(sp)\n.option norvc\n"
        ".word 0xffffffff\nmv sp, t1\nfmv.x.d a0, ft8\nret\n"
        ".option pop");

struct shape
{
    const char* name;
    void* start;
};

static void report(const char* name, uintptr_t start, const struct trap* first, uint64_t count, unsigned differed)
{
    printf("%s traps %llu", name, (unsigned long long)count);
    for (uint64_t i = 0; i < count && i < 8; ++i)
        printf(" [%llu %+ld %llx]", (unsigned long long)first[i].cause, (long)(first[i].epc - start),
               (unsigned long long)first[i].tval);
    printf(" differed %u\n", differed);
}

// Runs a shape round after round: its first round's traps against every other round's.
#define SHAPE(name, call, start, tval_moves)                                                             \
    do {                                                                                                 \
        struct trap first[8];                                                                            \
        uint64_t first_count = 0;                                                                        \
        unsigned differed = 0;                                                                           \
        for (unsigned r = 0; r < ROUNDS; ++r) {                                                          \
            trap_count = 0;                                                                              \
            call;                                                                                        \
            if (r == 0) {                                                                                \
                first_count = trap_count;                                                                \
                for (unsigned i = 0; i < 8; ++i)                                                         \
                    first[i] = traps[i];                                                                 \
                continue;                                                                                \
            }                                                                                            \
            int same = trap_count == first_count;                                                        \
            for (uint64_t i = 0; same && i < trap_count && i < 8; ++i)                                   \
                same = traps[i].cause == first[i].cause && traps[i].epc == first[i].epc &&               \
                       (tval_moves || traps[i].tval == first[i].tval);                                   \
            differed += !same;                                                                           \
        }                                                                                                \
        report(name, (uintptr_t)(start), first, first_count, differed);                                  \
    } while (0)

int main(void)
{
    uart_enable();
    write_csr(mscratch, (uintptr_t)handler_save);
    write_csr(mtvec, (uintptr_t)note_trap);
    set_csr(mstatus, 1u << 13); // the FPU on
    SHAPE("reserved-then-store", reserved_then_store(NOWHERE), (char*)reserved_then_store + 12, 0);
    SHAPE("reserved-then-load", reserved_then_load(UNTOUCHED + 0x1000 * (uint64_t)r), (char*)reserved_then_load + 12, 0);
    SHAPE("store-before-illegal", store_before_illegal(NOWHERE), (char*)store_before_illegal + 12, 0);
    unsigned kept = 0, compressed_kept = 0;
    SHAPE("float-load", kept += float_load(NOWHERE, 0x4000000000000000ull + r) == 0x4000000000000000ull + r,
          (char*)float_load + 8, 0);
    SHAPE("compressed-float-load",
          compressed_kept += compressed_float_load(NOWHERE, 0x4000000000000000ull + r) == 0x4000000000000000ull + r,
          (char*)compressed_float_load + 16, 0);
    printf("float registers kept %u %u of %u\n", kept, compressed_kept, ROUNDS);
    return 0;
}
