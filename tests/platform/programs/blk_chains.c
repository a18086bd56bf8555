// A seeded checker of the virtio block device under the request shapes real drivers make. Each
// phase resets the device, takes a set of ring features (none; the event index; the indirect
// descriptor tables with it, each where offered), fills the disk, and runs a script of batches of
// up to the whole queue of requests made available before one notify (or one each, or two):
// reads and writes with their data in one buffer, split into pieces of odd sizes or along 4 KiB
// pages with a partial first and last one, the header in one buffer with the data of a write,
// the status byte in one buffer with the data of a read, FLUSH, GET_ID, reads of part of a
// sector, requests at the last sector and past it, reads and writes of overlapping sectors in
// one batch, and interrupts suppressed (avail flags, or used_event moved ahead and back).
// Every sector written holds a pattern of its write's tag and its number, so every read is
// checked against a model of the disk; every status byte and used length is checked; a batch
// whose completions do not come within a bounded wait, a used-buffer interrupt the driver asked
// for and did not get at the interrupt controller, and one it did not ask for are printed. One
// line per request gives its digest, for comparison with another device running the same script;
// the last line counts what went wrong, and the exit code is 2 when anything did.
// SEED, REQUESTS (a phase's), QUEUE_NUM (128 or 256), PHASES, DISJOINT, and QUEUE_AT and POOL_AT
// (with TOP_DOWN) choose the script and where its rings and buffers lie. Built with BOARD_VIRT
// for QEMU's virt board (the device found on its MMIO slots, printing through semihosting).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef BOARD_VIRT
#define SEMIHOSTED_OUTPUT
#endif
#include "board.h"

#ifndef QUEUE_NUM
#define QUEUE_NUM 128
#endif
#include "virtio.h"

#ifndef SEED
#define SEED 1
#endif
#ifndef REQUESTS
#define REQUESTS 2500 // a phase's
#endif

#ifndef PHASES
#define PHASES 3 // plain, event index, indirect tables with the event index
#endif
// Built with DISJOINT, no batch reads or writes sectors another request of it writes (the one that
// would becomes a FLUSH): the script's outcome is then the same on every device, its final image
// included.

// The bounded wait for a batch's completions: the platform serves a request within its notify,
// QEMU's device in its own time on a loaded host.
#ifdef BOARD_VIRT
#define WAIT_POLLS 400000000UL
#else
#define WAIT_POLLS 20000000UL
#endif

#define F_INDIRECT (1u << 28)
#define F_EVENT_IDX (1u << 29)
#define MAX_SECTORS 8192
#define MAX_DATA 32 // sectors of one request
#define POOL (4u << 20)

// The ring and the buffers lie in the program's memory unless QUEUE_AT or POOL_AT place them
// elsewhere in DRAM (the platform's above 4 GiB, or ending where its low DRAM ends).
#ifdef QUEUE_AT
#define q (*(struct queue*)(QUEUE_AT))
#else
static struct queue q;
#endif
#ifdef POOL_AT
#define pool ((uint8_t*)(POOL_AT))
#else
static uint8_t pool[POOL] __attribute__((aligned(4096)));
#endif
static uint32_t poolUsed;
static uint32_t model[MAX_SECTORS], before[MAX_SECTORS];
static uint8_t marks[MAX_SECTORS]; // a batch's: 1 read, 2 written
static uint64_t capacity, rng;
static uintptr_t blk;
static uint32_t accepted, nextTag = 1;
static unsigned long faults, lost, spurious, hangs, torn, unordered;

