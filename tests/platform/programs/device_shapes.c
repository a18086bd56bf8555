// Every load and store form a compiler emits, made to device windows from code that runs long
// enough to be past the core's first instructions: the pointer moved before the access (a
// negative offset) or after it, full and compressed forms, byte to doubleword, signed and
// unsigned loads; and the colour LCD's palette filled from a stack array by a loop as -O2 builds
// it. Words go to the LCD palette (32-bit registers), bytes and halfwords to the system
// registers' configuration data word (which merges them), doublewords to core 0's timer
// comparison value in the cores' private window. Each shape stores a value and loads it back;
// what it loaded and what the register then holds are checked against a model of the bytes.
// Prints "shapes N/N" and exits with the number of shapes that failed.
#include "board.h"

#define PALETTE 0x9C1F0200UL
#define CFGDATA 0x9C0100A0UL

// a0: where the shape accesses (a palette word), a1: the value; returns what it loaded.
typedef uint64_t (*shape_fn)(uintptr_t at, uint64_t value);

#define SHAPE(name, body)                                                                          \
    uint64_t name(uintptr_t, uint64_t);                                                            \
    __asm__(".text\n.balign 4\n.globl " #name "\n" #name ":\n" body "\nret\n");

// Full forms.
SHAPE(sw_lw, ".option push\n.option norvc\nsw a1,0(a0)\nlw a0,0(a0)\n.option pop")
SHAPE(sw_moved_before, ".option push\n.option norvc\naddi a0,a0,4\nsw a1,-4(a0)\nlw a0,-4(a0)\n.option pop")
SHAPE(sw_moved_after, ".option push\n.option norvc\nsw a1,0(a0)\naddi a0,a0,4\nlw a0,-4(a0)\n.option pop")
SHAPE(sw_far_before, ".option push\n.option norvc\naddi a0,a0,-2040\nsw a1,2040(a0)\nlwu a0,2040(a0)\n.option pop")
SHAPE(sd_ld, ".option push\n.option norvc\nsd a1,0(a0)\nld a0,0(a0)\n.option pop")
SHAPE(sd_moved_before, ".option push\n.option norvc\naddi a0,a0,8\nsd a1,-8(a0)\nld a0,-8(a0)\n.option pop")
SHAPE(sd_moved_after, ".option push\n.option norvc\nsd a1,0(a0)\naddi a0,a0,16\nld a0,-16(a0)\n.option pop")
// Two registers moved, the store after both: a load from memory, a store to the device.
SHAPE(copy_moved, ".option push\n.option norvc\naddi sp,sp,-16\nsd a1,0(sp)\nmv a2,sp\n"
                  "lw a3,0(a2)\naddi a2,a2,4\naddi a0,a0,4\nsw a3,-4(a0)\nlw a0,-4(a0)\naddi sp,sp,16\n.option pop")
// Compressed forms (a0, a1 and a2 are among the registers they name).
SHAPE(c_sw_lw, ".option push\n.option rvc\nc.sw a1,0(a0)\nc.lw a0,0(a0)\n.option pop")
SHAPE(c_sw_moved_before, ".option push\n.option rvc\nc.addi a0,-4\nc.sw a1,4(a0)\nc.addi a0,4\nc.lw a0,0(a0)\n.option pop")
SHAPE(c_sw_offset, ".option push\n.option rvc\nc.addi a0,-8\nc.sw a1,8(a0)\nc.lw a0,8(a0)\n.option pop")
SHAPE(c_sd_ld, ".option push\n.option rvc\nc.sd a1,0(a0)\nc.ld a0,0(a0)\n.option pop")
SHAPE(c_sd_moved_before, ".option push\n.option rvc\nc.addi a0,-8\nc.sd a1,8(a0)\nc.ld a0,8(a0)\n.option pop")
// Loads of every width from a word stored whole.
SHAPE(lw_signed, ".option push\n.option norvc\nsw a1,0(a0)\naddi a0,a0,4\nlw a0,-4(a0)\n.option pop")
SHAPE(lwu_after, ".option push\n.option norvc\nsw a1,0(a0)\nlwu a0,0(a0)\n.option pop")
SHAPE(lh_low, ".option push\n.option norvc\nsw a1,0(a0)\naddi a0,a0,8\nlh a0,-8(a0)\n.option pop")
SHAPE(lhu_high, ".option push\n.option norvc\nsw a1,0(a0)\nlhu a0,2(a0)\n.option pop")
SHAPE(lh_high, ".option push\n.option norvc\nsw a1,0(a0)\naddi a0,a0,2\nlh a0,0(a0)\n.option pop")
SHAPE(lb_byte3, ".option push\n.option norvc\nsw a1,0(a0)\nlb a0,3(a0)\n.option pop")
SHAPE(lbu_byte1, ".option push\n.option norvc\nsw a1,0(a0)\naddi a0,a0,1\nlbu a0,0(a0)\n.option pop")
SHAPE(lb_byte0_moved, ".option push\n.option norvc\nsw a1,0(a0)\naddi a0,a0,4\nlb a0,-4(a0)\n.option pop")
// Byte and halfword stores into a word that merges them.
SHAPE(sb_byte2, ".option push\n.option norvc\nsb a1,2(a0)\nlbu a0,2(a0)\n.option pop")
SHAPE(sb_moved_before, ".option push\n.option norvc\naddi a0,a0,4\nsb a1,-3(a0)\nlb a0,-3(a0)\n.option pop")
SHAPE(sh_high_moved_after, ".option push\n.option norvc\nsh a1,2(a0)\naddi a0,a0,2\nlh a0,0(a0)\n.option pop")
SHAPE(sh_moved_before, ".option push\n.option norvc\naddi a0,a0,8\nsh a1,-8(a0)\nlhu a0,-8(a0)\n.option pop")

struct shape
{
    const char* name;
    shape_fn fn;
    uintptr_t at;     // the register
    uint32_t size;    // its bytes: 4 or 8
    uint32_t stored;  // bytes the store writes, at offset store
    uint32_t store;
    uint32_t width;   // bytes the load reads, at offset load
    uint32_t load;
    int sign;         // the load sign-extends
};

#define WORD(name, w, l, sg) {#name, name, PALETTE, 4, 4, 0, w, l, sg}
#define MERGED(name, sw, so, w, l, sg) {#name, name, CFGDATA, 4, sw, so, w, l, sg}
#define DOUBLE(name) {#name, name, MTIMECMP(0), 8, 8, 0, 8, 0, 0}

static const struct shape shapes[] = {
    WORD(sw_lw, 4, 0, 1),
    WORD(sw_moved_before, 4, 0, 1),
    WORD(sw_moved_after, 4, 0, 1),
    WORD(sw_far_before, 4, 0, 0),
    WORD(copy_moved, 4, 0, 1),
    WORD(c_sw_lw, 4, 0, 1),
    WORD(c_sw_moved_before, 4, 0, 1),
    WORD(c_sw_offset, 4, 0, 1),
    WORD(lw_signed, 4, 0, 1),
    WORD(lwu_after, 4, 0, 0),
    WORD(lh_low, 2, 0, 1),
    WORD(lhu_high, 2, 2, 0),
    WORD(lh_high, 2, 2, 1),
    WORD(lb_byte3, 1, 3, 1),
    WORD(lbu_byte1, 1, 1, 0),
    WORD(lb_byte0_moved, 1, 0, 1),
    MERGED(sb_byte2, 1, 2, 1, 2, 0),
    MERGED(sb_moved_before, 1, 1, 1, 1, 1),
    MERGED(sh_high_moved_after, 2, 2, 2, 2, 1),
    MERGED(sh_moved_before, 2, 0, 2, 0, 0),
    DOUBLE(sd_ld),
    DOUBLE(sd_moved_before),
    DOUBLE(sd_moved_after),
    DOUBLE(c_sd_ld),
    DOUBLE(c_sd_moved_before),
};

// Plain computation longer than the core's longest stretch of counting every instruction, so
// that the block-counting emulator runs what comes next.
static uint64_t __attribute__((noipa)) busy(uint64_t seed)
{
    for (int i = 0; i < 100000; ++i)
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed;
}

static uint64_t bytesOf(uint64_t v, uint32_t offset, uint32_t width)
{
    return width == 8 ? v : (v >> (8 * offset)) & ((1ull << (8 * width)) - 1);
}

// The palette from a stack array, as -O2 builds the loop (the pointer moved before the store).
static void __attribute__((noinline)) fill_palette(const uint32_t* colours, int n)
{
    volatile uint32_t* p = (volatile uint32_t*)PALETTE;
    for (int i = 0; i < n; ++i)
        p[i] = colours[i];
}

int main(void)
{
    uart_enable();
    const int count = sizeof shapes / sizeof shapes[0];
    int failed = 0;
    uint64_t seed = 0x1234;
    for (int k = 0; k < count; ++k) {
        const struct shape* s = &shapes[k];
        const uintptr_t at = s->at + (s->at == PALETTE ? 16 + 4 * k : 0);
        int ok = 1;
        for (int round = 0; round < 3 && ok; ++round) {
            // High bits set in each byte, so sign and zero extension differ.
            const uint64_t value = (seed | 0x8080808080808080ull) ^ (uint64_t)round << 8;
            const uint64_t before = ~value;
            if (s->size == 8)
                write64(at, before);
            else
                write32(at, (uint32_t)before);
            // Long enough after that store for the core to have handed over again.
            seed = busy(seed);
            const uint64_t got = s->fn(at, value);
            // The register as its bytes: what it held, the store's bytes over it.
            uint64_t model = s->size == 8 ? before : before & 0xFFFFFFFFu;
            const uint64_t mask = (s->stored == 8 ? ~0ull : (1ull << (8 * s->stored)) - 1) << (8 * s->store);
            model = (model & ~mask) | ((value << (8 * s->store)) & mask);
            uint64_t want = bytesOf(model, s->load, s->width);
            if (s->sign && s->width < 8 && (want >> (8 * s->width - 1)) & 1)
                want |= ~0ull << (8 * s->width);
            const uint64_t holds = s->size == 8 ? read64(at) : read32(at);
            if (got != want || holds != model) {
                printf("%s: loaded %llx (expected %llx), the register holds %llx (expected %llx)\n", s->name,
                       (unsigned long long)got, (unsigned long long)want, (unsigned long long)holds,
                       (unsigned long long)model);
                ok = 0;
            }
        }
        failed += !ok;
    }
    write64(MTIMECMP(0), ~0ull);
    uint32_t colours[64];
    for (int i = 0; i < 64; ++i)
        colours[i] = (uint32_t)(i * 0x9E3779B9u) | 0x80000000u;
    seed = busy(seed);
    fill_palette(colours, 64);
    int fill_ok = 1;
    for (int i = 0; i < 64; ++i)
        if (read32(PALETTE + 4 * i) != colours[i])
            fill_ok = 0;
    if (!fill_ok)
        printf("palette fill: the palette does not hold the colours\n");
    failed += !fill_ok;
    printf("shapes %d/%d\n", count + 1 - failed, count + 1);
    return failed;
}
