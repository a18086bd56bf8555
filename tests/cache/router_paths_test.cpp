// A processor-side cache's upstream routers over memory: the path from an upstream port past the
// engine to a downstream port is made when a request first takes it, not for every pair of
// ports when the cache is built, and a request sent past the engine reaches memory and back.
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/pv_cache/pv_cache.h"
#include "framework/connect/signal_port.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/byte_beats.h"
#include "tests/cache/factory_made.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// The outputs each upstream router has made, by upstream port.
std::vector<uint32_t> madeOutputs(pv::CacheBaseCore& cache)
{
    std::vector<uint32_t> made;
    for (mn::ComponentBase* child : cache.children())
        if (auto* router = dynamic_cast<pv::PVBusMapperBase*>(child))
            made.push_back(router->madeDownstreamCount());
    return made;
}

TEST(CacheRouterPaths, APathPastTheEngineIsMadeWhenARequestFirstTakesIt)
{
    mn::ComponentFactory* m = pv::BusSlave_GetFactory();
    std::unique_ptr<pv::BusSlave> memory(
        static_cast<pv::BusSlave*>(m->instantiate("top.mem", nullptr, {{"size", "0x100000"}})));
    m->release();
    pv::BusSlaveControl memoryControl;
    memoryControl.connect(memory->findPort("control"));
    memoryControl.setAccess(0, memory->size() - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    std::unique_ptr<pv::CacheBaseCore> cache = cache_test::factoryMade<pv::CacheBaseCore>(
        PVCache_GetFactory(), "top.c0",
        {{"number_of_sets", "4"}, {"number_of_ways", "2"}, {"cache_line_length_in_bytes", "64"}});
    cache->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
    Owner owner;
    pv::pvbusmaster_t cpu;
    cpu.initDefault(2, "cpu", &owner, nullptr);
    cpu.connect(cache->findPortIndexed("upstream", 2));
    std::vector<std::unique_ptr<mn::Signal>> inputs;
    cache_test::connectBroadcastInputs(*cache, inputs, true);
    cache->controlPort().reset(0);

    // Each of the 48 routers holds only the way into the engine.
    const std::vector<uint32_t> atStart(48, 1u);
    EXPECT_EQ(madeOutputs(*cache), atStart);

    // Non-cacheable bufferable, outer shareable: past the engine to downstream port 0, router
    // output 1.
    pv::MemoryAttributes a;
    a.flags = 0x33u | (2u << 8) | pv::MemoryAttributes::kNonSecure;
    uint8_t written[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(cache_test::byteBeats(cpu, true, a, pv::access_head_t(), 0x4008, written, 8), pv::Tx_Result::OK);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(*memory->getWriteStorage(0x4008 + i, nullptr), written[i]) << "byte " << i;
    uint8_t read[8] = {};
    EXPECT_EQ(cache_test::byteBeats(cpu, false, a, pv::access_head_t(), 0x4008, read, 8), pv::Tx_Result::OK);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 8), std::vector<uint8_t>(written, written + 8));
    std::vector<uint32_t> after = atStart;
    after[2] = 2;
    EXPECT_EQ(madeOutputs(*cache), after) << "only the port that sent it has the path";
}

} // namespace
