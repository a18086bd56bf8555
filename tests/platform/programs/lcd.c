// Draws four colour bars into a 320 x 240 frame buffer of 32-bit pixels in DRAM and shows it on
// the colour LCD controller, then waits for frame interrupts before saying "lcd shown"; built
// with HOLD it keeps the picture up until the run is ended. Built with MOVING it keeps the
// controller busy until then: the bars move one column further every frame, redrawn after each
// frame interrupt, with a line "frames N" every 5 frames. It sleeps until each frame's interrupt.
#include "board.h"

#define FRAME 0x400000UL      // in the cores' view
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
    clcd_wake_on_frames();
    draw(0);
    write32(CLCD + 0x00, (WIDTH / 16 - 1) << 2);
    write32(CLCD + 0x04, HEIGHT - 1);
    write32(CLCD + 0x10, FRAME_BOARD);
    write32(CLCD + 0x18, 0x800 | 0x20 | (5 << 1) | 1); // power, TFT, 24 bits, enable
    // Three frames: the raw frame interrupt, cleared each time.
    for (int frames = 0; frames < 3; ++frames)
        clcd_next_frame();
    printf("lcd shown\n");
#ifdef MOVING
    for (uint32_t frames = 1;; ++frames) {
        clcd_next_frame();
        draw(frames);
        if (frames % 5 == 0)
            printf("frames %lu\n", (unsigned long)frames);
    }
#endif
#ifdef HOLD
    for (;;) // the picture stays until the run is ended from outside
        ;
#endif
    return 0;
}
