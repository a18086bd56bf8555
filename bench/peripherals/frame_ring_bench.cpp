// The frame ring between a producer thread and a consumer thread, beside a plain memcpy of the
// same bytes frame by frame into a 2 MiB buffer, in the same run: bandwidth of both, their
// ratio, and frames per second, for 64, 1514, 9000 and 65568-byte frames; and the ring used by
// one thread in batches of 16, which shows its own cost apart from the move between cores.
// Beside them, on the same two threads, the same frames through a standard single-producer
// single-consumer queue (boost::lockfree::spsc_queue) of indices into preallocated buffers, a
// second one handing the buffers back: ring_over_spsc_queue.
// handover_ns is the time one cache line takes from one of the two threads to the other, timed
// on the same threads just before the ring runs: each frame is handed over at least once, so
// the ratio depends on whether the scheduler put the threads on cores that share a cache.
#include "peripherals/network/frame_ring.h"

#include <benchmark/benchmark.h>
#include <boost/lockfree/spsc_queue.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

// The SystemC library asks for sc_main; the kernel is not started here.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBytesPerRound = 256u << 20;

constexpr uint32_t kVolleys = 2000;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One side of a ping-pong on one atomic: the first side serves odd values, the other answers.
void volley(std::atomic<uint32_t>& ball, bool serve)
{
    for (uint32_t i = 0; i < kVolleys; ++i) {
        if (serve)
            ball.store(2 * i + 1, std::memory_order_release);
        while (ball.load(std::memory_order_acquire) != 2 * i + (serve ? 2 : 1)) {
        }
        if (!serve)
            ball.store(2 * i + 2, std::memory_order_release);
    }
}

// The standard queue's side: buffers of length bytes, as many as fill the ring's chunks, taken
// from a queue of free ones by the producer and given back by the consumer.
struct QueuePeer
{
    explicit QueuePeer(uint32_t length)
        : count(std::max<uint32_t>(16, FrameRing::kChunks * FrameRing::kChunkSize / length)),
          buffers(static_cast<size_t>(count) * length), full(count), spare(count)
    {
        for (uint32_t i = 0; i < count; ++i)
            spare.push(i);
    }
    uint32_t count;
    std::vector<uint8_t> buffers;
    boost::lockfree::spsc_queue<uint32_t> full;
    boost::lockfree::spsc_queue<uint32_t> spare;
};

void BM_FrameRingBesideMemcpy(benchmark::State& state)
{
    const uint32_t length = static_cast<uint32_t>(state.range(0));
    const size_t frames = kBytesPerRound / length;
    std::vector<uint8_t> source(length);
    for (uint32_t i = 0; i < length; ++i)
        source[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> sink(2u << 20);
    double ringTime = 0, copyTime = 0, oneThreadTime = 0, handoverTime = 0, queueTime = 0;
    uint64_t checksum = 0;
    for (auto _ : state) {
        FrameRing ring;
        QueuePeer peer(length);
        std::atomic<uint32_t> ball{0};
        std::thread producer([&] {
            volley(ball, false);  // the first waits for the thread to start
            volley(ball, false);
            for (size_t n = 0; n < frames;) {
                if (ring.push(source.data(), length))
                    ++n;
            }
            volley(ball, false);
            for (size_t n = 0; n < frames;) {
                uint32_t i;
                if (peer.spare.pop(i)) {
                    std::memcpy(peer.buffers.data() + static_cast<size_t>(i) * length, source.data(), length);
                    // The consumer hands a buffer back before its queue slot is released.
                    while (!peer.full.push(i)) {
                    }
                    ++n;
                }
            }
        });
        volley(ball, true);
        const Clock::time_point served = Clock::now();
        volley(ball, true);
        const Clock::time_point start = Clock::now();
        handoverTime += seconds(served, start);
        size_t got = 0;
        while (got < frames)
            got += ring.drain([&](const uint8_t* p, uint32_t n) { checksum += p[n - 1]; });
        const Clock::time_point ringEnd = Clock::now();
        volley(ball, true);
        const Clock::time_point queueStart = Clock::now();
        for (got = 0; got < frames;)
            got += peer.full.consume_all([&](uint32_t i) {
                checksum += peer.buffers[static_cast<size_t>(i) * length + length - 1];
                peer.spare.push(i);
            });
        producer.join();
        const Clock::time_point queueEnd = Clock::now();
        size_t at = 0;
        for (size_t n = 0; n < frames; ++n) {
            if (at + length > sink.size())
                at = 0;
            std::memcpy(sink.data() + at, source.data(), length);
            checksum += sink[at + length - 1];
            at += length;
        }
        benchmark::DoNotOptimize(sink.data());
        const Clock::time_point copyEnd = Clock::now();
        // The ring on one thread, in batches: its own cost without the transfer between cores.
        for (size_t n = 0; n < frames;) {
            for (int batch = 0; batch < 16 && n < frames; ++batch, ++n)
                ring.push(source.data(), length);
            ring.drain([&](const uint8_t* p, uint32_t m) { checksum += p[m - 1]; });
        }
        oneThreadTime += seconds(copyEnd, Clock::now());
        ringTime += seconds(start, ringEnd);
        queueTime += seconds(queueStart, queueEnd);
        copyTime += seconds(queueEnd, copyEnd);
        state.SetIterationTime(seconds(start, ringEnd));
    }
    benchmark::DoNotOptimize(checksum);
    const double bytes = static_cast<double>(frames) * length * state.iterations();
    state.counters["ring_MBps"] = bytes / ringTime / 1e6;
    state.counters["memcpy_MBps"] = bytes / copyTime / 1e6;
    state.counters["ring_over_memcpy"] = copyTime / ringTime;
    state.counters["ring_over_spsc_queue"] = queueTime / ringTime;
    state.counters["one_thread_over_memcpy"] = copyTime / oneThreadTime;
    state.counters["handover_ns"] = handoverTime / (2.0 * kVolleys * state.iterations()) * 1e9;
    state.counters["ring_Mframes_per_s"] = static_cast<double>(frames) * state.iterations() / ringTime / 1e6;
}
BENCHMARK(BM_FrameRingBesideMemcpy)->Arg(64)->Arg(1514)->Arg(9000)->Arg(65568)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
