// Several devices busy at once, each driven from its interrupts: the virtio disk (batches of one
// to eight requests whose data is cut into up to three buffers, reads checked against the seeded
// pattern the host wrote, writes of the program's own pattern to the image's second half, which a
// last sweep writes whole before a flush), the 9P share (four fids at once walking, reading and
// checking the host's files or creating and writing new ones, the requests and replies cut into
// pieces), the virtio network card (UDP datagrams of seeded sizes and bytes through the user-mode
// network to an echo peer on the host, eight at a time, each echo checked byte for byte) and
// UART0 (seeded lines sent from its transmit interrupt). Every used entry's id and length, every
// status and reply are checked; with the event index (`eventIdx`, per device) used_event is moved
// as drivers move it.
// Core 0 claims every interrupt, acknowledges the device and tells the core that owns the device
// (devices spread over `cores` cores) with its software interrupt; every core sleeps in wfi between
// events. A timer tick on each core finds used entries that no interrupt told of within `stale`
// ticks: a lost interrupt. The last lines give each device's counts and faults, then PASSED or
// FAILED (exit code 2); the program ends right after them. The test patches `config`.
#include "board.h"
#include "ether_frames.h"

#include <string.h>

#define ENTRY_STACKS 4
#include "secondary_entry.h"

#define QUEUE_NUM 64
#include "p9.h" // its field readers; the program builds its requests itself, four at a time

volatile struct {
    char marker[8];
    uint32_t seed, port, cores, eventIdx; // eventIdx: bit 0 disk, 1 share, 2 network
    uint32_t blkMiB, p9Reads, p9Writes, frames, lines, tick, stale;
} config = {{'M', 'U', 'L', 'T', 'I', 'D', 'E', 'V'}, 1, 0, 1, 7, 64, 40, 40, 2000, 300, 100000, 40};

#define BLK 0x9c130000UL
#define P9 0x9c140000UL
#define NET 0x9c150000UL
#define F_EVENT_IDX (1u << 29)
#define GOLD 0x9E3779B97F4A7C15ULL

enum { S_BLK, S_P9, S_NET, S_UART, STREAMS };
static const char* const kNames[STREAMS] = {"disk", "share", "network", "uart"};

static inline uint64_t mix64(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}
static uint64_t nextRandom(uint64_t* s)
{
    *s ^= *s >> 12;
    *s ^= *s << 25;
    *s ^= *s >> 27;
    return *s * 0x2545F4914F6CDD1DULL;
}
static uint32_t below(uint64_t* s, uint32_t n) { return (uint32_t)(nextRandom(s) % n); }

static void amoAdd(volatile uint64_t* p, uint64_t v) { __asm__ volatile("amoadd.d zero, %1, (%0)" ::"r"(p), "r"(v) : "memory"); }

// What the streams found; printed by core 0 at the end.
struct stream {
    volatile uint64_t notices; // interrupts core 0 took for the device
    uint64_t seenNotices, interrupts, spurious, lost, faults, requests, bytes;
    uint64_t staleSince;
    uint64_t rng;
    volatile uint32_t done;
    uint32_t owner;
    char first[96];
};
static struct stream st[STREAMS];

static void fault(struct stream* s, const char* what, uint64_t a, uint64_t b)
{
    if (s->faults++ == 0) {
        char* p = s->first;
        while (*what && p < s->first + 60)
            *p++ = *what++;
        const uint64_t v[2] = {a, b};
        for (int k = 0; k < 2; ++k) {
            *p++ = ' ';
            for (int i = 15; i >= 0; --i)
                *p++ = "0123456789abcdef"[(v[k] >> (4 * i)) & 15];
        }
        *p = 0;
    }
}

// An interrupt is owed for what the device used: always without the event index, else once the
// used index has passed used_event.
static int owed(struct queue* q, int eventIdx)
{
    const uint16_t used = *(volatile uint16_t*)&q->used_idx;
    const uint16_t pending = (uint16_t)(used - q->used_seen);
    if (!pending)
        return 0;
    if (!eventIdx)
        return 1;
    return (uint16_t)(q->avail[2 + QUEUE_NUM] - q->used_seen) < pending;
}

// The next used entry of q into id and len: 0 when the device has used nothing more.
static int takeUsed(struct queue* q, uint32_t* id, uint32_t* len)
{
    if (*(volatile uint16_t*)&q->used_idx == q->used_seen)
        return 0;
    fence();
    const unsigned u = q->used_seen % QUEUE_NUM;
    *id = q->used[2 * u], *len = q->used[2 * u + 1];
    ++q->used_seen;
    return 1;
}

// With the event index, used_event moved to what the driver has seen (callbacks on again): 1 when
// nothing was used meanwhile, so that the driver may wait for the next interrupt.
static int callbacksOn(struct queue* q, int eventIdx)
{
    if (!eventIdx)
        return 1;
    q->avail[2 + QUEUE_NUM] = q->used_seen;
    fence();
    return *(volatile uint16_t*)&q->used_idx == q->used_seen;
}

