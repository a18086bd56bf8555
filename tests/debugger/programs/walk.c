// A program for a debugger to walk through: main calls three functions deep from a loop and
// keeps a global; core 0 runs it and ends through semihosting, the other cores of the cluster
// wait for interrupts. Built without start files, with debug information, at several
// optimisation levels.
static volatile unsigned long total;
unsigned long stack[4 * 256] __attribute__((aligned(16)));

__attribute__((noinline)) unsigned long inner(unsigned long x)
{
    total += x;
    return total * 3;
}

__attribute__((noinline)) unsigned long middle(unsigned long x)
{
    unsigned long r = inner(x + 1);
    return r + 1;
}

__attribute__((noinline)) unsigned long outer(unsigned long n)
{
    unsigned long sum = 0;
    for (unsigned long i = 0; i < n; ++i)
        sum += middle(i);
    return sum;
}

__attribute__((noinline)) void park(void)
{
    for (;;)
        __asm__ volatile("wfi");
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
    total = 0;
    unsigned long result = outer(3);
    finish(result & 0x7f);
    return 0;
}

// Each core starts here with its number in a0 and takes its own 2 KiB of stack; the others park.
#define CORE_STACK_SHIFT 11
#define CORE_SECONDARY park
#include "cores_start.h"
