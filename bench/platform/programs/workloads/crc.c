// CRC-32 over a buffer by a table of 256 entries built at start, as firmware checks an image or a
// frame; the buffer changes a little each round. The first check is the standard check value.
#include "workload.h"

// The rounds, and the result they give (as a build of this file for the host gives it too).
#define ROUNDS 4000
#define EXPECTED 0x4c629cd3u

#define BUFFER 16384

static uint32_t table[256];
static uint8_t buffer[BUFFER];

static void make_table(void)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
}

static uint32_t crc32(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

int main(void)
{
    workload_start();
    make_table();
    if (crc32((const uint8_t*)"123456789", 9) != 0xCBF43926u)
        return workload_result("crc", 0, 1);
    workload_fill(buffer, BUFFER, 88172645u);
    uint32_t sum = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const uint32_t crc = crc32(buffer, BUFFER);
        buffer[crc % BUFFER] ^= (uint8_t)round;
        sum = fold(sum, crc);
    }
    return workload_result("crc", sum, EXPECTED);
}
