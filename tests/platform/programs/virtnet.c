// A bare-metal driver of the platform's virtio network device (0x9C150000) over the modern MMIO
// layout, with merged receive buffers of 128 bytes so that a larger frame spans several. On
// UART0 it prints the negotiated features and link state, resolves the user-mode network's
// gateway with ARP, pings it with 300 bytes of payload and sends a UDP datagram to a server on
// the host's 127.0.0.1 (the network lets the guest reach it), whose port (and, for a peer other
// than the user-mode network, address) the test writes into `config`.
#include "board.h"
#include "ether_frames.h"

#include <string.h>

#define NET 0x9c150000UL
#define QUEUE_NUM 16
#define RX_BUFFER 128
#define HEADER 12

#include "virtio.h"

// The test replaces the zero after the marker with the UDP server's port (little endian) and may
// replace the server's address that follows.
volatile struct {
    char marker[8];
    uint16_t port;
    uint8_t address[4];
} config = {{'U', 'D', 'P', 'P', 'O', 'R', 'T', '='}, 0, {127, 0, 0, 1}};

static struct queue rxq, txq;
static uint8_t rxBuffers[QUEUE_NUM][RX_BUFFER];
static uint8_t txBuffer[HEADER + 1536];
static uint8_t mac[6];
static const uint8_t myIp[4] = {172, 20, 51, 15};
static const uint8_t gatewayIp[4] = {172, 20, 51, 254};
static uint8_t gatewayMac[6];

static void postReceive(uint16_t id)
{
    rxq.desc[id] = (struct desc){(uintptr_t)rxBuffers[id], RX_BUFFER, 2, 0};
    virtio_post(&rxq, id);
}

static int start(void)
{
    write32(NET + 0x14, 0);
    const uint32_t wanted = read32(NET + 0x10) & ((1u << 5) | (1u << 15) | (1u << 16));
    if (read32(NET + 4) != 2 || !virtio_negotiate(NET, 1, wanted))
        return 0;
    printf("features: mac %u mrg_rxbuf %u status %u\n", (wanted >> 5) & 1, (wanted >> 15) & 1, (wanted >> 16) & 1);
    virtio_set_queue(NET, 0, &rxq);
    virtio_set_queue(NET, 1, &txq);
    for (uint16_t i = 0; i < QUEUE_NUM; ++i)
        postReceive(i);
    write32(NET + 0x70, 1 | 2 | 4 | 8);
    for (int i = 0; i < 6; ++i)
        mac[i] = *(volatile uint8_t*)(NET + 0x100 + i);
    printf("link %u\n", *(volatile uint16_t*)(NET + 0x106) & 1);
    return (read32(NET + 0x70) & 0x40) == 0;
}

static int transmit(const uint8_t* frame, unsigned length)
{
    memset(txBuffer, 0, HEADER);
    memcpy(txBuffer + HEADER, frame, length);
    txq.desc[0] = (struct desc){(uintptr_t)txBuffer, HEADER + length, 0, 0};
    virtio_post(&txq, 0);
    write32(NET + 0x50, 1);
    fence();
    if (*(volatile uint16_t*)&txq.used_idx == txq.used_seen)
        return 0;
    ++txq.used_seen;
    return 1;
}

static int nextUsed(uint32_t* id, uint32_t* len)
{
    for (unsigned long polls = 0; polls < 4000000UL; ++polls) {
        if (*(volatile uint16_t*)&rxq.used_idx != rxq.used_seen) {
            fence();
            const unsigned slot = rxq.used_seen % QUEUE_NUM;
            *id = rxq.used[2 * slot];
            *len = rxq.used[2 * slot + 1];
            ++rxq.used_seen;
            if (read32(NET + 0x60) & 1)
                write32(NET + 0x64, 1);
            return 1;
        }
        (void)read32(NET + 0x60);
    }
    return 0;
}

static unsigned lastBuffers;

