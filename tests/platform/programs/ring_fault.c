// A bare-metal driver that makes a descriptor chain loop back on itself, on the virtio block
// device (modern layout) and on the 9P device (legacy layout), then carries on and exits 0: a
// guest's ring fault is the device's to report, never the run's. It prints the block device's
// status (DEVICE_NEEDS_RESET) and interrupt status, whether it served the faulty chain, and then
// whether either device serves a good chain before it is reset.
#include "board.h"

#define BLK 0x9c130000UL
#define P9 0x9c140000UL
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

static struct queue blkq, p9q;
static uint8_t data[512], status, request[64], reply[64];
static struct {
    uint32_t type, reserved;
    uint64_t sector;
} header;

static void fence(void) { __asm__ volatile("fence" ::: "memory"); }

// Posts the chain at descriptor 0; the number of chains used since the last call.
static unsigned submit(uintptr_t base, struct queue* q)
{
    q->avail[2 + q->avail_idx % QUEUE_NUM] = 0;
    fence();
    q->avail[1] = ++q->avail_idx;
    fence();
    write32(base + 0x50, 0);
    fence();
    const uint16_t used = *(volatile uint16_t*)&q->used_idx;
    const unsigned count = (uint16_t)(used - q->used_seen);
    q->used_seen = used;
    return count;
}

static int startBlock(void)
{
    if (read32(BLK) != 0x74726976 || read32(BLK + 4) != 2)
        return 0;
    write32(BLK + 0x70, 0);
    write32(BLK + 0x70, 1 | 2);
    write32(BLK + 0x24, 1);
    write32(BLK + 0x20, 1);
    write32(BLK + 0x70, 1 | 2 | 8);
    write32(BLK + 0x30, 0);
    write32(BLK + 0x38, QUEUE_NUM);
    uintptr_t d = (uintptr_t)blkq.desc, a = (uintptr_t)blkq.avail, u = (uintptr_t)&blkq.used_flags;
    write32(BLK + 0x80, (uint32_t)d);
    write32(BLK + 0x84, (uint32_t)(d >> 32));
    write32(BLK + 0x90, (uint32_t)a);
    write32(BLK + 0x94, (uint32_t)(a >> 32));
    write32(BLK + 0xa0, (uint32_t)u);
    write32(BLK + 0xa4, (uint32_t)(u >> 32));
    write32(BLK + 0x44, 1);
    write32(BLK + 0x70, 1 | 2 | 4 | 8);
    return read32(BLK + 0x70) == (1 | 2 | 4 | 8);
}

static void goodBlockChain(void)
{
    header.type = 0;
    header.sector = 0;
    blkq.desc[0] = (struct desc){(uintptr_t)&header, sizeof header, 1, 1};
    blkq.desc[1] = (struct desc){(uintptr_t)data, sizeof data, 1 | 2, 2};
    blkq.desc[2] = (struct desc){(uintptr_t)&status, 1, 2, 0};
}

static void goodP9Chain(void)
{
    // Tversion, msize 8192, "9P2000.L".
    static const uint8_t version[] = {21, 0, 0, 0, 100, 1, 0, 0, 32, 0, 0, 8, 0, '9', 'P', '2', '0', '0', '0', '.', 'L'};
    for (unsigned i = 0; i < sizeof version; ++i)
        request[i] = version[i];
    p9q.desc[0] = (struct desc){(uintptr_t)request, sizeof version, 1, 1};
    p9q.desc[1] = (struct desc){(uintptr_t)reply, sizeof reply, 2, 0};
}

int main(void)
{
    uart_enable();
    if (!startBlock()) {
        printf("no block device\n");
        return 1;
    }
    goodBlockChain();
    printf("block good: used %u\n", submit(BLK, &blkq));
    // 0 -> 1 -> 2 -> 1 -> 2 ...
    blkq.desc[2].flags = 2 | 1;
    blkq.desc[2].next = 1;
    const unsigned used = submit(BLK, &blkq);
    printf("block loop: used %u status %x interrupt %x\n", used, (unsigned)read32(BLK + 0x70),
           (unsigned)read32(BLK + 0x60));
    goodBlockChain();
    printf("block good again: used %u\n", submit(BLK, &blkq));

    write32(P9 + 0x70, 1 | 2);
    write32(P9 + 0x28, 4096);
    write32(P9 + 0x30, 0);
    write32(P9 + 0x38, QUEUE_NUM);
    write32(P9 + 0x3C, 4096);
    write32(P9 + 0x40, (uint32_t)((uintptr_t)&p9q / 4096));
    write32(P9 + 0x70, 1 | 2 | 4);
    goodP9Chain();
    printf("9p good: used %u\n", submit(P9, &p9q));
    p9q.desc[1].flags = 2 | 1;
    p9q.desc[1].next = 0;
    printf("9p loop: used %u\n", submit(P9, &p9q));
    goodP9Chain();
    printf("9p good again: used %u\n", submit(P9, &p9q));
    return 0;
}
