// Contiguous 64 MiB chunks of a bus slave's memory, which exist only while fast RAM is on:
// which chunks qualify, how their one host block is made and shared by their pages, and what
// never moves into a chunk.
#include "endpoint_test_support.h"

#include "bus/slave/bus_slave_zumo.h"
#include "framework/host/environment.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bus_test::BareContext;
using bus_test::TraceRecorder;

constexpr uint64_t kChunk = 0x4000000;

class SlaveChunks : public ::testing::Test
{
protected:
    // Read once per process: each test runs in its own.
    void SetUp() override { ASSERT_TRUE(mn::setEnvironmentVariable("KELTRA_FASTRAM", "1")); }
};

TEST(SlaveChunksOff, WithoutFastRamNoChunkIsEverMade)
{
    mn::unsetEnvironmentVariable("KELTRA_FASTRAM");
    pv::BusSlave slave("top.mem", nullptr, 0, 3, 0, 0);
    slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    EXPECT_TRUE(slave.chunkMap().at(0x100)); // eligible, but fast RAM is off
    EXPECT_FALSE(slave.inContiguousChunk(0x100));
    slave.getWriteStorage(0x100, nullptr);
    EXPECT_EQ(slave.chunk(0), nullptr);
}

TEST_F(SlaveChunks, OnlyChunksThatArePlainMemoryEverywhereQualify)
{
    pv::BusSlave slave("top.mem", nullptr, 0x6000000, 3, 0, 0);
    slave.setAccess(0, 0x6000000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    EXPECT_TRUE(slave.inContiguousChunk(0x0));
    EXPECT_TRUE(slave.inContiguousChunk(kChunk - 1));
    // The device region above the size is widened down to its chunk's start.
    EXPECT_FALSE(slave.inContiguousChunk(kChunk));
    slave.setFillPattern(0x11223344, 0x55667788);
    uint8_t* w = slave.getWriteStorage(0x10, nullptr);
    const pv::BusSlave::Chunk* c = slave.chunk(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->length, kChunk);
    EXPECT_EQ(w, c->block + 0x10);
    // The whole chunk starts as the fill pattern.
    uint32_t words[2];
    std::memcpy(words, c->block + kChunk - 8, 8);
    EXPECT_EQ(words[0], 0x11223344u);
    EXPECT_EQ(words[1], 0x55667788u);
}

TEST_F(SlaveChunks, PagesOfAChunkLieAtTheirOffsetInOneBlock)
{
    BareContext context;
    pv::BusSlave slave("top.mem", &context, 0, 3, 0, 0);
    slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    slave.getWriteStorage(0x10, nullptr);
    const size_t blocks = slave.hostBlockCount();
    const pv::BusSlave::Chunk* c = slave.chunk(0);
    ASSERT_NE(c, nullptr);
    TraceRecorder dmi(slave.debugAdapter()->dmi);
    pv::MemoryPage* page = slave.getOrCreatePage(0x1234000);
    EXPECT_EQ(page->readStorageAt(0), c->block + 0x1234000);
    EXPECT_EQ(page->writeStorageAt(0x10), c->block + 0x1234010);
    EXPECT_EQ(slave.hostBlockCount(), blocks); // no new allocation
    ASSERT_FALSE(dmi.events.empty());
    EXPECT_EQ(dmi.events[0].u(0), 5u); // SET_STORAGE
    EXPECT_EQ(dmi.events[0].u(1), 0x1234000u);
    EXPECT_EQ(dmi.events[0].u(2), 4096u);
    EXPECT_EQ(dmi.events[0].u(3), reinterpret_cast<uint64_t>(c->block + 0x1234000));
}

TEST_F(SlaveChunks, ModesAboveIgnoreDoNotBreakAChunkButIgnoreDoes)
{
    pv::BusSlave slave("top.mem", nullptr, 0, 3, 0, 0);
    slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    slave.setAccess(0x1000, 0x2000, pv::ACCESSTYPE_READ, static_cast<pv::accessMode>(4));
    EXPECT_TRUE(slave.inContiguousChunk(0x1000));
    slave.setAccess(0x1000, 0x2000, pv::ACCESSTYPE_READ, pv::ACCESSMODE_IGNORE);
    EXPECT_FALSE(slave.inContiguousChunk(0x1000));
    EXPECT_FALSE(slave.inContiguousChunk(0x0));
    const auto before = slave.chunkMap().runs();
    slave.updateChunkEligibility(5, 4);
    EXPECT_EQ(slave.chunkMap().runs(), before);
}

// Storage an owner provides is never replaced by a chunk, whatever its kind.
TEST_F(SlaveChunks, ProvidedStorageNeverMovesIntoAChunk)
{
    pv::BusSlave slave("top.mem", nullptr, 0, 3, 0, 0);
    slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    slave.getWriteStorage(0x10, nullptr); // makes chunk 0
    std::vector<uint8_t> frame(0x2000);
    slave.provideStorage(0x200000, 0x202000, frame.data(), pv::StorageProvision::ReadWrite, 0, 0);
    *slave.getWriteStorage(0x201010, nullptr) = 0x5A;
    EXPECT_EQ(frame[0x1010], 0x5A);
    EXPECT_FALSE(slave.inContiguousChunk(0x201010));
}

} // namespace
