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
// Then misaligned loads and stores of 2, 4 and 8 bytes (and their compressed and floating-point
// forms) across two pages where nothing answers in either, in the second or (on the platform) in
// the first, with their first part in a new page and in one touched before. One line a form and
// pair of pages: for each place of the access, the trap's cause and mtval (from the second
// page's start), the RAM bytes a store covers after it or whether a load kept its register, then
// the rounds that differed from the first.
// Built with BOARD_VIRT for another board (RAM at 0x80000000, printing through semihosting).
#include "board.h"

#include <string.h>

#define ROUNDS 3000
#define NOWHERE 0x2000000000UL // nothing answers here on either board
#ifdef BOARD_VIRT
#define UNTOUCHED 0x84000000UL
#define RAM_END 0x88000000UL // its default 128 MiB
#else
#define UNTOUCHED 0x40000000UL
#define RAM_END 0x900000000UL   // the second DRAM window's end
#define RAM_START 0x880000000UL // and its start, where nothing answers below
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

// The accesses across pages: a loaded value returned (the register holds value before the load),
// a stored one given.
uint64_t straddle_lh(uint64_t at, uint64_t value), straddle_lw(uint64_t at, uint64_t value),
    straddle_ld(uint64_t at, uint64_t value), straddle_c_ld(uint64_t at, uint64_t value),
    straddle_fld(uint64_t at, uint64_t value), straddle_sh(uint64_t at, uint64_t value),
    straddle_sw(uint64_t at, uint64_t value), straddle_sd(uint64_t at, uint64_t value),
    straddle_c_sd(uint64_t at, uint64_t value), straddle_fsd(uint64_t at, uint64_t value);
__asm__(".option push\n.option arch, +d\n.option norvc\n"
        ".macro straddle_load name, op\n.globl \\name\n.balign 4\n\\name:\nmv a2, a1\n\\op a2, 0(a0)\nmv a0, a2\nret\n.endm\n"
        ".macro straddle_store name, op\n.globl \\name\n.balign 4\n\\name:\n\\op a1, 0(a0)\nret\n.endm\n"
        "straddle_load straddle_lh, lh\nstraddle_load straddle_lw, lw\nstraddle_load straddle_ld, ld\n"
        "straddle_store straddle_sh, sh\nstraddle_store straddle_sw, sw\nstraddle_store straddle_sd, sd\n"
        ".option rvc\nstraddle_load straddle_c_ld, c.ld\nstraddle_store straddle_c_sd, c.sd\n.option norvc\n"
        ".globl straddle_fld\n.balign 4\nstraddle_fld:\nfmv.d.x ft0, a1\nfld ft0, 0(a0)\nfmv.x.d a0, ft0\nret\n"
        ".globl straddle_fsd\n.balign 4\nstraddle_fsd:\nfmv.d.x ft0, a1\nfsd ft0, 0(a0)\nret\n"
        ".option pop");

struct straddle
{
    const char* name;
    uint64_t (*access)(uint64_t at, uint64_t value);
    unsigned size, store;
    int places[3]; // where the access starts, from the second page's start (0 ends the list)
};
static const struct straddle straddles[] = {
    {"lh", straddle_lh, 2, 0, {-1}},
    {"lw", straddle_lw, 4, 0, {-1, -3}},
    {"ld", straddle_ld, 8, 0, {-1, -4, -7}},
    {"c.ld", straddle_c_ld, 8, 0, {-3}},
    {"fld", straddle_fld, 8, 0, {-5}},
    {"sh", straddle_sh, 2, 1, {-1}},
    {"sw", straddle_sw, 4, 1, {-1, -3}},
    {"sd", straddle_sd, 8, 1, {-1, -4, -7}},
    {"c.sd", straddle_c_sd, 8, 1, {-3}},
    {"fsd", straddle_fsd, 8, 1, {-5}},
};
#define STRADDLE_ROUNDS 500
#define FRESH_ROUNDS 64 // rounds whose pages nothing touched before; the others take them again
#define LOADED 0x5a5a5a5a5a5a5a5aull
#define STORED 0x8877665544332211ull
#define UNWRITTEN 0xee

// What a round of one place saw, as text.
static void straddle_round(const struct straddle* s, int place, uint64_t second, uint64_t ram, char* out)
{
    const uint64_t at = second + (uint64_t)(int64_t)place;
    if (!s->store)
        ram = 0; // not touched before: a load there may be the first access to its page
    if (ram)
        for (unsigned i = 0; i < 8; ++i)
            ((volatile uint8_t*)ram)[i] = UNWRITTEN;
    trap_count = 0;
    const uint64_t loaded = s->access(at, s->store ? STORED : LOADED);
    int n = sprintf(out, " %d:", place);
    if (trap_count == 1)
        n += sprintf(out + n, "%llu:%+lld", (unsigned long long)traps[0].cause, (long long)(traps[0].tval - second));
    else
        n += sprintf(out + n, "traps-%llu", (unsigned long long)trap_count);
    if (ram) {
        // The bytes of the access that fall in RAM, lowest address first.
        const uint64_t low = at > ram ? at : ram, high = at + s->size < ram + 8 ? at + s->size : ram + 8;
        n += sprintf(out + n, ":");
        for (uint64_t a = low; a < high; ++a)
            n += sprintf(out + n, "%02x", *(volatile uint8_t*)a);
    }
    if (!s->store)
        sprintf(out + n, loaded == LOADED ? ":kept" : ":loaded");
}

// One line a form: second_page(place, r) is where the second page starts in round r; ram_side
// says which page is RAM (-1 the first, 1 the second, 0 neither).
static void straddle_line(const char* pages, const struct straddle* s, uint64_t (*second_page)(unsigned, unsigned),
                          unsigned index, int ram_side)
{
    char first[200], now[200];
    unsigned differed = 0;
    for (unsigned r = 0; r < STRADDLE_ROUNDS; ++r) {
        char* line = r == 0 ? first : now;
        line[0] = 0;
        for (unsigned p = 0; p < 3 && s->places[p]; ++p) {
            const uint64_t second = second_page(index * 4 + p, r);
            straddle_round(s, s->places[p], second, ram_side < 0 ? second - 8 : ram_side > 0 ? second : 0,
                           line + strlen(line));
        }
        differed += r > 0 && strcmp(first, now) != 0;
    }
    printf("%s %s%s differed %u\n", pages, s->name, first, differed);
}

// Pages where nothing answers, new ones each round for the first rounds.
static uint64_t nothing_pages(unsigned place, unsigned r)
{
    return NOWHERE + 0x10000000UL + ((uint64_t)place * FRESH_ROUNDS + r % FRESH_ROUNDS) * 0x2000;
}
static uint64_t ram_end(unsigned place, unsigned r) { return (void)place, (void)r, RAM_END; }
#ifdef RAM_START
static uint64_t ram_start(unsigned place, unsigned r) { return (void)place, (void)r, RAM_START; }
#endif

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
    for (unsigned i = 0; i < sizeof straddles / sizeof straddles[0]; ++i) {
        straddle_line("nothing-nothing", &straddles[i], nothing_pages, i, 0);
        straddle_line("ram-nothing", &straddles[i], ram_end, i, -1);
#ifdef RAM_START
        straddle_line("nothing-ram", &straddles[i], ram_start, i, 1);
#endif
    }
    return 0;
}
