// A flash driver's command sequences on flash1 (0x8C000000, 64 MiB, started with
// model_blocklock=1), seeded, checked against the program's model of the content, the block
// locks and the status: word and half-word programs (0x40 and 0x10) at random and edge addresses,
// buffered programs of 1 to 32 words (also from a block's last words on into the next block, and
// with a count above the buffer, whose word past the 128-byte window ends it), block erases, lock,
// unlock and lock-down with a wrong second cycle now and then, status reads and clears,
// identifier and query reads, and reads of 1, 2, 4 and 8 bytes. Tracked: the first and last
// 1 KiB of blocks 0, 1, 2 and the last block; nothing else is written. At the end it prints the
// operation counts, "fails N", the locks and erased blocks, and the model as "M BLOCK HALF HEX"
// lines for flash_ops_image.py. Built with UNPHYS=0 it expects programming to clear bits only;
// with DUMP=1 it only prints what the bank holds in the same form, to check a loaded image.
#include "board.h"
#include <stdlib.h>
#include <string.h>

#ifndef SEED
#define SEED 1
#endif
#ifndef OPS
#define OPS 3000
#endif
#ifndef UNPHYS
#define UNPHYS 1
#endif
#ifndef DUMP
#define DUMP 0
#endif

#define BANK 0x8C000000UL
#define BLK 0x40000UL
#define NBLK (0x4000000UL / BLK)
#define WIN 1024UL
static const uint32_t blocks[4] = {0, 1, 2, NBLK - 1};
static uint8_t model[4][2][WIN];
static uint8_t locks[4];
static uint8_t erased[4];
static uint32_t status = 0x80;
static uint64_t rng_state;
static unsigned long fails, ops[16];

static uint32_t rnd(void)
{
    rng_state = rng_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (uint32_t)(rng_state >> 33);
}

static uint8_t* cell(uint64_t off)
{
    uint32_t b = off / BLK;
    uint64_t o = off % BLK;
    int i;
    for (i = 0; i < 4; ++i)
        if (blocks[i] == b)
            break;
    if (i == 4)
        return 0;
    if (o < WIN)
        return &model[i][0][o];
    if (o >= BLK - WIN)
        return &model[i][1][o - (BLK - WIN)];
    return 0;
}
static int bidx(uint64_t off)
{
    for (int i = 0; i < 4; ++i)
        if (blocks[i] == off / BLK)
            return i;
    return -1;
}
static uint32_t mword(uint64_t off, int w)
{
    uint32_t v = 0;
    for (int i = 0; i < w; ++i)
        v |= (uint32_t)*cell(off + i) << (8 * i);
    return v;
}
static void mprog(uint64_t off, int w, uint32_t v)
{
    int b = bidx(off);
    if (locks[b]) {
        status |= 0x02;
        return;
    }
    for (int i = 0; i < w; ++i) {
        uint8_t* c = cell(off + i);
        uint8_t n = v >> (8 * i);
        *c = UNPHYS ? n : (*c & n);
    }
}
static void w32(uint64_t off, uint32_t v) { *(volatile uint32_t*)(BANK + off) = v; }
static void w16(uint64_t off, uint16_t v) { *(volatile uint16_t*)(BANK + off) = v; }
static uint32_t r32(uint64_t off) { return *(volatile uint32_t*)(BANK + off); }
static uint32_t rw(uint64_t off, int w)
{
    switch (w) {
    case 1: return *(volatile uint8_t*)(BANK + off);
    case 2: return *(volatile uint16_t*)(BANK + off);
    default: return *(volatile uint32_t*)(BANK + off);
    }
}
static void wdata(uint64_t off, int w, uint32_t v)
{
    if (w == 2)
        w16(off, v);
    else
        w32(off, v);
}

static void fail(const char* what, unsigned long step, uint64_t off, uint64_t got, uint64_t want)
{
    if (fails++ < 20)
        printf("FAIL %s step %lu off 0x%lx got 0x%lx want 0x%lx\n", what, step, (unsigned long)off,
               (unsigned long)got, (unsigned long)want);
}
static void check_status(unsigned long step, uint64_t off, const char* what)
{
    uint32_t s = r32(off & ~3UL);
    if (s != status * 0x10001u)
        fail(what, step, off, s, status * 0x10001u);
}

