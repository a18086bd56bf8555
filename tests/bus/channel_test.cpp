// Channels: window narrowing and its observers, the handler path and positions, end points
// installed, resets overtaking accesses, revocation while an access is in flight, storage
// grants passed back or dropped.
#include "bus/channel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Channel = pv::Channel<pv::AccessRead>;

struct WindowWatcher : Channel::Observer
{
    std::vector<Channel::Windows> seen;
    bool removeSelf = false;
    int revoked = 0;
    void channelRevoked(Channel*) override { ++revoked; }
    void channelWindowChanged(Channel* c, const Channel::Windows& previous) override
    {
        seen.push_back(previous);
        if (removeSelf)
            c->removeObserver(this);
    }
};

Channel* channelOver(uint64_t upLow, uint64_t upHigh, uint64_t downLow)
{
    Channel* c = Channel::create();
    c->initialise(pv::MemoryAttributes(), nullptr);
    c->narrowWindow(upLow, upHigh, downLow);
    return c;
}

TEST(Channel, NarrowingTranslatesBothWindowsAndTellsEachObserverOnce)
{
    Channel* c = channelOver(0x1000, 0x1FFF, 0x8000);
    WindowWatcher w, leaver;
    leaver.removeSelf = true;
    c->addObserver(&leaver);
    c->addObserver(&w);
    c->narrowWindow(0x8100, 0x81FF, 0x20000);
    EXPECT_EQ(c->upstreamLow, 0x1100u);
    EXPECT_EQ(c->upstreamHigh, 0x11FFu);
    EXPECT_EQ(c->downstreamLow, 0x20000u);
    EXPECT_EQ(c->downstreamHigh, 0x200FFu);
    ASSERT_EQ(w.seen.size(), 1u);
    EXPECT_EQ(w.seen[0].upstreamLow, 0x1000u);
    EXPECT_EQ(w.seen[0].downstreamHigh, 0x8FFFu);
    EXPECT_EQ(c->observerCount(), 1u); // no null left behind
    c->narrowWindow(0x0, 0xFF, 0x0);   // misses: both windows empty
    EXPECT_TRUE(c->isUpstreamWindowEmpty());
    EXPECT_LT(c->downstreamHigh, c->downstreamLow);
    EXPECT_EQ(leaver.seen.size(), 1u);
    c->release();
    EXPECT_EQ(w.revoked, 1);
}

// Narrowing to a page must leave exactly what the general narrowing to that page leaves, and
// tell the same observers the same previous windows, whatever the window held before: inside
// the page, across pages, empty, or with unequal upstream and downstream lengths.
TEST(Channel, NarrowingToAPageIsTheGeneralNarrowingToThePage)
{
    struct Case
    {
        const char* what;
        Channel::Windows before;
        uint64_t address;
        bool observed;
    };
    const Case cases[] = {
        {"inside the page", {0x11000, 0x11FFF, 0x5000, 0x5FFF}, 0x5010, false},
        {"inside the page, observed", {0x11000, 0x11FFF, 0x5000, 0x5FFF}, 0x5010, true},
        {"a part of the page", {0x11100, 0x111FF, 0x5100, 0x51FF}, 0x5180, false},
        {"the whole space", {0, ~0ull, 0, ~0ull}, 0x5010, false},
        {"across pages", {0x11800, 0x127FF, 0x5800, 0x67FF}, 0x5900, false},
        {"the page after", {0x11000, 0x11FFF, 0x5000, 0x5FFF}, 0x6010, false},
        {"empty", {1, 0, 0x5001, 0x5000}, 0x5000, false},
        {"unequal lengths", {0x11000, 0x117FF, 0x5000, 0x5FFF}, 0x5010, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Channel* paged = Channel::create();
        Channel* general = Channel::create();
        WindowWatcher pagedWatcher, generalWatcher;
        for (Channel* c : {paged, general}) {
            c->initialise(pv::MemoryAttributes(), nullptr);
            c->upstreamLow = k.before.upstreamLow;
            c->upstreamHigh = k.before.upstreamHigh;
            c->downstreamLow = k.before.downstreamLow;
            c->downstreamHigh = k.before.downstreamHigh;
        }
        if (k.observed) {
            paged->addObserver(&pagedWatcher);
            general->addObserver(&generalWatcher);
        }
        paged->narrowToPage(k.address);
        const uint64_t page = k.address & ~0xFFFull;
        general->narrowWindow(page, page | 0xFFF, page);
        EXPECT_EQ(paged->upstreamLow, general->upstreamLow);
        EXPECT_EQ(paged->upstreamHigh, general->upstreamHigh);
        EXPECT_EQ(paged->downstreamLow, general->downstreamLow);
        EXPECT_EQ(paged->downstreamHigh, general->downstreamHigh);
        ASSERT_EQ(pagedWatcher.seen.size(), generalWatcher.seen.size());
        EXPECT_EQ(pagedWatcher.seen.size(), k.observed ? 1u : 0u);
        for (size_t i = 0; i < pagedWatcher.seen.size(); ++i) {
            EXPECT_EQ(pagedWatcher.seen[i].upstreamLow, generalWatcher.seen[i].upstreamLow);
            EXPECT_EQ(pagedWatcher.seen[i].downstreamHigh, generalWatcher.seen[i].downstreamHigh);
        }
        paged->release();
        general->release();
    }
}

struct Recorder : pv::EndPointObserver<pv::AccessRead>
{
    std::vector<uint32_t> positions;
    std::vector<uint64_t> installed;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* r) override
    {
        positions.push_back(r->pathPosition);
        return r->forwardToNextHandler();
    }
    void endPointInstalled(Channel*, uint64_t token) override { installed.push_back(token); }
};

