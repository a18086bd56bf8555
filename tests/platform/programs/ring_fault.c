// A bare-metal driver that makes a descriptor chain loop back on itself, on the virtio block
// device (modern layout) and on the 9P device (legacy layout), then carries on and exits 0: a
// guest's ring fault is the device's to report, never the run's. It prints the block device's
// status (DEVICE_NEEDS_RESET) and interrupt status, whether it served the faulty chain, and then
// whether either device serves a good chain before it is reset.
#include "board.h"

#include "virtio.h"

#define BLK 0x9c130000UL
#define P9 0x9c140000UL

static struct queue blkq, p9q;
static uint8_t data[512], status, request[64], reply[64];
static struct {
    uint32_t type, reserved;
    uint64_t sector;
} header;

// Posts the chain at descriptor 0; the number of chains used since the last call.
static unsigned submit(uintptr_t base, struct queue* q)
{
    virtio_post(q, 0);
    write32(base + 0x50, 0);
    fence();
    const uint16_t used = *(volatile uint16_t*)&q->used_idx;
    const unsigned count = (uint16_t)(used - q->used_seen);
    q->used_seen = used;
    return count;
}

static int start(uintptr_t base, uint32_t id, struct queue* q)
{
    if (!virtio_negotiate(base, id, 0))
        return 0;
    virtio_set_queue(base, 0, q);
    return virtio_driver_ok(base);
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

// The device serves its good chain, then the chain is made to loop from descriptor `at` back to
// `next`; the number of chains the device used of the looping one.
static unsigned goodThenLoop(const char* name, uintptr_t base, struct queue* q, void (*good)(void), unsigned at,
                             unsigned next)
{
    good();
    printf("%s good: used %u\n", name, submit(base, q));
    q->desc[at].flags = 2 | 1;
    q->desc[at].next = next;
    return submit(base, q);
}

// A good chain once the device has seen the loop (it is not reset in between).
static void goodAgain(const char* name, uintptr_t base, struct queue* q, void (*good)(void))
{
    good();
    printf("%s good again: used %u\n", name, submit(base, q));
}

int main(void)
{
    uart_enable();
    if (!start(BLK, 2, &blkq) || virtio_legacy(BLK)) {
        printf("no block device\n");
        return 1;
    }
    // 0 -> 1 -> 2 -> 1 -> 2 ...
    const unsigned used = goodThenLoop("block", BLK, &blkq, goodBlockChain, 2, 1);
    printf("block loop: used %u status %x interrupt %x\n", used, (unsigned)read32(BLK + 0x70),
           (unsigned)read32(BLK + 0x60));
    goodAgain("block", BLK, &blkq, goodBlockChain);

    if (!start(P9, 9, &p9q)) {
        printf("no 9P device\n");
        return 1;
    }
    printf("9p loop: used %u\n", goodThenLoop("9p", P9, &p9q, goodP9Chain, 1, 0));
    goodAgain("9p", P9, &p9q, goodP9Chain);
    return 0;
}
