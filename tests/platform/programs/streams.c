// Streams of random instructions, run one after the other under a trap handler: random 16- and
// 32-bit words (reserved and compressed encodings among them), floating point with mstatus.FS
// off and on, stores into the stream's own code followed by fence.i, counted loops, and loads
// and stores through pointers to memory written before, to DRAM never touched and to addresses
// where nothing answers. Each stream is made from the seed and its number, written into a code
// area, entered with registers of its own and ended by its first trap (an ebreak closes every
// stream). One line a stream: its number, its FS, the trap's cause, mepc and mtval, FS after it
// and digests of the x registers, the f registers with fcsr, and the memory the stream reaches.
// Every 64 streams a line of the digest of the whole area the streams may write.
//
// The same source built for another board's memory map (BOARD_VIRT: RAM at 0x80000000) prints
// the same lines where both run each instruction alike: the area sits at 0x880000000, in DRAM
// on both (the platform's DRAM window there, the other board given RAM up to 0x980000000), so
// that every address a stream sees is the same. Words are drawn at random and kept where both
// boards give them one meaning: a load, store or atomic takes its address from one of four
// pointer registers (sp, s0, s1, a2), which no instruction but a small addi changes; a jump
// goes forward, within the code area (jalr from gp, which holds the stream's start, or from a
// pointer to nothing, which faults), so that every stream ends; no control register is read or
// written and no wfi, mret or system instruction other than ecall, ebreak and the reserved
// shapes runs.
//
// Built with SEED, STREAMS and, for one stream's registers and words in full, DETAIL=N.
#include "board.h"
#include "harness.h"

#include <string.h>

#ifndef SEED
#define SEED 1
#endif
#ifndef STREAMS
#define STREAMS 1000
#endif

#ifndef AREA
#define AREA 0x880000000UL
#endif
#define CODE_SPAN 0x8000UL
#define CODE (AREA + CODE_SPAN / 2)
#define ZONE (AREA + 0x80000UL) // zeroed at the start; every pointer to written memory is in it
#define ZONE_SIZE 0x100000UL
#define DATA (ZONE + ZONE_SIZE / 2)
#define DATA_REACH 0x4000UL // pointers start this far around DATA at most
#define HASHED 0x6000UL     // the digest covers this far around DATA
#define UNTOUCHED (AREA + 0x1000000UL) // 64 MiB that only streams touch
#define NOWHERE 0x2000000000UL         // nothing answers here on either board

struct state
{
    uint64_t x[32];
    uint64_t f[32];
    uint64_t fcsr, cause, epc, tval, mstatus;
};
struct state in, out;
uint64_t harness[16];

void run_stream(void);
void on_trap(void);

// The stream's state in, its mstatus (with FS) and mepc at the stream's start set by the caller;
// back once the handler has saved the state at its first trap.
__asm__(".option push\n.option arch, +zicsr, +d\n.option norelax\n"
        ".globl run_stream\nrun_stream:\n"
        HARNESS_SAVE
        "la t0, out\ncsrw mscratch, t0\n"
        "li t0, 0x6000\ncsrs mstatus, t0\n" // the FPU on while its registers are loaded
        "la t6, in\n"
        ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
        "fld f\\n, 256+8*\\n(t6)\n.endr\n"
        "ld t0, 512(t6)\nfscsr t0\n"
        "ld t0, 544(t6)\ncsrw mstatus, t0\n"
        ".irp n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30\n"
        "ld x\\n, 8*\\n(t6)\n.endr\n"
        "ld t6, 248(t6)\n"
        "mret\n"
        ".balign 4\n.globl on_trap\non_trap:\n"
        "csrrw t6, mscratch, t6\n"
        ".irp n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30\n"
        "sd x\\n, 8*\\n(t6)\n.endr\n"
        "csrr t5, mscratch\nsd t5, 248(t6)\n"
        "csrr t5, mcause\nsd t5, 520(t6)\ncsrr t5, mepc\nsd t5, 528(t6)\n"
        "csrr t5, mtval\nsd t5, 536(t6)\ncsrr t5, mstatus\nsd t5, 544(t6)\n"
        "li t5, 0x6000\ncsrs mstatus, t5\n"
        ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
        "fsd f\\n, 256+8*\\n(t6)\n.endr\n"
        "frcsr t5\nsd t5, 512(t6)\n"
        HARNESS_RETURN
        ".option pop");

