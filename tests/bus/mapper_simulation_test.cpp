// Mappers on a running SystemC kernel: masters whose accesses wait inside slow controller
// decisions and slow devices while the mapper is reset, and two mappers whose paths wait on each
// other until a watchdog resets them. Every access must end exactly once, and the resets that
// overtake accesses on intercepted paths must be reported as potential deadlocks.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include "mapper_test_support.h"

#include "endpoint_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using bus_test::TraceRecorder;
using mappertest::Controller;
using mappertest::PassingIntermediary;
using mappertest::ProbeMaster;
using mappertest::ProbeSlave;
using sc_core::SC_NS;
using sc_core::sc_time;

// A reset line that wakes whatever waits on it.
struct ResetLine
{
    sc_core::sc_event event;
    uint64_t count = 0;
    void pulse()
    {
        ++count;
        event.notify();
    }
    // Waits for e; false when a reset came first.
    bool wait(sc_core::sc_event& e)
    {
        const uint64_t before = count;
        sc_core::wait(e | event);
        return count == before;
    }
};

// Where an access is when a reset comes.
enum Place { Elsewhere, Deciding, InDevice };

// Masters whose accesses wait in slow decisions (odd pages) and a slow device (pages with bit 2),
// some through an intermediary (pages with bit 1), while the mapper is reset twice.
TEST(MapperSimulation, EveryAccessPendingAtAResetEndsExactlyOnce)
{
    pv::PVBusMapper<1, 2> mapper("top:m", nullptr);
    ProbeSlave device(1);
    mapper.downstreamPort(0).connect(&device);
    Controller controller(mapper);
    PassingIntermediary intermediary;
    ResetLine line;
    sc_core::sc_event decisionReady, deviceReady;
    TraceRecorder deadlocks(mapper.deadlockTrace);
    TraceRecorder activeInReset(mapper.activeDuringResetTrace);

    // Access ids travel as master ids: every access is its own channel and its own decision.
    std::map<uint32_t, Place> place;
    std::map<uint32_t, uint64_t> page;
    std::map<uint32_t, int> deviceVisits;
    controller.decide = [&](pv::RemapRequest& r) -> uint32_t {
        const uint32_t id = r.initialAttributes.masterId;
        if ((r.address >> 12) & 1) {
            place[id] = Deciding;
            try {
                if (!line.wait(decisionReady))
                    throw pv::reset_exception();
            } catch (const pv::reset_exception&) {
                place[id] = Elsewhere;
                return r.completeOnReset();
            }
            place[id] = Elsewhere;
        }
        if ((r.address >> 12) & 2)
            r.intermediary = &intermediary;
        return 0;
    };
    device.during = [&](const mappertest::Seen& s) {
        const uint32_t id = s.attributes.masterId;
        ++deviceVisits[id];
        if ((s.address >> 12) & 4) {
            place[id] = InDevice;
            line.wait(deviceReady);
            place[id] = Elsewhere;
        }
    };

    struct Outcome
    {
        pv::Tx_Result result;
        bool overtaken = false;
        Place where = Elsewhere;
    };
    std::map<uint32_t, std::vector<Outcome>> outcomes;
    std::vector<std::unique_ptr<ProbeMaster>> masters;
    const int threads = 8, perThread = 30;
    int finished = 0;
    for (int t = 0; t < threads; ++t) {
        masters.emplace_back(new ProbeMaster(("top.cpu" + std::to_string(t) + "[0].pvbusmaster").c_str()));
        masters.back()->connect(&mapper.pvbus_s);
        sc_core::sc_spawn([&, t] {
            std::mt19937 random(t + 1);
            for (int i = 0; i < perThread; ++i) {
                sc_core::wait(sc_time(random() % 4, SC_NS));
                const uint32_t id = static_cast<uint32_t>(t * perThread + i + 1);
                pv::MemoryAttributes a;
                a.masterId = id;
                const uint64_t p = random() % 64;
                page[id] = p;
                uint64_t v = 0;
                const pv::Tx_Result r = random() % 2 ? masters[t]->read64(p << 12, v, a) : masters[t]->write64(p << 12, id, a);
                outcomes[id].push_back(Outcome{r});
            }
            ++finished;
        });
    }
    sc_core::sc_spawn([&] {
        while (finished < threads) {
            sc_core::wait(sc_time(4, SC_NS));
            decisionReady.notify();
            sc_core::wait(sc_time(1, SC_NS));
            deviceReady.notify();
        }
    });
    // The accesses a reset overtakes: those waiting at that moment.
    std::map<uint32_t, Place> overtaken;
    auto resetNow = [&] {
        for (const auto& p : place)
            if (p.second != Elsewhere)
                overtaken[p.first] = p.second;
        line.pulse();
        mapper.resetPort.setValue(mn::Signal::Set);
    };
    mapper.resetPort.setValue(mn::Signal::Set); // before any traffic
    mapper.resetPort.setValue(mn::Signal::Clear);
    sc_core::sc_spawn([&] {
        for (int when : {23, 61}) {
            sc_core::wait(sc_time(when, SC_NS) - sc_core::sc_time_stamp());
            resetNow();
            sc_core::wait(sc_time(2, SC_NS));
            mapper.resetPort.setValue(mn::Signal::Clear);
        }
    });
    sc_core::sc_start(sc_time(1, sc_core::SC_MS), sc_core::SC_EXIT_ON_STARVATION);

    ASSERT_EQ(finished, threads); // nobody is left waiting
    EXPECT_LT(sc_core::sc_time_stamp(), sc_time(1, sc_core::SC_MS));
    ASSERT_EQ(outcomes.size(), size_t(threads * perThread));
    size_t overtakenInterceptedInDevice = 0;
    for (const auto& o : outcomes) {
        const uint32_t id = o.first;
        ASSERT_EQ(o.second.size(), 1u) << id;
        const auto it = overtaken.find(id);
        if (it == overtaken.end()) {
            EXPECT_EQ(o.second[0].result, pv::Tx_Result::OK) << id;
            EXPECT_EQ(deviceVisits[id], 1) << id;
            continue;
        }
        EXPECT_EQ(o.second[0].result, pv::Tx_Result::RESET_OCCURRED) << id;
        // A decision cut short sends nothing on; a device access is not repeated.
        EXPECT_EQ(deviceVisits[id], it->second == InDevice ? 1 : 0) << id;
        overtakenInterceptedInDevice += it->second == InDevice && ((page[id] >> 1) & 1);
    }
    EXPECT_GT(overtaken.size(), 4u);
    EXPECT_GT(overtakenInterceptedInDevice, 0u);
    // Each overtaken intercepted path reports its intermediary reset once.
    ASSERT_EQ(deadlocks.events.size(), overtakenInterceptedInDevice);
    for (const auto& e : deadlocks.events)
        EXPECT_EQ(e.u(0) | e.u(1) << 1 | e.u(2) << 2, 1u);
    EXPECT_GT(activeInReset.events.size(), 0u);
}