// The device's line at the interrupt controller, claimed and completed by core 0 (no trap is
// taken): QEMU's virt board numbers its MMIO slots' lines from 1; the platform's is line 42.
static uint32_t line;
#ifdef BOARD_VIRT
#define PLIC 0x0c000000UL
static void lineEnable(void)
{
    line = (uint32_t)((blk - 0x10000000UL) / 0x1000);
    write32(PLIC + 4 * line, 1);
    write32(PLIC + 0x2000 + 4 * (line / 32), 1u << (line % 32));
    write32(PLIC + 0x200000, 0);
}
static uint32_t lineClaim(void) { return read32(PLIC + 0x200004); }
static void lineComplete(uint32_t id) { write32(PLIC + 0x200004, id); }
#else
static void lineEnable(void)
{
    line = 32 + 42; // the board's line 42, the distributor's shared interrupts from 32
    write32(DISTRIBUTOR + 0x0, 1);
    write32(DISTRIBUTOR + 0x100 + 4 * (line / 32), 1u << (line % 32));
}
// 1023: nothing pending.
static uint32_t lineClaim(void)
{
    const uint32_t id = read32(CLAIM(0));
    return id == 1023 ? 0 : id;
}
static void lineComplete(uint32_t id) { write32(CLAIM(0), id); }
#endif

static uint64_t next(void)
{
    rng ^= rng >> 12;
    rng ^= rng << 25;
    rng ^= rng >> 27;
    return rng * 0x2545F4914F6CDD1DULL;
}
static uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }

// Buffers from the pool's start up, or with TOP_DOWN from its end down (the last bytes of a
// request's block then the last of the pool).
static void* take(uint32_t bytes, uint32_t align)
{
#ifdef TOP_DOWN
    uint32_t from = (POOL - poolUsed - bytes) & ~(align - 1);
    if (poolUsed + bytes > POOL) {
        printf("pool exhausted\n");
        return pool;
    }
    poolUsed = POOL - from;
    return pool + from;
#else
    poolUsed = (poolUsed + align - 1) & ~(align - 1);
    void* p = pool + poolUsed;
    poolUsed += bytes;
    if (poolUsed > POOL) {
        printf("pool exhausted\n");
        return pool;
    }
    return p;
#endif
}

static uint64_t word(uint32_t tag, uint32_t sector, uint32_t i)
{
    uint64_t x = ((uint64_t)tag << 32 | sector) * 0x9E3779B97F4A7C15ULL + i * 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 29);
}
static void fill(uint8_t* at, uint32_t tag, uint32_t sector)
{
    uint64_t w[64];
    w[0] = (uint64_t)tag << 32 | sector;
    for (uint32_t i = 1; i < 64; ++i)
        w[i] = word(tag, sector, i);
    memcpy(at, w, 512);
}
// The tag of the pattern the 512 bytes at at hold for sector, or 0 when they hold none.
static uint32_t tagOf(const uint8_t* at, uint32_t sector)
{
    uint64_t w[64];
    memcpy(w, at, 512);
    uint32_t tag = (uint32_t)(w[0] >> 32);
    if ((uint32_t)w[0] != sector || tag == 0)
        return 0;
    for (uint32_t i = 1; i < 64; ++i)
        if (w[i] != word(tag, sector, i))
            return 0;
    return tag;
}

enum { READ = 0, WRITE = 1, FLUSH = 4, GET_ID = 8 };
// How the data is laid out: one buffer, pieces of odd sizes, 4 KiB pages from an odd start.
enum { ONE, ODD, PAGES };

struct request {
    uint32_t type, tag, bytes; // bytes of data (a read's may be no whole sector)
    uint64_t sector;
    uint8_t split, mergeHeader, mergeStatus, indirect;
    uint8_t *header, *data, *status;
    uint32_t writable; // bytes the device may write
    uint32_t used;
    uint8_t done;
    uint16_t head;
};

static struct request reqs[QUEUE_NUM];
static uint16_t descUsed;

struct seg {
    uint64_t addr;
    uint32_t len;
    uint16_t write;
};

// The data at data, bytes long, cut as split says into segs.
static unsigned cut(struct seg* segs, uint8_t* data, uint32_t bytes, unsigned split, uint16_t write)
{
    unsigned n = 0;
    uint32_t done = 0;
    while (done < bytes) {
        uint32_t len = bytes - done;
        if (split == ODD && n < 14) {
            uint32_t piece = 1 + below(700);
            if (piece < len)
                len = piece;
        } else if (split == PAGES && n < 120) {
            uint32_t inPage = 4096 - (uint32_t)(((uintptr_t)data + done) & 4095);
            if (inPage < len)
                len = inPage;
        }
        segs[n++] = (struct seg){(uintptr_t)data + done, len, write};
        done += len;
    }
    return n;
}

