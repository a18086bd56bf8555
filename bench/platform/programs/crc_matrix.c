// A compute program as users write one: CRC-32 over a buffer and a matrix product, the results
// printed and the program's code returned (semihosting exit). With UART0 (the platform's build)
// printf goes to the UART, enabled by a control write at the start (with UART_AT_END only once
// the computation is done); without it (the build for QEMU's virt board) printf goes through
// semihosting. With IDLE_DEVICE it first sets up a device that then has nothing to do
// (idle_devices.h).
#include <stdint.h>
#include <stdio.h>

#include "crc32.h"
#ifdef UART0
#include "uart_stdout.h"
#endif
#ifdef IDLE_DEVICE
#include "idle_devices.h"
#endif

#define BUFFER 65536
#define N 64

static uint8_t buffer[BUFFER];
static int32_t a[N][N], b[N][N], c[N][N];

int main(void)
{
#ifdef IDLE_DEVICE
    idle_device_start();
#endif
#if defined(UART0) && !defined(UART_AT_END)
    uart_enable();
#endif
    xorshift_fill(buffer, BUFFER, 2463534242u);
    uint32_t crc = 0;
    for (int round = 0; round < ROUNDS; ++round)
        crc = crc32(buffer, BUFFER, crc);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            a[i][j] = (int32_t)(buffer[i * N + j]) - 128;
            b[i][j] = (int32_t)(buffer[BUFFER - 1 - i * N - j]) - 128;
        }
    int64_t trace = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) {
                int32_t s = 0;
                for (int k = 0; k < N; ++k)
                    s += a[i][k] * b[k][j];
                c[i][j] = s;
            }
        trace += c[round % N][round % N];
    }
#if defined(UART0) && defined(UART_AT_END)
    uart_enable();
#endif
    printf("crc %08lx trace %lld\n", (unsigned long)crc, (long long)trace);
    return 0;
}
