// Reset of a bus mapper: its three inputs, the fatal report of a first reset after traffic, the
// decisions it revokes and the paths it marks, the two trace sources, completion of a decision
// that a reset interrupted, and a mapper that goes away while a master still holds a path
// through it.
#include "mapper_test_support.h"

#include "endpoint_test_support.h"

#include "bus/far_atomic_request.h"
#include "bus/mapper/mapper_factories.h"
#include "debug/zumo/zumo_trace_stub.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using bus_test::TraceRecorder;
using mappertest::Controller;
using mappertest::MessageSink;
using mappertest::PassingIntermediary;
using mappertest::ProbeMaster;
using mappertest::ProbeSlave;

// master -> mapper -> slave; decisions attach an intermediary when asked to.
struct ResetBench
{
    explicit ResetBench(const mn::Params& params = {})
        : mapper(new pv::PVBusMapper<1, 1>("top:m", nullptr, params)), slave(1), sink(*mapper), controller(*mapper)
    {
        master.connect(&mapper->pvbus_s);
        mapper->downstreamPort(0).connect(&slave);
        controller.decide = [this](pv::RemapRequest& r) {
            if (intercept)
                r.intermediary = &intermediary;
            return 0u;
        };
        master.master.channelMaster().setObserver(&masterObserver);
    }
    pv::Tx_Result read(uint64_t address)
    {
        uint64_t v = 0;
        return master.read64(address, v);
    }
    pv::Tx_Result debugRead(uint64_t address)
    {
        uint64_t v = 0;
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kDebug;
        return master.read64(address, v, a);
    }

    // Outlive the master and the mapper, which tell them of their paths' ends.
    bus_test::RangeObserver masterObserver;
    PassingIntermediary intermediary;
    std::unique_ptr<pv::PVBusMapperBase> mapper;
    ProbeMaster master;
    ProbeSlave slave;
    MessageSink sink;
    Controller controller;
    bool intercept = false;
};

TEST(MapperReset, BothTraceSourcesArePublishedOnlyWithAContext)
{
    pv::PVBusMapper<1, 1> plain("top:plain", nullptr);
    EXPECT_EQ(plain.debugStub(), nullptr);
    bus_test::BareContext context;
    pv::PVBusMapper<1, 1> mapper("top:m", &context);
    ASSERT_NE(mapper.debugStub(), nullptr);
    EXPECT_STREQ(mapper.debugStub()->getTypeName(), "PVBusMapper");
    auto* trace = static_cast<Xolt::v1::ComponentTraceInterface*>(
        mapper.debugStub()->ObtainInterface(Xolt::v1::ComponentTraceInterface::IFNAME(), 0, nullptr));
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->GetNumOfTraceSources(), 2u);
    EXPECT_EQ(trace->GetTraceSourceByName("ArchMsg.Warning.BusDeadlockDetected"), &mapper.deadlockTrace);
    EXPECT_EQ(trace->GetTraceSourceByName("ArchMsg.Error.BusActiveDuringReset"), &mapper.activeDuringResetTrace);
    EXPECT_EQ(mapper.activeDuringResetTrace.GetNumFields(), 0u);
}

TEST(MapperReset, AResetBeforeTrafficIsQuietAndLeavesTheMapperOutOfReset)
{
    ResetBench b;
    b.controller.port.reset();
    EXPECT_TRUE(b.sink.messages.empty());
    EXPECT_FALSE(b.mapper->inReset());
    EXPECT_TRUE(b.mapper->hasBeenReset());
}

// The first reset after traffic is fatal once, whichever input brings it.
TEST(MapperReset, AFirstResetAfterTrafficIsReportedOnce)
{
    for (int input = 0; input < 2; ++input) {
        ResetBench b;
        ASSERT_EQ(b.read(0x1000), pv::Tx_Result::OK);
        EXPECT_TRUE(b.mapper->transactionsSeen());
        if (input == 0) {
            b.controller.port.reset();
        } else {
            b.mapper->resetPort.setValue(mn::Signal::Set);
            b.mapper->resetPort.setValue(mn::Signal::Clear);
        }
        b.controller.port.reset();
        ASSERT_EQ(b.sink.messages.size(), 1u) << input;
        EXPECT_EQ(b.sink.messages[0].first, -2);
        EXPECT_EQ(b.sink.messages[0].second,
                  "top.m - Initial reset is after bus transactions have been observed at the subordinate port.\n");
    }
}