// Lays out r's buffers and its descriptors, in the table or in an indirect one; the head.
static int place(struct request* r)
{
    struct seg segs[160];
    unsigned n = 0;
    const int hasData = r->type == READ || r->type == WRITE || r->type == GET_ID;
    // The header, the data (a page-split one from an odd offset in its page) and the status.
    uint32_t lead = r->split == PAGES ? 16 + 8 * below(500) : 16;
    uint8_t* block = take(lead + r->bytes + 1 + 4096, r->split == PAGES ? 4096 : 16);
    r->data = block + lead;
    r->header = r->mergeHeader ? r->data - 16 : take(16, 16);
    r->status = r->mergeStatus ? r->data + r->bytes : take(1, 1);
    const uint32_t head[4] = {r->type, 0, (uint32_t)r->sector, (uint32_t)(r->sector >> 32)};
    memcpy(r->header, head, 16);
    *r->status = 0xee;
    if (r->type == WRITE)
        for (uint32_t s = 0; s < r->bytes / 512; ++s)
            fill(r->data + 512 * s, r->tag, (uint32_t)(r->sector + s));
    else if (hasData)
        memset(r->data, 0xa5, r->bytes);
    if (r->mergeHeader) {
        n = cut(segs, r->header, 16 + r->bytes, r->split, 0);
    } else {
        segs[n++] = (struct seg){(uintptr_t)r->header, 16, 0};
        if (hasData)
            n += cut(segs + n, r->data, r->bytes, r->split, r->type != WRITE);
    }
    if (r->mergeStatus && n > 1) {
        segs[n - 1].len += 1;
    } else {
        segs[n++] = (struct seg){(uintptr_t)r->status, 1, 1};
    }
    r->writable = 0;
    for (unsigned i = 0; i < n; ++i)
        if (segs[i].write)
            r->writable += segs[i].len;
    struct desc* table;
    uint16_t first;
    if (r->indirect) {
        if (descUsed >= QUEUE_NUM)
            return -1;
        table = take(16 * n, 16);
        first = 0;
    } else {
        if (descUsed + n > QUEUE_NUM)
            return -1;
        table = q.desc;
        first = descUsed;
    }
    for (unsigned i = 0; i < n; ++i)
        table[first + i] = (struct desc){segs[i].addr, segs[i].len,
                                         (uint16_t)((segs[i].write ? 2 : 0) | (i + 1 < n ? 1 : 0)),
                                         (uint16_t)(first + i + 1)};
    if (!r->indirect) {
        descUsed += n;
        return first;
    }
    q.desc[descUsed] = (struct desc){(uintptr_t)table, 16 * n, 4, 0};
    return descUsed++;
}

static int needEvent(uint16_t event, uint16_t now, uint16_t old)
{
    return (uint16_t)(now - event - 1) < (uint16_t)(now - old);
}

static uint32_t hashTags(const struct request* r)
{
    uint32_t h = 2166136261u;
    for (uint32_t s = 0; s < r->bytes / 512; ++s) {
        uint32_t t = tagOf(r->data + 512 * s, (uint32_t)(r->sector + s));
        h = (h ^ t) * 16777619u;
    }
    return h;
}

// The batch's first sector written by another request of the batch than self, in [from, to).
static int writtenInBatch(unsigned count, unsigned self, uint64_t from, uint64_t to)
{
    for (unsigned i = 0; i < count; ++i)
        if (i != self && reqs[i].type == WRITE && reqs[i].bytes && reqs[i].sector < to &&
            reqs[i].sector + reqs[i].bytes / 512 > from && reqs[i].sector + reqs[i].bytes / 512 <= capacity)
            return 1;
    return 0;
}
static int tagWrittenInBatch(unsigned count, uint64_t sector, uint32_t tag)
{
    for (unsigned i = 0; i < count; ++i)
        if (reqs[i].type == WRITE && reqs[i].tag == tag && reqs[i].sector <= sector &&
            sector < reqs[i].sector + reqs[i].bytes / 512)
            return 1;
    return 0;
}

static int inRange(const struct request* r)
{
    return r->bytes % 512 == 0 && r->sector <= capacity && r->bytes / 512 <= capacity - r->sector;
}

