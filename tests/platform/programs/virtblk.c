// A bare-metal driver of the platform's virtio block (0x9C130000) and entropy (0x9C200000)
// devices over the modern MMIO layout (the block device over the legacy layout when built with
// LEGACY). On UART0 it prints the disk's capacity, the first 16
// bytes of sector 1, copies sectors 0-3 to sectors 8-11, tries a read that runs past the end and
// one of part of a sector, and prints 16 bytes from the entropy device with the used length, then
// 32 more through a chain of a 5-byte and a 27-byte buffer.
#include "board.h"

#include <string.h>

#define BLK 0x9c130000UL
#define RNG 0x9c200000UL
#define QUEUE_NUM 8

struct desc {
    uint64_t addr;
    uint32_t len;
    uint16_t flags, next;
};

struct queue {
    struct desc desc[QUEUE_NUM];
    uint16_t avail[2 + QUEUE_NUM + 1];
    uint8_t pad[4096 - 16 * QUEUE_NUM - 2 * (3 + QUEUE_NUM)];
    uint16_t used_flags, used_idx;
    uint32_t used[2 * QUEUE_NUM];
    uint16_t avail_idx, used_seen;
} __attribute__((aligned(4096)));

static struct queue blkq, rngq;
static uint8_t data[2048];
static uint8_t status;
static uint8_t entropy[32];
static struct {
    uint32_t type, reserved;
    uint64_t sector;
} header;

static void hex(const uint8_t* p, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        printf("%02x", p[i]);
    printf("\n");
}

// Reset, features (VERSION_1 only), queue 0 at q, DRIVER_OK; 0 when the device refuses.
static int start(uintptr_t base, uint32_t id, struct queue* q)
{
    if (read32(base) != 0x74726976 || read32(base + 4) != 2 || read32(base + 8) != id)
        return 0;
    write32(base + 0x70, 0);
    write32(base + 0x70, 1);
    write32(base + 0x70, 1 | 2);
    write32(base + 0x14, 1);
    if (!(read32(base + 0x10) & 1))
        return 0;
    write32(base + 0x24, 0);
    write32(base + 0x20, 0);
    write32(base + 0x24, 1);
    write32(base + 0x20, 1);
    write32(base + 0x70, 1 | 2 | 8);
    if (!(read32(base + 0x70) & 8))
        return 0;
    write32(base + 0x30, 0);
    if (read32(base + 0x34) < QUEUE_NUM)
        return 0;
    write32(base + 0x38, QUEUE_NUM);
    uintptr_t d = (uintptr_t)q->desc, a = (uintptr_t)q->avail, u = (uintptr_t)&q->used_flags;
    write32(base + 0x80, (uint32_t)d);
    write32(base + 0x84, (uint32_t)(d >> 32));
    write32(base + 0x90, (uint32_t)a);
    write32(base + 0x94, (uint32_t)(a >> 32));
    write32(base + 0xa0, (uint32_t)u);
    write32(base + 0xa4, (uint32_t)(u >> 32));
    write32(base + 0x44, 1);
    write32(base + 0x70, 1 | 2 | 4 | 8);
    return 1;
}

// The legacy layout (version 1): no feature taken, 4 KiB guest pages, the queue found by its
// page number with the used ring on the next page (the struct's own layout).
static int startLegacy(uintptr_t base, uint32_t id, struct queue* q)
{
    if (read32(base) != 0x74726976 || read32(base + 4) != 1 || read32(base + 8) != id)
        return 0;
    write32(base + 0x70, 0);
    write32(base + 0x70, 1);
    write32(base + 0x70, 1 | 2);
    write32(base + 0x14, 0);
    (void)read32(base + 0x10);
    write32(base + 0x24, 0);
    write32(base + 0x20, 0);
    write32(base + 0x28, 4096);
    write32(base + 0x30, 0);
    if (read32(base + 0x34) < QUEUE_NUM)
        return 0;
    write32(base + 0x38, QUEUE_NUM);
    write32(base + 0x3c, 4096);
    write32(base + 0x40, (uint32_t)((uintptr_t)q / 4096));
    write32(base + 0x70, 1 | 2 | 4);
    return (read32(base + 0x70) & 4) != 0;
}

// Posts the chain at descriptor 0 and returns the used length, or -1 when nothing was used.
static long submit(uintptr_t base, struct queue* q)
{
    q->avail[2 + q->avail_idx % QUEUE_NUM] = 0;
    __asm__ volatile("fence" ::: "memory");
    q->avail[1] = ++q->avail_idx;
    __asm__ volatile("fence" ::: "memory");
    write32(base + 0x50, 0);
    __asm__ volatile("fence" ::: "memory");
    if (*(volatile uint16_t*)&q->used_idx == q->used_seen)
        return -1;
    uint32_t len = q->used[2 * (q->used_seen % QUEUE_NUM) + 1];
    ++q->used_seen;
    if (read32(base + 0x60) & 1)
        write32(base + 0x64, 1);
    return len;
}

static long block(uint32_t type, uint64_t sector, uint32_t bytes)
{
    header.type = type;
    header.sector = sector;
    status = 0xff;
    blkq.desc[0] = (struct desc){(uintptr_t)&header, sizeof header, 1, 1};
    blkq.desc[1] = (struct desc){(uintptr_t)data, bytes, (uint16_t)(1 | (type == 0 ? 2 : 0)), 2};
    blkq.desc[2] = (struct desc){(uintptr_t)&status, 1, 2, 0};
    return submit(BLK, &blkq);
}

int main(void)
{
    uart_enable();
#ifdef LEGACY
    const int started = startLegacy(BLK, 2, &blkq);
#else
    const int started = start(BLK, 2, &blkq);
#endif
    if (!started) {
        printf("no block device: version %u id %u status %x\n", (unsigned)read32(BLK + 4), (unsigned)read32(BLK + 8),
               (unsigned)read32(BLK + 0x70));
        return 1;
    }
    uint64_t capacity = read32(BLK + 0x100) | (uint64_t)read32(BLK + 0x104) << 32;
    printf("capacity: %lu\n", (unsigned long)capacity);
    long used = block(0, 1, 512);
    printf("sector 1: status %u used %ld ", status, used);
    hex(data, 16);
    used = block(0, 0, sizeof data);
    printf("read: status %u used %ld\n", status, used);
    used = block(1, 8, sizeof data);
    printf("write: status %u used %ld\n", status, used);
    used = block(0, capacity - 1, 1024);
    printf("past end: status %u used %ld\n", status, used);
    used = block(0, 0, 100);
    printf("part of a sector: status %u used %ld\n", status, used);

    if (!start(RNG, 4, &rngq)) {
        printf("no entropy device\n");
        return 1;
    }
    rngq.desc[0] = (struct desc){(uintptr_t)entropy, 16, 2, 0};
    used = submit(RNG, &rngq);
    printf("entropy: used %ld ", used);
    hex(entropy, 16);
    rngq.desc[0] = (struct desc){(uintptr_t)entropy, 5, 2 | 1, 1};
    rngq.desc[1] = (struct desc){(uintptr_t)entropy + 5, 27, 2, 0};
    used = submit(RNG, &rngq);
    printf("entropy chain: used %ld ", used);
    hex(entropy, 32);
    return 0;
}