// Entering reset marks each intercepted path once: the upstream channel's slave count and the
// handler's own path's intermediary count. Decisions taken before the first reset are not in the
// decision group and survive it; later ones are revoked by the next reset.
TEST(MapperReset, EnteringResetMarksInterceptedPathsOnceAndRevokesLaterDecisions)
{
    ResetBench b;
    b.intercept = true;
    uint64_t v = 0;
    pv::bus_access_t record;
    record.beatLog2 = 3;
    record.beatCount = 1;
    record.data = reinterpret_cast<uint8_t*>(&v);
    auto first = b.master.master.channelMaster().read(0x3000, record, pv::MemoryAttributes());
    ASSERT_EQ(first.result, pv::Tx_Result::OK);
    ASSERT_NE(first.channel, nullptr);
    pv::Channel<pv::AccessRead>* upstream = first.channel;
    upstream->addReference();
    ASSERT_EQ(b.mapper->channelHandlers().count(), 1u);
    auto* handler = dynamic_cast<pv::ChannelHandler<pv::AccessRead>*>(upstream->endPoint());
    ASSERT_NE(handler, nullptr);
    pv::Channel<pv::AccessRead>* own = handler->privateChannel();
    ASSERT_NE(own, nullptr);
    own->addReference();

    b.mapper->resetPort.setValue(mn::Signal::Set);
    b.mapper->resetPort.setValue(mn::Signal::Set); // already in reset: nothing more
    EXPECT_EQ(b.sink.messages.size(), 1u);          // the first reset came after traffic
    EXPECT_TRUE(b.mapper->inReset());
    EXPECT_FALSE(upstream->isRevoked());
    EXPECT_EQ(upstream->resetGeneration, 1ull << 32);
    EXPECT_EQ(own->resetGeneration, 1u);
    b.mapper->resetPort.setValue(mn::Signal::Clear);
    b.mapper->resetPort.setValue(mn::Signal::Clear);
    EXPECT_FALSE(b.mapper->inReset());
    EXPECT_EQ(upstream->resetGeneration, 1ull << 32);
    upstream->release();
    own->release();
    EXPECT_EQ(b.read(0x3008), pv::Tx_Result::OK);
    EXPECT_EQ(b.controller.remaps, 1); // still decided

    // Decided after a reset: the next reset takes the decision back.
    EXPECT_EQ(b.read(0x7000), pv::Tx_Result::OK);
    auto later = b.master.master.channelMaster().read(0x7008, record, pv::MemoryAttributes());
    ASSERT_NE(later.channel, nullptr);
    later.channel->addReference();
    b.controller.port.reset();
    EXPECT_TRUE(later.channel->isRevoked());
    later.channel->release();
    EXPECT_EQ(b.read(0x7010), pv::Tx_Result::OK);
    EXPECT_EQ(b.controller.remaps, 3);
    EXPECT_EQ(b.sink.messages.size(), 1u);
}

TEST(MapperReset, AnAccessDuringResetIsReportedButStillPerformed)
{
    ResetBench b;
    TraceRecorder active(b.mapper->activeDuringResetTrace);
    EXPECT_STREQ(b.mapper->activeDuringResetTrace.GetName(), "ArchMsg.Error.BusActiveDuringReset");
    EXPECT_STREQ(b.mapper->activeDuringResetTrace.GetDescription(),
                 "Transactions recieved at the bus slave port whilst reset was asserted");
    b.mapper->resetPort.setValue(mn::Signal::Set);
    ASSERT_EQ(b.read(0x1000), pv::Tx_Result::OK);
    EXPECT_EQ(active.events.size(), 1u);
    EXPECT_EQ(b.controller.remaps, 1);
    EXPECT_EQ(b.slave.seen.size(), 1u);
    ASSERT_EQ(b.debugRead(0x2000), pv::Tx_Result::OK);
    EXPECT_EQ(active.events.size(), 1u);
    b.mapper->resetPort.setValue(mn::Signal::Clear);
    ASSERT_EQ(b.read(0x4000), pv::Tx_Result::OK);
    EXPECT_EQ(active.events.size(), 1u);
}

// A reset of the mapper while an access is inside its intercepted path: the access ends with
// RESET_OCCURRED and the mapper reports the intermediary reset of its own path.
TEST(MapperReset, AResetOvertakingAnInterceptedAccessIsAPotentialDeadlock)
{
    ResetBench b;
    b.controller.port.reset();
    b.intercept = true;
    TraceRecorder deadlocks(b.mapper->deadlockTrace);
    EXPECT_STREQ(b.mapper->deadlockTrace.GetName(), "ArchMsg.Warning.BusDeadlockDetected");
    ASSERT_EQ(b.mapper->deadlockTrace.GetNumFields(), 3u);
    EXPECT_STREQ(b.mapper->deadlockTrace.GetField(0)->GetName(), "INTERMEDIARY_RESET");
    EXPECT_STREQ(b.mapper->deadlockTrace.GetField(1)->GetName(), "INTERCONNECT_RESET");
    EXPECT_STREQ(b.mapper->deadlockTrace.GetField(2)->GetName(), "SLAVE_RESET");
    ASSERT_EQ(b.read(0x5000), pv::Tx_Result::OK);
    b.slave.during = [&](const mappertest::Seen&) {
        b.slave.during = nullptr;
        b.controller.port.reset();
    };
    EXPECT_EQ(b.read(0x5008), pv::Tx_Result::RESET_OCCURRED);
    ASSERT_EQ(deadlocks.events.size(), 1u);
    EXPECT_EQ(deadlocks.events[0].u(0), 1u);
    EXPECT_EQ(deadlocks.events[0].u(1), 0u);
    EXPECT_EQ(deadlocks.events[0].u(2), 0u);
    // The master's channel saw both its intermediary count (the decision group's) and its slave
    // count (the handler's) move: that is no deadlock of its own to report.
    EXPECT_TRUE(b.masterObserver.resets.empty());
    // The path is decided afresh and works.
    EXPECT_EQ(b.read(0x5010), pv::Tx_Result::OK);
}

