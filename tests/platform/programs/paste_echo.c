// Answers every byte that reaches UART0 with the same byte, the UART as reset leaves it (untimed,
// no divisors) with the FIFOs on: what a shell does with a paste.
#include "board.h"

#define UART_LCR_H 0x2C
#define UART_RXFE (1u << 4)

int main(void)
{
    uart_enable();
    write32(UART0 + UART_LCR_H, 0x70); // 8 bits, FIFOs enabled
    for (;;) {
        while (read32(UART0 + UART_FR) & UART_RXFE)
            ;
        const uint32_t c = read32(UART0 + UART_DR) & 0xff;
        while (read32(UART0 + UART_FR) & UART_TXFF)
            ;
        write32(UART0 + UART_DR, c);
    }
}
