// flash1 (0x8C000000) programmed and erased by core 0 while the other cores read it and run code
// from it. Core 0 keeps a model of the words it tracks (four words in every 4 KiB page of blocks 0
// to 7, fill pattern until first written) and a sequence word that is odd while a command is under
// way; a reader checks a word it read only when the sequence was even and the same before and
// after the read, so every check is of the flash in read-array state. Core 0 also reads back each
// word it programs, and every 16 operations rewrites a small function in block 12 (erase, then
// program) and calls it at once; core 1 then calls it too before core 0 goes on, and both must get
// the new function's answer. At the end: the counts, "faults N" and the exit code 0 when nothing
// was stale.
#include "board.h"

#ifndef CORES
#define CORES 4
#endif
#ifndef SEED
#define SEED 1
#endif
#ifndef OPS
#define OPS 4000
#endif

#define BANK 0x8C000000UL
#define BLK 0x40000UL
#define NB 8
#define PAGES (BLK / 0x1000)
#define WORDS 4
#define CODE_BLOCK 12

#define ENTRY_STACKS CORES
#include "secondary_entry.h"

static volatile uint32_t model[NB][PAGES][WORDS];
static volatile uint64_t seq, done, started, code_round, code_ack;
static volatile uint64_t checks[CORES], stale[CORES], code_calls, code_faults;
static volatile uint64_t first_fault[4]; // core, offset, got, want

static uint64_t word_offset(unsigned b, unsigned p, unsigned w)
{
    return b * BLK + p * 0x1000UL + ((p * 208u) % 0xF00u & ~15u) + 4 * w;
}

static uint64_t rnd(uint64_t* s)
{
    *s = *s * 6364136223846793005ULL + 1442695040888963407ULL;
    return *s >> 33;
}

static void w32(uint64_t off, uint32_t v) { *(volatile uint32_t*)(BANK + off) = v; }
static uint32_t r32(uint64_t off) { return *(volatile uint32_t*)(BANK + off); }
static void fence(void) { __asm__ volatile("fence rw,rw" ::: "memory"); }

static void wait_ready(uint64_t off)
{
    w32(off & ~3UL, 0x70);
    while (!(r32(off & ~3UL) & 0x80))
        ;
}

static void note_fault(unsigned c, uint64_t off, uint64_t got, uint64_t want)
{
    stale[c] = stale[c] + 1;
    if (first_fault[0] == 0) {
        first_fault[1] = off;
        first_fault[2] = got;
        first_fault[3] = want;
        first_fault[0] = c + 1;
    }
}

static void begin(void)
{
    seq = seq + 1;
    fence();
}
static void end(void)
{
    fence();
    seq = seq + 1;
}

// The function in the code block: addi a0, zero, value; ret.
static void write_code(unsigned round)
{
    const uint64_t base = CODE_BLOCK * BLK;
    begin();
    w32(base, 0x20);
    w32(base, 0xD0);
    wait_ready(base);
    const uint32_t insns[2] = {0x00000513u | ((round & 0x7FFu) << 20), 0x00008067u};
    for (unsigned i = 0; i < 2; ++i) {
        w32(base + 4 * i, 0x40);
        w32(base + 4 * i, insns[i]);
        wait_ready(base);
    }
    w32(base, 0xFF);
    // Straight from the command sequence into the new code, with no read of it in between.
    const long got = ((long (*)(void))(BANK + base))();
    if ((unsigned long)got != (round & 0x7FF)) {
        code_faults = code_faults + 1;
        note_fault(0, base, got, round & 0x7FF);
    }
    end();
}

