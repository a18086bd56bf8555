// Sorting, hashing and the heap, printed through UART0: the differential driver's workload.
#include "board.h"

#include <stdlib.h>
#include <string.h>

static uint64_t numbers[2048];

static uint32_t crc32(const uint8_t* p, size_t n)
{
    uint32_t crc = ~0u;
    while (n--) {
        crc ^= *p++;
        // -(crc & 1) is all ones or zero, so the polynomial is mixed in only when the bit shifted
        // out was 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    }
    return ~crc;
}

static int compare(const void* a, const void* b)
{
    uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    // A 64-bit difference would not fit the int result, so the sign comes from comparisons.
    return x < y ? -1 : x > y;
}

int main(void)
{
    uart_enable();
    uint64_t x = 88172645463325252ull;
    // The fixed seed repeats the same values every run; a zero state would stay zero.
    for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        numbers[i] = x;
    }
    qsort(numbers, sizeof numbers / sizeof numbers[0], sizeof numbers[0], compare);
    char* text = malloc(256);
    for (int i = 0; i < 8; ++i) {
        // The highest index is 7 * 255 = 1785, within the 2048 entries.
        snprintf(text, 256, "%d: %016llx", i, (unsigned long long)numbers[i * 255]);
        printf("%s\n", text);
    }
    printf("crc %08lx\n", (unsigned long)crc32((const uint8_t*)numbers, sizeof numbers));
    free(text);
    return 3;
}
