// Floating-point far atomics as a model's master issues them: to a bus slave's memory page, to
// fast-RAM memory, and to fast RAM whose memory the slave granted page by page. Every code, width
// and byte order: the memory after, the old value and the result, against the host oracle; what
// the executor declines answers ABORT and leaves memory as it was.
#include "fp_atomic_oracle.h"

#include "bus/far_atomic_request.h"
#include "bus/fastram/fastram_paths.h"
#include "bus/fastram/fastram_store.h"
#include "bus/slave/slave_config.h"
#include "framework/host/virtual_memory.h"
#include "tests/bus/endpoint_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace {

using fp_oracle::Format;

struct Rig : bus_test::MasterAndSlave
{
    Rig() : MasterAndSlave(0, 6)
    {
        makeMemory();
        pv::slave_config_t config;
        config.enableOption5(); // far atomics are carried out at the memory
        slave->configure(&config);
        attributes.setPayloadKind(pv::PayloadFarAtomic);
    }
    uint8_t* memory(uint64_t address) { return slave->getWriteStorage(address, nullptr); }
    void toBus(far_atomic::far_atomic_request_t& request, uint64_t address)
    {
        master->channelMaster().userPayloadAccess(sizeof request, &request, attributes, address, nullptr, 0);
    }
    pv::MemoryAttributes attributes;
};

// Grants two whole 64 MiB slabs of its own memory, as a platform of plain memory does.
class SlabPlatform : public FastRAM::DMI::Master
{
public:
    static constexpr uint64_t kSize = 2 * FastRAM::kSlabSize;
    SlabPlatform() : FastRAM::DMI::Master(true, nullptr), bytes(static_cast<uint8_t*>(mn::allocateVirtualMemory(kSize, 2)))
    {
    }
    ~SlabPlatform() override { mn::freeVirtualMemory(bytes); }
    uint64_t getDMI(uint64_t address, uint64_t, pv::MetaData::TagView*, uint64_t* last) override
    {
        if (address >= kSize)
            return 0;
        if (last != nullptr)
            *last = kSize - 1;
        return reinterpret_cast<uint64_t>(bytes + address);
    }
    void invalidateReadDMI(uint64_t, uint64_t) override {}
    void invalidateWriteDMI(uint64_t, uint64_t) override {}
    uint8_t* bytes;
};

std::unique_ptr<FastRAM::BusMaster> fastRamStore()
{
    std::unique_ptr<FastRAM::BusMaster> store(new FastRAM::BusMaster(FastRAM::BusMaster::Unconfigured()));
    std::ostringstream errors, out;
    EXPECT_TRUE(FastRAM::readConfigText(*store, "+ 0 8000000\n", errors, out)) << errors.str();
    return store;
}

