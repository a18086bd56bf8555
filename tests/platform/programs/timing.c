// Times a loop with the UART's in-band "time:" command: the figure counts the cores'
// instructions between the two commands.
#include "board.h"

int main(void)
{
    uart_enable();
    printf("time:start\024");
    volatile uint64_t sum = 0;
    for (uint64_t i = 0; i < 200000; ++i)
        sum += i;
    printf("time:loop\024");
    return 0;
}
