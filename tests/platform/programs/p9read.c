// A small 9P2000.L client over the legacy virtio 9P device (0x9C140000): it programs the queue,
// mounts the share, prints the mount tag and "hello.txt" of the shared directory on UART0, and
// shows that ".." from the share's root stays in it. First it reads the queue sizes the device
// offers for queues 0 and 7 and shows that a queue of more entries than that is not started.
#include "board.h"

#include "p9.h"

#define P9 0x9c140000UL

static uint8_t reply[1024];

static int call(void) { return p9_call(P9, reply, sizeof reply, 1000); }

int main(void)
{
    uart_enable();
    if (read32(P9) != 0x74726976 || read32(P9 + 8) != 9) {
        printf("no 9P device\n");
        return 1;
    }
    char tag[32] = {0};
    uint32_t tag_len = *(volatile uint8_t*)(P9 + 0x100);
    for (uint32_t i = 0; i < tag_len && i < sizeof tag - 1; ++i)
        tag[i] = *(volatile char*)(P9 + 0x102 + i);
    printf("tag: %s\n", tag);

    virtio_negotiate(P9, 9, 0);
    write32(P9 + 0x30, 7);
    const uint32_t max7 = read32(P9 + 0x34);
    write32(P9 + 0x30, 0);
    printf("queue sizes: 0 at most %u, 7 at most %u\n", (unsigned)read32(P9 + 0x34), (unsigned)max7);
    write32(P9 + 0x38, 1024);
    write32(P9 + 0x3C, 4096);
    write32(P9 + 0x40, (uint32_t)((uintptr_t)&p9_queue / 4096));
    virtio_driver_ok(P9);
    begin(100);
    put32(8192);
    putstr("9P2000.L");
    printf("queue of 1024: reply %d\n", call());
    memset(&p9_queue, 0, sizeof p9_queue);
    if (!p9_start(P9)) {
        printf("the 9P device did not start\n");
        return 1;
    }

    const int mounted = p9_mount(P9, reply, sizeof reply, 8192, 1000);
    if (mounted) {
        if (mounted == 1)
            printf("version failed\n");
        else
            printf("attach failed: %d error %u\n", reply[4], (unsigned)get32(reply + 7));
        return 1;
    }
    const int opened = p9_open(P9, reply, sizeof reply, 1, "hello.txt", 0, 1000);
    if (opened) {
        printf("%s failed: error %u\n", opened == 1 ? "walk" : "open", (unsigned)get32(reply + 7));
        return 1;
    }
    begin(116);
    put32(1);
    put64(0);
    put32(200);
    if (call() != 117) {
        printf("read failed: error %u\n", (unsigned)get32(reply + 7));
        return 1;
    }
    uint32_t count = get32(reply + 7);
    printf("file: %.*s\n", (int)count, (const char*)reply + 11);

    // Up and out of the share, then down into a name beside it: the walk stays at the root.
    begin(110);
    put32(0);
    put32(2);
    put16(3);
    putstr("..");
    putstr("..");
    putstr("outside");
    int type = call();
    printf("escape: type %d qids %u\n", type, (unsigned)(reply[7] | reply[8] << 8));
    return 0;
}
