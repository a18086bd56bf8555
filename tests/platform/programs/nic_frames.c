// Frames of every size through a network card, driven by a peer on the host: the 91C111
// controller with -DNIC_SMSC, else the virtio network device (on QEMU's virt board with
// -DBOARD_VIRT, printing through semihosting), with QUEUE_NUM receive buffers of 1,518 bytes
// (16 unless given), merged when -DMERGE says so. It prints "ready" and its address, then obeys
// control frames (type 0x88B5, payload 'C' and a command) from the peer:
//   'T': sends the table of sizes below to the peer, type 0x88B6, each byte i from 14 on
//        (n * 13 + i * 7 + 1) & 255 for a frame of n bytes;
//   'E': prints what it received and ends;
//   any other: nothing more (the peer's mark that every frame before it was handled).
// Each command but 'E' is answered with type 0x88B8 and the command byte.
// Every other frame of type 0x88B5 is answered with type 0x88B7: its length (2 bytes), its
// CRC-32 (4 bytes, big-endian) and its first 1,500 bytes, so that the peer sees what the card
// handed on, destination address and all.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef BOARD_VIRT
static inline void write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t read32(uintptr_t a) { return *(volatile uint32_t*)a; }
static inline void uart_enable(void) {}
#else
#include "board.h"
#endif
#ifndef QUEUE_NUM
#define QUEUE_NUM 16
#endif
#include "virtio.h"

static uint8_t mac[6];

#ifdef NIC_SMSC
#include "smsc.h"
static int nic_start(void)
{
    smsc_start(mac, TCR_TXENA | TCR_PAD_EN); // as drivers start it: short frames padded
    return 1;
}
static void nic_send(const uint8_t* frame, unsigned length)
{
    while (!smsc_send(frame, length))
        ;
}
static unsigned nic_receive(uint8_t* frame, unsigned room) { return smsc_receive(frame, room, 0); }
#else
#define HEADER 12
#define BUFFER (HEADER + 1518) // the largest frame with a VLAN tag, as drivers give
static struct queue rxq, txq;
static uint8_t rxBuffers[QUEUE_NUM][BUFFER], txBuffer[HEADER + 2048];
static uintptr_t net;

static void postReceive(uint16_t id)
{
    rxq.desc[id] = (struct desc){(uintptr_t)rxBuffers[id], BUFFER, 2, 0};
    virtio_post(&rxq, id);
    write32(net + 0x50, 0);
}

static int nic_start(void)
{
#ifdef MERGE
    const uint32_t wanted = (1u << 5) | (1u << 15); // MAC, MRG_RXBUF
#else
    const uint32_t wanted = 1u << 5;
#endif
    net = virtio_net_find();
    if (!virtio_net_start(net, wanted, &rxq, &txq, mac))
        return 0;
    for (uint16_t i = 0; i < QUEUE_NUM; ++i)
        postReceive(i);
    return 1;
}

// One frame at a time from descriptor 0, behind a header of zeros; back when the device used it.
static void nic_send(const uint8_t* frame, unsigned length)
{
    memset(txBuffer, 0, HEADER);
    memcpy(txBuffer + HEADER, frame, length);
    virtio_net_send_one(net, &txq, txBuffer, HEADER + length);
}

// One used buffer: its id and length, after waiting for it.
static void nextUsed(uint32_t* id, uint32_t* len)
{
    while (*(volatile uint16_t*)&rxq.used_idx == rxq.used_seen)
        (void)read32(net + 0x60);
    fence();
    const unsigned slot = rxq.used_seen % QUEUE_NUM;
    *id = rxq.used[2 * slot], *len = rxq.used[2 * slot + 1];
    ++rxq.used_seen;
    if (read32(net + 0x60) & 1)
        write32(net + 0x64, 1);
}

