// Drives the board's 91C111 Ethernet controller as a bare-metal driver does: resolves the
// user-mode network's gateway with ARP, sends it an ICMP echo request and prints the reply's
// source and payload check on UART0. Exit code 0 on a good reply, 1 otherwise.
#include "board.h"

#include <string.h>

#define ETH 0x9A000000UL
#define BANK 0x0E
// Bank 0
#define TCR 0x00
#define RCR 0x04
// Bank 1
#define IA0 0x04
// Bank 2
#define MMU_CMD 0x00
#define PNR 0x02
#define FIFO 0x04
#define PTR 0x06
#define DATA 0x08
#define INT 0x0C

#define PTR_RCV 0x8000
#define PTR_AUTO 0x4000
#define PTR_READ 0x2000
#define ALLOC_INT 0x08

static const uint8_t myIp[4] = {172, 20, 51, 15};
static const uint8_t gatewayIp[4] = {172, 20, 51, 254};
static uint8_t myMac[6];

static inline void w16(uint32_t off, uint16_t v) { *(volatile uint16_t*)(ETH + off) = v; }
static inline uint16_t r16(uint32_t off) { return *(volatile uint16_t*)(ETH + off); }
static inline void w8(uint32_t off, uint8_t v) { *(volatile uint8_t*)(ETH + off) = v; }
static inline uint8_t r8(uint32_t off) { return *(volatile uint8_t*)(ETH + off); }
static void bank(int b) { w16(BANK, (uint16_t)b); }

// False when the controller gives no packet (a disabled controller reads all zeros).
static int send(const uint8_t* frame, unsigned length)
{
    bank(2);
    w16(MMU_CMD, 1 << 5); // allocate
    unsigned polls = 0;
    while (!(r8(INT) & ALLOC_INT))
        if (++polls == 1000)
            return 0;
    const uint8_t n = r8(PNR + 1);
    if (n & 0x80)
        return 0;
    w8(PNR, n);
    w16(PTR, PTR_AUTO);
    w16(DATA, 0);
    w16(DATA, (uint16_t)((length + 6) & ~1u));
    unsigned i = 0;
    for (; i + 1 < length; i += 2)
        w16(DATA, (uint16_t)(frame[i] | (frame[i + 1] << 8)));
    if (length & 1)
        w16(DATA, (uint16_t)(frame[i] | (0x60 << 8))); // last byte and ODD
    else
        w16(DATA, 0x40 << 8);
    w16(MMU_CMD, 6 << 5); // enqueue
    return 1;
}

// Waits for a received frame and copies it; its length, or 0 after the polls run out.
static unsigned receive(uint8_t* frame, unsigned room)
{
    bank(2);
    for (unsigned long polls = 0; polls < 4000000UL; ++polls) {
        if (r16(FIFO) & 0x8000)
            continue;
        w16(PTR, PTR_RCV | PTR_AUTO | PTR_READ);
        const uint16_t status = r16(DATA);
        unsigned length = (r16(DATA) & 0x7FF) - 6 + ((status & 0x1000) ? 1 : 0);
        if (length > room)
            length = room;
        for (unsigned i = 0; i < length; i += 2) {
            const uint16_t v = r16(DATA);
            frame[i] = (uint8_t)v;
            if (i + 1 < length)
                frame[i + 1] = (uint8_t)(v >> 8);
        }
        w16(MMU_CMD, 4 << 5); // remove and release
        return length;
    }
    return 0;
}

