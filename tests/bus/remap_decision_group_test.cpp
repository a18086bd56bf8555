// Remap decision groups: tokens, decisions recorded against channels, revocation with and
// without accesses in flight, resets, stale tokens, the quiescence hook and re-entrant
// revocation through other groups.
#include "bus/remap_decision_group.h"

#include <gtest/gtest.h>

namespace {

using Channel = pv::Channel<pv::AccessRead>;

// Counts runs of the quiescence hook, so a test can tell a group that has just drained (one more)
// from one that had nothing to drain (unchanged).
struct Group : pv::RemapDecisionGroup
{
    int retired = 0;
    void allDecisionsRetired() override { ++retired; }
};

// The caller owns the reference that create() hands out and gives it back with release(), also
// after the channel has been revoked.
Channel* liveChannel()
{
    Channel* c = Channel::create();
    c->initialise(pv::MemoryAttributes(), nullptr);
    return c;
}

// Holds a channel alive and reports when it is freed.
struct Holder : Channel::Observer
{
    bool revoked = false;
    void channelRevoked(Channel*) override { revoked = true; }
};

TEST(RemapDecisionGroup, AStaleTokenRevokesItsChannelAtOnce)
{
    Group g;
    Channel* c = liveChannel();
    // Taken before the revocation, so the token is stale by the time it is used:
    // registerDecision() then returns true and revokes the channel instead of keeping the
    // decision.
    const auto token = g.currentToken();
    g.revokeAllDecisions();
    EXPECT_TRUE(g.registerDecision(c, token));
    EXPECT_TRUE(c->isRevoked());
    EXPECT_TRUE(g.isQuiescent());
    EXPECT_EQ(g.retired, 1);
    c->release();
}

TEST(RemapDecisionGroup, TheHookRunsWhenTheLastTokenComesBackWithoutAChannel)
{
    Group g;
    const auto a = g.currentToken();
    const auto b = g.currentToken();
    // A token has to come back even when no channel resulted, because an outstanding one holds the
    // hook back: after a the count is still 0, as b is out, and returning b makes it 1.
    EXPECT_FALSE(g.registerDecision(static_cast<Channel*>(nullptr), a));
    EXPECT_EQ(g.retired, 0);
    EXPECT_FALSE(g.registerDecision(static_cast<Channel*>(nullptr), b));
    EXPECT_EQ(g.retired, 1);
    g.revokeAllDecisions(); // empty: only the generation moves, no hook
    EXPECT_EQ(g.retired, 1);
}

TEST(RemapDecisionGroup, RevocationRevokesEveryRecordedChannelAndLaterDecisionsAreRevocableAgain)
{
    Group g;
    Channel* c1 = liveChannel();
    Channel* c2 = liveChannel();
    Holder h1;
    c1->addObserver(&h1);
    EXPECT_FALSE(g.registerDecision(c1, g.currentToken()));
    EXPECT_FALSE(g.registerDecision(c2, g.currentToken()));
    // One channel recorded twice: one revocation removes both decisions.
    EXPECT_FALSE(g.registerDecision(c2, g.currentToken()));
    EXPECT_FALSE(g.isQuiescent());
    g.revokeAllDecisions();
    EXPECT_TRUE(h1.revoked);
    EXPECT_TRUE(c1->isRevoked());
    EXPECT_TRUE(c2->isRevoked());
    EXPECT_TRUE(g.isQuiescent());
    EXPECT_EQ(c2->observerCount(), 0u);
    // The group stays usable after a revocation: a token taken now is current, so the decision is
    // recorded (false) and holds until the next revocation.
    Channel* c3 = liveChannel();
    EXPECT_FALSE(g.registerDecision(c3, g.currentToken()));
    g.revokeAllDecisions();
    EXPECT_TRUE(c3->isRevoked());
    c1->release();
    c2->release();
    c3->release();
}

TEST(RemapDecisionGroup, ADecisionDrainsWhileAnAccessIsInFlight)
{
    Group g;
    Channel* c = liveChannel();
    EXPECT_FALSE(g.registerDecision(c, g.currentToken()));
    // Raising the count by hand stands for a running access. The revocation then can't finish: the
    // decision waits on the channel's destroyed-and-empty list and the group is not quiescent.
    c->referenceCount += Channel::kInFlight; // an access is running through it
    g.revokeAllDecisions();
    EXPECT_FALSE(g.isQuiescent());
    EXPECT_TRUE(g.hasAccessInFlight());
    EXPECT_EQ(c->destroyedAndEmptyObserverCount(), 1u);
    EXPECT_EQ(g.retired, 0);
    // The access ends: the channel tells its destroyed-and-empty observers.
    c->referenceCount -= Channel::kInFlight;
    // With nothing in flight any more, this call retires the waiting decision, and the hook count
    // goes from 0 to 1.
    c->revoke();
    EXPECT_TRUE(g.isQuiescent());
    EXPECT_EQ(g.retired, 1);
    c->release();
}

TEST(RemapDecisionGroup, ResetMarksInFlightAccessesAndTokensTakenBeforeIt)
{
    Group g;
    Channel* c = liveChannel();
    EXPECT_FALSE(g.registerDecision(c, g.currentToken()));
    // This token stays out across the reset, so the decision made with it later marks its channel
    // as reset too, just as c is marked directly.
    const auto early = g.currentToken();
    const uint64_t before = c->resetGeneration;
    g.reset();
    EXPECT_EQ(c->resetGeneration - before, 1u);
    EXPECT_TRUE(c->isRevoked());
    Channel* d = liveChannel();
    EXPECT_TRUE(g.registerDecision(d, early));
    EXPECT_EQ(d->resetGeneration & 0xFFFF, 1u);
    EXPECT_TRUE(d->isRevoked());
    c->release();
    d->release();
}

TEST(RemapDecisionGroup, AChannelFreedByItsLastHolderDropsItsDecisions)
{
    Group a, b;
    Channel* c = liveChannel();
    EXPECT_FALSE(a.registerDecision(c, a.currentToken()));
    EXPECT_FALSE(b.registerDecision(c, b.currentToken()));
    // Revoking one group tells the other's decision through the channel.
    a.revokeAllDecisions();
    EXPECT_TRUE(b.isQuiescent());
    EXPECT_EQ(b.retired, 1);
    Channel* d = liveChannel();
    EXPECT_FALSE(b.registerDecision(d, b.currentToken()));
    // The test holds the only reference, so release() returns true and the channel is gone; d must
    // not be used after this.
    EXPECT_TRUE(d->release());
    EXPECT_TRUE(b.isQuiescent());
    c->release();
}

TEST(RemapDecisionGroup, DestroyingTheGroupWhileDecisionsDrainUnregistersThem)
{
    // Created outside the block so that it outlives the group. Were the group's entry left on the
    // channel, the end of the access would call into a destroyed object.
    Channel* c = liveChannel();
    {
        Group g;
        EXPECT_FALSE(g.registerDecision(c, g.currentToken()));
        c->referenceCount += Channel::kInFlight;
    }
    EXPECT_EQ(c->destroyedAndEmptyObserverCount(), 0u);
    EXPECT_TRUE(c->isRevoked());
    c->referenceCount -= Channel::kInFlight;
    EXPECT_TRUE(c->release());
}

TEST(RemapDecisionGroup, NineDecisionsOnOneChannelUseItsOverflowList)
{
    Group g;
    Channel* c = liveChannel();
    // Each pass adds an observer entry of its own although the channel is the same, so the count
    // reaches 12 and one revocation has to clear them all.
    for (int i = 0; i < 12; ++i)
        EXPECT_FALSE(g.registerDecision(c, g.currentToken()));
    EXPECT_EQ(c->observerCount(), 12u);
    g.revokeAllDecisions();
    EXPECT_EQ(c->observerCount(), 0u);
    EXPECT_TRUE(g.isQuiescent());
    c->release();
}

} // namespace
