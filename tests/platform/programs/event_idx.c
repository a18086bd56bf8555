// A bare-metal driver that takes VIRTIO_F_EVENT_IDX on the virtio block, entropy and network
// devices and moves used_event as a driver does when it turns callbacks off and on again: 0 for
// the first request, 5 for the second (callbacks off until five more), then back to the used
// index it has seen (2, then 3). After each request it prints whether the device raised the
// used-buffer interrupt (InterruptStatus bit 0), which a driver waiting for its interrupt needs
// for 0->1, 2->3 and 3->4 but not for 1->2. It drives each device in the layout the device shows.
// Built with BOARD_VIRT for QEMU's virt board (devices found on its MMIO slots, printing through
// semihosting), the same requests give the peer's answers.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef BOARD_VIRT
static inline void write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t read32(uintptr_t a) { return *(volatile uint32_t*)a; }
#else
#include "board.h"
#endif

#include "virtio.h"

#define EVENT_IDX (1u << 29)

static struct queue blkq, rngq, rxq, txq;
static uint8_t data[512], status, entropy[16], frame[12 + 60], rxBuffer[2048];
static struct {
    uint32_t type, reserved;
    uint64_t sector;
} header;

static uintptr_t find(uint32_t id)
{
#ifdef BOARD_VIRT
    for (uintptr_t slot = 0x10001000UL; slot <= 0x10008000UL; slot += 0x1000)
        if (read32(slot) == 0x74726976 && read32(slot + 8) == id)
            return slot;
    return 0;
#else
    return id == 2 ? 0x9c130000UL : id == 4 ? 0x9c200000UL : 0x9c150000UL;
#endif
}

// EVENT_IDX (with VERSION_1 on the modern layout), queues 0 and 1 when given, DRIVER_OK; 0 when
// the device refuses.
static int start(uintptr_t base, uint32_t id, struct queue* q0, struct queue* q1)
{
    if (!base)
        return 0;
    write32(base + 0x14, 0);
    if (!(read32(base + 0x10) & EVENT_IDX) || !virtio_negotiate(base, id, EVENT_IDX))
        return 0;
    virtio_set_queue(base, 0, q0);
    if (q1)
        virtio_set_queue(base, 1, q1);
    return virtio_driver_ok(base);
}

// The chain at descriptor 0 made available with used_event set first; 1 when the device then
// raised the used-buffer interrupt (acknowledged), 0 when not, -1 when nothing was used.
static int request(uintptr_t base, uint32_t queue, struct queue* q, uint16_t usedEvent)
{
    q->avail[2 + QUEUE_NUM] = usedEvent; // used_event
    virtio_post(q, 0);
    write32(base + 0x50, queue);
    fence();
    // The platform completes within the notify; a peer may complete, and interrupt, a little later.
    unsigned long polls = 0;
    while (*(volatile uint16_t*)&q->used_idx == q->used_seen && ++polls < 20000000UL)
        ;
    if (*(volatile uint16_t*)&q->used_idx == q->used_seen)
        return -1;
    q->used_seen = *(volatile uint16_t*)&q->used_idx;
    uint32_t pending = 0;
    for (polls = 0; polls < 100000UL && !(pending & 1); ++polls)
        pending = read32(base + 0x60);
    if (pending)
        write32(base + 0x64, pending);
    return (pending & 1) != 0;
}

static const uint16_t kEvents[4] = {0, 5, 2, 3};

static void run(const char* name, uintptr_t base, uint32_t queue, struct queue* q)
{
    (void)read32(base + 0x60);
    write32(base + 0x64, read32(base + 0x60));
    printf("%s:", name);
    for (unsigned i = 0; i < 4; ++i)
        printf(" %u->%u %d", i, i + 1, request(base, queue, q, kEvents[i]));
    printf("\n");
}

int main(void)
{
#ifndef BOARD_VIRT
    uart_enable();
#endif
    const uintptr_t blk = find(2), rng = find(4), net = find(1);
    if (!start(blk, 2, &blkq, 0)) {
        printf("no block device\n");
        return 1;
    }
    header.type = 0;
    header.sector = 0;
    blkq.desc[0] = (struct desc){(uintptr_t)&header, sizeof header, 1, 1};
    blkq.desc[1] = (struct desc){(uintptr_t)data, sizeof data, 1 | 2, 2};
    blkq.desc[2] = (struct desc){(uintptr_t)&status, 1, 2, 0};
    run(read32(blk + 4) == 1 ? "block (legacy)" : "block", blk, 0, &blkq);

    if (!start(rng, 4, &rngq, 0)) {
        printf("no entropy device\n");
        return 1;
    }
    rngq.desc[0] = (struct desc){(uintptr_t)entropy, sizeof entropy, 2, 0};
    run("entropy", rng, 0, &rngq);

    // The network device's transmit queue, with one receive buffer given.
    if (!start(net, 1, &rxq, &txq)) {
        printf("no network device\n");
        return 1;
    }
    rxq.desc[0] = (struct desc){(uintptr_t)rxBuffer, sizeof rxBuffer, 2, 0};
    virtio_post(&rxq, 0);
    write32(net + 0x50, 0);
    memset(frame, 0, sizeof frame);
    memset(frame + 12, 0xff, 6);
    frame[12 + 6] = 0x02;
    frame[12 + 12] = 0x88, frame[12 + 13] = 0xb5; // a local experimental EtherType nobody answers
    txq.desc[0] = (struct desc){(uintptr_t)frame, sizeof frame, 0, 0};
    run("network", net, 1, &txq);
    return 0;
}
