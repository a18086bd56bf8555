// The address space controller with its four filter units in front of real memory: a table of
// region settings, security and master IDs against the expected allow or refuse, what a refusal
// records and raises, the revocation of cached decisions by register writes and resets, the
// register file's access rules, reset corrections, the NSAID table and the register events.
#include "device_test_support.h"

#include "bus/slave/bus_slave.h"
#include "debug/vantor/vantor_event_emitter.h"
#include "framework/registry/ca_vantor_interface.h"
#include "framework/component/simulation_context.h"
#include "peripherals/security/address_space_controller.h"
#include "peripherals/security/address_space_controller_debug.h"
#include "tests/vantor/vantor_json_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <cstring>
#include <map>
#include <memory>

namespace {

using namespace devicetest;

// Drives the controller as a platform would: masters send accesses through its four filter units
// to real memory, and a separate master reads and writes its registers. Rig wires this up, and
// regionSettings supplies the region layout that many of the tests share. A typical test fills
// memory behind a filter, sends an access with chosen security and master ID, then checks the
// data, the fail registers, the interrupt and the log. Since refusals stay recorded until cleared
// or reset, tables of cases build a fresh Rig per row where the records matter. The last test
// drives a single filter unit with answers of its own.
const uint32_t BUILD_CONFIG = 0x000, ACTION = 0x004, GATE_KEEPER = 0x008, SPECULATION_CTRL = 0x00C,
               INT_STATUS = 0x010, INT_CLEAR = 0x014;
// Each filter has a block of four fail registers, 0x10 bytes apart. Filter 3's FAIL_ID is at 0x2C
// + 0x30 = 0x5C, so 0x60 is the first offset past the blocks, which the access-rule test reads as
// invalid.
uint32_t FAIL_ADDRESS_LOW(int n) { return 0x20 + 0x10 * n; }
uint32_t FAIL_ADDRESS_HIGH(int n) { return 0x24 + 0x10 * n; }
uint32_t FAIL_CONTROL(int n) { return 0x28 + 0x10 * n; }
uint32_t FAIL_ID(int n) { return 0x2C + 0x10 * n; }
// Region blocks are 0x20 bytes apart. ID_ACCESS of region 8, the last, is at 0x100 + 0x100 + 0x14
// = 0x214, and 0x220 is already outside the regions.
uint32_t REGION(int r, uint32_t field) { return 0x100 + 0x20 * r + field; }
const uint32_t BASE_LOW = 0x00, BASE_HIGH = 0x04, TOP_LOW = 0x08, TOP_HIGH = 0x0C, ATTRIBUTES = 0x10,
               ID_ACCESS = 0x14;
// Differs from the 0 that a refused read returns and from the values the tests write, so the data
// alone tells whether an access reached the memory.
const uint32_t kMarker = 0xA5A5A5A5u;

// Attributes of a test access. The defaults describe a secure, unprivileged access by master ID 0;
// the ID is later turned into an NSAID by the controller's mapping.
pv::MemoryAttributes attrs(bool nonSecure, uint32_t masterId = 0, bool privileged = false)
{
    pv::MemoryAttributes a;
    if (nonSecure)
        a.flags |= pv::MemoryAttributes::kNonSecure;
    if (privileged)
        a.flags |= pv::MemoryAttributes::kPrivileged;
    a.masterId = masterId;
    return a;
}

// The controller, a master on its register port, one memory behind each filter unit with a
// master in front of it, and a probe on the interrupt.
struct Rig
{
    // Declared first because log and apb are constructed from it, and members are initialised in
    // the order of their declaration.
    Gatek_4 gatek;
    MessageLog log;
    BusMaster apb;
    std::unique_ptr<pv::BusSlave> ram[4];
    std::unique_ptr<BusMaster> master[4];
    SignalProbe irq;

