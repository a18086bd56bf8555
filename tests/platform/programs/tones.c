// Plays six sine tones of a quarter of a second each through channel 1 of the audio codec
// interface, one per sample word layout: 16, 18, 20 and 12 bits one sample a write, then 16 and
// 12 bits with both samples in one word. Left is the sine, right its quadrature, both from an
// integer recurrence the test repeats. Extra bits below an 18- or 20-bit sample and above a
// 12-bit one are set, since the interface drops them. The stream runs all along; only the
// sample layout in TXCR1 changes between tones.
#include "board.h"

#define AACI 0x9C040000UL
#define TXCR1 0x04
#define SR1 0x08
#define MAINCR 0x78
#define DR1 0x90
#define TX_EMPTY (1u << 1)
#define TX_FULL (1u << 5)
#define SLOTS ((1u << 3) | (1u << 4) | 1u) // slots 3 and 4, enabled
#define COMPACT (1u << 15)
#define FRAMES 12000
#define TRAILING 12000

struct tone
{
    uint32_t size;  // TXCR1 bits 14:13: 0 16 bits, 1 18, 2 20, 3 12
    uint32_t compact;
    int32_t step;   // 2 sin(pi f / 48000) in 1/65536
};

static const struct tone tones[] = {
    {0, 0, 8573}, {1, 0, 6860}, {2, 0, 5146}, {3, 0, 10284}, {0, COMPACT, 4289}, {3, COMPACT, 12847},
};

static void put(uint32_t word)
{
    while (read32(AACI + SR1) & TX_FULL)
        ;
    write32(AACI + DR1, word);
}

static uint32_t word(uint32_t size, int32_t sample)
{
    const uint32_t s = (uint32_t)sample;
    switch (size) {
    case 1: return (s << 2) | 0x3;
    case 2: return (s << 4) | 0xA;
    case 3: return ((s >> 4) & 0xFFF) | 0xF000;
    default: return s & 0xFFFF;
    }
}

int main(void)
{
    uart_enable();
    write32(AACI + MAINCR, 1);
    for (unsigned t = 0; t < sizeof tones / sizeof tones[0]; ++t) {
        const struct tone* p = &tones[t];
        write32(AACI + TXCR1, SLOTS | p->compact | (p->size << 13));
        int32_t x = 30000, y = 0;
        for (uint32_t i = 0; i < FRAMES; ++i) {
            if (p->compact && p->size == 0)
                put(((uint32_t)y << 16) | ((uint32_t)x & 0xFFFF));
            else if (p->compact)
                put(((((uint32_t)y >> 4) & 0xFFF) << 16) | (((uint32_t)x >> 4) & 0xFFF));
            else {
                put(word(p->size, x));
                put(word(p->size, y));
            }
            x -= (y * p->step) >> 16;
            y += (x * p->step) >> 16;
        }
    }
    for (uint32_t i = 0; i < TRAILING; ++i)
        put(0);
    while ((read32(AACI + SR1) & TX_EMPTY) == 0)
        ;
    printf("tones played\n");
    return 0;
}
