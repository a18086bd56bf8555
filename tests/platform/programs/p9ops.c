// A 9P2000.L client over the legacy virtio 9P device (0x9C140000) that changes host files the way
// a guest's touch -d, chown, open(O_TRUNC), fsync, df and ls -l of a link do, printing each reply
// on UART0 for the test to hold against the host files (stat, cmp) after the run:
// - Tsetattr of both times of "stamp" to 1000000000.5 s and 1234567890.123456789 s;
// - Tsetattr of the owner of "owned" to uid and gid 4242;
// - Tlopen of "big" (3000 bytes) for writing with O_TRUNC, then a write of "kept" and Tfsync;
// - Tstatfs of the share;
// - the entry type of "link" in a Treaddir, its qid type after a walk, and its Treadlink target.
#include "board.h"

#include "p9.h"

#define P9 0x9c140000UL

static uint8_t reply[4096];

static int call(void) { return p9_call(P9, reply, sizeof reply, 1000); }

// The reply's type, or "error N" for an Rlerror.
static void answer(const char* what, int type)
{
    if (type == 7)
        printf("%s: error %u\n", what, (unsigned)get32(reply + 7));
    else
        printf("%s: type %d\n", what, type);
}

static int walk(uint32_t newfid, const char* name)
{
    begin(110);
    put32(0);
    put32(newfid);
    put16(1);
    putstr(name);
    return call();
}

static int setattr(uint32_t fid, uint32_t valid, uint32_t uid, uint32_t gid, uint64_t as, uint64_t ans, uint64_t ms,
                   uint64_t mns)
{
    begin(26);
    put32(fid);
    put32(valid);
    put32(0);
    put32(uid);
    put32(gid);
    put64(0);
    put64(as);
    put64(ans);
    put64(ms);
    put64(mns);
    return call();
}

int main(void)
{
    uart_enable();
    if (!p9_start(P9)) {
        printf("no 9P device\n");
        return 1;
    }
    if (p9_mount(P9, reply, sizeof reply, 8192, 1000)) {
        printf("mount failed\n");
        return 1;
    }

    // ATIME | MTIME | ATIME_SET | MTIME_SET.
    answer("walk stamp", walk(1, "stamp"));
    answer("times", setattr(1, 0x1B0, 0, 0, 1000000000, 500000000, 1234567890, 123456789));
    // UID | GID.
    answer("walk owned", walk(2, "owned"));
    answer("owner", setattr(2, 0x6, 4242, 4242, 0, 0, 0, 0));

    answer("walk big", walk(3, "big"));
    begin(12);
    put32(3);
    put32(1 | 0x200); // O_WRONLY | O_TRUNC
    answer("open truncating", call());
    begin(118);
    put32(3);
    put64(0);
    put32(4);
    put("kept", 4);
    answer("write", call());
    begin(50);
    put32(3);
    put32(0);
    answer("fsync", call());

    begin(8);
    put32(0);
    int type = call();
    if (type == 9)
        printf("statfs: bsize %u blocks %llu namelen %u\n", (unsigned)get32(reply + 11),
               (unsigned long long)get64(reply + 15), (unsigned)get32(reply + 63));
    else
        answer("statfs", type);

    // The root listed: the entry type of "link".
    begin(110);
    put32(0);
    put32(5);
    put16(0);
    call();
    begin(12);
    put32(5);
    put32(0);
    call();
    begin(40);
    put32(5);
    put64(0);
    put32(sizeof reply - 11);
    if (call() == 41) {
        const uint32_t count = get32(reply + 7);
        for (uint32_t at = 11; at < 11 + count;) {
            const uint8_t entryType = reply[at + 21];
            const uint16_t n = get16(reply + at + 22);
            if (n == 4 && !memcmp(reply + at + 24, "link", 4))
                printf("listed link: qid type %u entry type %u\n", reply[at], entryType);
            at += 24 + n;
        }
    }
    type = walk(6, "link");
    if (type == 111)
        printf("walk link: qid type %u\n", reply[9]);
    else
        answer("walk link", type);
    begin(22);
    put32(6);
    type = call();
    if (type == 23)
        printf("readlink: %.*s\n", (int)get16(reply + 7), (const char*)reply + 9);
    else
        answer("readlink", type);
    return 0;
}
