// A program that prints through semihosting on core 0: a string (SYS_WRITE0), a line to standard
// error (SYS_WRITE on handle 2), a character at a time (SYS_WRITEC), then says whether the write
// took every byte, and ends with code 0. Built with LINES it prints numbered lines for as long as
// it runs instead: "line 0", "line 1", ..., each with one SYS_WRITE to standard output, a short
// computation between two lines.
static long semihost(long op, const void* arg)
{
    register long a0 __asm__("a0") = op;
    register const void* a1 __asm__("a1") = arg;
    __asm__ volatile(".option push\n.option norvc\nslli x0, x0, 0x1f\nebreak\nsrai x0, x0, 7\n.option pop"
                     : "+r"(a0)
                     : "r"(a1)
                     : "memory");
    return a0;
}

unsigned long stack[512] __attribute__((aligned(16)));

#ifdef LINES
volatile unsigned long spin;

int main(void)
{
    char line[32] = "line ";
    for (unsigned long n = 0;; ++n) {
        char digits[24];
        int count = 0;
        unsigned long v = n;
        do {
            digits[count++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        int at = 5;
        while (count)
            line[at++] = digits[--count];
        line[at++] = '\n';
        // As a C library's write does, what the call leaves unwritten is not tried again.
        const unsigned long block[3] = {1, (unsigned long)line, (unsigned long)at};
        semihost(5, block);
        for (unsigned long i = 0; i < 20000; ++i)
            spin = spin + i;
    }
}
#else
int main(void)
{
    static const char err[] = "a line to standard error\n";
    semihost(4, "hello from the program\n");
    const unsigned long block[3] = {2, (unsigned long)err, sizeof err - 1};
    const long left = semihost(5, block);
    for (const char* c = "one char at a time\n"; *c; ++c)
        semihost(3, c);
    semihost(4, left == 0 ? "every byte written\n" : "bytes left unwritten\n");
    const unsigned long end[2] = {0x20026, 0};
    semihost(0x18, end);
    for (;;)
        __asm__ volatile("wfi");
}
#endif

__asm__(".text\n"
        ".globl _start\n"
        ".type _start, @function\n"
        "_start:\n"
        "    bnez a0, 1f\n"
        "    la sp, stack + 4096\n"
        "    call main\n"
        "1:  wfi\n"
        "    j 1b\n"
        ".size _start, . - _start\n");