// Every used entry of q given to used, the event index's callbacks on again after them: 1 when
// there were any.
static int harvest(struct stream* s, struct queue* q, int eventIdx, void (*used)(struct stream*, uint32_t, uint32_t))
{
    int any = 0;
    for (;;) {
        uint32_t id, len;
        while (takeUsed(q, &id, &len)) {
            any = 1;
            used(s, id, len);
        }
        if (callbacksOn(q, eventIdx))
            return any;
    }
}

// ---- the disk ----
#define SLOTS 8
#define MAX_SECTORS 256
static struct queue blkq;
static struct blkSlot {
    struct {
        uint32_t type, reserved;
        uint64_t sector;
    } header;
    uint8_t status;
    uint8_t busy;
    uint32_t sectors;
    uint16_t head;
} bs[SLOTS];
static uint64_t blkData[SLOTS][MAX_SECTORS * 64] __attribute__((aligned(4096)));
static uint64_t capacity, blkTarget, sweepAt;
static int blkEventIdx, blkInFlight;
static uint8_t issued[(1u << 20) / 8], completed[(1u << 20) / 8]; // sectors written: issued, done

static uint64_t sectorBase(uint64_t sector, int written)
{
    return mix64(config.seed * GOLD + sector + (written ? 0x5752495445ULL << 20 : 0x484F5354ULL << 20));
}
static int bit(const uint8_t* m, uint64_t s) { return (m[s / 8] >> (s % 8)) & 1; }
static void setBit(uint8_t* m, uint64_t s) { m[s / 8] |= (uint8_t)(1u << (s % 8)); }

static int blkStart(void)
{
    write32(BLK + 0x14, 0);
    const uint32_t offered = read32(BLK + 0x10);
    blkEventIdx = (config.eventIdx & 1) && (offered & F_EVENT_IDX);
    if (!virtio_negotiate(BLK, 2, blkEventIdx ? F_EVENT_IDX : 0))
        return 0;
    virtio_set_queue(BLK, 0, &blkq);
    capacity = read32(BLK + 0x100) | (uint64_t)read32(BLK + 0x104) << 32;
    if (capacity > (1u << 20))
        capacity = 1u << 20;
    blkTarget = (uint64_t)config.blkMiB << 20;
    sweepAt = capacity / 2;
    return virtio_driver_ok(BLK);
}

// One request in slot k: type, sector, sectors; its data cut into up to three pieces.
static void blkBuild(unsigned k, uint32_t type, uint64_t sector, uint32_t sectors, uint64_t* rng)
{
    struct blkSlot* r = &bs[k];
    r->header.type = type;
    r->header.sector = sector;
    r->status = 0xEE;
    r->sectors = sectors;
    r->busy = 1;
    const uint16_t d0 = (uint16_t)(k * 6);
    uint16_t d = d0;
    blkq.desc[d] = (struct desc){(uintptr_t)&r->header, sizeof r->header, 1, (uint16_t)(d + 1)};
    ++d;
    if (type != 4) {
        uint64_t* data = blkData[k];
        for (uint32_t n = 0; n < sectors; ++n) {
            uint64_t* w = data + 64 * n;
            if (type == 1) {
                const uint64_t b = sectorBase(sector + n, 1);
                for (uint32_t i = 0; i < 64; ++i)
                    w[i] = b + i * GOLD;
                setBit(issued, sector + n);
            } else {
                w[0] = w[63] = 0xEEEEEEEEEEEEEEEEULL;
            }
        }
        const uint32_t bytes = sectors * 512;
        uint32_t cuts[2] = {0, 0}, pieces = 1 + below(rng, 3);
        if (bytes < 4)
            pieces = 1;
        for (uint32_t i = 0; i + 1 < pieces; ++i)
            cuts[i] = 1 + below(rng, bytes - 1);
        if (pieces == 3 && cuts[0] > cuts[1]) {
            const uint32_t t = cuts[0];
            cuts[0] = cuts[1], cuts[1] = t;
        }
        uint32_t at = 0;
        for (uint32_t i = 0; i < pieces; ++i) {
            const uint32_t end = i + 1 < pieces ? cuts[i] : bytes;
            if (end == at)
                continue;
            blkq.desc[d] = (struct desc){(uintptr_t)data + at, end - at, (uint16_t)(1 | (type == 0 ? 2 : 0)),
                                         (uint16_t)(d + 1)};
            ++d;
            at = end;
        }
    }
    blkq.desc[d] = (struct desc){(uintptr_t)&r->status, 1, 2, 0};
    r->head = d0;
}

