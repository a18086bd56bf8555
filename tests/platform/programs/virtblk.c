// A bare-metal driver of the platform's virtio block (0x9C130000) and entropy (0x9C200000)
// devices over the modern MMIO layout (the block device over the legacy layout when built with
// LEGACY). On UART0 it prints the disk's capacity, the first 16
// bytes of sector 1, copies sectors 0-3 to sectors 8-11, tries a read that runs past the end and
// one of part of a sector, and prints 16 bytes from the entropy device with the used length, then
// 32 more through a chain of a 5-byte and a 27-byte buffer.
#include "board.h"

#include <string.h>

#ifndef LEGACY
#define LEGACY 0
#endif

#define BLK 0x9c130000UL
#define RNG 0x9c200000UL
#include "virtio.h"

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

// Features none but VERSION_1 on the modern layout, queue 0 at q (on the legacy layout with
// 4 KiB guest pages, the used ring on the next page), DRIVER_OK; 0 when the device refuses.
static int start(uintptr_t base, uint32_t id, struct queue* q)
{
    if (!virtio_negotiate(base, id, 0))
        return 0;
    write32(base + 0x30, 0);
    if (read32(base + 0x34) < QUEUE_NUM)
        return 0;
    virtio_set_queue(base, 0, q);
    return virtio_driver_ok(base);
}

// Posts the chain at descriptor 0 and returns the used length, or -1 when nothing was used.
static long submit(uintptr_t base, struct queue* q)
{
    virtio_post(q, 0);
    write32(base + 0x50, 0);
    fence();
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
    if (!start(BLK, 2, &blkq) || virtio_legacy(BLK) != LEGACY) {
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
