// Direct access through the coherent interconnect: a master asking for a grant of a shareable
// write-back page that no cache above holds gets the memory's own storage, and loses it before a
// cache above takes a line of the page (never to get it back), before a write through the
// interconnect changes the page (getting it back afterwards), when the memory below takes its own
// grant back, and while the interconnect's line sources are listened to.
#include "bus/master/transaction_generator.h"
#include "tests/cache/caching_master.h"
#include "trace/xolt_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

using caching_test::kLine;
constexpr uint64_t kPage = 0x1000;
// Non-secure, normal write-back read- and write-allocate, inner shareable.
constexpr uint32_t kShareableWriteBack = pv::MemoryAttributes::kNonSecure | 0xFF | 0x100;

struct Invalidations : pv::BusMasterObserver
{
    void rangeInvalidated(uint64_t low, uint64_t high) override { ranges.emplace_back(low, high); }
    void resetDuringAccess(bool, bool, bool) override {}
    bool covered(uint64_t address) const
    {
        for (const auto& r : ranges)
            if (r.first <= address && address <= r.second)
                return true;
        return false;
    }
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
};

struct Rig : caching_test::Bench
{
    explicit Rig(bool modelled = true) : caching_test::Bench(modelled)
    {
        masters[0].generator->setBusMasterObserver(&seen);
        // Memory everywhere, with storage of its own for the pages the tests use.
        for (uint64_t page = 0; page < 8; ++page)
            std::memset(image(page * kPage), 0x5A, kPage);
    }
    // The grant master 0 gets for writing (and reading) the page of address.
    pv::DMIDescriptor probe(uint64_t address, bool forRead = false)
    {
        pv::MemoryAttributes a;
        a.flags = kShareableWriteBack;
        pv::access_head_t head;
        pv::DMIDescriptor d;
        masters[0].generator->acquireDMI(forRead, &a, &head, address, &d);
        return d;
    }
    pv::Tx_Result write_line(int master, ACE::ace_operation_t op, uint64_t address, uint8_t value)
    {
        std::vector<uint8_t> bytes(kLine, value);
        return caching_test::transfer(masters[master], op, address, bytes.data(), true);
    }
    Invalidations seen;
};

} // namespace

TEST(InterconnectDirectGrants, AnUncachedPageIsGrantedTheMemorysOwnStorage)
{
    Rig rig;
    const pv::DMIDescriptor d = rig.probe(0x3040);
    ASSERT_NE(d.pointer, nullptr);
    EXPECT_EQ(d.rights, 3u);
    EXPECT_LE(d.low, 0x3000u);
    EXPECT_GE(d.high, 0x3FFFu);
    EXPECT_EQ(d.pointer + (0x3040 - d.low), rig.image(0x3040));
    // A store through the grant is what a transaction through the interconnect then reads.
    d.pointer[0x3048 - d.low] = 0xC3;
    std::vector<uint8_t> line(kLine, 0);
    ASSERT_EQ(caching_test::transfer(rig.masters[1], ACE::ReadOnce, 0x3040, line.data(), false).raw(),
              pv::Tx_Result(pv::Tx_Result::OK).raw());
    EXPECT_EQ(line[8], 0xC3);
    EXPECT_EQ(line[9], 0x5A);
    // A read probe is granted as well.
    EXPECT_NE(rig.probe(0x3000, true).pointer, nullptr);
}

TEST(InterconnectDirectGrants, ACacheTakingALineRevokesThePageForGood)
{
    const ACE::ace_operation_t taking[] = {ACE::ReadShared, ACE::ReadClean, ACE::ReadUnique, ACE::ReadNotSharedDirty};
    for (ACE::ace_operation_t op : taking) {
        SCOPED_TRACE(ACE::operationName(op));
        Rig rig;
        ASSERT_NE(rig.probe(0x2000).pointer, nullptr);
        ASSERT_NE(rig.probe(0x5000).pointer, nullptr);
        std::vector<uint8_t> line(kLine, 0);
        ASSERT_EQ(caching_test::transfer(rig.masters[3], op, 0x2080, line.data(), false).raw(),
                  pv::Tx_Result(pv::Tx_Result::OK).raw());
        // The holder was told before the cache could write the line back behind its pointer.
        EXPECT_TRUE(rig.seen.covered(0x2000));
        EXPECT_TRUE(rig.seen.covered(0x2FFF));
        EXPECT_FALSE(rig.seen.covered(0x5000));
        EXPECT_EQ(rig.probe(0x2000).pointer, nullptr);
        EXPECT_EQ(rig.probe(0x2FC0, true).pointer, nullptr);
        // Whatever that cache's port touches later may be cached there too.
        ASSERT_EQ(caching_test::transfer(rig.masters[3], ACE::ReadOnce, 0x6000, line.data(), false).raw(),
                  pv::Tx_Result(pv::Tx_Result::OK).raw());
        EXPECT_EQ(rig.probe(0x6000).pointer, nullptr);
        // Other pages keep their grants and get new ones.
        EXPECT_NE(rig.probe(0x5000).pointer, nullptr);
        EXPECT_NE(rig.probe(0x7000).pointer, nullptr);
    }
}

