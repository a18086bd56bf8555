// UDP through the user-mode network into the board's 91C111 controller: the program (172.20.51.15)
// resolves the gateway, sends "hello" to the server whose port the test writes into `config` (on
// the host's 127.0.0.1), and then echoes every datagram that comes back on that flow to its
// sender, until one that reads "end"; it prints on UART0 how many it echoed and how often the
// controller told of a receive overrun. Datagrams that come faster than it echoes wait.
#include "smsc.h"

#include <string.h>

volatile struct {
    char marker[8];
    uint16_t port;
} config = {{'U', 'D', 'P', 'P', 'O', 'R', 'T', '='}, 0};

static const uint8_t myIp[4] = {172, 20, 51, 15};
static const uint8_t gatewayIp[4] = {172, 20, 51, 254};
static const uint8_t server[4] = {127, 0, 0, 1};
static uint8_t mac[6], gatewayMac[6], frame[1536];

// A datagram from our port 40000 to the server's port, with its checksum left 0.
static unsigned datagram(const uint8_t* payload, unsigned length)
{
    ipv4_header(frame, mac, myIp, gatewayMac, server, 17, 8 + length);
    uint8_t* udp = frame + 34;
    udp[0] = 0x9c, udp[1] = 0x40;
    udp[2] = (uint8_t)(config.port >> 8), udp[3] = (uint8_t)config.port;
    udp[4] = (uint8_t)((8 + length) >> 8), udp[5] = (uint8_t)(8 + length);
    udp[6] = udp[7] = 0;
    memmove(udp + 8, payload, length);
    return 42 + length;
}

int main(void)
{
    uart_enable();
    smsc_start(mac, TCR_TXENA);
    smsc_send(frame, arp_request(frame, mac, myIp, gatewayIp));
    for (;;) {
        const unsigned n = smsc_receive(frame, sizeof frame, 4000000UL);
        if (n == 0) {
            printf("no ARP reply from the gateway\n");
            return 1;
        }
        if (n >= 42 && frame[12] == 0x08 && frame[13] == 0x06 && frame[21] == 2) {
            memcpy(gatewayMac, frame + 22, 6);
            break;
        }
    }
    smsc_send(frame, datagram((const uint8_t*)"hello", 5));
    unsigned echoed = 0, overruns = 0;
    for (;;) {
        const unsigned n = smsc_receive(frame, sizeof frame, 0);
        smsc_note_overrun(&overruns);
        if (n < 42 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 17 || frame[36] != 0x9c ||
            frame[37] != 0x40)
            continue;
        const unsigned length = (unsigned)(frame[38] << 8 | frame[39]) - 8;
        if (length == 3 && memcmp(frame + 42, "end", 3) == 0)
            break;
        while (!smsc_send(frame, datagram(frame + 42, length)))
            ;
        ++echoed;
    }
    printf("echoed %u overruns %u\n", echoed, overruns);
    return 0;
}
