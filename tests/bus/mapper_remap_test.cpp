// Remapping through a bus mapper: page translation and the channel narrowed to the decided
// page, whole-window decisions, the operation tables against a table written apart, end-point
// observers moved onto the channel, the controller taking or completing an access, revoked
// decisions, intermediaries and the transaction forms of an access.
#include "mapper_test_support.h"

#include "bus/mapper/sole_transaction_tracker.h"
#include "bus/master/channel_handler.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using mappertest::Controller;
using mappertest::ProbeMaster;
using mappertest::ProbeSlave;

// A master above one mapper, a probe slave behind output 0.
struct OneMapper
{
    // The 7 marks the slave's data: a read returns a value made from it and the address that
    // reached the slave, so checking the data also checks the translation.
    OneMapper() : mapper("top:m", nullptr, 2), slave(7), controller(mapper)
    {
        master.connect(&mapper.pvbus_s);
        mapper.downstreamPort(0).connect(&slave);
    }
    // Goes to the channel master directly because tests need the channel a read returns, not just
    // its data. The result is optional.
    pv::Channel<pv::AccessRead>* readChannel(uint64_t address, uint64_t& value, pv::Tx_Result* result = nullptr)
    {
        pv::bus_access_t record;
        // One beat of 2 to the power 3, or 8 bytes, which is exactly the size of the value it is
        // read into.
        record.beatLog2 = 3;
        record.beatCount = 1;
        record.data = reinterpret_cast<uint8_t*>(&value);
        auto r = master.master.channelMaster().read(address, record, pv::MemoryAttributes());
        if (result != nullptr)
            *result = r.result;
        return r.channel;
    }

    // Members are built in this order and destroyed in reverse, so the mapper exists before the
    // controller that takes it and outlives everything attached to it.
    pv::PVBusMapperBase mapper;
    ProbeMaster master;
    ProbeSlave slave;
    Controller controller;
};

TEST(MapperRemap, ATranslatedPageIsDecidedOnceAndLaterAccessesFollowIt)
{
    OneMapper b;
    b.controller.decide = [](pv::RemapRequest& r) {
        // Only the page is replaced. The offset within it stays, so 0x1234 reaches the slave as
        // 0x80234.
        r.targetPage = 0x80000;
        return 0u;
    };
    uint64_t v = 0;
    pv::Channel<pv::AccessRead>* c = b.readChannel(0x1234, v);
    EXPECT_EQ(v, ProbeSlave::value(7, 0x80234));
    ASSERT_NE(c, nullptr);
    // The slave could answer for more, but the decision holds for one 4 KB page only. A wider
    // channel would carry accesses to other pages along the same translation without asking the
    // controller.
    EXPECT_EQ(c->upstreamLow, 0x1000u);
    EXPECT_EQ(c->upstreamHigh, 0x1FFFu);
    EXPECT_EQ(c->downstreamLow, 0x80000u);
    EXPECT_EQ(c->downstreamHigh, 0x80FFFu);
    EXPECT_TRUE(b.mapper.windowNarrowed());
    // These cover both ends of the page: 0x1FF8 is its last 8-byte word and must arrive at
    // 0x80FF8.
    for (uint64_t a : {0x1000ull, 0x1FF8ull, 0x1238ull}) {
        ASSERT_EQ(b.master.read64(a, v), pv::Tx_Result::OK);
        EXPECT_EQ(v, ProbeSlave::value(7, a - 0x1000 + 0x80000));
    }
    // Four reads, one decision: the last three used the channel that the first one left behind.
    EXPECT_EQ(b.controller.remaps, 1);
    ASSERT_EQ(b.master.read64(0x2000, v), pv::Tx_Result::OK); // another page: decided again
    // The controller gives the same target for this page too, so 0x2000 lands on 0x80000.
    EXPECT_EQ(v, ProbeSlave::value(7, 0x80000));
    EXPECT_EQ(b.controller.remaps, 2);
}

