// Memory through a debug adapter: a RAM block filled from a real file, read and written at
// its edges in every unit size, with and without bulk transfers, under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "debug/zumo/zumo_base.h"
#include "zumo_test_support.h"

namespace {

using namespace rezoza;

// The RAM component's access functions: one byte per 64-bit value, or raw bytes in bulk.
struct Ram
{
    std::vector<uint8_t> bytes; // exactly the block: any access past it is caught by ASan
    bool takesBulk = true;
    int bulkCalls = 0, unitCalls = 0;
    uint64_t lastBulkMaus = 0;

    static AccessFuncResult readMaus(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer,
                                     bool, mn::MemoryAccessRequest* req)
    {
        Ram* r = static_cast<Ram*>(self);
        if (req->mauCount > 1) {
            ++r->bulkCalls;
            r->lastBulkMaus = req->mauCount;
            if (!r->takesBulk)
                return 0;
            std::memcpy(buffer, r->bytes.data() + offset, req->mauCount);
            req->mausDone = req->mauCount;
            return 0;
        }
        ++r->unitCalls;
        uint64_t* values = static_cast<uint64_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i)
            values[i] = r->bytes.at(offset + i);
        return 0;
    }
    static AccessFuncResult writeMaus(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer,
                                      bool, mn::MemoryAccessRequest* req)
    {
        Ram* r = static_cast<Ram*>(self);
        if (req->mauCount > 1) {
            ++r->bulkCalls;
            r->lastBulkMaus = req->mauCount;
            if (!r->takesBulk)
                return 0;
            std::memcpy(r->bytes.data() + offset, buffer, req->mauCount);
            req->mausDone = req->mauCount;
            return 0;
        }
        ++r->unitCalls;
        const uint64_t* values = static_cast<const uint64_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i)
            r->bytes.at(offset + i) = static_cast<uint8_t>(values[i]);
        return 0;
    }
};

std::vector<uint8_t> knownFile(size_t n)
{
    std::ifstream in("/proc/self/exe", std::ios::binary);
    std::vector<uint8_t> data(n, 0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(n));
    return data;
}

ZumoAddress_t at(uint32_t space, uint64_t addr)
{
    ZumoAddress_t a{};
    a.location.spaceId = space;
    a.location.addr = addr;
    return a;
}

class Memory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file = knownFile(0x20);
        ram.bytes = file;
        adapter.AddMemorySpace("unused", "", 7, 8, 0xFFFF, 0, 0, 0, 0, 0);
        adapter.AddMemorySpace("bus", "the bus", 3, 8, 0xFFFFFFFF, 1, 0, 0, 0, 0);
        const uint32_t sizes[32] = {2, 4, 8};
        block = adapter.AddMemoryBlock(3, "ram", "", 0xFFFF, 0x1000, 0x20, 1, ZUMO_MEM_ReadWrite, sizes, nullptr, 0, 0);
        ASSERT_NE(block, nullptr);
        block->readMaus = {&ram, Ram::readMaus};
        block->writeMaus = {&ram, Ram::writeMaus};
        adapter.ZumoXfaceAddCallback(&client, zumo_test::flags({ZUMO_CB_Refresh}).data());
    }
    mn::ZumoBase adapter{"top.ram", nullptr};
    Ram ram;
    std::vector<uint8_t> file;
    mn::MemoryBlockEntry* block = nullptr;
    zumo_test::RecordingCallback client{"c"};
};

