// A bare-metal driver's side of a virtio MMIO device, for the test and benchmark programs: split
// rings of QUEUE_NUM entries (8 unless the program says otherwise) laid out as both register
// layouts place them with 4 KiB alignment, queue set-up for either layout, and the start-up
// handshake. The program defines read32 and write32 first (board.h does).
#pragma once

#include <stdint.h>

#ifndef QUEUE_NUM
#define QUEUE_NUM 8
#endif

struct desc {
    uint64_t addr;
    uint32_t len;
    uint16_t flags, next;
};

// avail: flags, idx, the ring, used_event. avail_idx and used_seen are the driver's own counts.
struct queue {
    struct desc desc[QUEUE_NUM];
    uint16_t avail[2 + QUEUE_NUM + 1];
    uint8_t pad[4096 - 16 * QUEUE_NUM - 2 * (3 + QUEUE_NUM)];
    uint16_t used_flags, used_idx;
    uint32_t used[2 * QUEUE_NUM];
    uint16_t avail_event;
    uint16_t avail_idx, used_seen;
} __attribute__((aligned(4096)));

#define VIRTIO_VERSION_1 1u // bit 32: bit 0 of the high feature word

static inline void fence(void) { __asm__ volatile("fence" ::: "memory"); }

static inline int virtio_legacy(uintptr_t base) { return read32(base + 4) == 1; }

// Queue index at q, in the layout the device shows.
static void virtio_set_queue(uintptr_t base, uint32_t index, struct queue* q)
{
    write32(base + 0x30, index);
    write32(base + 0x38, QUEUE_NUM);
    if (virtio_legacy(base)) {
        write32(base + 0x3c, 4096);
        write32(base + 0x40, (uint32_t)((uintptr_t)q / 4096));
        return;
    }
    const uintptr_t d = (uintptr_t)q->desc, a = (uintptr_t)q->avail, u = (uintptr_t)&q->used_flags;
    write32(base + 0x80, (uint32_t)d);
    write32(base + 0x84, (uint32_t)(d >> 32));
    write32(base + 0x90, (uint32_t)a);
    write32(base + 0x94, (uint32_t)(a >> 32));
    write32(base + 0xa0, (uint32_t)u);
    write32(base + 0xa4, (uint32_t)(u >> 32));
    write32(base + 0x44, 1);
}

// The chain at head made available; the device is not told.
static void virtio_post(struct queue* q, uint16_t head)
{
    q->avail[2 + q->avail_idx % QUEUE_NUM] = head;
    fence();
    q->avail[1] = ++q->avail_idx;
    fence();
}

// Reset, ACKNOWLEDGE and DRIVER, the features of the low word (and VERSION_1 on the modern
// layout, which also wants FEATURES_OK; 4 KiB guest pages on the legacy one). 0 when the device
// is not a virtio device of that id or refuses the features.
static int virtio_negotiate(uintptr_t base, uint32_t id, uint32_t features)
{
    if (!base || read32(base) != 0x74726976 || read32(base + 8) != id)
        return 0;
    write32(base + 0x70, 0);
    write32(base + 0x70, 1 | 2);
    write32(base + 0x24, 0);
    write32(base + 0x20, features);
    if (virtio_legacy(base)) {
        write32(base + 0x28, 4096);
        return 1;
    }
    write32(base + 0x24, 1);
    write32(base + 0x20, VIRTIO_VERSION_1);
    write32(base + 0x70, 1 | 2 | 8);
    return (read32(base + 0x70) & 8) != 0;
}

// DRIVER_OK: 1 when the device took it.
static int virtio_driver_ok(uintptr_t base)
{
    write32(base + 0x70, virtio_legacy(base) ? 1 | 2 | 4 : 1 | 2 | 4 | 8);
    return (read32(base + 0x70) & 4) != 0;
}
