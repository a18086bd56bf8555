// Plays half a second of a 1 kHz triangle tone, 16-bit stereo at 48 kHz, through channel 1 of the
// audio codec interface: the right channel is the left one inverted. Samples are written while
// the transmit FIFO is not full; the program ends once the FIFO has drained.
#include "board.h"

#define AACI 0x9C040000UL
#define TXCR1 0x04
#define SR1 0x08
#define MAINCR 0x78
#define DR1 0x90
#define TX_EMPTY (1u << 1)
#define TX_FULL (1u << 5)
#define FRAMES 24000
#define TRAILING 12000

static int16_t tone(uint32_t i)
{
    const int32_t phase = (int32_t)(i % 48);
    return (int16_t)((phase < 24 ? phase : 48 - phase) * 2700 - 32400);
}

int main(void)
{
    uart_enable();
    write32(AACI + MAINCR, 1);                          // interface on
    write32(AACI + TXCR1, (1u << 3) | (1u << 4) | 1u); // slots 3 and 4, 16 bits, enabled
    for (uint32_t i = 0; i < FRAMES; ++i) {
        while (read32(AACI + SR1) & TX_FULL)
            ;
        write32(AACI + DR1, (uint16_t)tone(i));
        write32(AACI + DR1, (uint16_t)(int16_t)-tone(i));
    }
    for (uint32_t i = 0; i < 2 * TRAILING; ++i) {
        while (read32(AACI + SR1) & TX_FULL)
            ;
        write32(AACI + DR1, 0);
    }
    while ((read32(AACI + SR1) & TX_EMPTY) == 0)
        ;
    printf("tone played\n");
    return 0;
}
