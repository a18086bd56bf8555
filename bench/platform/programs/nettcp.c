// A bare-metal TCP client for the network benchmarks, the same code on the platform (91C111
// controller with -DNIC_SMSC, else the virtio network device; printf to UART0) and on QEMU's virt
// board (-DBOARD_VIRT: the virtio network device found on its MMIO slots; printf through
// semihosting). The benchmark writes the task into `config`: 'D' downloads `bytes` from the
// server (it sends them after a "D"), 'U' uploads `bytes` (after a "U") and half-closes, 'P'
// pings the gateway `count` times one after the other; 'M' and 'S' run many connections at once
// (see below), their sizes below 2^pad[0] bytes when pad[0] is set; 'B' sends `count` UDP
// datagrams of `bytes` bytes back to back to the server's `port` (see burst). With pad[1] set
// the program says "waiting for a key" and starts its network card only once a character has
// come on UART0 (on the platform). Prints one result line; exit code 0 when the task was done.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef BOARD_VIRT
static inline void write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t read32(uintptr_t a) { return *(volatile uint32_t*)a; }
#else
#include "board.h"
#endif
#define QUEUE_NUM 64
#include "virtio.h"

volatile struct {
    char marker[8];
    uint8_t task, pad[3];
    uint8_t server[4], own[4], gateway[4];
    uint32_t port, bytes, count;
} config = {{'N', 'E', 'T', 'B', 'E', 'N', 'C', 'H'}, 'P', {0}, {10, 0, 2, 2}, {10, 0, 2, 15}, {10, 0, 2, 2}, 0, 0, 1};

static uint8_t mac[6], gatewayMac[6];

// ---------------------------------------------------------------- network interface

#ifdef NIC_SMSC
#include "smsc.h"
static int nic_start(void)
{
    smsc_start(mac, TCR_TXENA);
    return 1;
}
static int nic_send(const uint8_t* frame, unsigned length) { return smsc_send(frame, length); }
static unsigned nic_receive(uint8_t* frame, unsigned room) { return smsc_receive(frame, room, 1); }
#else
#define HEADER 12
#define BUFFER 1536
static struct queue rxq, txq;
static uint8_t rxBuffers[QUEUE_NUM][BUFFER], txBuffers[QUEUE_NUM][BUFFER];
static uintptr_t net;

static void postReceive(uint16_t id)
{
    rxq.desc[id] = (struct desc){(uintptr_t)rxBuffers[id], BUFFER, 2, 0};
    virtio_post(&rxq, id);
}

static int nic_start(void)
{
    net = virtio_net_find();
    if (!net)
        return 0;
    write32(net + 0x14, 0);
    if (read32(net + 4) != 2 || !virtio_negotiate(net, 1, read32(net + 0x10) & (1u << 5)))
        return 0;
    virtio_set_queue(net, 0, &rxq);
    virtio_set_queue(net, 1, &txq);
    for (uint16_t i = 0; i < QUEUE_NUM; ++i)
        postReceive(i);
    write32(net + 0x70, 1 | 2 | 4 | 8);
    write32(net + 0x50, 0);
    for (int i = 0; i < 6; ++i)
        mac[i] = *(volatile uint8_t*)(net + 0x100 + i);
    return 1;
}

// Queued in a free transmit slot; false while every slot is still the device's.
static int nic_send(const uint8_t* frame, unsigned length)
{
    while (*(volatile uint16_t*)&txq.used_idx != txq.used_seen)
        ++txq.used_seen;
    if ((uint16_t)(txq.avail_idx - txq.used_seen) >= QUEUE_NUM)
        return 0;
    const uint16_t id = txq.avail_idx % QUEUE_NUM;
    memset(txBuffers[id], 0, HEADER);
    memcpy(txBuffers[id] + HEADER, frame, length);
    txq.desc[id] = (struct desc){(uintptr_t)txBuffers[id], HEADER + length, 0, 0};
    virtio_post(&txq, id);
    write32(net + 0x50, 1);
    return 1;
}

static unsigned nic_receive(uint8_t* frame, unsigned room)
{
    if (*(volatile uint16_t*)&rxq.used_idx == rxq.used_seen)
        return 0;
    fence();
    const unsigned slot = rxq.used_seen % QUEUE_NUM;
    const uint32_t id = rxq.used[2 * slot], len = rxq.used[2 * slot + 1];
    ++rxq.used_seen;
    unsigned length = len > HEADER ? len - HEADER : 0;
    if (length > room)
        length = 0;
    if (id < QUEUE_NUM) {
        memcpy(frame, rxBuffers[id] + HEADER, length);
        postReceive((uint16_t)id);
        write32(net + 0x50, 0);
    }
    if (read32(net + 0x60) & 1)
        write32(net + 0x64, 1);
    return length;
}
#endif

// ---------------------------------------------------------------- IPv4

