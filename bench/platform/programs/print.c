// Two million characters through UART0, as a program prints: printf to a stream whose put
// function waits for room in the transmit FIFO and writes the data register.
#include "uart_stdout.h"

int main(void)
{
    uart_enable();
    for (int i = 0; i < 40000; ++i)
        printf("%08d 0123456789012345678901234567890123456789\n", i);
    return 0;
}