TEST(MapperRemap, AWholeWindowDecisionNeitherTranslatesNorNarrows)
{
    OneMapper b;
    b.slave.narrow = false;
    b.controller.decide = [](pv::RemapRequest& r) {
        r.targetPage = 0x80000; // ignored: the decision holds for every address
        r.wholeWindow = 1;
        return 0u;
    };
    uint64_t v = 0;
    pv::Channel<pv::AccessRead>* c = b.readChannel(0x1234, v);
    EXPECT_EQ(v, ProbeSlave::value(7, 0x1234));
    ASSERT_NE(c, nullptr);
    // Upstream bounds from zero to the highest 64-bit address mean that no later read can fall
    // outside the channel.
    EXPECT_EQ(c->upstreamLow, 0u);
    EXPECT_EQ(c->upstreamHigh, ~uint64_t(0));
    EXPECT_FALSE(b.mapper.windowNarrowed());
    // A far-off page arrives untranslated, and the count below stays at one because the controller
    // is not asked again.
    ASSERT_EQ(b.master.read64(0x7777000, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, ProbeSlave::value(7, 0x7777000));
    EXPECT_EQ(b.controller.remaps, 1);
}

// The operation tables, written out from their description apart from the code under test.
ACE::ace_operation_t expectedOperation(int table, unsigned op)
{
    // Three groups are rewritten and the rest pass unchanged. For example, 3 becomes 0 or 1, 9
    // becomes 21 in both tables, and 13 becomes 11 or 12, depending on whether the result snoops.
    const bool read = op <= 5, unique = op == 9 || op == 10 || op == 17, write = op >= 11 && op <= 16;
    switch (table) {
    case 1: // non-snooping
        return static_cast<ACE::ace_operation_t>(read ? 0 : unique ? 21 : write ? 11 : op);
    case 2: // snooping
        return static_cast<ACE::ace_operation_t>(read ? 1 : unique ? 21 : write ? 12 : op);
    case 3: // keep
        // Keeping operations is not quite a plain copy: 8 still turns into 7.
        return static_cast<ACE::ace_operation_t>(op == 8 ? 7 : op);
    default:
        return static_cast<ACE::ace_operation_t>(op);
    }
}

TEST(MapperRemap, OperationTablesFollowTheChangeOfSnoopability)
{
    // These values decide the table. Snooping needs both a shareable and a cacheable setting, so
    // 0x10C and 0x240 snoop, while 0x100 alone does not.
    const uint32_t innerShareableCacheable = (1u << 8) | 0xCu;
    const uint32_t outerShareableOuterCacheable = (2u << 8) | 0x40u;
    const uint32_t innerShareableUncached = 1u << 8;
    const struct
    {
        const char* what;
        // The flags the master sends, against those the controller leaves in their place. The
        // change between the two selects the table.
        uint32_t initial;
        uint32_t current;
        // Forcing matters only where the access snoops both before and after. Where neither side
        // snoops, the operation stays as it is.
        bool force;
        // Keeping wins over a change of snoopability: the last row makes the same change as the
        // first but expects table 3.
        bool keep;
        int table; // 0 none, 1 non-snooping, 2 snooping, 3 keep
    } cases[] = {
        {"made non-shareable", innerShareableCacheable, 0, false, false, 1},
        {"made uncached", innerShareableCacheable, innerShareableUncached, false, false, 1},
        {"made shareable", 0, outerShareableOuterCacheable, false, false, 2},
        {"both snoop, forced", innerShareableCacheable, outerShareableOuterCacheable, true, false, 2},
        {"both snoop", innerShareableCacheable, innerShareableCacheable, false, false, 0},
        {"neither snoops, forced", 0, innerShareableUncached, true, false, 0},
        {"kept", innerShareableCacheable, 0, false, true, 3},
    };
    for (const auto& c : cases) {
        for (unsigned op = 0; op < ACE::kOperationCount; ++op) {
            // A fresh mapper for each operation, so no channel from an earlier round can answer
            // and the decision count starts at zero.
            OneMapper b;
            b.controller.decide = [&](pv::RemapRequest& r) {
                r.currentAttributes->flags = c.current;
                r.forceSnoopingOperations = c.force;
                r.keepOperations = c.keep;
                return 0u;
            };
            pv::MemoryAttributes attributes;
            attributes.flags = c.initial;
            // The upper two response bits are expected only when operations are unchanged or kept,
            // giving 0x0F. With table 1 or 2 the expected response is 0x03.
            const uint8_t keepBits = c.table == 0 || c.table == 3 ? 0x0C : 0;
            // First the decided access, then one on the kept channel: both travel alike.
            for (uint64_t address : {0x4000ull, 0x4008ull}) {
                uint64_t v = 0;
                uint8_t response = 0x0F;
                ASSERT_EQ(b.master.read64(address, v, attributes, static_cast<ACE::ace_operation_t>(op), &response),
                          pv::Tx_Result::OK);
                // Has to stop the test here, because back() on an empty vector is undefined.
                ASSERT_FALSE(b.slave.seen.empty());
                EXPECT_EQ(b.slave.seen.back().operation, expectedOperation(c.table, op)) << c.what << " op " << op;
                EXPECT_EQ(b.slave.seen.back().attributes.flags, c.current) << c.what;
                EXPECT_EQ(response, 0x03 | keepBits) << c.what << " op " << op;
            }
            // Both addresses lie in page 0x4000, so the second access must have followed the
            // channel.
            EXPECT_EQ(b.controller.remaps, 1);
        }
    }
}

// Forwards every access and records the address it saw as its entry's offset says it saw it.
class PathObserver : public pv::EndPointObserver<pv::AccessRead>
{
public:
    // Observers share the caller's log by reference, which records the order between them. The log
    // has to outlive them.
    explicit PathObserver(std::vector<std::pair<uint64_t, uint64_t>>& log) : log_(log) {}
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* request) override
    {
        pv::Channel<pv::AccessRead>* c = request->channel;
        // The position has already moved past this observer when its handler runs, so its own
        // entry is one back.
        const auto& entry = c->pathEntry(request->pathPosition - 1);
        // The request carries the final downstream address. The channel bounds take it back to the
        // master's address, and the entry's offset moves it to what the observer's mapper
        // received: 0x19018 + 0x5000 - 0x19000 + 0x4000 = 0x9018.
        log_.emplace_back(entry.token, request->address + c->upstreamLow - c->downstreamLow + entry.offset);
        // An observer has to pass the request on itself, or the access would end here without
        // reaching the slave.
        return request->forwardToNextHandler();
    }
    void endPointInstalled(pv::Channel<pv::AccessRead>*, uint64_t token) override { installed.push_back(token); }
    std::vector<uint64_t> installed;

private:
    std::vector<std::pair<uint64_t, uint64_t>>& log_;
};

