// Waits in wfi for UART0's receive interrupt, taken through the distributor (interrupt 37).
#include "board.h"

// -1 lies outside 0 to 255, so even a zero byte ends the wait.
static volatile int received = -1;
static volatile uint32_t claimed;

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    uint32_t id = read32(CLAIM(0));
    claimed = id;
    received = read32(UART0 + UART_DR) & 0xff;
    // Masked before the claim completes, so a later character can't interrupt again and overwrite
    // received.
    write32(UART0 + UART_IMSC, 0);
    write32(CLAIM(0), id);
}

int main(void)
{
    uart_enable();
    write32(DISTRIBUTOR + 0x0, 1);
    // The second enable word covers interrupts 32 to 63: 32 + 5 = 37.
    write32(DISTRIBUTOR + 0x104, 1u << 5);
    write32(UART0 + UART_IMSC, UART_RXIM);
    write_csr(mtvec, (uintptr_t)on_trap);
    set_csr(mie, 1u << 11);
    set_csr(mstatus, 1u << 3);
    printf("waiting\n");
    while (received < 0)
        __asm__ volatile("wfi");
    printf("claimed %u received %c\n", (unsigned)claimed, received);
    return 0;
}
