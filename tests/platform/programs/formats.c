// Shows one frame buffer, loaded with the image (formats_frame.py), on the colour LCD in every
// pixel format in turn: 24 bits RGB and BGR, 5:6:5, an 8-bit palette and 24 bits on a frame 240
// pixels wide first, then palettes of 1 to 8 bits in both pixel and byte orders, 1:5:5:5 and
// 4:4:4. After each it says "format N shown" and waits for the user switches to change, looking
// at them once a frame; it sleeps until each frame's interrupt (46) instead of polling for it.
#include "board.h"

#define SYS_SW 0x9C010004UL
#define BOARD_DRAM 0x80000000UL // the cores' DRAM as the controller reads it
#define TFT 0x20
#define BGR 0x100
#define BEBO 0x200
#define BEPO 0x400

extern const uint8_t _binary_formats_frame_bin_start[];

struct format
{
    uint32_t control; // bits-per-pixel code in bits 3:1 and the order bits
    uint32_t width;
};

static const struct format formats[] = {
    {5 << 1, 320},        {5 << 1 | BGR, 320}, {6 << 1, 320},        {3 << 1, 320},       {5 << 1, 240},
    {0 << 1, 320},        {1 << 1 | BEPO, 320}, {2 << 1, 320},       {2 << 1 | BEPO, 320}, {3 << 1 | BEBO, 320},
    {3 << 1 | BGR, 320},  {4 << 1, 320},        {4 << 1 | BGR, 320}, {7 << 1 | BGR, 320},
};

int main(void)
{
    uart_enable();
    clcd_wake_on_frames();
    const uint32_t* palette = (const uint32_t*)(_binary_formats_frame_bin_start + 320 * 240 * 4);
    for (uint32_t i = 0; i < 128; ++i)
        write32(CLCD + 0x200 + 4 * i, palette[i]);
    write32(CLCD + 0x04, 240 - 1);
    write32(CLCD + 0x10, BOARD_DRAM + (uintptr_t)_binary_formats_frame_bin_start);
    uint32_t switches = read32(SYS_SW);
    for (unsigned k = 0; k < sizeof formats / sizeof formats[0]; ++k) {
        write32(CLCD + 0x18, 0);
        write32(CLCD + 0x00, (formats[k].width / 16 - 1) << 2);
        write32(CLCD + 0x18, 0x800 | TFT | formats[k].control | 1);
        for (int frames = 0; frames < 2; ++frames)
            clcd_next_frame();
        printf("format %u shown\n", k);
        while (read32(SYS_SW) == switches)
            clcd_next_frame();
        switches = read32(SYS_SW);
    }
    printf("formats done\n");
    return 0;
}
