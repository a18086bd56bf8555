// Core 0 starts core 1, which parks in wfi with no interrupt enabled; once core 1 has long been
// waiting there, core 0 asks the power controller to power it off (PPOFFR) and reads its status
// (PSYSR) until the core is off. Prints the status before and after; ends with 0 when the core
// went off, 1 when the request stayed pending. Built with NEVER_STARTED, core 0 never starts
// core 1, which still waits for its software interrupt when it is asked to go off.
// Linked with its own entry: core 0 goes to the C library's start, core 1 to its own stack.
#include "board.h"

#define PPOFFR 0x9C100000UL
#define PSYSR 0x9C100010UL
#define CORE_ON (1u << 29)
#define OFF_PENDING (1u << 26)

#include "secondary_entry.h"

volatile uint64_t parked;

void secondary(unsigned long c)
{
    (void)c;
    write32(MSIP(1), 0); // the start request taken: nothing is left to wake the wait
    parked = 1;
}

static uint32_t status_of_core1(void)
{
    write32(PSYSR, 1);
    return read32(PSYSR);
}

int main(void)
{
    uart_enable();
#ifndef NEVER_STARTED
    write32(MSIP(1), 1);
    while (!parked)
        ;
#endif
    // Long enough in simulated time for core 1 to have reached its wait many times over.
    for (volatile uint32_t i = 0; i < 200000; ++i)
        ;
    printf("before 0x%08lx\n", (unsigned long)status_of_core1());
    write32(PPOFFR, 1);
    printf("request 0x%08lx\n", (unsigned long)read32(PPOFFR));
    uint32_t s = status_of_core1();
    for (uint32_t tries = 0; tries < 100000 && (s & (CORE_ON | OFF_PENDING)); ++tries)
        s = status_of_core1();
    printf("after 0x%08lx\n", (unsigned long)s);
    return (s & (CORE_ON | OFF_PENDING)) ? 1 : 0;
}