struct Ender : Channel::Handler
{
    uint32_t position = 0;
    uint64_t resetWhileServing = 0;
    Channel* channel = nullptr;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* r) override
    {
        position = r->pathPosition;
        channel->resetGeneration += resetWhileServing;
        return pv::Tx_Result::OK;
    }
};

struct ResetWatcher : pv::BusMasterObserver
{
    std::vector<std::vector<bool>> calls;
    void rangeInvalidated(uint64_t, uint64_t) override {}
    void resetDuringAccess(bool a, bool b, bool c) override { calls.push_back({a, b, c}); }
};

TEST(Channel, AccessesWalkThePathAndEndPointsAreAnnounced)
{
    Channel* c = Channel::create();
    c->initialise(pv::MemoryAttributes(), nullptr);
    Recorder first, second;
    Ender end;
    end.channel = c;
    c->appendHandler(&first, 11, 0);
    c->appendHandler(&second, 22, 0);
    c->setEndPoint(&end);
    EXPECT_EQ(first.installed, std::vector<uint64_t>{11});
    EXPECT_EQ(second.installed, std::vector<uint64_t>{22});
    pv::bus_access_t access;
    pv::DownstreamRequest<pv::AccessRead> request(0, &access, c);
    EXPECT_EQ(c->doAccess(&request), pv::Tx_Result::OK);
    EXPECT_EQ(first.positions, std::vector<uint32_t>{1});
    EXPECT_EQ(second.positions, std::vector<uint32_t>{2});
    EXPECT_EQ(end.position, 3u);

    ResetWatcher watcher;
    c->addBusMasterObserver(&watcher);
    end.resetWhileServing = Channel::kSlaveReset;
    EXPECT_EQ(c->doAccess(&request), pv::Tx_Result::RESET_OCCURRED);
    ASSERT_EQ(watcher.calls.size(), 1u);
    EXPECT_EQ(watcher.calls[0], (std::vector<bool>{false, false, true}));
    end.resetWhileServing = Channel::kSlaveReset | Channel::kIntermediaryReset;
    EXPECT_EQ(c->doAccess(&request), pv::Tx_Result::RESET_OCCURRED);
    EXPECT_EQ(watcher.calls.size(), 1u);
    EXPECT_EQ(c->removeBusMasterObserver(&watcher), 0u);

    c->state = Channel::Revoked;
    first.installed.clear();
    c->setEndPoint(&end);
    EXPECT_TRUE(first.installed.empty());
    c->release();
}

