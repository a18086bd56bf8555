// TICKS machine-timer ticks PERIOD cycles apart, each taken from wfi by on_tick: at every tick
// mtime less the system counter (the same 100 MHz, counting simulated time) is compared with
// its value at the first tick. A debugger's breakpoint on on_tick that lets the core run on
// stops each slice before its first instruction; mtime must keep to the simulated time through
// those stops. The drift is printed on UART0; the exit code is 0 when it is under two cycles.
#include "board.h"

#define CNTCR 0xAA430000UL
#define CNTCV 0xAA800000UL
#define PERIOD 10000
#define TICKS 1000

volatile uint64_t count, cmp;
volatile int64_t first, worst;

void __attribute__((interrupt("machine"), aligned(4), noinline)) on_tick(void)
{
    const int64_t d = (int64_t)(read64(MTIME) - read64(CNTCV));
    if (count == 0)
        first = d;
    const int64_t off = d > first ? d - first : first - d;
    if (off > worst)
        worst = off;
    count = count + 1;
    cmp += PERIOD;
    write64(MTIMECMP(0), cmp);
}

int main(void)
{
    uart_enable();
    write32(CNTCR, 1);
    write_csr(mtvec, (uintptr_t)on_tick);
    cmp = read64(MTIME) + PERIOD;
    write64(MTIMECMP(0), cmp);
    set_csr(mie, 1u << 7);
    set_csr(mstatus, 1u << 3);
    while (count < TICKS)
        __asm__ volatile("wfi");
    __asm__ volatile(CSR_INSN("csrc mstatus, 8"));
    printf("drift over %d ticks: %lld cycles\n", TICKS, (long long)worst);
    return worst > 1;
}
