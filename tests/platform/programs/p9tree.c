// A 9P2000.L client over the legacy virtio 9P device that does a tool's file work in the share:
// a seeded script of OPS operations (create, write at offsets up to past 4 GiB, read, rename over
// an existing name, unlink of files and directories, mkdir, symbolic and hard links, setattr of
// size, mode and times, getattr, listings of a directory of thousands of entries in small and
// large pieces, many fids at once, walks of a deep path), each on names drawn from a fixed pool.
// The requests do not depend on the replies, so two servers given the same starting tree are
// asked exactly the same things; one line per operation gives the reply (its type, or the error
// number, and a digest of the data it carried) for the caller to compare, and the host trees are
// compared after the run.
// With SERVED_ONLY only the message types every server of the share serves are sent (Trename
// for Trenameat, Tremove for Tunlinkat, no links made and no mode changed), and nothing is asked
// whose answer is a server's own choice: a directory opened for writing or read as a file, a
// remove through a fid kept while its name was taken by another file (a rename of an open fid is
// asked in neither build).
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

#include "p9.h"

#ifndef OPS
#define OPS 4000
#endif
#ifndef SEED
#define SEED 0x9e3779b97f4a7c15ull
#endif

#define ROOM 20000u
static uint8_t reply[ROOM];
static uint8_t data[32768];
static uintptr_t device;

static int call(void) { return p9_call(device, reply, ROOM, ~0ul); }

// A request whose payload (after the header built since begin) comes from a buffer of its own:
// three descriptors, as a driver that does not copy the data sends it.
static int call_with(const uint8_t* payload, uint32_t n)
{
    uint32_t size = p9_length + n;
    memcpy(p9_request, &size, 4);
    p9_queue.desc[0] = (struct desc){(uintptr_t)p9_request, p9_length, 1, 1};
    p9_queue.desc[1] = (struct desc){(uintptr_t)payload, n, 1, 2};
    p9_queue.desc[2] = (struct desc){(uintptr_t)reply, ROOM, 2, 0};
    virtio_post(&p9_queue, 0);
    write32(device + 0x50, 0);
    while (*(volatile uint16_t*)&p9_queue.used_idx == p9_queue.used_seen)
        ;
    p9_queue.used_seen = *(volatile uint16_t*)&p9_queue.used_idx;
    fence();
    if (read32(device + 0x60) & 1)
        write32(device + 0x64, 1);
    return reply[4];
}

static uint64_t state = SEED;
static uint64_t rnd(void)
{
    state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
}
static uint32_t pick(uint32_t n) { return (uint32_t)(rnd() % n); }

