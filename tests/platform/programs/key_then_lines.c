// Waits for one character typed into UART0's terminal, then prints far more than the terminal
// queues for a client (16383 characters) and ends the run.
#include "board.h"

#define UART_RXFE (1u << 4)

int main(void)
{
    uart_enable();
    while (read32(UART0 + UART_FR) & UART_RXFE)
        ;
    (void)read32(UART0 + UART_DR);
    for (int i = 0; i < 3000; ++i)
        printf("%05d 3456789012345678901234567890123456789012345678901234567890\n", i);
    return 0;
}
