// One 1514-byte frame sent through the 91C111 controller's registers as a driver sends it, over
// its bus port (ALLOCATE, PNR, POINTER, 760 16-bit DATA writes: header, 757 for the frame and
// the control word, ENQUEUE with AUTO_RELEASE), beside 760 calls of a function that stores two
// bytes into a buffer and beside 765 16-bit writes over the same kind of bus port to a device
// that ignores them (the bus path's own cost), in the same run: frames per second and the ratios.
// Each access goes one beat at a time through the port's generator, as a core's load or store
// reaches a device (0), as a whole transaction context through the port itself (1), or by the
// least route these interfaces allow, straight from a generator to the device's behaviour (2).
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "outside/hobframework/hob.h"
#include "peripherals/ethernet/smsc_91c111.h"
#include "peripherals/memory/warning_memory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Peer
{
    VirtualEthernet eth;
    uint64_t frames = 0;
    Peer() { eth.sendToSlave.bindBehaviour<&Peer::frame>(this); }
    void frame(EthernetFrame* f) { frames += f->length == 1514; }
};

struct Driver
{
    mn::Component owner{"bench:driver", nullptr};
    pv::pvbusmaster_t master;
    pv::MemoryAttributes attributes;
    bool beats;
    pv::RandomContextTransactionGenerator* generator = nullptr;
    Driver(mn::Port& target, bool beats) : beats(beats)
    {
        master.initDefault(0, "driver", &owner, nullptr);
        master.connect(&target);
        generator = master.generator;
    }
    // Beats through another generator, on the same interface.
    explicit Driver(pv::RandomContextTransactionGenerator* other) : beats(true), generator(other) {}
    void access(bool write, uint32_t offset, uint8_t* data, unsigned bytes)
    {
        const uint32_t log2 = static_cast<uint32_t>(__builtin_ctz(bytes));
        if (beats) {
            if (write)
                generator->writeBeat(&attributes, offset, data, log2);
            else
                generator->readBeat(&attributes, offset, data, log2);
            return;
        }
        pv::access_head_t head;
        pv::transaction_context_t c;
        uint8_t response = 0;
        c.data = data;
        c.beats = 1;
        c.response = &response;
        c.log2BeatSize = static_cast<int32_t>(log2);
        if (write)
            master.write(&attributes, &head, offset, c);
        else
            master.read(&attributes, &head, offset, &c);
    }
    void w16(uint32_t offset, uint16_t v)
    {
        uint8_t d[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        access(true, offset, d, 2);
    }
    uint8_t r8(uint32_t offset)
    {
        uint8_t d = 0;
        access(false, offset, &d, 1);
        return d;
    }
};

// The least route a core's load or store can take to the controller on these interfaces: one
// call of the generator's beat through its interface, a check of the address against the
// device's window, and the call of the device's bound behaviour with a transaction over one
// access record the generator keeps (only its data pointer and beat size set). No bus map,
// channel or page end point, no attributes looked at: the floor of the route behind /0.
class LeastBeatGenerator : public pv::RandomContextTransactionGenerator
{
public:
    explicit LeastBeatGenerator(pv::Device& device) : device_(device) { access_.beatCount = 1; }
    void setGeneratorSetting(uint32_t) override {}
    bool acquireDMI(bool, const pv::MemoryAttributes*, pv::access_head_t*, uint64_t, pv::DMIDescriptor*) override
    {
        return false;
    }
    void setBusMasterObserver(pv::BusMasterObserver*) override {}
    void reportBusDeadlock(bool, bool, bool) override {}
    pv::Tx_Result writeBeat(const pv::MemoryAttributes* attributes, uint64_t address, uint8_t* data,
                            uint32_t log2Bytes) override
    {
        return beat<pv::WriteTransaction>(device_.write, attributes, address, data, log2Bytes);
    }
    pv::Tx_Result readBeat(const pv::MemoryAttributes* attributes, uint64_t address, uint8_t* data,
                           uint32_t log2Bytes) override
    {
        return beat<pv::ReadTransaction>(device_.read, attributes, address, data, log2Bytes);
    }

private:
    template <class Transaction, class Behaviour>
    pv::Tx_Result beat(Behaviour& behaviour, const pv::MemoryAttributes* attributes, uint64_t address, uint8_t* data,
                       uint32_t log2Bytes)
    {
        if (address >= kWindow)
            return pv::Tx_Result::ABORT;
        access_.data = data;
        access_.beatLog2 = static_cast<int32_t>(log2Bytes);
        return behaviour(Transaction(address, &access_, attributes));
    }