// A batch of one to SLOTS requests made available, one notify; 0 when the disk is done.
static int blkIssue(struct stream* s)
{
    if (blkInFlight)
        return 1;
    const uint64_t half = capacity / 2;
    unsigned n = 1 + below(&s->rng, SLOTS);
    if (s->bytes >= blkTarget) {
        // The sweep: every sector of the written half written once more, then a flush.
        if (sweepAt > capacity)
            return 0;
        n = 0;
        for (; n < SLOTS && sweepAt < capacity; ++n) {
            const uint32_t c = (uint32_t)(capacity - sweepAt < MAX_SECTORS ? capacity - sweepAt : MAX_SECTORS);
            blkBuild(n, 1, sweepAt, c, &s->rng);
            sweepAt += c;
        }
        if (n < SLOTS && sweepAt == capacity) {
            blkBuild(n++, 4, 0, 0, &s->rng);
            sweepAt = capacity + 1;
        }
    } else {
        for (unsigned k = 0; k < n; ++k) {
            const uint32_t roll = below(&s->rng, 100);
            const uint32_t size = roll < 50 ? 1 + below(&s->rng, 8) : roll < 80 ? 9 + below(&s->rng, 56) : 65 + below(&s->rng, 192);
            const uint32_t type = roll % 20 == 7 ? 4 : below(&s->rng, 100) < 60 ? 0 : 1;
            uint64_t sector = type == 1 ? half + below(&s->rng, (uint32_t)(half - size + 1)) : below(&s->rng, (uint32_t)(capacity - size + 1));
            blkBuild(k, type, type == 4 ? 0 : sector, size, &s->rng);
        }
    }
    if (blkEventIdx)
        blkq.avail[2 + QUEUE_NUM] = (uint16_t)(blkq.used_seen + below(&s->rng, n));
    for (unsigned k = 0; k < n; ++k)
        virtio_post(&blkq, bs[k].head);
    blkInFlight = (int)n;
    s->requests += n;
    write32(BLK + 0x50, 0);
    return 1;
}

static void blkCheckRead(struct stream* s, struct blkSlot* r, const uint64_t* data)
{
    for (uint32_t n = 0; n < r->sectors; ++n) {
        const uint64_t sector = r->header.sector + n;
        const uint64_t* w = data + 64 * n;
        const uint64_t host = sectorBase(sector, 0), mine = sectorBase(sector, 1);
        uint64_t b = w[0] == mine ? mine : w[0] == host ? host : 0;
        if (b == host && bit(completed, sector))
            fault(s, "disk read old data at sector", sector, w[0]);
        else if (b == mine && !bit(issued, sector))
            fault(s, "disk read data never written at sector", sector, w[0]);
        if (!b) {
            fault(s, "disk read wrong data at sector", sector, w[0]);
            continue;
        }
        for (uint32_t i = 1; i < 64; ++i)
            if (w[i] != b + i * GOLD) {
                fault(s, "disk read wrong word at sector", sector, i);
                break;
            }
    }
}

// A used entry of the disk: the request's status, used length and data checked.
static void blkUsed(struct stream* s, uint32_t id, uint32_t len)
{
    const unsigned k = id / 6;
    if (id % 6 || k >= SLOTS || !bs[k].busy) {
        fault(s, "disk used id unknown", id, len);
        return;
    }
    struct blkSlot* r = &bs[k];
    r->busy = 0;
    --blkInFlight;
    const uint32_t bytes = r->header.type == 4 ? 0 : r->sectors * 512;
    if (r->status != 0)
        fault(s, "disk status", r->status, r->header.sector);
    if (len != (r->header.type == 0 ? bytes + 1 : 1))
        fault(s, "disk used length", len, r->header.type);
    s->bytes += bytes;
    if (r->header.type == 0)
        blkCheckRead(s, r, blkData[k]);
    else if (r->header.type == 1)
        for (uint32_t n = 0; n < r->sectors; ++n)
            setBit(completed, r->header.sector + n);
}

// ---- the share ----
#define P9SLOTS 4
#define MSIZE 65536
#define IOUNIT (MSIZE - 24)
static struct queue p9q;
static int p9EventIdx;
enum { P_IDLE, P_WALK, P_ATTR, P_OPEN, P_READ, P_CWALK, P_CREATE, P_WRITE, P_CLUNK };
static struct p9Slot {
    uint8_t state, busy, writing;
    uint32_t file, fid;
    uint64_t size, offset;
    uint32_t count;
} ps[P9SLOTS];
static uint8_t p9Req[P9SLOTS][MSIZE + 64] __attribute__((aligned(4096)));
static uint8_t p9Rep[P9SLOTS][MSIZE + 64] __attribute__((aligned(4096)));
static uint32_t p9NextRead, p9NextWrite, p9Mounted;

static uint64_t fileWord(uint32_t file, int written, uint64_t w)
{
    return mix64(config.seed * 0xD1B54A32D192ED03ULL + file * GOLD + (written ? 0x4F5554ULL << 32 : 0x494EULL << 32)) +
           w * GOLD;
}
static uint8_t fileByte(uint32_t file, int written, uint64_t o)
{
    return (uint8_t)(fileWord(file, written, o / 8) >> (8 * (o % 8)));
}
static uint64_t fileSize(uint32_t file, int written)
{
    const uint64_t r = mix64(config.seed * 31 + file * 7 + (written ? 1000003 : 0));
    return r % 4 == 0 ? r % 64 : (r >> 8) % (512 * 1024);
}

