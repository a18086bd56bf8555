// UDP through the user-mode network into the board's 91C111 controller: the program (172.20.51.15)
// resolves the gateway, sends "hello" to the server whose port the test writes into `config` (on
// the host's 127.0.0.1), and then echoes every datagram that comes back on that flow to its
// sender, until one that reads "end"; it prints on UART0 how many it echoed and how often the
// controller told of a receive overrun. Datagrams that come faster than it echoes wait.
// With a `burst` count the program is the one that sends: that many datagrams of 64 bytes back
// to back (each numbered by its first two bytes), then "end"; it counts the distinct numbers the
// server sends back until "end" returns and prints that count.
#include "smsc.h"

#include <string.h>

volatile struct {
    char marker[8];
    uint16_t port, burst;
} config = {{'U', 'D', 'P', 'P', 'O', 'R', 'T', '='}, 0, 0};

static const uint8_t myIp[4] = {172, 20, 51, 15};
static const uint8_t gatewayIp[4] = {172, 20, 51, 254};
static const uint8_t server[4] = {127, 0, 0, 1};
static uint8_t mac[6], gatewayMac[6], frame[1536];

// A datagram from our port 40000 to the server's port, with its checksum left 0.
static unsigned datagram(const uint8_t* payload, unsigned length)
{
    ipv4_header(frame, mac, myIp, gatewayMac, server, 17, 8 + length);
    uint8_t* udp = frame + 34;
    udp_header(udp, 40000, config.port, length);
    memmove(udp + 8, payload, length);
    return 42 + length;
}

static uint8_t seen[65536 / 8], payload[64];

// A datagram from the server on our flow: 1 for one numbered (its number marked), 2 for "end".
static int burstReply(unsigned n)
{
    if (n < 42 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 17 || frame[36] != 0x9c ||
        frame[37] != 0x40)
        return 0;
    const unsigned length = (unsigned)(frame[38] << 8 | frame[39]) - 8;
    if (length == 3 && memcmp(frame + 42, "end", 3) == 0)
        return 2;
    if (length < 2)
        return 0;
    const unsigned number = (unsigned)(frame[42] << 8 | frame[43]);
    seen[number / 8] |= (uint8_t)(1u << number % 8);
    return 1;
}

static int burst(unsigned count, unsigned* overruns)
{
    for (unsigned i = 0; i < count; ++i) {
        for (unsigned k = 0; k < sizeof payload; ++k)
            payload[k] = (uint8_t)(i + k);
        payload[0] = (uint8_t)(i >> 8), payload[1] = (uint8_t)i;
        while (!smsc_send(frame, datagram(payload, sizeof payload)))
            ;
        // What has come back meanwhile is taken, as a driver that sends and receives does.
        for (unsigned n; (n = smsc_receive(frame, sizeof frame, 1)) != 0;)
            burstReply(n);
        smsc_note_overrun(overruns);
    }
    while (!smsc_send(frame, datagram((const uint8_t*)"end", 3)))
        ;
    for (;;) {
        const unsigned n = smsc_receive(frame, sizeof frame, 400000000UL);
        smsc_note_overrun(overruns);
        if (n == 0 || burstReply(n) == 2)
            break;
    }
    unsigned back = 0;
    for (unsigned i = 0; i < sizeof seen * 8; ++i)
        back += (seen[i / 8] >> i % 8) & 1;
    printf("burst %u back %u overruns %u\n", count, back, *overruns);
    return 0;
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
    unsigned echoed = 0, overruns = 0;
    if (config.burst)
        return burst(config.burst, &overruns);
    smsc_send(frame, datagram((const uint8_t*)"hello", 5));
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