TEST_F(Memory, SpacesAreNumberedInTheOrderAddedAndBlocksListed)
{
    testing::internal::CaptureStderr();
    adapter.AddMemorySpace("again", "", 7, 8, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZumoBase::AddMemorySpace(): a memory space with id 7 already exists\n");
    EXPECT_EQ(adapter.AddMemoryBlock(99, "nowhere", "", 0, 0, 1, 0, 0, nullptr, nullptr, 0, 0), nullptr);
    ZumoMemSpaceInfo_t spaces[4];
    uint32_t n = 0;
    ASSERT_EQ(adapter.ZumoMemGetSpaces(0, 4, &n, spaces), ZUMO_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(spaces[1].memSpaceId, 1u);
    EXPECT_STREQ(spaces[1].name, "bus");
    EXPECT_EQ(spaces[1].nrMemBlocks, 1u);
    ZumoMemBlockInfo_t blocks[2];
    ASSERT_EQ(adapter.ZumoMemGetBlocks(1, 0, 2, &n, blocks), ZUMO_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(blocks[0].startAddr, 0x1000u);
    EXPECT_EQ(blocks[0].endAddr, 0x101Fu);
    EXPECT_EQ(blocks[0].parentID, 0xFFFFu);
    ASSERT_EQ(adapter.ZumoMemGetBlocks(1, 2, 2, &n, blocks), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 0u);
    ZumoTargetFeatures_t f;
    adapter.ZumoXfaceGetFeatures(&f);
    EXPECT_EQ(f.nrMemSpaces, 2u);
}

TEST_F(Memory, ReadsEveryUnitSizeAtTheBlockEdges)
{
    ram.takesBulk = false;
    struct Case
    {
        uint64_t addr;
        uint32_t units, unitSize;
        ZumoReturn_t status;
        uint32_t done;
    };
    const Case cases[] = {
        {0x1000, 1, 1, ZUMO_STATUS_OK, 1},          {0x101F, 1, 1, ZUMO_STATUS_OK, 1},
        {0x101F, 4, 1, ZUMO_STATUS_OK, 1},          {0x1000, 16, 2, ZUMO_STATUS_OK, 16},
        {0x101E, 2, 2, ZUMO_STATUS_OK, 1},          {0x1018, 4, 4, ZUMO_STATUS_OK, 2},
        {0x101D, 1, 4, ZUMO_STATUS_OK, 0},          {0x1010, 3, 8, ZUMO_STATUS_OK, 2},
        {0x1020, 1, 1, ZUMO_STATUS_ArgNotSupported, 0}, {0x0FFF, 1, 1, ZUMO_STATUS_ArgNotSupported, 0},
        {0x1000, 1, 3, ZUMO_STATUS_ArgNotSupported, 0}, {0x1000, 1, 16, ZUMO_STATUS_ArgNotSupported, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << " " << c.units << "x" << c.unitSize);
        std::vector<uint8_t> out(size_t(c.units) * c.unitSize, 0xEE);
        uint32_t n = 99;
        EXPECT_EQ(adapter.ZumoMemRead(at(1, c.addr), c.units, c.unitSize, out.data(), &n, 0), c.status);
        EXPECT_EQ(n, c.done);
        const size_t got = size_t(c.done) * c.unitSize;
        if (got) {
            EXPECT_EQ(0, std::memcmp(out.data(), file.data() + (c.addr - 0x1000), got));
        }
        for (size_t i = got; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written past the units read";
    }
}

TEST_F(Memory, BulkTransfersStayInsideTheBlock)
{
    std::vector<uint8_t> out(16, 0);
    uint32_t n = 0;
    // Four 4-byte units from 0x1018: only two fit, and only those are asked for.
    ASSERT_EQ(adapter.ZumoMemRead(at(1, 0x1018), 4, 4, out.data(), &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(ram.lastBulkMaus, 8u);
    EXPECT_EQ(0, std::memcmp(out.data(), file.data() + 0x18, 8));
    const std::vector<uint8_t> pattern(16, 0x5A);
    EXPECT_EQ(adapter.ZumoMemWrite(at(1, 0x1018), 4, 4, pattern.data(), &n, 0), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(client.calls.empty()); // no refresh for a write cut short
    EXPECT_EQ(ram.bytes[0x1F], 0x5A);

    // A whole-block read is one call.
    ram.bulkCalls = 0;
    std::vector<uint8_t> whole(0x20);
    ASSERT_EQ(adapter.ZumoMemRead(at(1, 0x1000), 0x20, 1, whole.data(), &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 0x20u);
    EXPECT_EQ(ram.bulkCalls, 1);
    EXPECT_EQ(ram.unitCalls, 0);
}

TEST_F(Memory, ADeclinedBulkTransferIsNotTriedAgain)
{
    ram.takesBulk = false;
    std::vector<uint8_t> out(8);
    uint32_t n = 0;
    ASSERT_EQ(adapter.ZumoMemRead(at(1, 0x1000), 8, 1, out.data(), &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(ram.bulkCalls, 1);
    EXPECT_EQ(block->bulkAccess, 0);
    ASSERT_EQ(adapter.ZumoMemRead(at(1, 0x1000), 8, 1, out.data(), &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(ram.bulkCalls, 1);
    EXPECT_EQ(ram.unitCalls, 16);
}

TEST_F(Memory, CompleteWritesRefreshOnceAndLandInTheBlock)
{
    for (bool bulk : {true, false}) {
        SCOPED_TRACE(bulk);
        ram.takesBulk = bulk;
        client.calls.clear();
        const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint32_t n = 0;
        ASSERT_EQ(adapter.ZumoMemWrite(at(1, 0x1008), 2, 4, data, &n, 1), ZUMO_STATUS_OK);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(0, std::memcmp(ram.bytes.data() + 8, data, 8));
        EXPECT_EQ(client.calls, std::vector<std::string>(bulk ? 0 : 1, "refresh 1"));
    }
}

TEST_F(Memory, RefusalsAndBadArguments)
{
    uint8_t byte = 0;
    uint32_t n = 5;
    EXPECT_EQ(adapter.ZumoMemRead(at(1, 0x1000), 1, 1, nullptr, &n, 0), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(adapter.ZumoMemRead(at(1, 0x1000), 1, 1, &byte, &n, 2), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(adapter.ZumoMemRead(at(1, 0x1000), 1, 0, &byte, &n, 0), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(adapter.ZumoMemRead(at(1, 0x1000), 0, 1, &byte, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(adapter.ZumoMemRead(at(9, 0x1000), 1, 1, &byte, &n, 0), ZUMO_STATUS_ArgNotSupported);
    EXPECT_EQ(adapter.ZumoMemRead(at(0, 0x0), 1, 1, &byte, &n, 0), ZUMO_STATUS_ArgNotSupported); // no block
    block->readWrite = ZUMO_MEM_WriteOnly;
    EXPECT_EQ(adapter.ZumoMemRead(at(1, 0x1000), 1, 1, &byte, &n, 0), ZUMO_STATUS_PermissionDenied);
    block->readWrite = ZUMO_MEM_ReadOnly;
    EXPECT_EQ(adapter.ZumoMemWrite(at(1, 0x1000), 1, 1, &byte, &n, 0), ZUMO_STATUS_PermissionDenied);
    block->readMaus = {};
    EXPECT_EQ(adapter.ZumoMemRead(at(1, 0x1000), 1, 1, &byte, &n, 0), ZUMO_STATUS_GeneralError);
    uint32_t lines = 77;
    EXPECT_EQ(adapter.ZumoCacheRead(ZumoLocation_t{}, 1, nullptr, nullptr, nullptr, nullptr, &lines, 0),
              ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(lines, 77u);
    ZumoAddress_t p = adapter.ZumoVirtualToPhysical(at(1, 0x1000));
    EXPECT_EQ(p.location.spaceId, 0xFFFFFFFFu);
    EXPECT_EQ(p.location.addr, 0xFFFFFFFFFFFFFFFFull);
}

TEST_F(Memory, SixteenBitMausAndTranslation)
{
    adapter.AddMemorySpace("dsp", "", 1, 16, 0xFF, 0, 0, 0, 1, 0);
    struct Words
    {
        uint16_t words[4] = {0x1111, 0x2222, 0x3333, 0x4444};
        static AccessFuncResult read(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer,
                                     bool, mn::MemoryAccessRequest* req)
        {
            EXPECT_EQ(req->mauCount, 1u);
            EXPECT_EQ(req->bytesPerMau, 2u);
            for (uint32_t i = 0; i < count; ++i)
                static_cast<uint64_t*>(buffer)[i] = 0xABCD0000u | static_cast<Words*>(self)->words[offset + i];
            return 0;
        }
        static AccessFuncResult translate(void*, uint64_t v, uint32_t, uint64_t* p, bool, mn::MemoryAccessRequest*)
        {
            *p = v + 0x8000;
            return 0;
        }
    } words;
    mn::MemoryBlockEntry* b = adapter.AddMemoryBlock(1, "w", "", 0xFFFF, 0, 4, 0, ZUMO_MEM_ReadWrite, nullptr, nullptr, 0, 0);
    b->readMaus = {&words, Words::read};
    b->translate = {nullptr, Words::translate};
    uint16_t out[4] = {};
    uint32_t n = 0;
    ASSERT_EQ(adapter.ZumoMemRead(at(2, 1), 3, 2, reinterpret_cast<uint8_t*>(out), &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[0], 0x2222); // cut to the MAU's 16 bits
    EXPECT_EQ(out[2], 0x4444);
    EXPECT_EQ(adapter.ZumoMemRead(at(2, 1), 1, 1, reinterpret_cast<uint8_t*>(out), &n, 0), ZUMO_STATUS_ArgNotSupported);
    ZumoAddress_t p = adapter.ZumoVirtualToPhysical(at(2, 2));
    EXPECT_EQ(p.location.spaceId, 2u);
    EXPECT_EQ(p.location.addr, 0x8002u);
}

TEST_F(Memory, ForwarderSkipsTheHandOverButReachesTheSameMemory)
{
    Zumo* s = static_cast<Zumo*>(adapter.ObtainInterface("rezoza.SZumo2", 0, nullptr));
    std::vector<uint8_t> out(4);
    uint32_t n = 0;
    ASSERT_EQ(s->ZumoMemRead(at(1, 0x1004), 4, 1, out.data(), &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(0, std::memcmp(out.data(), file.data() + 4, 4));
}

} // namespace
