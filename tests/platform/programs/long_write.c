// A semihosting SYS_WRITE to standard output of 2^32 bytes from FROM (default: the start of
// DRAM), announced on standard error first. Ends with 0 when the call said that not every byte
// was written (DRAM ends at 2 GiB), else 1. With STRING, a SYS_WRITE0 of the "string" at FROM
// instead, which memory that never held a zero leaves without an end.
#include <stdint.h>

#ifndef FROM
#define FROM 0
#endif

static long semihosting(long op, const void* param)
{
    register long a0 __asm__("a0") = op;
    register const void* a1 __asm__("a1") = param;
    __asm__ volatile(".option push\n.option norvc\n slli x0, x0, 0x1f\n ebreak\n srai x0, x0, 7\n.option pop"
                     : "+r"(a0)
                     : "r"(a1)
                     : "memory");
    return a0;
}

int main(void)
{
    static const char started[] = "writing\n";
    const uint64_t announce[3] = {2, (uint64_t)(uintptr_t)started, sizeof started - 1};
    semihosting(5, announce);
#ifdef STRING
    semihosting(4, (const void*)(uintptr_t)FROM);
    return 0;
#else
    const uint64_t huge[3] = {1, FROM, UINT64_C(1) << 32};
    return semihosting(5, huge) != 0 ? 0 : 1;
#endif
}
