// Echoes every frame of type 0x88B5 the 91C111 controller receives back to its sender, addresses
// swapped, until one whose first payload byte is 0xFF; then prints on UART0 how many it echoed
// and how often the controller told of a receive overrun. It starts by printing its address and
// the memory information register. Frames that come faster than it echoes wait.
#include "smsc.h"

#include <string.h>

static uint8_t frame[1536];

int main(void)
{
    uart_enable();
    uint8_t mac[6];
    smsc_start(mac, TCR_TXENA);
    const uint16_t mir = r16(MIR);
    printf("ready %02x:%02x:%02x:%02x:%02x:%02x mir %04x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], mir);
    unsigned echoed = 0, overruns = 0;
    for (;;) {
        const unsigned n = smsc_receive(frame, sizeof frame, 0);
        smsc_note_overrun(&overruns);
        if (n < 15 || frame[12] != 0x88 || frame[13] != 0xB5)
            continue; // the host's own chatter
        if (frame[14] == 0xFF)
            break;
        memcpy(frame, frame + 6, 6);
        memcpy(frame + 6, mac, 6);
        while (!smsc_send(frame, n))
            ;
        ++echoed;
    }
    printf("echoed %u overruns %u\n", echoed, overruns);
    return 0;
}
