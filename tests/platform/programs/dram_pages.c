// Writes one word into each of 5000 pages of DRAM (20 MiB from 16 MiB up), reads them all back
// and ends with the number of words that did not read back through semihosting. More pages than
// the emulator can map one by one: only direct access to DRAM in runs of pages gets through.
#include "board.h"

#include <stdint.h>

int main(void)
{
    volatile uint64_t* words = (volatile uint64_t*)0x1000000;
    const unsigned pages = 5000;
    for (unsigned i = 0; i < pages; ++i)
        words[i * 512 + i % 512] = i * 0x9E3779B97F4A7C15ull;
    unsigned bad = 0;
    for (unsigned i = 0; i < pages; ++i)
        if (words[i * 512 + i % 512] != i * 0x9E3779B97F4A7C15ull)
            ++bad;
    uart_enable();
    printf("pages %u, %u wrong\n", pages, bad);
    return bad != 0;
}
