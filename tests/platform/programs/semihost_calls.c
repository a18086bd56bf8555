// The semihosting calls a C library makes for time, errors and memory, and the control registers
// a bare-metal runtime reads, each checked by what it must agree with; prints a verdict per
// check. Built with PLATFORM, it also prints the platform's own values, which a run repeats
// exactly, and probes the registers the cores leave out, each an illegal instruction.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define SEMIHOSTED_OUTPUT
#include "board.h"

struct heapinfo
{
    uint64_t heap_base, heap_limit, stack_base, stack_limit;
};
long sys_semihost_clock(void);
long sys_semihost_time(void);
uint64_t sys_semihost_elapsed(void);
uint64_t sys_semihost_tickfreq(void);
int sys_semihost_errno(void);
void sys_semihost_heapinfo(struct heapinfo*);

static const char* yes(int holds) { return holds ? "yes" : "no"; }

static void work(void)
{
    for (volatile uint32_t i = 0; i < 200000; ++i)
        ;
}

#ifdef PLATFORM
// A trap handler that steps over the instruction and keeps its cause and value.
volatile uint64_t trapCause, trapValue;
__attribute__((interrupt("machine"), aligned(4))) static void onTrap(void)
{
    trapCause = read_csr(mcause);
    trapValue = read_csr(mtval);
    write_csr(mepc, read_csr(mepc) + 4);
}
#define PROBE(name)                                                                                \
    do {                                                                                           \
        trapCause = 0;                                                                             \
        (void)read_csr(name);                                                                      \
        printf("csr " #name ": %s\n", trapCause == 2 ? "illegal" : "served");                      \
    } while (0)
#endif

int main(void)
{
    const int fd = open("no-such-file-here", O_RDONLY);
    printf("open of a missing file fails with ENOENT: %s\n", yes(fd < 0 && errno == ENOENT));
    printf("SYS_ERRNO says ENOENT: %s\n", yes(sys_semihost_errno() == ENOENT));

    const uint64_t hz = sys_semihost_tickfreq();
    const uint64_t e0 = sys_semihost_elapsed();
    const long c0 = sys_semihost_clock();
    const clock_t k0 = clock();
    work();
    const uint64_t e1 = sys_semihost_elapsed();
    const long c1 = sys_semihost_clock();
    const clock_t k1 = clock();
    const uint64_t hundredths = (e1 - e0) * 100 / hz;
    printf("SYS_ELAPSED grows: %s\n", yes(e1 > e0));
    printf("SYS_CLOCK counts hundredths of SYS_ELAPSED's seconds: %s\n",
           yes((uint64_t)(c1 - c0) + 1 >= hundredths && (uint64_t)(c1 - c0) <= hundredths + 1));
    // picolibc's clock() is the SYS_ELAPSED count, its CLOCKS_PER_SEC a million.
    const uint64_t micros = (e1 - e0) * 1000000 / hz;
    printf("clock() counts CLOCKS_PER_SEC a second: %s\n",
           yes((uint64_t)(k1 - k0) + 10000 >= micros && (uint64_t)(k1 - k0) <= micros + 10000));
    struct timeval tv;
    gettimeofday(&tv, 0);
    const long t = sys_semihost_time();
    printf("SYS_TIME and gettimeofday agree: %s\n", yes(tv.tv_sec <= t && t <= tv.tv_sec + 1));

    const uint64_t m0 = read64(MTIME);
    const uint64_t rt = read_csr(time);
    const uint64_t m1 = read64(MTIME);
    printf("time reads mtime: %s\n", yes(m0 <= rt && rt <= m1));
    write_csr(mcountinhibit, 5);
    const uint64_t cy0 = read_csr(mcycle), ir0 = read_csr(minstret);
    work();
    const uint64_t cy1 = read_csr(mcycle), ir1 = read_csr(minstret);
    write_csr(mcountinhibit, 0);
    work();
    const uint64_t cy2 = read_csr(mcycle), ir2 = read_csr(minstret);
    printf("mcountinhibit stops mcycle and minstret: %s\n", yes(cy1 == cy0 && ir1 == ir0));
    printf("and lets them count again: %s\n", yes(cy2 > cy1 + 100000 && ir2 > ir1 + 100000));
    printf("mconfigptr reads 0: %s\n", yes(read_csr(mconfigptr) == 0));

#ifdef PLATFORM
    // The cores' clock against the board's 24 MHz counter (SYS_24MHZ): mtime ticks 100 times for
    // its 24. The counter is read at the time its core's slice began: a quantum's error at most.
    const uint32_t b0 = read32(0x9C01005CUL);
    const uint64_t t0 = read64(MTIME);
    for (volatile uint32_t i = 0; i < 1000000; ++i)
        ;
    const uint32_t ticks24 = read32(0x9C01005CUL) - b0;
    const uint64_t ticks = read64(MTIME) - t0;
    printf("mtime ticks at %llu MHz by the board's 24 MHz counter\n",
           (unsigned long long)((ticks * 24 + ticks24 / 2) / ticks24));
    struct heapinfo h = {0};
    sys_semihost_heapinfo(&h);
    printf("heap 0x%llx 0x%llx stack 0x%llx 0x%llx\n", (unsigned long long)h.heap_base,
           (unsigned long long)h.heap_limit, (unsigned long long)h.stack_base, (unsigned long long)h.stack_limit);
    printf("tickfreq %llu\n", (unsigned long long)hz);
    printf("elapsed %llu clock %ld time %ld rdtime %llu\n", (unsigned long long)e0, c0, t, (unsigned long long)rt);
    write_csr(mtvec, (uintptr_t)onTrap);
    PROBE(menvcfg);
    PROBE(tselect);
    PROBE(tdata1);
    PROBE(mcountinhibit);
    PROBE(mconfigptr);
    PROBE(time);
#endif
    return 0;
}
