// Greets through UART0 and ends with EXIT_CODE through semihosting.
#include "board.h"

#ifndef EXIT_CODE
#define EXIT_CODE 0
#endif

int main(void)
{
    uart_enable();
    printf("hello\n");
    return EXIT_CODE;
}
