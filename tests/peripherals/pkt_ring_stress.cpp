// The 91C111 packet queue between the packet pipe's receive thread and the simulation thread
// (also run under ThreadSanitizer): every record arrives once, in order, with the bytes the
// producer wrote, while the ring fills up and wraps; a consumer that empties the ring now and
// then, as a receive-enable change does, loses whole records only and never reorders them.
#include "peripherals/ethernet/pkt_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

PktBuffer* numbered(uint32_t n)
{
    uint8_t bytes[68];
    const uint32_t length = 4 + n % 64;
    std::memcpy(bytes, &n, 4);
    for (uint32_t i = 4; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(n * 7 + i);
    return copyPktBuffer(bytes, length, static_cast<uint16_t>(n));
}

// The record's number, or -1 when its bytes are not what the producer wrote.
int64_t check(const PktBuffer* p)
{
    uint32_t n;
    if (p->length < 4)
        return -1;
    std::memcpy(&n, p->data, 4);
    if (p->length != 4 + n % 64 || p->status != static_cast<uint16_t>(n))
        return -1;
    for (uint32_t i = 4; i < p->length; ++i)
        if (p->data[i] != static_cast<uint8_t>(n * 7 + i))
            return -1;
    return n;
}

void run(bool emptying)
{
    constexpr uint32_t kRecords = 200000;
    PktRing ring;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (uint32_t n = 0; n < kRecords;) {
            PktBuffer* p = numbered(n);
            if (ring.push(p)) {
                ++n;
            } else {
                freePktBuffer(p);
                std::this_thread::yield();
            }
        }
        done = true;
    });
    int64_t last = -1;
    uint32_t taken = 0;
    bool whole = true, ordered = true;
    for (;;) {
        const bool finished = done.load();
        PktBuffer* p = ring.pop();
        if (!p) {
            if (finished)
                break;
            std::this_thread::yield();
            continue;
        }
        const int64_t n = check(p);
        whole = whole && n >= 0;
        ordered = ordered && (emptying ? n > last : n == last + 1);
        last = n;
        ++taken;
        freePktBuffer(p);
        if (emptying && taken % 1000 == 0)
            ring.clear();
    }
    producer.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    if (!emptying) {
        EXPECT_EQ(taken, kRecords);
    }
    EXPECT_TRUE(ring.empty());
}

TEST(PktRingStress, TwoThreadsPassEveryRecordOnceInOrder) { run(false); }

TEST(PktRingStress, EmptyingWhileTheProducerRunsLosesWholeRecordsOnly) { run(true); }

} // namespace