// Two mappers whose devices each wait for the other's to answer: neither access can end. A
// watchdog resets the mappers and devices; both accesses end, and both mappers report a
// potential deadlock.
TEST(MapperSimulation, TwoMappersWaitingOnEachOtherAreResetAndReported)
{
    pv::PVBusMapper<1, 1> a("top:a", nullptr), b("top:b", nullptr);
    ProbeSlave deviceA(1), deviceB(2);
    a.downstreamPort(0).connect(&deviceA);
    b.downstreamPort(0).connect(&deviceB);
    Controller controllerA(a), controllerB(b);
    PassingIntermediary intermediary;
    controllerA.decide = controllerB.decide = [&](pv::RemapRequest& r) {
        r.intermediary = &intermediary;
        return 0u;
    };
    ResetLine line;
    sc_core::sc_event servedA, servedB;
    deviceA.during = [&](const mappertest::Seen&) {
        if (line.wait(servedB))
            servedA.notify();
    };
    deviceB.during = [&](const mappertest::Seen&) {
        if (line.wait(servedA))
            servedB.notify();
    };
    TraceRecorder deadlocksA(a.deadlockTrace), deadlocksB(b.deadlockTrace);
    ProbeMaster masterA("top.cpu0[0].pvbusmaster"), masterB("top.cpu1[0].pvbusmaster");
    masterA.connect(&a.pvbus_s);
    masterB.connect(&b.pvbus_s);
    std::vector<pv::Tx_Result> results;
    int waiting = 0;
    for (ProbeMaster* m : {&masterA, &masterB}) {
        sc_core::sc_spawn([&, m] {
            uint64_t v = 0;
            ++waiting;
            results.push_back(m->read64(0x1000, v));
            --waiting;
        });
    }
    for (pv::PVBusMapperBase* m : {static_cast<pv::PVBusMapperBase*>(&a), static_cast<pv::PVBusMapperBase*>(&b)}) {
        m->resetPort.setValue(mn::Signal::Set); // before any traffic
        m->resetPort.setValue(mn::Signal::Clear);
    }
    bool resetByWatchdog = false;
    sc_core::sc_spawn([&] {
        // The watchdog: accesses still waiting after its period mean the bus is stuck.
        sc_core::wait(sc_time(100, SC_NS));
        if (waiting > 0) {
            resetByWatchdog = true;
            line.pulse();
            a.resetPort.setValue(mn::Signal::Set);
            b.resetPort.setValue(mn::Signal::Set);
            sc_core::wait(sc_time(1, SC_NS));
            a.resetPort.setValue(mn::Signal::Clear);
            b.resetPort.setValue(mn::Signal::Clear);
        }
    });
    sc_core::sc_start(sc_time(1, sc_core::SC_MS), sc_core::SC_EXIT_ON_STARVATION);

    EXPECT_TRUE(resetByWatchdog);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(results, (std::vector<pv::Tx_Result>{pv::Tx_Result::RESET_OCCURRED, pv::Tx_Result::RESET_OCCURRED}));
    ASSERT_EQ(deadlocksA.events.size(), 1u);
    ASSERT_EQ(deadlocksB.events.size(), 1u);
    EXPECT_EQ(deadlocksA.events[0].u(0), 1u);
    EXPECT_EQ(deadlocksB.events[0].u(0), 1u);
    EXPECT_EQ(deviceA.seen.size(), 1u);
    EXPECT_EQ(deviceB.seen.size(), 1u);
}

} // namespace
