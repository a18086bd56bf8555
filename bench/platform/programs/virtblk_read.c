// Reads the whole disk of the platform's virtio block device (0x9C130000, modern MMIO layout)
// PASSES times in IN requests of CHUNK bytes, as a polling driver does: interrupts suppressed,
// BATCH chains (header, data, status) made available per notify, each with its own data buffer,
// the used ring read back after it. The data lands in DRAM from DATA on. Prints on UART0 the
// capacity, the number of requests, the number that did not end with status 0 and a used length
// of CHUNK + 1, and the first 16 bytes of the last chunk read, so the caller can check the run
// against the image.
#include "board.h"

#ifndef CHUNK
#define CHUNK (1u << 20)
#endif
#ifndef PASSES
#define PASSES 4
#endif
#ifndef BATCH
#define BATCH 1
#endif
#define BLK 0x9c130000UL
#define DATA 0x400000UL
#define QUEUE_NUM (BATCH > 2 ? 32 : 8) // three descriptors a chain

#include "virtio.h"

static struct queue q;
static uint16_t availIdx, usedSeen;
static volatile uint8_t status[BATCH];
static struct {
    uint32_t type, reserved;
    uint64_t sector;
} header[BATCH];

// Reset, VERSION_1 only, queue 0, DRIVER_OK; 0 when the device refuses.
static int start(void)
{
    if (!virtio_negotiate(BLK, 2, 0) || virtio_legacy(BLK))
        return 0;
    write32(BLK + 0x30, 0);
    if (read32(BLK + 0x34) < QUEUE_NUM)
        return 0;
    virtio_set_queue(BLK, 0, &q);
    return virtio_driver_ok(BLK);
}

int main(void)
{
    uart_enable();
    if (!start()) {
        printf("no block device\n");
        return 1;
    }
    const uint64_t capacity = read32(BLK + 0x100) | (uint64_t)read32(BLK + 0x104) << 32;
    const uint64_t chunks = capacity * 512 / CHUNK;
    q.avail[0] = 1; // no interrupts: the driver polls
    for (unsigned k = 0; k < BATCH; ++k) {
        q.desc[3 * k] = (struct desc){(uintptr_t)&header[k], sizeof header[k], 1, 3 * k + 1};
        q.desc[3 * k + 1] = (struct desc){DATA + (uint64_t)k * CHUNK, CHUNK, 1 | 2, 3 * k + 2};
        q.desc[3 * k + 2] = (struct desc){(uintptr_t)&status[k], 1, 2, 0};
    }
    unsigned long requests = 0, bad = 0;
    for (unsigned pass = 0; pass < PASSES; ++pass) {
        for (uint64_t i = 0; i < chunks; i += BATCH) {
            for (unsigned k = 0; k < BATCH; ++k) {
                header[k].type = 0;
                header[k].sector = (i + k) * (CHUNK / 512);
                status[k] = 0xff;
                q.avail[2 + (availIdx + k) % QUEUE_NUM] = 3 * k;
            }
            __asm__ volatile("fence" ::: "memory");
            availIdx += BATCH;
            q.avail[1] = availIdx;
            __asm__ volatile("fence" ::: "memory");
            write32(BLK + 0x50, 0);
            __asm__ volatile("fence" ::: "memory");
            requests += BATCH;
            for (unsigned k = 0; k < BATCH; ++k) {
                if (*(volatile uint16_t*)&q.used_idx == usedSeen) {
                    ++bad;
                    continue;
                }
                const uint32_t id = q.used[2 * (usedSeen % QUEUE_NUM)];
                const uint32_t len = q.used[2 * (usedSeen % QUEUE_NUM) + 1];
                ++usedSeen;
                bad += id % 3 != 0 || id / 3 >= BATCH || status[id / 3] != 0 || len != CHUNK + 1;
            }
        }
    }
    printf("capacity %lu requests %lu bad %lu last ", (unsigned long)capacity, requests, bad);
    for (unsigned i = 0; i < 16; ++i)
        printf("%02x", ((volatile uint8_t*)DATA + (uint64_t)(BATCH - 1) * CHUNK)[i]);
    printf("\n");
    return 0;
}
