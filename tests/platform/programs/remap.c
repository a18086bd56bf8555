// Device accesses across changes of the bus map: a window served by one device, handed to a
// second one by a write to the first, then refused by the second. Each access must reach
// whoever serves the window at that moment, and a refusal must trap.
#include "board.h"

#define WINDOW 0x9c0a0000UL
#define SCRATCH (WINDOW + 0x100)
#define SWITCH (WINDOW + 0x108)

static volatile uint64_t cause, tval;

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    cause = read_csr(mcause);
    tval = read_csr(mtval);
    uint64_t epc = read_csr(mepc);
    uint16_t low = *(volatile uint16_t*)epc;
    write_csr(mepc, epc + ((low & 3) == 3 ? 4 : 2));
}

int main(void)
{
    uart_enable();
    write_csr(mtvec, (uintptr_t)on_trap);
    uint64_t first = read64(SCRATCH);
    first += read64(SCRATCH);   // twice from the first device
    write64(SWITCH, 1);         // the first device maps the second over the window
    uint64_t second = read64(SCRATCH);
    second += read64(SCRATCH);  // twice from the second
    write64(SWITCH, 2);         // the second refuses from now on
    read64(SCRATCH);
    printf("first %llx second %llx\n", (unsigned long long)first, (unsigned long long)second);
    printf("refused cause %llu tval %d\n", (unsigned long long)cause, tval == SCRATCH);
    return 0;
}