// Two translating mappers; the second puts four observers on every read path and one write
// observer that a read never takes.
TEST(MapperRemap, EndPointObserversJoinThePathAndSeeTheirMappersAddresses)
{
    pv::PVBusMapper<1, 1> first("top:first", nullptr), second("top:second", nullptr);
    ProbeMaster master;
    ProbeSlave slave(3);
    master.connect(&first.pvbus_s);
    first.downstreamPort(0).connect(&second.pvbus_s);
    second.downstreamPort(0).connect(&slave);
    Controller c1(first), c2(second);
    c1.decide = [](pv::RemapRequest& r) {
        // The first mapper shifts by 0x4000, so the second one receives 0x9010 for the master's
        // 0x5010.
        r.targetPage = r.address + 0x4000;
        return 0u;
    };
    std::vector<std::pair<uint64_t, uint64_t>> log;
    std::vector<std::unique_ptr<PathObserver>> observers;
    for (int i = 0; i < 4; ++i)
        observers.emplace_back(new PathObserver(log));
    struct WriteOnly : pv::EndPointObserver<pv::AccessWrite>
    {
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessWrite>* r) override { return r->forwardToNextHandler(); }
    } writeOnly;
    size_t countAfterWrite = 0;
    c2.decide = [&](pv::RemapRequest& r) {
        for (uint64_t i = 0; i < 4; ++i)
            r.addEndPointObserver(observers[i].get(), 100 + i);
        r.addWriteEndPointObserver(&writeOnly, 9);
        // Taken after the write observer was added, so a count of four shows that it was left out
        // of this read's path.
        countAfterWrite = r.endPointObserverCount();
        r.targetPage = r.address + 0x10000;
        return 0u;
    };
    uint64_t v = 0;
    ASSERT_EQ(master.read64(0x5010, v), pv::Tx_Result::OK);
    EXPECT_EQ(countAfterWrite, 4u);
    // Both shifts add up: 0x5010 + 0x4000 + 0x10000 = 0x19010.
    EXPECT_EQ(v, ProbeSlave::value(3, 0x19010));
    // The deciding access already passes the observers that joined its path.
    EXPECT_EQ(log, (std::vector<std::pair<uint64_t, uint64_t>>{{100, 0x9010}, {101, 0x9010}, {102, 0x9010}, {103, 0x9010}}));
    log.clear();
    // The loop variable refers into the vector, so the pointer difference is the observer's index
    // and gives its token. A list of one also proves that each was installed only once.
    for (auto& o : observers)
        EXPECT_EQ(o->installed, (std::vector<uint64_t>{uint64_t(100 + (&o - &observers[0]))}));
    ASSERT_EQ(master.read64(0x5018, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, ProbeSlave::value(3, 0x19018));
    // In path order, each at the address its mapper received.
    EXPECT_EQ(log, (std::vector<std::pair<uint64_t, uint64_t>>{{100, 0x9018}, {101, 0x9018}, {102, 0x9018}, {103, 0x9018}}));
    // The second read passed all four observers without a new decision, so they are part of the
    // kept channel.
    EXPECT_EQ(c2.remaps, 1);
}

