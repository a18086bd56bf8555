// Store-heavy code, as a program built to be debugged (-O0) runs it with every variable kept in
// memory: CRC-32 over a buffer and a matrix product; then a loop of stores between two reads of
// minstret and of mcycle, whose differences count its instructions exactly. Prints the results,
// the same on any board that counts instructions exactly (built with SEMIHOSTED_OUTPUT for
// another board's memory map).
#include "board.h"

#define BUFFER 16384
#define N 24
#define ROUNDS 6
#define STORES 100000

static uint8_t buffer[BUFFER];
static int32_t a[N][N], b[N][N], c[N][N];
static volatile uint32_t sink;

static uint32_t crc32(const uint8_t* p, uint32_t n, uint32_t crc)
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
    uart_enable();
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
            a[i][j] = (int32_t)buffer[i * N + j] - 128;
            b[i][j] = (int32_t)buffer[BUFFER - 1 - i * N - j] - 128;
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
    // Three instructions a round: the store, the count, the branch.
    uint64_t n = STORES;
    const uint64_t instret = read_csr(minstret), cycle = read_csr(mcycle);
    __asm__ volatile("1: sw %1, 0(%2)\n addi %0, %0, -1\n bnez %0, 1b" : "+r"(n) : "r"(x), "r"(&sink) : "memory");
    const uint64_t instretAfter = read_csr(minstret), cycleAfter = read_csr(mcycle);
    printf("crc %08lx trace %lld\n", (unsigned long)crc, (long long)trace);
    printf("stores %llu instret %llu cycle %llu\n", (unsigned long long)STORES,
           (unsigned long long)(instretAfter - instret), (unsigned long long)(cycleAfter - cycle));
    return 0;
}
