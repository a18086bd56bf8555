// Which instructions trap as illegal, with mstatus.FS off and on: every 16-bit halfword, then a
// table of 32-bit words, one or more of each floating-point class (loads and stores, fused
// multiply-adds, arithmetic, sign injections, minimum and maximum, conversions, moves,
// comparisons, classes, the floating-point control registers) and of the reserved shapes.
//
// Each instruction runs alone from a slot in a cell of 8 KiB of c.ebreak, every x register
// pointing 2 KiB past the slot, so that whatever it does (a jump, a load or store through any
// register, a change of sp) ends at an ebreak of its cell or in a trap at the slot. A row of
// halfwords is written to cells of their own and made code by one fence.i. The 16-bit part prints a
// row of 64 letters for each 64 halfwords: 'i' illegal (mcause 2 at the slot, mtval the
// halfword), 'r' ran, 'b' a breakpoint at the slot (c.ebreak), 'f' an illegal instruction that
// switched FS on, 'j' a jump to itself (not run), else 'x'. The table prints one line a word: its name and FS, then "illegal"
// (cause 2 at the slot, mtval the word) or "ran", and FS after it.
// Built with BOARD_VIRT for another board (RAM at 0x80000000, printing through semihosting).
#include "board.h"
#include "harness.h"

#include <string.h>

#define SPAN 0x2000
#define SLOT 0x800
#define POINTED 0x1000 // where every x register points
#define CELLS 48
static uint16_t cells[CELLS][SPAN / 2] __attribute__((aligned(4096)));
static uint8_t stored[CELLS]; // the cell's last instruction may have stored around POINTED

struct state
{
    uint64_t cause, epc, tval, mstatus;
};
struct state out;
uint64_t harness[16];
uint64_t entry_mstatus, pointed;

void run_slot(void);
// Every register at pointed, FS as entry_mstatus says, mepc at the slot: the slot's
// instruction runs; back once the handler has seen the first trap.
__asm__(".option push\n.option arch, +zicsr, +d\n.option norelax\n"
        ".globl run_slot\nrun_slot:\n"
        HARNESS_SAVE
        "la t0, entry_mstatus\nld t0, 0(t0)\ncsrw mstatus, t0\n"
        "la t0, pointed\nld t0, 0(t0)\n"
        ".irp n, 1,2,3,4,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
        "mv x\\n, t0\n.endr\n"
        "mret\n"
        ".balign 4\n.globl on_trap_slot\non_trap_slot:\n"
        "la t0, out\n"
        "csrr t1, mcause\nsd t1, 0(t0)\ncsrr t1, mepc\nsd t1, 8(t0)\n"
        "csrr t1, mtval\nsd t1, 16(t0)\ncsrr t1, mstatus\nsd t1, 24(t0)\n"
        HARNESS_RETURN
        ".option pop");
void on_trap_slot(void);

static inline void fence_i(void)
{
    __asm__ volatile(".option push\n.option arch, +zifencei\nfence.i\n.option pop" ::: "memory");
}

static void fill(void)
{
    for (unsigned c = 0; c < CELLS; ++c)
        for (unsigned i = 0; i < SPAN / 2; ++i)
            cells[c][i] = 0x9002; // c.ebreak
}

// The halves at cell c's slot, an ebreak after them. Stores through the registers land from
// POINTED on, 512 bytes further at most.
static void place(unsigned c, const uint16_t* halves, unsigned n)
{
    if (stored[c])
        for (unsigned i = POINTED / 2; i < POINTED / 2 + 260; ++i)
            cells[c][i] = 0x9002;
    // c.fsd, c.sw, c.sd, c.fsdsp, c.swsp, c.sdsp, and any 32-bit word
    stored[c] = n == 2 || ((halves[0] & 3) != 1 && (halves[0] >> 13) >= 5);
    for (unsigned i = 0; i < n; ++i)
        cells[c][SLOT / 2 + i] = halves[i];
    cells[c][SLOT / 2 + n] = 0x9002;
    cells[c][SLOT / 2 + n + 1] = 0x9002;
}