static uint16_t checksum(const uint8_t* p, unsigned n)
{
    uint32_t sum = 0;
    for (unsigned i = 0; i + 1 < n; i += 2)
        sum += (uint32_t)(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += (uint32_t)p[n - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

int main(void)
{
    uart_enable();
    bank(1);
    for (int i = 0; i < 3; ++i) {
        const uint16_t v = r16(IA0 + 2 * i);
        myMac[2 * i] = (uint8_t)v;
        myMac[2 * i + 1] = (uint8_t)(v >> 8);
    }
    bank(0);
    w16(RCR, 0x0100); // receive on
    w16(TCR, 0x0001); // transmit on

    uint8_t f[1536];
    memset(f, 0, 60);
    memset(f, 0xFF, 6);
    memcpy(f + 6, myMac, 6);
    f[12] = 0x08, f[13] = 0x06;
    const uint8_t arp[8] = {0, 1, 8, 0, 6, 4, 0, 1};
    memcpy(f + 14, arp, 8);
    memcpy(f + 22, myMac, 6);
    memcpy(f + 28, myIp, 4);
    memset(f + 32, 0, 6);
    memcpy(f + 38, gatewayIp, 4);
    if (!send(f, 60)) { // padded to the minimum frame
        printf("the controller gives no packet memory\n");
        return 1;
    }

    uint8_t gatewayMac[6];
    int resolved = 0;
    for (int tries = 0; tries < 8 && !resolved; ++tries) {
        const unsigned n = receive(f, sizeof f);
        if (n == 0)
            break;
        if (n >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 2 && memcmp(f + 28, gatewayIp, 4) == 0) {
            memcpy(gatewayMac, f + 22, 6);
            resolved = 1;
        }
    }
    if (!resolved) {
        printf("no ARP reply from the gateway\n");
        return 1;
    }
    printf("gateway %02x:%02x:%02x:%02x:%02x:%02x\n", gatewayMac[0], gatewayMac[1], gatewayMac[2], gatewayMac[3],
           gatewayMac[4], gatewayMac[5]);

    // Echo request with 32 bytes of payload.
    memcpy(f, gatewayMac, 6);
    memcpy(f + 6, myMac, 6);
    f[12] = 0x08, f[13] = 0x00;
    uint8_t* ip = f + 14;
    const unsigned icmpLength = 8 + 32;
    memset(ip, 0, 20);
    ip[0] = 0x45;
    ip[2] = (uint8_t)((20 + icmpLength) >> 8), ip[3] = (uint8_t)(20 + icmpLength);
    ip[8] = 64;
    ip[9] = 1;
    memcpy(ip + 12, myIp, 4);
    memcpy(ip + 16, gatewayIp, 4);
    const uint16_t ipSum = checksum(ip, 20);
    ip[10] = (uint8_t)(ipSum >> 8), ip[11] = (uint8_t)ipSum;
    uint8_t* icmp = ip + 20;
    memset(icmp, 0, icmpLength);
    icmp[0] = 8;
    icmp[4] = 0x12, icmp[5] = 0x34; // identifier
    icmp[7] = 1;                     // sequence
    for (unsigned i = 0; i < 32; ++i)
        icmp[8 + i] = (uint8_t)('a' + i % 26);
    const uint16_t icmpSum = checksum(icmp, icmpLength);
    icmp[2] = (uint8_t)(icmpSum >> 8), icmp[3] = (uint8_t)icmpSum;
    uint8_t request[1536];
    memcpy(request, f, 14 + 20 + icmpLength);
    if (!send(request, 14 + 20 + icmpLength)) {
        printf("the controller gives no packet memory\n");
        return 1;
    }

    for (int tries = 0; tries < 8; ++tries) {
        const unsigned n = receive(f, sizeof f);
        if (n == 0)
            break;
        if (n < 14 + 20 + 8 || f[12] != 0x08 || f[13] != 0x00 || f[23] != 1 || f[34] != 0)
            continue;
        const int payloadSame = memcmp(f + 42, request + 42, 32) == 0;
        const int sums = checksum(f + 14, 20) == 0 && checksum(f + 34, icmpLength) == 0;
        printf("echo reply from %u.%u.%u.%u id %02x%02x seq %u payload %s checksums %s\n", f[26], f[27], f[28],
               f[29], f[38], f[39], f[41], payloadSame ? "same" : "different", sums ? "good" : "bad");
        return payloadSame && sums ? 0 : 1;
    }
    printf("no echo reply from the gateway\n");
    return 1;
}
