// Shows four colour bars of 32-bit pixels on the colour LCD and says "bars shown" after a few
// frames; at each flip of user switch 0 the core stores into the frame buffer in one more way
// (a pixel word, a lone byte, doublewords over the last line, the last pixel of a page) and
// says "store N shown" two frames later; one more flip ends it. It sleeps until each frame's
// interrupt and looks at the switches once a frame.
#include "board.h"

#define SYS_SW 0x9C010004UL
#define FRAME 0x400000UL         // in the cores' view
#define FRAME_BOARD 0x80400000UL // the same memory as the controller reads it
#define WIDTH 320
#define HEIGHT 240

static const uint32_t bars[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x40C080}; // red in bits 7:0

static void frames(int n)
{
    for (int k = 0; k < n; ++k)
        clcd_next_frame();
}

static uintptr_t pixel(uint32_t x, uint32_t y) { return FRAME + 4 * (y * WIDTH + x); }

int main(void)
{
    uart_enable();
    clcd_wake_on_frames();
    for (uint32_t y = 0; y < HEIGHT; ++y)
        for (uint32_t x = 0; x < WIDTH; ++x)
            write32(pixel(x, y), bars[x / (WIDTH / 4)]);
    write32(CLCD + 0x00, (WIDTH / 16 - 1) << 2);
    write32(CLCD + 0x04, HEIGHT - 1);
    write32(CLCD + 0x10, FRAME_BOARD);
    write32(CLCD + 0x18, 0x800 | 0x20 | (5 << 1) | 1); // power, TFT, 24 bits, enable
    frames(4);
    printf("bars shown\n");
    uint32_t switches = read32(SYS_SW);
    for (int step = 0; step < 5; ++step) {
        while (read32(SYS_SW) == switches)
            clcd_next_frame();
        switches = read32(SYS_SW);
        if (step == 4)
            break; // the last picture was looked at
        if (step == 0)
            write32(pixel(10, 10), 0xFFFFFF);
        else if (step == 1)
            *(volatile uint8_t*)(pixel(300, 100) + 1) = 0x00; // the green of one pixel
        else if (step == 2)
            for (uint32_t x = 0; x < WIDTH; x += 2)
                write64(pixel(x, HEIGHT - 1), 0x0080808000808080ull);
        else
            write32(pixel(63, 3), 0x00FFFF); // the last pixel of the frame's first page
        frames(2);
        printf("store %d shown\n", step);
    }
    printf("stores done\n");
    return 0;
}