static uint64_t rng;
static uint64_t next(void)
{
    // splitmix64
    uint64_t z = (rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
static uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }

#define GP 3
#define LOOP_COUNTER 30
#define SCRATCH 31
static int pointer(uint32_t r) { return r == 2 || r == 8 || r == 9 || r == 12; }
static int nowhere_pointer[32]; // pointers of this stream to nothing: jumps through them fault
// Words of a loop's body keep its counter; neither they nor the words a stream writes over its own
// code jump.
#define IN_LOOP 1
#define NO_JUMPS 2
static int bad_rd(uint32_t r, int in_loop) { return pointer(r) || r == GP || (in_loop && r == LOOP_COUNTER); }

static int32_t sext(uint32_t v, int bits) { return (int32_t)(v << (32 - bits)) >> (32 - bits); }
// A jump from the instruction at offset at (from CODE) of length len to at + by: forward, to an
// even place in the code area.
static int forward(int32_t at, uint32_t len, int32_t by)
{
    const int32_t to = at + by;
    return by >= (int32_t)len && to < (int32_t)(CODE_SPAN / 2) && !(to & 1);
}

static int acceptable32(uint32_t w, int32_t at, int mode)
{
    const uint32_t op = w & 0x7F, rd = (w >> 7) & 31, f3 = (w >> 12) & 7, rs1 = (w >> 15) & 31;
    const int32_t immI = (int32_t)w >> 20;
    const int32_t immB = (int32_t)(((w >> 31) << 12) | (((w >> 7) & 1) << 11) | (((w >> 25) & 63) << 5) |
                                   (((w >> 8) & 15) << 1));
    const int32_t immJ = (int32_t)(((w >> 31) << 20) | (((w >> 12) & 255) << 12) | (((w >> 20) & 1) << 11) |
                                   (((w >> 21) & 1023) << 1));
    int writes = 0;
    switch (op) {
    case 0x03: // loads, floating-point loads, stores, atomics
    case 0x07:
    case 0x23:
    case 0x27:
    case 0x2F:
        if (!pointer(rs1))
            return 0;
        writes = op == 0x03 || op == 0x2F;
        break;
    case 0x13:
        // A pointer moved by a little.
        if (f3 == 0 && pointer(rd) && rd == rs1 && immI >= -256 && immI <= 256)
            return 1;
        writes = 1;
        break;
    case 0x17:
    case 0x1B:
    case 0x33:
    case 0x37:
    case 0x3B:
    case 0x53: // some write an x register: all are kept off those held
        writes = 1;
        break;
    case 0x63:
        if (mode || (f3 != 2 && f3 != 3 && !forward(at, 4, sext((uint32_t)immB, 13))))
            return 0;
        break;
    case 0x67:
        if (f3 != 0)
            break; // reserved
        if (mode || !((rs1 == GP && forward(at, 4, immI - at)) || nowhere_pointer[rs1]))
            return 0;
        writes = 1;
        break;
    case 0x6F:
        if (mode || !forward(at, 4, sext((uint32_t)immJ, 21)))
            return 0;
        writes = 1;
        break;
    case 0x73:
        // ecall, ebreak and the reserved shapes of function 4; no control register, wfi or return.
        return w == 0x73 || w == 0x100073 || f3 == 4;
    default: break; // fused multiply-adds, fences, custom and reserved opcodes, longer shapes
    }
    return !(writes && bad_rd(rd, mode & IN_LOOP));
}

static int acceptable16(uint32_t h, int32_t at, int mode)
{
    const uint32_t f3 = h >> 13, rd = (h >> 7) & 31, rs2 = (h >> 2) & 31;
    const uint32_t rdShort = 8 + ((h >> 2) & 7), rs1Short = 8 + ((h >> 7) & 7);
    switch (h & 3) {
    case 0:
        if (f3 == 0 || f3 == 4)
            return 1; // c.addi4spn (a pointer from sp), the reserved shape
        if (!pointer(rs1Short))
            return 0;
        return !((f3 == 2 || f3 == 3) && bad_rd(rdShort, mode & IN_LOOP));
    case 1:
        switch (f3) {
        case 0: return rd != GP && !((mode & IN_LOOP) && rd == LOOP_COUNTER); // c.addi: a pointer moved by a little
        case 3:
            if (rd == 2)
                return 1; // c.addi16sp
            return rd == 0 || !bad_rd(rd, mode & IN_LOOP);
        case 1:
        case 2: return rd == 0 || !bad_rd(rd, mode & IN_LOOP);
        case 4: {
            const int reserved = ((h >> 12) & 1) && ((h >> 10) & 3) == 3 && ((h >> 5) & 3) >= 2;
            return reserved || !bad_rd(rs1Short, mode & IN_LOOP);
        }
        case 5: {
            const uint32_t v = (((h >> 12) & 1) << 11) | (((h >> 11) & 1) << 4) | (((h >> 9) & 3) << 8) |
                               (((h >> 8) & 1) << 10) | (((h >> 7) & 1) << 6) | (((h >> 6) & 1) << 7) |
                               (((h >> 3) & 7) << 1) | (((h >> 2) & 1) << 5);
            return !mode && forward(at, 2, sext(v, 12));
        }
        default: {
            const uint32_t v = (((h >> 12) & 1) << 8) | (((h >> 10) & 3) << 3) | (((h >> 5) & 3) << 6) |
                               (((h >> 3) & 3) << 1) | (((h >> 2) & 1) << 5);
            return !mode && forward(at, 2, sext(v, 9));
        }
        }
    default:
        switch (f3) {
        case 0:
        case 2:
        case 3: return rd == 0 || !bad_rd(rd, mode & IN_LOOP); // c.slli, c.lwsp, c.ldsp (rd 0: reserved or a hint)
        case 4:
            if (rs2 == 0) {
                if (rd == 0)
                    return 1; // reserved, c.ebreak
                return !mode && nowhere_pointer[rd]; // c.jr, c.jalr
            }
            return rd == 0 || !bad_rd(rd, mode & IN_LOOP); // c.mv, c.add
        default: return 1; // the floating-point and integer stores through sp
        }
    }
}

// The stream's words, as halfwords from CODE.
#define MOST_HALVES 1024
static uint16_t code[MOST_HALVES];
static uint32_t halves;
static uint32_t written_halves; // what the last stream left in the area beyond its start

static void put32(uint32_t w)
{
    code[halves++] = (uint16_t)w;
    code[halves++] = (uint16_t)(w >> 16);
}

static uint32_t random32(int32_t at, int mode)
{
    for (;;) {
        uint32_t w = (uint32_t)next() | 3;
        // Floating point, loads and stores more often than their share of opcodes.
        if (below(4) == 0) {
            static const uint8_t ops[] = {0x03, 0x07, 0x23, 0x27, 0x2F, 0x43, 0x53, 0x53, 0x53, 0x0F};
            w = (w & ~0x7Fu) | ops[below(sizeof ops)];
        }
        if (acceptable32(w, at, mode))
            return w;
    }
}

static uint32_t random16(int32_t at, int mode)
{
    for (;;) {
        uint32_t h = (uint32_t)next() & 0xFFFF;
        if ((h & 3) == 3)
            continue;
        if (acceptable16(h, at, mode))
            return h;
    }
}

static void random_word(int mode)
{
    const int32_t at = (int32_t)(2 * halves);
    if (below(2))
        code[halves++] = (uint16_t)random16(at, mode);
    else
        put32(random32(at, mode));
}

static const uint32_t kFenceI = 0x0000100F, kEbreak = 0x00100073;
static uint32_t i_type(uint32_t op, uint32_t rd, uint32_t f3, uint32_t rs1, int32_t imm)
{
    return op | rd << 7 | f3 << 12 | rs1 << 15 | ((uint32_t)imm & 0xFFF) << 20;
}
// rd = v (sign-extended from 32 bits) in two instructions.
static void load_word(uint32_t rd, uint32_t v)
{
    const uint32_t lo = v & 0xFFF, hi = (v + 0x800) & 0xFFFFF000u;
    put32(0x37 | rd << 7 | hi);
    put32(i_type(0x1B, rd, 0, rd, sext(lo, 12)));
}

// Patches, from the first word that makes the new word to the store: no jump from elsewhere lands
// inside one, where the store would write what the register held before (a word nobody chose,
// which may reach what the two boards map apart).
#define MOST_PATCHES 64
static struct
{
    uint32_t first, last;
} patches[MOST_PATCHES];
static uint32_t patch_count;

// A later 32-bit word rewritten by the stream itself: the store through gp, then fence.i.
static void patch(void)
{
    if (patch_count == MOST_PATCHES)
        return;
    const uint32_t at = 2 * halves;
    const uint32_t gap = 2 * (1 + below(6)); // halfwords of words between the fence.i and the target
    const uint32_t target = at + 8 + 4 + 4 + 2 * gap;
    if (target / 2 + 2 >= MOST_HALVES - 8 || target > 2047)
        return;
    const uint32_t w = random32((int32_t)target, NO_JUMPS);
    load_word(SCRATCH, w);
    const uint32_t store = halves;
    put32(0x23 | ((target & 31) << 7) | (2u << 12) | (GP << 15) | (SCRATCH << 20) | ((target >> 5) << 25));
    put32(kFenceI);
    while (2 * halves < target)
        random_word(0);
    if (2 * halves != target) {
        // A word ran past the target: the store would make words nobody chose. Another word
        // takes its place.
        const uint32_t other = random32((int32_t)(2 * store), NO_JUMPS);
        code[store] = (uint16_t)other;
        code[store + 1] = (uint16_t)(other >> 16);
        return;
    }
    put32(random32((int32_t)target, 0));
    patches[patch_count].first = at;
    patches[patch_count++].last = 2 * store;
}

// Loops, from their first word to their last (the branch back): no jump from elsewhere lands
// inside one, where its counter would not have been set.
#define MOST_LOOPS 64
static struct
{
    uint32_t first, last;
} loops[MOST_LOOPS];
static uint32_t loop_count;

// A loop of a few random words (no jump in them) counted down in t5.
static void loop(void)
{
    if (loop_count == MOST_LOOPS)
        return;
    const uint32_t rounds = 1 + (below(4) == 0 ? 6000 + below(6000) : below(64));
    loops[loop_count].first = 2 * halves;
    load_word(LOOP_COUNTER, rounds);
    const uint32_t start = 2 * halves;
    const uint32_t words = 1 + below(6);
    for (uint32_t i = 0; i < words; ++i)
        random_word(IN_LOOP);
    code[halves++] = (uint16_t)(0x1 | (LOOP_COUNTER << 7) | (0x1Fu << 2) | (1u << 12)); // c.addi t5, -1
    const int32_t back = (int32_t)start - (int32_t)(2 * halves);
    const uint32_t b = (uint32_t)back;
    put32(0x63 | (1u << 12) | (LOOP_COUNTER << 15) | (((b >> 11) & 1) << 7) | (((b >> 1) & 15) << 8) |
          (((b >> 5) & 63) << 25) | (((b >> 12) & 1) << 31)); // bne t5, x0, start
    loops[loop_count++].last = 2 * halves - 4;
}

// Where the jump at offset at goes, when it is one into the code area.
static int jump_target(uint32_t at, int32_t* to)
{
    const uint32_t w = code[at / 2] | (uint32_t)code[at / 2 + 1] << 16;
    if ((w & 3) == 3) {
        const uint32_t op = w & 0x7F, f3 = (w >> 12) & 7;
        if (op == 0x63 && f3 != 2 && f3 != 3)
            *to = (int32_t)at + sext(((w >> 31) << 12) | (((w >> 7) & 1) << 11) | (((w >> 25) & 63) << 5) |
                                         (((w >> 8) & 15) << 1), 13);
        else if (op == 0x6F)
            *to = (int32_t)at + sext(((w >> 31) << 20) | (((w >> 12) & 255) << 12) | (((w >> 20) & 1) << 11) |
                                         (((w >> 21) & 1023) << 1), 21);
        else if (op == 0x67 && f3 == 0 && ((w >> 15) & 31) == GP)
            *to = (int32_t)w >> 20;
        else
            return 0;
        return 1;
    }
    const uint32_t h = w & 0xFFFF, f3 = h >> 13;
    if ((h & 3) != 1 || f3 < 5)
        return 0;
    if (f3 == 5)
        *to = (int32_t)at + sext((((h >> 12) & 1) << 11) | (((h >> 11) & 1) << 4) | (((h >> 9) & 3) << 8) |
                                     (((h >> 8) & 1) << 10) | (((h >> 7) & 1) << 6) | (((h >> 6) & 1) << 7) |
                                     (((h >> 3) & 7) << 1) | (((h >> 2) & 1) << 5), 12);
    else
        *to = (int32_t)at + sext((((h >> 12) & 1) << 8) | (((h >> 10) & 3) << 3) | (((h >> 5) & 3) << 6) |
                                     (((h >> 3) & 3) << 1) | (((h >> 2) & 1) << 5), 9);
    return 1;
}

// A jump to the middle of a word (whose upper half would run as an instruction nobody chose), into
// a loop or into a patch becomes another word of its length.
static void keep_jumps_on_words(void)
{
    static uint8_t starts[MOST_HALVES];
    memset(starts, 0, sizeof starts);
    for (uint32_t at = 0; at < 2 * halves; at += (code[at / 2] & 3) == 3 ? 4 : 2)
        starts[at / 2] = 1;
    for (uint32_t at = 0; at < 2 * halves;) {
        const uint32_t length = (code[at / 2] & 3) == 3 ? 4 : 2;
        int32_t to;
        int allowed = 1, back_edge = 0;
        for (uint32_t l = 0; l < loop_count; ++l)
            back_edge |= at == loops[l].last;
        if (!back_edge && jump_target(at, &to)) {
            allowed = to >= (int32_t)(2 * halves) || starts[to / 2];
            for (uint32_t l = 0; l < loop_count; ++l)
                allowed &= !(to > (int32_t)loops[l].first && to <= (int32_t)loops[l].last);
            for (uint32_t p = 0; p < patch_count; ++p)
                allowed &= !(to > (int32_t)patches[p].first && to <= (int32_t)patches[p].last);
        }
        if (!allowed) {
            if (length == 4) {
                const uint32_t w = random32((int32_t)at, NO_JUMPS);
                code[at / 2] = (uint16_t)w;
                code[at / 2 + 1] = (uint16_t)(w >> 16);
            } else {
                code[at / 2] = (uint16_t)random16((int32_t)at, NO_JUMPS);
            }
        }
        at += length;
    }
}

static uint64_t value(void)
{
    switch (below(8)) {
    case 0: return (uint64_t)(int64_t)((int)below(33) - 16);
    case 1: return (uint64_t)(int64_t)(int32_t)next();
    case 2: return 1ull << below(64);
    case 3: return ~0ull << below(64);
    case 4: return 0;
    default: return next();
    }
}

static uint64_t float_value(void)
{
    static const uint64_t special[] = {
        0x7FF8000000000000ull, 0x7FF4000000000000ull, 0xFFFFFFFF7FC00000ull, 0xFFFFFFFF7FA00000ull,
        0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x8000000000000000ull, 0,
        0xFFFFFFFF00000000ull, 0xFFFFFFFF80000000ull, 0x0000000000000001ull, 0x3FF0000000000000ull};
    switch (below(4)) {
    case 0: return special[below(sizeof special / sizeof special[0])];
    case 1: return 0xFFFFFFFF00000000ull | (uint32_t)next(); // a single, boxed
    default: return next();
    }
}

static uint64_t pointer_value(uint32_t r)
{
    const uint32_t kind = below(16);
    nowhere_pointer[r] = 0;
    if (kind < 11)
        return DATA - DATA_REACH + below(2 * DATA_REACH);
    if (kind < 13)
        return UNTOUCHED + (uint64_t)below(16384) * 0x1000 + below(0x1000);
    if (kind < 15) {
        nowhere_pointer[r] = 1;
        return NOWHERE + below(0x100000);
    }
    // At a page's end, for accesses across it.
    return DATA - DATA_REACH + (uint64_t)below(2 * DATA_REACH / 0x1000) * 0x1000 + 0xFF8 + below(8);
}

static uint64_t mix(uint64_t h, uint64_t v)
{
    h ^= v;
    h *= 0x100000001B3ull;
    return h ^ (h >> 29);
}

static uint64_t digest(const volatile uint64_t* p, uint64_t n)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint64_t i = 0; i < n; ++i)
        h = mix(h, p[i]);
    return h;
}

