// A frame buffer of 320 x 240 32-bit pixels filled over and over, as a program drawing to a
// display does: by the C library's memset (a byte loop; KIND 0, 500 frames), by a loop of the
// program's own storing one colour (KIND 1, 2,000 frames) and by one storing a pixel computed
// from its place (KIND 2, 1,000 frames); then a sum of pixels from every frame. With UART0 (the
// platform's build) printf goes to the UART; without it through semihosting.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef UART0
#include "uart_stdout.h"
#endif

#ifndef KIND
#define KIND 0
#endif
#define WIDTH 320
#define HEIGHT 240

static uint32_t frame[WIDTH * HEIGHT];

int main(void)
{
#ifdef UART0
    uart_enable();
#endif
    const unsigned frames = KIND == 0 ? 500 : KIND == 1 ? 2000 : 1000;
    uint32_t sum = 0;
    for (unsigned k = 0; k < frames; ++k) {
#if KIND == 0
        memset(frame, (int)k, sizeof frame);
#elif KIND == 1
        for (unsigned i = 0; i < WIDTH * HEIGHT; ++i)
            frame[i] = 0xFF000000u | k;
#else
        for (unsigned y = 0; y < HEIGHT; ++y)
            for (unsigned x = 0; x < WIDTH; ++x)
                frame[y * WIDTH + x] = x ^ y ^ k;
#endif
        sum = sum * 31 + frame[(k * 7919) % (WIDTH * HEIGHT)];
    }
    printf("state %08x\n", (unsigned)sum);
    return 0;
}
