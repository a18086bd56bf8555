// Reads the file "data.bin" of a shared directory through a virtio 9P device over the legacy
// MMIO layout, as a polling 9P2000.L client does, and uses every reply: Tread requests of the
// whole words that fit MSIZE after the reply's 11-byte header, each reply's data summed as
// 64-bit little-endian words by the core before the next request (with UNUSED the replies are
// left alone, and the sum is 0). Prints one line, "bytes <n> sum <sum>", for the caller to check
// against the file.
// Built for the platform (the device at 0x9C140000, UART0) or, with BOARD_VIRT, for QEMU's virt
// board (the device found on its MMIO slots, printing through semihosting); the same requests.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef BOARD_VIRT
static inline void write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t read32(uintptr_t a) { return *(volatile uint32_t*)a; }
#define REPLY 0x80400000UL
#else
#include "board.h"
#define REPLY 0x400000UL
#endif

#ifndef MSIZE
#define MSIZE (512u * 1024u)
#endif
#define QUEUE_NUM 8

struct desc {
    uint64_t addr;
    uint32_t len;
    uint16_t flags, next;
};

static uint8_t ring[2 * 4096] __attribute__((aligned(4096)));
static uint8_t request[256];
// 5 bytes into its page, so that a reply's data (after its 11-byte header) is 8-byte aligned.
static uint8_t* const reply = (uint8_t*)(REPLY + 5);
static uint16_t availIdx, usedSeen;
static uint32_t length;
static uintptr_t device;

static void put(const void* v, uint32_t n)
{
    memcpy(request + length, v, n);
    length += n;
}
static void put16(uint16_t v) { put(&v, 2); }
static void put32(uint32_t v) { put(&v, 4); }
static void put64(uint64_t v) { put(&v, 8); }
static void putstr(const char* s)
{
    put16((uint16_t)strlen(s));
    put(s, (uint32_t)strlen(s));
}
static void begin(uint8_t type)
{
    length = 0;
    put32(0);
    put(&type, 1);
    put16(1);
}
static uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Sends the request built since begin and waits for its reply; the reply's type.
static int call(void)
{
    memcpy(request, &length, 4);
    struct desc* d = (struct desc*)ring;
    d[0] = (struct desc){(uintptr_t)request, length, 1, 1};
    d[1] = (struct desc){(uintptr_t)reply, MSIZE, 2, 0};
    volatile uint16_t* avail = (volatile uint16_t*)(ring + 16 * QUEUE_NUM);
    avail[2 + availIdx % QUEUE_NUM] = 0;
    __asm__ volatile("fence" ::: "memory");
    avail[1] = ++availIdx;
    __asm__ volatile("fence" ::: "memory");
    write32(device + 0x50, 0);
    volatile uint16_t* used = (volatile uint16_t*)(ring + 4096);
    while (used[1] == usedSeen)
        ;
    usedSeen = used[1];
    __asm__ volatile("fence" ::: "memory");
    return reply[4];
}

int main(void)
{
#ifdef BOARD_VIRT
    for (uintptr_t slot = 0x10001000UL; slot <= 0x10008000UL && !device; slot += 0x1000)
        if (read32(slot) == 0x74726976 && read32(slot + 8) == 9)
            device = slot;
#else
    uart_enable();
    device = 0x9c140000UL;
#endif
    if (!device || read32(device) != 0x74726976 || read32(device + 4) != 1 || read32(device + 8) != 9) {
        printf("no legacy 9P device\n");
        return 1;
    }
    write32(device + 0x70, 0);
    write32(device + 0x70, 1 | 2);
    write32(device + 0x20, 1); // the mount tag
    write32(device + 0x28, 4096);
    write32(device + 0x30, 0);
    write32(device + 0x38, QUEUE_NUM);
    write32(device + 0x3C, 4096);
    write32(device + 0x40, (uint32_t)((uintptr_t)ring / 4096));
    write32(device + 0x70, 1 | 2 | 4);

    begin(100);
    put32(MSIZE);
    putstr("9P2000.L");
    if (call() != 101) {
        printf("version failed\n");
        return 1;
    }
    const uint32_t msize = get32(reply + 7);
    begin(104);
    put32(0);
    put32(~0u);
    putstr("user");
    putstr("");
    put32(~0u);
    if (call() != 105) {
        printf("attach failed: error %u\n", (unsigned)get32(reply + 7));
        return 1;
    }
    begin(110);
    put32(0);
    put32(1);
    put16(1);
    putstr("data.bin");
    if (call() != 111) {
        printf("walk failed: error %u\n", (unsigned)get32(reply + 7));
        return 1;
    }
    begin(12);
    put32(1);
    put32(0);
    if (call() != 13) {
        printf("open failed: error %u\n", (unsigned)get32(reply + 7));
        return 1;
    }
    uint64_t offset = 0, sum = 0;
    for (;;) {
        begin(116);
        put32(1);
        put64(offset);
        put32((msize - 11) & ~7u); // whole words, so that every reply starts at a word of the file
        if (call() != 117) {
            printf("read failed at %llu: error %u\n", (unsigned long long)offset, (unsigned)get32(reply + 7));
            return 1;
        }
        const uint32_t count = get32(reply + 7);
        if (count == 0)
            break;
#ifndef UNUSED
        // The core uses the reply: every word of it.
        const uint64_t* data = (const uint64_t*)(reply + 11);
        for (uint32_t i = 0; i < count / 8; ++i)
            sum += data[i];
#endif
        offset += count;
    }
    printf("bytes %llu sum %016llx\n", (unsigned long long)offset, (unsigned long long)sum);
    return 0;
}
