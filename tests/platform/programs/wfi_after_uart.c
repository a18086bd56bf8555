// Enables UART0 (and with PRINT prints a line), then waits in wfi for an interrupt nothing will
// raise: the run ends by itself, exit code 0.
#include "board.h"

int main(void)
{
    uart_enable();
#ifdef PRINT
    printf("waiting\n");
#endif
    for (;;)
        __asm__ volatile("wfi");
}
