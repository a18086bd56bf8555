// A loop calling FUNCTIONS small functions (256, 4096 or 16384) one after the other through a
// table, 20 million calls in all, then the result printed: a program whose running code is
// spread over many blocks, as a large program's is. With UART0 (the platform's build) printf goes
// to the UART; without it (the build for QEMU's virt board) through semihosting.
#include <stdint.h>
#include <stdio.h>

#ifdef UART0
#include "uart_stdout.h"
#endif

// Each expansion of FUNCTION makes a function of its own constants.
#define FUNCTION(id)                                                                                \
    __attribute__((noinline)) static uint32_t f##id(uint32_t s)                                     \
    {                                                                                               \
        if (s & (1u << (__COUNTER__ % 7)))                                                          \
            s = s * (2654435761u + 2u * __COUNTER__) + __COUNTER__;                                 \
        else                                                                                        \
            s ^= s >> (1 + __COUNTER__ % 13);                                                       \
        return s + __COUNTER__ % 5;                                                                 \
    }
#define POINTER(id) f##id,
#define D1(M, p) M(p##0) M(p##1) M(p##2) M(p##3) M(p##4) M(p##5) M(p##6) M(p##7) M(p##8) M(p##9) M(p##a) M(p##b) M(p##c) M(p##d) M(p##e) M(p##f)
#define D2(M, p) D1(M, p##0) D1(M, p##1) D1(M, p##2) D1(M, p##3) D1(M, p##4) D1(M, p##5) D1(M, p##6) D1(M, p##7) D1(M, p##8) D1(M, p##9) D1(M, p##a) D1(M, p##b) D1(M, p##c) D1(M, p##d) D1(M, p##e) D1(M, p##f)
#define D3(M, p) D2(M, p##0) D2(M, p##1) D2(M, p##2) D2(M, p##3) D2(M, p##4) D2(M, p##5) D2(M, p##6) D2(M, p##7) D2(M, p##8) D2(M, p##9) D2(M, p##a) D2(M, p##b) D2(M, p##c) D2(M, p##d) D2(M, p##e) D2(M, p##f)
#define D4(M, p) D3(M, p##0) D3(M, p##1) D3(M, p##2) D3(M, p##3)

#if FUNCTIONS == 256
#define ALL(M) D2(M, _)
#elif FUNCTIONS == 4096
#define ALL(M) D3(M, _)
#elif FUNCTIONS == 16384
#define ALL(M) D4(M, _)
#else
#error FUNCTIONS is 256, 4096 or 16384
#endif

ALL(FUNCTION)

typedef uint32_t (*function)(uint32_t);
static function const table[] = {ALL(POINTER)};

int main(void)
{
#ifdef UART0
    uart_enable();
#endif
    uint32_t s = 1;
    for (uint32_t round = 0; round < 20000000u / FUNCTIONS; ++round)
        for (uint32_t i = 0; i < FUNCTIONS; ++i)
            s = table[i](s);
    printf("state %08x\n", (unsigned)s);
    return 0;
}
