// The single-value slave: its pattern page, response kinds, payload accesses, direct-access
// offers, channel termination, and accesses that run past the end of its page.
#include "bus/accelerator_atomic_request.h"
#include "bus/far_atomic_request.h"
#include "bus/single_value_slave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A page whose byte at offset i is i * step + first.
pv::SingleValueSlaveConfig patterned(uint32_t step, uint32_t first)
{
    pv::SingleValueSlaveConfig config;
    for (uint32_t i = 0; i < 4096; ++i)
        config.pattern.push_back(static_cast<uint8_t>(i * step + first));
    return config;
}

// A seeded generator: next(n) is below n.
struct Seeded
{
    uint64_t seed;
    uint64_t operator()(uint64_t n)
    {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % n;
    }
};

pv::Tx_Result readAt(pv::SingleValueSlave& s, uint64_t address, uint8_t* data, uint32_t beats, uint32_t beatBytes,
                     uint8_t* responses, const pv::MemoryAttributes& attributes = pv::MemoryAttributes(),
                     pv::bus_access_t* out = nullptr)
{
    pv::bus_access_t access;
    access.data = data;
    access.beatCount = beats;
    access.setBeatSizeBytes(beatBytes);
    access.responses = responses;
    const pv::Tx_Result r = s.handleRead(address, &access, &attributes);
    if (out != nullptr)
        *out = access;
    return r;
}

TEST(SingleValueSlave, PatternPageAndResponseKinds)
{
    pv::SingleValueSlaveConfig pattern;
    pattern.pattern = {1, 2, 3};
    pv::SingleValueSlave s(pattern);
    EXPECT_EQ(s.page()[0], 1);
    EXPECT_EQ(s.page()[4095], 1); // 4096 = 3 x 1365 + 1
    uint8_t byte = 0, responses[4] = {};
    EXPECT_EQ(readAt(s, 0x7001, &byte, 1, 1, responses), pv::Tx_Result::OK);
    EXPECT_EQ(byte, 2);

    struct Kind
    {
        uint32_t kind;
        pv::Tx_Result result;
    };
    for (const Kind& k : {Kind{0, pv::Tx_Result::OK}, Kind{1, pv::Tx_Result::ABORT},
                          Kind{2, pv::Tx_Result::DECODEABORT}, Kind{9, pv::Tx_Result::Undefined}}) {
        pv::SingleValueSlave slave{pv::SingleValueSlaveConfig(k.kind)};
        uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        EXPECT_EQ(readAt(slave, 0x10, data, 2, 4, responses), k.result);
        EXPECT_EQ(responses[0], k.result.raw());
        EXPECT_EQ(responses[1], k.result.raw());
        EXPECT_EQ(data[7], 0); // reads come from the page even when they abort
        pv::bus_access_t write;
        write.data = data;
        write.beatCount = 1;
        write.setBeatSizeBytes(8);
        EXPECT_EQ(slave.handleWrite(0x10, &write, nullptr), k.result);
        EXPECT_EQ(write.beatsDone, 1u);
    }
    // A zero-beat access without direct access answers WONTPREFETCH.
    pv::SingleValueSlave ok{pv::SingleValueSlaveConfig(0)};
    EXPECT_EQ(readAt(ok, 0, nullptr, 0, 0, nullptr), pv::Tx_Result::WONTPREFETCH);
}