    // Tests that build several controllers pass different names. With connectIrq false the
    // interrupt port stays open, for the test of a refusal without a listener.
    explicit Rig(mn::Params params = mn::Params(), const std::string& name = "top:gatek", bool connectIrq = true)
        : gatek(name, context(), params), log(gatek), apb(gatek.apbslave_s, name + "_apb")
    {
        // Each filter gets a memory of its own, so data that arrives behind the wrong filter
        // cannot be mistaken for a correct result.
        for (int n = 0; n < 4; ++n) {
            ram[n].reset(pv::BusSlave::create(name + "_ram" + std::to_string(n), context(), 0, 3));
            ram[n]->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
            gatek.filter_pvbus_m[n].connect(&ram[n]->pvbus_s);
            master[n].reset(new BusMaster(gatek.filter_pvbus_s[n], name + "_m" + std::to_string(n)));
        }
        if (connectIrq)
            gatek.gatekint.connect(&irq.port);
        // As the platform starts: init, then the reset at the start of the simulation, which
        // hands the filter units their configuration after their own init cleared it.
        gatek.controlPort().init();
        gatek.controlPort().reset(0);
    }
    uint32_t reg(uint32_t offset) { return apb.read32(offset); }
    void set(uint32_t offset, uint32_t value) { apb.write32(offset, value); }
    // What the memory behind filter n holds, read past the filter.
    uint32_t memory(int n, uint64_t address)
    {
        // Builds the word with the lowest address as the lowest byte: 78 56 34 12 in memory gives
        // 0x12345678. Going to the storage directly makes no bus access, so it causes no check and
        // no fail record.
        uint32_t v = 0;
        const uint8_t* p = ram[n]->getReadStorage(address, nullptr);
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(p[i]) << (8 * i);
        return v;
    }
    void fill(int n, uint64_t address, uint32_t v)
    {
        // The reverse of memory(), with the same byte order, so a word stored here comes back
        // unchanged from there.
        uint8_t* p = ram[n]->getWriteStorage(address, nullptr);
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// Regions: 1 covers 0x10000-0x1FFFF for filter 0 (secure read and write; NSAID 0 reads, NSAID 1
// writes); 2 covers 0x18000-0x2FFFF for filter 1 (secure read; NSAID 0 writes); 3 covers
// 0x1F000-0x1FFFF for filter 0 too (overlapping region 1); 4 has its top below its base;
// region 0 allows secure writes and NSAID 1 reads. Master IDs 0-15 use NSAID 0, 16-31 NSAID 1,
// 32-47 NSAID 2; 48-63 are not in the table.
mn::Params regionSettings(uint32_t action)
{
    // In the attributes, bit 31 allows secure writes, bit 30 secure reads, and the low four bits
    // enable the filters. ID_ACCESS has a read bit per NSAID in its low half and a write bit in
    // its high half: 0x00020001 lets NSAID 0 read and NSAID 1 write. The id_mapping keys go up by
    // 4 for every 16 master IDs, so IDs 16 to 31 use key 4.
    return {{"rst_gate_keeper", "0xF"},
            {"rst_action", std::to_string(action)},
            {"id_mapping", "0:0,4:1,8:2"},
            {"rst_region_attributes_0", "0x8000000F"},
            {"rst_region_id_access_0", "0x00000002"},
            {"rst_region_base_low_1", "0x10000"},
            {"rst_region_top_low_1", "0x1FFFF"},
            {"rst_region_attributes_1", "0xC0000001"},
            {"rst_region_id_access_1", "0x00020001"},
            {"rst_region_base_low_2", "0x18000"},
            {"rst_region_top_low_2", "0x2FFFF"},
            {"rst_region_attributes_2", "0x40000002"},
            {"rst_region_id_access_2", "0x00010000"},
            {"rst_region_base_low_3", "0x1F000"},
            {"rst_region_top_low_3", "0x1FFFF"},
            {"rst_region_attributes_3", "0xC0000001"},
            {"rst_region_base_low_4", "0x50000"},
            {"rst_region_top_low_4", "0x40FFF"},
            {"rst_region_attributes_4", "0xC0000004"}};
}

// Runs each row against a new controller with action 0, where a refusal is silent on the bus: the
// result is OK either way, and the data and the status registers show the decision.
TEST(AddressSpaceController, RegionSecurityAndMasterIdDecideEachAccess)
{
    struct Case
    {
        const char* what;
        int filter;
        uint64_t address;
        bool write, nonSecure;
        uint32_t masterId;
        bool allowed;
        // Set when the address lies in two regions enabled for the same filter. The access is then
        // refused even though each region alone would allow it.
        bool overlap;
    } cases[] = {
        {"secure read in region 1", 0, 0x10004, false, false, 0, true, false},
        {"a secure write outside every region: region 0 allows it", 0, 0x1C, true, false, 0, true, false},
        {"secure write at 0x10000", 0, 0x10000, true, false, 0, true, false},
        {"NSAID 0 read in region 1", 0, 0x10000, false, true, 7, true, false},
        {"NSAID 0 write in region 1", 0, 0x10000, true, true, 7, false, false},
        {"NSAID 1 write in region 1", 0, 0x10000, true, true, 16, true, false},
        {"filter 1 is not enabled in region 1: region 0 refuses a secure read", 1, 0x10000, false, false, 0, false,
         false},
        {"filter 1, region 0 allows a secure write", 1, 0x10000, true, false, 0, true, false},
        {"filter 1 secure read in region 2", 1, 0x20000, false, false, 0, true, false},
        {"filter 1 secure write in region 2", 1, 0x20000, true, false, 0, false, false},
        {"filter 1 NSAID 0 write in region 2", 1, 0x18000, true, true, 0, true, false},
        {"filter 0 inside regions 1 and 3: refused as an overlap", 0, 0x1F000, false, false, 0, false, true},
        {"region 0 lets NSAID 1 read", 2, 0x90000, false, true, 31, true, false},
        {"region 0 refuses NSAID 2", 2, 0x90000, false, true, 32, false, false},
        {"an unmapped master ID uses NSAID 0", 2, 0x90000, false, true, 48, false, false},
        {"master IDs of 64 and more use NSAID 0", 3, 0x90000, true, true, 0x12345, false, false},
        {"a region whose top is below its base never matches", 2, 0x50000, false, false, 0, false, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        const bool allowed = c.allowed;
        SCOPED_TRACE(c.what);
        // A new controller per row keeps the fail record of one case from hiding the next, as a
        // second refusal does not replace the first record. The counter gives each a distinct
        // name.
        Rig r(regionSettings(0), "top:gatek" + std::to_string(i++));
        r.fill(c.filter, c.address & ~3ull, kMarker);
        const pv::MemoryAttributes a = attrs(c.nonSecure, c.masterId);
        uint64_t v = 0;
        if (c.write) {
            EXPECT_EQ(r.master[c.filter]->write(c.address & ~3ull, 4, 0x12345678, a), pv::Tx_Result::OK);
            // A refused write also answers OK, so the memory must still hold the marker to prove
            // that the write was dropped.
            EXPECT_EQ(r.memory(c.filter, c.address & ~3ull), allowed ? 0x12345678u : kMarker);
        } else {
            EXPECT_EQ(r.master[c.filter]->read(c.address & ~3ull, 4, v, a), pv::Tx_Result::OK);
            EXPECT_EQ(v, allowed ? kMarker : 0u);
        }
        const uint32_t status = r.reg(INT_STATUS);
        EXPECT_EQ(status & (1u << c.filter), allowed ? 0u : 1u << c.filter);
        // The low bits of INT_STATUS mark a refusal per filter and bits 16 and up an overlap. The
        // overlap case on filter 0 therefore sets both bit 0 and bit 16.
        EXPECT_EQ(status & (1u << (16 + c.filter)), c.overlap ? 1u << (16 + c.filter) : 0u);
        if (!allowed) {
            // The record holds the base of the 4 KB page and not the exact address of the access.
            EXPECT_EQ(r.reg(FAIL_ADDRESS_LOW(c.filter)), static_cast<uint32_t>(c.address & ~0xFFFull));
            EXPECT_EQ(r.reg(FAIL_ADDRESS_HIGH(c.filter)), 0u);
            // Bit 21 marks a non-secure access and bit 24 a write, so the refused non-secure write
            // by master 7 gives 0x01200000.
            EXPECT_EQ(r.reg(FAIL_CONTROL(c.filter)), (c.nonSecure ? 1u << 21 : 0u) | (c.write ? 1u << 24 : 0u));
            // The full master ID is recorded, not the NSAID it was mapped to: 0x12345 comes back
            // whole although it was checked as NSAID 0.
            EXPECT_EQ(r.reg(FAIL_ID(c.filter)), c.masterId);
        }
        // The other filters saw nothing.
        for (int n = 0; n < 4; ++n)
            if (n != c.filter) {
                EXPECT_EQ(r.reg(FAIL_ADDRESS_LOW(n)) | r.reg(FAIL_ID(n)), 0u);
            }
        // Master ID 48 looks up key 12, which id_mapping does not list. It falls back to NSAID 0
        // with one warning, and no other row may produce that message.
        EXPECT_EQ(r.log.count("unmapped \"Bus Master ID\"(12)"), c.masterId == 48 ? 1u : 0u);
    }
}

// Bit 0 of the action selects an abort instead of OK, and bit 1 raises the interrupt. The four
// rows cover all combinations of the two.
TEST(AddressSpaceController, TheActionChoosesTheResponseAndTheInterrupt)
{
    struct Case
    {
        uint32_t action;
        pv::Tx_Result result;
        bool raised;
    } cases[] = {{0, pv::Tx_Result::OK, false},
                 {1, pv::Tx_Result::ABORT, false},
                 {2, pv::Tx_Result::OK, true},
                 {3, pv::Tx_Result::ABORT, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        Rig r(regionSettings(c.action), "top:act" + std::to_string(c.action));
        r.fill(0, 0x3000, kMarker);
        // Starts at a value other than 0, so a read that left it untouched would not look like the
        // zero expected from a refused read.
        uint64_t v = 7;
        // 0x3004 is in none of the configured regions, so region 0 decides. It allows secure
        // writes but no secure reads, and the read is refused.
        EXPECT_EQ(r.master[0]->read(0x3004, 4, v, attrs(false, 0, true)), c.result);
        if (c.result == pv::Tx_Result::OK) {
            EXPECT_EQ(v, 0u);
        }
        EXPECT_EQ(r.master[0]->write(0x3000, 4, 1, attrs(true, 0)), c.result);
        EXPECT_EQ(r.memory(0, 0x3000), kMarker);
        EXPECT_EQ(r.irq.asserted(), c.raised);
        // The first refusal is recorded (page base, privileged read); the second, on another
        // page, only sets the overrun bit.
        EXPECT_EQ(r.reg(FAIL_ADDRESS_LOW(0)), 0x3000u);
        // Bit 20 stands for the privileged read. Bits 21 and 24 of the non-secure write that
        // followed are absent, so the second refusal did not replace the record.
        EXPECT_EQ(r.reg(FAIL_CONTROL(0)), 1u << 20);
        // Bit 0 is the refusal on filter 0 and bit 8 its overrun. The overrun bits start at bit 8
        // as the overlap bits start at bit 16.
        EXPECT_EQ(r.reg(INT_STATUS), 0x101u);
        // INT_CLEAR clears the filter's three bits and lowers the interrupt.
        r.set(INT_CLEAR, 1);
        EXPECT_EQ(r.reg(INT_STATUS), 0u);
        EXPECT_FALSE(r.irq.asserted());
        // The action reached the filter unit through the reset in Rig's constructor, as no
        // register was written for it.
        EXPECT_EQ(r.gatek.filter(0).action(), c.action);
    }
}

TEST(AddressSpaceController, RegisterWritesAndResetsTakeBackCachedDecisions)
{
    mn::Params p = regionSettings(0);
    p["diagnostics"] = "3"; // every check is traced, so a check that was not made shows
    Rig r(p);
    r.fill(0, 0x10000, kMarker);
    r.fill(0, 0x90000, kMarker);
    uint64_t v = 0;
    // Counts the traced checks of filter 0. An access that leaves the number unchanged was
    // answered from a decision made earlier.
    auto checks = [&]() { return r.log.count("::checkPermission(filter:0"); };
    ASSERT_EQ(r.master[0]->read(0x10000, 4, v, attrs(false)), pv::Tx_Result::OK);
    EXPECT_EQ(v, kMarker);
    EXPECT_EQ(checks(), 1u);
    EXPECT_TRUE(r.log.contains("top.gatek::checkPermission(filter:0, page_base:0x10000, read,  secure:true, Master ID "
                               "0 mapped to NSAID 0) -> true\n"));
    // The decision is kept: a second access to the page does not ask again.
    ASSERT_EQ(r.master[0]->read(0x10004, 4, v, attrs(false)), pv::Tx_Result::OK);
    EXPECT_EQ(checks(), 1u);
    // A cached allow becomes a refusal once a register write changes the region.
    r.set(REGION(1, ATTRIBUTES), 0x00000001);
    // The new value clears both secure permission bits but keeps filter 0 enabled, so region 1
    // still matches and now refuses. Had the cached allow stayed in force, the marker would come
    // back and the count would remain 1.
    ASSERT_EQ(r.master[0]->read(0x10000, 4, v, attrs(false)), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(checks(), 2u);
    EXPECT_TRUE(r.log.contains("top.gatek::checkPermission(filter:0, page_base:0x10000, read,  secure:true, Master ID "
                               "0 mapped to NSAID 0) -> false: ACTION 0x0, not raising interrupt\n"));

    // NSAID 2 may read region 0 once a register says so; the reset brings the parameters' value
    // back, and with it a refusal of the decision cached before.
    const pv::MemoryAttributes nsaid2 = attrs(true, 32);
    // Master ID 32 maps to NSAID 2, while region 0 starts with ID_ACCESS 0x2, a read bit for NSAID
    // 1 alone.
    ASSERT_EQ(r.master[0]->read(0x90000, 4, v, nsaid2), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0u);
    r.set(REGION(0, ID_ACCESS), 0x00000004);
    // The opposite direction to region 1 above: bit 2 now allows the read, so the refusal just
    // made must not be kept.
    ASSERT_EQ(r.master[0]->read(0x90000, 4, v, nsaid2), pv::Tx_Result::OK);
    EXPECT_EQ(v, kMarker);
    // The reset has to take back the allow as well as restore the register. The register is
    // checked first, then the same access again.
    r.gatek.controlPort().reset(0);
    EXPECT_EQ(r.reg(REGION(0, ID_ACCESS)), 2u);
    ASSERT_EQ(r.master[0]->read(0x90000, 4, v, nsaid2), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0u) << "a decision taken before the reset outlived it";
}

// Checks the values after reset with default parameters, then how inconsistent parameters are
// corrected and reported, and last what a reset clears.
TEST(AddressSpaceController, ResetValuesAndTheirCorrections)
{
    {
        Rig r;
        // The low byte is the number of regions less one (8 gives 9), the next the address width
        // less one (0x3F gives 64), and the top byte the number of filters less one (3 gives 4).
        // The three getters below confirm this.
        EXPECT_EQ(r.reg(BUILD_CONFIG), 0x03003F08u);
        EXPECT_EQ(r.gatek.filterCount(), 4u);
        EXPECT_EQ(r.gatek.regionCount(), 9u);
        EXPECT_EQ(r.gatek.addressWidth(), 64u);
        EXPECT_EQ(r.reg(ACTION) | r.reg(GATE_KEEPER) | r.reg(SPECULATION_CTRL) | r.reg(INT_STATUS), 0u);
        // Region 0 spans the whole address range and is enabled for all four filters, but by
        // default it has no permission bit set.
        EXPECT_EQ(r.reg(REGION(0, TOP_LOW)), 0xFFFFFFFFu);
        EXPECT_EQ(r.reg(REGION(0, ATTRIBUTES)), 0xFu);
        // Reads the six registers of each of regions 1 to 8, offsets 0x00 to 0x14 of each block.
        for (int reg = 1; reg < 9; ++reg)
            for (uint32_t f = 0; f < 0x18; f += 4)
                EXPECT_EQ(r.reg(REGION(reg, f)), 0u);
        const uint32_t ids[12] = {0x04, 0, 0, 0, 0x60, 0xB4, 0x1B, 0, 0x0D, 0xF0, 0x05, 0xB1};
        // The twelve identification words fill 0xFD0 to 0xFFC, the end of the 4 KB register page.
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(r.reg(0xFD0 + 4 * k), ids[k]);
        EXPECT_TRUE(r.log.all().empty());
        // Every filter is closed: accesses are ignored without a check.
        uint64_t v = 5;
        // GATE_KEEPER is 0 here. A closed filter returns 0 like a refusal does, but no bit appears
        // in INT_STATUS.
        EXPECT_EQ(r.master[0]->read(0, 4, v, attrs(false)), pv::Tx_Result::OK);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(r.reg(INT_STATUS), 0u);
    }
    // Each row gives parameters, the registers expected after correction, and the warnings of one
    // reset. A wrong region or filter count is replaced by a valid one with a warning. GATE_KEEPER
    // is cut to the configured filters without one: with a single filter 0xF becomes 1, and the
    // high half repeats the open filters, giving 0x00010001. Region 0 must be enabled for all
    // configured filters, so with two of them 0xC0000001 becomes 0xC0000003.
    struct Case
    {
        mn::Params params;
        uint32_t buildConfig, gateKeeper, region0Attributes;
        std::vector<std::string> warnings;
    } cases[] = {
        {{{"rst_build_config", "0x03003F07"}},
         0x03003F08,
         0,
         0xF,
         {"top.g1 has been configured with an invalid number (8) of regions; using 9\n",
          "top.g1: configuration adjusted. New GATE_KEEPER REGISTER 0x0, new BUILD CONFIG REGISTER 3003f08\n4 "
          "filters, 9 regions, address width 64\n"}},
        {{{"rst_build_config", "0x02003F08"}, {"rst_gate_keeper", "0x5"}},
         0x03003F08,
         0x00050005,
         0xF,
         {"top.g2 has been configured with an invalid number (3) of filters: using 4\n",
          "top.g2: configuration adjusted. New GATE_KEEPER REGISTER 0x50005, new BUILD CONFIG REGISTER 3003f08\n4 "
          "filters, 9 regions, address width 64\n"}},
        {{{"rst_build_config", "0x00003F08"}, {"rst_gate_keeper", "0xF"}}, 0x00003F08, 0x00010001, 0xF, {}},
        {{{"rst_gate_keeper", "0x00030000"}}, 0x03003F08, 0, 0xF, {}},
        {{{"rst_build_config", "0x01003F08"}, {"rst_region_attributes_0", "0xC0000001"}},
         0x01003F08,
         0,
         0xC0000003,
         {"top.g5: filter enable value requested for region 0 is 0x1\n but region 0 must be enabled for all filters "
          "by default according to the specification\n so setting REGION_ATTRIBUTES_0 to 0xc0000003\n"}},
    };
    // Starts at 1 because the warning texts in the table contain the names g1, g2 and g5; moving a
    // row means changing its texts.
    int i = 1;
    for (const Case& c : cases) {
        const std::string name = "top:g" + std::to_string(i++);
        Rig r(c.params, name);
        EXPECT_EQ(r.reg(BUILD_CONFIG), c.buildConfig) << name;
        EXPECT_EQ(r.reg(GATE_KEEPER), c.gateKeeper) << name;
        EXPECT_EQ(r.reg(REGION(0, ATTRIBUTES)), c.region0Attributes) << name;
        // Each reset repeats its warnings (init ran one, the start reset the other).
        std::vector<std::string> twice = c.warnings;
        twice.insert(twice.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(r.log.texts(Warning), twice) << name;
    }
    // A reset clears what refusals recorded, and keeps a parameter's low 12 bits of a base.
    mn::Params p = regionSettings(2);
    p["rst_region_base_low_5"] = "0x1234";
    Rig r(p, "top:g9");
    // A bus write to a base register clears the low 12 bits, as the access-rule test shows. The
    // parameter's value goes in unmasked.
    EXPECT_EQ(r.reg(REGION(5, BASE_LOW)), 0x1234u);
    uint64_t v = 0;
    // Master ID 40 maps to NSAID 2, which region 0 does not let read. With action 2 the refusal on
    // filter 2 sets bit 2 of INT_STATUS and raises the interrupt.
    r.master[2]->read(0x70000, 4, v, attrs(true, 40));
    EXPECT_EQ(r.reg(INT_STATUS), 4u);
    EXPECT_EQ(r.reg(FAIL_ADDRESS_LOW(2)), 0x70000u);
    EXPECT_TRUE(r.irq.asserted());
    r.gatek.controlPort().reset(0);
    EXPECT_EQ(r.reg(INT_STATUS), 0u);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(r.reg(FAIL_ADDRESS_LOW(n)) | r.reg(FAIL_ADDRESS_HIGH(n)) | r.reg(FAIL_CONTROL(n)) | r.reg(FAIL_ID(n)),
                  0u);
    // The reset signal resets on the asserted state only.
    r.set(ACTION, 3);
    SignalProbe line;
    line.port.connect(&r.gatek.gatek_reset);
    // Releasing the signal must leave the 3 written above in place.
    line.port.setValue(mn::Signal::Clear);
    EXPECT_EQ(r.reg(ACTION), 3u);
    // Asserting it brings ACTION back to the parameter's 2, which differs from the written 3 and
    // so proves that the reset ran.
    line.port.setValue(mn::Signal::Set);
    EXPECT_EQ(r.reg(ACTION), 2u);
}

// Covers which bits of each register can be stored, which writes are refused with which warning,
// and which widths and alignments the register port accepts.
TEST(AddressSpaceController, RegisterFileAccessRules)
{
    Rig r(mn::Params{{"diagnostics", "1"}});
    r.log.clear(); // the resets' reports
    // Bases lose their low 12 bits and tops get them set, so a region consists of whole 4 KB
    // pages: writing 0 to TOP_LOW reads back 0xFFF. ATTRIBUTES keeps the two secure bits and the
    // four filter bits, and for region 0 the filter bits stay set even when 0 is written. ACTION
    // and SPECULATION_CTRL keep two bits, so 0x12 becomes 2 and 0xFF becomes 3.
    struct Write
    {
        uint32_t offset, value, readBack;
    } writes[] = {
        {REGION(1, BASE_LOW), 0x12345678, 0x12345000},  {REGION(1, TOP_LOW), 0, 0x00000FFF},
        {REGION(1, BASE_HIGH), 0xFFFF, 0xFFFF},         {REGION(1, TOP_HIGH), 0x1, 0x1},
        {REGION(1, ATTRIBUTES), 0xFFFFFFFF, 0xC000000F}, {REGION(8, ID_ACCESS), 0xDEADBEEF, 0xDEADBEEF},
        {REGION(0, ATTRIBUTES), 0, 0xF},                 {GATE_KEEPER, 5, 0x00050005},
        {ACTION, 0x12, 2},                               {SPECULATION_CTRL, 0xFF, 3},
        {REGION(0, ID_ACCESS), 7, 7},
    };
    for (const Write& w : writes) {
        r.set(w.offset, w.value);
        EXPECT_EQ(r.reg(w.offset), w.readBack) << std::hex << w.offset;
    }
    // SPECULATION_CTRL now holds 3, which turns speculation off. The getters ask the filter units
    // themselves, showing that a register write is passed on to them.
    EXPECT_FALSE(r.gatek.filter(0).readSpeculation());
    EXPECT_FALSE(r.gatek.filter(3).writeSpeculation());
    EXPECT_EQ(r.gatek.filter(2).action(), 2u);
    // Masking bits in the writes above is silent. This must be checked before the next write,
    // which does warn.
    EXPECT_TRUE(r.log.all().empty());

    // Here the filter bits of region 0 are not zero, which draws a warning. The secure read bit is
    // stored all the same, and the filter bits remain 0xF.
    r.set(REGION(0, ATTRIBUTES), 0x40000001);
    EXPECT_EQ(r.reg(REGION(0, ATTRIBUTES)), 0x4000000Fu);
    EXPECT_EQ(r.log.texts(Warning), std::vector<std::string>({"top.gatek: attempt to write to bottom bits of "
                                                              "REGION_0_ATTRIBUTE register by writing 0x40000001 to "
                                                              "0x110\n"}));
    struct Refused
    {
        uint32_t offset;
        std::string warning;
    } refused[] = {
        {BUILD_CONFIG, "top.gatek: attempt to write read-only BUILD_CONFIG register\n"},
        {INT_STATUS, "top.gatek: attempt to write read-only INT_STATUS register\n"},
        {FAIL_ID(0), "top.gatek: attempt to write read-only fail status register at 0x2c\n"},
        {REGION(0, BASE_LOW), "top.gatek: attempt to write read-only region 0 register at 0x100\n"},
        {0xFE0, "top.gatek: attempt to write invalid address fe0"},
        {0x220, "top.gatek: attempt to write invalid address 220"},
    };
    std::vector<std::string> expected;
    for (const Refused& f : refused) {
        // The order matters: reading 0x220 logs a warning of its own, so the log is cleared after
        // this read, and it is checked before the offset is read again.
        const uint32_t before = r.reg(f.offset);
        r.log.clear();
        r.set(f.offset, 0xFFFFFFFF);
        EXPECT_EQ(r.log.texts(Warning), std::vector<std::string>({f.warning}));
        EXPECT_EQ(r.reg(f.offset), before);
    }

    // Reads of offsets without a register: a warning, 0, and OK.
    r.log.clear();
    EXPECT_EQ(r.reg(0x060), 0u);
    EXPECT_EQ(r.log.texts(Warning), std::vector<std::string>({"top.gatek: attempt to read from invalid address 0x60\n"}));
    // Widths and alignment.
    uint64_t v = 0;
    // GATE_KEEPER holds 0x00050005 from the table of writes, so the upper half at offset 2 reads
    // 0x05 as a byte and 0x0005 as a halfword.
    EXPECT_EQ(r.apb.read(GATE_KEEPER + 2, 1, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x05u);
    EXPECT_EQ(r.apb.read(GATE_KEEPER + 2, 2, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x0005u);
    // Halfwords need an even offset. Eight-byte accesses are refused, and so are a byte write and
    // a misaligned word write; these report an abort, unlike the bad offsets above, which warn and
    // answer OK.
    EXPECT_EQ(r.apb.read(GATE_KEEPER + 1, 2, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.apb.read(0, 8, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.apb.write(ACTION, 1, 3), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.apb.write(ACTION + 2, 4, 3), pv::Tx_Result::ABORT);
    // Neither aborted write changed the register.
    EXPECT_EQ(r.reg(ACTION), 2u);
    EXPECT_EQ(r.reg(INT_CLEAR), 0u);
}

TEST(AddressSpaceController, RefusalsOverrunsOverlapsAndTheInterruptLine)
{
    // Two refusals with ACTION 2: the first records and raises, the second on another page only
    // sets the overrun bit; an INT_CLEAR naming no filter still lowers the line.
    Rig r(regionSettings(2));
    uint64_t v = 0;
    r.master[1]->read(0x5000, 4, v, attrs(false, 3));
    r.master[1]->read(0x6000, 4, v, attrs(false, 4));
    // Bit 1 is the first refusal on filter 1 and bit 9 its overrun. The fail registers below still
    // describe the access to 0x5000 by master 3.
    EXPECT_EQ(r.reg(INT_STATUS), 0x00000202u);
    EXPECT_EQ(r.reg(FAIL_ADDRESS_LOW(1)), 0x5000u);
    EXPECT_EQ(r.reg(FAIL_ID(1)), 3u);
    EXPECT_TRUE(r.irq.asserted());
    // Writing 0 clears no status bits, yet the line drops. Line and status bits are therefore
    // separate state, and a low line does not mean that nothing is recorded.
    r.set(INT_CLEAR, 0);
    EXPECT_FALSE(r.irq.asserted());
    EXPECT_EQ(r.reg(INT_STATUS), 0x00000202u);
    // An overlap sets its bit; a later refusal is no overrun while the overlap bit is set.
    r.set(INT_CLEAR, 0xF);
    r.master[0]->read(0x1F000, 4, v, attrs(false));
    // 0x2F000 lies in region 2, which is not enabled for filter 0, so region 0 decides and refuses
    // NSAID 0. Bit 8 stays clear because the overlap bit 16 is still set.
    r.master[0]->read(0x2F000, 4, v, attrs(true, 50));
    EXPECT_EQ(r.reg(INT_STATUS), 0x00010001u);
    EXPECT_EQ(r.reg(FAIL_ADDRESS_LOW(0)), 0x1F000u);
    // Without a connected line the refusal is still recorded.
    Rig quiet(regionSettings(3), "top:quiet", false);
    // Action 3 asks for the interrupt as well, with nothing connected to the port.
    quiet.master[0]->read(0x5000, 4, v, attrs(false));
    EXPECT_EQ(quiet.reg(INT_STATUS), 1u);
}

// Labels of master-ID-from-label mode reach past the 16 NSAIDs that REGION_ID_ACCESS has bits
// for; such an access is refused.
TEST(AddressSpaceController, NsaidsBeyondTheAccessBitsAreRefused)
{
    mn::Params p = regionSettings(0);
    p["master_id_from_label"] = "true";
    // All access bits are set, so a refusal below can come from nothing but the size of the NSAID.
    p["rst_region_id_access_0"] = "0xFFFFFFFF";
    Rig r(p);
    // With labels in use there is no id_mapping table; the NSAID is taken from the upper 16 bits
    // of the master ID.
    EXPECT_EQ(r.gatek.mapping(), nullptr);
    r.fill(2, 0x90000, kMarker);
    uint64_t v = 0;
    // 15 is the highest NSAID with a read bit and a write bit, so this access has to pass.
    r.master[2]->read(0x90000, 4, v, attrs(true, 15u << 16));
    EXPECT_EQ(v, kMarker);
    // Values at which a plain shift would go wrong: a read bit for 16 would fall on the write bit
    // of NSAID 0, and a shift by 32 is undefined in C++ for a 32-bit value and on common
    // processors acts as a shift by 0.
    const uint32_t labels[] = {16, 31, 32, 0xFFFF};
    for (uint32_t label : labels) {
        // Drops cached decisions so that each label is checked anew and cannot reuse the answer
        // given to another.
        r.gatek.decisionGroup().revokeAllDecisions();
        r.master[2]->read(0x90000, 4, v, attrs(true, label << 16));
        EXPECT_EQ(v, 0u) << label;
    }
    // The status bit was never cleared in the loop, so the record still belongs to the first
    // refused label, 16.
    EXPECT_EQ(r.reg(FAIL_ID(2)), 16u << 16);
}

// One filter configured: a refusal on a unit beyond it (opened by a GATE_KEEPER write) has no
// fail record; its fail registers read zero.
TEST(AddressSpaceController, FiltersBeyondTheConfiguredCountHaveNoFailRecord)
{
    mn::Params p = regionSettings(0);
    p["rst_build_config"] = "0x00003F08";
    Rig r(p);
    // The parameter asked for all four filters; the reset cut this down to the single configured
    // one.
    EXPECT_EQ(r.reg(GATE_KEEPER), 0x00010001u);
    // A register write is not cut down in the same way: it opens filter 3, and the next read
    // through it is really checked.
    r.set(GATE_KEEPER, 0xF);
    uint64_t v = 0;
    r.master[3]->read(0xA0000, 4, v, attrs(false, 9));
    // The refusal on filter 3 still sets bit 3 of INT_STATUS, although its fail registers stay
    // zero. Filter 0, within the configured count, gets a full record below.
    EXPECT_EQ(r.reg(INT_STATUS), 8u);
    EXPECT_EQ(r.reg(FAIL_ADDRESS_LOW(3)) | r.reg(FAIL_ID(3)), 0u);
    r.master[0]->read(0xA0000, 4, v, attrs(false, 9));
    EXPECT_EQ(r.reg(FAIL_ADDRESS_LOW(0)), 0xA0000u);
    EXPECT_EQ(r.reg(FAIL_ID(0)), 9u);
}

// Tests the id_mapping parser without a controller, then the warnings it sends through an owner,
// and finally the printed table.
TEST(AddressSpaceController, MasterIdMappingTexts)
{
    // The rules the rows fix: a repeated key takes the last value, a lone number maps to itself,
    // blanks and signs are accepted, and one trailing comma is ignored. An empty entry in the
    // middle, hexadecimal, a missing side, a third number and anything beyond 32 bits are
    // malformed. A malformed entry is left out and the rest of the text still counts.
    struct Case
    {
        std::string text;
        std::map<int32_t, int32_t> table;
        std::vector<std::string> malformed;
    } cases[] = {
        {"0:0,1:0,2:0,3:0,4:0,5:0,6:0,7:0,8:0,9:0,10:0,11:0,12:0,13:0,14:0,15:0",
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0},
          {13, 0}, {14, 0}, {15, 0}},
         {}},
        {"3:1,3:2", {{3, 2}}, {}},
        {"0:5,", {{0, 5}}, {}},
        {"7", {{7, 7}}, {}},
        {" 2 : 4 ", {{2, 4}}, {}},
        {"-1:3,+2:1", {{-1, 3}, {2, 1}}, {}},
        {"", {}, {}},
        {"0x10:1,1:2:3,:4,5:,a:1,1:2", {{1, 2}}, {"0x10:1", "1:2:3", ":4", "5:", "a:1"}},
        {"1:2,,3:4", {{1, 2}, {3, 4}}, {""}},
        {"4294967296:1,2:99999999999", {}, {"4294967296:1", "2:99999999999"}},
    };
    for (const Case& c : cases) {
        // No owner is given, so the rejected entries are taken from parseIdMapping, which returns
        // them along with the table.
        GatekMasterIdMapping m("top.g", nullptr);
        m.parse(c.text);
        EXPECT_EQ(m.table(), c.table) << c.text;
        EXPECT_EQ(parseIdMapping(c.text).malformed, c.malformed) << c.text;
    }
    // Reports go through the owner: malformed entries when parsed, unmapped IDs at each lookup.
    mn::Component owner("top:owner", context());
    MessageLog log(owner);
    GatekMasterIdMapping m("top.owner", &owner);
    m.parse("0:1,x:2");
    EXPECT_EQ(m.lookup(0), 1);
    // The default is NSAID 0 itself and not the entry for master ID 0, which is 1 here. The second
    // lookup shows that the warning is repeated for each one.
    EXPECT_EQ(m.lookup(4), 0);
    EXPECT_EQ(m.lookup(4), 0);
    const std::string unmapped = "top.owner: unmapped \"Bus Master ID\"(4) found, please check the id_mapping "
                                 "parameter.\n Meanwhile, using default ID '0'\n";
    EXPECT_EQ(log.texts(Warning), std::vector<std::string>({"top.owner: ignoring id_mapping entry \"x:2\": an entry is "
                                                            "a master ID and an NSAID in decimal, separated by ':'\n",
                                                            unmapped, unmapped}));
    GatekMasterIdMapping d("top.g", nullptr);
    // The entry for -1 is written last but printed first, because the table is ordered by signed
    // key while the text shows the key as unsigned hexadecimal.
    d.parse("0:0,1:0,2:0,3:0,4:0,5:0,6:0,7:0,8:0,9:0,10:0,11:0,12:0,13:0,14:0,15:0,-1:255");
    std::string expected = "INFO: top.g mapping of MasterID to NSAID\n\tMasterID\tNSAID\n\t0xffffffff\t0xff\n";
    for (int i = 0; i < 16; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "\t0x%x\t0x0\n", i);
        expected += line;
    }
    EXPECT_EQ(d.tableText(), expected);
}

// The events a client's streams receive for bus accesses, and the debug paths that raise none.
TEST(AddressSpaceController, RegistersOnBothDebugInterfacesAndTheirEvents)
{
    using namespace vantor::r0main;
    Rig r(mn::Params{{"diagnostics", "1"}});
    Gatek_4Zumo& z = *r.gatek.zumo();
    // The 88 are 6 control registers, 4 filters with 4 fail registers, 9 regions with 6 registers
    // and 12 identification words: 6 + 16 + 54 + 12.
    ASSERT_EQ(z.getNumRegisters(), 88u);
    EXPECT_EQ(z.registerName(0), "BUILD_CONFIG");
    EXPECT_EQ(z.registerName(87), "ID3");

    VantorInterface* transport = mn::getVantorInterface(context()->getGlobalInterface());
    ASSERT_NE(transport, nullptr);
    VantorInstance client(transport, "component.gatek_client");
    // Receives the events of both streams and flattens each into one line of name=value pairs, so
    // that a test can compare a whole event with a string.
    struct Sink
    {
        std::vector<std::string> events;
        void callback(VantorReceivedRequest& req)
        {
            VantorValueMap fields;
            req.getArg(VantorU64JsonKey("fields"), fields);
            std::string line;
            for (const auto& f : fields)
                line += f.first + "=" + f.second.toString() + " ";
            events.push_back(line);
            // The streams are created with syncEc true, so the sender expects an answer. The
            // checks below rely on this too, as they count events directly after the bus access.
            req.respondVoid();
        }
    } sink;
    client.decoder().registerFunction(&sink, "sink_event", &Sink::callback, "{}");
    Gatek_4Vantor& v = *r.gatek.vantor();
    const uint64_t instId = v.adapter().instance().getInstanceId();
    // Register updates and register reads come from separate event sources, so the client needs a
    // stream for each.
    VantorRegisterEventEmitterBase* emitters[] = {&v.updateEmitter(), &v.readEmitter()};
    for (VantorRegisterEventEmitterBase* e : emitters) {
        VantorCallContext ctx;
        ASSERT_EQ(vantortest::callJson(client, ctx, instId, "eventStream_create",
                                       "{\"evSrcId\": " + std::to_string(e->eventSourceId) + ", \"ecInstId\": " +
                                           std::to_string(client.getInstanceId()) +
                                           ", \"ecFunc\": \"sink_event\", \"syncEc\": true}"),
                  E_ok);
    }
    bool found = false;
    const std::string id = toHexString(v.resourceId(ACTION, found));
    ASSERT_TRUE(found);
    // NEW_VALUE is the data written, not the value stored.
    r.set(ACTION, 0x12);
    EXPECT_EQ(r.reg(ACTION), 2u);
    // One event is for the write and one for the read in the line above. Reading a register
    // through the bus always adds an event here, which matters for the counts that follow.
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0], "DEBUG=false NEW_VALUE=0x12 OLD_VALUE=0x0 REGISTER=" + id + " ");
    EXPECT_EQ(sink.events[1], "DEBUG=false REGISTER=" + id + " VALUE=0x2 ");
    // A refused write raises no event.
    r.set(BUILD_CONFIG, 1);
    EXPECT_EQ(sink.events.size(), 2u);

    // Debug interface accesses raise no events; a refused write still warns.
    sink.events.clear();
    uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    r.log.clear();
    // The hook returns 0 although the register is read-only; the refusal shows in the log alone.
    ASSERT_EQ(z.writeRegisterHook(REGION(0, BASE_LOW), bytes, false), 0u);
    EXPECT_EQ(r.log.texts(Warning),
              std::vector<std::string>({"top.gatek: attempt to write read-only region 0 register at 0x100\n"}));
    ASSERT_EQ(z.readRegisterHook(ACTION, bytes, false), 0u);
    EXPECT_EQ(bytes[0], 2u);
    bool regionFound = false;
    const uint64_t gateKeeper = v.resourceId(GATE_KEEPER, regionFound);
    VantorCallContext w;
    // Writes GATE_KEEPER through the client's debug interface. The register applies its usual
    // rule, so 3 is stored as 0x00030003.
    ASSERT_EQ(vantortest::callJson(client, w, instId, "resource_write",
                                   "{\"rscIds\": [" + std::to_string(gateKeeper) + "], \"data\": [3]}"),
              E_ok);
    // Has to come before the next line, whose bus read raises an event itself.
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(r.reg(GATE_KEEPER), 0x00030003u);
    EXPECT_EQ(sink.events.size(), 1u); // the bus read just made
    // A debug access on the bus raises its event with DEBUG true.
    pv::MemoryAttributes debug;
    debug.flags |= pv::MemoryAttributes::kDebug;
    // Kept apart from the debug interfaces above: this access goes over the register port with the
    // debug flag set, so it does raise an event. The old value 2 is what the first write stored.
    EXPECT_EQ(r.apb.write(ACTION, 4, 1, debug), pv::Tx_Result::OK);
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[1], "DEBUG=true NEW_VALUE=0x1 OLD_VALUE=0x2 REGISTER=" + id + " ");
}

// Exercises the filter unit without the controller, so the routing can be checked for combinations
// of answers and actions that the controller tests do not reach.
TEST(FilterUnit, ProtocolAnswersDecideTheRoute)
{
    // A unit alone, whose protocol answers come from the test.
    struct Decider
    {
        // Stands in for the controller. The unit keeps a pointer to it, so it is declared before
        // the unit and outlives it.
        bool enabled = true, secureSlave = false, permit = false, abort = false;
        bool isEnabled() { return enabled; }
        bool isSecureSlave() { return secureSlave; }
        bool check(const pv::MemoryAttributes*, uint64_t pageBase, bool, pv::RemapRequest&, bool& a)
        {
            lastPage = pageBase;
            // The abort answer travels through the reference argument, separately from the
            // returned permission, so both can be set independently.
            a = abort;
            return permit;
        }
        uint64_t lastPage = 0;
    } d;
    WLFilterUnit unit("top:unit", context());
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top:unit_ram", context(), 0, 3));
    ram->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    unit.pvbus_m.connect(&ram->pvbus_s);
    BusMaster m(unit.pvbus_s, "unit_m");
    // init is called without a reset and no configuration is handed over, which is why the action
    // still reads kNoAction below.
    unit.controlPort().init();
    unit.control.isEnabled.bindBehaviour<&Decider::isEnabled>(&d);
    // isEnabled alone, answering true: every access passes unchanged.
    uint64_t v = 0;
    EXPECT_EQ(m.write(0x10, 4, 0x77, attrs(true)), pv::Tx_Result::OK);
    EXPECT_EQ(m.read(0x10, 4, v, attrs(true)), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x77u);
    EXPECT_EQ(unit.action(), WLFilter::kNoAction);

    // The address 0x12345 is deliberately not page-aligned, so that the page base given to the
    // check, 0x12000, can be told from the raw address.
    struct Request : pv::RemapRequest
    {
        Request(pv::MemoryAttributes* a, bool read) : pv::RemapRequest(a, 0x12345, 0, read) {}
        void* getTransaction() override { return nullptr; }
        void completeTransaction(const pv::Tx_Result&) override {}
    };
    unit.control.checkPermission.bindBehaviour<&Decider::check>(&d);
    // A disabled unit ignores the access whatever the permission says. When permission is denied,
    // a configured action decides: 0 and 2 lead to the dummy device, 1 and 3 abort, and the
    // check's own abort answer has no effect. Without a configured action that answer chooses
    // between abort and ignore.
    struct Case
    {
        bool enabled, permit, abort;
        uint32_t action;
        uint32_t route;
    } cases[] = {
        {false, true, false, 0, pv::PVBUSMAPPER_IGNORE},
        {true, true, false, 0, WLFilterUnit::ToSlave},
        {true, false, false, 0, WLFilterUnit::ToDummy},
        {true, false, false, 2, WLFilterUnit::ToDummy},
        {true, false, false, 1, pv::PVBUSMAPPER_ABORT},
        {true, false, false, 3, pv::PVBUSMAPPER_ABORT},
        {true, false, true, 2, WLFilterUnit::ToDummy},
        {true, false, false, WLFilter::kNoAction, pv::PVBUSMAPPER_IGNORE},
        {true, false, true, WLFilter::kNoAction, pv::PVBUSMAPPER_ABORT},
    };
    for (const Case& c : cases) {
        d.enabled = c.enabled;
        d.permit = c.permit;
        d.abort = c.abort;
        unit.control.setConfig(true, false, c.action);
        pv::MemoryAttributes a = attrs(true);
        Request request(&a, true);
        EXPECT_EQ(unit.route(request), c.route) << c.enabled << c.permit << c.abort << " " << c.action;
        // An ordinary check must leave the security of the access unchanged, whichever route was
        // taken.
        EXPECT_EQ(a.flags & pv::MemoryAttributes::kNonSecure, pv::MemoryAttributes::kNonSecure);
    }
    EXPECT_EQ(d.lastPage, 0x12000u);
    // A secure-only slave behind the unit: made secure and passed without a check.
    unit.control.isSecureSlave.bindBehaviour<&Decider::isSecureSlave>(&d);
    d.enabled = true;
    d.secureSlave = true;
    // Permission is denied on purpose: reaching the slave then proves that the check was not
    // consulted.
    d.permit = false;
    pv::MemoryAttributes a = attrs(true);
    Request request(&a, false);
    EXPECT_EQ(unit.route(request), uint32_t(WLFilterUnit::ToSlave));
    EXPECT_EQ(a.flags & pv::MemoryAttributes::kNonSecure, 0u);
    // init throws away the configuration given to the unit, which is why Rig performs a reset
    // after init to hand it over again.
    unit.controlPort().init();
    EXPECT_EQ(unit.action(), WLFilter::kNoAction);
    EXPECT_FALSE(unit.readSpeculation());

    // The dummy device: zeros whatever the width, writes dropped.
    WLDummyDevice dummy("top:dummy", context());
    BusMaster dm(dummy.pvbus_s, "dummy_m");
    // Preset to a value other than 0, so the zero has to come from the dummy device.
    uint64_t w = 9;
    EXPECT_EQ(dm.read(0x8, 8, w), pv::Tx_Result::OK);
    EXPECT_EQ(w, 0u);
    w = 9;
    EXPECT_EQ(dm.read(0x10, 16, w), pv::Tx_Result::OK);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(dm.write(0x10, 4, 1), pv::Tx_Result::OK);
}

} // namespace
