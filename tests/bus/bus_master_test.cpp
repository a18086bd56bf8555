// The bus master component: generators handed out through its control port and their lifetime,
// channel resets by the control port and the reset line, bus-map events, the discovery it
// starts, and its debug stub.
#include "endpoint_test_support.h"

#include "bus/master/random_context_generator_impl.h"
#include "debug/zumo/zumo_trace_stub.h"

#include <gtest/gtest.h>

#include <functional>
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

// A one-beat access in its short form (readBeat, writeBeat), in the context form, and handed to
// the page's general path directly must answer alike: same result, same bytes, same calls of
// the device, the first time (a fresh channel) and the second (the cached one).
TEST(BusMaster, OneBeatAccessesAnswerAsThePagesGeneralPath)
{
    struct Case
    {
        const char* name;
        int32_t maxLog2;
        std::function<void(MasterAndSlave&)> setUp;
        uint64_t address;
        uint32_t log2;
        bool debug;
    };
    const auto device = [](MasterAndSlave&) {};
    const auto refusing = [](MasterAndSlave& b) { b.device.answer = pv::Tx_Result::ABORT; };
    // Device blocks up to 0x800, memory above: the page is split into blocks.
    const auto split = [](MasterAndSlave& b) {
        b.slave->provideStorage(0x800, 0x1000, nullptr, pv::StorageProvision::ReadWrite, 1, 1);
        b.slaveControl.setAccess(0x800, 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    };
    const auto memory = [](MasterAndSlave& b) { b.makeMemory(); };
    const auto aborting = [](MasterAndSlave& b) {
        b.slaveControl.setAccess(0, 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    };
    const auto ignoring = [](MasterAndSlave& b) {
        b.slaveControl.setAccess(0, 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_IGNORE);
    };
    const Case cases[] = {
        {"device byte", 6, device, 0x13, 0, false},
        {"device word", 6, device, 0x100, 3, false},
        {"device word, debug", 6, device, 0x100, 3, true},
        {"misaligned device word", 6, device, 0x104, 3, false},
        {"word to a 4-byte slave", 2, device, 0x100, 3, false},
        {"refused", 6, refusing, 0x18, 2, false},
        {"device block of a split page", 6, split, 0x7F0, 2, false},
        {"across the blocks of a split page", 6, split, 0x7FE, 2, false},
        {"memory block of a split page", 6, split, 0x810, 3, false},
        {"memory", 6, memory, 0x40, 3, false},
        {"abort region", 6, aborting, 0x40, 2, false},
        {"ignore region", 6, ignoring, 0x40, 2, false},
        {"a beat wider than a word", 6, device, 0x200, 4, false},
        // Carried out page by page; the page's own path would refuse it whole.
        {"running past the page", 6, device, 0xFFC, 3, false},
    };
    struct Outcome
    {
        std::vector<uint8_t> results, read;
        std::vector<bus_test::RecordingDevice::Call> calls;
    };
    enum Form { General, Beat, Context };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcomes[3];
        for (int form = General; form <= Context; ++form) {
            MasterAndSlave bench(0, c.maxLog2);
            c.setUp(bench);
            std::unique_ptr<pv::RandomContextTransactionGenerator> g(
                bench.control.createRandomContextTransactionGenerator());
            pv::MemoryAttributes a;
            a.flags |= pv::MemoryAttributes::kPrivileged | (c.debug ? pv::MemoryAttributes::kDebug : 0);
            const uint32_t n = 1u << c.log2;
            Outcome& out = outcomes[form];
            auto one = [&](bool isRead, uint8_t* data) {
                if (form == General) {
                    uint8_t response = 0;
                    pv::bus_access_t r;
                    r.data = data;
                    r.beatLog2 = static_cast<int32_t>(c.log2);
                    r.beatCount = 1;
                    r.responses = &response;
                    pv::MemoryPage* page = bench.slave->getOrCreatePage(c.address);
                    return uint8_t((isRead ? page->handleRead(a, r, c.address) : page->handleWrite(a, r, c.address))
                                       .raw());
                }
                if (form == Beat)
                    return uint8_t((isRead ? g->readBeat(&a, c.address, data, c.log2)
                                           : g->writeBeat(&a, c.address, data, c.log2))
                                       .raw());
                uint8_t response = 0;
                pv::transaction_context_t context;
                context.log2BeatSize = static_cast<int32_t>(c.log2);
                context.data = data;
                context.beats = 1;
                context.response = &response;
                return uint8_t((isRead ? g->read(&a, nullptr, c.address, &context)
                                       : g->write(&a, nullptr, c.address, &context))
                                   .raw());
            };
            for (int round = 0; round < 2; ++round) {
                std::vector<uint8_t> data(n);
                for (uint32_t i = 0; i < n; ++i)
                    data[i] = static_cast<uint8_t>(0x10 * (round + 1) + i);
                out.results.push_back(one(false, data.data()));
                std::vector<uint8_t> back(n, 0xEE);
                out.results.push_back(one(true, back.data()));
                out.read.insert(out.read.end(), back.begin(), back.end());
            }
            out.calls = bench.device.calls;
        }
        const bool withinPage = (c.address & 0xFFF) + (1u << c.log2) <= 0x1000;
        const Outcome& expected = outcomes[withinPage ? General : Context];
        for (int form = Beat; form <= Context; ++form) {
            SCOPED_TRACE(form == Beat ? "short form" : "context form");
            EXPECT_EQ(outcomes[form].results, expected.results);
            EXPECT_EQ(outcomes[form].read, expected.read);
            ASSERT_EQ(outcomes[form].calls.size(), expected.calls.size());
            for (size_t i = 0; i < expected.calls.size(); ++i) {
                const auto& x = outcomes[form].calls[i];
                const auto& y = expected.calls[i];
                EXPECT_EQ(x.address, y.address) << i;
                EXPECT_EQ(x.width, y.width) << i;
                EXPECT_EQ(x.write, y.write) << i;
                EXPECT_EQ(x.debug, y.debug) << i;
            }
        }
    }
}

} // namespace
