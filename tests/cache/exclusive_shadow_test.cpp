// The interconnect's global monitor for the accesses it routes without modelling its state:
// exclusive pairs through the real bus fabric (masters on upstream ports 0-4, a memory below),
// judged as a global monitor judges them with each of its five settings; the CleanInvalid snoops
// sent to the masters that issued exclusive reads when a reservation opens; the reservations a
// reset and a far atomic open; and the configuration report to the fast-RAM store.
#include "bus/fastram/fastram_store.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/engine/exclusive_shadow.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "framework/params/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using pv::MemoryAttributes;
using pv::Tx_Result;

class Memory
{
public:
    Memory() : bytes(0x10000, 0)
    {
        port.read.bindBehaviour(this, &Memory::read);
        port.write.bindBehaviour(this, &Memory::write);
        port.debugRead.bindBehaviour(this, &Memory::read);
        port.debugWrite.bindBehaviour(this, &Memory::write);
    }
    Tx_Result read(pv::ReadTransaction tx) { return serve(tx.address, tx.access, tx.attributes, false); }
    Tx_Result write(pv::WriteTransaction tx) { return serve(tx.address, tx.access, tx.attributes, true); }
    Tx_Result serve(uint64_t address, pv::bus_access_t* access, const MemoryAttributes* a, bool isWrite)
    {
        const uint64_t width = access->beatBytes();
        if (a != nullptr && a->isExclusive())
            ++(isWrite ? exclusiveBelow : exclusiveReadsBelow);
        if (address + width > bytes.size())
            return Tx_Result::ABORT;
        if (isWrite)
            std::memcpy(&bytes[address], access->data, width);
        else
            std::memcpy(access->data, &bytes[address], width);
        return Tx_Result::OK;
    }
    pv::Device port;
    std::vector<uint8_t> bytes;
    int exclusiveBelow = 0; // exclusive stores that reached the memory still marked exclusive
    int exclusiveReadsBelow = 0;
};

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// The coherent masters of ports 3 and 4 record every snoop they are sent.
struct SnoopLog : pv::pvbusmaster_t::device_if
{
    struct Snoop
    {
        int32_t master;
        ACE::ace_operation_t operation;
        uint64_t first, last;
        uint8_t domain;
    };
    void aceSnoopRequest(int32_t m, ACE::SnoopRequest* s) override
    {
        snoops.push_back({m, s->operation, s->first, s->last, s->domain});
    }
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest*) override {}
    std::vector<Snoop> snoops;
};

struct Composite
{
    explicit Composite(const char* modelled, std::vector<std::pair<const char*, const char*>> extra = {})
    {
        mn::Params params;
        mn::ParameterValue(params, "cache_line_length_in_bytes").assign(std::string("64"));
        mn::ParameterValue(params, "cache_state_modelled").assign(std::string(modelled));
        for (const auto& e : extra)
            mn::ParameterValue(params, e.first).assign(std::string(e.second));
        mn::ComponentFactory* factory = LatticeInterconnect_GetFactory();
        ic.reset(static_cast<LatticeInterconnect::Cache*>(factory->instantiate("top.ic", nullptr, params)));
        factory->release();
        slave.reset(new pv::BusSlave("top.mem", nullptr, 0, 6, 0, 0));
        slave->findPort("device")->connect(&memory.port);
        slaveControl.connect(slave->findPort("control"));
        slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
        ic->findPortIndexed("downstream", 0)->connect(slave->findPort("pvbus_s"));
        for (int32_t i = 0; i < 5; ++i) {
            masters[i].initDefault(i, "m", &owner, i >= 3 ? &snoopLog : nullptr);
            masters[i].connect(ic->findPortIndexed("upstream", i));
        }
        reset.connect(ic->findPort("reset_in"));
        ic->run_simulation_reset(0);
    }

