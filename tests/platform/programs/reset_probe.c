// What a program finds of the board at its start, printed: its initialised and zeroed data, UART0,
// the first dual timer, the distributor and the core's interrupt registers. Then it leaves them
// busy (interrupts enabled, raised and one of them claimed), prints the same line and 20 more,
// and calls marker(), where a debugger resets the system. Every start must print the first line
// as a fresh run does.
#include "board.h"

#define TIMER01 0x9C110000UL
#define SCCTRL 0x9C020000UL

static volatile int data_word = 5;
static volatile int bss_word;

static void show(const char* when)
{
    printf("%s: data %d bss %d imsc %x ris %x t1ctl %x t1ris %x t1val %x gicd %x en1 %x pend1 %x "
           "mie %llx mip %llx mstatus %llx mtimecmp %llx msip %x claim %u\n",
           when, data_word, bss_word, (unsigned)read32(UART0 + UART_IMSC), (unsigned)read32(UART0 + 0x3c),
           (unsigned)read32(TIMER01 + 0x08), (unsigned)read32(TIMER01 + 0x10), (unsigned)read32(TIMER01 + 0x04),
           (unsigned)read32(DISTRIBUTOR), (unsigned)read32(DISTRIBUTOR + 0x104),
           (unsigned)read32(DISTRIBUTOR + 0x204), (unsigned long long)read_csr(mie),
           (unsigned long long)read_csr(mip), (unsigned long long)read_csr(mstatus),
           (unsigned long long)read64(MTIMECMP(0)), (unsigned)read32(MSIP(0)), (unsigned)read32(CLAIM(0)));
}

void __attribute__((noinline)) marker(void) { __asm__ volatile("nop"); }

int main(void)
{
    const uint32_t cr = read32(UART0 + UART_CR);
    uart_enable();
    printf("uart cr at start %x\n", (unsigned)cr);
    show("start");
    data_word = 6;
    bss_word = 0x77;
    write32(UART0 + UART_IMSC, 0x7f0);
    write32(DISTRIBUTOR, 1);
    write32(DISTRIBUTOR + 0x104, 0xffffffffu);
    write32(SCCTRL, 0x10000);                // the timer's first counter on the bus clock
    write32(TIMER01, 50);
    write32(TIMER01 + 0x08, 0xE2);           // enabled, periodic, interrupt, 32 bits
    write64(MTIMECMP(0), 10);
    write32(MSIP(0), 1);
    set_csr(mie, (1u << 3) | (1u << 7) | (1u << 11));
    for (volatile int i = 0; i < 2000; ++i)
        ;
    show("busy"); // claims the highest pending interrupt: it stays active
    for (int i = 0; i < 20; ++i)
        printf("line %02d of output written before the reset\n", i);
    marker();
    printf("after the marker\n");
    return 0;
}
