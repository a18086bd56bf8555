// A loader that runs code a device brought into RAM, as boot loaders and operating systems do
// with kernels, overlays and modules. Round after round it makes a block of position-independent
// code in a staging buffer, sends it out to the device, reads it back into a 2 MiB code area (at
// the place of the last block, overlapping it, beside it, across a page boundary or anywhere),
// executes fence.i and calls it; each block returns a value that names its round. Blocks are 4
// bytes to MAX_SIZE: the small ones run straight through, the larger ones jump from piece to
// piece across their whole length, so that every page of a block takes part in its value.
//
// The device (one at a time): the virtio block device (the default: a write from the staging
// buffer, then a read into the code area, both the device's own memory accesses), the 9P device
// (VIA_P9: a Twrite and a Tread of the file "code.bin" on the share, the data in descriptors of
// their own, so that the read's data goes from the device straight into the code area), or the
// card (VIA_CARD: blocks written and read through the card interface's FIFO, the words copied by
// the core). With ON_CORE1, core 1 runs each block once core 0 told it the block is there, after
// a fence.i of its own (linked with -e entry).
//
// At the end it prints the rounds, the calls that returned another value than their block's and
// of those the ones that returned the value of an earlier block (stale code), and a digest of
// every value returned, which is the same on every board that runs each block as written.
// Built with BOARD_VIRT for QEMU's virt board (RAM at 0x80000000, printing through semihosting).
#include "board.h"

#include <string.h>

#ifndef ROUNDS
#define ROUNDS 2000
#endif
#ifndef MAX_SIZE
#define MAX_SIZE (1u << 20)
#endif
#ifndef SEED
#define SEED 0x9E3779B97F4A7C15ull
#endif

#ifdef BOARD_VIRT
#define RAM_BASE 0x80000000UL
#else
#define RAM_BASE 0UL
#endif
#define AREA (RAM_BASE + 0x1000000UL)
#define SPAN (2u << 20)
#define STAGE (RAM_BASE + 0x1400000UL)
#define SECTOR_SLOTS 4

#if defined(VIA_P9)
#include "p9.h"
#elif defined(VIA_CARD)
#include "mci.h"
#else
#include "virtio_blk.h"
#endif

#ifdef ON_CORE1
#define ENTRY_STACKS 2
#include "secondary_entry.h"
#endif

static inline void fence_i(void)
{
    __asm__ volatile(".option push\n.option arch, +zifencei\nfence.i\n.option pop" ::: "memory");
}

static uint64_t rng = SEED;
static uint64_t next(void)
{
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
}

// Instructions, written as halfwords: a block starts at any even address.
static void put16at(uint8_t* p, uint16_t v) { *(volatile uint16_t*)p = v; }
static void put32at(uint8_t* p, uint32_t v)
{
    put16at(p, (uint16_t)v);
    put16at(p + 2, (uint16_t)(v >> 16));
}
#define A0 10u
static uint16_t c_li_a0(int imm) { return (uint16_t)(0x4001 | ((imm >> 5) & 1) << 12 | A0 << 7 | (imm & 31) << 2); }
static uint16_t c_addi_a0(int imm) { return (uint16_t)(0x0001 | ((imm >> 5) & 1) << 12 | A0 << 7 | (imm & 31) << 2); }
#define C_RET 0x8082u
static uint32_t lui_a0(uint32_t imm20) { return imm20 << 12 | A0 << 7 | 0x37; }
static uint32_t addiw_a0(int imm) { return (uint32_t)(imm & 0xfff) << 20 | A0 << 15 | A0 << 7 | 0x1B; }
static uint32_t addi_a0(int imm) { return (uint32_t)(imm & 0xfff) << 20 | A0 << 15 | A0 << 7 | 0x13; }
static uint32_t jal_x0(int32_t off)
{
    const uint32_t u = (uint32_t)off;
    return ((u >> 20) & 1) << 31 | ((u >> 1) & 0x3ff) << 21 | ((u >> 11) & 1) << 20 | ((u >> 12) & 0xff) << 12 | 0x6F;
}