TEST(MapperRemap, AControllerSeesTheAccessAsItWillTravelOrCompletesItItself)
{
    OneMapper b;
    pv::MemoryAttributes seenAttributes;
    uint64_t seenAddress = 0;
    b.controller.decide = [&](pv::RemapRequest& r) {
        r.targetPage = 0x30000;
        r.currentAttributes->masterId = 5;
        // The transaction comes back untyped, so the cast must match the kind of access. It holds
        // here because this test only reads.
        auto* t = static_cast<pv::DownstreamRequest<pv::AccessRead>*>(r.getTransaction());
        seenAddress = t->address;
        seenAttributes = t->attributes();
        r.currentAttributes->masterId = 6; // after the copy was taken
        return 0u;
    };
    uint64_t v = 0;
    ASSERT_EQ(b.master.read64(0x2468, v), pv::Tx_Result::OK);
    // Taking the transaction applies what has been decided so far: page 0x30000 with the offset
    // 0x468 of the original address.
    EXPECT_EQ(seenAddress, 0x30468u);
    EXPECT_EQ(seenAttributes.masterId, 5u);
    ASSERT_EQ(b.slave.seen.size(), 1u); // taken, then sent on once
    EXPECT_EQ(b.slave.seen[0].address, 0x30468u);
    // The attributes changed after the take still reach the slave, while the copy made inside the
    // callback keeps 5.
    EXPECT_EQ(b.slave.seen[0].attributes.masterId, 6u);
    EXPECT_EQ(v, ProbeSlave::value(7, 0x30468));

    // Completed by the controller: nothing goes on, and the page is decided afresh next time.
    b.controller.decide = [&](pv::RemapRequest& r) {
        auto* t = static_cast<pv::DownstreamRequest<pv::AccessRead>*>(r.getTransaction());
        const uint64_t answer = 0xC0FFEE;
        // The data pointer leads to the master's buffer, so a controller that completes a read
        // must fill it before it reports success.
        std::memcpy(t->access->data, &answer, 8);
        r.completeTransaction(pv::Tx_Result::OK);
        return 0u;
    };
    ASSERT_EQ(b.master.read64(0x9000, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0xC0FFEEu);
    ASSERT_EQ(b.master.read64(0x9008, v), pv::Tx_Result::OK);
    // One decision from the first part and one for each of the two reads of page 0x9000: a
    // completed access leaves no channel to follow.
    EXPECT_EQ(b.controller.remaps, 3);
    EXPECT_EQ(b.slave.seen.size(), 1u);

    b.controller.decide = [&](pv::RemapRequest& r) {
        r.completeTransaction(pv::Tx_Result::DECODEABORT);
        return 0u;
    };
    // A failing result set by the controller reaches the master unchanged.
    EXPECT_EQ(b.master.read64(0xA000, v), pv::Tx_Result::DECODEABORT);
}

TEST(MapperRemap, ARevokedUpstreamChannelIsDecidedForEveryAccess)
{
    OneMapper b;
    b.controller.decide = [](pv::RemapRequest& r) {
        // The access itself still goes through, but the master may not keep the channel. Three
        // reads of one page therefore cost three decisions, where a kept channel would need one.
        r.revokeUpstreamChannel = 1;
        return 0u;
    };
    uint64_t v = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(b.master.read64(0x1000 + 8 * i, v), pv::Tx_Result::OK);
        EXPECT_EQ(v, ProbeSlave::value(7, 0x1000 + 8 * i));
    }
    EXPECT_EQ(b.controller.remaps, 3);
    EXPECT_EQ(b.slave.seen.size(), 3u);
}