// A random tracked address aligned to w; edges favoured.
static uint64_t addr(int w)
{
    int b = rnd() % 4, half = rnd() % 2;
    uint64_t o;
    switch (rnd() % 6) {
    case 0: o = half ? BLK - w : 0; break;
    default: o = (rnd() % WIN) & ~(uint64_t)(w - 1); if (half) o += BLK - WIN; break;
    }
    return blocks[b] * BLK + o;
}

static void init_model(void)
{
    for (int b = 0; b < 4; ++b)
        for (int h = 0; h < 2; ++h)
            for (uint64_t o = 0; o < WIN; o += 4) {
                uint32_t f = (o & 4) ? 0xE800E800u : 0xE7FF0010u;
                memcpy(&model[b][h][o], &f, 4);
            }
    for (int b = 0; b < 4; ++b)
        locks[b] = 1;
}

static void check_all(unsigned long step)
{
    w32(0, 0xFF);
    for (int b = 0; b < 4; ++b)
        for (int h = 0; h < 2; ++h)
            for (uint64_t o = 0; o < WIN; o += 4) {
                uint64_t off = blocks[b] * BLK + (h ? BLK - WIN : 0) + o;
                uint32_t g = r32(off), m = mword(off, 4);
                if (g != m)
                    fail("final", step, off, g, m);
            }
}

