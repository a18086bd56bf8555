// A 9P2000.L client that uses the share as a guest OS's file system keeps it, on the tree
// p9_fids.py makes: ROUNDS times it
//   walks the whole tree one name at a time from each directory's fid, as a cached tree does,
//   holding a fid for every file, directory and link it finds (the entries of "big" left to the
//   listing), then gets the attributes of each, reads each file through a fid walked from its own
//   and reads each link, and clunks them all; walks the path near PATH_MAX in one request;
//   opens NOPEN files of "open" at once and reads, writes and reads back each while all are open;
//   lists the 30,000 entries of "big" in small and in large requests while those are open, and
//   clunks them.
// Every reply goes into a digest of its phase (its type, its error number, the data it carried:
// attributes but the inode number and permission bits, bytes read, names listed in any order),
// printed with the count of each error number and the first errors of the phase, so that two
// servers given the same tree can be compared line by line. "done" ends the output; with SPIN
// the program then waits for ever, for the caller to count the server's open descriptors.
// Built for the platform (the device at 0x9C140000, UART0) or, with BOARD_VIRT, for QEMU's virt
// board (the device found on its MMIO slots, printing through semihosting).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef BOARD_VIRT
static inline void write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t read32(uintptr_t a) { return *(volatile uint32_t*)a; }
#else
#include "board.h"
#endif

#define P9_REQUEST_ROOM 4608
#include "p9.h"

#ifndef ROUNDS
#define ROUNDS 3
#endif
#ifndef NOPEN
#define NOPEN 4000
#endif
#define MAXHELD 20000
#define MAXDIRS 2000
#define ROOM 65536u
#define HELD 1000u    // the tree's fids: HELD + index
#define OPENED 100000u // the open files' fids
#define SCRATCH 2u
#define LISTING 3u

static uint8_t reply[ROOM];
static uint8_t listing[ROOM];
static uint8_t held[MAXHELD];     // qid type of each held fid
static uint32_t dirs[MAXDIRS];
static uintptr_t device;

static int call(void) { return p9_call(device, reply, ROOM, ~0ul); }

