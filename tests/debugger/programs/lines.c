// A program whose lines give a debugger's line breakpoints and steps their hard cases: a loop
// body line of several statement rows, loop headers, a helper inlined twice, lines an optimised
// build leaves only rows that are no statements, a switch and a short-circuit condition. Core 0
// runs main and ends through semihosting with the checksum as exit code; the other cores wait.
// Built without start files, with debug information, at several optimisation levels.
static volatile unsigned long seen;
unsigned long arr[8] = {3, 1, 4, 1, 5, 9, 2, 6};
unsigned long stack[4 * 256] __attribute__((aligned(16)));

static inline __attribute__((always_inline)) unsigned long twice(unsigned long v)
{
    unsigned long w = v << 1;
    return w + (v & 1);
}

__attribute__((noinline)) unsigned long sum_twice(unsigned n)
{
    unsigned long total = 0;
    for (unsigned i = 0; i < n; ++i)
        total += arr[i] * 2;
    return total;
}

__attribute__((noinline)) unsigned long classify(unsigned long v)
{
    unsigned long r;
    switch (v & 3) {
    case 0:
        r = twice(v);
        break;
    case 1:
        r = v + 7;
        break;
    default:
        r = twice(v + 1);
    }
    if (r > 10 && (r & 1) == 0)
        seen += r;
    return r;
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
    unsigned long sum = sum_twice(8);
    unsigned long mixed = 0;
    unsigned k = 0;
    do {
        mixed += classify(arr[k] + k);
        k++;
    } while (k < 4);
    seen = sum ^ mixed;
    finish((sum + mixed + seen) & 0x7f);
    return 0;
}

// Each core starts here with its number in a0 and takes its own 2 KiB of stack; the others park.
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
        "1:  call park\n"
        ".size _start, . - _start\n");
