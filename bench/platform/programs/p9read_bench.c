// Reads the file "data.bin" of a shared directory through a virtio 9P device over the legacy
// MMIO layout, as a polling 9P2000.L client does, and uses every reply: Tread requests of the
// whole words that fit MSIZE after the reply's 11-byte header, each reply's data summed as
// 64-bit little-endian words by the core before the next request (with UNUSED the replies are
// left alone, and the sum is 0). Prints one line, "bytes <n> sum <sum>", for the caller to check
// against the file.
// Built for the platform (the device at 0x9C140000, UART0) or, with BOARD_VIRT, for QEMU's virt
// board (the device found on its MMIO slots, printing through semihosting); the same requests.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef BOARD_VIRT
static inline void write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t read32(uintptr_t a) { return *(volatile uint32_t*)a; }
#define REPLY 0x80400000UL
#else
#include "board.h"
#define REPLY 0x400000UL
#endif

#include "p9.h"

#ifndef MSIZE
#define MSIZE (512u * 1024u)
#endif

// 5 bytes into its page, so that a reply's data (after its 11-byte header) is 8-byte aligned.
static uint8_t* const reply = (uint8_t*)(REPLY + 5);
static uintptr_t device;

// A peer may serve a request from a thread of its own: the wait has no bound.
static int call(void) { return p9_call(device, reply, MSIZE, ~0ul); }

int main(void)
{
    device = p9_board_device();
    if (!p9_start(device)) {
        printf("no legacy 9P device\n");
        return 1;
    }

    if (p9_mount(device, reply, MSIZE, MSIZE, ~0ul) || p9_open(device, reply, MSIZE, 1, "data.bin", 0, ~0ul)) {
        printf("mount or open failed: type %d error %u\n", reply[4], (unsigned)get32(reply + 7));
        return 1;
    }
    const uint32_t msize = MSIZE;
    uint64_t offset = 0, sum = 0;
    for (;;) {
        begin(116);
        put32(1);
        put64(offset);
        put32((msize - 11) & ~7u); // whole words, so that every reply starts at a word of the file
        if (call() != 117) {
            printf("read failed at %llu: error %u\n", (unsigned long long)offset, (unsigned)get32(reply + 7));
            return 1;
        }
        const uint32_t count = get32(reply + 7);
        if (count == 0)
            break;
#ifndef UNUSED
        // The core uses the reply: every word of it.
        const uint64_t* data = (const uint64_t*)(reply + 11);
        for (uint32_t i = 0; i < count / 8; ++i)
            sum += data[i];
#endif
        offset += count;
    }
    printf("bytes %llu sum %016llx\n", (unsigned long long)offset, (unsigned long long)sum);
    return 0;
}
