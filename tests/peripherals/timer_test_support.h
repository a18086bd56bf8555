// Shared pieces of the timer and counter tests: the kernel with the export layer's context, a
// clock tree giving an exact frequency, a scripted bus master per register frame, a counter
// protocol client that records its callbacks, and signal probes that record every level driven.
#pragma once

#include "tests/simcontrol/kernel_fixture.h"
#include "tests/tools/program_bound.h"

#include "bus/pvbusmaster.h"
#include "debug/zumo/zumo_interface.h"
#include "framework/component/component.h"
#include "framework/host/host_queries.h"
#include "framework/connect/signal_port.h"
#include "gen/simcontrol/clock_components.h"
#include "peripherals/timers/counter_interface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace timertest {

using simtest::now;

inline mn::SimulationContext* context() { return hob::hob_get_simulation_context(); }

// The kernel with the export layer's context, set up once per process; the tests drive it in
// slices.
inline hob::scheduler_mapping* kernel()
{
    static hob::scheduler_mapping* m = [] {
        hob::scheduler_mapping* k = simtest::setUpKernel();
        k->releaseKernel();
        return k;
    }();
    return m;
}

// What a component sent through its message output, with the severities.
struct MessageSink
{
    std::vector<std::pair<std::string, int>> all;
    void take(const std::string& text, int severity) { all.emplace_back(text, severity); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> t;
        for (const auto& m : all)
            t.push_back(m.first);
        return t;
    }
};

// Picoseconds of n periods of an integer frequency, rounded as the clock timers round.
inline uint64_t psOf(uint64_t cycles, uint64_t hz)
{
    const unsigned __int128 num = static_cast<unsigned __int128>(cycles) * 1000000000000ull;
    return static_cast<uint64_t>((2 * num + hz) / (2 * static_cast<unsigned __int128>(hz)));
}

// A master clock (1 Hz) and a divider multiplying it to hz, connected to a clock input.
struct ClockSource
{
    mn::MasterClock master;
    mn::ClockDivider div;
    explicit ClockSource(uint64_t hz, const std::string& name = "clock")
        : master(name + "_master", context()), div(name + "_div", context(), {{"mul", std::to_string(hz)}})
    {
        master.clk_out.connect(&div.clk_in);
    }
    void drive(mn::Port& clockInput) { div.clk_out.connect(&clockInput); }
    // Call after every input is connected: hands the frequency out.
    void start()
    {
        master.controlPort().interconnect();
        div.controlPort().interconnect();
    }
};