TEST(SingleValueSlave, CopiesNeverLeaveThePage)
{
    pv::SingleValueSlaveConfig config;
    for (int i = 0; i < 4096; ++i)
        config.pattern.push_back(static_cast<uint8_t>(i * 7));
    pv::SingleValueSlave s(config);
    uint8_t data[64], responses[1];
    EXPECT_EQ(readAt(s, 0xFF8, data, 1, 64, responses), pv::Tx_Result::OK);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(data[i], static_cast<uint8_t>(((0xFF8 + i) % 4096) * 7)) << i;

    uint8_t operand[16] = {};
    far_atomic::far_atomic_request_t atomic(8, false, true, operand, 16, 0);
    pv::UserPayloadBase holder(sizeof(atomic), &atomic, pv::PayloadFarAtomic);
    pv::MemoryAttributes attributes;
    attributes.setPayloadKind(pv::PayloadFarAtomic);
    pv::bus_access_t access;
    access.userPayload = &holder;
    EXPECT_EQ(s.handleRead(0xFFC, &access, &attributes), pv::Tx_Result::WONTPREFETCH);
    EXPECT_TRUE(atomic.serviced);
    EXPECT_EQ(atomic.get_result(), pv::Tx_Result::OK);
    EXPECT_EQ(atomic.oldValue[4], static_cast<uint8_t>(0 * 7)); // wrapped to the page start
    EXPECT_EQ(atomic.oldValue[3], static_cast<uint8_t>(0xFFF * 7));

    pv::accelerator_atomic_request_t load(pv::accelerator_atomic_request_t::Load, nullptr);
    pv::UserPayloadBase loadHolder(sizeof(load), &load, pv::PayloadAcceleratorAtomic);
    attributes.setPayloadKind(pv::PayloadAcceleratorAtomic);
    access.userPayload = &loadHolder;
    EXPECT_EQ(s.handleRead(0xFF0, &access, &attributes), pv::Tx_Result::WONTPREFETCH);
    EXPECT_EQ(load.getResult(), pv::Tx_Result::OK);
    EXPECT_EQ(load.data[16], 0);
    EXPECT_EQ(load.seen, 1);
}

TEST(SingleValueSlave, AReadWithBeatsDoneAlreadyIsCopiedWholeFromItsFirstBeat)
{
    pv::SingleValueSlaveConfig config;
    for (int i = 0; i < 4096; ++i)
        config.pattern.push_back(static_cast<uint8_t>(i * 5 + 1));
    pv::SingleValueSlave s(config);
    for (uint32_t done : {0u, 1u, 3u}) {
        SCOPED_TRACE(done);
        uint8_t buffer[24];
        std::memset(buffer, 0xEE, sizeof buffer);
        uint8_t responses[4] = {};
        pv::bus_access_t access;
        access.beatCount = 4;
        access.setBeatSizeBytes(4);
        access.beatsDone = done;
        // The record's data pointer stands at its next beat.
        access.data = buffer + 4 + 4 * done;
        access.responses = responses;
        EXPECT_EQ(s.handleRead(0xFF4, &access, nullptr), pv::Tx_Result::OK);
        EXPECT_EQ(buffer[3], 0xEE);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(buffer[4 + i], static_cast<uint8_t>(((0xFF4 + i) % 4096) * 5 + 1)) << i;
        EXPECT_EQ(buffer[20], 0xEE);
        EXPECT_EQ(access.beatsDone, 4u);
    }
}

TEST(SingleValueSlave, PayloadsCarryTheirOwnOutcome)
{
    pv::SingleValueSlave aborting{pv::SingleValueSlaveConfig(1)};
    pv::SingleValueSlaveConfig writesDecode;
    writesDecode.writeResponse = 2;
    pv::SingleValueSlave decoding(writesDecode);
    uint8_t operand[8] = {};
    pv::MemoryAttributes attributes;
    attributes.setPayloadKind(pv::PayloadFarAtomic);
    for (auto& c : {std::make_pair(&aborting, pv::Tx_Result::ABORT), std::make_pair(&decoding, pv::Tx_Result::DECODEABORT)}) {
        far_atomic::far_atomic_request_t atomic(0, false, true, operand, 4, 0);
        pv::UserPayloadBase holder(sizeof(atomic), &atomic, pv::PayloadFarAtomic);
        pv::bus_access_t access;
        access.userPayload = &holder;
        EXPECT_EQ(c.first->handleRead(0, &access, &attributes), pv::Tx_Result::WONTPREFETCH);
        EXPECT_EQ(atomic.get_result(), c.second);
    }
    uint8_t done[12] = {};
    pv::UserPayloadBase metadata(sizeof(done), done, pv::PayloadMetaData);
    attributes.setPayloadKind(pv::PayloadMetaData);
    pv::bus_access_t access;
    access.userPayload = &metadata;
    EXPECT_EQ(aborting.handleRead(0, &access, &attributes), pv::Tx_Result::WONTPREFETCH);
    EXPECT_EQ(done[0], 1);
}

