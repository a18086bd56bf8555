// Writes the card (behind the card interface at 0x9C050000), the virtio block device (0x9C130000,
// modern layout) and a file "data" in the 9P share (0x9C140000) until each refuses, as a guest
// does on a disk that fills. Each write is 4 KiB at the next 4 KiB of its store (the card: one
// 512-byte block there), so every write reaches a page the host file has not yet stored. Word w of
// write n holds TAG ^ n << 12 ^ w, TAG 0xCA000000 for the card, 0xD1000000 for the disk and
// 0x9F000000 for the share. A write counts as stored only when the store answered it without an
// error (the card: no error bit in its write's R1 nor in the status after its data); the first
// refusal ends that store's writes, and a second write after it must be refused too. Prints
// "card stored N", "disk stored N status S" and "share stored N error E" (the bytes the Rwrite
// replies counted and the Rlerror code), then "done", and asks the board to shut down.
#include "board.h"
#include "mci.h"

#include "p9.h"
#include "virtio_blk.h"

#define BLK 0x9c130000UL
#define P9 0x9c140000UL
#define CARD_ERRORS 0xFFF90000u // the R1 error bits: out of range to the general error
#define WRITES 4096u            // 16 MiB of each, more than the test's file systems hold

static uint32_t data[1024];
static uint8_t reply[256];

static void fill(uint32_t tag, uint32_t n)
{
    for (uint32_t w = 0; w < 1024; ++w)
        data[w] = tag ^ n << 12 ^ w;
}

// ---------------------------------------------------------------- the card

// Write n's first 512 bytes into the card's block at n * 4 KiB: 1 when the card took it.
static int cardWrite(uint32_t n)
{
    fill(0xCA000000u, n);
    write32(MCIDataLength, 512);
    write32(MCIDataCtrl, 1);
    if (mci_command(24, n * 8, RESPONSE) & CARD_ERRORS)
        return 0;
    for (int w = 0; w < 128; ++w)
        write32(MCIFIFO, data[w]);
    return (mci_command(13, 0x10000, RESPONSE) & CARD_ERRORS) == 0;
}

// ---------------------------------------------------------------- the disk

// Write n at n * 4 KiB of the disk: the request's status (0 OK, 1 IOERR).
static unsigned diskWrite(uint32_t n)
{
    fill(0xD1000000u, n);
    return blk_request(BLK, 1, (uint64_t)n * 8, data, sizeof data);
}

// ---------------------------------------------------------------- the share

static int call(void) { return p9_call(P9, reply, sizeof reply, 1000); }

// Fid 1 made and opened as "data" for writing: 1 when the share took it.
static int startShare(void)
{
    if (!p9_start(P9) || p9_mount(P9, reply, sizeof reply, 8192, 1000))
        return 0;
    begin(110); // Twalk fid 0 to fid 1, no names
    put32(0);
    put32(1);
    put16(0);
    if (call() != 111)
        return 0;
    begin(14); // Tlcreate "data", O_RDWR | O_TRUNC
    put32(1);
    putstr("data");
    put32(2 | 0x200);
    put32(0644);
    put32(0);
    return call() == 15;
}

// Twrite of write n at n * 4 KiB, its data in a descriptor of its own: the bytes the Rwrite
// counted, or -code for an Rlerror (-1000 for any other reply).
static long shareWrite(uint32_t n)
{
    fill(0x9F000000u, n);
    begin(118);
    put32(1);
    put64((uint64_t)n * 4096);
    put32(sizeof data);
    uint32_t size = p9_length + sizeof data;
    memcpy(p9_request, &size, 4);
    p9_queue.desc[0] = (struct desc){(uintptr_t)p9_request, p9_length, 1, 1};
    p9_queue.desc[1] = (struct desc){(uintptr_t)data, sizeof data, 1, 2};
    p9_queue.desc[2] = (struct desc){(uintptr_t)reply, sizeof reply, 2, 0};
    virtio_post(&p9_queue, 0);
    write32(P9 + 0x50, 0);
    while (*(volatile uint16_t*)&p9_queue.used_idx == p9_queue.used_seen)
        ;
    p9_queue.used_seen = *(volatile uint16_t*)&p9_queue.used_idx;
    fence();
    if (read32(P9 + 0x60) & 1)
        write32(P9 + 0x64, 1);
    if (reply[4] == 119)
        return (long)get32(reply + 7);
    if (reply[4] == 7)
        return -(long)get32(reply + 7);
    return -1000;
}

int main(void)
{
    uart_enable();
    mci_start_card();
    if (!blk_start(BLK) || !startShare()) {
        printf("a device did not start\n");
        return 1;
    }
    uint32_t n = 0;
    while (n < WRITES && cardWrite(n))
        ++n;
    printf("card stored %u\n", (unsigned)n);
    if (n < WRITES && cardWrite(n + 1))
        printf("card took a write after it refused one\n");

    unsigned status = 0;
    for (n = 0; n < WRITES && (status = diskWrite(n)) == 0;)
        ++n;
    printf("disk stored %u status %u\n", (unsigned)n, status);
    if (n < WRITES && diskWrite(n + 1) == 0)
        printf("disk took a write after it refused one\n");

    // Bytes counted by the replies: a short count tells what the host stored of that write, and
    // the write after it must then be refused.
    uint64_t bytes = 0;
    long got = 0;
    for (n = 0; n < WRITES; ++n) {
        got = shareWrite(n);
        if (got < 0)
            break;
        bytes += (uint64_t)got;
        if (got != (long)sizeof data)
            break;
    }
    if (got >= 0 && n < WRITES)
        got = shareWrite(n + 1);
    printf("share stored %u error %ld\n", (unsigned)bytes, got < 0 ? -got : 0);
    printf("done\n");
    write32(SYS_CFGCTRL, 0xC0800000u); // shutdown
    for (;;)
        ;
}