// A block of n bytes (even, at least 4) at b for round r: what it returns. Bytes between a large
// block's pieces are left as they were (earlier blocks' code).
static int64_t make_block(uint8_t* b, uint32_t n, uint32_t r)
{
    if (n < 10) {
        // c.li, then c.addi up to the c.ret.
        int64_t v = (int)(r % 63) - 31;
        put16at(b, c_li_a0((int)v));
        for (uint32_t o = 2; o + 2 < n; o += 2) {
            const int d = (int)((r + o) % 31) + 1;
            put16at(b + o, c_addi_a0(d));
            v += d;
        }
        put16at(b + n - 2, C_RET);
        return v;
    }
    // lui and addiw make a value of the round, then c.addi or pieces add to it.
    const uint32_t hi = (r + 1) & 0x7ffff;
    const int lo = (int)(next() % 2047);
    put32at(b, lui_a0(hi));
    put32at(b + 4, addiw_a0(lo));
    int64_t v = (int64_t)(int32_t)(hi << 12) + lo;
    if (n < 64) {
        for (uint32_t o = 8; o + 2 < n; o += 2) {
            const int d = (int)(next() % 31) + 1;
            put16at(b + o, c_addi_a0(d));
            v += d;
        }
        put16at(b + n - 2, C_RET);
        return v;
    }
    // Pieces of an addi and a jal to the next, the last one an addi and c.ret at the block's end.
    uint32_t stride = (n / 200) & ~1u;
    if (stride < 16)
        stride = 16;
    uint32_t o = 8;
    const uint32_t last = n - 6;
    while (o < last) {
        uint32_t to = o + 8 + 2 * (uint32_t)(next() % (stride / 2));
        if (to + 8 > last)
            to = last;
        const int d = (int)(next() % 2047) + 1;
        put32at(b + o, addi_a0(d));
        put32at(b + o + 4, jal_x0((int32_t)(to - (o + 4))));
        v += d;
        o = to;
    }
    const int d = (int)(next() % 2047) + 1;
    put32at(b + last, addi_a0(d));
    put16at(b + last + 4, C_RET);
    return v + d;
}

// A size for the next block, from 4 bytes to MAX_SIZE, about evenly over the orders of size.
static uint32_t pick_size(void)
{
    uint32_t bits = 2 + (uint32_t)(next() % 19); // 4 .. 1 MiB
    uint32_t n = (1u << bits) + (uint32_t)(next() % (1u << bits));
    if (next() % 4 == 0)
        n = 1u << bits; // exact powers of two too
    if (n > MAX_SIZE)
        n = MAX_SIZE;
    return n < 4 ? 4 : n & ~1u;
}

// Where in the area the next block goes, beside the last one at [off, off + n).
static uint32_t pick_place(uint32_t n, uint32_t last_off, uint32_t last_n)
{
    int64_t at;
    switch (next() % 6) {
    case 0:
    case 1: // where the last one started
        at = last_off;
        break;
    case 2: // overlapping it
        at = (int64_t)last_off + (int64_t)(next() % (2 * (uint64_t)last_n + 1)) - (int64_t)last_n;
        break;
    case 3: // right after it, or right before it
        at = next() % 2 ? (int64_t)last_off + last_n : (int64_t)last_off - n;
        break;
    case 4: // across a page boundary
        at = (int64_t)(next() % (SPAN / 4096)) * 4096 - (int64_t)(2 * (next() % 8) + 2);
        break;
    default:
        at = (int64_t)(next() % SPAN);
        break;
    }
    if (at < 0)
        at = 0;
    if (at + n > SPAN)
        at = SPAN - n;
    return (uint32_t)at & ~1u;
}

#if defined(VIA_P9)
// The share's file through fids 0 (the root) and 1 (code.bin, opened for reading and writing).
#define P9_CHUNK (64u << 10)
static uint8_t reply[256];
static uintptr_t p9;