static uintptr_t slot(unsigned c) { return (uintptr_t)cells[c] + SLOT; }

// Runs cell c's slot with FS as given: what the first trap was.
static void run(unsigned c, unsigned fs)
{
    entry_mstatus = (3u << 11) | ((uint64_t)fs << 13);
    pointed = (uintptr_t)cells[c] + POINTED;
    write_csr(mepc, slot(c));
    run_slot();
}

static const char* judged(unsigned c, uint32_t word)
{
    if (out.cause == 2 && out.epc == slot(c) && out.tval == word)
        return "illegal";
    if (out.cause == 3 && out.epc != slot(c))
        return "ran";
    static char text[80];
    snprintf(text, sizeof text, "cause %llx at %+ld tval %llx", (unsigned long long)out.cause,
             (long)(out.epc - slot(c)), (unsigned long long)out.tval);
    return text;
}

static void halfwords(unsigned fs)
{
    char row[65];
    for (uint32_t h = 0; h < 0x10000; h += 64) {
        unsigned n = 0;
        uint16_t tried[64];
        for (uint32_t k = h; k < h + 64; ++k)
            // 32-bit words are not tried; nor are c.j and c.bnez (every register is non-zero) to
            // themselves, which never end.
            if ((k & 3) != 3 && k != 0xA001 && (k & 0xFC7F) != 0xE001)
                tried[n++] = (uint16_t)k;
        for (unsigned i = 0; i < n; ++i)
            place(i, &tried[i], 1);
        fence_i();
        unsigned next = 0, m = 0;
        for (uint32_t k = h; k < h + 64; ++k) {
            if ((k & 3) == 3)
                continue;
            if (next == n || tried[next] != k) {
                row[m++] = 'j';
                continue;
            }
            const unsigned c = next++;
            run(c, fs);
            const unsigned after = (unsigned)((out.mstatus >> 13) & 3);
            char result = 'x';
            if (out.cause == 2 && out.epc == slot(c) && out.tval == k)
                result = fs == 0 && after != 0 ? 'f' : 'i';
            else if (out.cause == 3 && out.epc == slot(c) && k == 0x9002)
                result = 'b';
            else if (out.cause == 3 && out.epc != slot(c))
                result = fs == 0 && after != 0 ? 'f' : 'r';
            row[m++] = result;
            if (result == 'x')
                printf("fs %u %04lx %s\n", fs, (unsigned long)k, judged(c, k));
        }
        row[m] = 0;
        printf("fs %u %04lx %s\n", fs, (unsigned long)h, row);
    }
}

struct word
{
    const char* name;
    uint32_t word;
};

