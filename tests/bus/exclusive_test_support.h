// Fixtures of the exclusive monitor tests: masters joined by a mapper, an exclusive monitor
// component behind them, and memory behind it, as a platform wires them; helpers issue exclusive
// and ordinary accesses through random-context generators; and the lost-update check.
#pragma once

#include "bus/exclusive/pv_bus_exclusive_monitor.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/mapper_control.h"
#include "bus/master/channel_handler.h"
#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"
#include "endpoint_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace exclusive_test {

// Builds a small bus on which several masters reach one memory through a shared exclusive monitor,
// and drives it with single-beat accesses. Bench wires masters into a mapper, the mapper into the
// monitor and the monitor into memory; its load and store helpers end in one access call and
// differ in the attributes, direction and generator they pass. A separate debug master is wired to
// memory directly, so tests can set and check words without the monitor taking part.
// runLostUpdateCheck steps a simple model of who wrote the granule beside the real monitor and
// compares the two at each exclusive store.
struct Clears : pv::ExclusiveMonitor::ExternalInterface
{
    void monitorCleared(uint64_t managerId, uint64_t, uint32_t, uint8_t) override
    {
        // The other arguments are dropped; count stays equal to managers.size(), and the ids keep
        // the order of the calls.
        ++count;
        managers.push_back(managerId);
    }
    int count = 0;
    std::vector<uint64_t> managers;
};

// masters[i] joins the mapper's upstream port i; master i has master id 0x10 + i. With a path
// below, every access but a debug one passes that intermediary between the monitor and memory.
class Bench
{
public:
    // The join has eight upstream ports, so masterCount can be at most 8. The parameters are name
    // and value strings, put into the monitor's parameter set before it is built. The below
    // pointer is borrowed and has to outlive the last access made through the bench.
    explicit Bench(size_t masterCount, std::vector<std::pair<std::string, std::string>> parameters = {},
                   pv::RemapTransactionIntermediary* below = nullptr)
        : join(new pv::PVBusMapper<8, 1>("top.join", nullptr,
                                         mn::Params{{"handling_of_dvm_messages_from_upstream", "terminate"},
                                                    {"handling_of_dvm_messages_from_downstream", "terminate"},
                                                    {"handling_of_upstream_snoop_requests", "terminate"}})),
          slave(new pv::BusSlave("top.mem", nullptr, 0, 6, 0, 0))
    {
        mn::Params params;
        for (auto& p : parameters)
            mn::ParameterValue(params, p.first).assign(p.second);
        component.reset(new pv::PVBusExclusiveMonitor("top.monitor", nullptr, params));
        join->downstreamPort(0).connect(component->findPort("pvbus_s"));
        // The remap callback is what hands a transaction to an intermediary, so a one-to-one
        // mapper is spliced in to provide one. Without an intermediary, path stays null and the
        // monitor drives the slave directly.
        if (below != nullptr) {
            below_ = below;
            path.reset(new pv::PVBusMapper<1, 1>("top.below", nullptr));
            path->control.connect(&pathControl);
            pathControl.remap.bindBehaviour<&Bench::routeBelow>(this);
            component->findPort("pvbus_m")->connect(&path->upstreamPort(0));
            path->downstreamPort(0).connect(slave->findPort("pvbus_s"));
        } else {
            component->findPort("pvbus_m")->connect(slave->findPort("pvbus_s"));
        }
        cleared.setValue.bindBehaviour<&Bench::onCleared>(this);
        cleared.connect(component->findPort("excl_cleared"));
        slaveControl.connect(slave->findPort("control"));
        slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        for (size_t i = 0; i < masterCount; ++i) {
            masters.emplace_back(new pv::BusMasterImpl("top.cpu" + std::to_string(i) + ".pvbusmaster", nullptr));
            masters.back()->pvbus_m.connect(&join->upstreamPort(static_cast<uint32_t>(i)));
            controls.emplace_back(new pv::TransactionMasterControl);
            controls.back()->connect(masters.back()->findPort("control"));
            generators.emplace_back(controls.back()->createRandomContextTransactionGenerator());
        }
        // Joins behind both the monitor and the optional mapper, so its accesses reach neither the
        // monitor nor the intermediary.
        debugMaster.reset(new pv::BusMasterImpl("top.debugger.pvbusmaster", nullptr));
        debugMaster->pvbus_m.connect(slave->findPort("pvbus_s"));
        debugControl.connect(debugMaster->findPort("control"));
        debugGenerator.reset(debugControl.createRandomContextTransactionGenerator());
    }
    // Generators go before the masters and controls they were made from, and the memory goes last
    // of the bus parts. The control objects and the cleared signal are plain members, destroyed
    // after this body, so they are still alive while the components they are connected to are torn
    // down.
    ~Bench()
    {
        generators.clear();
        debugGenerator.reset();
        masters.clear();
        debugMaster.reset();
        component.reset();
        join.reset();
        path.reset();
        slave.reset();
    }