static uint8_t* p9Reply(unsigned k) { return p9Rep[k] + 5; } // Rread's data 8-aligned

// The request built since begin, with dataIn bytes of a Twrite's data already behind it, made
// available as slot k's: at offset 1 of the slot's buffer (so that a Twrite's data starts
// 8-aligned) with the slot's tag, in one buffer or its header apart from pieces of the data; the
// reply in one buffer, or a Tread's 11-byte header apart from pieces for its data.
static void p9Send(struct stream* s, unsigned k, uint32_t dataIn, uint32_t dataOut)
{
    uint8_t* const out = p9Req[k] + 1;
    const uint32_t length = p9_length + dataIn;
    memcpy(out, p9_request, p9_length);
    memcpy(out, &length, 4);
    out[5] = (uint8_t)(k + 1), out[6] = 0;
    const uint16_t d0 = (uint16_t)(k * 8);
    uint16_t d = d0;
    if (dataIn && below(&s->rng, 2)) {
        const uint32_t head = length - dataIn;
        p9q.desc[d] = (struct desc){(uintptr_t)out, head, 1, (uint16_t)(d + 1)};
        ++d;
        uint32_t at = head;
        while (at < length) {
            uint32_t piece = length - at;
            if (piece > 1 && below(&s->rng, 2))
                piece = 1 + below(&s->rng, piece - 1);
            if (d - d0 >= 3)
                piece = length - at;
            p9q.desc[d] = (struct desc){(uintptr_t)out + at, piece, 1, (uint16_t)(d + 1)};
            ++d;
            at += piece;
        }
    } else {
        p9q.desc[d] = (struct desc){(uintptr_t)out, length, 1, (uint16_t)(d + 1)};
        ++d;
    }
    uint8_t* reply = p9Reply(k);
    const uint32_t room = dataOut ? 11 + dataOut : 4096;
    if (dataOut && below(&s->rng, 2)) {
        p9q.desc[d] = (struct desc){(uintptr_t)reply, 11, 3, (uint16_t)(d + 1)};
        ++d;
        uint32_t at = 11;
        while (at < room) {
            uint32_t piece = room - at;
            if (piece > 1 && below(&s->rng, 2) && d - d0 < 6)
                piece = 1 + below(&s->rng, piece - 1);
            p9q.desc[d] = (struct desc){(uintptr_t)reply + at, piece, 3, (uint16_t)(d + 1)};
            ++d;
            at += piece;
        }
        p9q.desc[d - 1].flags = 2;
    } else {
        p9q.desc[d] = (struct desc){(uintptr_t)reply, room, 2, 0};
    }
    memset(reply, 0xEE, 16);
    ps[k].busy = 1;
    if (p9EventIdx)
        p9q.avail[2 + QUEUE_NUM] = p9q.used_seen;
    virtio_post(&p9q, d0);
    ++s->requests;
    write32(P9 + 0x50, 0);
}

static void p9Name(char* out, char kind, uint32_t file)
{
    out[0] = kind;
    out[1] = (char)('0' + file / 100 % 10);
    out[2] = (char)('0' + file / 10 % 10);
    out[3] = (char)('0' + file % 10);
    out[4] = 0;
}

// A Tread's or Twrite's count: a few bytes to a page now and then, else up to the whole message.
static uint32_t chunk(struct stream* s)
{
    if (below(&s->rng, 16) == 0)
        return 1 + below(&s->rng, 700);
    return 8 * (1 + below(&s->rng, below(&s->rng, 2) ? 512 : IOUNIT / 8));
}

// A Tread's or Twrite's header: fid, offset, count.
static void transfer(uint8_t type, const struct p9Slot* p, uint32_t count)
{
    begin(type);
    put32(p->fid);
    put64(p->offset);
    put32(count);
}

