// One 1514-byte frame sent through the 91C111 controller's registers as a driver sends it, over
// its bus port (ALLOCATE, PNR, POINTER, 760 16-bit DATA writes: header, 757 for the frame and
// the control word, ENQUEUE with AUTO_RELEASE), beside 760 calls of a function that stores two
// bytes into a buffer and beside 765 16-bit writes over the same kind of bus port to a device
// that ignores them (the bus path's own cost), in the same run: frames per second and the ratios.
// Each access goes one beat at a time through the port's generator, as a core's load or store
// reaches a device (0), or as a whole transaction context through the port itself (1).
#include "bus/pvbusmaster.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "outside/hobframework/hob.h"
#include "peripherals/ethernet/smsc_91c111.h"
#include "peripherals/memory/warning_memory.h"

#include <benchmark/benchmark.h>

#include <chrono>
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
    Driver(mn::Port& target, bool beats) : beats(beats)
    {
        master.initDefault(0, "driver", &owner, nullptr);
        master.connect(&target);
    }
    void access(bool write, uint32_t offset, uint8_t* data, unsigned bytes)
    {
        const uint32_t log2 = static_cast<uint32_t>(__builtin_ctz(bytes));
        if (beats) {
            if (write)
                master.generator->writeBeat(&attributes, offset, data, log2);
            else
                master.generator->readBeat(&attributes, offset, data, log2);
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
    const bool beats = state.range(0) == 0;
    state.SetLabel(beats ? "beats, as a core" : "contexts through the port");
    Driver driver(smsc.pvbus, beats);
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
    Driver floor(ignore.pvbus, beats);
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
BENCHMARK(BM_SmscFrameThroughRegisters)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    hob::hob_initialize("bench", hob::hob_simcontroller::instance());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