    // Called by the path mapper to route a request. A request without attributes cannot be told to
    // be a debug one and takes the intermediary too; 0 is returned in either case.
    uint32_t routeBelow(pv::RemapRequest& r)
    {
        if (r.getAttributes() == nullptr || !r.getAttributes()->isDebug())
            r.intermediary = below_;
        return 0;
    }

    // Keeps what the caller put in a, except that the master id and the exclusive mark are
    // overwritten. Master 1 gets id 0x11; tests that look accesses up by master id depend on this
    // numbering.
    pv::MemoryAttributes attributesOf(size_t i, bool exclusive, pv::MemoryAttributes a = pv::MemoryAttributes()) const
    {
        a.masterId = static_cast<uint32_t>(0x10 + i);
        a.flags |= pv::MemoryAttributes::kNonSecure;
        a.setExclusive(exclusive);
        return a;
    }

    // Issues one beat of 1 << log2 bytes, so log2 2 moves a 32-bit word, and data must have room
    // for that many. The same pointer is filled by a read and consumed by a write. Context, head
    // and response byte live on this stack frame and are valid for the duration of the call only.
    pv::Tx_Result access(pv::RandomContextTransactionGenerator& g, bool read, const pv::MemoryAttributes& a,
                         uint64_t address, void* data, int32_t log2)
    {
        pv::transaction_context_t ctx;
        ctx.log2BeatSize = log2;
        ctx.beats = 1;
        ctx.data = static_cast<uint8_t*>(data);
        uint8_t response = 0;
        ctx.response = &response;
        pv::access_head_t head;
        return read ? g.read(&a, &head, address, &ctx) : g.write(&a, &head, address, &ctx);
    }

    // The value in v is meaningful only when the result is OK. A base lets a test add further
    // attributes to the load.
    pv::Tx_Result loadExclusive(size_t i, uint64_t address, uint32_t& v,
                                pv::MemoryAttributes base = pv::MemoryAttributes())
    {
        return access(*generators[i], true, attributesOf(i, true, base), address, &v, 2);
    }
    // Has to follow a loadExclusive of the same master. A store refused because the monitor was
    // lost comes back as EXCLUSIVEABORT, which callers treat as a reason to load again, not as an
    // error.
    pv::Tx_Result storeExclusive(size_t i, uint64_t address, uint32_t v)
    {
        return access(*generators[i], false, attributesOf(i, true), address, &v, 2);
    }
    pv::Tx_Result store32(size_t i, uint64_t address, uint32_t v)
    {
        return access(*generators[i], false, attributesOf(i, false), address, &v, 2);
    }
    pv::Tx_Result load32(size_t i, uint64_t address, uint32_t& v)
    {
        return access(*generators[i], true, attributesOf(i, false), address, &v, 2);
    }
    void enableDirectAccess(size_t i) { generators[i]->enableDirectAccess(); }

    // Straight at the memory, beside the monitor.
    uint32_t peek32(uint64_t address)
    {
        // A failed read is recorded by EXPECT_EQ but does not stop the test; the caller still gets
        // v, which starts at 0.
        uint32_t v = 0;
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kDebug;
        EXPECT_EQ(access(*debugGenerator, true, a, address, &v, 2), pv::Tx_Result::OK);
        return v;
    }
    void poke32(uint64_t address, uint32_t v)
    {
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kDebug;
        EXPECT_EQ(access(*debugGenerator, false, a, address, &v, 2), pv::Tx_Result::OK);
    }

    Xolt::v1::TraceSource& traceSource(const char* name)
    {
        Xolt::v1::TraceSource* s = component->debugAdapter().getComponentTrace().GetTraceSourceByName(name);
        EXPECT_NE(s, nullptr) << name;
        return *s;
    }
    // The value of register k (0 manager id .. 4 extent) of monitor i, read through the adapter.
    uint64_t registerValue(uint32_t id)
    {
        // The id counts through the monitors five registers at a time: id = 5 * i + k. Id 7 is
        // register 2 of monitor 1, its address. This relies on the adapter listing each monitor's
        // registers in the order of this table.
        static const char* names[] = {"GLOBAL_MONITOR_MANAGER_ID_64", "GLOBAL_MONITOR_STATE", "GLOBAL_MONITOR_ADDRESS",
                                      "GLOBAL_MONITOR_SECURE_STATE", "GLOBAL_MONITOR_EXTENT"};
        auto& z = component->debugAdapter();
        uint32_t seen = 0;
        for (uint32_t pos = 0; pos < 1000; ++pos) {
            const std::string name = z.registerName(pos);
            if (name.empty())
                break;
            // Only the name expected next advances seen, so registers with other names may stand
            // in between. An empty name ends the list.
            if (name != names[seen % 5])
                continue;
            if (seen == id) {
                uint8_t bytes[8] = {};
                EXPECT_EQ(z.RegisterRead(pos, bytes, false), 0u);
                uint64_t v;
                std::memcpy(&v, bytes, 8);
                return v;
            }
            ++seen;
        }
        ADD_FAILURE() << "no register " << id;
        return 0;
    }