// The next request of slot k, by its state.
static void p9Next(struct stream* s, unsigned k)
{
    struct p9Slot* p = &ps[k];
    char name[8];
    switch (p->state) {
    case P_IDLE:
        if (p9NextRead < config.p9Reads && (p9NextWrite >= config.p9Writes || below(&s->rng, 2))) {
            p->file = p9NextRead++;
            p->writing = 0;
            p->state = P_WALK;
            begin(110);
            put32(0);
            put32(p->fid);
            put16(2);
            putstr("in");
            p9Name(name, 'f', p->file);
            putstr(name);
            p9Send(s, k, 0, 0);
        } else if (p9NextWrite < config.p9Writes) {
            p->file = p9NextWrite++;
            p->writing = 1;
            p->state = P_CWALK;
            begin(110);
            put32(0);
            put32(p->fid);
            put16(1);
            putstr("out");
            p9Send(s, k, 0, 0);
        }
        return;
    case P_ATTR:
        begin(24);
        put32(p->fid);
        put64(0x3FF);
        p9Send(s, k, 0, 0);
        return;
    case P_OPEN:
        begin(12);
        put32(p->fid);
        put32(0);
        p9Send(s, k, 0, 0);
        return;
    case P_READ: {
        p->count = chunk(s);
        transfer(116, p, p->count);
        p9Send(s, k, 0, p->count);
        return;
    }
    case P_CREATE:
        begin(14);
        put32(p->fid);
        p9Name(name, 'g', p->file);
        putstr(name);
        put32(01 | 0100); // O_WRONLY | O_CREAT
        put32(0644);
        put32(0);
        p9Send(s, k, 0, 0);
        return;
    case P_WRITE: {
        const uint64_t left = p->size - p->offset;
        uint32_t c = chunk(s);
        if (c > left)
            c = (uint32_t)left;
        p->count = c;
        transfer(118, p, c);
        uint8_t* data = p9Req[k] + 1 + p9_length;
        uint64_t o = p->offset, end = p->offset + c;
        uint32_t i = 0;
        for (; o < end && (o % 8); ++o, ++i)
            data[i] = fileByte(p->file, 1, o);
        if ((((uintptr_t)data + i) % 8) == 0)
            for (; o + 8 <= end; o += 8, i += 8)
                *(uint64_t*)(data + i) = fileWord(p->file, 1, o / 8);
        for (; o < end; ++o, ++i)
            data[i] = fileByte(p->file, 1, o);
        p9Send(s, k, c, 0);
        return;
    }
    case P_CLUNK:
        begin(120);
        put32(p->fid);
        p9Send(s, k, 0, 0);
        return;
    }
}

static void p9CheckRead(struct stream* s, struct p9Slot* p, const uint8_t* data, uint32_t n)
{
    uint64_t o = p->offset, end = p->offset + n;
    uint32_t i = 0;
    for (; o < end && (o % 8); ++o, ++i)
        if (data[i] != fileByte(p->file, 0, o))
            goto wrong;
    if ((((uintptr_t)data + i) % 8) == 0)
        for (; o + 8 <= end; o += 8, i += 8)
            if (*(const uint64_t*)(data + i) != fileWord(p->file, 0, o / 8))
                goto wrong;
    for (; o < end; ++o, ++i)
        if (data[i] != fileByte(p->file, 0, o))
            goto wrong;
    return;
wrong:
    fault(s, "share read wrong data: file, offset", p->file, o);
}

// The reply of slot k: the slot's next state.
static void p9Answer(struct stream* s, unsigned k, uint32_t len)
{
    struct p9Slot* p = &ps[k];
    const uint8_t* r = p9Reply(k);
    const uint32_t size = get32(r);
    const uint8_t type = r[4];
    p->busy = 0;
    if (get16(r + 5) != (uint16_t)(k + 1) || size != len) {
        fault(s, "share reply tag or length", get16(r + 5) | (uint64_t)k << 32, size | (uint64_t)len << 32);
        p->state = P_IDLE;
        return;
    }
    if (type == 7) {
        fault(s, "share error: state, errno", p->state, get32(r + 7));
        p->state = p->state == P_WALK || p->state == P_CWALK ? P_IDLE : P_CLUNK;
        return;
    }
    switch (p->state) {
    case P_WALK:
        if (get16(r + 7) != 2) {
            fault(s, "share walk stopped short: file, qids", p->file, get16(r + 7));
            p->state = P_IDLE;
            break;
        }
        p->state = P_ATTR;
        break;
    case P_ATTR:
        p->size = get64(r + 7 + 8 + 13 + 4 + 4 + 4 + 8 + 8);
        if (p->size != fileSize(p->file, 0))
            fault(s, "share file size", p->file, p->size);
        p->offset = 0;
        p->state = P_OPEN;
        break;
    case P_OPEN:
        p->state = P_READ;
        break;
    case P_READ: {
        const uint32_t n = get32(r + 7);
        const uint64_t want = p->size - p->offset < p->count ? p->size - p->offset : p->count;
        if (n != want || size != 11 + n)
            fault(s, "share read count: file, count", p->file, n);
        p9CheckRead(s, p, r + 11, n < want ? n : (uint32_t)want);
        s->bytes += n;
        p->offset += n;
        if (n == 0 || n != want)
            p->state = P_CLUNK;
        break;
    }
    case P_CWALK:
        p->state = P_CREATE;
        p->size = fileSize(p->file, 1);
        p->offset = 0;
        break;
    case P_CREATE:
        p->state = p->size ? P_WRITE : P_CLUNK;
        break;
    case P_WRITE: {
        const uint32_t n = get32(r + 7);
        if (n != p->count)
            fault(s, "share write count: file, count", p->file, n);
        s->bytes += n;
        p->offset += n;
        if (p->offset >= p->size || n == 0)
            p->state = P_CLUNK;
        break;
    }
    case P_CLUNK:
        p->state = P_IDLE;
        break;
    }
}

static void p9Used(struct stream* s, uint32_t id, uint32_t len)
{
    const unsigned k = id / 8;
    if (id % 8 || k >= P9SLOTS || !ps[k].busy)
        fault(s, "share used id unknown", id, len);
    else
        p9Answer(s, k, len);
}

