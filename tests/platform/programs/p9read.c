// A small 9P2000.L client over the legacy virtio 9P device (0x9C140000): it programs the queue,
// mounts the share, prints the mount tag and "hello.txt" of the shared directory on UART0, and
// shows that ".." from the share's root stays in it. First it reads the queue sizes the device
// offers for queues 0 and 7 and shows that a queue of more entries than that is not started.
#include "board.h"

#include <string.h>

#define P9 0x9c140000UL
#define QUEUE_NUM 8

static uint8_t ring[2 * 4096] __attribute__((aligned(4096)));
static uint8_t request[512];
static uint8_t reply[1024];
static uint16_t avail_idx, used_seen;
static uint32_t length;

struct desc {
    uint64_t addr;
    uint32_t len;
    uint16_t flags, next;
};

static void put(const void* v, uint32_t n)
{
    memcpy(request + length, v, n);
    length += n;
}
static void put8(uint8_t v) { put(&v, 1); }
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
    put8(type);
    put16(1);
}
static uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Sends the request built since begin and returns the reply's type.
static int call(void)
{
    memcpy(request, &length, 4);
    struct desc* d = (struct desc*)ring;
    d[0] = (struct desc){(uintptr_t)request, length, 1, 1};
    d[1] = (struct desc){(uintptr_t)reply, sizeof reply, 2, 0};
    volatile uint16_t* avail = (volatile uint16_t*)(ring + 16 * QUEUE_NUM);
    avail[2 + avail_idx % QUEUE_NUM] = 0;
    __asm__ volatile("fence" ::: "memory");
    avail[1] = ++avail_idx;
    __asm__ volatile("fence" ::: "memory");
    write32(P9 + 0x50, 0);
    volatile uint16_t* used = (volatile uint16_t*)(ring + 4096);
    if (used[1] == used_seen)
        return -1;
    used_seen = used[1];
    if (read32(P9 + 0x60) & 1)
        write32(P9 + 0x64, 1);
    return reply[4];
}

int main(void)
{
    uart_enable();
    if (read32(P9) != 0x74726976 || read32(P9 + 8) != 9) {
        printf("no 9P device\n");
        return 1;
    }
    char tag[32] = {0};
    uint32_t tag_len = *(volatile uint8_t*)(P9 + 0x100);
    for (uint32_t i = 0; i < tag_len && i < sizeof tag - 1; ++i)
        tag[i] = *(volatile char*)(P9 + 0x102 + i);
    printf("tag: %s\n", tag);

    write32(P9 + 0x70, 1 | 2);
    write32(P9 + 0x28, 4096);
    write32(P9 + 0x30, 7);
    const uint32_t max7 = read32(P9 + 0x34);
    write32(P9 + 0x30, 0);
    printf("queue sizes: 0 at most %u, 7 at most %u\n", (unsigned)read32(P9 + 0x34), (unsigned)max7);
    write32(P9 + 0x38, 1024);
    write32(P9 + 0x3C, 4096);
    write32(P9 + 0x40, (uint32_t)((uintptr_t)ring / 4096));
    write32(P9 + 0x70, 1 | 2 | 4);
    begin(100);
    put32(8192);
    putstr("9P2000.L");
    printf("queue of 1024: reply %d\n", call());
    write32(P9 + 0x70, 0);
    avail_idx = used_seen = 0;
    for (unsigned i = 0; i < sizeof ring; ++i)
        ring[i] = 0;

    write32(P9 + 0x70, 1 | 2);
    write32(P9 + 0x28, 4096);
    write32(P9 + 0x30, 0);
    write32(P9 + 0x38, QUEUE_NUM);
    write32(P9 + 0x3C, 4096);
    write32(P9 + 0x40, (uint32_t)((uintptr_t)ring / 4096));
    write32(P9 + 0x70, 1 | 2 | 4);

    begin(100);
    put32(8192);
    putstr("9P2000.L");
    if (call() != 101) {
        printf("version failed\n");
        return 1;
    }
    begin(104);
    put32(0);
    put32(~0u);
    putstr("user");
    putstr("");
    put32(0);
    if (call() != 105) {
        printf("attach failed: %d error %u\n", reply[4], (unsigned)get32(reply + 7));
        return 1;
    }
    begin(110);
    put32(0);
    put32(1);
    put16(1);
    putstr("hello.txt");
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
    begin(116);
    put32(1);
    put64(0);
    put32(200);
    if (call() != 117) {
        printf("read failed: error %u\n", (unsigned)get32(reply + 7));
        return 1;
    }
    uint32_t count = get32(reply + 7);
    printf("file: %.*s\n", (int)count, (const char*)reply + 11);

    // Up and out of the share, then down into a name beside it: the walk stays at the root.
    begin(110);
    put32(0);
    put32(2);
    put16(3);
    putstr("..");
    putstr("..");
    putstr("outside");
    int type = call();
    printf("escape: type %d qids %u\n", type, (unsigned)(reply[7] | reply[8] << 8));
    return 0;
}
