// The program cores' benchmark: a two-instruction loop, then two million characters through the
// UART's data register (each after a flag read). A write of the phase number to the scratch
// register at 0x100 marks where each part ends.
#include <stdint.h>

#define UART0 0x9c090000UL
#define TIGHT_LOOPS 20000000
#define CHARACTERS 2000000

static inline void write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t read32(uintptr_t a) { return *(volatile uint32_t*)a; }
static inline void mark(uint64_t phase) { *(volatile uint64_t*)(UART0 + 0x100) = phase; }

int main(void)
{
    write32(UART0 + 0x30, 0x301);
    mark(1);
    uint64_t n = TIGHT_LOOPS;
    __asm__ volatile("1: addi %0, %0, -1\n bnez %0, 1b" : "+r"(n));
    mark(2);
    for (uint32_t i = 0; i < CHARACTERS; ++i) {
        while (read32(UART0 + 0x18) & 0x20)
            ;
        write32(UART0, 'x');
    }
    mark(3);
    return 0;
}
