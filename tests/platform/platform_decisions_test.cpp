// The peripheral composite's routing decisions as tables of cases: the entry's security map with
// its secure-memory, RME and secure-only settings, the LCD masters' window; and the limiters of
// a composed peripheral composite at their limit and one page beyond, through the real fabric.
#include "bus/master/bus_master.h"
#include "bus/master/transaction_generator.h"
#include "bus/master/transaction_master_control.h"
#include "bus/memory_attributes.h"
#include "bus/remap_request.h"
#include "gen/platform/components.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

const uint32_t kAbort = pv::PVBUSMAPPER_ABORT;
const uint32_t NS = pv::MemoryAttributes::kNonSecure;
const uint32_t ROOT = pv::MemoryAttributes::kAddressSpaceBit1;                                 // 2
const uint32_t REALM = pv::MemoryAttributes::kAddressSpaceBit1 | pv::MemoryAttributes::kNonSecure; // 3
const uint32_t DEBUG = pv::MemoryAttributes::kDebug;

struct Case
{
    const char* what;
    uint64_t address;
    uint32_t flags;
    uint32_t output;
};

void check(SecurityMap map, const Case* cases, size_t n, const char* setting)
{
    for (size_t i = 0; i < n; ++i) {
        bool report = false;
        map.firstAccessSeen = true;
        EXPECT_EQ(map.decide(cases[i].address, cases[i].flags, report), cases[i].output)
            << setting << ": " << cases[i].what;
    }
}

TEST(PlatformDecisions, SecurityMapWithSecureMemory)
{
    SecurityMap map;
    map.secureMemory = true;
    const Case cases[] = {
        {"secure read of secure DRAM window", 0x06001000, 0, 0},
        {"non-secure read of secure DRAM window", 0x06001000, NS, kAbort},
        {"non-secure below the secure SRAM end", 0x0403F000, NS, kAbort},
        {"non-secure at the secure SRAM end", 0x04040000, NS, 0},
        {"DRAM, secure, through the controller", 0x80000000, 0, 1},
        {"DRAM, non-secure, through the controller", 0xFFFFF000, NS, 1},
        {"DRAM, realm: not through the controller", 0x80000000, REALM, 0},
        {"non-secure trusted watchdog", 0x2A490000, NS, kAbort},
        {"non-secure key storage", 0x7FE80FFC, NS, kAbort},
        {"non-secure just above the trusted devices", 0x7FE90000, NS, 0},
        {"non-secure flash0 while not secure-only", 0x08000000, NS, 0},
        {"debug access anywhere", 0x06001000, NS | DEBUG, 0},
    };
    check(map, cases, sizeof cases / sizeof cases[0], "secure_memory");
}

TEST(PlatformDecisions, SecurityMapSecureOnlyWindows)
{
    SecurityMap map;
    map.secureMemory = true;
    map.secureOnlyFlags[0] = true; // flash0
    map.secureOnlyFlags[3] = true; // uart1
    const Case cases[] = {
        {"non-secure flash0", 0x0BFFF000, NS, kAbort},
        {"secure flash0", 0x0BFFF000, 0, 0},
        {"non-secure flash1 stays open", 0x0C000000, NS, 0},
        {"non-secure uart1", 0x1C0A0000, NS, kAbort},
        {"non-secure uart0 stays open", 0x1C090000, NS, 0},
        {"root uart1", 0x1C0A0000, ROOT, 0},
    };
    check(map, cases, sizeof cases / sizeof cases[0], "secure_only_flash0, secure_only_uart1");
}

// With RME and no secure memory (the only valid combination of the two).
TEST(PlatformDecisions, SecurityMapWithRme)
{
    SecurityMap map;
    map.hasRme = true;
    const Case cases[] = {
        {"root below the secure SRAM end", 0x00001000, ROOT, 0},
        {"secure below the secure SRAM end", 0x00001000, 0, kAbort},
        {"realm below the secure SRAM end", 0x04000000, REALM, kAbort},
        {"realm DRAM", 0x80000000, REALM, 0},
        {"secure DRAM: not routed to the controller", 0x80000000, 0, 0},
        {"realm trusted RNG", 0x7FE60000, REALM, kAbort},
        {"secure trusted RNG", 0x7FE60000, 0, 0},
    };
    check(map, cases, sizeof cases / sizeof cases[0], "has_rme");
}