static uint32_t sum16(const uint8_t* p, unsigned n, uint32_t sum)
{
    for (unsigned i = 0; i + 1 < n; i += 2)
        sum += (uint32_t)(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += (uint32_t)p[n - 1] << 8;
    return sum;
}

static uint16_t fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

static void send_wait(const uint8_t* f, unsigned n)
{
    while (!nic_send(f, n))
        ;
}

static unsigned ipv4(uint8_t* f, const volatile uint8_t* destination, uint8_t protocol, unsigned payload)
{
    memcpy(f, gatewayMac, 6);
    memcpy(f + 6, mac, 6);
    f[12] = 0x08, f[13] = 0x00;
    uint8_t* ip = f + 14;
    memset(ip, 0, 20);
    ip[0] = 0x45;
    ip[2] = (uint8_t)((20 + payload) >> 8), ip[3] = (uint8_t)(20 + payload);
    ip[8] = 64;
    ip[9] = protocol;
    for (int i = 0; i < 4; ++i)
        ip[12 + i] = config.own[i], ip[16 + i] = destination[i];
    const uint16_t s = fold(sum16(ip, 20, 0));
    ip[10] = (uint8_t)(s >> 8), ip[11] = (uint8_t)s;
    return 34 + payload;
}

static int isFor(const uint8_t* f, unsigned n, uint8_t protocol)
{
    return n >= 34 && f[12] == 0x08 && f[13] == 0x00 && f[23] == protocol;
}

// Answers an ARP request for our address; true when the frame was one.
static int arpAnswered(uint8_t* f, unsigned n)
{
    if (n < 42 || f[12] != 0x08 || f[13] != 0x06 || f[21] != 1)
        return 0;
    for (int i = 0; i < 4; ++i)
        if (f[38 + i] != config.own[i])
            return 1;
    memcpy(f, f + 22, 6);
    memcpy(f + 6, mac, 6);
    f[21] = 2;
    memcpy(f + 32, f + 22, 10);
    memcpy(f + 22, mac, 6);
    for (int i = 0; i < 4; ++i)
        f[28 + i] = config.own[i];
    send_wait(f, 60);
    return 1;
}

static uint8_t frame[2048] __attribute__((aligned(4))), out[2048] __attribute__((aligned(4)));

static int resolveGateway(void)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        memset(out, 0, 60);
        memset(out, 0xFF, 6);
        memcpy(out + 6, mac, 6);
        out[12] = 0x08, out[13] = 0x06;
        const uint8_t arp[8] = {0, 1, 8, 0, 6, 4, 0, 1};
        memcpy(out + 14, arp, 8);
        memcpy(out + 22, mac, 6);
        for (int i = 0; i < 4; ++i)
            out[28 + i] = config.own[i], out[38 + i] = config.gateway[i];
        send_wait(out, 60);
        for (unsigned long polls = 0; polls < 2000000UL; ++polls) {
            const unsigned n = nic_receive(frame, sizeof frame);
            if (n >= 42 && frame[12] == 0x08 && frame[13] == 0x06 && frame[21] == 2 &&
                memcmp(frame + 28, (const void*)config.gateway, 4) == 0) {
                memcpy(gatewayMac, frame + 22, 6);
                return 1;
            }
        }
    }
    return 0;
}

