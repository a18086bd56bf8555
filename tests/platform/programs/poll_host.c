// Polls UART0's 64-bit scratch register until it holds something other than zero, as a driver
// polls a device for work a host thread hands it; then writes the number of reads it took back
// to the scratch register and exits.
#include "board.h"

#define SCRATCH 0x100

int main(void)
{
    uint64_t reads = 1;
    while (read64(UART0 + SCRATCH) == 0)
        ++reads;
    write64(UART0 + SCRATCH, reads);
    return 0;
}
