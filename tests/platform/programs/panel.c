// Lights LEDs 0, 2, 5 and 7 through SYS_LED, shows four colour bars on the colour LCD (a
// 320 x 240 frame of 32-bit pixels), then reports the user switches whenever they change, until
// the run is ended from outside.
#include "board.h"

#define SYS_SW 0x9C010004UL
#define SYS_LED 0x9C010008UL
#define CLCD 0x9C1F0000UL
#define FRAME 0x400000UL         // in the cores' view
#define FRAME_BOARD 0x80400000UL // the same memory as the controller reads it
#define WIDTH 320
#define HEIGHT 240

static const uint32_t bars[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x40C080}; // red in bits 7:0

int main(void)
{
    uart_enable();
    write32(SYS_LED, 0xA5);
    for (uint32_t y = 0; y < HEIGHT; ++y)
        for (uint32_t x = 0; x < WIDTH; ++x)
            write32(FRAME + 4 * (y * WIDTH + x), bars[x / (WIDTH / 4)]);
    write32(CLCD + 0x00, (WIDTH / 16 - 1) << 2);
    write32(CLCD + 0x04, HEIGHT - 1);
    write32(CLCD + 0x10, FRAME_BOARD);
    write32(CLCD + 0x18, 0x800 | 0x20 | (5 << 1) | 1); // power, TFT, 24 bits, enable
    uint32_t last = read32(SYS_SW) & 0xFF;
    printf("panel set, switches 0x%x\n", (unsigned)last);
    for (;;) {
        const uint32_t now = read32(SYS_SW) & 0xFF;
        if (now != last) {
            printf("switches 0x%x\n", (unsigned)now);
            last = now;
        }
    }
}
