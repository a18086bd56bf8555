// The interconnect's bookkeeping of the grants it hands up: while an access that changes a page is
// in flight (a write, far atomic or exclusive waiting below), the page's grants are gone and none
// is given; reads and debug accesses leave them; an access over two pages holds both; a cache's
// port that took a line marks every page it touches afterwards.
#include "bus/master/transaction_generator.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/memory_page.h"
#include "cache/engine/direct_grants.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

namespace {

constexpr uint64_t kPage = 0x1000;

// What the memory below grants: all of its 16 pages, read and write.
struct Fixture
{
    Fixture()
        : memory(16 * kPage), slave(new pv::BusSlave("top.above", nullptr, 0x10000, 20)),
          page(slave->getOrCreatePage(0)),
          grants(
              [this](bool, const pv::MemoryAttributes&, uint64_t address, pv::DMIDescriptor& d) {
                  if (address >= memory.size())
                      return false;
                  d.low = 0;
                  d.high = memory.size() - 1;
                  d.pointer = memory.data();
                  d.rights = 3;
                  return true;
              },
              [this](uint32_t port, pv::RevokeTransaction* token, uint64_t first, uint64_t last) {
                  revoked.emplace_back(port, token, first, last);
              })
    {
    }
    // A probe from port 0 with the page in front as its token; true when granted.
    bool probe(uint64_t address, bool write = true)
    {
        pv::bus_access_t access;
        access.operation = ACE::Default;
        access.grantRequested = 1;
        access.beatCount = 0;
        access.page = page;
        const bool granted = grants.serve_probe(0, address, write, access, attributes);
        if (granted) {
            EXPECT_EQ(access.grantFirst, address & ~(kPage - 1));
            EXPECT_EQ(access.grantLast, address | (kPage - 1));
            EXPECT_EQ(write ? access.writeGrant : access.readGrant, memory.data() + access.grantFirst);
        }
        return granted;
    }
    pv::bus_access_t beats(ACE::ace_operation_t op, uint32_t count)
    {
        pv::bus_access_t a;
        a.operation = op;
        a.beatLog2 = 3;
        a.beatCount = count;
        return a;
    }

    std::vector<uint8_t> memory;
    // The slave in front whose page the holder's grant token is.
    std::unique_ptr<pv::BusSlave> slave;
    pv::MemoryPage* page;
    pv::MemoryAttributes attributes;
    std::vector<std::tuple<uint32_t, pv::RevokeTransaction*, uint64_t, uint64_t>> revoked;
    cache::direct_grants_t grants;
};

} // namespace

TEST(DirectGrants, NoGrantWhileAChangeOfThePageIsInFlight)
{
    struct Case
    {
        const char* what;
        bool write;
        uint32_t payloadKind;
        bool exclusive;
    };
    const Case changes[] = {
        {"write", true, 0, false},
        {"far atomic", false, pv::PayloadFarAtomic, false},
        {"exclusive read", false, 0, true},
    };
    for (const Case& c : changes) {
        SCOPED_TRACE(c.what);
        Fixture f;
        ASSERT_TRUE(f.probe(0x3010));
        pv::MemoryAttributes a;
        a.setPayloadKind(c.payloadKind);
        if (c.exclusive)
            a.flags |= pv::MemoryAttributes::kExclusive;
        const pv::bus_access_t access = f.beats(ACE::Default, 1);
        {
            const cache::direct_grants_t::guard_t inFlight = f.grants.before_access(2, 0x3800, c.write, &access, a);
            // Taken back before the change goes below, the whole page from the holder's token.
            ASSERT_EQ(f.revoked.size(), 1u);
            EXPECT_EQ(std::get<0>(f.revoked[0]), 0u);
            EXPECT_EQ(std::get<1>(f.revoked[0]), static_cast<pv::RevokeTransaction*>(f.page));
            EXPECT_EQ(std::get<2>(f.revoked[0]), 0x3000u);
            EXPECT_EQ(std::get<3>(f.revoked[0]), 0x3FFFu);
            EXPECT_FALSE(f.probe(0x3000));
            EXPECT_FALSE(f.probe(0x3FF8, false));
            EXPECT_TRUE(f.probe(0x4000)); // the next page is not changing
        }
        EXPECT_TRUE(f.probe(0x3000));
    }
}

TEST(DirectGrants, ReadsAndDebugAccessesLeaveTheGrants)
{
    Fixture f;
    ASSERT_TRUE(f.probe(0x2000));
    const pv::bus_access_t read = f.beats(ACE::ReadOnce, 8);
    { const auto g = f.grants.before_access(1, 0x2040, false, &read, pv::MemoryAttributes()); }
    pv::MemoryAttributes debug;
    debug.flags |= pv::MemoryAttributes::kDebug;
    const pv::bus_access_t write = f.beats(ACE::DebugWrite, 8);
    { const auto g = f.grants.before_access(1, 0x2040, true, &write, debug); }
    EXPECT_TRUE(f.revoked.empty());
    EXPECT_EQ(f.grants.granted_pages(), 1u);
}

TEST(DirectGrants, AnAccessOverTwoPagesHoldsBoth)
{
    Fixture f;
    ASSERT_TRUE(f.probe(0x5000));
    ASSERT_TRUE(f.probe(0x6000));
    const pv::bus_access_t write = f.beats(ACE::WriteUnique, 4); // 32 bytes from 0x5FF0
    {
        const auto g = f.grants.before_access(1, 0x5FF0, true, &write, pv::MemoryAttributes());
        EXPECT_EQ(f.revoked.size(), 2u);
        EXPECT_FALSE(f.probe(0x5000));
        EXPECT_FALSE(f.probe(0x6000));
        EXPECT_TRUE(f.probe(0x7000));
    }
    EXPECT_TRUE(f.probe(0x5000));
    EXPECT_TRUE(f.probe(0x6000));
}

TEST(DirectGrants, ACachesPortMarksEveryPageItTouchesAndIsRefusedItself)
{
    Fixture f;
    const pv::bus_access_t fill = f.beats(ACE::ReadShared, 8);
    { const auto g = f.grants.before_access(3, 0x1000, false, &fill, pv::MemoryAttributes()); }
    EXPECT_TRUE(f.grants.page_cached_above(0x1000));
    const pv::bus_access_t once = f.beats(ACE::ReadOnce, 8);
    { const auto g = f.grants.before_access(3, 0x8000, false, &once, pv::MemoryAttributes()); }
    EXPECT_TRUE(f.grants.page_cached_above(0x8000));
    EXPECT_FALSE(f.grants.page_cached_above(0x9000));
    EXPECT_FALSE(f.probe(0x1000));
    EXPECT_FALSE(f.probe(0x8000));
    EXPECT_TRUE(f.probe(0x9000));
    // The caching port itself asks in vain: it could hold lines of any page.
    pv::bus_access_t probe;
    probe.grantRequested = 1;
    probe.page = f.page;
    EXPECT_FALSE(f.grants.serve_probe(3, 0x9000, false, probe, pv::MemoryAttributes()));
}

TEST(DirectGrants, WithheldNoGrantIsGivenAndThoseGivenAreTakenBack)
{
    Fixture f;
    ASSERT_TRUE(f.probe(0x2000));
    f.grants.withhold(true);
    EXPECT_EQ(f.revoked.size(), 1u);
    EXPECT_FALSE(f.probe(0x2000));
    f.grants.withhold(true);
    f.grants.withhold(false);
    EXPECT_FALSE(f.probe(0x2000));
    f.grants.withhold(false);
    EXPECT_TRUE(f.probe(0x2000));
}
