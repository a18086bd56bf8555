// A program for the four cores of the platform's cluster: core 0 starts the other three through
// their software-interrupt registers and waits until each has checked in, then sums a table
// through two helpers and ends through semihosting with the sum (31) as exit code; the other
// cores wait for interrupts once checked in. Built without start files, with debug
// information, so that each function has its own entry.
#define PERIPH 0xAC000000UL
#define MSIP(core) (*(volatile unsigned *)(PERIPH + 4 * (core)))
#define CORES 4

static const unsigned char table[] = {3, 1, 4, 1, 5, 9, 2, 6};
static volatile unsigned long checked_in;
unsigned long stack[CORES * 256] __attribute__((aligned(16)));

__attribute__((noinline)) unsigned long add_to(unsigned long sum, unsigned long value)
{
    return sum + value;
}

__attribute__((noinline)) unsigned long sum_table(void)
{
    unsigned long sum = 0;
    for (unsigned i = 0; i < sizeof table; ++i)
        sum = add_to(sum, table[i]);
    return sum;
}

__attribute__((noinline)) void park(void)
{
    for (;;)
        __asm__ volatile("wfi");
}

__attribute__((noinline)) void secondary(unsigned long core)
{
    MSIP(core) = 0;
    __atomic_fetch_add(&checked_in, 1, __ATOMIC_SEQ_CST);
    park();
}

// Semihosting exit with the code: the reason and the code in a block, a0 = 0x18, a1 = block.
__attribute__((noinline)) void finish(unsigned long code)
{
    static volatile unsigned long block[2];
    block[0] = 0x20026;
    block[1] = code;
    register unsigned long a0 __asm__("a0") = 0x18;
    register volatile unsigned long* a1 __asm__("a1") = block;
    __asm__ volatile(".option push\n.option norvc\nslli x0, x0, 0x1f\nebreak\nsrai x0, x0, 7\n.option pop"
                     : "+r"(a0)
                     : "r"(a1)
                     : "memory");
    park();
}

int main(void)
{
    for (unsigned core = 1; core < CORES; ++core)
        MSIP(core) = 1;
    while (checked_in != CORES - 1)
        ;
    finish(sum_table());
    return 0;
}

// Each core starts here with its number in a0, and takes its own 2 KiB of stack.
__asm__(".text\n"
        ".globl _start\n"
        ".type _start, @function\n"
        "_start:\n"
        "    la sp, stack\n"
        "    addi t0, a0, 1\n"
        "    slli t0, t0, 11\n"
        "    add sp, sp, t0\n"
        "    bnez a0, 1f\n"
        "    call main\n"
        "1:  call secondary\n"
        ".size _start, . - _start\n");