// Issues single accesses to one bus slave port, as a processor would.
class BusMaster
{
public:
    explicit BusMaster(mn::Port& target, const std::string& name = "m") : owner_("test:" + name, nullptr)
    {
        master_.initDefault(0, name, &owner_, nullptr);
        master_.connect(&target);
    }
    pv::Tx_Result read(uint64_t address, unsigned bytes, uint64_t& value, bool nonSecure = false)
    {
        uint8_t data[16] = {};
        pv::Tx_Result r = access(false, address, data, bytes, nonSecure);
        value = 0;
        for (unsigned i = 0; i < bytes && i < 8; ++i)
            value |= uint64_t(data[i]) << (8 * i);
        return r;
    }
    pv::Tx_Result write(uint64_t address, unsigned bytes, uint64_t value, bool nonSecure = false)
    {
        uint8_t data[16] = {};
        for (unsigned i = 0; i < bytes && i < 8; ++i)
            data[i] = static_cast<uint8_t>(value >> (8 * i));
        return access(true, address, data, bytes, nonSecure);
    }
    uint32_t read32(uint64_t address, bool nonSecure = false)
    {
        uint64_t v = 0;
        EXPECT_EQ(read(address, 4, v, nonSecure), pv::Tx_Result::OK) << "read at 0x" << std::hex << address;
        return static_cast<uint32_t>(v);
    }
    uint64_t read64(uint64_t address)
    {
        uint64_t v = 0;
        EXPECT_EQ(read(address, 8, v), pv::Tx_Result::OK) << "read at 0x" << std::hex << address;
        return v;
    }
    void write32(uint64_t address, uint32_t value, bool nonSecure = false)
    {
        EXPECT_EQ(write(address, 4, value, nonSecure), pv::Tx_Result::OK) << "write at 0x" << std::hex << address;
    }
    // With the access's whole attribute record (master ID, privilege, debug).
    pv::Tx_Result read(uint64_t address, unsigned bytes, uint64_t& value, const pv::MemoryAttributes& attributes)
    {
        uint8_t data[16] = {};
        pv::Tx_Result r = access(false, address, data, bytes, attributes);
        value = 0;
        for (unsigned i = 0; i < bytes && i < 8; ++i)
            value |= uint64_t(data[i]) << (8 * i);
        return r;
    }
    pv::Tx_Result write(uint64_t address, unsigned bytes, uint64_t value, const pv::MemoryAttributes& attributes)
    {
        uint8_t data[16] = {};
        for (unsigned i = 0; i < bytes && i < 8; ++i)
            data[i] = static_cast<uint8_t>(value >> (8 * i));
        return access(true, address, data, bytes, attributes);
    }

private:
    pv::Tx_Result access(bool isWrite, uint64_t address, uint8_t* data, unsigned bytes, bool nonSecure)
    {
        pv::MemoryAttributes attributes;
        if (nonSecure)
            attributes.flags |= pv::MemoryAttributes::kNonSecure;
        return access(isWrite, address, data, bytes, attributes);
    }
    pv::Tx_Result access(bool isWrite, uint64_t address, uint8_t* data, unsigned bytes,
                         const pv::MemoryAttributes& attributes)
    {
        pv::access_head_t head;
        pv::transaction_context_t c;
        uint8_t response = 0;
        c.data = data;
        c.beats = 1;
        c.response = &response;
        c.log2BeatSize = __builtin_ctz(bytes);
        return isWrite ? master_.write(&attributes, &head, address, c) : master_.read(&attributes, &head, address, &c);
    }

    mn::Component owner_;
    pv::pvbusmaster_t master_;
};

// The timer side of the counter protocol, recording each callback with its simulated time.
struct CounterClient
{
    mn::CounterInterface port;
    std::vector<uint64_t> updates;  // simulated time of each signalUpdate
    std::vector<uint64_t> counts;   // the count read at each signalUpdate
    std::vector<bool> enables;
    int events = 0;
    std::function<void()> onUpdate;
    CounterClient()
    {
        port.signalUpdate.bindBehaviour<&CounterClient::signalUpdate>(this);
        port.setEnabled.bindBehaviour<&CounterClient::setEnabled>(this);
        port.eventUpdate.bindBehaviour<&CounterClient::eventUpdate>(this);
    }
    void signalUpdate()
    {
        updates.push_back(now());
        counts.push_back(port.getCounterValue());
        if (onUpdate)
            onUpdate();
    }
    void setEnabled(bool on) { enables.push_back(on); }
    void eventUpdate() { ++events; }
};

// Records every level driven on a signal output, with its simulated time.
struct SignalProbe
{
    struct Edge
    {
        uint64_t time;
        mn::Signal::State state;
    };
    mn::Signal port;
    std::vector<Edge> edges;
    SignalProbe() { port.setValue.bindBehaviour<&SignalProbe::setValue>(this); }
    void setValue(mn::Signal::State s) { edges.push_back({now(), s}); }
    // Times at which the line was driven to the asserted state.
    std::vector<uint64_t> assertions() const
    {
        std::vector<uint64_t> t;
        for (const Edge& e : edges)
            if (e.state == mn::Signal::Set)
                t.push_back(e.time);
        return t;
    }
    bool asserted() const { return !edges.empty() && edges.back().state == mn::Signal::Set; }
};