static uint64_t fnv(const uint8_t* p, uint32_t n, uint64_t h)
{
    for (uint32_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

static unsigned op;
static char path[128], path2[128], name[16], name2[16];
// "error N" or the type; 1 when the reply is the expected type.
static int check(const char* what, int type, int expected)
{
    if (type == expected)
        return 1;
    if (type == 7)
        printf("%u %s %s: error %u\n", op, what, path, (unsigned)get32(reply + 7));
    else
        printf("%u %s %s: type %d\n", op, what, path, type);
    return 0;
}

static int clunk(uint32_t fid)
{
    begin(120);
    put32(fid);
    return call();
}

// Twalk from fid 0 along path ('/'-separated, "" for the root) to newfid, at most 16 names a
// request, through fid 300 for longer paths; the reply's type (111 when every name was walked).
static int walk(uint32_t newfid, const char* path)
{
    char names[64][48];
    int n = 0;
    for (const char* p = path; *p;) {
        const char* e = strchr(p, '/');
        int len = e ? (int)(e - p) : (int)strlen(p);
        memcpy(names[n], p, len);
        names[n++][len] = 0;
        p += len + (e ? 1 : 0);
    }
    uint32_t from = 0;
    int at = 0;
    do {
        int step = n - at > 16 ? 16 : n - at;
        uint32_t to = n - at > 16 ? 300 + (at / 16) % 2 : newfid;
        begin(110);
        put32(from);
        put32(to);
        put16((uint16_t)step);
        for (int i = 0; i < step; ++i)
            putstr(names[at + i]);
        int type = call();
        if (from != 0) {
            uint8_t saved[16];
            memcpy(saved, reply, sizeof saved);
            clunk(from);
            memcpy(reply, saved, sizeof saved);
        }
        // A walk that stopped short binds nothing.
        if (type != 111 || get16(reply + 7) != step)
            return type == 111 ? -2 : type;
        from = to;
        at += step;
    } while (at < n);
    return 111;
}

static const char* const dirs[] = {"w", "w/a", "w/b"};

// A random name of the pool: dir index into *d, path into buffer.
static void pick_name(char* buffer, char* leaf, int* d)
{
    *d = (int)pick(3);
    sprintf(leaf, "n%u", (unsigned)pick(24));
    sprintf(buffer, "%s/%s", dirs[*d], leaf);
}

static void fill(uint32_t n)
{
    uint64_t x = rnd();
    for (uint32_t i = 0; i < n; ++i) {
        if ((i & 7) == 0)
            x = x * 6364136223846793005ull + 1442695040888963407ull;
        data[i] = (uint8_t)(x >> (8 * (i & 7)));
    }
}

static int lopen(uint32_t fid, uint32_t flags)
{
    begin(12);
    put32(fid);
    put32(flags);
    return call();
}

static uint64_t offset_of(void)
{
    uint32_t k = pick(20);
    if (k < 12)
        return pick(70000);
    if (k < 18)
        return (uint64_t)pick(16) << 20 | pick(4096);
    return (4ull << 30) + pick(1 << 20); // past 4 GiB: a sparse file
}

// Whether fid is a directory, by its qid (servers differ on what a directory opened for writing,
// or read as a file, answers: those are not asked).
static int is_directory(uint32_t fid)
{
    begin(24);
    put32(fid);
    put64(1);
    return call() == 25 && (reply[15] & 0x80);
}

static void print_getattr(const char* what)
{
    // mode's type bits, nlink, size, blocks of 512 and mtime when the script set it (before 2020).
    uint32_t mode = get32(reply + 7 + 8 + 13);
    uint64_t nlink = get64(reply + 40);
    uint64_t size = get64(reply + 56);
    uint64_t mtime = get64(reply + 96);
    printf("%u %s: type %o nlink %llu size %llu mtime %llu\n", op, what, (unsigned)(mode & 0170000),
           (unsigned long long)nlink, (unsigned long long)size,
           (unsigned long long)(mtime < 1577836800ull ? mtime : 0));
}

// Lists the directory open at fid from its start in requests of count bytes, each entry's name
// given to entry; 0 when a request failed (the reply said).
static int list_entries(uint32_t fid, uint32_t count, const char* what,
                        void (*entry)(const uint8_t*, uint16_t, void*))
{
    return check(what, p9_list(device, reply, ROOM, 0, fid, count, ~0ul, entry, 0), 41);
}

// The entries other than "." and "..", and an order-free digest of their names (the sum of each
// name's hash).
static unsigned entries;
static uint64_t name_sum;
static void count_entry(const uint8_t* name, uint16_t len, void* context)
{
    (void)context;
    if (!(len == 1 && name[0] == '.') && !(len == 2 && name[0] == '.' && name[1] == '.')) {
        name_sum += fnv(name, len, 0xcbf29ce484222325ull);
        ++entries;
    }
}

static void list(uint32_t fid, uint32_t count, const char* what)
{
    entries = 0;
    name_sum = 0;
    if (list_entries(fid, count, what, count_entry))
        printf("%u %s: entries %u digest %016llx\n", op, what, entries, (unsigned long long)name_sum);
}

// The pool's name at path walked to fid 1 (the reply said when not).
static int walked(void) { return check("walk", walk(1, path), 111); }
// The request built since begin sent; 1 when its reply is of its type (else the reply said).
static int served(const char* what) { return check(what, call(), p9_request[4] + 1); }
// A request of type on the name at path walked to fid 1, begun with its fid; 0 when the walk
// failed.
static int walked_request(uint8_t type)
{
    if (!walked())
        return 0;
    begin(type);
    put32(1);
    return 1;
}
// The request sent, and "done" said when it was served.
static void report(const char* what)
{
    if (served(what))
        printf("%u %s %s: done\n", op, what, path);
}

// A request naming the object at path (walked to fid 1) and the directory dir (fid 2) with the
// leaf name2 in it: Trename (fid, dfid, name) or, with directory_first, Tlink (dfid, fid, name).
static void to_second_name(const char* what, uint8_t type, int directory_first, const char* dir)
{
    if (!walked())
        return;
    if (check("walk dir", walk(2, dir), 111)) {
        begin(type);
        put32(directory_first ? 2 : 1);
        put32(directory_first ? 1 : 2);
        putstr(name2);
        if (check(what, call(), type + 1))
            printf("%u %s %s %s: done\n", op, what, path, path2);
        clunk(2);
    }
    clunk(1);
}

static void one(void)
{
    int d, d2;
    // Each operation's draws start from its own number, whatever the replies before it were.
    state = SEED ^ (op + 1) * 0xd6e8feb86659fd93ull;
    for (int i = 0; i < 4; ++i)
        rnd();
    uint32_t k = pick(112);
    pick_name(path, name, &d);
#ifdef SERVED_ONLY
    // Only the message types every server of the share serves: Trename for Trenameat, Tremove
    // for Tunlinkat, Tgetattr for the links, and no mode change.
    if (k >= 44 && k < 50)
        k = 38 + (k - 44);
    else if (k >= 50 && k < 56)
        k = 56 + (k - 50) % 3;
    else if (k >= 64 && k < 72)
        k = 82 + (k - 64);
#endif
    if (k < 12) { // create with a mode, then write a little through the new fid
        if (!check("walk dir", walk(1, dirs[d]), 111))
            return;
        begin(14);
        put32(1);
        putstr(name);
        put32(2 | 0x80 | (pick(2) ? 0x200 : 0)); // O_RDWR | O_EXCL, maybe O_TRUNC
        put32(pick(2) ? 0644 : 0755);
        put32(0);
        if (served("create")) {
            uint32_t n = 1 + pick(3000);
            fill(n);
            begin(118);
            put32(1);
            put64(0);
            put32(n);
            if (check("write new", call_with(data, n), 119))
                printf("%u create %s: wrote %u\n", op, path, (unsigned)get32(reply + 7));
        }
        clunk(1);
    } else if (k < 26) { // write at an offset, some far out
        if (!walked())
            return;
        uint32_t flags = pick(8) == 0 ? 2 | 0x200 : pick(2) ? 1 : 2;
        if (!is_directory(1) && check("open for writing", lopen(1, flags), 13)) {
            uint32_t n = 1 + pick(pick(4) ? 4000 : 32768);
            uint64_t offset = offset_of();
            fill(n);
            begin(118);
            put32(1);
            put64(offset);
            put32(n);
            if (check("write", call_with(data, n), 119))
                printf("%u write %s at %llu: %u\n", op, path, (unsigned long long)offset, (unsigned)get32(reply + 7));
        }
        clunk(1);
    } else if (k < 38) { // read
        if (!walked())
            return;
        if (!is_directory(1) && check("open for reading", lopen(1, 0), 13)) {
            uint64_t offset = pick(3) ? pick(8000) : offset_of();
            uint32_t count = 1 + pick(ROOM - 11);
            begin(116);
            put32(1);
            put64(offset);
            put32(count);
            if (served("read")) {
                uint32_t n = get32(reply + 7);
                printf("%u read %s at %llu: %u %016llx\n", op, path, (unsigned long long)offset, (unsigned)n,
                       (unsigned long long)fnv(reply + 11, n, 0xcbf29ce484222325ull));
            }
        }
        clunk(1);
    } else if (k < 44) { // Trename of a name over another (which may exist)
        pick_name(path2, name2, &d2);
        to_second_name("rename", 20, 0, dirs[d2]);
    } else if (k < 50) { // Trenameat
        pick_name(path2, name2, &d2);
        walk(1, dirs[d]);
        walk(2, dirs[d2]);
        begin(74);
        put32(1);
        putstr(name);
        put32(2);
        putstr(name2);
        report("renameat");
        clunk(1);
        clunk(2);
    } else if (k < 56) { // Tunlinkat of a file or a directory
        uint32_t flags = pick(3) == 0 ? 0x200 : 0;
        walk(1, dirs[d]);
        begin(76);
        put32(1);
        putstr(name);
        put32(flags);
        report("unlinkat");
        clunk(1);
    } else if (k < 59) { // Tremove
        if (!walked_request(122))
            return;
        report("remove");
        clunk(1); // the fid is gone either way: its clunk fails
    } else if (k < 64) { // Tmkdir
        walk(1, dirs[d]);
        begin(72);
        put32(1);
        putstr(name);
        put32(0750);
        put32(0);
        report("mkdir");
        clunk(1);
    } else if (k < 68) { // Tsymlink
        static const char* const targets[] = {"n1", "../b/n2", "/etc/passwd", "no/such"};
        walk(1, dirs[d]);
        begin(16);
        put32(1);
        putstr(name);
        putstr(targets[pick(4)]);
        put32(0);
        report("symlink");
        clunk(1);
    } else if (k < 72) { // Tlink
        pick_name(path2, name2, &d2);
        to_second_name("link", 70, 1, dirs[d2]);
    } else if (k < 82) { // Tsetattr of the size, the mode or the times
        if (!walked())
            return;
        uint32_t which = pick(3);
#ifdef SERVED_ONLY
        if (which == 1)
            which = 2;
#endif
        uint64_t size = pick(4) ? pick(100000) : (4ull << 30) + pick(1000);
        begin(26);
        put32(1);
        put32(which == 0 ? 0x8 : which == 1 ? 0x1 : 0x1B0);
        put32(pick(2) ? 0100600 : 0100755);
        put32(0);
        put32(0);
        put64(size);
        put64(1000000000ull + op);
        put64(0);
        put64(1100000000ull + op);
        put64(0);
        report("setattr");
        clunk(1);
    } else if (k < 90) { // Tgetattr
        if (!walked_request(24))
            return;
        put64(0x3fff);
        if (served("getattr"))
            print_getattr("getattr");
        clunk(1);
    } else if (k < 92) { // the directory of thousands listed in small or large pieces
        walk(1, "big");
        if (check("open big", lopen(1, 0), 13))
            list(1, pick(2) ? 100 + pick(400) : 8000 + pick(8000), "list big");
        clunk(1);
    } else if (k < 95) { // a directory of the pool listed
        walk(1, dirs[d]);
        if (check("open dir", lopen(1, 0), 13))
            list(1, 60 + pick(2000), "list");
        clunk(1);
    } else if (k < 96) { // Treadlink
        if (!walked_request(22))
            return;
        if (served("readlink"))
            printf("%u readlink %s: %.*s\n", op, path, (int)get16(reply + 7), (const char*)reply + 9);
        clunk(1);
    } else if (k < 98) { // many fids at once, then all clunked
        unsigned bound = 0, opened = 0;
        for (uint32_t f = 0; f < 200; ++f) {
            pick_name(path2, name2, &d2);
            if (walk(10 + f, f % 2 ? path2 : dirs[d2]) == 111) {
                ++bound;
                opened += lopen(10 + f, 0) == 13;
            }
        }
        unsigned clunked = 0;
        for (uint32_t f = 0; f < 200; ++f)
            clunked += clunk(10 + f) == 121;
        printf("%u fids: bound %u opened %u clunked %u\n", op, bound, opened, clunked);
    } else if (k >= 100) { // a fid kept from one operation to another, while its file moves or goes
        uint32_t slot = pick(12), fid = 500 + slot, action = pick(7);
        pick_name(path2, name2, &d2);
        if (action == 0) { // (re)bound, perhaps opened
            clunk(fid);
            if (check("walk kept", walk(fid, path), 111)) {
                uint32_t how = pick(3);
                if (how == 2 && is_directory(fid))
                    how = 1;
                if (how && !check("open kept", lopen(fid, how == 1 ? 0 : 2), 13))
                    return;
                printf("%u kept %u at %s: %u\n", op, (unsigned)slot, path, (unsigned)how);
            }
        } else if (action == 1) {
            begin(24);
            put32(fid);
            put64(0x3fff);
            if (served("getattr kept"))
                print_getattr("getattr kept");
        } else if (action == 2) {
            begin(116);
            put32(fid);
            put64(pick(4000));
            put32(4000);
            if (served("read kept")) {
                uint32_t n = get32(reply + 7);
                printf("%u read kept %u: %u %016llx\n", op, (unsigned)slot, (unsigned)n,
                       (unsigned long long)fnv(reply + 11, n, 0xcbf29ce484222325ull));
            }
        } else if (action == 3) {
            uint32_t n = 1 + pick(3000);
            uint64_t offset = pick(5000);
            fill(n);
            begin(118);
            put32(fid);
            put64(offset);
            put32(n);
            if (check("write kept", call_with(data, n), 119))
                printf("%u write kept %u at %llu: %u\n", op, (unsigned)slot, (unsigned long long)offset,
                       (unsigned)get32(reply + 7));
        } else if (action == 4) {
#ifdef SERVED_ONLY
            // A server that removes by the path a fid was walked to removes what now stands
            // there: not asked where two servers are compared.
            begin(120);
#else
            begin(122);
#endif
            put32(fid);
            if (served("remove kept"))
                printf("%u remove kept %u: done\n", op, (unsigned)slot);
        } else if (action == 5) { // (servers differ on a rename of an open fid: not asked)
            begin(50);
            put32(fid);
            put32(pick(2));
            if (served("fsync kept"))
                printf("%u fsync kept %u: done\n", op, (unsigned)slot);
        } else { // a walk from the kept fid, in place (as a client walks a long path) or to a new fid
            uint32_t to = pick(2) ? fid : 3;
            begin(110);
            put32(fid);
            put32(to);
            put16(1);
            putstr(pick(2) ? ".." : name2);
            int type = call();
            if (check("walk from kept", type, 111))
                printf("%u walk from kept %u: %u\n", op, (unsigned)slot, (unsigned)get16(reply + 7));
            if (to == 3)
                clunk(3);
        }
    } else { // a deep path walked, with a getattr at its end
        int depth = 1 + (int)pick(40);
        strcpy(path2, "deep");
        for (int i = 1; i <= depth; ++i)
            sprintf(path2 + strlen(path2), "/d%d", i);
        int type = walk(1, path2);
        if (type == 111) {
            begin(24);
            put32(1);
            put64(0x3fff);
            if (served("getattr deep"))
                print_getattr("deep");
            clunk(1);
        } else {
            printf("%u deep %d: %d\n", op, depth, type);
        }
    }
}

// The directory "busy", which a host process changes while it is listed: every one of its stable
// entries (s0 to s999) must be listed exactly once.
static uint8_t seen[1000];
static unsigned twice;
static void see_entry(const uint8_t* name, uint16_t len, void* context)
{
    (void)context;
    if (len < 2 || name[0] != 's')
        return;
    unsigned v = 0;
    for (int i = 1; i < len; ++i)
        v = v * 10 + (unsigned)(name[i] - '0');
    if (v < 1000 && seen[v]++)
        ++twice;
}

static void busy(void)
{
    for (int round = 0; round < 20; ++round) {
        memset(seen, 0, sizeof seen);
        twice = 0;
        walk(1, "busy");
        if (!check("open busy", lopen(1, 0), 13))
            return;
        if (list_entries(1, 300, "list busy", see_entry)) {
            unsigned listed = 0;
            for (int i = 0; i < 1000; ++i)
                listed += seen[i] != 0;
            printf("busy %d: stable %u twice %u\n", round, listed, twice);
        }
        clunk(1);
    }
}

int main(void)
{
    device = p9_board_device();
    if (!p9_start(device)) {
        printf("no legacy 9P device\n");
        return 1;
    }
    if (p9_mount(device, reply, ROOM, 65536, ~0ul)) {
        printf("mount failed\n");
        return 1;
    }
    for (op = 0; op < OPS; ++op)
        one();
    busy();
    printf("done %u\n", op);
    return 0;
}
