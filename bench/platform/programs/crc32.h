// The compute programs' work: bytes from a xorshift generator, and CRC-32 over them (the reflected
// 0xEDB88320 polynomial) a bit at a time, as compute programs write it.
#pragma once

#include <stddef.h>
#include <stdint.h>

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

static void xorshift_fill(uint8_t* p, size_t n, uint32_t x)
{
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = (uint8_t)x;
    }
}