// Mounting, one request at a time on slot 0.
static int p9Start(struct stream* s)
{
    write32(P9 + 0x14, 0);
    p9EventIdx = (config.eventIdx & 2) && (read32(P9 + 0x10) & F_EVENT_IDX);
    if (!virtio_negotiate(P9, 9, p9EventIdx ? F_EVENT_IDX : 0) || !virtio_legacy(P9))
        return 0;
    virtio_set_queue(P9, 0, &p9q);
    for (unsigned k = 0; k < P9SLOTS; ++k)
        ps[k].fid = 100 + k;
    (void)s;
    return virtio_driver_ok(P9);
}

static int p9Issue(struct stream* s)
{
    if (p9Mounted < 2) {
        if (ps[0].busy)
            return 1;
        begin(p9Mounted == 0 ? 100 : 104);
        if (p9Mounted == 0) {
            put32(MSIZE);
            putstr("9P2000.L");
        } else {
            put32(0);
            put32(~0u);
            putstr("user");
            putstr("");
            put32(~0u);
        }
        ps[0].state = P_CLUNK; // its answer leaves the slot idle
        p9Send(s, 0, 0, 0);
        ++p9Mounted;
        return 1;
    }
    int active = 0;
    for (unsigned k = 0; k < P9SLOTS; ++k) {
        if (!ps[k].busy)
            p9Next(s, k);
        active |= ps[k].busy;
    }
    return active;
}

// ---- the network ----
#define RXB 16
#define TXB 8
#define HEADER 12
static struct queue rxq, txq;
static uint8_t rxBuf[RXB][HEADER + 1536] __attribute__((aligned(64)));
static uint8_t txBuf[TXB][HEADER + 1536] __attribute__((aligned(64)));
static uint8_t txBusy[TXB];
static uint8_t mac[6], gatewayMac[6], haveGateway;
static const uint8_t myIp[4] = {172, 20, 51, 15}, gatewayIp[4] = {172, 20, 51, 254}, peerIp[4] = {127, 0, 0, 1};
static uint32_t sent, echoed, netEventIdx, arpSent;
static uint8_t echoSeen[65536 / 8];

static uint32_t framePayload(uint32_t seq) { return 6 + (uint32_t)(mix64(config.seed * 977 + seq) % 1467); }
static uint8_t frameByte(uint32_t seq, uint32_t i) { return (uint8_t)(mix64(((uint64_t)seq << 16 | i / 8) ^ config.seed) >> (8 * (i % 8))); }

static void rxPost(uint16_t id)
{
    rxq.desc[id] = (struct desc){(uintptr_t)rxBuf[id], sizeof rxBuf[id], 2, 0};
    virtio_post(&rxq, id);
}

static int netStart(void)
{
    write32(NET + 0x14, 0);
    netEventIdx = (config.eventIdx & 4) && (read32(NET + 0x10) & F_EVENT_IDX);
    if (!virtio_net_start(NET, (1u << 5) | (netEventIdx ? F_EVENT_IDX : 0), &rxq, &txq, mac))
        return 0;
    for (uint16_t i = 0; i < RXB; ++i)
        rxPost(i);
    write32(NET + 0x50, 0);
    return (read32(NET + 0x70) & 0x40) == 0;
}

static int txSlot(void)
{
    for (int i = 0; i < TXB; ++i)
        if (!txBusy[i])
            return i;
    return -1;
}

static void txSend(struct stream* s, int k, unsigned length)
{
    memset(txBuf[k], 0, HEADER);
    txq.desc[k] = (struct desc){(uintptr_t)txBuf[k], HEADER + length, 0, 0};
    txBusy[k] = 1;
    if (netEventIdx)
        txq.avail[2 + QUEUE_NUM] = txq.used_seen;
    virtio_post(&txq, (uint16_t)k);
    ++s->requests;
    write32(NET + 0x50, 1);
}

static void netIssue(struct stream* s)
{
    if (!haveGateway) {
        if (!arpSent) {
            const int k = txSlot();
            arp_request(txBuf[k] + HEADER, mac, myIp, gatewayIp);
            txSend(s, k, 60);
            arpSent = 1;
        }
        return;
    }
    while (sent < config.frames && sent - echoed < 8) {
        const int k = txSlot();
        if (k < 0)
            return;
        const uint32_t n = framePayload(sent);
        uint8_t* f = txBuf[k] + HEADER;
        ipv4_header(f, mac, myIp, gatewayMac, peerIp, 17, 8 + n);
        uint8_t* udp = f + 34;
        udp_header(udp, 40000, (uint16_t)config.port, n);
        uint8_t* p = udp + 8;
        p[0] = (uint8_t)(sent >> 24), p[1] = (uint8_t)(sent >> 16), p[2] = (uint8_t)(sent >> 8), p[3] = (uint8_t)sent;
        p[4] = (uint8_t)(n >> 8), p[5] = (uint8_t)n;
        for (uint32_t i = 6; i < n; ++i)
            p[i] = frameByte(sent, i);
        txSend(s, k, 42 + n);
        ++sent;
    }
}

