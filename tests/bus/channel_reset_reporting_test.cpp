// Channels: which moves of the three reset counts during an access are reported to the
// bus-master observers, counts that wrap within their 16 bits, provisional end points taken off
// a path again, and the order and re-entrancy of revocation notices.
#include "bus/channel.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

namespace {

using Channel = pv::Channel<pv::AccessRead>;

struct Watcher : pv::BusMasterObserver
{
    std::vector<std::array<bool, 3>> calls;
    void rangeInvalidated(uint64_t, uint64_t) override {}
    void resetDuringAccess(bool i, bool m, bool s) override { calls.push_back({i, m, s}); }
};

// Moves the reset word by a fixed amount while it serves an access.
struct Mover : Channel::Handler
{
    Channel* channel = nullptr;
    uint64_t move = 0;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>*) override
    {
        channel->resetGeneration += move;
        return pv::Tx_Result::OK;
    }
};

TEST(ChannelResets, OnlyAMoveOfOneSideOrOfTheInterconnectAloneIsReported)
{
    const uint64_t L = Channel::kIntermediaryReset, M = Channel::kInterconnectReset, H = Channel::kSlaveReset;
    const struct
    {
        uint64_t move;
        bool reported;
        std::array<bool, 3> flags;
    } cases[] = {
        {0, false, {}},
        {L, true, {true, false, false}},
        {M, true, {false, true, false}},
        {H, true, {false, false, true}},
        {L | M, true, {true, true, false}},
        {M | H, true, {false, true, true}},
        {L | H, false, {}},
        {L | M | H, false, {}},
        {1ull << 48, false, {}}, // bits that count nothing
    };
    for (const auto& c : cases) {
        Channel* channel = Channel::create();
        channel->initialise(pv::MemoryAttributes(), nullptr);
        Mover mover;
        mover.channel = channel;
        mover.move = c.move;
        channel->setEndPoint(&mover);
        Watcher first, second;
        channel->addBusMasterObserver(&first);
        channel->addBusMasterObserver(&second);
        pv::bus_access_t access;
        pv::DownstreamRequest<pv::AccessRead> request(0, &access, channel);
        const pv::Tx_Result r = channel->doAccess(&request);
        EXPECT_EQ(r, c.move == 0 ? pv::Tx_Result::OK : pv::Tx_Result::RESET_OCCURRED) << std::hex << c.move;
        ASSERT_EQ(first.calls.size(), c.reported ? 1u : 0u) << std::hex << c.move;
        EXPECT_EQ(second.calls.size(), first.calls.size());
        if (c.reported) {
            EXPECT_EQ(first.calls[0], c.flags) << std::hex << c.move;
        }
        channel->release();
    }
}

TEST(ChannelResets, CountsWrapWithinTheirSixteenBits)
{
    Channel* channel = Channel::create();
    for (int i = 0; i < 0x10000; ++i) {
        channel->noteIntermediaryReset();
        channel->noteInterconnectReset();
        channel->noteSlaveReset();
    }
    EXPECT_EQ(channel->resetGeneration, 0u);
    channel->noteSlaveReset();
    EXPECT_EQ(channel->resetGeneration, 1ull << 32);
    channel->release();
}

struct Forwarder : pv::EndPointObserver<pv::AccessRead>
{
    int seen = 0;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* r) override
    {
        ++seen;
        return r->forwardToNextHandler();
    }
};

TEST(ChannelResets, AProvisionalEndPointLeavesThePathOpenForTheRealOne)
{
    Channel* channel = Channel::create();
    channel->initialise(pv::MemoryAttributes(), nullptr);
    Forwarder before;
    Mover provisional, other, real;
    provisional.channel = other.channel = real.channel = channel;
    channel->appendHandler(&before, 1, 0);
    channel->setEndPoint(&provisional);
    channel->removeEndPoint(&other); // not the end point: nothing happens
    EXPECT_EQ(channel->endPoint(), &provisional);
    channel->removeEndPoint(&provisional);
    EXPECT_EQ(channel->pathState, uint32_t(Channel::PathOpen));
    EXPECT_EQ(channel->pathSize(), 1u);
    channel->setEndPoint(&real);
    EXPECT_EQ(channel->endPoint(), &real);
    pv::bus_access_t access;
    pv::DownstreamRequest<pv::AccessRead> request(0, &access, channel);
    EXPECT_EQ(channel->doAccess(&request), pv::Tx_Result::OK);
    EXPECT_EQ(before.seen, 1);
    // An end point that forwards has nowhere to go.
    request.pathPosition = 2;
    EXPECT_EQ(channel->forwardToNextHandler(&request), pv::Tx_Result::ABORT);
    channel->release();
}

// Observers are told last first; one that joins while others are told is told too, and one
// taken out by another before its turn is not told.
TEST(ChannelResets, RevocationTellsObserversLastFirstAndCopesWithChanges)
{
    struct Told : Channel::Observer
    {
        std::vector<int>* order;
        int id;
        std::function<void(Channel*)> then;
        void channelRevoked(Channel* c) override
        {
            order->push_back(id);
            if (then)
                then(c);
        }
    };
    std::vector<int> order;
    Told a{}, b{}, c{}, late{};
    for (auto* t : {&a, &b, &c, &late}) {
        t->order = &order;
    }
    a.id = 1;
    b.id = 2;
    c.id = 3;
    late.id = 4;
    Channel* channel = Channel::create();
    channel->initialise(pv::MemoryAttributes(), nullptr);
    channel->addObserver(&a);
    channel->addObserver(&b);
    channel->addObserver(&c);
    c.then = [&](Channel* ch) {
        ch->removeObserver(&a); // a is never told
        ch->addObserver(&late);
    };
    channel->revoke();
    EXPECT_EQ(order, (std::vector<int>{3, 4, 2}));
    EXPECT_TRUE(channel->isRevoked());
    EXPECT_EQ(channel->observerCount(), 0u);
    channel->release();
}

} // namespace