void put(uint8_t* bytes, unsigned size, bool bigEndian, uint64_t value)
{
    for (unsigned i = 0; i < size; ++i)
        bytes[bigEndian ? size - 1 - i : i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get(const uint8_t* bytes, unsigned size, bool bigEndian)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value |= uint64_t(bytes[bigEndian ? size - 1 - i : i]) << (8 * i);
    return value;
}

// Issues one far atomic at address; memory() gives the bytes there.
using Issue = std::function<void(far_atomic::far_atomic_request_t&, uint64_t)>;
using Memory = std::function<uint8_t*(uint64_t)>;

// Every code 17 to 26 at every width (1 to 16 bytes) in both byte orders, six operand pairs
// each, with control values whose upper half is noise.
void everyCodeWidthAndOrder(const Issue& issue, const Memory& memory)
{
    std::mt19937_64 rng(0xFA);
    uint64_t address = 0x1000;
    int performed = 0, declined = 0;
    for (uint8_t code = 17; code <= 26; ++code)
        for (unsigned size : {1u, 2u, 4u, 8u, 16u})
            for (bool bigEndian : {false, true})
                for (int round = 0; round < 6; ++round) {
                    SCOPED_TRACE(testing::Message() << "code " << int(code) << " size " << size << " big-endian "
                                                    << bigEndian << " round " << round);
                    Format f = Format::Single;
                    const bool computes = fp_oracle::formatOf(code, size, f);
                    uint8_t before[16], operand[16];
                    for (auto& b : before)
                        b = static_cast<uint8_t>(rng());
                    for (auto& b : operand)
                        b = static_cast<uint8_t>(rng());
                    uint64_t m = 0, o = 0;
                    if (computes) {
                        m = fp_oracle::randomValue(rng, f, 0);
                        o = fp_oracle::randomValue(rng, f, m);
                        put(before, size, bigEndian, m);
                        put(operand, size, bigEndian, o);
                    }
                    const uint64_t control = rng();
                    address += 0x20;
                    uint8_t* at = memory(address);
                    std::memcpy(at, before, size);
                    far_atomic::far_atomic_request_t request(code, bigEndian, true, operand, static_cast<uint8_t>(size),
                                                             control);
                    issue(request, address);
                    ASSERT_TRUE(request.handled());
                    if (!computes) {
                        EXPECT_EQ(request.get_result(), pv::Tx_Result::ABORT);
                        EXPECT_EQ(0, std::memcmp(at, before, size)) << "a declined operation changed memory";
                        ++declined;
                        continue;
                    }
                    ASSERT_EQ(request.get_result(), pv::Tx_Result::OK);
                    const uint64_t want = fp_oracle::expected(code, f, m, o, static_cast<uint32_t>(control));
                    EXPECT_EQ(get(at, size, bigEndian), want)
                        << std::hex << "m 0x" << m << " o 0x" << o << " control 0x" << control;
                    ASSERT_TRUE(request.oldValueCaptured);
                    EXPECT_EQ(0, std::memcmp(request.oldValue, before, size));
                    ++performed;
                }
    EXPECT_EQ(performed, (5 * 3 + 5) * 2 * 6);
    EXPECT_EQ(declined, 10 * 5 * 2 * 6 - performed);
}

TEST(FarAtomicFPOnTheBus, AtAMemoryPage)
{
    if (!fp_oracle::hostHasF16C())
        GTEST_SKIP() << "the host has no F16C";
    Rig rig;
    everyCodeWidthAndOrder([&](far_atomic::far_atomic_request_t& r, uint64_t a) { rig.toBus(r, a); },
                           [&](uint64_t a) { return rig.memory(a); });
}

// Fast RAM takes what it can carry out; anything else a master sends down the bus.
TEST(FarAtomicFPOnTheBus, InFastRAM)
{
    if (!fp_oracle::hostHasF16C())
        GTEST_SKIP() << "the host has no F16C";
    Rig rig;
    SlabPlatform platform;
    auto store = fastRamStore();
    int direct = 0;
    everyCodeWidthAndOrder(
        [&](far_atomic::far_atomic_request_t& r, uint64_t a) {
            const FastRAM::AccessOutcome o = FastRAM::farAtomic(*store, r, true, a, {}, &platform);
            if (o.passOn)
                rig.toBus(r, a);
            else
                ++direct;
        },
        // What fast RAM passes on is malformed and refused at the page before any byte is read.
        [&](uint64_t a) { return platform.bytes + a; });
    EXPECT_GT(direct, 0);
}

TEST(FarAtomicFPOnTheBus, InFastRAMThroughTheSlavesGrant)
{
    if (!fp_oracle::hostHasF16C())
        GTEST_SKIP() << "the host has no F16C";
    Rig rig;
    auto store = fastRamStore();
    pv::MemoryAttributes plain;
    int direct = 0;
    everyCodeWidthAndOrder(
        [&](far_atomic::far_atomic_request_t& r, uint64_t a) {
            FastRAM::DMI::Master* client = rig.master->channelMaster().writeSlabDMIMaster(a, &plain);
            const FastRAM::AccessOutcome o = FastRAM::farAtomic(*store, r, true, a, {}, client);
            if (o.passOn)
                rig.toBus(r, a);
            else
                ++direct;
        },
        [&](uint64_t a) { return rig.memory(a); });
    EXPECT_GT(direct, 0);
    store.reset(); // before the slave whose pages it holds
}

} // namespace