// What a controller does when a reset of its own interrupts its decision.
struct ResettingController
{
    explicit ResettingController(pv::PVBusMapperBase& mapper) : controller(mapper)
    {
        controller.decide = [this](pv::RemapRequest& r) {
            try {
                throw pv::reset_exception();
            } catch (const pv::reset_exception& e) {
                what = e.what();
                answer = r.completeOnReset();
                return answer;
            }
        };
    }
    Controller controller;
    std::string what;
    uint32_t answer = 0;
};

TEST(MapperReset, ADecisionInterruptedByResetCompletesItsAccessAsOvertaken)
{
    const struct
    {
        uint32_t beats;
        int32_t log2;
        bool data;
        bool responses;
    } cases[] = {
        {4, 2, true, true},    // four beats of four bytes: zero data, four responses
        {0, 2, true, true},    // zero length: the payload is left alone
        {4, 2, false, true},   // no data buffer: nothing is written, beats still complete
        {1, 3, true, false},   // no per-beat responses
        {2, -1, true, true},   // beats without a size
    };
    for (const auto& c : cases) {
        mappertest::MapperLine line;
        ResettingController controller(line.mapper);
        uint8_t data[16];
        std::memset(data, 0xAA, sizeof(data));
        uint8_t responses[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        pv::bus_access_t record;
        record.beatLog2 = c.log2;
        record.beatCount = c.beats;
        record.data = c.data ? data : nullptr;
        record.responses = c.responses ? responses : nullptr;
        auto r = line.master.master.channelMaster().read(0x1000, record, pv::MemoryAttributes());
        EXPECT_EQ(r.result, pv::Tx_Result::RESET_OCCURRED);
        EXPECT_EQ(controller.answer, pv::PVBUSMAPPER_ABORT);
        EXPECT_EQ(controller.what, "reset occurred in MPE implementation.");
        EXPECT_TRUE(line.slave.seen.empty());
        const size_t zeroed = c.data && c.log2 >= 0 ? c.beats * (1u << c.log2) : 0;
        for (size_t i = 0; i < sizeof(data); ++i)
            EXPECT_EQ(data[i], i < zeroed ? 0 : 0xAA) << c.beats << " beats, byte " << i;
        EXPECT_EQ(record.beatsDone, c.beats);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(responses[i], c.responses && i < c.beats ? 10 : 0xEE) << i;
    }
}

TEST(MapperReset, AFarAtomicInterruptedByResetIsRefused)
{
    mappertest::MapperLine line;
    ResettingController controller(line.mapper);
    far_atomic::far_atomic_request_t atomic;
    pv::MemoryAttributes attributes;
    attributes.setPayloadKind(pv::PayloadFarAtomic);
    line.master.master.channelMaster().userPayloadAccess(sizeof(atomic), &atomic, attributes, 0x2000, nullptr, 0);
    EXPECT_TRUE(atomic.handled());
    EXPECT_EQ(atomic.get_result(), pv::Tx_Result::ABORT);
    EXPECT_EQ(controller.answer, pv::PVBUSMAPPER_ABORT);
    EXPECT_TRUE(line.slave.seen.empty());
}

// A master keeps a path ending in a handler of a mapper that is then destroyed (the decision
// is in no decision group, which would revoke it): the path is revoked, nothing reaches the dead
// mapper, and the master's next access finds no route.
TEST(MapperReset, AHandlerNeverOutlivesItsMapperOnAHeldPath)
{
    ResetBench b;
    b.intercept = true;
    ASSERT_EQ(b.read(0x6000), pv::Tx_Result::OK);
    ASSERT_EQ(b.read(0x6008), pv::Tx_Result::OK);
    EXPECT_EQ(b.intermediary.addresses.size(), 2u);
    EXPECT_EQ(b.intermediary.handlers().count(), 1u);
    b.sink.port.disconnectAll();
    b.mapper.reset();
    EXPECT_EQ(b.intermediary.handlers().count(), 0u);
    b.master.master.channelMaster().resetChannels();
    EXPECT_NE(b.read(0x6010), pv::Tx_Result::OK);
    EXPECT_EQ(b.intermediary.addresses.size(), 2u);
}

} // namespace