// The request built since begin, its data (if any) in a descriptor of its own after it, the
// reply's first `head` bytes into reply and the rest into `into`: the reply's type.
static int call3(const void* data, uint32_t data_len, uint32_t head, void* into, uint32_t into_len)
{
    uint32_t size = p9_length + data_len;
    memcpy(p9_request, &size, 4);
    uint16_t d = 0;
    p9_queue.desc[0] = (struct desc){(uintptr_t)p9_request, p9_length, 1, 1};
    if (data) {
        p9_queue.desc[1] = (struct desc){(uintptr_t)data, data_len, 1, 2};
        d = 1;
    }
    p9_queue.desc[d + 1] = (struct desc){(uintptr_t)reply, head, (uint16_t)(into ? 2 | 1 : 2), (uint16_t)(d + 2)};
    if (into)
        p9_queue.desc[d + 2] = (struct desc){(uintptr_t)into, into_len, 2, 0};
    virtio_post(&p9_queue, 0);
    write32(p9 + 0x50, 0);
    while (*(volatile uint16_t*)&p9_queue.used_idx == p9_queue.used_seen)
        ;
    p9_queue.used_seen = *(volatile uint16_t*)&p9_queue.used_idx;
    fence();
    if (read32(p9 + 0x60) & 1)
        write32(p9 + 0x64, 1);
    return reply[4];
}

static int device_start(void)
{
    p9 = p9_board_device();
    return p9 && p9_start(p9) && p9_mount(p9, reply, sizeof reply, P9_CHUNK + 4096, ~0ul) == 0 &&
           p9_open(p9, reply, sizeof reply, 1, "code.bin", 2 /* O_RDWR */, ~0ul) == 0;
}

// A Twrite of the n bytes at buffer (write) or a Tread of n bytes into it, at the slot's place in
// the file, in chunks.
static int transfer(uint32_t slot, uint8_t* buffer, uint32_t n, int write)
{
    for (uint32_t done = 0; done < n;) {
        const uint32_t count = n - done < P9_CHUNK ? n - done : P9_CHUNK;
        begin(write ? 118 : 116);
        put32(1);
        put64((uint64_t)slot * MAX_SIZE + done);
        put32(count);
        const int type =
            write ? call3(buffer + done, count, sizeof reply, 0, 0) : call3(0, 0, 11, buffer + done, count);
        if (type != (write ? 119 : 117) || get32(reply + 7) != count)
            return 0;
        done += count;
    }
    return 1;
}

static int device_out(uint32_t slot, const uint8_t* from, uint32_t n) { return transfer(slot, (uint8_t*)from, n, 1); }
static int device_in(uint32_t slot, uint8_t* to, uint32_t n) { return transfer(slot, to, n, 0); }
#elif defined(VIA_CARD)
// The card's blocks, 512 bytes each, one command per block, every word through the FIFO.
static void card_command(unsigned index, uint32_t argument, unsigned flags)
{
    write32(MCIClear, 0x7FF);
    write32(MCIArgument, argument);
    write32(MCICommand, ENABLE | flags | index);
}

static int device_start(void)
{
    mci_start_card();
    return (read32(MCIStatus) & 4) == 0;
}

static int device_out(uint32_t slot, const uint8_t* from, uint32_t n)
{
    const uint32_t first = slot * (MAX_SIZE / 512 + 1);
    for (uint32_t k = 0; k * 512 < n; ++k) {
        write32(MCIDataLength, 512);
        write32(MCIDataCtrl, 1);
        card_command(24, first + k, RESPONSE);
        const volatile uint16_t* p = (const volatile uint16_t*)(from + 512 * k);
        for (int i = 0; i < 128; ++i)
            write32(MCIFIFO, p[2 * i] | (uint32_t)p[2 * i + 1] << 16);
    }
    return 1;
}

static int device_in(uint32_t slot, uint8_t* to, uint32_t n)
{
    const uint32_t first = slot * (MAX_SIZE / 512 + 1);
    for (uint32_t k = 0; k * 512 < n; ++k) {
        write32(MCIDataLength, 512);
        write32(MCIDataCtrl, 3);
        card_command(17, first + k, RESPONSE);
        if (read32(MCIResponse(0)) & 0xFFF90000u)
            return 0;
        volatile uint16_t* p = (volatile uint16_t*)(to + 512 * k);
        for (int i = 0; i < 128; ++i) {
            const uint32_t w = read32(MCIFIFO);
            p[2 * i] = (uint16_t)w;
            p[2 * i + 1] = (uint16_t)(w >> 16);
        }
    }
    return 1;
}
#else
// The disk's sectors: each slot holds a block of up to MAX_SIZE.
static uintptr_t blk;