TEST(SingleValueSlave, OffersThePageForDirectReadsUnlessExclusive)
{
    pv::SingleValueSlaveConfig config;
    config.directAccessAllowed = 1;
    pv::SingleValueSlave s(config);
    pv::bus_access_t out;
    uint8_t data[4], responses[1];
    pv::bus_access_t ask;
    ask.grantRequested = 1;
    ask.data = data;
    ask.beatCount = 1;
    ask.setBeatSizeBytes(4);
    ask.responses = responses;
    EXPECT_EQ(s.handleRead(0x12345, &ask, nullptr), pv::Tx_Result::OK);
    EXPECT_EQ(ask.readGrant, s.page());
    EXPECT_EQ(ask.grantFirst, 0x12000u);
    EXPECT_EQ(ask.grantLast, 0x12FFFu);
    EXPECT_EQ(ask.readGranted, 1);
    EXPECT_EQ(ask.writeGrant, nullptr);
    pv::MemoryAttributes exclusive;
    exclusive.setExclusive(true);
    EXPECT_EQ(readAt(s, 0x20, data, 1, 4, responses, exclusive, &out), pv::Tx_Result::OK);
    EXPECT_EQ(out.readGranted, 0);
    // The page is read-only at the host level.
    EXPECT_DEATH(const_cast<uint8_t*>(s.page())[0] = 1, "");
}

