// Asks the board for a reboot through SYS_CFGCTRL, then, started again, for a shutdown. A mark
// left in memory the program does not load tells the two starts apart.
#include "board.h"

#define SYS_CFGCTRL 0x9C0100A4UL
#define MARK 0x7F000UL
#define REBOOTED 0x5EB00700u

int main(void)
{
    uart_enable();
    if (read32(MARK) == REBOOTED) {
        printf("rebooted\n");
        write32(SYS_CFGCTRL, 0xC0800000u); // start, write, function 8: shutdown
    } else {
        write32(MARK, REBOOTED);
        printf("boot\n");
        write32(SYS_CFGCTRL, 0xC0900000u); // start, write, function 9: reboot
    }
    for (;;)
        ;
}