static void writer(void)
{
    uint64_t s = SEED;
    unsigned round = 0;
    write_code(round);
    code_round = round + 1;
    for (unsigned long op = 0; op < OPS; ++op) {
        if (op % 16 == 15) { // a new function, which core 1 calls before the writer goes on
            while (code_ack != code_round)
                ;
            write_code(++round);
            fence();
            code_round = round + 1;
        }
        const unsigned b = rnd(&s) % NB, p = rnd(&s) % PAGES, w = rnd(&s) % WORDS;
        const uint64_t off = word_offset(b, p, w);
        const unsigned kind = rnd(&s) % 16;
        begin();
        if (kind == 0) { // block erase
            w32(b * BLK, 0x20);
            w32(b * BLK, 0xD0);
            wait_ready(b * BLK);
            w32(b * BLK, 0xFF);
            for (unsigned q = 0; q < PAGES; ++q)
                for (unsigned k = 0; k < WORDS; ++k)
                    model[b][q][k] = 0xFFFFFFFFu;
        } else if (kind < 4) { // buffered program of the page's four words
            const uint64_t first = word_offset(b, p, 0);
            w32(first, 0xE8);
            w32(first, WORDS - 1);
            for (unsigned k = 0; k < WORDS; ++k) {
                const uint32_t v = (uint32_t)rnd(&s) ^ (uint32_t)(op << 8);
                w32(first + 4 * k, v);
                model[b][p][k] = v;
            }
            w32(first, 0xD0);
            wait_ready(first);
            w32(first, 0xFF);
        } else { // single word program
            const uint32_t v = (uint32_t)rnd(&s) ^ (uint32_t)op;
            w32(off, 0x40);
            w32(off, v);
            wait_ready(off);
            w32(off, 0xFF);
            model[b][p][w] = v;
        }
        // Back in read-array state: what this core reads is the new content.
        const uint32_t got = r32(off), want = model[b][p][w];
        if (got != want)
            note_fault(0, off, got, want);
        checks[0] = checks[0] + 1;
        end();
    }
    // The last function is called once more before the end.
    while (code_ack != code_round)
        ;
}

static void reader(unsigned c)
{
    uint64_t s = SEED * 977 + c;
    while (!done) {
        if (c == 1 && code_round != code_ack) {
            const uint64_t r = code_round;
            const uint64_t s1 = seq;
            fence();
            if (!(s1 & 1)) {
                long (*fn)(void) = (long (*)(void))(BANK + CODE_BLOCK * BLK);
                const long got = fn();
                fence();
                if (seq == s1) {
                    code_calls = code_calls + 1;
                    if ((unsigned long)got != ((r - 1) & 0x7FF)) {
                        code_faults = code_faults + 1;
                        note_fault(c, CODE_BLOCK * BLK, got, (r - 1) & 0x7FF);
                    }
                    code_ack = r;
                }
            }
        }
        const unsigned b = rnd(&s) % NB, p = rnd(&s) % PAGES, w = rnd(&s) % WORDS;
        const uint64_t off = word_offset(b, p, w);
        const uint64_t s1 = seq;
        if (s1 & 1)
            continue;
        fence();
        uint32_t got;
        switch (rnd(&s) % 3) {
        case 0: got = r32(off); break;
        case 1: got = *(volatile uint16_t*)(BANK + off) | (uint32_t)*(volatile uint16_t*)(BANK + off + 2) << 16; break;
        default: {
            const uint64_t d = *(volatile uint64_t*)(BANK + (off & ~7UL));
            got = (uint32_t)(d >> (8 * (off & 4)));
            break;
        }
        }
        fence();
        const uint32_t want = model[b][p][w];
        fence();
        if (seq != s1)
            continue;
        checks[c] = checks[c] + 1;
        if (got != want)
            note_fault(c, off, got, want);
    }
}

void secondary(unsigned long c)
{
    write32(MSIP(c), 0);
    if (c >= CORES)
        return;
    __asm__ volatile("amoadd.d zero, %1, (%0)" ::"r"(&started), "r"(1ull) : "memory");
    reader((unsigned)c);
    __asm__ volatile("amoadd.d zero, %1, (%0)" ::"r"(&started), "r"(-1ull) : "memory");
}

int main(void)
{
    uart_enable();
    for (unsigned b = 0; b < NB; ++b)
        for (unsigned p = 0; p < PAGES; ++p)
            for (unsigned k = 0; k < WORDS; ++k)
                model[b][p][k] = (word_offset(b, p, k) & 4) ? 0xE800E800u : 0xE7FF0010u;
    fence();
    for (unsigned c = 1; c < CORES; ++c)
        write32(MSIP(c), 1);
    while (started != CORES - 1)
        ;
    writer();
    done = 1;
    while (started != 0)
        ;
    uint64_t total = 0, faults = 0;
    for (unsigned c = 0; c < CORES; ++c) {
        total += checks[c];
        faults += stale[c];
        printf("core %u checks %lu stale %lu\n", c, (unsigned long)checks[c], (unsigned long)stale[c]);
    }
    printf("code calls %lu faults %lu\n", (unsigned long)code_calls, (unsigned long)code_faults);
    if (first_fault[0])
        printf("first fault core %lu off 0x%lx got 0x%lx want 0x%lx\n", (unsigned long)first_fault[0] - 1,
               (unsigned long)first_fault[1], (unsigned long)first_fault[2], (unsigned long)first_fault[3]);
    printf("faults %lu\n", (unsigned long)faults);
    return faults != 0 || code_calls == 0 || total == 0;
}