// One received frame gathered from its buffers into frame; its length, or 0 after the polls run
// out. The buffers go back to the device.
static unsigned receive(uint8_t* frame, unsigned room)
{
    uint32_t id, len;
    if (!nextUsed(&id, &len) || id >= QUEUE_NUM || len < HEADER)
        return 0;
    const unsigned buffers = rxBuffers[id][10] | rxBuffers[id][11] << 8;
    lastBuffers = buffers;
    unsigned length = len - HEADER;
    if (length > room)
        return 0;
    memcpy(frame, rxBuffers[id] + HEADER, length);
    postReceive((uint16_t)id);
    for (unsigned b = 1; b < buffers; ++b) {
        if (!nextUsed(&id, &len) || id >= QUEUE_NUM || length + len > room)
            return 0;
        memcpy(frame + length, rxBuffers[id], len);
        length += len;
        postReceive((uint16_t)id);
    }
    return length;
}

int main(void)
{
    uart_enable();
    if (!start()) {
        printf("no network device: version %u id %u status %x\n", (unsigned)read32(NET + 4),
               (unsigned)read32(NET + 8), (unsigned)read32(NET + 0x70));
        return 1;
    }
    static uint8_t f[2048];
    if (!transmit(f, arp_request(f, mac, myIp, gatewayIp))) {
        printf("transmit not used\n");
        return 1;
    }
    int resolved = 0;
    for (int tries = 0; tries < 8 && !resolved; ++tries) {
        const unsigned n = receive(f, sizeof f);
        if (n == 0)
            break;
        if (n >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 2 && memcmp(f + 28, gatewayIp, 4) == 0 &&
            memcmp(f + 32, mac, 6) == 0) {
            memcpy(gatewayMac, f + 22, 6);
            resolved = 1;
        }
    }
    if (!resolved) {
        printf("no ARP reply from the gateway\n");
        return 1;
    }
    printf("gateway resolved\n");

    // Echo request with 300 bytes of payload: the reply needs three receive buffers.
    const unsigned icmpLength = 8 + 300;
    unsigned n = ipv4_header(f, mac, myIp, gatewayMac, gatewayIp, 1, icmpLength);
    uint8_t* icmp = f + 34;
    memset(icmp, 0, icmpLength);
    icmp[0] = 8;
    icmp[4] = 0x12, icmp[5] = 0x34;
    icmp[7] = 1;
    for (unsigned i = 0; i < 300; ++i)
        icmp[8 + i] = (uint8_t)(i * 7);
    uint16_t sum = ip_checksum(icmp, icmpLength);
    icmp[2] = (uint8_t)(sum >> 8), icmp[3] = (uint8_t)sum;
    static uint8_t request[2048];
    memcpy(request, f, n);
    transmit(request, n);
    int replied = 0;
    for (int tries = 0; tries < 8 && !replied; ++tries) {
        const unsigned got = receive(f, sizeof f);
        if (got == 0)
            break;
        if (got < 34 + icmpLength || f[12] != 0x08 || f[13] != 0x00 || f[23] != 1 || f[34] != 0)
            continue;
        const int same = memcmp(f + 42, request + 42, 300) == 0;
        const int sums = ip_checksum(f + 14, 20) == 0 && ip_checksum(f + 34, icmpLength) == 0;
        printf("echo reply from %u.%u.%u.%u in %u buffers payload %s checksums %s\n", f[26], f[27], f[28], f[29],
               lastBuffers, same ? "same" : "different", sums ? "good" : "bad");
        replied = same && sums;
    }
    if (!replied) {
        printf("no good echo reply\n");
        return 1;
    }

    // A datagram to the server on the host; it answers with the text reversed.
    const char* text = "frames through the virtio network device";
    const unsigned textLength = (unsigned)strlen(text);
    uint8_t server[4];
    for (int i = 0; i < 4; ++i)
        server[i] = config.address[i];
    n = ipv4_header(f, mac, myIp, gatewayMac, server, 17, 8 + textLength);
    uint8_t* udp = f + 34;
    udp_header(udp, 40000, config.port, textLength);
    memcpy(udp + 8, text, textLength);
    transmit(f, n);
    for (int tries = 0; tries < 8; ++tries) {
        const unsigned got = receive(f, sizeof f);
        if (got == 0)
            break;
        if (got < 42 || f[12] != 0x08 || f[13] != 0x00 || f[23] != 17 || f[36] != 0x9c || f[37] != 0x40)
            continue;
        const unsigned length = (unsigned)(f[38] << 8 | f[39]) - 8;
        printf("udp reply from %u.%u.%u.%u: %.*s\n", f[26], f[27], f[28], f[29], (int)length, (const char*)f + 42);
        return 0;
    }
    printf("no udp reply\n");
    return 1;
}