// Registers: rd x5 or f5, rs1 x10 or f10, rs2 x11 or f11, rs3 f12; rounding dynamic unless named.
#define R(f7, rs2, f3, op) ((uint32_t)(f7) << 25 | (uint32_t)(rs2) << 20 | 10u << 15 | (uint32_t)(f3) << 12 | 5u << 7 | (op))
#define FR(f7, f3) R(f7, 11, f3, 0x53)
#define FUSED(op, fmt) (12u << 27 | (uint32_t)(fmt) << 25 | 11u << 20 | 10u << 15 | 7u << 12 | 5u << 7 | (op))
#define CSR(csr, f3) ((uint32_t)(csr) << 20 | 10u << 15 | (uint32_t)(f3) << 12 | 5u << 7 | 0x73)
static const struct word table[] = {
    {"flw", 0x00052287},   {"fld", 0x00053287},   {"fsw", 0x00b52027},  {"fsd", 0x00b53027},
    {"fmadd.s", FUSED(0x43, 0)}, {"fmadd.d", FUSED(0x43, 1)}, {"fmsub.s", FUSED(0x47, 0)},
    {"fmsub.d", FUSED(0x47, 1)}, {"fnmsub.s", FUSED(0x4B, 0)}, {"fnmsub.d", FUSED(0x4B, 1)},
    {"fnmadd.s", FUSED(0x4F, 0)}, {"fnmadd.d", FUSED(0x4F, 1)},
    {"fadd.s", FR(0x00, 7)},  {"fadd.d", FR(0x01, 7)},  {"fsub.s", FR(0x04, 7)},  {"fsub.d", FR(0x05, 7)},
    {"fmul.s", FR(0x08, 7)},  {"fmul.d", FR(0x09, 7)},  {"fdiv.s", FR(0x0C, 7)},  {"fdiv.d", FR(0x0D, 7)},
    {"fsqrt.s", R(0x2C, 0, 7, 0x53)}, {"fsqrt.d", R(0x2D, 0, 7, 0x53)},
    {"fsgnj.s", FR(0x10, 0)}, {"fsgnjn.s", FR(0x10, 1)}, {"fsgnjx.s", FR(0x10, 2)},
    {"fsgnj.d", FR(0x11, 0)}, {"fsgnjn.d", FR(0x11, 1)}, {"fsgnjx.d", FR(0x11, 2)},
    {"fmv.d", R(0x11, 10, 0, 0x53)}, {"fneg.d", R(0x11, 10, 1, 0x53)}, {"fabs.d", R(0x11, 10, 2, 0x53)},
    {"fmv.s", R(0x10, 10, 0, 0x53)},
    {"fmin.s", FR(0x14, 0)},  {"fmax.s", FR(0x14, 1)},  {"fmin.d", FR(0x15, 0)},  {"fmax.d", FR(0x15, 1)},
    {"fcvt.s.d", R(0x20, 1, 7, 0x53)}, {"fcvt.d.s", R(0x21, 0, 7, 0x53)},
    {"fcvt.w.s", R(0x60, 0, 7, 0x53)}, {"fcvt.wu.s", R(0x60, 1, 7, 0x53)}, {"fcvt.l.s", R(0x60, 2, 7, 0x53)},
    {"fcvt.lu.s", R(0x60, 3, 7, 0x53)}, {"fcvt.w.d", R(0x61, 0, 7, 0x53)}, {"fcvt.wu.d", R(0x61, 1, 7, 0x53)},
    {"fcvt.l.d", R(0x61, 2, 7, 0x53)}, {"fcvt.lu.d", R(0x61, 3, 7, 0x53)},
    {"fcvt.s.w", R(0x68, 0, 7, 0x53)}, {"fcvt.s.wu", R(0x68, 1, 7, 0x53)}, {"fcvt.s.l", R(0x68, 2, 7, 0x53)},
    {"fcvt.s.lu", R(0x68, 3, 7, 0x53)}, {"fcvt.d.w", R(0x69, 0, 7, 0x53)}, {"fcvt.d.wu", R(0x69, 1, 7, 0x53)},
    {"fcvt.d.l", R(0x69, 2, 7, 0x53)}, {"fcvt.d.lu", R(0x69, 3, 7, 0x53)},
    {"fmv.x.w", R(0x70, 0, 0, 0x53)}, {"fclass.s", R(0x70, 0, 1, 0x53)}, {"fmv.x.d", R(0x71, 0, 0, 0x53)},
    {"fclass.d", R(0x71, 0, 1, 0x53)}, {"fmv.w.x", R(0x78, 0, 0, 0x53)}, {"fmv.d.x", R(0x79, 0, 0, 0x53)},
    {"feq.s", FR(0x50, 2)},   {"flt.s", FR(0x50, 1)},   {"fle.s", FR(0x50, 0)},
    {"feq.d", FR(0x51, 2)},   {"flt.d", FR(0x51, 1)},   {"fle.d", FR(0x51, 0)},
    {"frflags", CSR(0x001, 2) & ~(31u << 15)}, {"fsflags", CSR(0x001, 1)}, {"frrm", CSR(0x002, 2) & ~(31u << 15)},
    {"fsrm", CSR(0x002, 1)}, {"frcsr", CSR(0x003, 2) & ~(31u << 15)}, {"fscsr", CSR(0x003, 1)},
    {"csrrsi fcsr", CSR(0x003, 6)}, {"csrrci fflags", CSR(0x001, 7)}, {"csrrwi frm", CSR(0x002, 5) & ~(31u << 15)},
    // Reserved shapes: rounding modes 5 and 6, half and quad precision, conversions and moves
    // with other source numbers, custom and reserved opcodes, longer encodings, and the
    // reserved functions of loads, stores, branches, jalr, shifts, operations, atomics, fences
    // and system instructions.
    {"fadd.s rm5", FR(0x00, 5)}, {"fadd.d rm6", FR(0x01, 6)}, {"fadd.h", FR(0x02, 7)}, {"fadd.q", FR(0x03, 7)},
    {"fcvt.w.s rs2=4", R(0x60, 4, 7, 0x53)}, {"fmv.x.w f3=2", R(0x70, 0, 2, 0x53)},
    {"fsgnj.s f3=3", FR(0x10, 3)}, {"fmin.s f3=2", FR(0x14, 2)}, {"feq.s f3=3", FR(0x50, 3)},
    {"flq", 0x00054287}, {"fsq", 0x00b54027}, {"flh", 0x00051287}, {"fl f3=5", 0x00055287},
    {"fmadd.h", FUSED(0x43, 2)}, {"fmadd.q", FUSED(0x43, 3)},
    {"custom-0", 0x0000000b}, {"custom-1", 0x0000002b}, {"custom-2", 0x0000005b}, {"custom-3", 0x0000007b},
    {"op-v", 0x00000057}, {"opcode 0x77", 0x00000077}, {"48-bit", 0x0000001f}, {"64-bit", 0x0000003f},
    {"80-bit", 0x0000007f}, {"load f3=7", 0x00057283}, {"store f3=4", 0x00b54023}, {"branch f3=2", 0x00b52063},
    {"jalr f3=1", 0x000512e7}, {"slli f6=1", 0x04051293}, {"srai f6=0x11", 0x44055293},
    {"add f7=2", R(0x02, 11, 0, 0x33)}, {"sub f3=1", R(0x20, 11, 1, 0x33)}, {"addw f7=1 f3=1", R(0x01, 11, 1, 0x3B)},
    {"slliw shamt=32", 0x0205129b}, {"amo f5=0x1f", 0xf8b532af}, {"amo f3=1", 0x00b512af},
    {"lr.w rs2=1", 0x101522af}, {"fence f3=3", 0x0000300f}, {"system f3=4", 0x00054073},
    {"andn", R(0x20, 11, 7, 0x33)}, {"min", R(0x05, 11, 4, 0x33)}, {"clz", R(0x30, 0, 1, 0x13)},
    {"sh1add", R(0x10, 11, 2, 0x33)}, {"add.uw", R(0x04, 11, 0, 0x3B)}, {"bseti", R(0x14, 0, 1, 0x13)},
};

int main(void)
{
    uart_enable();
    write_csr(mtvec, (uintptr_t)on_trap_slot);
    fill();
    for (unsigned fs = 0; fs < 4; fs += 3)
        halfwords(fs);
    for (unsigned fs = 0; fs < 4; fs += 3)
        for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i) {
            const uint16_t halves[2] = {(uint16_t)table[i].word, (uint16_t)(table[i].word >> 16)};
            place(0, halves, 2);
            fence_i();
            run(0, fs);
            printf("%s fs %u %s fs-after %llu\n", table[i].name, fs, judged(0, table[i].word),
                   (unsigned long long)((out.mstatus >> 13) & 3));
        }
    printf("done\n");
    return 0;
}