    Tx_Result access(uint32_t m, bool write, uint64_t address, uint64_t value, uint32_t width, bool exclusive,
                     uint32_t shareability = 0)
    {
        MemoryAttributes a;
        // Inner and outer write-back, the master's own id.
        a.flags = 0xFF | (shareability << 8) | MemoryAttributes::kNonSecure |
                  (exclusive ? MemoryAttributes::kExclusive : 0u);
        a.masterId = 0x40 + m;
        pv::access_head_t head;
        pv::transaction_context_t context;
        uint8_t response = 0;
        uint8_t data[8];
        std::memcpy(data, &value, 8);
        context.data = data;
        context.beats = 1;
        context.response = &response;
        context.log2BeatSize = __builtin_ctz(width);
        return write ? masters[m].write(&a, &head, address, context) : masters[m].read(&a, &head, address, &context);
    }
    uint64_t word(uint64_t address)
    {
        uint64_t v;
        std::memcpy(&v, &memory.bytes[address], 8);
        return v;
    }

    Owner owner;
    SnoopLog snoopLog;
    std::unique_ptr<LatticeInterconnect::Cache> ic;
    Memory memory;
    std::unique_ptr<pv::BusSlave> slave;
    pv::BusSlaveControl slaveControl;
    pv::pvbusmaster_t masters[5];
    mn::Signal reset;
};

constexpr Tx_Result::Value OK = Tx_Result::OK, FAIL = Tx_Result::EXCLUSIVEABORT;

// One step of a sequence: master, load or store, exclusive, address, width, and the result wanted.
struct Step
{
    uint32_t master;
    bool store;
    bool exclusive;
    uint64_t address;
    uint32_t width;
    Tx_Result::Value result;
    uint32_t shareability = 0;
};

TEST(ExclusiveShadow, ExclusivePairsAreJudgedAsAGlobalMonitorWithEachSetting)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, const char*>> settings;
        std::vector<Step> steps;
        int below = 0; // exclusive stores that go on below still marked exclusive
    };
    const Case cases[] = {
        {"a pair succeeds once",
         {},
         {{0, false, true, 0x100, 8, OK}, {0, true, true, 0x100, 8, OK}, {0, true, true, 0x100, 8, FAIL}}},
        {"without a load the store fails", {}, {{0, true, true, 0x100, 8, FAIL}}},
        {"success keeps the reservation when told to",
         {{"exclusive_monitor_clear_on_stex_success", "0"}},
         {{0, false, true, 0x100, 8, OK}, {0, true, true, 0x100, 8, OK}, {0, true, true, 0x100, 8, OK}}},
        {"another granule fails and opens the reservation",
         {},
         {{0, false, true, 0x100, 8, OK}, {0, true, true, 0x200, 8, FAIL}, {0, true, true, 0x100, 8, FAIL}}},
        {"a mismatch keeps the reservation when told to",
         {{"exclusive_monitor_clear_on_stex_address_mismatch", "0"}},
         {{0, false, true, 0x100, 8, OK}, {0, true, true, 0x200, 8, FAIL}, {0, true, true, 0x100, 8, OK}}},
        {"the 64-byte line is the granule",
         {},
         {{0, false, true, 0x100, 8, OK}, {0, true, true, 0x138, 8, OK}}},
        {"a plain store of the same master leaves the reservation",
         {},
         {{0, false, true, 0x100, 8, OK}, {0, true, false, 0x108, 8, OK}, {0, true, true, 0x100, 8, OK}}},
        {"a plain store of the same master opens it when told to",
         {{"exclusive_monitor_clear_on_store_from_same_master", "1"}},
         {{0, false, true, 0x100, 8, OK}, {0, true, false, 0x108, 8, OK}, {0, true, true, 0x100, 8, FAIL}}},
        {"a plain store of another master opens it",
         {},
         {{0, false, true, 0x100, 8, OK}, {1, true, false, 0x108, 8, OK}, {0, true, true, 0x100, 8, FAIL}}},
        {"another master's success opens it",
         {},
         {{0, false, true, 0x100, 8, OK},
          {1, false, true, 0x100, 8, OK},
          {1, true, true, 0x100, 8, OK},
          {0, true, true, 0x100, 8, FAIL}}},
        {"widths differ: still a pair", {}, {{0, false, true, 0x100, 4, OK}, {0, true, true, 0x100, 8, OK}}},
        {"widths differ: no pair when widths must match",
         {{"exclusive_monitor_match_access_width", "1"}},
         {{0, false, true, 0x100, 4, OK}, {0, true, true, 0x100, 8, FAIL}}},
        // A shareable pair from a master that takes snoops is the monitor's too; a non-shareable one
        // is left to the monitors below.
        {"shareable pair of a coherent master",
         {},
         {{3, false, true, 0x100, 8, OK, 2}, {3, true, true, 0x100, 8, OK, 2}, {3, true, true, 0x100, 8, FAIL, 2}}},
        {"non-shareable pair of a coherent master",
         {},
         {{3, false, true, 0x100, 8, OK}, {3, true, true, 0x100, 8, OK}, {3, true, true, 0x100, 8, OK}},
         2},
    };
    for (const Case& c : cases) {
        Composite k("0", c.settings);
        uint64_t value = 0x1111;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const uint64_t before = k.word(s.address);
            ++value;
            const Tx_Result r = k.access(s.master, s.store, s.address, value, s.width, s.exclusive, s.shareability);
            EXPECT_EQ(r.raw(), uint32_t(s.result)) << c.what << ", step " << i;
            if (s.store) {
                // A failed exclusive store writes nothing; a passed one writes its bytes.
                const uint64_t mask = s.width == 8 ? ~0ull : (1ull << (8 * s.width)) - 1;
                const uint64_t expected = s.result == OK ? (before & ~mask) | (value & mask) : before;
                EXPECT_EQ(k.word(s.address), expected) << c.what << ", step " << i;
            }
        }
        // An exclusive store the monitor here judged goes on below as a plain one.
        EXPECT_EQ(k.memory.exclusiveBelow, c.below) << c.what;
    }
}