// Submits reqs[0..count) as the batch says, waits for them, checks and prints each.
static void runBatch(unsigned long first, unsigned count, unsigned notifyMode, unsigned suppress)
{
    const uint16_t old = q.used_seen;
    const uint16_t oldAvail = q.avail_idx;
    // The interrupt asked for: after the last (used_event at the last but one), after some, never.
    int wanted = 1;
    if (accepted & F_EVENT_IDX) {
        uint16_t event = (uint16_t)(old + count - 1);
        if (suppress == 1)
            event = (uint16_t)(old + below(count));
        else if (suppress == 2)
            event = (uint16_t)(old + count + 5);
        q.avail[2 + QUEUE_NUM] = event;
        wanted = needEvent(event, (uint16_t)(old + count), old);
    } else if (suppress == 2) {
        q.avail[0] = 1;
        wanted = 0;
    } else {
        q.avail[0] = 0;
    }
    fence();
    uint16_t kicked = oldAvail;
    for (unsigned i = 0; i < count; ++i) {
        virtio_post(&q, reqs[i].head);
        if (notifyMode == 1 || i + 1 == count || (notifyMode == 2 && i == count / 2)) {
            // With the event index, notified only when the device asked for it (avail_event), as
            // a driver does.
            fence();
            if (!(accepted & F_EVENT_IDX) || needEvent(*(volatile uint16_t*)&q.avail_event, q.avail_idx, kicked))
                write32(blk + 0x50, 0);
            kicked = q.avail_idx;
        }
    }
    fence();
    const uint16_t target = (uint16_t)(old + count);
    unsigned long polls = 0;
    while (*(volatile uint16_t*)&q.used_idx != target && ++polls < WAIT_POLLS)
        ;
    if (*(volatile uint16_t*)&q.used_idx != target) {
        printf("HANG batch at %lu: used %u of %u; notified again\n", first,
               (unsigned)(uint16_t)(*(volatile uint16_t*)&q.used_idx - old), count);
        ++hangs;
        write32(blk + 0x50, 0);
        polls = 0;
        while (*(volatile uint16_t*)&q.used_idx != target && ++polls < WAIT_POLLS)
            ;
    }
    fence();
    // The interrupt is looked for at the controller (the device's status bit with it): one
    // claimed for the line, and none left once the device is acknowledged and the claim completed.
    uint32_t pending = 0, claimed = 0;
    for (polls = 0; polls < (wanted ? 200000UL : 2000UL) && !claimed; ++polls)
        claimed = lineClaim();
    pending = read32(blk + 0x60);
    if (pending)
        write32(blk + 0x64, pending);
    if (claimed)
        lineComplete(claimed);
    q.avail[0] = 0;
    if (claimed && claimed != line) {
        printf("FAULT interrupt %u claimed, not the disk's %u\n", (unsigned)claimed, (unsigned)line);
        ++faults;
    } else if (!claimed != !(pending & 1)) {
        printf("FAULT batch at %lu: line %s, status %x\n", first, claimed ? "raised" : "low", (unsigned)pending);
        ++faults;
    }
    const uint32_t after = lineClaim();
    if (after) {
        lineComplete(after);
        printf("FAULT batch at %lu: interrupt %u still raised once acknowledged\n", first, (unsigned)after);
        ++faults;
    }
    if (wanted && !claimed) {
        printf("LOST interrupt batch at %lu (%u requests, notify %u, suppress %u)\n", first, count, notifyMode,
               suppress);
        ++lost;
    } else if (!wanted && claimed) {
        printf("SPURIOUS interrupt batch at %lu (%u requests, suppress %u)\n", first, count, suppress);
        ++spurious;
    }
    const uint16_t got = *(volatile uint16_t*)&q.used_idx;
    for (uint16_t u = old; u != got; ++u) {
        uint32_t id = q.used[2 * (u % QUEUE_NUM)], len = q.used[2 * (u % QUEUE_NUM) + 1];
        unsigned k;
        for (k = 0; k < count && (reqs[k].done || reqs[k].head != id); ++k)
            ;
        if (k == count) {
            printf("FAULT used id %u unknown\n", (unsigned)id);
            ++faults;
            continue;
        }
        reqs[k].done = 1;
        reqs[k].used = len;
    }
    q.used_seen = got;

    // Checked in the order the requests were made available; the model moves with the writes. A
    // read of sectors another request of the batch writes may find them before or after it (the
    // device may serve them in any order), or torn between the two.
    memcpy(before, model, sizeof model);
    for (unsigned i = 0; i < count; ++i) {
        struct request* r = &reqs[i];
        const char* what = "";
        uint32_t digest = 0;
        const uint8_t status = *r->status;
        const int ok = inRange(r);
        if (!r->done) {
            what = "not used";
        } else if (r->type == READ || r->type == WRITE) {
            const uint8_t expected = ok ? 0 : 1;
            if (status != expected)
                what = "status";
            else if (ok && r->used != (r->type == READ ? r->bytes + 1 : 1))
                what = "used length";
            else if (!ok && (r->used < 1 || r->used > r->writable))
                what = "used length";
            if (!*what && ok && r->type == READ) {
                const uint64_t end = r->sector + r->bytes / 512;
                const int ambiguous = writtenInBatch(count, i, r->sector, end);
                for (uint64_t s = r->sector; s < end && !*what; ++s) {
                    const uint32_t t = tagOf(r->data + 512 * (s - r->sector), (uint32_t)s);
                    if (t == 0 && !ambiguous)
                        what = "data: no pattern";
                    else if (t == 0)
                        ++torn;
                    else if (t != model[s] && !(ambiguous && (t == before[s] || tagWrittenInBatch(count, s, t))))
                        what = "data: stale or foreign";
                    else if (t != model[s])
                        ++unordered; // not as served in the order made available
                }
                digest = ambiguous ? 0xA3B1 : hashTags(r);
            }
            if (!*what && ok && r->type == WRITE)
                for (uint64_t s = r->sector; s < r->sector + r->bytes / 512; ++s)
                    model[s] = r->tag;
        } else if (r->type == FLUSH) {
            if (status != 0)
                what = "status";
            else if (r->used != 1)
                what = "used length";
        } else if (r->type == GET_ID) {
            // Either answer is the device's choice: its id (status 0) or unsupported (2).
            if (status != 0 && status != 2)
                what = "status";
            else if (r->used < 1 || r->used > r->writable)
                what = "used length";
        }
        if (*what) {
            ++faults;
            printf("FAULT %lu %s: ", first + i, what);
        }
        printf("%lu t%u s%lu n%u %c%c%c%c st%u len%u d%08x\n", first + i, (unsigned)r->type, (unsigned long)r->sector,
               (unsigned)r->bytes, "1op"[r->split], r->mergeHeader ? 'h' : '-', r->mergeStatus ? 's' : '-',
               r->indirect ? 'i' : '-', status, (unsigned)r->used, (unsigned)digest);
    }
    // Sectors more than one write of the batch covered hold whichever the device did last: one
    // read finds out, and must find one of them.
    static struct request writes[QUEUE_NUM];
    static uint8_t writers[MAX_SECTORS];
    unsigned nWrites = 0;
    memset(writers, 0, sizeof writers);
    for (unsigned i = 0; i < count; ++i)
        if (reqs[i].type == WRITE && inRange(&reqs[i])) {
            writes[nWrites++] = reqs[i];
            for (uint64_t s = reqs[i].sector; s < reqs[i].sector + reqs[i].bytes / 512; ++s)
                writers[s] += writers[s] < 2;
        }
    for (uint64_t s = 0; s < capacity; ++s) {
        unsigned match = 0;
        if (writers[s] < 2)
            continue;
        poolUsed = 0;
        descUsed = 0;
        struct request* r = &reqs[0];
        *r = (struct request){.type = READ, .bytes = 512, .sector = s};
        r->head = (uint16_t)place(r);
        // Its interrupt asked for: the batch may have left used_event ahead of the ring.
        q.avail[2 + QUEUE_NUM] = q.used_seen;
        fence();
        virtio_post(&q, r->head);
        write32(blk + 0x50, 0);
        polls = 0;
        while (*(volatile uint16_t*)&q.used_idx == q.used_seen && ++polls < WAIT_POLLS)
            ;
        q.used_seen = *(volatile uint16_t*)&q.used_idx;
        for (polls = 0; polls < 200000UL && !(read32(blk + 0x60) & 1); ++polls)
            ;
        if (!(read32(blk + 0x60) & 1)) {
            printf("LOST interrupt of the read of sector %lu after batch at %lu\n", (unsigned long)s, first);
            ++lost;
        }
        write32(blk + 0x64, read32(blk + 0x60));
        uint32_t id = lineClaim();
        if (id)
            lineComplete(id);
        const uint32_t t = tagOf(r->data, (uint32_t)s);
        for (unsigned i = 0; i < nWrites; ++i)
            match |= writes[i].tag == t && writes[i].sector <= s && s < writes[i].sector + writes[i].bytes / 512;
        if (!match) {
            printf("FAULT sector %lu after batch at %lu holds tag %u, written by none of its writes\n",
                   (unsigned long)s, first, (unsigned)t);
            ++faults;
        }
        unordered += t != model[s];
        model[s] = t;
    }
}