static unsigned nic_receive(uint8_t* frame, unsigned room)
{
    uint32_t id, len;
    nextUsed(&id, &len);
    if (id >= QUEUE_NUM)
        return 0;
    unsigned buffers = rxBuffers[id][10] | rxBuffers[id][11] << 8; // with merged buffers
    unsigned length = len > HEADER ? len - HEADER : 0;
    if (length > room)
        length = room;
    memcpy(frame, rxBuffers[id] + HEADER, length);
    postReceive((uint16_t)id);
#ifdef MERGE
    while (buffers-- > 1) {
        nextUsed(&id, &len);
        if (id >= QUEUE_NUM)
            return 0;
        const unsigned part = length + len > room ? room - length : len;
        memcpy(frame + length, rxBuffers[id], part);
        length += part;
        postReceive((uint16_t)id);
    }
#else
    (void)buffers;
#endif
    return length;
}
#endif

static uint32_t crc32(const uint8_t* p, unsigned n)
{
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
            table[i] = c;
        }
    uint32_t crc = 0xFFFFFFFFu;
    while (n--)
        crc = (crc >> 8) ^ table[(crc ^ *p++) & 0xFF];
    return ~crc;
}

static const unsigned sizes[] = {
    14,   15,   16,   17,   18,   30,   42,   43,   58,   59,   60,   61,   62,   63,   64,   65,   66,
    100,  127,  128,  129,  250,  251,  252,  253,  254,  255,  256,  257,  258,  259,  500,  506,  507,
    508,  509,  510,  511,  512,  513,  1000, 1023, 1024, 1025, 1498, 1499, 1500, 1501, 1512, 1513, 1514,
    1515, 1516, 1517, 1518,
#ifdef NIC_SMSC
    1519, 1600, 2000, 2041,
#endif
};

static uint8_t frame[65536], out[2048];
static uint8_t peer[6];

int main(void)
{
    uart_enable();
    if (!nic_start()) {
        printf("no network device\n");
        return 1;
    }
    printf("ready %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    unsigned received = 0, answered = 0, sent = 0, overruns = 0;
    for (;;) {
        const unsigned n = nic_receive(frame, sizeof frame);
#ifdef NIC_SMSC
        smsc_note_overrun(&overruns);
#endif
        if (n < 15 || frame[12] != 0x88 || frame[13] != 0xB5)
            continue; // the host's own chatter
        ++received;
        if (frame[14] == 'C' && n >= 16) {
            memcpy(peer, frame + 6, 6);
            const uint8_t command = frame[15];
            if (command == 'E')
                break;
            if (command == 'T') {
                for (unsigned k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
                    const unsigned length = sizes[k];
                    memcpy(out, peer, 6);
                    memcpy(out + 6, mac, 6);
                    out[12] = 0x88, out[13] = 0xB6;
                    for (unsigned i = 14; i < length; ++i)
                        out[i] = (uint8_t)(length * 13 + i * 7 + 1);
                    nic_send(out, length);
                    ++sent;
                }
            }
            memcpy(out, peer, 6);
            memcpy(out + 6, mac, 6);
            out[12] = 0x88, out[13] = 0xB8, out[14] = command;
            memset(out + 15, 0, 45);
            nic_send(out, 60);
            continue;
        }
        const uint32_t crc = crc32(frame, n);
        const unsigned kept = n < 1500 ? n : 1500;
        memcpy(out, frame + 6, 6);
        memcpy(out + 6, mac, 6);
        out[12] = 0x88, out[13] = 0xB7;
        out[14] = (uint8_t)(n >> 8), out[15] = (uint8_t)n;
        out[16] = (uint8_t)(crc >> 24), out[17] = (uint8_t)(crc >> 16), out[18] = (uint8_t)(crc >> 8),
        out[19] = (uint8_t)crc;
        memcpy(out + 20, frame, kept);
        nic_send(out, 20 + kept);
        ++answered;
    }
    printf("received %u answered %u sent %u overruns %u\n", received, answered, sent, overruns);
    return 0;
}
