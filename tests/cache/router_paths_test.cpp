// A processor-side cache's upstream routers over memory: an upstream port's slave and router are
// made when the port is first asked for, and the path from it past the engine to a downstream
// port when a request first takes it, not for every pair of ports when the cache is built; a
// request sent past the engine reaches memory and back, and listings see every port whatever
// was asked for.
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/pv_cache/pv_cache.h"
#include "framework/connect/signal_port.h"
#include "tests/bus/endpoint_test_support.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/byte_beats.h"
#include "tests/cache/factory_made.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// The outputs each upstream router made so far has made, by router name.
std::map<std::string, uint32_t> madeOutputs(pv::CacheBaseCore& cache)
{
    std::map<std::string, uint32_t> made;
    for (mn::ComponentBase* child : cache.children())
        if (auto* router = dynamic_cast<pv::PVBusMapperBase*>(child))
            made[router->getName()] = router->madeDownstreamCount();
    return made;
}

// Every upstream router, each holding only the way into the engine.
std::map<std::string, uint32_t> everyRouterUnused()
{
    std::map<std::string, uint32_t> all;
    for (uint32_t i = 0; i < 48; ++i)
        all["upstream[" + std::to_string(i) + "]_router"] = 1;
    return all;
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

    // Of the 48 upstream ports only the one asked for has a router, holding only the way into
    // the engine.
    const std::map<std::string, uint32_t> atStart{{"upstream[2]_router", 1u}};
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
    EXPECT_EQ(madeOutputs(*cache), (std::map<std::string, uint32_t>{{"upstream[2]_router", 2u}}))
        << "only the port that sent it has the path";

    // A listing of the published ports makes every port's slave and router.
    EXPECT_EQ(cache->publishedPorts().count("upstream[47]"), 1u);
    std::map<std::string, uint32_t> listed = everyRouterUnused();
    listed["upstream[2]_router"] = 2;
    EXPECT_EQ(madeOutputs(*cache), listed);
}

// The names of the cache's children, sorted.
std::vector<std::string> childNames(const mn::Component& c)
{
    std::vector<std::string> names;
    for (const mn::ComponentBase* child : c.children())
        names.push_back(child->getName());
    std::sort(names.begin(), names.end());
    return names;
}

// Listings of a cache whose ports were never asked for are those of one whose ports all were:
// the debug targets (each upstream slave is one), the published ports and the children; a
// port asked for by name before the listing is listed once.
TEST(CacheRouterPaths, ListingsSeeEveryUpstreamPortWhetherOrNotItWasAskedFor)
{
    bus_test::BareContext context;
    const mn::Params params{{"number_of_sets", "4"}, {"number_of_ways", "2"}, {"cache_line_length_in_bytes", "64"}};
    auto make = [&] {
        return cache_test::factoryMade<pv::CacheBaseCore>(PVCache_GetFactory(), "top.c0", params, &context);
    };

    std::unique_ptr<pv::CacheBaseCore> asked = make();
    for (uint32_t i = 0; i < 48; ++i)
        ASSERT_NE(asked->lookupPortIndexed("upstream", int(i)), nullptr) << i;
    mn::ZumoTargetMap everyPort;
    asked->populateZumoMap(everyPort, "");
    const std::vector<std::string> everyChild = childNames(*asked);
    asked.reset();
    size_t slaves = 0;
    for (const auto& target : everyPort)
        slaves += target.first.find(".upstream[") != std::string::npos ? 1 : 0;
    EXPECT_EQ(slaves, 48u) << "each upstream slave is a debug target";

    std::unique_ptr<pv::CacheBaseCore> fresh = make();
    mn::ZumoTargetMap listed;
    fresh->populateZumoMap(listed, "");
    std::vector<std::string> keys, expected;
    for (const auto& target : listed)
        keys.push_back(target.first);
    for (const auto& target : everyPort)
        expected.push_back(target.first);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(childNames(*fresh), everyChild);
    fresh.reset();

    std::unique_ptr<pv::CacheBaseCore> some = make();
    ASSERT_NE(some->findPortIndexed("upstream", 5), nullptr);
    const size_t ports = some->publishedPorts().size();
    EXPECT_EQ(childNames(*some), everyChild);
    EXPECT_EQ(some->publishedPorts().size(), ports);
    EXPECT_EQ(some->publishedPorts().count("upstream[47]"), 1u);
}

} // namespace