    void onCleared(mn::Signal::State s)
    {
        // Every level is kept, but a pulse is counted on the change to 0, so a rise followed by
        // its fall counts once.
        levels.push_back(static_cast<uint32_t>(s));
        if (s == mn::Signal::State(0))
            ++clearedPulses;
    }

    std::unique_ptr<pv::PVBusMapper<8, 1>> join;
    std::unique_ptr<pv::BusSlave> slave;
    std::unique_ptr<pv::PVBusExclusiveMonitor> component;
    std::unique_ptr<pv::PVBusMapper<1, 1>> path;
    pv::PVBusMapperControl pathControl;
    // Not owned; null when the bench was built without an intermediary.
    pv::RemapTransactionIntermediary* below_ = nullptr;
    pv::BusSlaveControl slaveControl;
    mn::Signal cleared;
    std::vector<uint32_t> levels;
    int clearedPulses = 0;
    std::vector<std::unique_ptr<pv::BusMasterImpl>> masters;
    std::vector<std::unique_ptr<pv::TransactionMasterControl>> controls;
    std::vector<std::unique_ptr<pv::RandomContextTransactionGenerator>> generators;
    std::unique_ptr<pv::BusMasterImpl> debugMaster;
    pv::TransactionMasterControl debugControl;
    std::unique_ptr<pv::RandomContextTransactionGenerator> debugGenerator;
};

// Incrementers 0..n-1 each add 1 to the word at 0x1000 k times with exclusive load/store retry
// loops; master n stores its own counter to 0x1004 (same 64-byte granule) with direct access on.
// A seeded scheduler picks who takes the next step. The word must end at exactly n * k.
inline void runLostUpdateCheck(uint32_t seed, size_t n, uint32_t k)
{
    // Takes n incrementers plus one storing master, so n can be at most 7 with the eight-port
    // join. k must be at least 1, because an incrementer is counted as finished only on a
    // successful store. The ASSERT macros leave just this function, so a caller that goes on
    // afterwards has to check for a fatal failure itself.
    Bench b(n + 1, {{"log2_granule_size", "6"}});
    b.enableDirectAccess(n);
    b.poke32(0x1000, 0);
    b.poke32(0x1004, 0);
    struct Incrementer
    {
        uint32_t done = 0;
        // Chooses the incrementer's next step: an exclusive load when false, the matching store
        // when true.
        bool loaded = false;
        bool disturbed = false; // the granule was written since the exclusive load
        uint32_t value = 0;
    };
    std::vector<Incrementer> inc(n);
    std::mt19937 random(seed);
    uint32_t stores = 0, failures = 0;
    size_t finished = 0;
    while (finished < n) {
        // With n = 3, values 0 to 2 pick an incrementer and 3 picks the storing master.
        const size_t who = random() % (n + 1);
        if (who == n) {
            ASSERT_EQ(b.store32(n, 0x1004, ++stores), pv::Tx_Result::OK);
            // 0x1004 lies in the same granule as the counter, so this store must break every open
            // pair although it leaves the counter's bytes alone.
            for (Incrementer& other : inc)
                other.disturbed = true;
            continue;
        }
        Incrementer& m = inc[who];
        if (m.done == k)
            continue;
        if (!m.loaded) {
            ASSERT_EQ(b.loadExclusive(who, 0x1000, m.value), pv::Tx_Result::OK);
            m.loaded = true;
            m.disturbed = false;
            continue;
        }
        // Cleared whatever the store returns, since a refused pair has to start over from a fresh
        // load. If two incrementers both loaded 5 and the first stores 6, the second one's store
        // must abort, and its next load reads 6.
        m.loaded = false;
        const pv::Tx_Result r = b.storeExclusive(who, 0x1000, m.value + 1);
        // Exactly the pairs whose granule nobody wrote in between succeed.
        ASSERT_EQ(r, m.disturbed ? pv::Tx_Result::EXCLUSIVEABORT : pv::Tx_Result::OK) << "seed " << seed;
        if (r == pv::Tx_Result::OK) {
            // The storing incrementer marks itself too, which has no effect because its next load
            // resets the flag. A refused store reaches memory not at all and therefore disturbs
            // nobody.
            for (Incrementer& other : inc)
                other.disturbed = true;
            if (++m.done == k)
                ++finished;
        } else {
            ++failures;
        }
    }
    EXPECT_EQ(b.peek32(0x1000), n * k) << "seed " << seed;
    EXPECT_EQ(b.peek32(0x1004), stores);
    // The interleaving really contended: some pairs were broken and retried.
    EXPECT_GT(failures, 0u);
}

} // namespace exclusive_test