TEST(PlatformDecisions, SecurityMapDormantWithoutSecureMemoryOrRme)
{
    SecurityMap map;
    const Case cases[] = {
        {"non-secure secure DRAM window", 0x06001000, NS, 0},
        {"non-secure DRAM", 0x80000000, NS, 0},
        {"realm key storage", 0x7FE80000, REALM, 0},
    };
    check(map, cases, sizeof cases / sizeof cases[0], "neither");
}

// The DRAM message is for the very first access only, and only when that one is to DRAM.
TEST(PlatformDecisions, DramMessageOnlyWhenTheFirstAccessIsToDram)
{
    SecurityMap first;
    first.secureMemory = true;
    bool report = false;
    EXPECT_EQ(first.decide(0x80000000, pv::MemoryAttributes::kInstruction, report), 1u);
    EXPECT_TRUE(report);
    EXPECT_EQ(first.decide(0x80001000, 0, report), 1u);
    EXPECT_FALSE(report);

    SecurityMap later;
    later.secureMemory = true;
    EXPECT_EQ(later.decide(0x00001000, 0, report), 0u);
    EXPECT_FALSE(report);
    EXPECT_EQ(later.decide(0x80000000, 0, report), 1u);
    EXPECT_FALSE(report);
}

TEST(PlatformDecisions, LcdWindow)
{
    SecurityMap map;
    map.secureMemory = true;
    EXPECT_EQ(map.decideLcd(0x80000000), 1u);
    EXPECT_EQ(map.decideLcd(0x18000000), 0u);
    EXPECT_EQ(map.decideLcd(0x19FFF000), 0u);
    EXPECT_EQ(map.decideLcd(0x1A000000), kAbort);
    EXPECT_EQ(map.decideLcd(0x17FFF000), kAbort);
    map.secureMemory = false;
    EXPECT_EQ(map.decideLcd(0x1A000000), 0u);
}

// A peripheral composite on its own, a master at its entry: the DRAM and secure SRAM limiters
// at their limits and one page beyond.
struct Peripherals
{
    explicit Peripherals(const mn::Params& params)
        : master("top.probe", (simtest::setUpKernel(), hob::hob_get_simulation_context()))
    {
        FactoryHold f(BasePlatformPeripherals_GetFactory());
        bp.reset(f->instantiate("bp", hob::hob_get_simulation_context(), params));
        control.connect(bp->findPort("$control"));
        control.init();
        control.reset(0);
        masterControl.connect(master.findPort("control"));
        master.pvbus_m.connect(bp->findPort("pvbus_address_map_s"));
        generator.reset(masterControl.createTransactionGenerator());
    }
    ~Peripherals()
    {
        generator.reset();
        control.terminate();
    }
    bool reaches(uint64_t address)
    {
        uint32_t v = 0x5A5A0000 ^ static_cast<uint32_t>(address >> 12), back = 0;
        return generator->write32(address, &v) && generator->read32(address, &back) && back == v;
    }
    std::unique_ptr<mn::ComponentBase> bp;
    mn::MNControlProtocol control;
    pv::BusMasterImpl master;
    pv::TransactionMasterControl masterControl;
    std::unique_ptr<pv::TransactionGenerator> generator;
};

TEST(PlatformDecisions, LimitersAtTheLimitAndOnePageBeyond)
{
    // 2 GiB of DRAM: the first window ends exactly there; secure memory off so the entry passes
    // everything; the smaller secure SRAM.
    Peripherals p({{"dram_size", "2"}, {"secure_memory", "0"}, {"secure_sram_size", "0"}});
    EXPECT_TRUE(p.reaches(0x80000000 + 0x7FFFF000)) << "last DRAM page";
    EXPECT_TRUE(p.reaches(0x04000000 + 0x3F000)) << "last page of 256 KiB secure SRAM";
    EXPECT_FALSE(p.reaches(0x04000000 + 0x40000)) << "one page beyond the secure SRAM";
    // The second DRAM window continues the device-side space at 2 GiB: beyond the limit.
    EXPECT_FALSE(p.reaches(0x880000000)) << "one page beyond 2 GiB of DRAM";
}

} // namespace
