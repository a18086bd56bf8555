// The generic timer's frame 0 enabled after the count has passed its compare value (TVAL 0 and
// TVAL -1 written while disabled): its interrupt (57, through the distributor) wakes wfi at once.
// The machine timer stands guard, so a lost interrupt ends the wait instead of hanging.
#include "board.h"

#define COUNTER_CONTROL 0xAA430000UL
#define TIMER_CONTROL 0xAA810000UL
#define FRAME0 0xAA820000UL
#define CNTP_TVAL 0x28
#define CNTP_CTL 0x2C
#define GUARD 200000

static volatile uint32_t claimed, ctl_in_handler;
static volatile int taken, guard_fired;

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    if ((read_csr(mcause) & 0xff) == 7) {
        guard_fired = 1;
        write64(MTIMECMP(0), ~0ull);
        return;
    }
    uint32_t id = read32(CLAIM(0));
    claimed = id;
    ctl_in_handler = read32(FRAME0 + CNTP_CTL);
    write32(FRAME0 + CNTP_CTL, 0); // disabled: the line goes down
    write32(CLAIM(0), id);
    taken = taken + 1;
}

int main(void)
{
    uart_enable();
    write32(DISTRIBUTOR + 0x0, 1);
    write32(DISTRIBUTOR + 0x104, 1u << 25);
    write32(COUNTER_CONTROL, 1);            // the system counter counts
    write32(TIMER_CONTROL + 0x40, 0x3F);    // frame 0 may use every register
    write_csr(mtvec, (uintptr_t)on_trap);
    set_csr(mie, (1u << 11) | (1u << 7));
    set_csr(mstatus, 1u << 3);
    const uint32_t tvals[2] = {0, 0xFFFFFFFFu};
    for (int k = 0; k < 2; ++k) {
        write32(FRAME0 + CNTP_TVAL, tvals[k]);
        uint32_t before = read32(FRAME0 + CNTP_CTL);
        int start = taken;
        guard_fired = 0;
        write64(MTIMECMP(0), read64(MTIME) + GUARD);
        write32(FRAME0 + CNTP_CTL, 1);
        while (taken == start && !guard_fired)
            __asm__ volatile("wfi");
        write64(MTIMECMP(0), ~0ull);
        printf("tval %08x ctl-before %u taken %d claimed %u ctl %u guard %d\n", (unsigned)tvals[k], (unsigned)before,
               taken - start, (unsigned)claimed, (unsigned)ctl_in_handler, guard_fired);
    }
    return 0;
}
