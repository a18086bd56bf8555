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
    uint8_t pad[(16 * QUEUE_NUM + 2 * (3 + QUEUE_NUM) + 4095) / 4096 * 4096 - 16 * QUEUE_NUM - 2 * (3 + QUEUE_NUM)];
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

// A virtio device of type id: on QEMU's virt board (BOARD_VIRT) the first MMIO slot that holds
// one (0 when there is none), else the platform's at platform_base.
static inline uintptr_t virtio_find(uint32_t id, uintptr_t platform_base)
{
#ifdef BOARD_VIRT
    (void)platform_base;
    for (uintptr_t slot = 0x10001000UL; slot <= 0x10008000UL; slot += 0x1000)
        if (read32(slot) == 0x74726976 && read32(slot + 8) == id)
            return slot;
    return 0;
#else
    (void)id;
    return platform_base;
#endif
}

// The virtio network device: on QEMU's virt board the first MMIO slot that holds one, else the
// platform's at 0x9c150000; 0 when there is none.
static uintptr_t virtio_net_find(void) { return virtio_find(1, 0x9c150000UL); }

// The network device at base on the modern layout, with those of the wanted features it offers:
// receive queue 0 and transmit queue 1 set up, DRIVER_OK, its address into mac. 0 when it is no
// modern network device or refuses.
static int virtio_net_start(uintptr_t base, uint32_t wanted, struct queue* rx, struct queue* tx, uint8_t mac[6])
{
    if (!base)
        return 0;
    write32(base + 0x14, 0);
    if (read32(base + 4) != 2 || !virtio_negotiate(base, 1, read32(base + 0x10) & wanted))
        return 0;
    virtio_set_queue(base, 0, rx);
    virtio_set_queue(base, 1, tx);
    if (!virtio_driver_ok(base))
        return 0;
    for (int i = 0; i < 6; ++i)
        mac[i] = *(volatile uint8_t*)(base + 0x100 + i);
    return 1;
}

// bytes of buffer (a network header and a frame) sent from descriptor 0 of tx; back when the
// device has used them.
static void virtio_net_send_one(uintptr_t base, struct queue* tx, const uint8_t* buffer, unsigned bytes)
{
    tx->desc[0] = (struct desc){(uintptr_t)buffer, bytes, 0, 0};
    virtio_post(tx, 0);
    write32(base + 0x50, 1);
    while (*(volatile uint16_t*)&tx->used_idx == tx->used_seen)
        ;
    ++tx->used_seen;
}