TEST(ExclusiveShadow, ResetsAndFarAtomicsOpenReservationsAndModellingLeavesThemAlone)
{
    {
        // Entering reset with the state not modelled opens every reservation.
        Composite k("0");
        ASSERT_EQ(k.access(0, false, 0x100, 0, 8, true).raw(), uint32_t(OK));
        k.reset.setValue(mn::Signal::Set);
        k.reset.setValue(mn::Signal::Clear);
        k.ic->revoke_all_routing_decisions();
        EXPECT_EQ(k.access(0, true, 0x100, 5, 8, true).raw(), uint32_t(FAIL));
        EXPECT_EQ(k.word(0x100), 0u);
    }
    {
        // Another master's far atomic over the granule opens the reservation.
        Composite k("0");
        ASSERT_EQ(k.access(0, false, 0x100, 0, 8, true).raw(), uint32_t(OK));
        pv::ExclusiveMonitor::MasterRecord other{0x41, 1};
        k.ic->exclusive_shadow().clearMonitorsForFarAtomic(other, 0x108, 8);
        EXPECT_EQ(k.access(0, true, 0x100, 5, 8, true).raw(), uint32_t(FAIL));
        // Its own master's opens it as well, by default.
        ASSERT_EQ(k.access(0, false, 0x100, 0, 8, true).raw(), uint32_t(OK));
        k.ic->exclusive_shadow().clearMonitorsForFarAtomic({0x40, 1}, 0x100, 4);
        EXPECT_EQ(k.access(0, true, 0x100, 5, 8, true).raw(), uint32_t(FAIL));
    }
    {
        // Modelled, the shadow sees nothing: no reservation is made.
        Composite k("1");
        k.access(0, false, 0x100, 0, 8, true);
        EXPECT_EQ(k.ic->exclusive_shadow().usedCount(), 0u);
    }
}

