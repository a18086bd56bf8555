// The host's performance counter and a lock-free xorshift64* step on a shared atomic state.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantor {
namespace r0main {

// Compare-and-swap store; the effect is that of a sequentially consistent store.
void atomicStoreU64(std::atomic<uint64_t>* word, uint64_t value);
// Advances the state by one xorshift64* step (shifts 12, 25, 27) and returns the state times
// 0x2545F4914F6CDD1D. Deterministic for a given seed: it is no source of real randomness.
uint64_t xorshift64StarNext(std::atomic<uint64_t>* state);

// 0 on success, else the host's error code; on failure the destination is left unchanged.
int32_t readPerformanceCounter(uint64_t* ticks);
int32_t readPerformanceFrequency(uint64_t* ticksPerSecond);
int32_t nanosecondsPerPerformanceTick(uint64_t* nanoseconds);
// 1000000000 divided by the frequency, rounded down (0 for a frequency above 1 GHz).
inline uint64_t nanosecondsPerTickForFrequency(uint64_t frequency) {
    return frequency ? 1000000000ull / frequency : 0;
}

}  // namespace r0main
}  // namespace vantor