static int device_start(void)
{
    blk = virtio_find(2, 0x9c130000UL);
    return blk && blk_start(blk);
}

static int device_out(uint32_t slot, const uint8_t* from, uint32_t n)
{
    return blk_request(blk, 1, (uint64_t)slot * (MAX_SIZE / 512 + 1), (void*)from, (n + 511) & ~511u) == 0;
}

static int device_in(uint32_t slot, uint8_t* to, uint32_t n)
{
    return blk_request(blk, 0, (uint64_t)slot * (MAX_SIZE / 512 + 1), to, (n + 511) & ~511u) == 0;
}
#endif

typedef int64_t (*block_fn)(void);

#ifdef ON_CORE1
// Core 0 sets call to the block's address and turn to 2r + 1; core 1 runs it, sets result and
// turn to 2r + 2.
static volatile uint64_t call_at;
static volatile int64_t result;
static volatile uint32_t turn;

void secondary(unsigned long core)
{
    if (core != 1)
        return;
    for (uint32_t r = 0;; ++r) {
        while (turn != 2 * r + 1)
            ;
        __asm__ volatile("fence r,rw" ::: "memory");
        fence_i();
        result = ((block_fn)(uintptr_t)call_at)();
        __asm__ volatile("fence rw,w" ::: "memory");
        turn = 2 * r + 2;
    }
}
#endif

static int64_t run_block(uintptr_t at, uint32_t r)
{
#ifdef ON_CORE1
    call_at = at;
    __asm__ volatile("fence rw,w" ::: "memory");
    turn = 2 * r + 1;
    while (turn != 2 * r + 2)
        ;
    __asm__ volatile("fence r,rw" ::: "memory");
    return result;
#else
    (void)r;
    fence_i();
    return ((block_fn)at)();
#endif
}

#define KEPT 64
static int64_t kept[KEPT];

int main(void)
{
    uart_enable();
    if (!device_start()) {
        printf("no device\n");
        return 1;
    }
#if defined(ON_CORE1) && !defined(BOARD_VIRT)
    write32(MSIP(1), 1); // QEMU's virt board starts every hart at the entry
#endif
    uint32_t off = 0, n = 4, wrong = 0, stale = 0;
    uint64_t digest = 0, loaded = 0;
    for (uint32_t r = 0; r < ROUNDS; ++r) {
        const uint32_t size = pick_size();
        off = pick_place(size, off, n);
        n = size;
        const uint32_t slot = r % SECTOR_SLOTS;
        uint8_t* stage = (uint8_t*)(STAGE + (off & 4095));
        const int64_t want = make_block(stage, n, r);
        if (!device_out(slot, stage, n) || !device_in(slot, (uint8_t*)(AREA + off), n)) {
            printf("round %u: the device failed\n", (unsigned)r);
            return 1;
        }
        loaded += n;
        const int64_t got = run_block(AREA + off, r);
        digest = (digest ^ (uint64_t)got) * 0x100000001B3ull;
        if (got != want) {
            int earlier = 0;
            for (uint32_t k = 0; k < KEPT && k < r; ++k)
                earlier |= kept[k] == got;
            stale += earlier;
            if (++wrong <= 10)
                printf("round %u: %u bytes at +%x returned %lx, its block %lx%s\n", (unsigned)r, (unsigned)n,
                       (unsigned)off, (unsigned long)got, (unsigned long)want, earlier ? " (an earlier block's)" : "");
        }
        kept[r % KEPT] = want;
    }
    printf("rounds %u bytes %lu wrong %u stale %u digest %016lx\n", (unsigned)ROUNDS, (unsigned long)loaded,
           (unsigned)wrong, (unsigned)stale, (unsigned long)digest);
    return 0;
}
