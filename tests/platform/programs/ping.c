// Drives the board's 91C111 Ethernet controller as a bare-metal driver does: resolves the
// user-mode network's gateway with ARP, sends it an ICMP echo request and prints the reply's
// source and payload check on UART0. Exit code 0 on a good reply, 1 otherwise.
#include "smsc.h"

#include <string.h>

static const uint8_t myIp[4] = {172, 20, 51, 15};
static const uint8_t gatewayIp[4] = {172, 20, 51, 254};
static uint8_t myMac[6];

static int send(const uint8_t* frame, unsigned length) { return smsc_send(frame, length); }
static unsigned receive(uint8_t* frame, unsigned room) { return smsc_receive(frame, room, 4000000UL); }

int main(void)
{
    uart_enable();
    smsc_address(myMac);
    bank(0);
    w16(RCR, 0x0100); // receive on
    w16(TCR, 0x0001); // transmit on

    uint8_t f[1536];
    arp_request(f, myMac, myIp, gatewayIp);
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
    const unsigned icmpLength = 8 + 32;
    uint8_t request[1536];
    echo_request(request, myMac, myIp, gatewayMac, gatewayIp, 0x1234, 1);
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
        const int sums = ip_checksum(f + 14, 20) == 0 && ip_checksum(f + 34, icmpLength) == 0;
        printf("echo reply from %u.%u.%u.%u id %02x%02x seq %u payload %s checksums %s\n", f[26], f[27], f[28],
               f[29], f[38], f[39], f[41], payloadSame ? "same" : "different", sums ? "good" : "bad");
        return payloadSame && sums ? 0 : 1;
    }
    printf("no echo reply from the gateway\n");
    return 1;
}
