// Reads one line from UART0 by its receive interrupts alone (through the distributor,
// interrupt 37), waiting in wfi between them: the FIFOs on, the receive and receive time-out
// interrupts enabled, the divisors left as reset leaves them. Once ready it says "ready" and sends
// nothing more while it waits (a character sent can bring one in), then prints "received LINE".
#include "board.h"

#define UART_LCR_H 0x2C
#define UART_MIS 0x40
#define UART_RXFE (1u << 4)
#define UART_RTIM (1u << 6)

static char line[64];
static volatile unsigned length;
static volatile int complete, interrupts;

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    const uint32_t id = read32(CLAIM(0));
    if (id == 37 && (read32(UART0 + UART_MIS) & (UART_RXIM | UART_RTIM)) != 0) {
        ++interrupts;
        while (!(read32(UART0 + UART_FR) & UART_RXFE)) {
            const char c = (char)(read32(UART0 + UART_DR) & 0xff);
            if (c == '\n' || c == '\r')
                complete = length > 0;
            else if (!complete && length < sizeof line - 1)
                line[length++] = c;
        }
        write32(UART0 + UART_ICR, UART_RXIM | UART_RTIM);
    }
    write32(CLAIM(0), id);
}

int main(void)
{
    uart_enable();
    write32(UART0 + UART_LCR_H, 0x70); // 8 bits, FIFOs enabled
    write32(DISTRIBUTOR + 0x0, 1);
    write32(DISTRIBUTOR + 0x104, 1u << 5);
    write_csr(mtvec, (uintptr_t)on_trap);
    set_csr(mie, 1u << 11);
    set_csr(mstatus, 1u << 3);
    write32(UART0 + UART_IMSC, UART_RXIM | UART_RTIM);
    printf("ready");
    while (!complete)
        __asm__ volatile("wfi");
    printf("\nreceived %s after %s\n", line, interrupts > 0 ? "interrupts" : "none");
    return 0;
}