TEST(ExclusiveShadow, AnOpenedReservationSnoopsTheExclusiveReadersLowerPortFirst)
{
    Composite k("0");
    // Masters 4 and 3 (both take snoops) read exclusively: shareable, so the monitor sees them.
    ASSERT_EQ(k.access(4, false, 0x1C0, 0, 8, true, 2).raw(), uint32_t(OK));
    ASSERT_EQ(k.access(3, false, 0x100, 0, 8, true, 2).raw(), uint32_t(OK));
    EXPECT_TRUE(k.snoopLog.snoops.empty());
    // Master 0's plain store opens master 3's reservation: both readers are snooped over the line.
    ASSERT_EQ(k.access(0, true, 0x110, 9, 8, false).raw(), uint32_t(OK));
    ASSERT_EQ(k.snoopLog.snoops.size(), 2u);
    const uint64_t ns = 1ull << 63; // address-space code 1 (non-secure) in the range's top bits
    for (size_t i = 0; i < 2; ++i) {
        const SnoopLog::Snoop& s = k.snoopLog.snoops[i];
        EXPECT_EQ(s.master, int32_t(3 + i));
        EXPECT_EQ(s.operation, ACE::CleanInvalid);
        EXPECT_EQ(s.first, ns | 0x100);
        EXPECT_EQ(s.last, ns | 0x13F);
        EXPECT_EQ(s.domain, 3u);
    }
    // A snoop from below reaches the exclusive readers too, unchanged.
    ACE::SnoopRequest below;
    below.operation = ACE::ReadUnique;
    below.first = ns | 0x1C0;
    below.last = ns | 0x1FF;
    k.snoopLog.snoops.clear();
    static_cast<pv::Bus*>(k.slave->findPort("pvbus_s"))->aceSnoopRequest(&below);
    ASSERT_EQ(k.snoopLog.snoops.size(), 2u);
    EXPECT_EQ(k.snoopLog.snoops[0].operation, ACE::ReadUnique);
    EXPECT_EQ(k.snoopLog.snoops[1].master, 4);
    // Switching modelling on forgets the readers: a reservation opening snoops nobody.
    ASSERT_TRUE(k.ic->setCacheStateModelled(true));
    k.snoopLog.snoops.clear();
    k.ic->exclusive_shadow().resetAllMonitors();
    EXPECT_TRUE(k.snoopLog.snoops.empty());
}

