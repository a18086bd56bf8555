// The channels an end point lists: a channel leaves the list however it is revoked, set up again
// or destroyed, with its other observers told as before; an end point that goes revokes what it
// still lists and leaves nothing behind that a later set-up would reach; a channel that ends in
// two end points leaves both lists; and a list walked while its channels change skips the ones
// that left.
#include "bus/channel.h"
#include "bus/slave/downstream_request_endpoint.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Channel = pv::Channel<pv::AccessRead>;
using Request = pv::DownstreamRequest<pv::AccessRead>;

class EndPoint : public pv::DownstreamRequestEndpoint<pv::AccessRead>
{
public:
    pv::Tx_Result handleRequest(Request* request) override
    {
        ++served;
        request->access->completeAllBeats(pv::Tx_Result::OK);
        return pv::Tx_Result::OK;
    }

    std::vector<Channel*> listed()
    {
        std::vector<Channel*> all;
        forEachChannel([&](Channel* c) { all.push_back(c); });
        return all;
    }

    int served = 0;
};

struct Watcher : Channel::Observer
{
    int revoked = 0;
    void channelRevoked(Channel*) override { ++revoked; }
};

// A new live channel, with the watcher on its path in front of the end point when given.
Channel* setUp(Watcher* watcher = nullptr)
{
    Channel* c = Channel::create();
    c->initialise(pv::MemoryAttributes(), nullptr);
    if (watcher != nullptr)
        c->addObserver(watcher);
    return c;
}

// A 4-byte read of one beat and the words it reads into.
struct Read4
{
    Read4()
    {
        access.data = reinterpret_cast<uint8_t*>(&data);
        access.beatLog2 = 2;
        access.beatCount = 1;
        access.responses = &response;
    }
    uint32_t data = 0;
    uint8_t response = 0;
    pv::bus_access_t access;
};

// One 4-byte read that ends at the end point, as a slave ends a channel's first access.
pv::Tx_Result endAt(EndPoint& end, Channel* c, uint64_t address = 0x1000)
{
    Read4 read;
    Request request(address, &read.access, c);
    c->narrowToPage(address);
    end.attachChannel(c);
    return end.terminate(&request);
}

// A second access on the same channel, through its path as a master that kept it sends it.
pv::Tx_Result again(Channel* c, uint64_t address = 0x1008)
{
    Read4 read;
    Request request(address, &read.access, c);
    return c->doAccess(&request);
}

enum class Leave { SetUpAgain, Revoke, Release };

TEST(EndPointChannelList, AChannelLeavesTheListHoweverItGoesAndItsObserversAreToldOnce)
{
    for (Leave how : {Leave::SetUpAgain, Leave::Revoke, Leave::Release}) {
        for (bool watched : {false, true}) {
            SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(how) << " watched " << watched);
            EndPoint end;
            Watcher watcher;
            Channel* c = setUp(watched ? &watcher : nullptr);
            ASSERT_EQ(endAt(end, c), pv::Tx_Result::OK);
            ASSERT_EQ(end.listed(), std::vector<Channel*>{c});
            ASSERT_EQ(again(c), pv::Tx_Result::OK);
            EXPECT_EQ(end.served, 2);
            switch (how) {
            case Leave::SetUpAgain: c->initialise(pv::MemoryAttributes(), nullptr); break;
            case Leave::Revoke: c->revoke(); break;
            case Leave::Release: c->release(); break;
            }
            EXPECT_TRUE(end.listed().empty());
            EXPECT_EQ(watcher.revoked, watched ? 1 : 0);
            if (how == Leave::Release)
                continue;
            // Set up again it leads nowhere until something ends it anew; a second end point
            // lists it then, and the first never hears of it again.
            c->initialise(pv::MemoryAttributes(), nullptr);
            EXPECT_EQ(again(c), pv::Tx_Result::ABORT);
            EndPoint other;
            ASSERT_EQ(endAt(other, c), pv::Tx_Result::OK);
            EXPECT_EQ(other.listed(), std::vector<Channel*>{c});
            EXPECT_TRUE(end.listed().empty());
            EXPECT_EQ(end.served, 2);
            c->release();
            EXPECT_TRUE(other.listed().empty());
        }
    }
}

// Lists of every length around the four inline slots, each channel in turn set up afresh: it
// leaves the list, the last one takes its place, and no other is lost or kept twice.
TEST(EndPointChannelList, AChannelSetUpAfreshLeavesAListOfAnyLengthFromAnyPlace)
{
    for (size_t n = 1; n <= 7; ++n) {
        for (size_t k = 0; k < n; ++k) {
            SCOPED_TRACE(testing::Message() << "listed " << n << " set up " << k);
            EndPoint end;
            std::vector<Channel*> c;
            for (size_t i = 0; i < n; ++i) {
                c.push_back(setUp());
                ASSERT_EQ(endAt(end, c.back(), 0x1000 * (i + 1)), pv::Tx_Result::OK);
            }
            ASSERT_EQ(end.listed(), c);
            std::vector<Channel*> expected = c;
            expected[k] = expected.back();
            expected.pop_back();
            c[k]->initialise(pv::MemoryAttributes(), nullptr);
            EXPECT_EQ(end.listed(), expected);
            EXPECT_EQ(end.channels.size(), n - 1);
            // Ended there again it is listed once more, at the end.
            ASSERT_EQ(endAt(end, c[k]), pv::Tx_Result::OK);
            expected.push_back(c[k]);
            EXPECT_EQ(end.listed(), expected);
            for (Channel* ch : c)
                ch->release();
            EXPECT_TRUE(end.listed().empty());
        }
    }
}