static void netFrame(struct stream* s, const uint8_t* f, uint32_t n)
{
    if (n >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 2 && !memcmp(f + 28, gatewayIp, 4)) {
        memcpy(gatewayMac, f + 22, 6);
        haveGateway = 1;
        return;
    }
    if (n < 48 || f[12] != 0x08 || f[13] != 0x00 || f[23] != 17 || f[36] != 0x9c || f[37] != 0x40)
        return;
    const uint8_t* p = f + 42;
    const uint32_t length = (uint32_t)(f[38] << 8 | f[39]) - 8;
    const uint32_t seq = (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
    if (length + 42 > n || seq >= sent || length != framePayload(seq) || (uint32_t)(p[4] << 8 | p[5]) != length) {
        fault(s, "network echo of wrong shape: seq, length", seq, length);
        return;
    }
    for (uint32_t i = 6; i < length; ++i)
        if (p[i] != frameByte(seq, i)) {
            fault(s, "network echo wrong byte: seq, index", seq, i);
            return;
        }
    if ((echoSeen[seq / 8] >> (seq % 8)) & 1) {
        fault(s, "network echo twice", seq, 0);
        return;
    }
    echoSeen[seq / 8] |= (uint8_t)(1u << (seq % 8));
    ++echoed;
    s->bytes += length;
}

static int rxReposted;
static void rxUsed(struct stream* s, uint32_t id, uint32_t len)
{
    if (id >= RXB || len < HEADER || len > sizeof rxBuf[0]) {
        fault(s, "network rx used entry: id, length", id, len);
        return;
    }
    netFrame(s, rxBuf[id] + HEADER, len - HEADER);
    rxPost((uint16_t)id);
    rxReposted = 1;
}
static void txUsed(struct stream* s, uint32_t id, uint32_t len)
{
    if (id >= TXB || !txBusy[id])
        fault(s, "network tx used id", id, len);
    else
        txBusy[id] = 0;
}

// The receive ring's and the transmit ring's used entries; the device told of the buffers given back.
static int netHarvest(struct stream* s)
{
    rxReposted = 0;
    const int any = harvest(s, &rxq, netEventIdx, rxUsed) | harvest(s, &txq, netEventIdx, txUsed);
    if (rxReposted)
        write32(NET + 0x50, 0);
    return any;
}

// ---- UART0, from its transmit interrupt ----
static char line[128];
static uint32_t lineLen, lineAt, lineNo;

static void nextLine(struct stream* s)
{
    const uint32_t n = 10 + below(&s->rng, 90);
    uint32_t i = 0;
    line[i++] = 'L';
    for (uint32_t d = 10000; d; d /= 10)
        line[i++] = (char)('0' + lineNo / d % 10);
    line[i++] = ' ';
    while (i < n)
        line[i++] = (char)('!' + below(&s->rng, 94));
    line[i++] = '\n';
    lineLen = i;
    lineAt = 0;
    ++lineNo;
}

// Characters into the FIFO while it has room: 0 when every line is out.
static int uartFill(struct stream* s)
{
    for (;;) {
        if (lineAt == lineLen) {
            if (lineNo == config.lines) {
                write32(UART0 + UART_IMSC, 0);
                return 0;
            }
            nextLine(s);
        }
        if (read32(UART0 + UART_FR) & UART_TXFF)
            break;
        write32(UART0 + UART_DR, (uint8_t)line[lineAt++]);
        ++s->bytes;
    }
    write32(UART0 + UART_IMSC, 1u << 5);
    return 1;
}

// ---- the interrupts and the cores ----
#define ID_UART 37
#define ID_BLK (32 + 42)
#define ID_P9 (32 + 43)
#define ID_NET (32 + 44)

static void notify(unsigned s)
{
    amoAdd(&st[s].notices, 1);
    if (st[s].owner != 0)
        write32(MSIP(st[s].owner), 1);
}

// Core 0: every interrupt claimed, its device acknowledged, its owner told.
static void dispatch(void)
{
    for (;;) {
        const uint32_t id = read32(CLAIM(0));
        if (id == 1023 || id == 0)
            return;
        uintptr_t base = 0;
        unsigned s = STREAMS;
        if (id == ID_BLK)
            base = BLK, s = S_BLK;
        else if (id == ID_P9)
            base = P9, s = S_P9;
        else if (id == ID_NET)
            base = NET, s = S_NET;
        else if (id == ID_UART) {
            write32(UART0 + UART_IMSC, 0);
            s = S_UART;
        }
        if (base) {
            const uint32_t status = read32(base + 0x60);
            write32(base + 0x64, status);
            if (status & 2)
                fault(&st[s], "configuration interrupt, status", read32(base + 0x70), 0);
        }
        write32(CLAIM(0), id);
        if (s < STREAMS)
            notify(s);
        else
            fault(&st[S_UART], "unexpected interrupt", id, 0);
    }
}

// Stream s's work: on an interrupt's notice its used entries, then the next requests; on a tick,
// used entries no interrupt told of for `stale` ticks count as a lost interrupt.
static void service(unsigned i, int tick, uint64_t ticks)
{
    struct stream* s = &st[i];
    if (s->done)
        return;
    const uint64_t n = s->notices;
    int heard = n != s->seenNotices, got = 0;
    int isOwed = 0;
    if (i == S_BLK)
        isOwed = owed(&blkq, blkEventIdx);
    else if (i == S_P9)
        isOwed = owed(&p9q, p9EventIdx);
    else if (i == S_NET)
        isOwed = owed(&rxq, netEventIdx) || owed(&txq, netEventIdx);
    else
        isOwed = (read32(UART0 + UART_IMSC) & (1u << 5)) && (read32(UART0 + UART_FR) & (1u << 7));
    if (!heard && tick) {
        if (!isOwed)
            s->staleSince = 0;
        else if (!s->staleSince)
            s->staleSince = ticks;
        else if (ticks - s->staleSince >= config.stale) {
            ++s->lost;
            fault(s, "lost interrupt: notices, tick", n, ticks);
            heard = 1;
        }
    }
    if (!heard)
        return;
    s->seenNotices = n;
    s->staleSince = 0;
    ++s->interrupts;
    if (i == S_BLK) {
        got = harvest(s, &blkq, blkEventIdx, blkUsed);
        if (blkInFlight < 0)
            fault(s, "disk more used than made available", 0, 0);
        if (!blkIssue(s) && !blkInFlight)
            s->done = 1;
    } else if (i == S_P9) {
        got = harvest(s, &p9q, p9EventIdx, p9Used);
        if (!p9Issue(s))
            s->done = 1;
    } else if (i == S_NET) {
        got = netHarvest(s);
        netIssue(s);
        if (echoed == config.frames)
            s->done = 1;
    } else {
        got = 1;
        if (!uartFill(s))
            s->done = 1;
    }
    if (!got && s->interrupts > 1)
        ++s->spurious;
}


static void run(unsigned c)
{
    const uint64_t period = config.tick;
    uint64_t nextTick = read64(MTIME) + period, ticks = 0;
    write64(MTIMECMP(c), nextTick);
    set_csr(mie, (1u << 3) | (1u << 7) | (c == 0 ? 1u << 11 : 0));
    for (;;) {
        write32(MSIP(c), 0);
        if (c == 0)
            dispatch();
        int tick = 0;
        if (read64(MTIME) >= nextTick) {
            while (nextTick <= read64(MTIME))
                nextTick += period;
            write64(MTIMECMP(c), nextTick);
            tick = 1;
            ++ticks;
        }
        int all = 1;
        for (unsigned i = 0; i < STREAMS; ++i) {
            if (st[i].owner == c)
                service(i, tick, ticks);
            all &= st[i].done != 0;
        }
        if (all)
            break;
        __asm__ volatile("wfi");
    }
    write64(MTIMECMP(c), ~0ull);
}

void secondary(unsigned long c)
{
    write32(MSIP(c), 0);
    if (c >= config.cores)
        return;
    run((unsigned)c);
}

int main(void)
{
    uart_enable();
    write32(UART0 + 0x24, 2); // 460800 baud when the UART keeps time
    write32(UART0 + 0x28, 0);
    write32(UART0 + 0x2C, 0x70); // 8 bits, FIFOs on
    printf("multidev seed %u cores %u event_idx %u\n", (unsigned)config.seed, (unsigned)config.cores,
           (unsigned)config.eventIdx);
    for (unsigned i = 0; i < STREAMS; ++i) {
        st[i].rng = mix64(config.seed * 0x1234567ULL + i + 1) | 1;
        st[i].owner = config.cores ? i % config.cores : 0;
        st[i].notices = 1; // each stream's first work comes from its start, not an interrupt
    }
    if (!blkStart() || !p9Start(&st[S_P9]) || !netStart()) {
        printf("a device is missing\n");
        return 1;
    }
    write32(DISTRIBUTOR + 0x0, 1);
    const unsigned ids[4] = {ID_UART, ID_BLK, ID_P9, ID_NET};
    for (unsigned i = 0; i < 4; ++i)
        write32(DISTRIBUTOR + 0x100 + 4 * (ids[i] / 32), 1u << (ids[i] % 32));
    for (unsigned c = 1; c < config.cores; ++c)
        write32(MSIP(c), 1);
    run(0);
    int bad = 0;
    for (unsigned i = 0; i < STREAMS; ++i) {
        const struct stream* s = &st[i];
        printf("%s core %u requests %llu bytes %llu interrupts %llu spurious %llu lost %llu faults %llu%s%s\n", kNames[i],
               (unsigned)s->owner, (unsigned long long)s->requests, (unsigned long long)s->bytes,
               (unsigned long long)s->interrupts, (unsigned long long)s->spurious, (unsigned long long)s->lost,
               (unsigned long long)s->faults, s->faults ? ": " : "", s->first);
        bad |= s->faults != 0;
    }
    printf("%s\n", bad ? "FAILED" : "PASSED");
    return bad ? 2 : 0;
}
