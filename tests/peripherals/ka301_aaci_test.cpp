// The audio codec interface on a real kernel, reached through its bus slave and its debug view:
// 35 registers in offset order, reads equal to bus reads, writes with a bus write's effect; and
// its FIFO timer, which schedules nothing while the output holds nothing and ticks on its beat
// again once frames come.
#include "timer_test_support.h"

#include "gen/platform/components.h"
#include "peripherals/visualisation/audio_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace timertest;
using namespace Dorn_Kestr_Plxv8R_NMS;

TEST(KA301Aaci, DebuggerSeesWhatTheBusSees)
{
    hob::scheduler_mapping* m = kernel();
    (void)m;
    ClockSource clock(24000000, "aaci");
    Component_KA301_AACI aaci("top:aaci", context(), {});
    BusMaster bus(*aaci.findPort("pvbus"), "aaci_bus");
    SignalProbe irq;
    clock.drive(*aaci.findPort("clk_in_ref"));
    aaci.findPort("irq")->connect(&irq.port);
    clock.start();
    aaci.controlPort().interconnect();
    aaci.controlPort().init();
    aaci.controlPort().reset(0);

    aaci.control_configure({});
    mn::ZumoBase& z = *aaci.debugAdapter();
    std::string etfr;
    const std::vector<ListedRegister> listed = listedRegisters(z, &etfr);
    ASSERT_EQ(listed.size(), 35u);
    EXPECT_EQ(etfr, "ExtendedTargetFeatureRegisterGroup 35");
    EXPECT_EQ(listed[0], (ListedRegister{"RXCR1", 32, 0}));
    EXPECT_EQ(listed[19], (ListedRegister{"IE4", 32, 0}));
    EXPECT_EQ(listed[34], (ListedRegister{"MAINFR", 32, 0}));

    // Codec access through the slots: vendor ID 1 in SL2RX.
    bus.write32(0x78, 1 | 1 << 3 | 1 << 4 | 1 << 5 | 1 << 6);
    bus.write32(0x54, 1u << 19 | 0x7Cu << 12);
    bus.write32(0x10, 0x3);
    for (uint32_t i = 0; i < 35; ++i)
        EXPECT_EQ(debugRead(z, i), bus.read32(i < 20 ? 0x14 * (i / 5) + 4 * (i % 5) : 0x50 + 4 * (i - 20)))
            << listed[i].name;
    EXPECT_EQ(debugRead(z, 22), 0x4E530u); // SL2RX
    // A debugger write of IE1 works as a bus write: without an output the FIFO reads empty, so
    // its empty and half-empty interrupts pend once enabled, and cleared again with IE1.
    EXPECT_EQ(debugWrite(z, 4, 0x7F), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(bus.read32(0x10), 0x7Fu);
    EXPECT_EQ(bus.read32(0x0C), 0x05u);
    EXPECT_TRUE(irq.asserted());
    EXPECT_EQ(debugWrite(z, 4, 0), rezoza::ZUMO_STATUS_OK);
    EXPECT_FALSE(irq.asserted());
}

// An output the test drains itself: its fill level is what it holds.
struct ManualOutput : PVAudioBuffer
{
    ManualOutput()
    {
        storage.resize(4096);
        frames = storage.data();
        capacity = storage.size();
        blockFrames = 512;
        port.getPVAudioBuffer.bindBehaviour<&ManualOutput::get>(this);
        port.releasePVAudioBuffer.bindBehaviour<&ManualOutput::release>(this);
    }
    PVAudioBuffer* get(uint32_t) { return this; }
    void release(PVAudioBuffer*) {}
    void start() override {}
    void stop() override {}
    uint32_t getFillLevel() override { return static_cast<uint32_t>(pendingFrames()); }
    void reset() override { readIndex = writeIndex = 0; }
    void clear() override { reset(); }
    void drain() { readIndex = writeIndex.load(); }

    std::vector<uint32_t> storage;
    AudioControl_39 port;
};

// Channel 1 transmitting 16-bit stereo behind a 24 MHz clock: the FIFO timer's period is 2,080
// ticks. While the output holds nothing the timer schedules nothing (delta cycles stay still
// over simulated time); frames written between two ticks clear the half-empty interrupt at the
// next tick of the beat that began when the channel started, and the output drained raises it
// again at a later tick of that beat. Switched to mono while idle, the period doubles from the
// next tick of the old beat, as with a timer that never stopped.
TEST(KA301Aaci, FifoTimerIdlesWhileTheOutputHoldsNothing)
{
    kernel();
    ClockSource clock(24000000, "aaci_idle");
    Component_KA301_AACI aaci("top:aaci_idle", context(), {});
    ManualOutput output;
    SignalProbe irq;
    clock.drive(*aaci.findPort("clk_in_ref"));
    ASSERT_TRUE(aaci.findPort("audio")->connect(&output.port));
    aaci.findPort("irq")->connect(&irq.port);
    clock.start();
    aaci.controlPort().interconnect();
    aaci.controlPort().init();
    aaci.controlPort().reset(0);

    const uint64_t beat = psOf(2080, 24000000);
    uint64_t started = 0, wrote = 0, drained = 0, switched = 0, wroteMono = 0, idleDeltas = 0, idleAgainDeltas = 0;
    // Delta cycles over spanMs, after settleMs for the ticks still due.
    auto deltasOver = [](int settleMs, int spanMs) {
        sc_core::wait(settleMs, sc_core::SC_MS);
        const uint64_t from = sc_core::sc_delta_count();
        sc_core::wait(spanMs, sc_core::SC_MS);
        return sc_core::sc_delta_count() - from;
    };
    runFor(sc_core::sc_time(200, sc_core::SC_MS), [&] {
        sc_core::wait(1, sc_core::SC_US);
        aaci.registerWrite(0x78, 1);                          // interface on
        aaci.registerWrite(0x04, (1u << 3) | (1u << 4) | 1u); // slots 3 and 4, 16 bits, enabled
        aaci.registerWrite(0x10, 1u << 2);                    // the half-empty interrupt
        started = now();
        idleDeltas = deltasOver(10, 40);
        sc_core::wait(sc_core::sc_time(10.5, sc_core::SC_US));
        for (uint32_t i = 0; i < 2 * 200; ++i)
            aaci.registerWrite(0x90, i);
        wrote = now();
        sc_core::wait(sc_core::sc_time(20.003, sc_core::SC_MS));
        output.drain();
        drained = now();
        idleAgainDeltas = deltasOver(10, 50);
        // Mono: the period doubles from the next tick of the old beat on.
        sc_core::wait(sc_core::sc_time(0.7, sc_core::SC_US));
        aaci.registerWrite(0x04, (1u << 3) | 1u);
        switched = now();
        sc_core::wait(10, sc_core::SC_MS);
        for (uint32_t i = 0; i < 300; ++i)
            aaci.registerWrite(0x90, i);
        wroteMono = now();
        sc_core::wait(5, sc_core::SC_MS);
    });
    // Some 460 ticks would fall in each stretch.
    EXPECT_LE(idleDeltas, 2u);
    EXPECT_LE(idleAgainDeltas, 2u);
    auto nextBeat = [](uint64_t from, uint64_t period, uint64_t t) { return from + ((t - from) / period + 1) * period; };
    const uint64_t monoFrom = nextBeat(started, beat, switched);
    ASSERT_EQ(irq.edges.size(), 4u);
    EXPECT_EQ(irq.edges[0].time, started);
    EXPECT_EQ(irq.edges[0].state, mn::Signal::Set);
    EXPECT_EQ(irq.edges[1].time, nextBeat(started, beat, wrote));
    EXPECT_EQ(irq.edges[1].state, mn::Signal::Clear);
    EXPECT_EQ(irq.edges[2].time, nextBeat(started, beat, drained));
    EXPECT_EQ(irq.edges[2].state, mn::Signal::Set);
    EXPECT_EQ(irq.edges[3].time, nextBeat(monoFrom, psOf(4160, 24000000), wroteMono));
    EXPECT_EQ(irq.edges[3].state, mn::Signal::Clear);
}

} // namespace
