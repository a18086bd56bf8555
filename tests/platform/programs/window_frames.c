// Keeps the colour LCD busy: a 320 x 240 frame of 32-bit pixels whose four colour bars move one
// column further every frame, redrawn after each frame interrupt, with a line "frames N" every
// 25 frames, until the run is ended from outside.
#include "board.h"

#define CLCD 0x9C1F0000UL
#define FRAME 0x400000UL         // in the cores' view
#define FRAME_BOARD 0x80400000UL // the same memory as the controller reads it
#define WIDTH 320
#define HEIGHT 240

static const uint32_t bars[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x40C080}; // red in bits 7:0

static void draw(uint32_t shift)
{
    for (uint32_t y = 0; y < HEIGHT; ++y)
        for (uint32_t x = 0; x < WIDTH; ++x)
            write32(FRAME + 4 * (y * WIDTH + x), bars[((x + shift) % WIDTH) / (WIDTH / 4)]);
}

int main(void)
{
    uart_enable();
    draw(0);
    write32(CLCD + 0x00, (WIDTH / 16 - 1) << 2);
    write32(CLCD + 0x04, HEIGHT - 1);
    write32(CLCD + 0x10, FRAME_BOARD);
    write32(CLCD + 0x18, 0x800 | 0x20 | (5 << 1) | 1); // power, TFT, 24 bits, enable
    printf("frames started\n");
    for (uint32_t frames = 1;; ++frames) {
        while ((read32(CLCD + 0x20) & 0x8) == 0)
            ;
        write32(CLCD + 0x28, 0x8);
        draw(frames);
        if (frames % 25 == 0)
            printf("frames %lu\n", (unsigned long)frames);
    }
}
