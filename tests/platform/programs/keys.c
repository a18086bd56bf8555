// Reads the keyboard's scan codes from the keyboard interface: a first batch in scan code set 2
// (the keyboard's own after reset), then sets 1 and 3 chosen by the host command, each batch
// printed as one line of hex bytes; ends when all batches are in. Before each batch it says
// which set it waits in.
#include "board.h"

#define KMI0 0x9C060000UL
#define KMISTAT 0x04
#define KMIDATA 0x08
#define KMICLKDIV 0x0C
#define RXFULL 0x10
#define TXEMPTY 0x40

static uint8_t receive(void)
{
    while ((read32(KMI0 + KMISTAT) & RXFULL) == 0)
        ;
    return (uint8_t)read32(KMI0 + KMIDATA);
}

static void send(uint8_t byte)
{
    while ((read32(KMI0 + KMISTAT) & TXEMPTY) == 0)
        ;
    write32(KMI0 + KMIDATA, byte);
}

// The bytes of 'a', Return and cursor up pressed and released, in sets 2, 1 and 3.
static const int counts[3] = {11, 8, 9};
static const uint8_t sets[3] = {2, 1, 3};

int main(void)
{
    uart_enable();
    write32(KMI0 + KMICLKDIV, 2);
    write32(KMI0, 0x04); // enabled, interrupts off
    uint8_t bytes[3][16];
    // About 1 ms of simulated time before the first batch is asked for: typing that reached the
    // board within the input clock's first period would be recorded at time 0, which a playback
    // delivers at reset, before the program's first instruction, not where the run took it.
    for (volatile int i = 0; i < 20000; ++i)
        ;
    for (int batch = 0; batch < 3; ++batch) {
        if (batch > 0) {
            // Select the set: command, acknowledgement, set number, acknowledgement.
            send(0xF0);
            if (receive() != 0xFA)
                return 2;
            send(sets[batch]);
            if (receive() != 0xFA)
                return 3;
        }
        printf("keys in set %d\n", sets[batch]); // the typing may start
        for (int i = 0; i < counts[batch]; ++i)
            bytes[batch][i] = receive();
    }
    for (int batch = 0; batch < 3; ++batch) {
        printf("set %d:", sets[batch]);
        for (int i = 0; i < counts[batch]; ++i)
            printf(" %02x", bytes[batch][i]);
        printf("\n");
    }
    return 0;
}
