// Prints a line, then a partial line, then computes for ever: what it printed must reach the
// UART's output file or pipe while it runs.
#include "board.h"

int main(void)
{
    uart_enable();
    printf("ready\n");
    printf("partial");
    for (volatile uint64_t n = 0;; ++n)
        ;
}
