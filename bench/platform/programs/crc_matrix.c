// A compute program as users write one: CRC-32 over a buffer and a matrix product, the results
// printed and the program's code returned (semihosting exit). With UART0 (the platform's build)
// printf goes to the UART, enabled by a control write at the start (with UART_AT_END only once
// the computation is done); without it (the build for QEMU's virt board) printf goes through
// semihosting.
#include <stdint.h>
#include <stdio.h>

#ifdef UART0
static inline void write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t read32(uintptr_t a) { return *(volatile uint32_t*)a; }

static int uart_put(char c, FILE* f)
{
    (void)f;
    while (read32(UART0 + 0x18) & 0x20)
        ;
    write32(UART0, (unsigned char)c);
    return (unsigned char)c;
}

static FILE uart_file = FDEV_SETUP_STREAM(uart_put, NULL, NULL, _FDEV_SETUP_WRITE);
FILE* const stdout = &uart_file;
#endif

#define BUFFER 65536
#define N 64

static uint8_t buffer[BUFFER];
static int32_t a[N][N], b[N][N], c[N][N];

static uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc)
{
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    }
    return ~crc;
}

int main(void)
{
#if defined(UART0) && !defined(UART_AT_END)
    write32(UART0 + 0x30, 0x301);
#endif
    uint32_t x = 2463534242u;
    for (int i = 0; i < BUFFER; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        buffer[i] = (uint8_t)x;
    }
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
    write32(UART0 + 0x30, 0x301);
#endif
    printf("crc %08lx trace %lld\n", (unsigned long)crc, (long long)trace);
    return 0;
}
