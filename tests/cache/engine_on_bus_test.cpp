// The engine with its downstream port on the bus fabric: a bus master port to a bus slave's
// memory. Non-shareable reads and writes of every size and alignment, translated write-backs and
// far atomics pass the engine end to end; the slave's own memory is the oracle.
#include "cache/bus_master_port.h"
#include "cache/gcache.h"
#include "tests/bus/endpoint_test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct policy
{
};

struct OnBus
{
    OnBus()
    {
        rig.makeMemory();
        generator.reset(rig.control.createRandomContextTransactionGenerator());
        port.reset(new cache::bus_master_downstream_port(generator.get()));
        engine.init("top.ic", 64, nullptr, "on");
        engine.set_downstream_port(0, port.get());
    }
    ~OnBus()
    {
        port.reset();
        generator.reset();
    }
    uint8_t* memory(uint64_t address) { return rig.slave->getWriteStorage(address, nullptr); }
    pv::Tx_Result line(bool read, uint64_t address, uint8_t* data, uint32_t n, uint32_t flags, ACE::ace_operation_t op)
    {
        pv::bus_access_t access;
        access.operation = op;
        access.beatLog2 = 0;
        access.beatCount = n;
        access.data = data;
        cache::line_piece_t piece{address, &access, {}};
        piece.attributes.flags = flags;
        const cache::component_entry_state_t on;
        return read ? engine.component_read_line(on, 0, &piece) : engine.component_write_line(on, 0, &piece);
    }
    bus_test::MasterAndSlave rig;
    std::unique_ptr<pv::RandomContextTransactionGenerator> generator;
    std::unique_ptr<cache::bus_master_downstream_port> port;
    cache::GCache<policy> engine;
};

TEST(CacheEngineOnTheBus, ReadsAndWritesOfEverySizePassEndToEnd)
{
    OnBus bus;
    std::mt19937_64 rng(11);
    for (int round = 0; round < 300; ++round) {
        const uint32_t n = 1 + uint32_t(rng() % 64);
        const uint64_t address = 0x3000 + rng() % (0x1000 - 128);
        // One line piece at a time, as the component cuts them.
        const uint64_t end = std::min<uint64_t>((address | 63) + 1, address + n);
        const uint32_t len = uint32_t(end - address);
        uint8_t data[64];
        if (rng() % 2) {
            for (uint32_t i = 0; i < len; ++i)
                data[i] = uint8_t(rng());
            ASSERT_EQ(bus.line(false, address, data, len, pv::MemoryAttributes::kNonSecure, ACE::WriteNoSnoop),
                      pv::Tx_Result::OK);
            ASSERT_EQ(0, std::memcmp(bus.memory(address), data, len)) << std::hex << address << " " << std::dec << len;
        } else {
            ASSERT_EQ(bus.line(true, address, data, len, pv::MemoryAttributes::kNonSecure, ACE::ReadNoSnoop),
                      pv::Tx_Result::OK);
            ASSERT_EQ(0, std::memcmp(bus.memory(address), data, len)) << std::hex << address << " " << std::dec << len;
        }
    }
    EXPECT_GT(bus.engine.stats().read_no_snoop, 0u);
    EXPECT_GT(bus.engine.stats().write_no_snoop, 0u);
}

TEST(CacheEngineOnTheBus, WriteBacksAndFarAtomicsReachTheMemory)
{
    OnBus bus;
    uint8_t line[64];
    for (int i = 0; i < 64; ++i)
        line[i] = uint8_t(i * 3);
    // An outer-shareable WriteBack leaves translated as a non-shareable write.
    ASSERT_EQ(bus.line(false, 0x5000, line, 64, 0x200 | pv::MemoryAttributes::kNonSecure, ACE::WriteBack),
              pv::Tx_Result::OK);
    EXPECT_EQ(0, std::memcmp(bus.memory(0x5000), line, 64));
    EXPECT_EQ(bus.engine.stats().write_back_forwarded, 1u);

    // A far atomic is read, done in the engine and written back.
    uint32_t value = 40;
    std::memcpy(bus.memory(0x5100), &value, 4);
    far_atomic::far_atomic_request_t fa;
    const uint32_t two = 2;
    fa.init(far_atomic::atomic_add, false, true, reinterpret_cast<const uint8_t*>(&two), 4, 0);
    cache::far_atomic_access_t fx;
    fx.request = &fa;
    fx.address = 0x5100;
    fx.attributes.flags = pv::MemoryAttributes::kNonSecure;
    EXPECT_EQ(bus.engine.component_far_atomic({}, 0, &fx), pv::Tx_Result::WONTPREFETCH) << "the outcome is in the request";
    EXPECT_EQ(fa.get_result(), pv::Tx_Result::OK);
    std::memcpy(&value, bus.memory(0x5100), 4);
    EXPECT_EQ(value, 42u);
    uint32_t old = 0;
    std::memcpy(&old, fa.oldValue, 4);
    EXPECT_EQ(old, 40u);
}

} // namespace