int main(void)
{
    uart_enable();
    rng_state = SEED;
    init_model();
    if (DUMP) { // what the bank holds, in the model's form, after an image was loaded
        w32(0, 0xFF);
        for (int b = 0; b < 4; ++b)
            for (int h = 0; h < 2; ++h) {
                printf("M %u %d ", (unsigned)blocks[b], h);
                for (uint64_t o = 0; o < WIN; o += 4) {
                    uint32_t v = r32(blocks[b] * BLK + (h ? BLK - WIN : 0) + o);
                    printf("%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
                }
                printf("\n");
            }
        printf("END\n");
        return 0;
    }
    unsigned long step;
    for (step = 0; step < OPS; ++step) {
        int w = rnd() % 3 == 0 ? 2 : 4;
        uint64_t a = addr(w);
        int bi = bidx(a);
        uint32_t kind = rnd() % 12;
        ops[kind]++;
        switch (kind) {
        case 0:
        case 1: { // single program, 0x40 or 0x10
            uint32_t v = rnd();
            w32(a & ~3UL, kind ? 0x10 : 0x40);
            wdata(a, w, v);
            mprog(a, w, v);
            check_status(step, a, "program status");
            w32(a & ~3UL, 0xFF);
            break;
        }
        case 2:
        case 3: { // buffered program of 1..32 words, maybe across the block end
            uint32_t n = 1 + rnd() % 32;
            // Now and then from a block's last words on into the next block, when that is tracked.
            uint64_t start = rnd() % 4 == 0 ? (blocks[bi] * BLK + BLK - 4 * (1 + rnd() % n)) : (a & ~3UL);
            if (!cell(start + 4 * n - 1))
                start = blocks[bi] * BLK;
            w32(start, 0xE8);
            check_status(step, start, "buffer ready");
            w32(start, n - 1);
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t v = rnd();
                if (w == 2) {
                    w16(start + 4 * i, v);
                    w16(start + 4 * i + 2, v >> 16);
                } else
                    w32(start + 4 * i, v);
                mprog(start + 4 * i, 4, v);
            }
            w32(start, 0xD0);
            check_status(step, start, "buffer status");
            w32(start, 0xFF);
            break;
        }
        case 4: // erase
            if (rnd() % 4 == 0) {
                uint64_t base = blocks[bi] * BLK;
                w32(base, 0x20);
                w32(base, 0xD0);
                if (locks[bi])
                    status |= 0x22;
                else {
                    memset(model[bi], 0xFF, sizeof model[bi]);
                    erased[bi] = 1;
                }
                check_status(step, base, "erase status");
                w32(base, 0xFF);
            }
            break;
        case 5: { // lock, unlock, rarely lock down (block 2 only), or a wrong second cycle
            uint32_t r = rnd() % 16, code = r < 7 ? 0xD0 : r < 14 ? 0x01 : r == 14 ? 0x55 : 0x2F;
            if (code == 0x2F && bi != 2)
                code = 0x01;
            w32(a & ~3UL, 0x60);
            w32(a & ~3UL, code);
            if (locks[bi] == 2) {
                if (code != 0x55)
                    status |= 0x10;
            } else if (code == 0xD0)
                locks[bi] = 0;
            else if (code == 0x01)
                locks[bi] = 1;
            else if (code == 0x2F)
                locks[bi] = 2;
            check_status(step, a, "lock status");
            w32(a & ~3UL, 0xFF);
            break;
        }
        case 6: // status and clear
            w32(a & ~3UL, 0x70);
            check_status(step, a, "status");
            if (rnd() % 2) {
                w32(a & ~3UL, 0x50);
                status = 0x80;
                w32(a & ~3UL, 0x70);
                check_status(step, a, "cleared status");
            }
            w32(a & ~3UL, 0xFF);
            break;
        case 7: { // identifier and query
            uint64_t base = blocks[bi] * BLK;
            uint32_t g;
            w32(base, 0x90);
            if ((g = r32(base)) != 0x00890089u) fail("manufacturer", step, base, g, 0x00890089u);
            if ((g = r32(base + 4)) != 0x00180018u) fail("device", step, base, g, 0x00180018u);
            if ((g = r32(base + 8)) != locks[bi] * 0x10001u) fail("block state", step, base, g, locks[bi] * 0x10001u);
            if ((g = rw(base + 8, 2)) != locks[bi]) fail("block state 16", step, base, g, locks[bi]);
            w32(base, 0x98);
            if ((g = r32(base + 0x40)) != 0x00510051u) fail("query Q", step, base, g, 0x510051);
            if ((g = r32(base + 0x44)) != 0x00520052u) fail("query R", step, base, g, 0x520052);
            if ((g = r32(base + 0x48)) != 0x00590059u) fail("query Y", step, base, g, 0x590059);
            if ((g = r32(base + 0x27 * 4)) != 25 * 0x10001u) fail("query size", step, base, g, 25 * 0x10001u);
            w32(base, 0xFF);
            break;
        }
        case 8: { // buffered count above the buffer: 32 words land, the 33rd ends it outside the window
            uint64_t start = blocks[bi] * BLK + 4 * (rnd() % 64);
            w32(start, 0xE8);
            w32(start, 32 + rnd() % 64);
            for (uint32_t i = 0; i < 33; ++i) {
                uint32_t v = rnd();
                w32(start + 4 * i, v);
                if (i < 32)
                    mprog(start + 4 * i, 4, v);
            }
            check_status(step, start, "overlong buffer status");
            w32(start, 0xFF);
            break;
        }
        default: { // reads in 1, 2, 4, 8 bytes
            int rwid = 1 << (rnd() % 4);
            uint64_t ra = addr(rwid > 4 ? 4 : rwid) & ~(uint64_t)(rwid - 1);
            if (rwid == 8) {
                if (!cell(ra + 7)) break;
                uint64_t g = *(volatile uint64_t*)(BANK + ra);
                uint64_t m = mword(ra, 4) | (uint64_t)mword(ra + 4, 4) << 32;
                if (g != m) fail("read64", step, ra, g, m);
            } else {
                uint32_t g = rw(ra, rwid), m = mword(ra, rwid);
                if (g != m) fail("read", step, ra, g, m);
            }
            break;
        }
        }
    }
    check_all(step);
    printf("ops"); // by kind: program 0x40, 0x10, buffered (2), erase, lock, status, identifier, overlong, reads
    for (int k = 0; k < 12; ++k)
        printf(" %lu", ops[k]);
    printf("\nfails %lu\n", fails);
    printf("locks %d %d %d %d erased %d %d %d %d\n", locks[0], locks[1], locks[2], locks[3], erased[0], erased[1],
           erased[2], erased[3]);
    // The model for the image check: block index, half, hex bytes.
    for (int b = 0; b < 4; ++b)
        for (int h = 0; h < 2; ++h) {
            printf("M %u %d ", (unsigned)blocks[b], h);
            for (uint64_t o = 0; o < WIN; ++o)
                printf("%02x", model[b][h][o]);
            printf("\n");
        }
    printf("END\n");
    return fails ? 1 : 0;
}
