// Reads the interconnect register file's identification registers, runs its cycle counter and
// lets it wrap: each value printed on UART0, one line each.
#include "board.h"

#define LATTICE (PERIPH + 0x90000)
#define PMC (LATTICE + 0x100)
#define CYCLES (LATTICE + 0x9004)
#define CYCLE_CONTROL (LATTICE + 0x9008)
#define CYCLE_OVERFLOW (LATTICE + 0x900C)

static void spin(unsigned n)
{
    for (volatile unsigned i = 0; i < n; ++i)
        ;
}

int main(void)
{
    uart_enable();
    printf("id");
    for (uintptr_t a = LATTICE + 0xFD0; a <= LATTICE + 0xFFC; a += 4)
        printf(" %02x", (unsigned)read32(a));
    printf("\n");

    const uint32_t stopped = read32(CYCLES);
    spin(2000);
    printf("stopped %s\n", read32(CYCLES) == stopped ? "holds" : "moves");

    write32(PMC, 1);
    write32(CYCLE_CONTROL, 1);
    const uint32_t first = read32(CYCLES);
    spin(2000);
    const uint32_t second = read32(CYCLES);
    printf("running %s\n", second > first ? "counts" : "stuck");

    // Just below the top: it wraps to small counts and sets its flag.
    write32(CYCLES, 0xFFFFFF00u);
    printf("flag before %u\n", (unsigned)read32(CYCLE_OVERFLOW));
    unsigned tries = 0;
    while (read32(CYCLES) >= 0xFFFFFF00u && ++tries < 1000000)
        ;
    printf("wrapped %s flag %u\n", tries < 1000000 ? "yes" : "no", (unsigned)read32(CYCLE_OVERFLOW));
    write32(CYCLE_OVERFLOW, 1);
    printf("flag cleared %u\n", (unsigned)read32(CYCLE_OVERFLOW));
    return 0;
}
