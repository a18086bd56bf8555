// mtime across waits in wfi that devices end between two of the core's cycles, and comparison
// values far beyond the run:
// - drift: the dual timer (35 MHz, a period of 285,714.29 core cycles) wakes the core WAKES
//   times; at each wake mtime and the system counter (the same 100 MHz, counting simulated time)
//   are read, and their difference must stay what it was at the first wake (to a cycle or two);
// - exact: after those waits mtimecmp set 12,345 cycles ahead wakes the core where mtime
//   reaches it;
// - far: with mtimecmp 2^60, 2^61 and 2^63 cycles ahead (plus 1000) and at 2^64 - 2, none of
//   which the run reaches, a one-shot dual timer 1 ms away still ends the wait there.
// Each result is a line on UART0; the exit code is 0 when all hold.
#include "board.h"

#define TIMER1 0x9C110020UL // Timer_0_1's second counter: interrupt 34
#define SCCTRL 0x9C020000UL
#define CNTCR 0xAA430000UL
#define CNTCV 0xAA800000UL
#define WAKES 2000

static void timer_clear(void) { write32(TIMER1 + 0x0C, 0); }

// Sleeps until the dual timer's interrupt is raised, claims and completes it and clears it.
static void sleep_for_timer(void)
{
    sleep_until(read32(TIMER1 + 0x10) & 1);
    timer_clear();
}

int main(void)
{
    uart_enable();
    int fail = 0;
    wake_on_interrupt(34);
    write32(SCCTRL, read32(SCCTRL) | (1u << 18)); // the counter on the 35 MHz bus clock
    write32(CNTCR, 1);

    write32(TIMER1 + 0x00, 100000);
    write32(TIMER1 + 0x08, 0xE2); // enabled, periodic, interrupting, 32-bit
    int64_t first = 0, worst = 0;
    for (int k = 0; k < WAKES; ++k) {
        sleep_for_timer();
        const uint64_t mt = read64(MTIME);
        const int64_t d = (int64_t)(mt - read64(CNTCV));
        if (k == 0)
            first = d;
        const int64_t off = d > first ? d - first : first - d;
        if (off > worst)
            worst = off;
    }
    write32(TIMER1 + 0x08, 0);
    timer_clear();
    printf("drift over %d wakes: %lld cycles\n", WAKES, (long long)worst);
    fail |= worst > 2;

    set_csr(mie, 1u << 7);
    const uint64_t cmp = read64(MTIME) + 12345;
    write64(MTIMECMP(0), cmp);
    while (!(read_csr(mip) & (1u << 7)))
        __asm__ volatile("wfi");
    const uint64_t late = read64(MTIME) - cmp;
    printf("compare reached %s\n", late < 16 ? "on time" : "late");
    fail |= late >= 16;

    const uint64_t far[4] = {(1ull << 60) + 1000, (1ull << 61) + 1000, (1ull << 63) + 1000, 0};
    for (int k = 0; k < 4; ++k) {
        const uint64_t now = read64(MTIME);
        write64(MTIMECMP(0), k == 3 ? ~0ull - 1 : now + far[k]);
        write32(TIMER1 + 0x00, 35000);
        write32(TIMER1 + 0x08, 0xA3); // enabled, interrupting, 32-bit, one-shot
        sleep_for_timer();
        const uint64_t waited = read64(MTIME) - now;
        const int fired = (read_csr(mip) & (1u << 7)) != 0;
        const int ok = !fired && waited > 90000 && waited < 110000;
        printf("far compare %d: %s\n", k, ok ? "woken by the device" : fired ? "compare fired" : "woken wrongly");
        fail |= !ok;
    }
    write32(TIMER1 + 0x08, 0);
    return fail;
}