// A master asking for a whole block gets what the interconnect grants a page at a time, and a
// cache taking a line takes it back as it takes back a page's.
TEST(InterconnectDirectGrants, AWholeBlockAskedForIsGrantedAsAPageAndACacheTakingALineRevokesIt)
{
    Rig rig;
    pv::MemoryAttributes a;
    a.flags = kShareableWriteBack;
    pv::access_head_t head;
    pv::DMIDescriptor d;
    ASSERT_TRUE(rig.masters[0].generator->acquireBlockDMI(false, &a, &head, 0x2040, &d));
    EXPECT_EQ(d.rights, 3u);
    EXPECT_LE(d.low, 0x2000u);
    EXPECT_EQ(d.high, 0x2FFFu);
    std::vector<uint8_t> line(kLine, 0);
    ASSERT_EQ(caching_test::transfer(rig.masters[3], ACE::ReadShared, 0x2080, line.data(), false).raw(),
              pv::Tx_Result(pv::Tx_Result::OK).raw());
    EXPECT_TRUE(rig.seen.covered(0x2000));
    EXPECT_TRUE(rig.seen.covered(0x2FFF));
    EXPECT_FALSE(rig.masters[0].generator->acquireBlockDMI(false, &a, &head, 0x2040, &d));
}

TEST(InterconnectDirectGrants, AWriteThroughTheInterconnectRevokesAndTheGrantComesBackAfter)
{
    const ACE::ace_operation_t writes[] = {ACE::WriteUnique, ACE::WriteNoSnoop, ACE::Default};
    for (ACE::ace_operation_t op : writes) {
        SCOPED_TRACE(ACE::operationName(op));
        Rig rig;
        ASSERT_NE(rig.probe(0x4000).pointer, nullptr);
        ASSERT_EQ(rig.write_line(1, op, 0x4100, 0x77).raw(), pv::Tx_Result(pv::Tx_Result::OK).raw());
        EXPECT_TRUE(rig.seen.covered(0x4100));
        EXPECT_EQ(rig.image(0x4100)[0], 0x77);
        // A writer that takes no lines leaves the page uncached: granted again.
        const pv::DMIDescriptor again = rig.probe(0x4000);
        ASSERT_NE(again.pointer, nullptr);
        EXPECT_EQ(again.pointer[0x4100 - again.low], 0x77);
    }
}

TEST(InterconnectDirectGrants, TheMemoryTakingItsGrantBackReachesTheHolder)
{
    Rig rig;
    ASSERT_NE(rig.probe(0x1000).pointer, nullptr);
    ASSERT_NE(rig.probe(0x3000).pointer, nullptr);
    rig.memoryControl.setAccess(0x1000, 0x1FFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    EXPECT_TRUE(rig.seen.covered(0x1000));
    EXPECT_TRUE(rig.seen.covered(0x1FFF));
    EXPECT_EQ(rig.probe(0x1000).pointer, nullptr);
}

namespace {

struct Listener
{
    static void callback(void*, const Xolt::v1::EventClass*, const uint8_t*) {}
    void listen(mn::EventSourceBase& source)
    {
        eventClass = source.CreateEventClass((1ull << source.GetNumFields()) - 1);
        eventClass->RegisterCallback(callback, this);
    }
    void stop() { eventClass->UnregisterCallback(callback, this); }
    Xolt::v1::EventClass* eventClass = nullptr;
};

} // namespace

TEST(InterconnectDirectGrants, NoGrantWhileTheLineSourcesAreListenedTo)
{
    Rig rig;
    ASSERT_NE(rig.probe(0x3000).pointer, nullptr);
    Listener reads;
    reads.listen(rig.ic->trace_sources().entry_after_read);
    // Listening starts: the holder loses its grant, and every access must pass the engine.
    EXPECT_TRUE(rig.seen.covered(0x3000));
    EXPECT_EQ(rig.probe(0x3000).pointer, nullptr);
    Listener writes;
    writes.listen(rig.ic->trace_sources().entry_after_write);
    reads.stop();
    EXPECT_EQ(rig.probe(0x3000).pointer, nullptr);
    writes.stop();
    EXPECT_NE(rig.probe(0x3000).pointer, nullptr);
}

// A cache that filled lines while the state was not modelled did so past the engine, unseen: once
// modelling is switched on, no page is granted, since any may be held above.
TEST(InterconnectDirectGrants, LinesTakenPastAnUnmodelledEngineKeepEveryPageFromBeingGranted)
{
    Rig rig(false);
    // Unmodelled, the line goes past the engine into the cache, which then dirties it.
    std::vector<uint8_t> line(kLine, 0);
    ASSERT_EQ(caching_test::transfer(rig.masters[3], ACE::ReadShared, 0x2080, line.data(), false).raw(),
              pv::Tx_Result(pv::Tx_Result::OK).raw());
    EXPECT_EQ(rig.ic->engine().stats().read_shared, 0u);
    rig.caches[0].lines[0x2080].state = caching_test::UD;
    rig.caches[0].lines[0x2080].bytes.fill(0xDD);
    ASSERT_TRUE(rig.ic->setCacheStateModelled(true));
    EXPECT_EQ(rig.probe(0x2000).pointer, nullptr);
    EXPECT_EQ(rig.probe(0x5000).pointer, nullptr);
    // The dirty line is what a read through the interconnect sees.
    ASSERT_EQ(caching_test::transfer(rig.masters[1], ACE::ReadOnce, 0x2080, line.data(), false).raw(),
              pv::Tx_Result(pv::Tx_Result::OK).raw());
    EXPECT_EQ(line[0], 0xDD);
}