TEST(EndPointChannelList, AnEndPointThatGoesRevokesItsChannelsAndNoLaterSetUpReachesIt)
{
    Watcher watcher;
    Channel* first = setUp(&watcher);
    Channel* second = setUp();
    auto end = std::make_unique<EndPoint>();
    ASSERT_EQ(endAt(*end, first), pv::Tx_Result::OK);
    ASSERT_EQ(endAt(*end, second, 0x2000), pv::Tx_Result::OK);
    end.reset();
    EXPECT_TRUE(first->isRevoked());
    EXPECT_TRUE(second->isRevoked());
    EXPECT_EQ(watcher.revoked, 1);
    // The gone end point is not touched by a set-up, a revocation or a destruction of its
    // channels (the address sanitizer sees any such touch).
    first->initialise(pv::MemoryAttributes(), nullptr);
    EXPECT_TRUE(first->isLive());
    EndPoint next;
    ASSERT_EQ(endAt(next, first), pv::Tx_Result::OK);
    EXPECT_EQ(next.listed(), std::vector<Channel*>{first});
    second->revoke();
    second->release();
    first->release();
    EXPECT_TRUE(next.listed().empty());
}

TEST(EndPointChannelList, AChannelEndingInTwoEndPointsLeavesBothLists)
{
    for (Leave how : {Leave::SetUpAgain, Leave::Revoke, Leave::Release}) {
        SCOPED_TRACE(static_cast<int>(how));
        EndPoint provisional, real;
        Channel* c = setUp();
        ASSERT_EQ(endAt(provisional, c), pv::Tx_Result::OK);
        // The first end point only looked at the access: the path is open again for the real one.
        c->removeEndPoint(&provisional);
        ASSERT_EQ(endAt(real, c), pv::Tx_Result::OK);
        ASSERT_EQ(provisional.listed(), std::vector<Channel*>{c});
        ASSERT_EQ(real.listed(), std::vector<Channel*>{c});
        switch (how) {
        case Leave::SetUpAgain: c->initialise(pv::MemoryAttributes(), nullptr); break;
        case Leave::Revoke: c->revoke(); break;
        case Leave::Release: c->release(); break;
        }
        EXPECT_TRUE(provisional.listed().empty());
        EXPECT_TRUE(real.listed().empty());
        if (how != Leave::Release)
            c->release();
    }
    // Either end point going revokes the channel and takes it off the other's list too.
    for (bool firstGoes : {true, false}) {
        SCOPED_TRACE(firstGoes);
        auto provisional = std::make_unique<EndPoint>();
        auto real = std::make_unique<EndPoint>();
        Channel* c = setUp();
        ASSERT_EQ(endAt(*provisional, c), pv::Tx_Result::OK);
        c->removeEndPoint(provisional.get());
        ASSERT_EQ(endAt(*real, c), pv::Tx_Result::OK);
        std::unique_ptr<EndPoint>& goes = firstGoes ? provisional : real;
        std::unique_ptr<EndPoint>& stays = firstGoes ? real : provisional;
        goes.reset();
        EXPECT_TRUE(c->isRevoked());
        EXPECT_TRUE(stays->listed().empty());
        c->release();
        stays.reset();
    }
}

TEST(EndPointChannelList, AChannelListedTwiceByOneEndPointLeavesItWholeAndOthersStay)
{
    for (Leave how : {Leave::SetUpAgain, Leave::Revoke, Leave::Release}) {
        SCOPED_TRACE(static_cast<int>(how));
        EndPoint end;
        Channel* twice = setUp();
        Channel* once = setUp();
        ASSERT_EQ(endAt(end, twice), pv::Tx_Result::OK);
        ASSERT_EQ(endAt(end, once, 0x2000), pv::Tx_Result::OK);
        // Routed to the same end point again without a new set-up, as a path re-opened by a
        // provisional end point is.
        twice->removeEndPoint(&end);
        ASSERT_EQ(endAt(end, twice), pv::Tx_Result::OK);
        ASSERT_EQ(end.listed(), (std::vector<Channel*>{twice, once, twice}));
        switch (how) {
        case Leave::SetUpAgain: twice->initialise(pv::MemoryAttributes(), nullptr); break;
        case Leave::Revoke: twice->revoke(); break;
        case Leave::Release: twice->release(); break;
        }
        EXPECT_EQ(end.listed(), std::vector<Channel*>{once});
        if (how != Leave::Release)
            twice->release();
        once->release();
        EXPECT_TRUE(end.listed().empty());
    }
}

TEST(EndPointChannelList, AWalkSkipsChannelsThatLeaveDuringItAndTheListClosesAfter)
{
    EndPoint end;
    Channel* c[3] = {setUp(), setUp(), setUp()};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(endAt(end, c[i], 0x1000 * (i + 1)), pv::Tx_Result::OK);
    std::vector<Channel*> visited;
    end.forEachChannel([&](Channel* ch) {
        visited.push_back(ch);
        if (ch == c[0]) {
            c[1]->initialise(pv::MemoryAttributes(), nullptr);
            c[2]->revoke();
        }
    });
    EXPECT_EQ(visited, std::vector<Channel*>{c[0]});
    EXPECT_EQ(end.listed(), std::vector<Channel*>{c[0]});
    // Listed again after the walk, the set-up one is walked once.
    ASSERT_EQ(endAt(end, c[1]), pv::Tx_Result::OK);
    EXPECT_EQ(end.listed(), (std::vector<Channel*>{c[0], c[1]}));
    for (Channel* ch : c)
        ch->release();
    EXPECT_TRUE(end.listed().empty());
}

} // namespace
