// A program with the data of device firmware: a register block with bit fields, a word that is
// also read as halves and bytes (an anonymous structure in a union, passed by value), character
// arrays that hold no terminating zero, a constant table local to a function, function
// pointers, and a recursion. Core 0 runs main and stops in stop_here at the bottom of the
// recursion; the other cores wait. Built without start files, with debug information.
enum mode { M_OFF = 0, M_ON = 1, M_AUTO = 4 };
struct regs {
    unsigned en : 1;
    unsigned mode : 3;
    signed offs : 5;
    _Bool ready : 1;
    unsigned long long wide : 40;
    unsigned char hi : 7;
};
union word {
    unsigned int raw;
    struct { unsigned short lo, hi; };
    unsigned char b[4];
};
struct dev {
    const char *name;
    volatile unsigned int *reg;
    struct regs r;
    union { int ival; float fval; };
    struct { short x, y; } pos;
    int (*op)(int, int);
    struct dev *next;
};
// Identifiers of four characters each, one after the other, none of them ended by a zero.
struct ids {
    char id[4];
    char next[4];
    unsigned char code[4];
    int after;
};

int add(int a, int b) { return a + b; }
int mul(int a, int b) { return a * b; }
volatile unsigned int hw_reg = 0xdeadbeef;
struct dev g_dev2 = {"second", 0, {0, 7, 15, 0, 0xABCDEF1234ULL, 127}, {.ival = 7}, {-1, 1}, mul, 0};
struct dev g_dev = {"first\x01\xff", &hw_reg, {1, 5, -16, 1, 0xFFFFFFFFFFULL, 0x55}, {.fval = 2.5f}, {-300, 300},
                    add, &g_dev2};
union word g_word = {.raw = 0x11223344};
struct ids g_ids = {{'U', 'A', 'R', 'T'}, {'S', 'P', 'I', '0'}, {'x', 'y', 0x7f, 'z'}, -1};
signed char g_cube[2][3][4] = {{{1, -2, 3, -4}, {5, 6, 7, 8}, {-128, 127, 0, 1}}, {{0}, {9}, {10, 11, 12, 13}}};
enum mode g_mode = M_AUTO;
volatile int sink;
unsigned long stack[4 * 512] __attribute__((aligned(16)));

__attribute__((noinline)) void stop_here(int v) { sink = v; }

__attribute__((noinline)) int counter(void)
{
    static int calls = 100;
    return ++calls;
}

__attribute__((noinline)) int walk(struct dev *d, union word w, int depth)
{
    static const char tag[4] = "w\0\x02";
    signed char cnt = -depth;
    unsigned long long acc = 0xffffffff00000000ULL + depth;
    double scale = depth * 0.5;
    struct regs copy = d->r;
    int (*fn)(int, int) = d->op;
    if (depth > 0) {
        int r = walk(d->next ? d->next : d, w, depth - 1);
        return r + fn(depth, cnt) + (int)acc + copy.mode + tag[2];
    }
    stop_here(cnt + (int)acc + (int)scale + copy.offs + w.lo + counter() + g_ids.after);
    return sink;
}

__attribute__((noinline)) void park(void)
{
    for (;;)
        __asm__ volatile("wfi");
}

int main(void)
{
    sink = walk(&g_dev, g_word, 2);
    park();
    return 0;
}

// Each core starts here with its number in a0 and takes its own 4 KiB of stack.
#define CORE_STACK_SHIFT 12
#define CORE_SECONDARY park
#include "cores_start.h"
