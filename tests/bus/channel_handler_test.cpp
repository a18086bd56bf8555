// Channel handlers between a mapper's upstream channel and its output port: the intermediary
// sees every access, the handler's private downstream channel is kept or dropped, and
// activation, cancellation, invalidation, resets and destruction in every order.
#include "endpoint_test_support.h"

#include "bus/master/channel_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Handler = pv::ChannelHandler<pv::AccessRead>;

class Request : public pv::RemapRequest
{
public:
    Request(pv::MemoryAttributes* attributes, uint64_t address) : pv::RemapRequest(attributes, address, 0, true) {}
    void* getTransaction() override { return nullptr; }
    void completeTransaction(const pv::Tx_Result&) override {}
};

class Intermediary : public pv::RemapTransactionIntermediary
{
public:
    pv::Tx_Result read(pv::Tx_Result* result, uint64_t address, pv::bus_access_t* record,
                       pv::RemapContextTransactionGenerator* generator) override
    {
        ++reads;
        if (during)
            during();
        return generator->access(result, address, record, false);
    }
    pv::Tx_Result write(pv::Tx_Result* result, uint64_t address, pv::bus_access_t* record,
                        pv::RemapContextTransactionGenerator* generator) override
    {
        return generator->access(result, address, record, false);
    }
    void generatorDone(pv::RemapContextTransactionGenerator*) override { ++done; }
    int reads = 0;
    int done = 0;
    std::function<void()> during;
};

// A slave behind the mapper's output port, an upstream channel ended at a new handler.
struct HandlerBench
{
    HandlerBench() : slave("top.mem", nullptr, 0, 6, 0, 0), request(&attributes, 0x3456)
    {
        slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        out.connect(slave.findPort("pvbus_s"));
        request.intermediary = &intermediary;
        upstream = pv::Channel<pv::AccessRead>::create();
        upstream->initialise(attributes, nullptr);
        handler = new Handler(&mapperHandlers, &intermediary.handlers(), &out, upstream, request);
        upstream->setEndPoint(handler);
    }
    ~HandlerBench()
    {
        if (upstream != nullptr)
            upstream->release();
    }
    // One upstream read through the channel, as the master at its start would issue it.
    pv::Tx_Result readUpstream(uint64_t address, uint8_t* byte)
    {
        pv::bus_access_t record;
        record.beatLog2 = 0;
        record.beatCount = 1;
        record.data = byte;
        pv::DownstreamRequest<pv::AccessRead> r(address, &record, upstream);
        upstream->addReference();
        const pv::Tx_Result result = upstream->doAccess(&r);
        upstream->release();
        return result;
    }

    pv::BusSlave slave;
    pv::Bus out;
    pv::MemoryAttributes attributes;
    Request request;
    Intermediary intermediary;
    pv::ChannelHandlerList mapperHandlers;
    pv::Channel<pv::AccessRead>* upstream;
    Handler* handler;
};

TEST(ChannelHandler, ActivationNarrowsTheUpstreamChannelToThePageOfTheRequest)
{
    HandlerBench b;
    b.handler->activate();
    EXPECT_EQ(b.handler->state(), Handler::Activated);
    EXPECT_EQ(b.upstream->downstreamLow, 0x3000u);
    EXPECT_EQ(b.upstream->downstreamHigh, 0x3FFFu);
    b.handler->release(); // the mapper's reference
    EXPECT_EQ(b.mapperHandlers.count(), 1u);
    EXPECT_EQ(b.intermediary.handlers().count(), 1u);
}