// Slaves without a pattern share one page of zeros, which outlives each of them; a slave with a
// pattern fills a page of its own and leaves the shared one zero.
TEST(SingleValueSlave, SlavesWithoutPatternShareOneReadOnlyZeroPage)
{
    const uint8_t* shared = nullptr;
    {
        pv::SingleValueSlave first{pv::SingleValueSlaveConfig(pv::SingleValueSlaveConfig::RespondAbort)};
        pv::SingleValueSlave second{pv::SingleValueSlaveConfig(pv::SingleValueSlaveConfig::RespondOK)};
        shared = first.page();
        EXPECT_EQ(second.page(), shared);
        pv::SingleValueSlaveConfig pattern;
        pattern.pattern = {0xA5};
        pv::SingleValueSlave own(pattern);
        EXPECT_NE(own.page(), shared);
        EXPECT_EQ(own.page()[4095], 0xA5);
    }
    pv::SingleValueSlave later{pv::SingleValueSlaveConfig(0)};
    ASSERT_EQ(later.page(), shared);
    for (uint32_t i = 0; i < 4096; ++i)
        ASSERT_EQ(shared[i], 0) << "byte " << i;
    uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9}, responses[1];
    EXPECT_EQ(readAt(later, 0xFFC, data, 1, 8, responses), pv::Tx_Result::OK);
    EXPECT_EQ(std::memcmp(data, "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_DEATH(const_cast<uint8_t*>(shared)[100] = 1, "");
}

TEST(SingleValueSlave, TerminatesChannelsAndRestoresTheAccessOperation)
{
    std::unique_ptr<pv::SingleValueSlave> s;
    pv::createSingleValueSlave(s, pv::SingleValueSlaveConfig(0));
    pv::Bus master;
    master.connect(s.get());
    auto* channel = pv::Channel<pv::AccessWrite>::create();
    channel->initialise(pv::MemoryAttributes(), nullptr);
    uint8_t table[24];
    for (int i = 0; i < 24; ++i)
        table[i] = static_cast<uint8_t>(ACE::WriteNoSnoop | (1 << 6)); // keep bit 2 only
    channel->operationTable = table;
    uint8_t data[4] = {};
    pv::bus_access_t access;
    access.operation = ACE::WriteBack;
    access.flags = 0x0C;
    access.data = data;
    access.beatCount = 1;
    access.setBeatSizeBytes(4);
    pv::DownstreamRequest<pv::AccessWrite> request(0x5004, &access, channel);
    EXPECT_EQ(master.doWriteAccess(&request), pv::Tx_Result::OK);
    EXPECT_EQ(access.operation, ACE::WriteBack);
    EXPECT_EQ(access.flags, 0x04);
    EXPECT_EQ(channel->upstreamLow, 0x5000u);
    EXPECT_EQ(channel->upstreamHigh, 0x5FFFu);
    // The slave goes first: its channels are revoked, never left pointing at it.
    s.reset();
    EXPECT_TRUE(channel->isRevoked());
    channel->release();
}

// Seeded reads of every shape, plain or not, within the page or across its end, checked against
// what a read of the slave means: the pattern bytes (the page repeating) at the first beat's
// data when the read moves data, every response byte, every beat done, no latency, and nothing
// else of the record touched.
TEST(SingleValueSlave, SeededReadsMatchThePatternAndTouchNothingElse)
{
    pv::SingleValueSlaveConfig config = patterned(13, 7);
    Seeded next{0x5EEDF00Dull};
    for (uint32_t kind : {0u, 1u, 2u, 7u}) {
        config.readResponse = kind;
        pv::SingleValueSlave s(config);
        const pv::Tx_Result expected = kind == 0   ? pv::Tx_Result(pv::Tx_Result::OK)
                                       : kind == 1 ? pv::Tx_Result(pv::Tx_Result::ABORT)
                                       : kind == 2 ? pv::Tx_Result(pv::Tx_Result::DECODEABORT)
                                                   : pv::Tx_Result(pv::Tx_Result::Undefined);
        for (int round = 0; round < 3000; ++round) {
            const uint64_t address = (next(4) << 12) | (next(2) ? next(4096) : 4096 - 1 - next(80));
            const uint32_t beatBytes = 1u << next(7);
            const uint32_t beats = static_cast<uint32_t>(next(5));
            const uint32_t done = beats > 0 && next(4) == 0 ? static_cast<uint32_t>(next(beats)) : 0;
            const ACE::ace_operation_t op = next(4) == 0 ? static_cast<ACE::ace_operation_t>(next(24)) : ACE::ReadNoSnoop;
            const bool withData = next(8) != 0, withResponses = next(8) != 0, withAttributes = next(4) != 0;
            pv::MemoryAttributes attributes;
            if (next(6) == 0)
                attributes.flags |= pv::MemoryAttributes::kCacheMaintenance;
            if (next(6) == 0)
                attributes.flags |= pv::MemoryAttributes::kExclusive;
            SCOPED_TRACE(testing::Message() << "kind " << kind << " round " << round << " address 0x" << std::hex
                                            << address << std::dec << " beats " << beats << "x" << beatBytes
                                            << " done " << done << " op " << op);

            uint8_t buffer[4 * 64 + 16];
            std::memset(buffer, 0xEE, sizeof buffer);
            uint8_t responses[8];
            std::memset(responses, 0xEE, sizeof responses);
            pv::bus_access_t access;
            access.operation = op;
            access.beatCount = beats;
            access.setBeatSizeBytes(beatBytes);
            access.beatsDone = done;
            access.data = withData ? buffer + 8 + done * beatBytes : nullptr;
            access.responses = withResponses ? responses : nullptr;
            access.userData = 0x1234;
            access.readLatency = 5;
            access.writeLatency = 6;
            pv::bus_access_t before = access;

            const pv::Tx_Result result = beats == 0 ? pv::Tx_Result(pv::Tx_Result::WONTPREFETCH) : expected;
            EXPECT_EQ(s.handleRead(address, &access, withAttributes ? &attributes : nullptr), result);
            const bool moves = beats > 0 && withData && !ACE::isDataLess(op) &&
                               !(withAttributes && attributes.isCacheMaintenance());
            for (size_t i = 0; i < sizeof buffer; ++i) {
                const bool copied = moves && i >= 8 && i < 8 + uint64_t(beats) * beatBytes;
                const uint8_t want = copied ? static_cast<uint8_t>(((address + i - 8) % 4096) * 13 + 7) : 0xEE;
                ASSERT_EQ(buffer[i], want) << "byte " << i;
            }
            for (uint32_t i = 0; i < 8; ++i)
                ASSERT_EQ(responses[i], withResponses && i < beats ? result.asResponseByte() : 0xEE) << "response " << i;
            before.beatsDone = beats;
            before.readLatency = 0;
            before.writeLatency = 0;
            EXPECT_EQ(access.operation, before.operation);
            EXPECT_EQ(access.flags, before.flags);
            EXPECT_EQ(access.data, before.data);
            EXPECT_EQ(access.readGrant, before.readGrant);
            EXPECT_EQ(access.writeGrant, before.writeGrant);
            EXPECT_EQ(access.grantFirst, before.grantFirst);
            EXPECT_EQ(access.grantLast, before.grantLast);
            EXPECT_EQ(access.readGranted, before.readGranted);
            EXPECT_EQ(access.furtherFlag, before.furtherFlag);
            EXPECT_EQ(access.userData, before.userData);
            EXPECT_EQ(access.readLatency, before.readLatency);
            EXPECT_EQ(access.writeLatency, before.writeLatency);
            EXPECT_EQ(access.beatCount, before.beatCount);
            EXPECT_EQ(access.beatsDone, before.beatsDone);
            EXPECT_EQ(access.beatLog2, before.beatLog2);
            EXPECT_EQ(access.responses, before.responses);
        }
    }
}

// A read on a channel as its master set it up and already narrowed inside the page is served
// ahead of the general steps (a plain beat of at most 8 bytes listed in a free inline slot of
// the end point's list, the other plain reads listed out of line); the same read on a channel
// the slave has to narrow first takes them. Seeded reads of every shape (operations, cache
// maintenance, no data, beats of no size, up to 64 bytes, channels listed at the slave before)
// on both end the same: result, bytes, responses, the record, the channel's windows, path, end
// point and listing, and the revocation when the slave goes. Some channels come with an entry
// that joined their open path (no observer, nothing else): the end point goes behind it, and it
// hears of the end point, on both.
TEST(SingleValueSlave, AReadOnAChannelNarrowedInsideThePageEndsAsOneTheSlaveNarrows)
{
    struct Watcher : pv::Channel<pv::AccessRead>::Observer
    {
        void channelRevoked(pv::Channel<pv::AccessRead>*) override { ++revoked; }
        int revoked = 0;
    };
    struct Joiner : pv::EndPointObserver<pv::AccessRead>
    {
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* request) override
        {
            return request->forwardToNextHandler();
        }
        void endPointInstalled(pv::Channel<pv::AccessRead>*, uint64_t token) override { installed += token; }
        uint64_t installed = 0;
    };
    pv::SingleValueSlaveConfig config = patterned(3, 1);
    Seeded next{0xC0FFEEull};
    // Apart, so that the shapes drawn above stay as they were.
    Seeded joins{0x501E0ull};
    Seeded pageEnds{0xE11D5ull};
    for (int round = 0; round < 400; ++round) {
        config.readResponse = static_cast<uint32_t>(next(3));
        auto slave = std::make_unique<pv::SingleValueSlave>(config);
        pv::Bus master;
        master.connect(slave.get());
        uint64_t address = (next(16) << 12) | next(4096);
        // Some reads end at the page's last bytes, or would run past them.
        if (pageEnds(4) == 0)
            address = (address & ~0xFFFull) | (0xFFF - pageEnds(16));
        const uint32_t beatBytes = next(8) == 0 ? 0 : 1u << next(next(3) == 0 ? 7 : 4);
        const uint32_t beats = static_cast<uint32_t>(next(8) == 0 ? 0 : 1 + next(3));
        const bool observed = next(4) == 0, withData = next(8) != 0;
        const ACE::ace_operation_t op = next(4) == 0 ? static_cast<ACE::ace_operation_t>(next(24)) : ACE::ReadNoSnoop;
        pv::MemoryAttributes attributes;
        if (next(8) == 0)
            attributes.flags |= pv::MemoryAttributes::kCacheMaintenance;
        // Channels that ended at the slave before, and stay listed there: beyond four, a new one
        // is listed past the end point's inline slots.
        std::vector<pv::Channel<pv::AccessRead>*> earlier(next(7));
        for (auto*& c : earlier) {
            c = pv::Channel<pv::AccessRead>::create();
            c->initialise(pv::MemoryAttributes(), nullptr);
            uint8_t byte;
            pv::bus_access_t access;
            access.data = &byte;
            access.beatCount = 1;
            access.setBeatSizeBytes(1);
            pv::DownstreamRequest<pv::AccessRead> request(0x10, &access, c);
            master.doReadAccess(&request);
        }
        const bool joined = joins(4) == 0;
        SCOPED_TRACE(testing::Message() << "round " << round << " address 0x" << std::hex << address << std::dec
                                        << " beats " << beats << "x" << beatBytes << " op " << op << " flags 0x"
                                        << std::hex << attributes.flags << std::dec << " earlier " << earlier.size()
                                        << (observed ? " observed" : "") << (withData ? "" : " no data")
                                        << (joined ? " joined" : ""));
        struct Side
        {
            pv::Channel<pv::AccessRead>* channel = pv::Channel<pv::AccessRead>::create();
            uint8_t data[256] = {};
            uint8_t responses[4] = {0xEE, 0xEE, 0xEE, 0xEE};
            pv::bus_access_t access;
            pv::Tx_Result result;
            uint32_t position = 0;
            Watcher watcher;
            Joiner joiner;
        } sides[2];
        for (int k = 0; k < 2; ++k) {
            Side& side = sides[k];
            side.channel->initialise(attributes, nullptr);
            // Side 0 comes narrowed as a router that cuts at pages leaves it: inside the page.
            if (k == 0)
                side.channel->narrowWindow(address & ~0xFFFull, address | 0xFFF, address & ~0xFFFull);
            if (observed)
                side.channel->addObserver(&side.watcher);
            if (joined)
                side.channel->appendHandler(&side.joiner, 5, 0);
            side.access.operation = op;
            side.access.data = withData ? side.data : nullptr;
            side.access.beatCount = beats;
            side.access.setBeatSizeBytes(beatBytes);
            side.access.responses = side.responses;
            side.access.userData = 77;
            side.access.readLatency = 5;
            side.access.writeLatency = 6;
            pv::DownstreamRequest<pv::AccessRead> request(address, &side.access, side.channel);
            side.result = master.doReadAccess(&request);
            side.position = request.pathPosition;
        }
        Side &a = sides[0], &b = sides[1];
        EXPECT_EQ(a.result, b.result);
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(std::memcmp(a.data, b.data, sizeof a.data), 0);
        EXPECT_EQ(std::memcmp(a.responses, b.responses, sizeof a.responses), 0);
        EXPECT_EQ(a.access.beatsDone, b.access.beatsDone);
        EXPECT_EQ(a.access.readLatency, b.access.readLatency);
        EXPECT_EQ(a.access.writeLatency, b.access.writeLatency);
        EXPECT_EQ(a.access.readGranted, b.access.readGranted);
        EXPECT_EQ(a.access.furtherFlag, b.access.furtherFlag);
        EXPECT_EQ(a.access.userData, b.access.userData);
        EXPECT_EQ(a.access.operation, b.access.operation);
        EXPECT_EQ(a.channel->upstreamLow, b.channel->upstreamLow);
        EXPECT_EQ(a.channel->upstreamHigh, b.channel->upstreamHigh);
        EXPECT_EQ(a.channel->downstreamLow, b.channel->downstreamLow);
        EXPECT_EQ(a.channel->downstreamHigh, b.channel->downstreamHigh);
        EXPECT_EQ(a.channel->pathState, b.channel->pathState);
        EXPECT_EQ(a.channel->pathSize(), b.channel->pathSize());
        ASSERT_NE(a.channel->endPoint(), nullptr);
        EXPECT_EQ(a.channel->endPoint(), b.channel->endPoint());
        EXPECT_EQ(a.channel->listedBy, b.channel->listedBy);
        EXPECT_EQ(a.channel->observerCount(), b.channel->observerCount());
        EXPECT_EQ(a.watcher.revoked, b.watcher.revoked);
        EXPECT_EQ(a.joiner.installed, b.joiner.installed);
        // The slave goes first: both channels are revoked and their observers told alike.
        slave.reset();
        EXPECT_TRUE(a.channel->isRevoked());
        EXPECT_TRUE(b.channel->isRevoked());
        EXPECT_EQ(a.channel->listedBy, nullptr);
        EXPECT_EQ(a.watcher.revoked, b.watcher.revoked);
        a.channel->release();
        b.channel->release();
        for (auto* c : earlier) {
            EXPECT_TRUE(c->isRevoked());
            c->release();
        }
        if (HasFailure())
            return;
    }
}

} // namespace
