/* A small freestanding program: code, read-only data, data, bss, local/weak/global symbols. */
int counter = 5;
const char greeting[] = "hello, image";
int scratch[16];
static int pick(int x) { return x + counter; }
int __attribute__((weak)) tunable(void) { return 7; }
void _start(void) {
    scratch[3] = pick(greeting[1]) + tunable();
    for (;;) {
    }
}