static void phase(const char* name, uint32_t wanted, unsigned long base)
{
    write32(blk + 0x14, 0);
    const uint32_t offered = read32(blk + 0x10);
    accepted = offered & wanted;
    memset(&q, 0, sizeof q);
    if (!virtio_negotiate(blk, 2, accepted)) {
        printf("the device refused features %x\n", (unsigned)accepted);
        ++faults;
        return;
    }
    write32(blk + 0x30, 0);
    if (read32(blk + 0x34) < QUEUE_NUM) {
        printf("queue of %u\n", (unsigned)read32(blk + 0x34));
        ++faults;
        return;
    }
    virtio_set_queue(blk, 0, &q);
    if (!virtio_driver_ok(blk)) {
        printf("no DRIVER_OK\n");
        ++faults;
        return;
    }
    capacity = read32(blk + 0x100) | (uint64_t)read32(blk + 0x104) << 32;
    if (capacity > MAX_SECTORS || capacity < 8) {
        printf("capacity %lu not checkable\n", (unsigned long)capacity);
        ++faults;
        return;
    }
    lineEnable();
    printf("phase %s: %s layout, offered %08x, accepted %08x, capacity %lu\n", name,
           virtio_legacy(blk) ? "legacy" : "modern", (unsigned)offered, (unsigned)accepted, (unsigned long)capacity);
    // The whole disk written first, eight sectors a request.
    for (uint64_t s = 0; s < capacity;) {
        poolUsed = descUsed = 0;
        unsigned count = 0;
        while (s < capacity && count < 8) {
            struct request* r = &reqs[count];
            const uint32_t n = capacity - s < 8 ? (uint32_t)(capacity - s) : 8;
            *r = (struct request){.type = WRITE, .tag = nextTag++, .bytes = 512 * n, .sector = s};
            r->head = (uint16_t)place(r);
            s += n;
            ++count;
        }
        runBatch(base, count, 0, 0);
        base += count;
    }
    unsigned most = 0;
    for (unsigned long done = 0; done < REQUESTS;) {
        poolUsed = descUsed = 0;
        // Mostly a few in flight; now and then as many as the queue (or the table) takes.
        const unsigned roll = below(10);
        unsigned want = roll < 4 ? 1 + below(4) : roll < 8 ? 1 + below(32) : QUEUE_NUM;
        if (want > REQUESTS - done)
            want = (unsigned)(REQUESTS - done);
        // Overlap: a batch now and then keeps to a few sectors. A batch of the whole queue makes
        // every request of two descriptors (or one, in an indirect table), as many as the ring holds.
        const int narrow = below(4) == 0, compact = want == QUEUE_NUM && below(2) == 0;
        unsigned count = 0;
#ifdef DISJOINT
        memset(marks, 0, sizeof marks);
#endif
        while (count < want) {
            struct request* r = &reqs[count];
            *r = (struct request){0};
            const unsigned kind = below(100);
            r->type = kind < 45 ? READ : kind < 88 ? WRITE : kind < 94 ? FLUSH : GET_ID;
            if (r->type == GET_ID)
                r->bytes = 20;
            if (r->type == READ || r->type == WRITE) {
                uint32_t n = below(4) ? 1 + below(8) : 1 + below(MAX_DATA);
                // Now and then, on a disk that holds it, a request of up to 2.5 MiB alone.
                if (capacity >= 6144 && count == 0 && below(150) == 0)
                    n = 2048 + below(3072);
                if (n > capacity)
                    n = 1;
                const unsigned where = below(100);
                if (where < 6) // at the last sector (and past it when n > 1)
                    r->sector = capacity - 1;
                else if (where < 10) // running past the end
                    r->sector = capacity - below(n < capacity ? n : 1);
                else if (where < 12) // at the end, or far past it
                    r->sector = where == 10 ? capacity : ((uint64_t)1 << 55) + below(1000);
                else if (narrow)
                    r->sector = below(8) % (capacity - n + 1);
                else
                    r->sector = below((uint32_t)(capacity - n + 1));
                r->bytes = 512 * n;
                if (r->type == READ && below(40) == 0)
                    r->bytes = 512 * (n - 1) + 1 + below(511); // part of a sector
                if (r->type == WRITE)
                    r->tag = nextTag++;
                r->split = (uint8_t)below(3);
                r->mergeHeader = r->type == WRITE && below(4) == 0;
                r->mergeStatus = r->type == READ && below(4) == 0;
            }
#ifdef DISJOINT
            if (r->type == READ || r->type == WRITE) {
                int clash = 0;
                for (uint64_t s = r->sector; s < capacity && s < r->sector + (r->bytes + 511) / 512; ++s)
                    clash |= marks[s] & (r->type == WRITE ? 3 : 2);
                for (uint64_t s = r->sector; s < capacity && s < r->sector + (r->bytes + 511) / 512; ++s)
                    marks[s] |= clash ? 0 : r->type == WRITE ? 2 : 1;
                if (clash)
                    *r = (struct request){.type = FLUSH};
            }
#endif
            r->indirect = below(3) != 0 && (accepted & F_INDIRECT);
            if (compact) {
                r->split = ONE;
                r->mergeHeader = r->type == WRITE;
                r->mergeStatus = r->type == READ || r->type == GET_ID;
                r->indirect = (accepted & F_INDIRECT) != 0;
            }
            const int head = place(r);
            if (head < 0)
                break; // the table is full
            if (r->bytes > MAX_DATA * 512) {
                r->head = (uint16_t)head;
                ++count;
                break; // alone in its batch
            }
            r->head = (uint16_t)head;
            ++count;
        }
        if (count == 0)
            continue;
        runBatch(base + done, count, below(3), below(4) == 0 ? 2 : below(3) == 0 ? 1 : 0);
        done += count;
        most = count > most ? count : most;
    }
    printf("phase %s done: at most %u requests in flight\n", name, most);
}

int main(void)
{
    uart_enable();
#ifdef BOARD_VIRT
    for (uintptr_t slot = 0x10001000UL; slot <= 0x10008000UL; slot += 0x1000)
        if (read32(slot) == 0x74726976 && read32(slot + 8) == 2)
            blk = slot;
#else
    blk = 0x9c130000UL;
#endif
    if (!blk || read32(blk + 8) != 2) {
        printf("no block device\n");
        return 1;
    }
    rng = SEED * 0x9E3779B97F4A7C15ULL + 1;
    printf("seed %lu, %u requests a phase; shapes: data in one buffer (1), pieces of odd sizes (o), 4 KiB pages (p); "
           "header with data (h), status with data (s), indirect (i)\n",
           (unsigned long)SEED, (unsigned)REQUESTS);
    phase("plain", 1u << 9, 0);
    phase("event index", (1u << 9) | F_EVENT_IDX, 1000000);
    if (PHASES > 2)
        phase("indirect", (1u << 9) | F_INDIRECT | F_EVENT_IDX, 2000000);
    printf("faults %lu lost %lu spurious %lu hangs %lu torn %lu unordered %lu\n", faults, lost, spurious, hangs, torn,
           unordered);
    return faults || lost || hangs ? 2 : 0;
}
