// The bus master component: generators handed out through its control port and their lifetime,
// channel resets by the control port and the reset line, bus-map events, the discovery it
// starts, and its debug stub.
#include "endpoint_test_support.h"

#include "bus/master/random_context_generator_impl.h"
#include "debug/zumo/zumo_trace_stub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bus_test::BareContext;
using bus_test::MasterAndSlave;

TEST(BusMaster, GeneratorsLiveUntilTheirOwnerOrTheMasterDeletesThem)
{
    MasterAndSlave bench;
    pv::TransactionGenerator* a = bench.control.createTransactionGenerator();
    pv::TransactionGenerator* b = bench.control.createTransactionGenerator();
    pv::RandomContextTransactionGenerator* r = bench.control.createRandomContextTransactionGenerator();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(a, b);
    auto& legacy = bench.master->legacyFactory().generators;
    EXPECT_EQ(legacy.size(), 2u);
    delete a;
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy.at(0), b);
    // Past the four inline places.
    for (int i = 0; i < 6; ++i)
        bench.control.createTransactionGenerator();
    EXPECT_EQ(legacy.size(), 7u);
    EXPECT_EQ(bench.master->randomContextFactory().generators.size(), 1u);
    // The master deletes what is left (the sanitizer sees any leak or double free).
    bench.master.reset();
}

TEST(BusMaster, TheControlPortsResetCountsInCachedChannels)
{
    MasterAndSlave bench;
    bench.makeMemory();
    bench.control.reset(); // nothing cached: nothing to do
    pv::TransactionGenerator* g = bench.generator();
    uint8_t v;
    ASSERT_TRUE(g->read8(0x10, &v));
    pv::Channel<pv::AccessRead>* c = static_cast<pv::TransactionGeneratorImpl*>(g)->storedReadChannel();
    const uint64_t before = c->resetGeneration & 0xFFFF;
    bench.control.reset();
    EXPECT_NE(c->resetGeneration & 0xFFFF, before);
}

TEST(BusMaster, TheResetLineResetsOnEachChangeFromClearToSet)
{
    MasterAndSlave bench;
    bench.makeMemory();
    mn::Signal line;
    line.connect(bench.master->findPort("reset"));
    pv::TransactionGenerator* g = bench.generator();
    uint8_t v;
    ASSERT_TRUE(g->read8(0x10, &v));
    pv::Channel<pv::AccessRead>* c = static_cast<pv::TransactionGeneratorImpl*>(g)->storedReadChannel();
    auto count = [&] { return c->resetGeneration & 0xFFFF; };
    const mn::Signal::State set = mn::Signal::State(1), clear = mn::Signal::State(0);
    line.setValue(set);
    line.setValue(set);
    EXPECT_EQ(count(), 0u);
    line.setValue(clear);
    EXPECT_EQ(count(), 0u);
    line.setValue(set);
    const uint64_t once = count();
    EXPECT_NE(once, 0u);
    line.setValue(set);
    EXPECT_EQ(count(), once);
}

struct Messages : mn::Component
{
    Messages() : mn::Component("top.sink", nullptr) {}
};

TEST(BusMaster, BusMapEventsReachTheComponentsQuitAndMessageWhenBound)
{
    MasterAndSlave bench;
    pv::BusMaster& m = *bench.master;
    EXPECT_FALSE(m.onBusMapEvent(pv::Error, "lost"));
    EXPECT_FALSE(m.onBusMapEvent(pv::ExitRequest, nullptr));
    EXPECT_FALSE(m.onBusMapEvent(99, nullptr));
    struct Sink
    {
        std::vector<std::pair<std::string, int>> messages;
        int quits = 0;
        void message(const std::string& text, int severity) { messages.push_back({text, severity}); }
        void quit() { ++quits; }
    } sink;
    m.controlPort().message.bindBehaviour<&Sink::message>(&sink);
    m.controlPort().quit.bindBehaviour<&Sink::quit>(&sink);
    EXPECT_TRUE(m.onBusMapEvent(pv::Error, "lost"));
    EXPECT_TRUE(m.onBusMapEvent(pv::Warning, "odd"));
    EXPECT_TRUE(m.onBusMapEvent(pv::ExitRequest, nullptr));
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[0], std::make_pair(std::string("lost"), -1));
    EXPECT_EQ(sink.messages[1], std::make_pair(std::string("odd"), 0));
    EXPECT_EQ(sink.quits, 1);
}

