// The read cache in front of an engine's target, over a memory target of our own whose bytes the
// tests change behind the cache's back (as a running program would): reads of a stopped target
// are served from lines read once, and nothing that can change memory leaves a stale byte.
#include "ZumoTools/Vistrel/GUI/target_read_cache.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace rezoza;

namespace {

// Spaces: 0 byte memory with a read-write block [0, 0xFF0) and a write-only block
// [0x1000, 0x1040); 1 a cache view; 2 a space of 16-bit units. Every space holds the same
// bytes. Everything else answers "target not responding".
class MemoryTarget : public ZumoCrashGuard
{
public:
    MemoryTarget() : ZumoCrashGuard(nullptr), bytes(0x2000)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    ZumoReturn_t ZumoMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, ZumoMemSpaceInfo_t* m) override
    {
        uint32_t n = 0;
        for (uint32_t i = s; i < 3 && n < d; ++i, ++n) {
            std::memset(&m[n], 0, sizeof m[n]);
            m[n].memSpaceId = i;
            m[n].bitsPerMau = i == 2 ? 16 : 8;
            m[n].isCache = i == 1;
            m[n].maxAddress = bytes.size() - 1;
            m[n].nrMemBlocks = i == 0 ? 2 : 1;
        }
        *a = n;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoMemGetBlocks(uint32_t m, uint32_t i, uint32_t d, uint32_t* a, ZumoMemBlockInfo_t* b) override
    {
        std::vector<ZumoMemBlockInfo_t> all(m == 0 ? 2 : 1);
        for (ZumoMemBlockInfo_t& r : all)
            std::memset(&r, 0, sizeof r);
        all[0].endAddr = m == 0 ? 0xFEF : 0xFFF;
        all[0].readWrite = ZUMO_MEM_ReadWrite;
        if (m == 0) {
            all[1].startAddr = 0x1000;
            all[1].endAddr = 0x103F;
            all[1].readWrite = ZUMO_MEM_WriteOnly;
        }
        uint32_t n = 0;
        for (uint32_t k = i; k < all.size() && n < d; ++k)
            b[n++] = all[k];
        *a = n;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoMemRead(ZumoAddress_t at, uint32_t u, uint32_t s, uint8_t* d, uint32_t* n, int8_t e) override
    {
        ++reads;
        sideEffectReads += e != 0;
        const uint64_t from = at.location.addr, count = static_cast<uint64_t>(u) * s;
        *n = 0;
        if (refuseFrom && from + count > refuseFrom) {
            // Answers only up to refuseFrom, as a target whose memory ends there.
            const uint64_t good = from < refuseFrom ? (refuseFrom - from) / s : 0;
            std::memcpy(d, bytes.data() + from, good * s);
            *n = static_cast<uint32_t>(good);
            return ZUMO_STATUS_GeneralError;
        }
        if (from + count > bytes.size())
            return ZUMO_STATUS_IllegalArgument;
        std::memcpy(d, bytes.data() + from, count);
        *n = u;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoMemWrite(ZumoAddress_t at, uint32_t u, uint32_t s, const uint8_t* d, uint32_t* n, int8_t) override
    {
        std::memcpy(bytes.data() + at.location.addr, d, static_cast<size_t>(u) * s);
        *n = u;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegWrite(uint32_t, ZumoReg_t*, uint32_t* n, int8_t) override
    {
        bytes[0x10] ^= 0xFF; // a register write may change memory too (a memory-mapped register)
        *n = 1;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoExecSingleStep(uint32_t, int8_t, int8_t) override { return ZUMO_STATUS_OK; }
    ZumoReturn_t ZumoExecContinue() override { return ZUMO_STATUS_OK; }
    ZumoReturn_t ZumoExecReset(uint32_t) override { return ZUMO_STATUS_CmdNotSupported; }

    std::vector<uint8_t> bytes;
    uint64_t reads = 0, sideEffectReads = 0;
    uint64_t refuseFrom = 0;
};

ZumoAddress_t At(uint32_t space, uint64_t address)
{
    ZumoAddress_t a;
    std::memset(&a, 0, sizeof a);
    a.location.spaceId = space;
    a.location.addr = address;
    return a;
}

class TargetReadCacheTest : public testing::Test
{
protected:
    void SetUp() override { Learn(cache); }
    void Learn(Zumo& z)
    {
        ZumoMemSpaceInfo_t spaces[3];
        uint32_t n = 0;
        ASSERT_EQ(z.ZumoMemGetSpaces(0, 3, &n, spaces), ZUMO_STATUS_OK);
        for (uint32_t i = 0; i < n; ++i) {
            ZumoMemBlockInfo_t blocks[2];
            uint32_t b = 0;
            ASSERT_EQ(z.ZumoMemGetBlocks(spaces[i].memSpaceId, 0, spaces[i].nrMemBlocks, &b, blocks), ZUMO_STATUS_OK);
        }
    }
    // Reads through z and checks the bytes and status against the target's own memory.
    void ExpectRead(Zumo& z, uint32_t space, uint64_t address, uint32_t units, uint32_t size)
    {
        std::vector<uint8_t> got(static_cast<size_t>(units) * size, 0xEE);
        uint32_t done = 0;
        ASSERT_EQ(z.ZumoMemRead(At(space, address), units, size, got.data(), &done, 0), ZUMO_STATUS_OK)
            << std::hex << address;
        EXPECT_EQ(done, units);
        EXPECT_EQ(got, std::vector<uint8_t>(target.bytes.begin() + address, target.bytes.begin() + address + got.size()))
            << "space " << space << " address 0x" << std::hex << address;
    }
    // The target round trips one read through the cache costs, with the bytes checked.
    uint64_t TripsOf(uint32_t space, uint64_t address, uint32_t units, uint32_t size)
    {
        const uint64_t before = target.reads;
        ExpectRead(cache, space, address, units, size);
        return target.reads - before;
    }

    MemoryTarget target;
    bool stopped = true;
    TargetReadCache cache{&target, [this] { return stopped; }};
};

TEST_F(TargetReadCacheTest, ReadsOfAStoppedTargetCostOneTripPerLine)
{
    EXPECT_EQ(TripsOf(0, 0x104, 1, 4), 1u); // line 0x100 read
    EXPECT_EQ(TripsOf(0, 0x104, 1, 4), 0u);
    EXPECT_EQ(TripsOf(0, 0x108, 2, 4), 0u); // overlapping and neighbouring words of the same line
    EXPECT_EQ(TripsOf(0, 0x13C, 1, 4), 0u); // the line's last word
    EXPECT_EQ(TripsOf(0, 0x13E, 1, 4), 1u); // crosses into line 0x140
    EXPECT_EQ(TripsOf(0, 0x13E, 1, 4), 0u);
    EXPECT_EQ(TripsOf(0, 0x100, 4, 16), 1u); // 16-byte units: lines are kept per unit size
    EXPECT_EQ(TripsOf(0, 0x110, 2, 16), 0u);
    EXPECT_EQ(TripsOf(0, 0x101, 3, 1), 1u);
    EXPECT_EQ(TripsOf(0, 0x120, 5, 1), 0u);
    EXPECT_EQ(TripsOf(0, 0x200, 256, 1), 4u); // up to four lines at once
    EXPECT_EQ(TripsOf(0, 0x200, 256, 1), 0u);
    EXPECT_EQ(cache.ForwardedReads(), target.reads);
}

// Saved registers read a word at a time up a stack: the first line alone, then the line after
// the last one read with up to fifteen more in one trip, never past the readable block; reads
// downwards or larger than a word go line by line; a run the target refuses falls back to the
// line alone, and a line it refuses to the request alone.
TEST_F(TargetReadCacheTest, AWalkUpwardsAWordAtATimeReadsTheLinesAheadInOneTrip)
{
    uint64_t trips = 0;
    for (uint64_t a = 0x400; a < 0xC40; a += 8) // 33 lines
        trips += TripsOf(0, a, 1, 8);
    EXPECT_EQ(trips, 3u); // 0x400; 0x440 to 0x83F; 0x840 to 0xC3F
    trips = 0;
    for (uint64_t a = 0xC40; a < 0xFC0; a += 4) // the 14 lines left of the block [0, 0xFF0)
        trips += TripsOf(0, a, 1, 4);
    EXPECT_EQ(trips, 2u); // 4-byte units are lines of their own: 0xC40, then the rest
    EXPECT_EQ(TripsOf(0, 0xFC0, 1, 8), 1u); // leaves the block: the target's every time
    EXPECT_EQ(TripsOf(0, 0xFC0, 1, 8), 1u);

    TargetReadCache::DropAll();
    trips = 0;
    for (uint64_t a = 0x9F8; a >= 0x800; a -= 8) // downwards: 8 lines
        trips += TripsOf(0, a, 1, 8);
    EXPECT_EQ(trips, 8u);
    TargetReadCache::DropAll();
    EXPECT_EQ(TripsOf(0, 0x200, 16, 1), 1u);
    EXPECT_EQ(TripsOf(0, 0x240, 16, 1), 1u); // more than a word: its own line only
    EXPECT_EQ(TripsOf(0, 0x280, 1, 8), 1u);

    TargetReadCache::DropAll();
    EXPECT_EQ(TripsOf(0, 0x100, 1, 8), 1u);
    target.refuseFrom = 0x190;
    EXPECT_EQ(TripsOf(0, 0x140, 1, 8), 2u); // the run refused, the line alone
    EXPECT_EQ(TripsOf(0, 0x178, 1, 8), 0u);
    EXPECT_EQ(TripsOf(0, 0x180, 1, 8), 3u); // run and line refused; the word itself answers
    EXPECT_EQ(cache.ForwardedReads(), target.reads);
}

TEST_F(TargetReadCacheTest, UncachedSpacesBlocksAndRequestsGoToTheTargetEveryTime)
{
    struct Case {
        const char* what;
        uint32_t space;
        uint64_t address;
        uint32_t units, size;
    };
    const Case cases[] = {
        {"a cache view", 1, 0x100, 1, 4},
        {"a space of 16-bit units", 2, 0x100, 1, 4},
        {"a write-only block", 0, 0x1010, 1, 4},
        {"a line that leaves the readable block", 0, 0xFE0, 1, 4},
        {"outside every block", 0, 0x1800, 1, 4},
        {"more than four lines", 0, 0x400, 257, 1},
        {"a unit that does not divide a line", 0, 0x500, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TripsOf(c.space, c.address, c.units, c.size), 1u);
        EXPECT_EQ(TripsOf(c.space, c.address, c.units, c.size), 1u);
    }
    // Reads with side effects are the target's, each time, and drop what was kept.
    EXPECT_EQ(TripsOf(0, 0x100, 1, 4), 1u);
    uint8_t word[4];
    uint32_t done = 0;
    target.bytes[0x100] ^= 1;
    ASSERT_EQ(cache.ZumoMemRead(At(0, 0x100), 1, 4, word, &done, 1), ZUMO_STATUS_OK);
    EXPECT_EQ(target.sideEffectReads, 1u);
    EXPECT_EQ(word[0], target.bytes[0x100]);
    EXPECT_EQ(TripsOf(0, 0x100, 1, 4), 1u);
}

TEST_F(TargetReadCacheTest, ShortOrFailedLineReadsAnswerAsTheTargetDoes)
{
    // The target's memory ends at 0x310: the line 0x300 cannot be read whole, the request can.
    target.refuseFrom = 0x310;
    ExpectRead(cache, 0, 0x304, 2, 4);
    // A request over the end gets the target's own status and count, and nothing is kept.
    uint8_t bytes[8];
    uint32_t done = 99;
    EXPECT_EQ(cache.ZumoMemRead(At(0, 0x30C), 2, 4, bytes, &done, 0), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(done, 1u);
    target.refuseFrom = 0;
    target.bytes[0x304] ^= 0x55;
    EXPECT_EQ(TripsOf(0, 0x304, 2, 4), 1u);
    EXPECT_EQ(TripsOf(0, 0x304, 2, 4), 0u);
}

TEST_F(TargetReadCacheTest, NothingThatCanChangeMemoryLeavesAStaleByte)
{
    // Each change runs after a read of 0x10 kept its line; the next read must see the target.
    MemoryTarget& t = target;
    TargetReadCache sibling(&target, [] { return true; });
    Learn(sibling);
    const uint8_t one[4] = {1, 2, 3, 4};
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"a write through the cache",
         [&] {
             uint32_t n = 0;
             cache.ZumoMemWrite(At(0, 0x10), 1, 4, one, &n, 0);
         }},
        {"a write through another core's cache",
         [&] {
             uint32_t n = 0;
             const uint8_t other[4] = {9, 8, 7, 6};
             sibling.ZumoMemWrite(At(0, 0x12), 1, 4, other, &n, 0);
         }},
        {"a register write",
         [&] {
             uint32_t n = 0;
             cache.ZumoRegWrite(0, nullptr, &n, 0);
         }},
        {"a step that changed memory",
         [&] {
             cache.ZumoExecSingleStep(1, 0, 0);
             t.bytes[0x10] += 1;
             cache.TargetStopped();
         }},
        {"a run that changed memory",
         [&] {
             cache.ZumoExecContinue();
             t.bytes[0x11] += 1;
             cache.TargetStopped();
         }},
        {"the engine dropping its knowledge of the target",
         [&] {
             t.bytes[0x12] += 1;
             TargetReadCache::DropAll();
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        ExpectRead(cache, 0, 0x10, 1, 4);
        EXPECT_EQ(TripsOf(0, 0x10, 1, 4), 0u);
        c.make();
        ExpectRead(cache, 0, 0x10, 1, 4);
    }
}

TEST_F(TargetReadCacheTest, NothingIsKeptWhileTheTargetRuns)
{
    // Between a resume and the stop report every read goes to the target, which changes memory.
    cache.ZumoExecContinue();
    for (int i = 0; i < 3; ++i) {
        target.bytes[0x20] += 1;
        EXPECT_EQ(TripsOf(0, 0x20, 1, 4), 1u);
    }
    cache.TargetStopped();
    EXPECT_EQ(TripsOf(0, 0x20, 1, 4), 1u);
    EXPECT_EQ(TripsOf(0, 0x20, 1, 4), 0u);
    // The owner says the target runs (it was started by someone else), then that it stopped:
    // what was kept before the run is gone.
    stopped = false;
    for (int i = 0; i < 3; ++i) {
        target.bytes[0x20] += 1;
        EXPECT_EQ(TripsOf(0, 0x20, 1, 4), 1u);
    }
    target.bytes[0x21] += 1;
    stopped = true;
    EXPECT_EQ(TripsOf(0, 0x20, 1, 4), 1u);
    EXPECT_EQ(TripsOf(0, 0x20, 1, 4), 0u);
}

TEST_F(TargetReadCacheTest, AnotherCoreRunningKeepsEveryCacheFromKeeping)
{
    // Cores of one platform share memory: while a sibling runs, this stopped core keeps nothing.
    EXPECT_EQ(TripsOf(0, 0x40, 1, 4), 1u);
    {
        TargetReadCache sibling(&target, [] { return true; });
        sibling.ZumoExecContinue();
        for (int i = 0; i < 3; ++i) {
            target.bytes[0x40] += 1;
            EXPECT_EQ(TripsOf(0, 0x40, 1, 4), 1u);
        }
        sibling.TargetStopped();
        target.bytes[0x41] += 1;
        EXPECT_EQ(TripsOf(0, 0x40, 1, 4), 1u);
        EXPECT_EQ(TripsOf(0, 0x40, 1, 4), 0u);
        // A sibling destroyed while it runs does not hold the others back for ever.
        sibling.ZumoExecSingleStep(1, 0, 0);
        EXPECT_EQ(TripsOf(0, 0x40, 1, 4), 1u);
    }
    EXPECT_EQ(TripsOf(0, 0x40, 1, 4), 1u);
    EXPECT_EQ(TripsOf(0, 0x40, 1, 4), 0u);
    // A reset the target refused left it stopped: it reports no stop, and lines are kept again.
    EXPECT_EQ(cache.ZumoExecReset(0), ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(TripsOf(0, 0x40, 1, 4), 1u);
    EXPECT_EQ(TripsOf(0, 0x40, 1, 4), 0u);
}

} // namespace
