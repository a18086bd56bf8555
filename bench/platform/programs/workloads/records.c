// Records holding a double, named by snprintf, sorted by qsort on their key and then their name,
// their weights summed: code where a few floating-point instructions (a conversion, a division, a
// multiply-add) sit among integer code, library calls and stores. Built with hardware floating
// point.
#include "workload.h"

#include <stdlib.h>
#include <string.h>

// The rounds, and the result they give (as a build of this file for the host gives it too).
#define ROUNDS 20
#define EXPECTED 0x12ceb52eu

#define RECORDS 6000

struct Record
{
    char name[24];
    int key;
    double weight;
};

static struct Record records[RECORDS];
static const char* const words[] = {"the",   "board", "core",  "memory", "cache", "timer", "serial",
                                    "flash", "frame", "virtio", "of",    "and",   "a",     "to"};

static int byKey(const void* a, const void* b)
{
    const struct Record *x = a, *y = b;
    if (x->key != y->key)
        return x->key < y->key ? -1 : 1;
    return strcmp(x->name, y->name);
}

int main(void)
{
    workload_start();
    uint32_t seed = 0x2545f491u, sum = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < RECORDS; ++i) {
            records[i].key = (int)(xorshift(&seed) % 1000);
            records[i].weight = (double)(xorshift(&seed) % 10000) / 100.0;
            snprintf(records[i].name, sizeof records[i].name, "rec-%d-%s", i, words[i % 14]);
        }
        qsort(records, RECORDS, sizeof records[0], byKey);
        int ordered = 1;
        double total = 0;
        for (int i = 0; i < RECORDS; ++i) {
            if (i > 0)
                ordered &= byKey(&records[i - 1], &records[i]) <= 0;
            total += records[i].weight * (double)(i % 7 + 1);
        }
        // Whole hundredths: a multiply-add fused or not gives the same.
        sum = fold(sum, (uint32_t)(int64_t)(total * 100.0 + 0.5));
        sum = fold(sum, (uint32_t)ordered);
        sum = fold(sum, (uint32_t)records[0].name[4] | (uint32_t)records[RECORDS - 1].key << 8);
    }
    return workload_result("records", sum, EXPECTED);
}