static uint64_t fnv(const void* data, uint32_t n, uint64_t h)
{
    const uint8_t* p = data;
    for (uint32_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// One phase's replies: a digest, how many, the error numbers met, the first errors said.
static struct {
    const char* name;
    uint64_t digest;
    unsigned replies;
    unsigned errors[128];
    unsigned said;
} phase;

static void start(const char* name)
{
    memset(&phase, 0, sizeof phase);
    phase.name = name;
    phase.digest = 0xcbf29ce484222325ull;
}

static void finish(unsigned round)
{
    printf("round %u %s: replies %u digest %016llx errors", round, phase.name, phase.replies,
           (unsigned long long)phase.digest);
    int any = 0;
    for (unsigned e = 0; e < 128; ++e)
        if (phase.errors[e]) {
            printf(" %u:%u", e, phase.errors[e]);
            any = 1;
        }
    printf(any ? "\n" : " none\n");
}

// The reply of type (expected when it is expected + 0) into the phase: 1 when it is the
// expected type, else the error noted.
static int note(const char* what, uint32_t fid, int type, int expected)
{
    ++phase.replies;
    phase.digest = fnv(&type, 1, phase.digest);
    if (type == expected)
        return 1;
    uint32_t code = type == 7 ? get32(reply + 7) : 1000u + (uint32_t)type;
    phase.digest = fnv(&code, 4, phase.digest);
    ++phase.errors[code < 128 ? code : 127];
    if (phase.said++ < 4)
        printf("  %s %s fid %u: %s %u\n", phase.name, what, (unsigned)fid, type == 7 ? "error" : "type",
               (unsigned)(type == 7 ? code : (uint32_t)type));
    return 0;
}

static void mix(const void* data, uint32_t n) { phase.digest = fnv(data, n, phase.digest); }

static int walk(uint32_t from, uint32_t to, int count, const char* const* names, const uint16_t* lengths)
{
    begin(110);
    put32(from);
    put32(to);
    put16((uint16_t)count);
    for (int i = 0; i < count; ++i) {
        put16(lengths[i]);
        put(names[i], lengths[i]);
    }
    int type = call();
    // A walk that stopped short binds nothing: only the full walk counts as served.
    if (type == 111 && get16(reply + 7) != count)
        return 1000;
    return type;
}

static int clunk(uint32_t fid)
{
    begin(120);
    put32(fid);
    return call();
}

static int lopen(uint32_t fid, uint32_t flags)
{
    begin(12);
    put32(fid);
    put32(flags);
    return call();
}

static int read_at(uint32_t fid, uint64_t offset, uint32_t count)
{
    begin(116);
    put32(fid);
    put64(offset);
    put32(count);
    return call();
}

static void getattr(uint32_t fid)
{
    begin(24);
    put32(fid);
    put64(0x7ff);
    if (note("getattr", fid, call(), 25)) {
        // The type bits of the mode, nlink, size and mtime when the tree set it (before 2020):
        // not the inode, the permissions or a time the run's writes set.
        uint32_t mode = get32(reply + 28) & 0170000;
        uint64_t mtime = get64(reply + 96);
        mtime = mtime < 1577836800ull ? mtime : 0;
        mix(&mode, 4);
        mix(reply + 40, 8);
        mix(reply + 56, 8);
        mix(&mtime, 8);
    }
}

static void read_file(uint32_t fid)
{
    if (!note("walk clone", fid, walk(fid, SCRATCH, 0, 0, 0), 111))
        return;
    if (note("open", fid, lopen(SCRATCH, 0), 13) && note("read", fid, read_at(SCRATCH, 0, 8192), 117))
        mix(reply + 7, 4 + get32(reply + 7));
    note("clunk clone", fid, clunk(SCRATCH), 121);
}

// (a): every entry of the tree walked from its directory's fid and held.
static unsigned held_count, ndirs;
static void hold_entry(const uint8_t* entry, uint16_t len, void* context)
{
    const unsigned d = *(const unsigned*)context;
    const char* name = (const char*)entry;
    if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.') || held_count >= MAXHELD)
        return;
    mix(name, len);
    uint32_t dir = HELD + dirs[d];
    if (!note("walk", dir, walk(dir, HELD + held_count, 1, &name, &len), 111))
        return;
    uint8_t type = reply[9];
    held[held_count] = type;
    // The entries of "big" are the listing's (c) to read.
    int big = d == 0 && len == 3 && !memcmp(name, "big", 3);
    if ((type & 0x80) && !big && ndirs < MAXDIRS)
        dirs[ndirs++] = held_count;
    ++held_count;
}

static unsigned walk_tree(void)
{
    held_count = ndirs = 0;
    if (!note("walk root", 0, walk(0, HELD, 0, 0, 0), 111))
        return 0;
    held[held_count++] = 0x80;
    dirs[ndirs++] = 0;
    for (unsigned d = 0; d < ndirs; ++d) {
        uint32_t dir = HELD + dirs[d];
        if (!note("walk listing", dir, walk(dir, LISTING, 0, 0, 0), 111))
            continue;
        if (note("open listing", dir, lopen(LISTING, 0), 13))
            note("readdir", dir, p9_list(device, reply, ROOM, listing, LISTING, 8192, ~0ul, hold_entry, &d), 41);
        note("clunk listing", dir, clunk(LISTING), 121);
    }
    return held_count;
}

static void use_tree(unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        uint32_t fid = HELD + i;
        getattr(fid);
        if (held[i] == 0) {
            read_file(fid);
        } else if (held[i] & 0x02) {
            begin(22);
            put32(fid);
            if (note("readlink", fid, call(), 23))
                mix(reply + 7, 2 + get16(reply + 7));
        }
    }
}

static void clunk_tree(unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        note("clunk", HELD + i, clunk(HELD + i), 121);
}

// The chain under "long" in one walk of 16 names, then its file.
static void long_path(void)
{
    static char levels[15][255];
    const char* names[16];
    uint16_t lengths[16];
    names[0] = "long";
    lengths[0] = 4;
    for (int i = 0; i < 15; ++i) {
        memset(levels[i], 'a' + i, 255);
        names[i + 1] = levels[i];
        lengths[i + 1] = 255;
    }
    if (!note("walk long", 4, walk(0, 4, 16, names, lengths), 111))
        return;
    const char* end = "end";
    uint16_t three = 3;
    if (note("walk end", 4, walk(4, 5, 1, &end, &three), 111)) {
        getattr(5);
        read_file(5);
        note("clunk end", 5, clunk(5), 121);
    }
    note("clunk long", 4, clunk(4), 121);
}

// (b): NOPEN files open at once, each read, written and read back while all are open.
static unsigned open_many(unsigned round)
{
    unsigned opened = 0;
    for (unsigned i = 0; i < NOPEN; ++i) {
        char leaf[8];
        sprintf(leaf, "f%04u", i);
        const char* names[2] = {"open", leaf};
        uint16_t lengths[2] = {4, 5};
        if (!note("walk", OPENED + i, walk(0, OPENED + i, 2, names, lengths), 111))
            continue;
        ++opened;
        note("open", OPENED + i, lopen(OPENED + i, 2), 13);
    }
    for (unsigned i = 0; i < NOPEN; ++i) {
        uint32_t fid = OPENED + i;
        if (note("read", fid, read_at(fid, 0, 64), 117))
            mix(reply + 7, 4 + get32(reply + 7));
        char mark[9];
        sprintf(mark, "r%uf%04u", round % 10, i % 10000);
        begin(118);
        put32(fid);
        put64(64 + 8 * round);
        put32(8);
        put(mark, 8);
        if (note("write", fid, call(), 119))
            mix(reply + 7, 4);
        if (note("read back", fid, read_at(fid, 0, 256), 117))
            mix(reply + 7, 4 + get32(reply + 7));
    }
    return opened;
}

static void clunk_many(void)
{
    for (unsigned i = 0; i < NOPEN; ++i)
        note("clunk", OPENED + i, clunk(OPENED + i), 121);
}

// (c): "big" listed from its start in requests of count bytes: the entries and an order-free
// digest of their names.
struct tally
{
    unsigned entries;
    uint64_t sum;
};
static void tally_entry(const uint8_t* name, uint16_t len, void* context)
{
    struct tally* t = context;
    t->sum += fnv(name, len, 0xcbf29ce484222325ull);
    ++t->entries;
}

static void list_big(uint32_t count)
{
    const char* name = "big";
    uint16_t three = 3;
    if (!note("walk big", LISTING, walk(0, LISTING, 1, &name, &three), 111))
        return;
    struct tally t = {0, 0};
    if (note("open big", LISTING, lopen(LISTING, 0), 13))
        note("readdir big", LISTING, p9_list(device, reply, ROOM, 0, LISTING, count, ~0ul, tally_entry, &t), 41);
    mix(&t.entries, sizeof t.entries);
    mix(&t.sum, sizeof t.sum);
    printf("  big in requests of %u: entries %u digest %016llx\n", (unsigned)count, t.entries,
           (unsigned long long)t.sum);
    note("clunk big", LISTING, clunk(LISTING), 121);
}

int main(void)
{
    device = p9_board_device();
    if (!device || !p9_start(device)) {
        printf("no 9P device\n");
        return 1;
    }
    if (p9_mount(device, reply, ROOM, ROOM, ~0ul) != 0) {
        printf("mount failed: %u error %u\n", reply[4], (unsigned)get32(reply + 7));
        return 1;
    }
    for (unsigned round = 0; round < ROUNDS; ++round) {
        start("tree walk");
        unsigned count = walk_tree();
        unsigned dirs = 0, links = 0;
        for (unsigned i = 0; i < count; ++i) {
            dirs += (held[i] & 0x80) != 0;
            links += (held[i] & 0x02) != 0;
        }
        printf("  fids held %u: directories %u links %u\n", count, dirs, links);
        finish(round);
        start("tree use");
        use_tree(count);
        finish(round);
        start("tree clunk");
        clunk_tree(count);
        finish(round);
        start("long path");
        long_path();
        finish(round);
        start("open many");
        unsigned opened = open_many(round);
        printf("  files walked %u\n", opened);
        finish(round);
        start("list big");
        list_big(200);
        list_big(60000);
        finish(round);
        start("open clunk");
        clunk_many();
        finish(round);
    }
    printf("done\n");
#ifdef SPIN
    for (;;)
        ;
#endif
    return 0;
}