// Every shape a path can have when its end point arrives: the end point always becomes the
// last entry, a provisional entry gives way to it, an end point already there is replaced, and
// only the observers left in front of it hear of it.
TEST(Channel, AnEndPointEndsEveryShapeOfPath)
{
    enum Shape { Empty, Provisional, Observed, Ended, EndedAgain };
    struct Case
    {
        Shape shape;
        size_t pathSize;
        std::vector<uint64_t> installed;
    };
    const Case cases[] = {
        {Empty, 1, {}}, {Provisional, 1, {}}, {Observed, 2, {7}}, {Ended, 2, {7}}, {EndedAgain, 1, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << int(k.shape));
        Channel* c = Channel::create();
        Recorder observer;
        Ender first, end;
        end.channel = first.channel = c;
        c->initialise(pv::MemoryAttributes(), k.shape == Provisional ? &observer : nullptr);
        if (k.shape == Observed || k.shape == Ended)
            c->appendHandler(&observer, 7, 0);
        if (k.shape == Ended || k.shape == EndedAgain) {
            c->setEndPoint(&first);
            observer.installed.clear();
        }
        c->setEndPoint(&end);
        EXPECT_EQ(c->pathSize(), k.pathSize);
        EXPECT_EQ(c->endPoint(), &end);
        EXPECT_EQ(c->pathState, Channel::PathTerminated);
        EXPECT_EQ(observer.installed, k.installed);
        EXPECT_EQ(c->pathEntry(c->pathSize() - 1).token, 0u);
        pv::bus_access_t access;
        pv::DownstreamRequest<pv::AccessRead> request(0, &access, c);
        EXPECT_EQ(c->doAccess(&request), pv::Tx_Result::OK);
        EXPECT_EQ(end.position, k.pathSize);
        EXPECT_EQ(first.position, 0u);
        c->release();
    }
}

struct Drain : Channel::DestroyedAndEmptyObserver
{
    int told = 0;
    void channelDestroyedAndEmpty(Channel*) override { ++told; }
};

TEST(Channel, RevokedDuringAnAccessItTellsDrainersOnlyWhenTheAccessEnds)
{
    Channel* c = Channel::create();
    c->initialise(pv::MemoryAttributes(), nullptr);
    Drain drain;
    WindowWatcher observer;
    c->addObserver(&observer);
    c->addDestroyedAndEmptyObserver(&drain);
    struct Revoker : Channel::Handler
    {
        Channel* channel;
        Drain* drain;
        int toldDuring = -1;
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>*) override
        {
            channel->revoke();
            toldDuring = drain->told;
            EXPECT_FALSE(channel->release()); // never freed with an access in flight
            return pv::Tx_Result::OK;
        }
    } revoker;
    revoker.channel = c;
    revoker.drain = &drain;
    c->setEndPoint(&revoker);
    c->addReference();
    pv::bus_access_t access;
    pv::DownstreamRequest<pv::AccessRead> request(0, &access, c);
    c->doAccess(&request);
    EXPECT_EQ(observer.revoked, 1);
    EXPECT_EQ(revoker.toldDuring, 0);
    EXPECT_EQ(drain.told, 1);
    EXPECT_TRUE(c->release());
}

TEST(Channel, StorageGrantsComeBackClippedOrDroppedAsTheChannelAllows)
{
    static uint8_t storage[0x2000];
    struct Granter : Channel::Handler
    {
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* r) override
        {
            r->access->readGrant = storage;
            r->access->writeGrant = storage;
            r->access->grantFirst = 0x8000;
            r->access->grantLast = 0x9FFF;
            return pv::Tx_Result::OK;
        }
    } granter;
    for (bool allowed : {true, false}) {
        Channel* c = channelOver(0x1000, 0x1FFF, 0x8800);
        c->storageGrantsAllowed = allowed;
        c->setEndPoint(&granter);
        pv::bus_access_t access;
        access.grantRequested = 1;
        pv::DownstreamRequest<pv::AccessRead> request(0x8800, &access, c);
        c->doAccess(&request);
        EXPECT_EQ(access.grantFirst, 0x1000u);
        EXPECT_EQ(access.grantLast, 0x1FFFu);
        EXPECT_EQ(access.writeGrant, storage + 0x800);
        EXPECT_EQ(access.readGrant, allowed ? storage + 0x800 : nullptr);
        EXPECT_TRUE(c->storageGranted);
        c->release();
    }
}

} // namespace