// The intermediary sees every access of the translated page; the page stays decided once,
// whether or not the handler keeps its first access's path to the slave.
TEST(MapperRemap, AnIntermediaryOnATranslatedPageSeesEveryAccess)
{
    for (bool keepsPath : {true, false}) {
        OneMapper b;
        mappertest::PassingIntermediary intermediary;
        // A bus-map change during the first access keeps the handler from holding its path.
        b.slave.during = [&](const mappertest::Seen&) {
            // The count is 1 only while the first access is under way, so the change hits just
            // that one and later accesses run undisturbed.
            if (!keepsPath && intermediary.addresses.size() == 1)
                intermediary.handler->busMapChanged(0, 0);
        };
        b.controller.decide = [&](pv::RemapRequest& r) {
            r.targetPage = 0x70000;
            r.intermediary = &intermediary;
            return 0u;
        };
        uint64_t v = 0;
        // All three lie in page 0x3000, so the last arrives at 0x70FF8, still inside the target
        // page.
        for (uint64_t a : {0x3010ull, 0x3018ull, 0x3FF8ull}) {
            ASSERT_EQ(b.master.read64(a, v), pv::Tx_Result::OK);
            EXPECT_EQ(v, ProbeSlave::value(7, a - 0x3000 + 0x70000));
        }
        ASSERT_EQ(b.master.write64(0x3020, 1), pv::Tx_Result::OK);
        // The intermediary sits behind the translation: it sees target addresses, and reads and
        // writes in the order they were made.
        EXPECT_EQ(intermediary.addresses, (std::vector<uint64_t>{0x70010, 0x70018, 0x70FF8, 0x70020}));
        // Reads and writes have channels of their own, so the write asks again although its page
        // was already decided for reads.
        EXPECT_EQ(b.controller.remaps, 2) << keepsPath; // one read page, one write page
        EXPECT_EQ(b.mapper.channelHandlers().count(), 2u);
    }
}