static inline void fence_i(void)
{
    __asm__ volatile(".option push\n.option arch, +zifencei\nfence.i\n.option pop" ::: "memory");
}

static void make_stream(uint32_t number)
{
    rng = (uint64_t)SEED * 0xD1B54A32D192ED03ull ^ (uint64_t)number * 0x9E3779B97F4A7C15ull;
    memset(&in, 0, sizeof in);
    memset(nowhere_pointer, 0, sizeof nowhere_pointer);
    for (uint32_t r = 1; r < 32; ++r)
        in.x[r] = pointer(r) ? pointer_value(r) : value();
    in.x[GP] = CODE;
    nowhere_pointer[GP] = 0;
    for (uint32_t r = 0; r < 32; ++r)
        in.f[r] = float_value();
    // Rounding modes 5 to 7 among them, where a dynamic rounding is illegal.
    in.fcsr = below(256);
    const uint32_t fs = below(4) == 0 ? 0 : 1 + below(3);
    // Machine mode after the mret, FS as chosen, interrupts off.
    in.mstatus = (3u << 11) | ((uint64_t)fs << 13);
    halves = 0;
    loop_count = 0;
    patch_count = 0;
    const uint32_t units = 1 + below(48);
    for (uint32_t u = 0; u < units && halves < MOST_HALVES - 64; ++u) {
        const uint32_t kind = below(32);
        if (kind == 0)
            patch();
        else if (kind == 1)
            loop();
        else
            random_word(0);
    }
    put32(kEbreak);
    keep_jumps_on_words();
}

