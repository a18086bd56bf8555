// Shows a 1920 x 1080 frame of four colour bars in 32-bit pixels on the HD display controller,
// then waits for frame interrupts before saying "hd shown"; built with HOLD it keeps the picture
// up until the run is ended. The frame comes with the image (hd_frame.py), written to DRAM by the
// loader.
#include "board.h"

#define VXDSP 0xFFF60000UL
#define BOARD_DRAM 0x80000000UL // the cores' address 0 as the controller sees it
#define WIDTH 1920
#define HEIGHT 1080

extern const uint8_t _binary_hd_frame_bin_start[];

int main(void)
{
    uart_enable();
    write32(VXDSP + 0x218, WIDTH - 1);      // H_DATA
    write32(VXDSP + 0x208, HEIGHT - 1);     // V_DATA
    write32(VXDSP + 0x108, HEIGHT - 1);     // FB_LINE_COUNT
    write32(VXDSP + 0x100, BOARD_DRAM + (uintptr_t)_binary_hd_frame_bin_start); // FB_BASE
    write32(VXDSP + 0x240, 3 << 3);         // 4 bytes per pixel
    write32(VXDSP + 0x244, 8 << 8 | 16);    // red: 8 bits at 16
    write32(VXDSP + 0x248, 8 << 8 | 8);     // green: 8 bits at 8
    write32(VXDSP + 0x24C, 8 << 8 | 0);     // blue: 8 bits at 0
    write32(VXDSP + 0x230, 1);              // COMMAND: enable
    // Three frames: the raw vertical sync, cleared each time.
    for (int frames = 0; frames < 3; ++frames) {
        while ((read32(VXDSP + 0x10) & 0x4) == 0)
            ;
        write32(VXDSP + 0x14, 0x4);
    }
    printf("hd shown\n");
#ifdef HOLD
    for (;;) // the picture stays until the run is ended from outside
        ;
#endif
    return 0;
}