// Transactions arriving on the upstream port travel as requests with their attributes fixed up.
TEST(MapperRemap, TransactionsBecomeRequestsWithTheirDebugAndMaintenanceBitsSet)
{
    OneMapper b;
    pv::Bus above;
    above.connect(&b.mapper.pvbus_s);
    pv::MemoryAttributes attributes;
    // All four bits are set on the way in. Exclusive and non-secure must survive, maintenance must
    // be cleared, and debug must follow the call that was used, so a plain read arrives without
    // it.
    attributes.flags = pv::MemoryAttributes::kExclusive | pv::MemoryAttributes::kDebug |
                       pv::MemoryAttributes::kCacheMaintenance | pv::MemoryAttributes::kNonSecure;
    const struct
    {
        bool debug;
        bool read;
    } cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
    uint64_t address = 0x6000;
    for (const auto& c : cases) {
        uint64_t data = 0;
        // Built anew for each case, so the beat count checked afterwards belongs to this access
        // alone.
        pv::bus_access_t access;
        access.beatLog2 = 3;
        access.beatCount = 1;
        access.data = reinterpret_cast<uint8_t*>(&data);
        pv::Tx_Result r;
        if (c.read)
            r = c.debug ? above.debugRead(pv::ReadTransaction(address, &access, &attributes))
                        : above.read(pv::ReadTransaction(address, &access, &attributes));
        else
            r = c.debug ? above.debugWrite(pv::WriteTransaction(address, &access, &attributes))
                        : above.write(pv::WriteTransaction(address, &access, &attributes));
        ASSERT_EQ(r, pv::Tx_Result::OK);
        EXPECT_EQ(access.beatsDone, 1u);
        ASSERT_FALSE(b.slave.seen.empty());
        const pv::MemoryAttributes& seen = b.slave.seen.back().attributes;
        EXPECT_TRUE(seen.isExclusive());
        EXPECT_EQ(seen.isDebug(), c.debug);
        EXPECT_FALSE(seen.isCacheMaintenance());
        EXPECT_TRUE(seen.isNonSecure());
        EXPECT_EQ(b.slave.seen.back().operation, ACE::Default);
        if (c.read) {
            EXPECT_EQ(data, ProbeSlave::value(7, address));
        }
        // Every case gets a page of its own, 0x6000 to 0x9000, so none follows a channel that an
        // earlier case opened.
        address += 0x1000;
    }
    bool named = false;
    // Once a match is found the flag stays set, whatever order the children are listed in.
    for (mn::ComponentBase* child : b.mapper.children())
        named |= child->getFullName() == "top.m.m[0].pvbusmaster";
    EXPECT_TRUE(named);
    // Without attributes the default record is used: non-secure clear, master id all ones.
    uint64_t data = 0;
    pv::bus_access_t access;
    access.beatLog2 = 3;
    access.beatCount = 1;
    access.data = reinterpret_cast<uint8_t*>(&data);
    ASSERT_EQ(above.read(pv::ReadTransaction(0x20000, &access, nullptr)), pv::Tx_Result::OK);
    EXPECT_EQ(b.slave.seen.back().attributes.masterId, 0xFFFFFFFFu);
    EXPECT_FALSE(b.slave.seen.back().attributes.isNonSecure());
}

TEST(MapperRemap, TheTrackerAppliesADecisionOnceAndLeavesNoProvisionalEndPoint)
{
    // The tracker is driven by hand here, without a mapper, so the test creates the channel itself
    // and has to release it at the end.
    auto* channel = pv::Channel<pv::AccessRead>::create();
    channel->initialise(pv::MemoryAttributes(), nullptr);
    uint64_t data = 0;
    pv::bus_access_t access;
    access.beatLog2 = 3;
    access.beatCount = 1;
    access.data = reinterpret_cast<uint8_t*>(&data);
    pv::DownstreamRequest<pv::AccessRead> request(0x5678, &access, channel);
    bool narrowed = false;
    {
        // The inner scope ends the tracker's life before the last check, so that check also covers
        // what its destructor does to the channel.
        pv::SoleTransactionTrackerAndRemapRequest<pv::DownstreamRequest<pv::AccessRead>> tracker(&request, 2, &narrowed);
        EXPECT_EQ(tracker.port, 2u);
        // The target starts as the access's own page, so a controller that sets nothing gets an
        // untranslated access.
        EXPECT_EQ(tracker.targetPage, 0x5000u);
        EXPECT_EQ(tracker.isRead, 1);
        tracker.targetPage = 0xA000;
        void* t = tracker.getTransaction();
        EXPECT_EQ(tracker.state(), tracker.Taken);
        // Asking twice is allowed and returns the same transaction, with no second take.
        EXPECT_EQ(tracker.getTransaction(), t);
        tracker.applyDecision();
        // Taking had already applied the target, and applying it again must not move the address
        // further: 0x5678 becomes 0xA678 once, with its offset intact.
        EXPECT_EQ(request.address, 0xA678u);
        EXPECT_TRUE(narrowed);
        EXPECT_EQ(channel->pathState, uint32_t(pv::Channel<pv::AccessRead>::PathOpen));
        // Any end point put on the path for the taken transaction must be gone by now, leaving the
        // path open and empty for the real one.
        EXPECT_EQ(channel->pathSize(), 0u);
    }
    EXPECT_EQ(channel->downstreamLow, 0xA000u);
    channel->release();
}

} // namespace