#ifdef DETAIL
static void show(const char* what, const struct state* s)
{
    printf("%s cause %llx epc %llx tval %llx mstatus %llx fcsr %llx\n", what, (unsigned long long)s->cause,
           (unsigned long long)s->epc, (unsigned long long)s->tval, (unsigned long long)s->mstatus,
           (unsigned long long)s->fcsr);
    for (int r = 1; r < 32; ++r)
        printf("x%d %llx f%d %llx\n", r, (unsigned long long)s->x[r], r, (unsigned long long)s->f[r]);
}
#endif

int main(void)
{
    uart_enable();
    write_csr(mtvec, (uintptr_t)on_trap);
    memset((void*)ZONE, 0, ZONE_SIZE);
    volatile uint16_t* area = (volatile uint16_t*)CODE;
    written_halves = 0;
    for (uint32_t n = 0; n < STREAMS; ++n) {
        make_stream(n);
        for (uint32_t i = 0; i < halves; ++i)
            area[i] = code[i];
        for (uint32_t i = halves; i < written_halves; ++i)
            area[i] = 0;
        written_halves = halves;
        fence_i();
        write_csr(mepc, CODE);
#ifdef DETAIL
        if (n == DETAIL) {
            for (uint32_t i = 0; i < halves; ++i)
                printf("%04x%s", code[i], i % 16 == 15 ? "\n" : " ");
            printf("\n");
            show("in", &in);
        }
#endif
        run_stream();
        // Every instruction of the stream is the code area's; a pointer to nothing is the same
        // on both boards.
        uint64_t xs = 0xCBF29CE484222325ull, fs = xs;
        for (int r = 1; r < 32; ++r)
            xs = mix(xs, out.x[r]);
        for (int r = 0; r < 32; ++r)
            fs = mix(fs, out.f[r]);
        fs = mix(fs, out.fcsr);
        const uint64_t memory = digest((const volatile uint64_t*)(DATA - HASHED), 2 * HASHED / 8);
        // An atomic (but lr) that is misaligned or reaches nothing is a store/AMO trap (6, 7) to
        // the architecture; the other board reports some as the load's (4, 5).
        uint64_t cause = out.cause;
        if (cause >= 4 && cause <= 7 && out.epc - CODE < CODE_SPAN / 2) {
            const volatile uint16_t* at = (const volatile uint16_t*)out.epc;
            const uint32_t w = at[0] | (uint32_t)at[1] << 16;
            if ((w & 0x7F) == 0x2F && (w >> 27) != 2)
                cause |= 2;
        }
        printf("%lu fs %lu cause %llx epc %llx tval %llx fs-after %llu x %016llx f %016llx m %016llx\n", (unsigned long)n,
               (unsigned long)((in.mstatus >> 13) & 3), (unsigned long long)cause, (unsigned long long)out.epc,
               (unsigned long long)out.tval, (unsigned long long)((out.mstatus >> 13) & 3), (unsigned long long)xs,
               (unsigned long long)fs, (unsigned long long)memory);
#ifdef DETAIL
        if (n == DETAIL)
            show("out", &out);
#endif
        if (n % 64 == 63)
            printf("zone %016llx\n", (unsigned long long)digest((const volatile uint64_t*)ZONE, ZONE_SIZE / 8));
    }
    printf("streams %lu\n", (unsigned long)STREAMS);
    return 0;
}