static int ping(uint16_t sequence)
{
    const unsigned icmpLength = 8 + 56;
    const unsigned n = ipv4(out, config.gateway, 1, icmpLength);
    uint8_t* icmp = out + 34;
    memset(icmp, 0, icmpLength);
    icmp[0] = 8;
    icmp[4] = 0x4b, icmp[5] = 0x54;
    icmp[6] = (uint8_t)(sequence >> 8), icmp[7] = (uint8_t)sequence;
    const uint16_t s = fold(sum16(icmp, icmpLength, 0));
    icmp[2] = (uint8_t)(s >> 8), icmp[3] = (uint8_t)s;
    send_wait(out, n);
    for (unsigned long polls = 0; polls < 20000000UL; ++polls) {
        const unsigned got = nic_receive(frame, sizeof frame);
        if (got && !arpAnswered(frame, got) && isFor(frame, got, 1) && frame[34] == 0 && frame[40] == icmp[6] &&
            frame[41] == icmp[7])
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- TCP

#define MSS 1460
#define FIN 0x01
#define SYN 0x02
#define RST 0x04
#define PSH 0x08
#define ACK 0x10

static uint32_t sndUna, sndNxt, rcvNxt, peerWindow = MSS;
static const uint16_t ownPort = 40123;

// The bytes of a stream: the same 1460-byte block over and over, so that a full segment's
// checksum is worked out once and the guest's own per-byte work stays small.
static uint8_t pattern(uint32_t i) { return (uint8_t)((i % MSS) * 13 + 7); }
static uint8_t block[MSS];
static uint32_t blockSum;

// One segment between our port `own` and the server's `peer`; dataSum: the data's
// ones'-complement sum when known, else ~0u.
static void segmentSend(uint16_t own, uint16_t peer, uint32_t ack, uint8_t flags, uint32_t sequence,
                        const uint8_t* data, unsigned length, uint32_t dataSum)
{
    const unsigned options = (flags & SYN) ? 4 : 0;
    const unsigned n = ipv4(out, config.server, 6, 20 + options + length);
    uint8_t* t = out + 34;
    t[0] = (uint8_t)(own >> 8), t[1] = (uint8_t)own;
    t[2] = (uint8_t)(peer >> 8), t[3] = (uint8_t)peer;
    for (int i = 0; i < 4; ++i)
        t[4 + i] = (uint8_t)(sequence >> (24 - 8 * i)), t[8 + i] = (uint8_t)(ack >> (24 - 8 * i));
    t[12] = (uint8_t)((5 + options / 4) << 4);
    t[13] = flags;
    t[14] = 0xFF, t[15] = 0xFF;
    t[16] = t[17] = t[18] = t[19] = 0;
    if (options)
        t[20] = 2, t[21] = 4, t[22] = MSS >> 8, t[23] = MSS & 0xFF;
    uint8_t* payload = t + 20 + options;
    if (length)
        memcpy(payload, data, length);
    const unsigned tcpLength = 20 + options + length;
    uint32_t s = sum16(out + 26, 8, 0) + 6 + tcpLength;
    s = sum16(t, 20 + options, s);
    s += dataSum != ~0u ? dataSum : sum16(payload, length, 0);
    const uint16_t c = fold(s);
    t[16] = (uint8_t)(c >> 8), t[17] = (uint8_t)c;
    send_wait(out, n);
}

static void tcpSend(uint8_t flags, uint32_t sequence, const uint8_t* data, unsigned length, uint32_t dataSum)
{
    segmentSend(ownPort, (uint16_t)config.port, rcvNxt, flags, sequence, data, length, dataSum);
}

// The next TCP segment for our port: flags, its sequence and acknowledgement numbers, window and
// data; 0 when none came within the polls.
static uint16_t segmentFrom, segmentTo;  // the ports of the segment tcpReceive took last

static int tcpReceive(uint8_t* flags, uint32_t* sequence, uint32_t* ack, const uint8_t** data, unsigned* length,
                      unsigned long polls)
{
    for (unsigned long p = 0; p < polls; ++p) {
        const unsigned n = nic_receive(frame, sizeof frame);
        if (!n || arpAnswered(frame, n) || !isFor(frame, n, 6))
            continue;
        const uint8_t* ip = frame + 14;
        const unsigned ipLength = (unsigned)(ip[2] << 8 | ip[3]), header = (ip[0] & 15) * 4;
        const uint8_t* t = ip + header;
        segmentFrom = (uint16_t)(t[0] << 8 | t[1]);
        segmentTo = (uint16_t)(t[2] << 8 | t[3]);
        if (config.task != 'M' && config.task != 'S' && segmentTo != ownPort)
            continue;
        *flags = t[13];
        *sequence = (uint32_t)t[4] << 24 | t[5] << 16 | t[6] << 8 | t[7];
        *ack = (uint32_t)t[8] << 24 | t[9] << 16 | t[10] << 8 | t[11];
        peerWindow = (uint32_t)(t[14] << 8 | t[15]);
        const unsigned offset = (t[12] >> 4) * 4;
        *data = t + offset;
        *length = ipLength - header - offset;
        return 1;
    }
    return 0;
}

static int connect(void)
{
    sndUna = sndNxt = 0x4b540000u;
    for (int attempt = 0; attempt < 10; ++attempt) {
        tcpSend(SYN, sndNxt, 0, 0, 0);
        uint8_t flags;
        uint32_t seq, ack;
        const uint8_t* data;
        unsigned length;
        while (tcpReceive(&flags, &seq, &ack, &data, &length, 4000000UL)) {
            if ((flags & (SYN | ACK)) == (SYN | ACK) && ack == sndNxt + 1) {
                sndUna = sndNxt = ack;
                rcvNxt = seq + 1;
                tcpSend(ACK, sndNxt, 0, 0, 0);
                return 1;
            }
        }
    }
    return 0;
}

static int download(uint32_t bytes)
{
    const uint8_t command = 'D';
    tcpSend(ACK | PSH, sndNxt, &command, 1, ~0u);
    sndNxt += 1;
    // As a TCP receiver acknowledges: every second segment (whatever its size: a sender's may
    // be short of the MSS), and what came so far once nothing more comes for a while (a delayed
    // acknowledgement's timer, here in polls), since the sender may be waiting for it.
    uint32_t got = 0, bad = 0, unacked = 0; // unacked: segments
    for (unsigned long quiet = 0;;) {
        uint8_t flags;
        uint32_t seq, ack;
        const uint8_t* data;
        unsigned length;
        if (!tcpReceive(&flags, &seq, &ack, &data, &length, 400000UL)) {
            if (unacked) {
                tcpSend(ACK, sndNxt, 0, 0, 0);
                unacked = 0;
            } else if (++quiet == 1000) {
                break;
            }
            continue;
        }
        quiet = 0;
        if (flags & RST)
            break;
        if (seq != rcvNxt) {
            tcpSend(ACK, sndNxt, 0, 0, 0); // out of order: at once
            continue;
        }
        for (unsigned i = (1024 - got % 1024) % 1024; i < length; i += 1024)
            bad += data[i] != pattern(got + i); // a sample: the server's bytes, not the guest's speed, is measured
        got += length;
        rcvNxt += length;
        unacked += length != 0;
        if (flags & FIN) {
            rcvNxt += 1;
            tcpSend(ACK | FIN, sndNxt, 0, 0, 0);
            break;
        }
        if (unacked >= 2 || (flags & PSH)) {
            tcpSend(ACK, sndNxt, 0, 0, 0);
            unacked = 0;
        }
    }
    printf("download %u bytes %s\n", (unsigned)got, got == bytes && bad == 0 ? "good" : "bad");
    return got == bytes && bad == 0;
}

static int upload(uint32_t bytes)
{
    const uint8_t command = 'U';
    tcpSend(ACK | PSH, sndNxt, &command, 1, ~0u);
    sndNxt += 1;
    const uint32_t start = sndNxt;
    unsigned duplicates = 0;
    int finSent = 0;
    for (unsigned long idle = 0; idle < 200;) {
        const uint32_t done = sndNxt - start;
        const uint32_t inFlight = sndNxt - sndUna;
        const uint32_t window = peerWindow < 65535 ? peerWindow : 65535;
        if (done < bytes && inFlight + MSS <= window) {
            const unsigned at = done % MSS;
            const unsigned length = bytes - done < MSS - at ? bytes - done : MSS - at;
            tcpSend(ACK | (done + length == bytes ? PSH : 0), sndNxt, block + at, length,
                    length == MSS ? blockSum : ~0u);
            sndNxt += length;
            continue;
        }
        if (done == bytes && sndUna == sndNxt && !finSent) {
            tcpSend(ACK | FIN, sndNxt, 0, 0, 0);
            sndNxt += 1;
            finSent = 1;
        }
        uint8_t flags;
        uint32_t seq, ack;
        const uint8_t* data;
        unsigned length;
        if (!tcpReceive(&flags, &seq, &ack, &data, &length, 4000000UL)) {
            // Nothing for a while: send again from the first unacknowledged byte.
            ++idle;
            sndNxt = sndUna;
            finSent = 0;
            continue;
        }
        idle = 0;
        if (flags & RST)
            break;
        if ((int32_t)(ack - sndUna) > 0) {
            sndUna = ack;
            duplicates = 0;
        } else if (length == 0 && sndNxt != sndUna && ++duplicates == 3) {
            sndNxt = sndUna; // three duplicates: the first unacknowledged segment was lost
            finSent = 0;
        }
        if (length && seq == rcvNxt)
            rcvNxt += length;
        if ((flags & FIN) && finSent && sndUna == sndNxt) {
            rcvNxt = seq + length + 1;
            tcpSend(ACK, sndNxt, 0, 0, 0);
            printf("upload %u bytes good\n", (unsigned)bytes);
            return 1;
        }
    }
    printf("upload %u bytes bad\n", (unsigned)(sndUna - start));
    return 0;
}

// ---------------------------------------------------------------- a burst of datagrams

// 'B': `count` datagrams from our port 40124, each `bytes` long (at least 4) and numbered in its
// first four bytes, as fast as the card takes them; then "end" (again while nothing comes back),
// to which the server answers with the number of datagrams it got, in four bytes. The end waits
// for that answer, so a datagram still on its way counts as one that arrived only once it has.
#define BURST_PORT 40124

static void datagramSend(const uint8_t* data, unsigned length)
{
    const unsigned n = ipv4(out, config.server, 17, 8 + length);
    uint8_t* u = out + 34;
    u[0] = BURST_PORT >> 8, u[1] = BURST_PORT & 255;
    u[2] = (uint8_t)(config.port >> 8), u[3] = (uint8_t)config.port;
    u[4] = (uint8_t)((8 + length) >> 8), u[5] = (uint8_t)(8 + length);
    u[6] = u[7] = 0;  // no checksum
    memcpy(u + 8, data, length);
    send_wait(out, n);
}

static int burst(uint32_t count, uint32_t bytes)
{
    static uint8_t payload[1472];
    if (bytes < 4 || bytes > sizeof payload) {
        printf("burst of %u-byte datagrams: 4 to %u bytes\n", (unsigned)bytes, (unsigned)sizeof payload);
        return 0;
    }
    for (unsigned i = 0; i < bytes; ++i)
        payload[i] = (uint8_t)(i * 7 + 3);
    for (uint32_t i = 0; i < count; ++i) {
        payload[0] = (uint8_t)(i >> 24), payload[1] = (uint8_t)(i >> 16);
        payload[2] = (uint8_t)(i >> 8), payload[3] = (uint8_t)i;
        datagramSend(payload, bytes);
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        datagramSend((const uint8_t*)"end", 3);
        for (unsigned long polls = 0; polls < 4000000UL; ++polls) {
            const unsigned got = nic_receive(frame, sizeof frame);
            if (got < 46 || arpAnswered(frame, got) || !isFor(frame, got, 17) || frame[36] != BURST_PORT >> 8 ||
                frame[37] != (BURST_PORT & 255))
                continue;
            const uint32_t arrived = (uint32_t)frame[42] << 24 | (uint32_t)frame[43] << 16 | frame[44] << 8 | frame[45];
            printf("burst %u datagrams of %u bytes arrived %u\n", (unsigned)count, (unsigned)bytes, (unsigned)arrived);
            return arrived == count;
        }
    }
    printf("burst %u datagrams of %u bytes: no answer to the end\n", (unsigned)count, (unsigned)bytes);
    return 0;
}

// ---------------------------------------------------------------- many connections at once

// 'M': `count` connections (at most MAX_CONNS) open at once from ports of their own to the server
// (and one in nine to the port after it, where nothing listens: refused). Each sends a 13-byte
// header (kind, seed, the bytes it sends, the bytes it wants) and its bytes, while the server
// sends the bytes wanted, every one checked at both ends, and ends as its kind says (see `kinds`).
// 'S': a server on `port` for the connections a host opens through a forward: each request, a seed
// and a length, gets that many bytes of the seed's stream; ends once `count` connections have
// closed. The streams: PERIOD bytes over and over, from a place the seed chooses.
#define MAX_CONNS 64
#define PERIOD 65521u
#define HEADER_BYTES 13
#define WINDOW_CAP (8 * MSS)
#define RETRY_PASSES 50000UL
static uint8_t streamBytes[PERIOD];
enum { FREE, SYN_SENT, SYN_RECEIVED, OPEN, DONE };
// X: both ways, the server closes first; G: the guest closes once it has all; h: the guest
// half-closes after sending, the server sends only then; B: both close as soon as they have sent;
// R: the server resets once it has sent; r: the guest resets once done; Z: the server reads nothing for
// two seconds (a full window); C: a closed port; F: the server sends, closes and so resets what
// the guest, which sends only after the server's FIN, sends it.
static const char kinds[] = "XGhBRrZCF";

struct conn {
    uint8_t state, kind, finSent, finGot, reset, ackPending;
    uint16_t own, peer, dups;
    uint32_t seed, up, down, got, bad;
    uint32_t isn, sndUna, sndNxt, sndMax, rcvNxt, window, unacked;
    unsigned long idle;
    uint32_t respSeed, respStart, sendLimit;  // 'S': the response being sent, from its offset
    uint8_t request[8], requestCount;
};
static struct conn conns[MAX_CONNS];

static uint32_t streamStart(uint32_t seed) { return (uint32_t)(((uint64_t)seed * 4099u) % PERIOD); }
static uint32_t put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
    return v;
}

static uint32_t sentOffset(const struct conn* c) { return c->sndNxt - c->isn - 1; }
// The offset past the connection's last byte to send (its FIN's sequence is isn + 1 + this).
static uint32_t sendEnd(const struct conn* c) { return config.task == 'S' ? c->sendLimit : HEADER_BYTES + c->up; }
static int wantsFin(const struct conn* c)
{
    if (config.task == 'S')
        return c->finGot;
    switch (c->kind) {
    case 'X': case 'Z': return c->finGot;
    case 'G': return c->got == c->down;
    case 'h': case 'B': return 1;
    default: return 0;
    }
}

// Sends the next piece of the connection's bytes, or its FIN, as far as the window allows.
static void sendMore(struct conn* c)
{
    const uint32_t offset = sentOffset(c), limit = sendEnd(c);
    const uint32_t window = c->window < WINDOW_CAP ? c->window : WINDOW_CAP;
    if (c->kind == 'F' && offset >= HEADER_BYTES && !c->finGot)
        return;
    if (offset < limit && c->sndNxt - c->sndUna + MSS <= window) {
        uint8_t header[HEADER_BYTES];
        const uint8_t* data;
        unsigned length;
        if (config.task == 'M' && offset < HEADER_BYTES) {
            header[0] = (uint8_t)c->kind;
            put32(header + 1, c->seed), put32(header + 5, c->up), put32(header + 9, c->down);
            data = header + offset;
            length = HEADER_BYTES - offset;
        } else {
            const uint32_t at = config.task == 'S' ? offset - c->respStart : offset - HEADER_BYTES;
            const uint32_t start = (streamStart(config.task == 'S' ? c->respSeed : c->seed) + at) % PERIOD;
            data = streamBytes + start;
            length = limit - offset < MSS ? limit - offset : MSS;
            if (length > PERIOD - start)
                length = PERIOD - start;
        }
        segmentSend(c->own, c->peer, c->rcvNxt, ACK | (offset + length == limit ? PSH : 0), c->sndNxt, data, length,
                    ~0u);
        c->sndNxt += length;
        c->ackPending = 0;
    } else if (offset == limit && !c->finSent && wantsFin(c)) {
        segmentSend(c->own, c->peer, c->rcvNxt, ACK | FIN, c->sndNxt, 0, 0, 0);
        c->sndNxt += 1;
        c->finSent = 1;
        c->ackPending = 0;
    }
    if ((int32_t)(c->sndNxt - c->sndMax) > 0)
        c->sndMax = c->sndNxt;
}

static void goBack(struct conn* c)
{
    c->sndNxt = c->sndUna;
    if (c->finSent && (int32_t)(c->sndUna - (c->isn + 1 + sendEnd(c))) <= 0)
        c->finSent = 0;
}

// The guest's verdict on a connection that has ended (or not).
static int connGood(const struct conn* c)
{
    const uint32_t all = c->isn + 1 + HEADER_BYTES + c->up;
    const int delivered = c->got == c->down && !c->bad && (int32_t)(c->sndUna - all) >= 0;
    switch (c->kind) {
    case 'C': return c->reset;
    case 'F': return c->reset && !c->bad && c->got == c->down;
    case 'R': return c->state == DONE && c->reset && !c->bad;  // a reset drops what the server had not sent
    case 'r': return c->state == DONE && !c->reset && delivered;
    default: return c->state == DONE && !c->reset && delivered && c->finGot;
    }
}

static void takeData(struct conn* c, const uint8_t* data, unsigned length)
{
    if (config.task == 'M') {
        uint32_t at = (streamStart(c->seed + 1) + c->got) % PERIOD;
        for (unsigned i = 0; i < length; ++i) {
            c->bad += data[i] != streamBytes[at];
            if (++at == PERIOD)
                at = 0;
        }
        c->got += length;
        return;
    }
    for (unsigned i = 0; i < length; ++i) {
        c->request[c->requestCount++] = data[i];
        if (c->requestCount == 8) {
            c->requestCount = 0;
            c->respSeed = (uint32_t)c->request[0] << 24 | c->request[1] << 16 | c->request[2] << 8 | c->request[3];
            c->respStart = c->sendLimit;
            c->sendLimit += (uint32_t)c->request[4] << 24 | c->request[5] << 16 | c->request[6] << 8 | c->request[7];
        }
    }
}

// A segment as tcpReceive gives it, the ports in segmentFrom and segmentTo.
struct segment {
    uint8_t flags;
    uint32_t seq, ack;
    const uint8_t* data;
    unsigned length;
};

// One poll of the network card; stalled counts the polls in a row that brought nothing.
static int pollSegment(struct segment* s, unsigned long* stalled)
{
    const int got = tcpReceive(&s->flags, &s->seq, &s->ack, &s->data, &s->length, 1);
    *stalled = got ? 0 : *stalled + 1;
    return got;
}

static void segmentArrived(struct conn* c, const struct segment* s)
{
    const uint8_t flags = s->flags;
    const uint32_t seq = s->seq, ack = s->ack;
    const uint8_t* data = s->data;
    const unsigned length = s->length;
    if (flags & RST) {
        // As a stack checks it: in the handshake by what it acknowledges, then only at the very
        // sequence expected.
        if (c->state == SYN_SENT ? !(flags & ACK) || ack != c->isn + 1 : seq != c->rcvNxt)
            return;
        if (c->state == SYN_RECEIVED || (config.task == 'S' && c->state == OPEN)) {
            c->state = FREE;  // 'S': the slot serves again
            return;
        }
        c->reset = 1;
        c->state = DONE;
        return;
    }
    if (c->state == SYN_SENT) {
        if ((flags & (SYN | ACK)) == (SYN | ACK) && ack == c->isn + 1) {
            c->rcvNxt = seq + 1;
            c->sndUna = c->sndNxt = c->sndMax = ack;
            c->state = OPEN;
            segmentSend(c->own, c->peer, c->rcvNxt, ACK, c->sndNxt, 0, 0, 0);
        }
        return;
    }
    if (c->state == SYN_RECEIVED) {
        if ((flags & SYN) && seq + 1 == c->rcvNxt) {
            segmentSend(c->own, c->peer, c->rcvNxt, SYN | ACK, c->isn, 0, 0, 0);  // its SYN again
            return;
        }
        if (!(flags & ACK) || ack != c->isn + 1)
            return;
        c->sndUna = c->sndNxt = c->sndMax = ack;
        c->state = OPEN;
    }
    if (c->state != OPEN)
        return;
    const uint32_t window = (uint32_t)(frame[14 + (frame[14] & 15) * 4 + 14] << 8 | frame[14 + (frame[14] & 15) * 4 + 15]);
    if (flags & ACK) {
        const uint32_t d = ack - c->sndUna;
        if (d > 0 && d <= c->sndMax - c->sndUna) {
            c->sndUna = ack;
            if ((int32_t)(c->sndNxt - ack) < 0)
                c->sndNxt = ack;
            // An acknowledgement of the FIN says it was sent, also where going back took it back
            // since: the peer got it, and it is not sent again.
            if (ack == c->isn + 1 + sendEnd(c) + 1)
                c->finSent = 1;
            c->idle = 0;
            c->dups = 0;
        } else if (d == 0 && length == 0 && !(flags & (SYN | FIN)) && window == c->window &&
                   c->sndMax != c->sndUna && ++c->dups == 3) {
            // A duplicate as a stack counts one: no data, no SYN or FIN (the peer's FIN again,
            // while its acknowledgement is on the way, is none) and the same window.
            goBack(c);
        }
    }
    c->window = window;
    if (length) {
        if (seq == c->rcvNxt && !c->finGot) {
            takeData(c, data, length);
            c->rcvNxt += length;
            c->unacked += length;
            c->ackPending = 1;
            if (c->unacked >= 2 * MSS || (flags & PSH)) {
                segmentSend(c->own, c->peer, c->rcvNxt, ACK, c->sndNxt, 0, 0, 0);
                c->unacked = 0;
                c->ackPending = 0;
            }
        } else {
            segmentSend(c->own, c->peer, c->rcvNxt, ACK, c->sndNxt, 0, 0, 0);  // out of order: at once
        }
    }
    if ((flags & FIN) && seq + length == c->rcvNxt && !c->finGot) {
        c->rcvNxt += 1;
        c->finGot = 1;
        segmentSend(c->own, c->peer, c->rcvNxt, ACK, c->sndNxt, 0, 0, 0);
    } else if ((flags & FIN) && c->finGot) {
        segmentSend(c->own, c->peer, c->rcvNxt, ACK, c->sndNxt, 0, 0, 0);  // its FIN again
    }
}

// One connection's turn: the next segment, a retry when nothing came back for a while, the end.
static void service(struct conn* c, int quiet)
{
    if (c->state == SYN_SENT || c->state == SYN_RECEIVED) {
        if (++c->idle > 8 * RETRY_PASSES) {
            c->idle = 0;
            segmentSend(c->own, c->peer, c->rcvNxt, c->state == SYN_SENT ? SYN : SYN | ACK, c->isn, 0, 0, 0);
        }
        return;
    }
    if (c->state != OPEN)
        return;
    sendMore(c);
    if (quiet && c->ackPending) {
        segmentSend(c->own, c->peer, c->rcvNxt, ACK, c->sndNxt, 0, 0, 0);
        c->ackPending = 0;
        c->unacked = 0;
    }
    if (c->sndMax != c->sndUna && ++c->idle > RETRY_PASSES) {
        c->idle = 0;
        goBack(c);
    }
    const uint32_t limit = c->isn + 1 + sendEnd(c);
    const int allAcked = c->sndUna == limit + (c->finSent ? 1 : 0) && c->sndNxt == c->sndUna;
    if (config.task == 'S') {
        if (c->finGot && c->finSent && allAcked)
            c->state = FREE;
    } else if (c->kind == 'r') {
        if (allAcked && c->got == c->down) {
            segmentSend(c->own, c->peer, 0, RST, c->sndNxt, 0, 0, 0);
            c->state = DONE;
        }
    } else if (c->finGot && c->finSent && allAcked) {
        c->state = DONE;
    }
}

static uint32_t nextRandom(uint32_t* x)
{
    *x ^= *x << 13, *x ^= *x >> 17, *x ^= *x << 5;
    return *x;
}

static int manyConnections(void)
{
    const unsigned n = config.count < MAX_CONNS ? config.count : MAX_CONNS;
    uint32_t r = config.bytes | 1;
    const unsigned classes = config.pad[0] >= 4 && config.pad[0] <= 22 ? config.pad[0] : 22;
    for (unsigned i = 0; i < n; ++i) {
        struct conn* c = &conns[i];
        memset(c, 0, sizeof *c);
        c->kind = (uint8_t)kinds[i % (sizeof kinds - 1)];
        c->own = (uint16_t)(42000 + i);
        c->peer = (uint16_t)(c->kind == 'C' ? config.port + 1 : config.port);
        c->seed = config.bytes + i * 2;
        // From one byte to 2 MiB, as many of each size class as of another.
        c->up = 1 + nextRandom(&r) % (1u << (nextRandom(&r) % classes));
        c->down = 1 + nextRandom(&r) % (1u << (nextRandom(&r) % classes));
        if (c->kind == 'Z' || c->kind == 'F')
            c->up = 1u << (classes - 2);
        c->isn = 0x4b540000u + i * 0x01000000u;
        c->sndUna = c->sndNxt = c->sndMax = c->isn;
        c->window = MSS;
        c->state = SYN_SENT;
        segmentSend(c->own, c->peer, 0, SYN, c->isn, 0, 0, 0);
    }
    unsigned long stalled = 0;
    for (;;) {
        unsigned open = 0;
        for (unsigned i = 0; i < n; ++i)
            open += conns[i].state != DONE;
        if (!open || stalled > 60 * RETRY_PASSES)
            break;
        struct segment s;
        const int got = pollSegment(&s, &stalled);
        if (got)
            for (unsigned i = 0; i < n; ++i)
                if (conns[i].own == segmentTo && conns[i].peer == segmentFrom) {
                    segmentArrived(&conns[i], &s);
                    break;
                }
        for (unsigned i = 0; i < n; ++i)
            service(&conns[i], !got);
    }
    unsigned good = 0;
    uint64_t moved = 0;
    for (unsigned i = 0; i < n; ++i) {
        const struct conn* c = &conns[i];
        good += connGood(c);
        moved += c->kind == 'C' ? 0 : (uint64_t)c->up + c->got;
        if (!connGood(c))
            printf("connection %u kind %c up %u down %u got %u bad %u state %u reset %u fin %u/%u acked %u\n", i,
                   c->kind, (unsigned)c->up, (unsigned)c->down, (unsigned)c->got, (unsigned)c->bad, c->state,
                   c->reset, c->finSent, c->finGot, (unsigned)(c->sndUna - c->isn - 1));
    }
    printf("connections %u good %u bytes %llu\n", n, good, (unsigned long long)moved);
    return good == n;
}

static int serveForward(void)
{
    unsigned served = 0, resets = 0;
    for (unsigned long stalled = 0; served < config.count && stalled < 200 * RETRY_PASSES;) {
        struct segment s;
        const int got = pollSegment(&s, &stalled);
        if (got && segmentTo == config.port) {
            struct conn* c = 0;
            for (unsigned i = 0; i < MAX_CONNS && !c; ++i)
                if (conns[i].state != FREE && conns[i].peer == segmentFrom)
                    c = &conns[i];
            if (!c && (s.flags & (SYN | ACK | RST)) == SYN) {
                for (unsigned i = 0; i < MAX_CONNS && !c; ++i)
                    if (conns[i].state == FREE)
                        c = &conns[i];
                if (c) {  // a new connection; with every slot taken, the SYN comes again
                    const uint32_t isn = 0x5a000000u + (uint32_t)(c - conns) * 0x01000000u + served * 0x1000u;
                    memset(c, 0, sizeof *c);
                    c->own = (uint16_t)config.port, c->peer = segmentFrom;
                    c->isn = c->sndUna = c->sndNxt = c->sndMax = isn;
                    c->rcvNxt = s.seq + 1;
                    c->window = MSS;
                    c->state = SYN_RECEIVED;
                    segmentSend(c->own, c->peer, c->rcvNxt, SYN | ACK, isn, 0, 0, 0);
                }
            } else if (c) {
                const uint8_t before = c->state;
                segmentArrived(c, &s);
                resets += before != FREE && c->state == FREE && (s.flags & RST);
            }
        }
        for (unsigned i = 0; i < MAX_CONNS; ++i) {
            const uint8_t before = conns[i].state;
            service(&conns[i], !got);
            served += before == OPEN && conns[i].state == FREE;
        }
    }
    printf("served %u reset %u\n", served, resets);
    return served >= config.count && resets == 0;
}

int main(void)
{
#ifndef BOARD_VIRT
    uart_enable();
#endif
    for (unsigned i = 0; i < MSS; ++i)
        block[i] = pattern(i);
    blockSum = sum16(block, MSS, 0);
#ifndef BOARD_VIRT
    if (config.pad[1]) {
        printf("waiting for a key\n");
        while (read32(UART0 + UART_FR) & (1u << 4))  // receive FIFO empty
            ;
        (void)read32(UART0 + UART_DR);
    }
#endif
    if (!nic_start()) {
        printf("no network device\n");
        return 1;
    }
    if (!resolveGateway()) {
        printf("no ARP reply from the gateway\n");
        return 1;
    }
    if (config.task == 'P') {
        uint32_t answered = 0;
        for (uint32_t i = 0; i < config.count; ++i)
            answered += ping((uint16_t)i);
        printf("pings %u answered %u\n", (unsigned)config.count, (unsigned)answered);
        return answered == config.count ? 0 : 1;
    }
    if (config.task == 'B')
        return burst(config.count, config.bytes) ? 0 : 1;
    if (config.task == 'M' || config.task == 'S') {
        for (uint32_t k = 0; k < PERIOD; ++k)
            streamBytes[k] = (uint8_t)(k * 73 + (k >> 7) * 11 + ((k * k) >> 9));
        return (config.task == 'M' ? manyConnections() : serveForward()) ? 0 : 1;
    }
    if (!connect()) {
        printf("no connection\n");
        return 1;
    }
    return (config.task == 'D' ? download(config.bytes) : upload(config.bytes)) ? 0 : 1;
}
