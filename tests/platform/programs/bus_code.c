// Code in memory the bus reaches but grants no direct access to: the core runs it from a copy,
// and every store into that page, from the copy or from code translated before the copy was
// made, must still reach the memory behind the bus. The test puts a function at WINDOW that
// stores its argument at WINDOW + 0x80.
#include "board.h"

#define WINDOW 0x40000000UL

// Translated once, on the first call, before the copy exists.
__attribute__((noinline)) static void put(volatile uint64_t* p, uint64_t v) { *p = v; }

int main(void)
{
    uart_enable();
    void (*keep)(uint64_t) = (void (*)(uint64_t))WINDOW;
    volatile uint64_t local = 0;
    put(&local, 0x5678);
    keep(0x1234);
    put((volatile uint64_t*)(WINDOW + 0x88), 0x5679);
    printf("kept %llx %llx local %llx\n", (unsigned long long)read64(WINDOW + 0x80),
           (unsigned long long)read64(WINDOW + 0x88), (unsigned long long)local);
    return 0;
}