// Runs body as a kernel thread, then the kernel for the given simulated time.
inline void runFor(sc_core::sc_time duration, std::function<void()> body = nullptr)
{
    if (body)
        simtest::spawnThread(body);
    sc_core::sc_start(duration);
}

// Host-time work (the real-time timers) reaches the simulation through asynchronous callbacks:
// runs the kernel in short steps, pausing briefly on the host between them, until done() holds
// or the host timeout passes. False on time-out.
inline bool runUntil(const std::function<bool()>& done, double timeoutSeconds)
{
    // A wait of a second or more waits for its event as long as the test program may run; a
    // shorter one lets a little host time pass (to see that something does not happen).
    const uint64_t end = mn::monotonicNanoseconds() + static_cast<uint64_t>(timeoutSeconds * 1e9);
    const bool forTheEvent = timeoutSeconds >= 1;
    while (!done()) {
        if (forTheEvent ? !kt_test::WithinProgramBound() : mn::monotonicNanoseconds() > end)
            return false;
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// Threads of this process whose name is name (the host keeps 15 characters).
inline int threadsNamed(const std::string& name)
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++n;
    }
    closedir(d);
    return n;
}

// threadsNamed(name) once it equals want, or as it is when the test program's bound runs out: a
// joined thread's entry in /proc can outlive the join for a moment while the kernel finishes
// tearing the thread down.
inline int threadsNamedSettled(const std::string& name, int want)
{
    int n = threadsNamed(name);
    while (n != want && kt_test::WithinProgramBound()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = threadsNamed(name);
    }
    return n;
}

// A debugger's register access by table index, as the debug server serves it.
inline uint64_t debugRead(rezoza::Zumo& z, uint32_t number, rezoza::ZumoReturn_t* status = nullptr)
{
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = number;
    uint32_t n = 0;
    const rezoza::ZumoReturn_t s = z.ZumoRegRead(1, &r, &n, 1);
    if (status)
        *status = s;
    uint64_t v = 0;
    std::memcpy(&v, r.bytes, 8);
    return v;
}

inline rezoza::ZumoReturn_t debugWrite(rezoza::Zumo& z, uint32_t number, uint64_t value)
{
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = number;
    std::memcpy(r.bytes, &value, 8);
    uint32_t n = 0;
    return z.ZumoRegWrite(1, &r, &n, 1);
}

// The names, widths and attributes of a debug adapter's device registers, in table order.
struct ListedRegister
{
    std::string name;
    uint32_t bits, attribute;
    bool operator==(const ListedRegister& o) const
    {
        return name == o.name && bits == o.bits && attribute == o.attribute;
    }
};

inline std::vector<ListedRegister> listedRegisters(rezoza::Zumo& z, std::string* etfr = nullptr)
{
    std::vector<ListedRegister> out;
    rezoza::ZumoRegGroup_t groups[4];
    uint32_t ng = 0;
    if (z.ZumoRegGetGroups(0, 4, &ng, groups) != rezoza::ZUMO_STATUS_OK)
        return out;
    for (uint32_t g = 0; g < ng; ++g) {
        std::vector<rezoza::ZumoRegInfo_t> regs(groups[g].numRegsInGroup);
        uint32_t nr = 0;
        if (regs.empty() || z.ZumoRegGetMap(groups[g].groupID, 0, uint32_t(regs.size()), &nr, regs.data()) !=
                                rezoza::ZUMO_STATUS_OK)
            continue;
        for (uint32_t i = 0; i < nr; ++i) {
            if (std::string(regs[i].name) == "ETFR") {
                if (etfr)
                    *etfr = std::string(groups[g].name) + " " + std::to_string(regs[i].regNumber);
                continue;
            }
            out.push_back({regs[i].name, regs[i].bitsWide, regs[i].attribute});
        }
    }
    return out;
}

} // namespace timertest
