// More than a terminal's queue holds (20400 characters), then says so through semihosting, which
// no terminal holds back, and computes for ever (waiting in wfi, the run would end by itself).
#include "board.h"

static void semihosting_write0(const char* text)
{
    register long op __asm__("a0") = 4; // SYS_WRITE0
    register const char* param __asm__("a1") = text;
    __asm__ volatile(".option push\n.option norvc\n slli x0, x0, 0x1f\n ebreak\n srai x0, x0, 7\n.option pop"
                     : "+r"(op)
                     : "r"(param)
                     : "memory");
}

int main(void)
{
    uart_enable();
    for (int i = 0; i < 400; ++i)
        printf("%04d 456789012345678901234567890123456789012345678\n", i);
    semihosting_write0("printed\n");
    for (volatile unsigned n = 0;; ++n)
        ;
}
