// The 91C111 controller's internal loopback as a driver's self-test uses it: with TCR EPH_LOOP on,
// each frame sent must come back into the receive FIFO, byte for byte, and reach nothing outside.
// Frames of 60, 61 and 1514 bytes; before the second the driver issues a "remove frame" command
// on the empty FIFO, which must change nothing. Prints one line per frame on UART0; exit code 0 when all came back.
#include "smsc.h"

#include <string.h>

static uint8_t out[1536], in[1536];

int main(void)
{
    uart_enable();
    uint8_t mac[6];
    smsc_start(mac, TCR_TXENA | TCR_EPH_LOOP);
    static const unsigned lengths[] = {60, 61, 1514};
    int failures = 0;
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned length = lengths[k];
        memcpy(out, mac, 6);
        memcpy(out + 6, mac, 6);
        out[12] = 0x88, out[13] = 0xB5;
        for (unsigned i = 14; i < length; ++i)
            out[i] = (uint8_t)(i * 7 + k);
        if (k == 1) {
            bank(2);
            w16(MMU_CMD, 3 << 5); // remove frame, on the empty receive FIFO
        }
        if (!smsc_send(out, length)) {
            printf("frame of %u bytes: no packet memory\n", length);
            return 1;
        }
        const unsigned n = smsc_receive(in, sizeof in, 2000000UL);
        const int same = n == length && memcmp(in, out, length) == 0;
        printf("frame of %u bytes: %s\n", length, n == 0 ? "never came back" : same ? "came back the same" : "came back different");
        failures += !same;
    }
    return failures ? 1 : 0;
}