// The first component reset of any master runs discovery once for the process; every master's
// node is named after its component.
TEST(BusMaster, TheFirstResetStartsDiscovery)
{
    MasterAndSlave bench(0x8000);
    bench.master->controlPort().reset(0);
    EXPECT_EQ(bench.master->node.getName(), "top.cpu[0]");
    EXPECT_EQ(bench.slave->node.size, 0x8000u);
    EXPECT_EQ(bench.master->node.downstreamLinkCount(), 1u);
    bench.master->controlPort().reset(0); // later resets are ignored by the bus map
    EXPECT_EQ(bench.master->node.downstreamLinkCount(), 1u);
}

TEST(BusMaster, ADebugStubOnlyWithAContext)
{
    MasterAndSlave plain;
    EXPECT_EQ(plain.master->debugStub(), nullptr);
    BareContext context;
    pv::BusMasterImpl master("top.dma[0].pvbusmaster", &context);
    ASSERT_NE(master.debugStub(), nullptr);
    EXPECT_STREQ(master.debugStub()->getTypeName(), "PVBusMaster");
    auto* trace = static_cast<Xolt::v1::ComponentTraceInterface*>(
        master.debugStub()->ObtainInterface(Xolt::v1::ComponentTraceInterface::IFNAME(), 0, nullptr));
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(trace->GetNumOfTraceSources(), 1u);
    Xolt::v1::TraceSource* source = trace->GetTraceSource(0);
    EXPECT_STREQ(source->GetName(), "ArchMsg.Warning.BusDeadlockDetected");
    ASSERT_EQ(source->GetNumFields(), 3u);
    EXPECT_STREQ(source->GetField(2)->GetName(), "SLAVE_RESET");
    mn::MNControlProtocol::ZumoMap map;
    master.populateZumoMap(map, "");
    EXPECT_EQ(map.size(), 1u);
}

TEST(BusMaster, TheFactoryMakesAMasterAndListsNoParameters)
{
    mn::ComponentFactory* factory = pv::BusMaster_GetFactory();
    EXPECT_EQ(factory->getEntryCount(), 0);
    EXPECT_EQ(factory->getEntry(0), nullptr);
    std::unique_ptr<mn::ComponentBase> master(factory->instantiate("top.m[1].pvbusmaster", nullptr, mn::Params{{"x", "1"}}));
    factory->release();
    auto* component = static_cast<mn::Component*>(master.get());
    EXPECT_NE(component->findPort("control"), nullptr);
    EXPECT_NE(component->findPort("reset"), nullptr);
    EXPECT_NE(component->findPort("pvbus_m"), nullptr);
}

// A random-context generator's accesses each carry their own attributes; page-crossing ones
// are carried out page by page.
TEST(BusMaster, RandomContextAccessesCrossPagesPieceByPiece)
{
    MasterAndSlave bench;
    bench.makeMemory();
    std::unique_ptr<pv::RandomContextTransactionGenerator> g(bench.control.createRandomContextTransactionGenerator());
    uint8_t data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    uint8_t responses[8] = {};
    pv::transaction_context_t context;
    context.log2BeatSize = 2;
    context.beats = 8;
    context.data = data;
    context.response = responses;
    pv::MemoryAttributes a;
    pv::access_head_t head;
    ASSERT_EQ(g->write(&a, &head, 0x1FF0, &context), pv::Tx_Result::OK);
    uint8_t back[32] = {};
    context.data = back;
    ASSERT_EQ(g->read(&a, &head, 0x1FF0, &context), pv::Tx_Result::OK);
    EXPECT_EQ(0, std::memcmp(back, data, 32));
    // Misaligned beats across the page are carried out as bytes.
    context.data = data;
    ASSERT_EQ(g->write(&a, &head, 0x2FFE, &context), pv::Tx_Result::OK);
    context.data = back;
    std::memset(back, 0, sizeof back);
    ASSERT_EQ(g->read(&a, &head, 0x2FFE, &context), pv::Tx_Result::OK);
    EXPECT_EQ(0, std::memcmp(back, data, 32));
    for (uint8_t r : responses)
        EXPECT_EQ(r, pv::Tx_Result::OK);
}

} // namespace
