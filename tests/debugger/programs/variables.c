// A program whose stop shows variables of every kind: structures, unions, arrays, pointers,
// bit fields, enumerations, floats, a recursion with one frame per level. Core 0 runs main and
// stops in stop_here, called from leaf at the bottom of the recursion; the other cores wait.
// Built without start files, with debug information.
enum color { RED, GREEN = 2, BLUE = -3 };
struct inner { int b; short c[3]; };
struct outer {
    char tag;
    struct inner *a;
    struct inner in;
    unsigned flag : 3;
    int level : 5;
    enum color col;
    float f;
    double d;
};
union mix { int i; float f; unsigned char bytes[4]; };
typedef struct { int x, y; } point;

struct inner g_inner = {42, {1, -2, 3}};
struct outer g_outer = {'Q', &g_inner, {7, {8, 9, 10}}, 5, -6, BLUE, 1.5f, -2.25};
int g_matrix[2][3] = {{1, 2, 3}, {4, 5, 6}};
char g_chars[] = "hello\tworld, a text longer than twenty";
const char *g_text = g_chars;
union mix g_mix = {0x3FC00000};
point g_point = {-7, 9};
enum color g_color = GREEN;
double g_double = -2.25;
int *g_ptr = &g_matrix[1][2];
// Unsigned values whose top bit is set, and unsigned bit fields past their signed range.
unsigned int g_mask = 0x80000005u;
unsigned long g_wide = 0xFFFFFFFFFFFFFFF0ul;
unsigned char g_byte = 0xF0;
signed char g_small = -5;
_Bool g_flag = 1;
struct { unsigned a : 3, b : 3, c : 3; signed d : 3; } g_bits = {5, 6, 7, -3};
volatile int sink;
unsigned long stack[4 * 512] __attribute__((aligned(16)));

__attribute__((noinline)) void stop_here(int v)
{
    sink = v;
}

__attribute__((noinline)) int leaf(struct outer *o, point p, int k)
{
    unsigned char ch = 'A' + (k & 7);
    short neg = -5 - k;
    long big = -1234567890123L * k;
    float ratio = 0.75f * k;
    struct inner copy = *o->a;
    int arr[4] = {k, k + 1, k + 2, k + 3};
    int *q = &arr[2];
    enum color c = o->col;
    stop_here(ch + neg + (int)big + copy.b + arr[1] + *q + c + p.x);
    return sink + k + q[1] + (int)ratio;
}

__attribute__((noinline)) int recurse(int depth, struct outer *o)
{
    int mine = depth * 10 + 1;
    if (depth > 0) {
        int inner_val = recurse(depth - 1, o);
        sink += inner_val;
        return inner_val + mine;
    }
    point p = {depth + 3, mine};
    return leaf(o, p, mine + 2);
}

__attribute__((noinline)) void park(void)
{
    for (;;)
        __asm__ volatile("wfi");
}

int main(void)
{
    sink = recurse(2, &g_outer);
    park();
    return 0;
}

// Each core starts here with its number in a0 and takes its own 4 KiB of stack.
#define CORE_STACK_SHIFT 12
#define CORE_SECONDARY park
#include "cores_start.h"
