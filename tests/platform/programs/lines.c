// Numbered lines, then the exit: a shutdown tag on one of them ends the run right there.
#include "board.h"

int main(void)
{
    uart_enable();
    for (int i = 0; i < 1000; ++i)
        printf("line %d\n", i);
    return 0;
}
