// A polling driver's side of a virtio block device, for the test programs: queue 0 set up, and one
// request at a time (a header, the data, a status byte) whose completion it waits for. The
// program defines read32 and write32 first (board.h does).
#pragma once

#include "virtio.h"

static struct queue blk_queue;
static struct {
    uint32_t type, reserved;
    uint64_t sector;
} blk_header;
static uint8_t blk_status;

// The block device at base reset and its queue at blk_queue: 0 when it is not there.
static int blk_start(uintptr_t base)
{
    if (!virtio_negotiate(base, 2, 0))
        return 0;
    virtio_set_queue(base, 0, &blk_queue);
    return virtio_driver_ok(base);
}

// A read (type 0) into or a write (type 1) from the length bytes at data, at sector: the
// request's status (0 OK, 1 IOERR).
static unsigned blk_request(uintptr_t base, uint32_t type, uint64_t sector, void* data, uint32_t length)
{
    blk_header.type = type;
    blk_header.sector = sector;
    blk_status = 0xff;
    blk_queue.desc[0] = (struct desc){(uintptr_t)&blk_header, sizeof blk_header, 1, 1};
    blk_queue.desc[1] = (struct desc){(uintptr_t)data, length, (uint16_t)(type == 0 ? 1 | 2 : 1), 2};
    blk_queue.desc[2] = (struct desc){(uintptr_t)&blk_status, 1, 2, 0};
    virtio_post(&blk_queue, 0);
    write32(base + 0x50, 0);
    fence();
    while (*(volatile uint16_t*)&blk_queue.used_idx == blk_queue.used_seen)
        ;
    blk_queue.used_seen = *(volatile uint16_t*)&blk_queue.used_idx;
    fence();
    return blk_status;
}
