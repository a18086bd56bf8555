/*
 * Lock-free updates of shared 64-bit words, and clock queries that return an error code and write
 * their result only on success.
 */
#include "debug/vantor/host_counter.h"

#include <cerrno>
#include <ctime>

namespace vantor {
namespace r0main {

void atomicStoreU64(std::atomic<uint64_t>* word, uint64_t value) {
    uint64_t seen = word->load(std::memory_order_seq_cst);
    while (!word->compare_exchange_strong(seen, value, std::memory_order_seq_cst)) {
        seen = word->load(std::memory_order_seq_cst);
    }
}

uint64_t xorshift64StarNext(std::atomic<uint64_t>* state) {
    for (;;) {
        uint64_t s = state->load(std::memory_order_seq_cst);
        // A zero state stays zero and yields 0 for ever, so the seed must be non-zero.
        uint64_t x = s ^ (s >> 12);
        x ^= x << 25;
        x ^= x >> 27;
        // Succeeds only if the state is still the one read, so concurrent callers each take their
        // own step; a loser starts over.
        if (state->compare_exchange_strong(s, x, std::memory_order_seq_cst)) return x * 0x2545F4914F6CDD1Dull;
    }
}

// The monotonic clock counts nanoseconds: a constant 1 GHz tick.
int32_t readPerformanceCounter(uint64_t* ticks) {
    timespec ts;
    // The -1 keeps a failure from returning 0 when errno is unset.
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return errno ? errno : -1;
    *ticks = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    return 0;
}

int32_t readPerformanceFrequency(uint64_t* ticksPerSecond) {
    timespec ts;
    // The resolution itself is not used; the call only shows that the clock can be queried.
    if (::clock_getres(CLOCK_MONOTONIC, &ts) != 0) return errno ? errno : -1;
    *ticksPerSecond = 1000000000ull;
    return 0;
}

int32_t nanosecondsPerPerformanceTick(uint64_t* nanoseconds) {
    uint64_t f = 0;
    int32_t rc = readPerformanceFrequency(&f);
    if (rc != 0) return rc;
    *nanoseconds = nanosecondsPerTickForFrequency(f);
    return 0;
}

}  // namespace r0main
}  // namespace vantor