TEST(ExclusiveShadow, ConfigurationReportsMergeIntoTheFastRamStore)
{
    auto config = [](uint32_t line, bool storeSame) {
        cache::exclusive_shadow_settings_t s;
        s.clear_on_store_from_same_master = storeSame;
        cache::CacheModellingOffExclusiveMonitor m(nullptr, 48, line, s);
        return m.config();
    };
    FastRAM::BusMaster store{FastRAM::BusMaster::Unconfigured{}};
    std::ostringstream out;
    store.out = &out;
    // A 64-byte line with the defaults is what the store assumes: nothing changes, nothing said.
    EXPECT_FALSE(cache::register_runtime_monitor_configuration(store, config(64, false)));
    EXPECT_TRUE(store.globalMonitor.unconfigured);
    EXPECT_EQ(out.str(), "");
    // A shorter line keeps the larger granule.
    EXPECT_FALSE(cache::register_runtime_monitor_configuration(store, config(32, false)));
    // Clearing on stores of the same master changes the record; with the trace on, it is shown.
    store.trace = true;
    EXPECT_TRUE(cache::register_runtime_monitor_configuration(store, config(64, true)));
    EXPECT_FALSE(store.globalMonitor.unconfigured);
    EXPECT_TRUE(store.globalMonitor.config.clear_on_store_from_same_master);
    EXPECT_EQ(store.globalMonitor.config.number_of_monitors, 16u);
    EXPECT_EQ(out.str().rfind("FastRAM: Runtime GlobalMonitor configuration...\n", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("FastRAM:   GlobalMonitor.clear_on_store_from_same_master"), std::string::npos);
    // A 128-byte line after that conflicts: warned even with the trace off.
    store.trace = false;
    out.str("");
    EXPECT_TRUE(cache::register_runtime_monitor_configuration(store, config(128, true)));
    EXPECT_EQ(out.str(), "FastRAM: WARNING - Conflicting global monitor configurations\n");
    EXPECT_EQ(store.globalMonitor.config.log2_granule_size, 7u);
    EXPECT_EQ(store.globalMonitor.config.address_mask, ~uint64_t(127));
    // With the trace on, the kept and the merged records follow the warning.
    store.trace = true;
    out.str("");
    EXPECT_TRUE(cache::register_runtime_monitor_configuration(store, config(256, true)));
    EXPECT_NE(out.str().find("FastRAM: WARNING - Ignored => log2_granule_size"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("FastRAM: WARNING - Active => log2_granule_size"), std::string::npos) << out.str();
    // A configuration file that fixed the monitor: reports change nothing.
    store.keepDefaultMonitor = true;
    out.str("");
    EXPECT_FALSE(cache::register_runtime_monitor_configuration(store, config(1024, false)));
    EXPECT_EQ(store.globalMonitor.config.log2_granule_size, 8u);
    EXPECT_EQ(out.str(), "");
    // The granule of a line that is not a power of two is the largest one below it; none for 0.
    EXPECT_EQ(config(96, false).log2_granule_size, 6u);
    EXPECT_EQ(config(0, false).address_mask, 0u);
}

} // namespace

namespace {

// The tracker form: a shareable exclusive load goes below still exclusive, and the reservation is
// kept here once it completed there; snoops from below clear the reservations they hit.
TEST(ExclusiveShadow, TheTrackerKeepsTheReservationsOfLoadsThatCompletedBelow)
{
    Composite k("0", {{"enable_global_monitor_registers_and_tracker", "1"}});
    const cache::stats_t& stats = k.ic->engine().stats();
    // A load that fails below leaves nothing.
    EXPECT_EQ(k.access(3, false, 0x20000, 0, 8, true, 2).raw(), uint32_t(Tx_Result::ABORT));
    EXPECT_EQ(stats.shadow_reservations_made, 0u);
    // A shareable pair: the load made the reservation, the store is judged against it.
    ASSERT_EQ(k.access(3, false, 0x100, 0, 4, true, 2).raw(), uint32_t(OK));
    EXPECT_EQ(stats.shadow_reservations_made, 1u);
    EXPECT_EQ(k.memory.exclusiveReadsBelow, 2) << "the shareable loads went below exclusive";
    // Widths need not match in this form, whatever the setting says.
    EXPECT_EQ(k.access(3, true, 0x100, 7, 8, true, 2).raw(), uint32_t(OK));
    EXPECT_EQ(k.word(0x100), 7u);
    EXPECT_EQ(k.access(3, true, 0x100, 8, 8, true, 2).raw(), uint32_t(FAIL));
    EXPECT_EQ(k.word(0x100), 7u);
    // No reader is recorded for snoops: a snoop from below reaches nobody above.
    ASSERT_EQ(k.access(3, false, 0x200, 0, 8, true, 2).raw(), uint32_t(OK));
    const uint32_t cleared = stats.shadow_reservations_cleared;
    const uint64_t ns = 1ull << 63;
    ACE::SnoopRequest other;
    other.operation = ACE::CleanInvalid;
    other.first = 0x200; // secure: another address space
    other.last = 0x23F;
    static_cast<pv::Bus*>(k.slave->findPort("pvbus_s"))->aceSnoopRequest(&other);
    EXPECT_EQ(stats.shadow_reservations_cleared, cleared);
    ACE::SnoopRequest part;
    part.operation = ACE::CleanInvalid;
    part.first = ns | 0x220;
    part.last = ns | 0x227;
    static_cast<pv::Bus*>(k.slave->findPort("pvbus_s"))->aceSnoopRequest(&part);
    EXPECT_EQ(stats.shadow_reservations_cleared, cleared + 1);
    EXPECT_TRUE(k.snoopLog.snoops.empty());
    EXPECT_EQ(k.access(3, true, 0x200, 9, 8, true, 2).raw(), uint32_t(FAIL));
    // A non-shareable exclusive pair is the plain monitor's work, as in the other form.
    const int readsBelow = k.memory.exclusiveReadsBelow;
    ASSERT_EQ(k.access(0, false, 0x300, 0, 8, true).raw(), uint32_t(OK));
    EXPECT_EQ(k.access(0, true, 0x300, 5, 8, true).raw(), uint32_t(OK));
    EXPECT_EQ(k.memory.exclusiveReadsBelow, readsBelow);
    EXPECT_EQ(k.memory.exclusiveBelow, 0);
}

} // namespace

namespace {

// The masters' channels outlive the interconnect here: the tracker leaves their paths before it
// goes, so tearing the masters down afterwards touches nothing freed (ASan watches).
TEST(ExclusiveShadow, TheTrackerLeavesTheChannelsItJoinedBeforeItGoes)
{
    Composite k("0", {{"enable_global_monitor_registers_and_tracker", "1"}});
    ASSERT_EQ(k.access(3, false, 0x100, 0, 8, true, 2).raw(), uint32_t(OK));
    ASSERT_EQ(k.access(4, false, 0x140, 0, 8, true, 2).raw(), uint32_t(OK));
    k.ic.reset();
}

} // namespace
