// A driver of the board's 91C111 controller that takes received frames off the receive FIFO
// and keeps their packets (MMU command 3) while it goes on sending: echo requests to the
// user-mode network's gateway, one at a time, each reply kept, until one packet number of the
// 64 is left. The reply to one more request must then wait outside the controller, so that the
// next request still finds a packet; at the end the kept packets go back and every reply is
// read. Prints the counts on UART0; exit code 0 when all of that held.
#include "smsc.h"

#define NUMBERS 64
#define REPLY_POLLS 40000000UL  // generous: a reply comes within microseconds
#define SETTLE_POLLS 2000000UL  // long enough for a reply the controller would take

static const uint8_t myIp[4] = {172, 20, 51, 15};
static const uint8_t gatewayIp[4] = {172, 20, 51, 254};
static uint8_t myMac[6], gatewayMac[6];
static uint8_t frame[1536], request[128];

static unsigned echoRequest(uint16_t sequence)
{
    return echo_request(request, myMac, myIp, gatewayMac, gatewayIp, 0x4b46, sequence);
}

// The packet number of the next received frame, taken off the FIFO and kept; -1 when none came
// within the polls.
static int keepNext(unsigned long polls)
{
    bank(2);
    for (unsigned long p = 0; p < polls; ++p) {
        const uint16_t fifo = r16(FIFO);
        if (fifo & 0x8000)
            continue;
        w16(MMU_CMD, 3 << 5);
        return (fifo >> 8) & 0x3F;
    }
    return -1;
}

static int isEchoReply(const uint8_t* f, unsigned n)
{
    return n >= 42 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 1 && f[34] == 0 &&
           memcmp(f + 26, gatewayIp, 4) == 0;
}

int main(void)
{
    uart_enable();
    smsc_start(myMac, TCR_TXENA);

    arp_request(frame, myMac, myIp, gatewayIp);
    if (!smsc_send(frame, 60)) {
        printf("the controller gives no packet memory\n");
        return 1;
    }
    int resolved = 0;
    for (int tries = 0; tries < 8 && !resolved; ++tries) {
        const unsigned n = smsc_receive(frame, sizeof frame, REPLY_POLLS);
        if (n >= 42 && frame[12] == 0x08 && frame[13] == 0x06 && frame[21] == 2) {
            memcpy(gatewayMac, frame + 22, 6);
            resolved = 1;
        }
    }
    if (!resolved) {
        printf("no ARP reply from the gateway\n");
        return 1;
    }

    int kept[NUMBERS];
    unsigned keptCount = 0, requests = 0;
    for (; keptCount < NUMBERS - 1; ++requests) {
        if (!smsc_send(request, echoRequest((uint16_t)requests))) {
            printf("request %u found no packet with %u replies kept\n", requests, keptCount);
            return 1;
        }
        const int n = keepNext(REPLY_POLLS);
        if (n < 0) {
            printf("no reply to request %u with %u replies kept\n", requests, keptCount);
            return 1;
        }
        kept[keptCount++] = n;
    }
    // One number is left: this request takes it and gives it back once sent; its reply must not.
    int ok = smsc_send(request, echoRequest((uint16_t)requests));
    requests += ok;
    if (ok) {
        const int n = keepNext(SETTLE_POLLS);
        if (n >= 0)
            kept[keptCount++] = n;
        ok = smsc_send(request, echoRequest((uint16_t)requests));
        requests += ok;
    }
    const unsigned keptAtEnd = keptCount;
    bank(2);
    for (unsigned i = 0; i < keptCount; ++i) {
        w8(PNR, (uint8_t)kept[i]);
        w16(MMU_CMD, 5 << 5);
    }
    unsigned replies = keptCount;
    while (replies < requests) {
        const unsigned n = smsc_receive(frame, sizeof frame, REPLY_POLLS);
        if (n == 0)
            break;
        replies += isEchoReply(frame, n);
    }
    printf("requests %u kept %u replies %u%s\n", requests, keptAtEnd, replies,
           ok ? "" : ": the last request found no packet");
    return ok && keptAtEnd == NUMBERS - 1 && replies == requests ? 0 : 1;
}
