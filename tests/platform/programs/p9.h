// A 9P2000.L client's side of a legacy virtio 9P device, for the test and benchmark programs: a
// request built field by field after begin, sent in a chain of two descriptors (the request,
// then the reply buffer the program names), and the reply's fields read back. The program defines
// read32 and write32 first (board.h does).
#pragma once

#include "virtio.h"

#include <string.h>

static struct queue p9_queue;
// Room for one request: a program that sends long walks defines a larger one first.
#ifndef P9_REQUEST_ROOM
#define P9_REQUEST_ROOM 512
#endif
static uint8_t p9_request[P9_REQUEST_ROOM];
static uint32_t p9_length;

static void put(const void* v, uint32_t n)
{
    memcpy(p9_request + p9_length, v, n);
    p9_length += n;
}
static void put8(uint8_t v) { put(&v, 1); }
static void put16(uint16_t v) { put(&v, 2); }
static void put32(uint32_t v) { put(&v, 4); }
static void put64(uint64_t v) { put(&v, 8); }
static void putstr(const char* s)
{
    put16((uint16_t)strlen(s));
    put(s, (uint32_t)strlen(s));
}
// A request of type with tag 1; its size is filled in when it is sent.
static void begin(uint8_t type)
{
    p9_length = 0;
    put32(0);
    put8(type);
    put16(1);
}
static uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint64_t get64(const uint8_t* p) { return get32(p) | (uint64_t)get32(p + 4) << 32; }

// The 9P device of the board the program is built for: on QEMU's virt board (BOARD_VIRT) the
// first MMIO slot that holds one, else 0; on the platform 0x9C140000, with UART0 enabled for the
// program's output.
static inline uintptr_t p9_board_device(void)
{
#ifndef BOARD_VIRT
    uart_enable();
#endif
    return virtio_find(9, 0x9c140000UL);
}

// The device at base (9P, id 9) reset and its queue at p9_queue; 0 when it is not there.
static int p9_start(uintptr_t base)
{
    if (!virtio_negotiate(base, 9, 0) || !virtio_legacy(base))
        return 0;
    virtio_set_queue(base, 0, &p9_queue);
    return virtio_driver_ok(base);
}

// Sends the request built since begin with its reply going to `room` bytes at reply, and polls up
// to `polls` times for it; the reply's type, or -1 when none came.
static int p9_call(uintptr_t base, uint8_t* reply, uint32_t room, unsigned long polls)
{
    memcpy(p9_request, &p9_length, 4);
    p9_queue.desc[0] = (struct desc){(uintptr_t)p9_request, p9_length, 1, 1};
    p9_queue.desc[1] = (struct desc){(uintptr_t)reply, room, 2, 0};
    virtio_post(&p9_queue, 0);
    write32(base + 0x50, 0);
    for (unsigned long n = 0; *(volatile uint16_t*)&p9_queue.used_idx == p9_queue.used_seen; ++n)
        if (n >= polls)
            return -1;
    p9_queue.used_seen = *(volatile uint16_t*)&p9_queue.used_idx;
    fence();
    if (read32(base + 0x60) & 1)
        write32(base + 0x64, 1);
    return reply[4];
}

// Tversion ("9P2000.L", msize) and Tattach of fid 0 to the share: 0 when both went well, else 1
// (the version) or 2 (the attach), with the failing reply at reply.
static int p9_mount(uintptr_t base, uint8_t* reply, uint32_t room, uint32_t msize, unsigned long polls)
{
    begin(100);
    put32(msize);
    putstr("9P2000.L");
    if (p9_call(base, reply, room, polls) != 101)
        return 1;
    begin(104);
    put32(0);
    put32(~0u);
    putstr("user");
    putstr("");
    put32(~0u);
    return p9_call(base, reply, room, polls) == 105 ? 0 : 2;
}

// Twalk from fid 0 to name as newfid, then Tlopen of newfid with flags: 0 when both went well,
// else 1 (the walk) or 2 (the open), with the failing reply at reply.
static int p9_open(uintptr_t base, uint8_t* reply, uint32_t room, uint32_t newfid, const char* name, uint32_t flags,
                   unsigned long polls)
{
    begin(110);
    put32(0);
    put32(newfid);
    put16(1);
    putstr(name);
    if (p9_call(base, reply, room, polls) != 111)
        return 1;
    begin(12);
    put32(newfid);
    put32(flags);
    return p9_call(base, reply, room, polls) == 13 ? 0 : 2;
}

// Lists the directory open at fid from its start in Treaddir requests of count bytes (at most
// 100,000 of them), each entry's name given to entry with context. Each reply is copied to
// entries (room bytes; reply itself when entries is 0) before its names are given, so that entry
// may send requests of its own. The type of the reply that ended the listing: 41 for its end,
// else the failing reply's (or -1 when none came), which is then at reply.
static int p9_list(uintptr_t base, uint8_t* reply, uint32_t room, uint8_t* entries, uint32_t fid, uint32_t count,
                   unsigned long polls, void (*entry)(const uint8_t* name, uint16_t length, void* context),
                   void* context)
{
    uint64_t offset = 0;
    uint8_t* names = entries ? entries : reply;
    for (unsigned requests = 0; requests < 100000; ++requests) {
        begin(40);
        put32(fid);
        put64(offset);
        put32(count);
        int type = p9_call(base, reply, room, polls);
        if (type != 41)
            return type;
        uint32_t n = get32(reply + 7);
        if (n == 0)
            break;
        if (names != reply)
            memcpy(names, reply, 11 + n);
        for (uint32_t at = 11; at < 11 + n;) {
            uint16_t length = get16(names + at + 22);
            offset = get64(names + at + 13);
            entry(names + at + 24, length, context);
            at += 24 + length;
        }
    }
    return 41;
}
