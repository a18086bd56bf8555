// Code a debugger rewrites while the program runs: a function in memory of its own (its own
// 2 MiB, linked at 0x200000, which nothing loads from or stores to), that the core first reaches
// by the program's call, returns 1. The program calls it over and over; a debugger writes
// "li a0, 2" over its first instruction, and the program prints "seen" once a call returns 2,
// "never" if none did in 500,000 calls. No fence.i: a debugger's write is seen at once.
#include "board.h"

__attribute__((noinline, naked, section(".patched"))) long patched(void)
{
    __asm__ volatile(".option push\n.option norvc\nli a0, 1\nret\n.option pop");
}

int main(void)
{
    uart_enable();
    unsigned long calls = 0;
    while (patched() == 1 && ++calls < 500000)
        ;
    printf("%s\n", calls < 500000 ? "seen" : "never");
    return 0;
}
