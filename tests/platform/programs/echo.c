// Reads what is typed into UART0's terminal and answers each character, until a 'q'. The FIFOs
// are on, so characters typed faster than the program answers wait in them.
#include "board.h"

#define UART_LCR_H 0x2C
#define UART_RXFE (1u << 4)

int main(void)
{
    uart_enable();
    write32(UART0 + UART_LCR_H, 0x70); // 8 bits, FIFOs enabled
    printf("ready\n");
    for (;;) {
        while (read32(UART0 + UART_FR) & UART_RXFE)
            ;
        const char c = (char)(read32(UART0 + UART_DR) & 0xff);
        if (c == 'q')
            break;
        printf("got %c\n", c);
    }
    printf("bye\n");
    return 0;
}