    static constexpr uint64_t kWindow = 0x1000;
    pv::Device& device_;
    pv::bus_access_t access_;
};

// The bus slave inside a component: where the page end points call the device.
pv::BusSlave& slaveOf(mn::Component& component)
{
    for (mn::ComponentBase* child : component.children())
        if (auto* slave = dynamic_cast<pv::BusSlave*>(child))
            return *slave;
    throw std::runtime_error("no bus slave in " + component.getFullName());
}

__attribute__((noinline)) void storeTwoBytes(uint8_t* buffer, uint32_t at, uint16_t v)
{
    buffer[at] = static_cast<uint8_t>(v);
    buffer[at + 1] = static_cast<uint8_t>(v >> 8);
}

void BM_SmscFrameThroughRegisters(benchmark::State& state)
{
    static Peer peer;
    mn::Params params{{"enabled", "1"}, {"cache_size", "65536"}};
    SMSC smsc("bench:smsc", hob::hob_get_simulation_context(), params);
    smsc.findPort("eth")->connect(&peer.eth);
    smsc.controlPort().interconnect();
    smsc.controlPort().reset(0);
    const int64_t route = state.range(0);
    const bool beats = route != 1;
    state.SetLabel(route == 0 ? "beats, as a core" : route == 1 ? "contexts through the port" : "the least route");
    LeastBeatGenerator least(slaveOf(smsc).device);
    Driver driver = route == 2 ? Driver(&least) : Driver(smsc.pvbus, beats);
    driver.w16(14, 1);
    driver.w16(12, 0x1210 | 0x0800); // AUTO_RELEASE
    driver.w16(14, 0);
    driver.w16(0, 0x0001); // TXENA
    driver.w16(14, 2);
    std::vector<uint8_t> frame(1514);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 13);
    std::vector<uint8_t> sink(2048);
    WarningMemory_NS::WarningMemory ignore("bench:ignore", hob::hob_get_simulation_context(),
                                            mn::Params{{"warn_on_writes", "false"}, {"warn_on_reads", "false"}});
    LeastBeatGenerator leastIgnore(slaveOf(ignore).device);
    Driver floor = route == 2 ? Driver(&leastIgnore) : Driver(ignore.pvbus, beats);
    double registerTime = 0, storeTime = 0, busTime = 0;
    const uint64_t before = peer.frames;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        driver.w16(0, 1 << 5); // ALLOCATE
        const uint8_t n = driver.r8(3);
        driver.w16(2, n);
        driver.w16(6, 0x4000);
        driver.w16(8, 0);
        driver.w16(8, 1514 + 6);
        for (size_t i = 0; i < frame.size(); i += 2)
            driver.w16(8, static_cast<uint16_t>(frame[i] | frame[i + 1] << 8));
        driver.w16(8, 0x4000); // pad and control byte
        driver.w16(0, 6 << 5);  // ENQUEUE
        const Clock::time_point mid = Clock::now();
        for (uint32_t i = 0; i < 760; ++i)
            storeTwoBytes(sink.data(), (2 * i) & 2046, static_cast<uint16_t>(i));
        benchmark::DoNotOptimize(sink.data());
        const Clock::time_point end = Clock::now();
        for (uint32_t i = 0; i < 765; ++i)
            floor.w16(8, static_cast<uint16_t>(i));
        busTime += std::chrono::duration<double>(Clock::now() - end).count();
        registerTime += std::chrono::duration<double>(mid - start).count();
        storeTime += std::chrono::duration<double>(end - mid).count();
        state.SetIterationTime(std::chrono::duration<double>(mid - start).count());
    }
    if (peer.frames - before != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("frames did not reach the peer");
    state.counters["frames_per_s"] = state.iterations() / registerTime;
    state.counters["ns_per_DATA_write"] = registerTime / state.iterations() / 760 * 1e9;
    state.counters["registers_over_stores"] = registerTime / storeTime;
    state.counters["registers_over_bus_path"] = registerTime / busTime;
}
BENCHMARK(BM_SmscFrameThroughRegisters)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    hob::hob_initialize("bench", hob::hob_simcontroller::instance());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
