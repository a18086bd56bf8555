// A program whose stop shows values wider than 64 bits (128-bit integers, long doubles, which
// this target keeps in 16 bytes), enumerations of unsigned type and a plain char past 127,
// globals and locals, one local an enumeration the optimiser keeps as a constant. Core 0 runs main and stops in
// stop_here, called from probe; the other cores wait. Built without start files, with debug
// information.
enum flags { F_ONE = 1, F_TOP = 0x80000000u };
enum mode { M_LOW = -2, M_HIGH = 3 };
struct holder {
    unsigned __int128 wide;
    long double ld;
    enum flags f;
};

__int128 g_s128 = -(((__int128)0x0123456789ABCDEFll << 64) | 0xFEDCBA9876543210ull);
unsigned __int128 g_u128 = ((unsigned __int128)0xFEDCBA9876543210ull << 64) | 0x0123456789ABCDEFull;
long double g_third = -1.0L / 3;
long double g_huge = 1.0e4000L; // past a double's range
enum flags g_top = F_TOP;
enum mode g_mode = M_LOW;
char g_plain = (char)0xE6; // a plain char is unsigned on this target
struct holder g_holder = {(unsigned __int128)1 << 100, 2.5L, F_TOP};
volatile long sink;
unsigned long stack[4 * 512] __attribute__((aligned(16)));

__attribute__((noinline)) void stop_here(long v)
{
    sink = v;
}

__attribute__((noinline)) long probe(__int128 a, long double q)
{
    enum mode chosen = M_HIGH;
    __int128 twice = a * 2;
    long double third = q / 3;
    enum flags top = g_top;
    stop_here((long)twice + (long)third + chosen + top);
    return (long)(twice >> 70) + (long)third + chosen + top;
}

int main(void)
{
    sink = probe(g_s128, g_third);
    for (;;)
        __asm__ volatile("wfi");
}

// Each core starts here with its number in a0 and takes its own 4 KiB of stack; the others wait.
__asm__(".text\n.globl _start\n.type _start, @function\n_start:\n"
        "    la sp, stack\n    addi t0, a0, 1\n    slli t0, t0, 12\n    add sp, sp, t0\n"
        "    bnez a0, 1f\n    call main\n1:  wfi\n    j 1b\n.size _start, . - _start\n");