TEST(ChannelHandler, TheIntermediarySeesEveryAccessAndOnePrivateChannelServesThem)
{
    HandlerBench b;
    b.handler->activate();
    b.handler->release();
    *b.slave.getWriteStorage(0x3010, nullptr) = 0xAB;
    uint8_t v = 0;
    ASSERT_EQ(b.readUpstream(0x3010, &v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0xAB);
    pv::Channel<pv::AccessRead>* first = b.handler->privateChannel();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(b.readUpstream(0x3011, &v), pv::Tx_Result::OK);
    EXPECT_EQ(b.handler->privateChannel(), first);
    EXPECT_EQ(b.intermediary.reads, 2);
}

TEST(ChannelHandler, AnInvalidationDuringTheFirstAccessKeepsThePathFromBeingHeld)
{
    for (uint64_t size : {uint64_t(0x100000), uint64_t(0)}) {
        HandlerBench b;
        // The output path ends at a device, which invalidates while it serves the access.
        bus_test::RecordingDevice device;
        b.slave.findPort("device")->connect(&device.port);
        b.slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
        device.hook = [&](uint64_t, bool) { b.handler->invalidateRange(0, size); };
        b.handler->activate();
        b.handler->release();
        uint8_t v;
        ASSERT_EQ(b.readUpstream(0x3010, &v), pv::Tx_Result::OK);
        EXPECT_EQ(b.handler->privateChannel(), nullptr) << size; // even an empty range counts
        device.hook = nullptr;
        ASSERT_EQ(b.readUpstream(0x3010, &v), pv::Tx_Result::OK);
        EXPECT_NE(b.handler->privateChannel(), nullptr) << size;
    }
}

TEST(ChannelHandler, InvalidatingTheKeptPathRevokesIt)
{
    HandlerBench b;
    b.handler->activate();
    b.handler->release();
    uint8_t v;
    ASSERT_EQ(b.readUpstream(0x3010, &v), pv::Tx_Result::OK);
    ASSERT_NE(b.handler->privateChannel(), nullptr);
    b.handler->invalidateRange(0x3000, 0); // empty: nothing
    EXPECT_NE(b.handler->privateChannel(), nullptr);
    b.handler->busMapChanged(0x3800, 0x10);
    EXPECT_EQ(b.handler->privateChannel(), nullptr);
    ASSERT_EQ(b.readUpstream(0x3010, &v), pv::Tx_Result::OK);
}

TEST(ChannelHandler, ResetsCountInBothChannels)
{
    HandlerBench b;
    b.handler->activate();
    b.handler->release();
    uint8_t v;
    ASSERT_EQ(b.readUpstream(0x3010, &v), pv::Tx_Result::OK);
    pv::Channel<pv::AccessRead>* p = b.handler->privateChannel();
    b.handler->noteReset();
    EXPECT_EQ((b.upstream->resetGeneration >> 32) & 0xFFFF, 1u);
    EXPECT_EQ(p->resetGeneration & 0xFFFF, 1u);
}

TEST(ChannelHandler, AfterCancelTheHandlerServesAccessesItself)
{
    HandlerBench b;
    b.handler->activate();
    // Cancelled while the mapper still holds it: the upstream channel is revoked, and the
    // handler answers on its own, straight through to the output port.
    b.handler->intermediaryGone();
    EXPECT_EQ(b.handler->intermediary(), nullptr);
    EXPECT_EQ(b.intermediary.handlers().count(), 0u);
    EXPECT_TRUE(b.upstream->isRevoked());
    *b.slave.getWriteStorage(0x3020, nullptr) = 0x5C;
    uint8_t v = 0;
    pv::bus_access_t record;
    record.beatLog2 = 0;
    record.beatCount = 1;
    record.data = &v;
    pv::DownstreamRequest<pv::AccessRead> r(0x3020, &record, b.upstream);
    EXPECT_EQ(b.handler->handleRequest(&r), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x5C);
    EXPECT_EQ(b.intermediary.reads, 0);
    b.handler->release(); // the mapper's: the last
    EXPECT_EQ(b.mapperHandlers.count(), 0u);
}

TEST(ChannelHandler, AnUpstreamChannelGoneBeforeActivationOnlyTellsTheIntermediary)
{
    HandlerBench b;
    b.upstream->revoke(); // revoked with nothing in flight: destroyed and empty
    EXPECT_EQ(b.handler->state(), Handler::UpstreamGone);
    EXPECT_EQ(b.handler->upstreamChannel(), nullptr);
    b.handler->activate();
    EXPECT_EQ(b.intermediary.done, 1);
    b.handler->release(); // the last reference: the handler goes
    EXPECT_EQ(b.mapperHandlers.count(), 0u);
}

TEST(ChannelHandler, DestroyingTheUpstreamChannelAfterActivationDestroysTheHandler)
{
    HandlerBench b;
    b.handler->activate();
    b.handler->release();
    uint8_t v;
    ASSERT_EQ(b.readUpstream(0x3010, &v), pv::Tx_Result::OK);
    b.upstream->release();
    b.upstream = nullptr;
    EXPECT_EQ(b.intermediary.done, 1);
    EXPECT_EQ(b.mapperHandlers.count(), 0u);
    EXPECT_EQ(b.intermediary.handlers().count(), 0u);
}

TEST(ChannelHandler, AGoneIntermediaryCancelsItsHandlers)
{
    HandlerBench b;
    b.handler->activate();
    b.handler->release();
    std::unique_ptr<Intermediary> second(new Intermediary);
    Request r(&b.attributes, 0x7000);
    r.intermediary = second.get();
    pv::Channel<pv::AccessRead>* up = pv::Channel<pv::AccessRead>::create();
    up->initialise(b.attributes, nullptr);
    Handler* h = new Handler(&b.mapperHandlers, &second->handlers(), &b.out, up, r);
    up->setEndPoint(h);
    h->activate();
    h->release();
    EXPECT_EQ(b.mapperHandlers.count(), 2u);
    // Its cancellation revokes the upstream channel, which was the handler's last hold.
    second.reset();
    EXPECT_TRUE(up->isRevoked());
    EXPECT_EQ(b.mapperHandlers.count(), 1u);
    up->release();
}

TEST(ChannelHandlerList, FreedSlotsAreReusedMostRecentFirst)
{
    pv::ChannelHandlerList list;
    HandlerBench b;
    // Any handler object will do as an entry: the list only keeps pointers.
    pv::ChannelHandlerBase* h = b.handler;
    const uint64_t t0 = list.add(h), t1 = list.add(h), t2 = list.add(h), t3 = list.add(h), t4 = list.add(h);
    EXPECT_EQ(t4, 4u);
    list.remove(t1);
    list.remove(t3);
    EXPECT_EQ(list.count(), 3u);
    EXPECT_EQ(list.add(h), t3);
    EXPECT_EQ(list.add(h), t1);
    list.remove(t4); // the last slot: the list shortens
    EXPECT_EQ(list.slotCount(), 4u);
    for (uint64_t t : {t0, t1, t2, t3})
        list.remove(t);
    EXPECT_EQ(list.slotCount(), 0u);
    EXPECT_EQ(list.add(h), 0u);
    list.remove(0);
    b.handler->activate();
    b.handler->release();
}

} // namespace
