// Small generated components on their own: the 16-input OR gate, the labeller's master ID, the
// top's address swap, the interconnect's register-file page, the daughterboard configuration
// control and the audio output.
#include "bus/remap_request.h"
#include "framework/connect/signal_port.h"
#include "framework/component/scheduler_access.h"
#include "gen/simcontrol/clock_components.h"
#include "gen/platform/components.h"
#include "peripherals/visualisation/audio_buffer.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

struct Request : pv::RemapRequest
{
    Request(pv::MemoryAttributes* a, uint64_t address) : pv::RemapRequest(a, address, 0, true) {}
    void* getTransaction() override { return nullptr; }
    void completeTransaction(const pv::Tx_Result&) override {}
};

TEST(SmallComponents, OrGateAssertsWhileAnyInputIsAsserted)
{
    FactoryHold f(OrGate_GetFactory());
    std::unique_ptr<Component_OrGate> gate(dynamic_cast<Component_OrGate*>(f->instantiate("or", nullptr, {})));
    ASSERT_NE(gate, nullptr);
    gate->control_init();
    EXPECT_EQ(gate->output(), mn::Signal::Clear);
    std::vector<mn::Signal::State> sent;
    struct Out
    {
        std::vector<mn::Signal::State>* sent;
        void seen(mn::Signal::State s) { sent->push_back(s); }
    } out{&sent};
    mn::Signal listener;
    listener.setValue.bindBehaviour(&out, &Out::seen);
    gate->findPort("output")->connect(&listener);
    mn::Signal in3, in7;
    in3.connect(gate->findPort("input[3]"));
    in7.connect(gate->findPort("input[7]"));
    in3.setValue(mn::Signal::Set);   // asserts the output
    in3.setValue(mn::Signal::Set);   // a repeated value sends nothing
    in7.setValue(mn::Signal::Set);   // already asserted: nothing
    in3.setValue(mn::Signal::Clear); // input 7 still asserted: nothing
    in7.setValue(mn::Signal::Clear); // all clear: the output clears
    EXPECT_EQ(sent, (std::vector<mn::Signal::State>{mn::Signal::Set, mn::Signal::Clear}));
    gate->control_terminate();
}

// The gate's test of its inputs: 1 right after init, 0 with any single input at 0 (each of the
// sixteen in turn), and any non-zero state counts as set.
TEST(SmallComponents, OrGateAllInputsSet)
{
    FactoryHold f(OrGate_GetFactory());
    std::unique_ptr<Component_OrGate> gate(dynamic_cast<Component_OrGate*>(f->instantiate("or", nullptr, {})));
    gate->control_init();
    EXPECT_EQ(gate->allInputsSet(), 1u);
    mn::Signal in[Component_OrGate::kInputs];
    for (uint32_t i = 0; i < Component_OrGate::kInputs; ++i)
        in[i].connect(gate->findPort("input[" + std::to_string(i) + "]"));
    for (uint32_t i = 0; i < Component_OrGate::kInputs; ++i) {
        in[i].setValue(mn::Signal::Set);
        EXPECT_EQ(gate->allInputsSet(), 0u) << "input " << i;
        EXPECT_EQ(gate->output(), mn::Signal::Set);
        in[i].setValue(static_cast<mn::Signal::State>(5));
        EXPECT_EQ(gate->allInputsSet(), 1u) << "input " << i;
        EXPECT_EQ(gate->output(), mn::Signal::Clear);
    }
    gate->control_terminate();
}

// The counter module's timer span for the count still to run.
TEST(SmallComponents, CounterModuleTimerSpan)
{
    const std::pair<uint64_t, uint32_t> cases[] = {
        {0, 0}, {1, 1}, {0xFFFFFFFFull, 0xFFFFFFFFu}, {0x100000000ull, 0xFFFFFFFFu}, {~0ull, 0xFFFFFFFFu}};
    for (const auto& c : cases)
        EXPECT_EQ(Component_CounterModule::timerSpanFor(c.first), c.second) << std::hex << c.first;
}

TEST(SmallComponents, LabellerWritesTheUpperHalfOfTheMasterId)
{
    FactoryHold f(Labeller_GetFactory());
    std::unique_ptr<Component_Labeller> labeller(
        dynamic_cast<Component_Labeller*>(f->instantiate("labeller", nullptr, {{"label", "0x8001"}})));
    pv::MemoryAttributes a;
    a.masterId = 0x1234ABCD;
    a.flags = pv::MemoryAttributes::kNonSecure;
    a.user = 0xFFFFFFFF;
    Request r(&a, 0x1000);
    EXPECT_EQ(labeller->remap(r), 0u);
    EXPECT_EQ(a.masterId, 0x8001ABCDu);
    EXPECT_EQ(a.user, 0xFFFFFFFFu);
    EXPECT_EQ(a.flags, pv::MemoryAttributes::kNonSecure);
}

TEST(SmallComponents, InterconnectRegisterFilePage)
{
    // Bits 16 to 39 of the peripheral base count; the file sits 0x90000 above.
    EXPECT_EQ(Component_Lattice4::registerFileBase(0x2C000000), 0x2C090000u);
    EXPECT_EQ(Component_Lattice4::registerFileBase(0x2C00C000), 0x2C090000u);
    EXPECT_EQ(Component_Lattice4::registerFileBase(0xFF2C01FFFFull), 0xFF2C0A0000ull);
    EXPECT_EQ(Component_Lattice4::registerFileBase(0x12FF2C000000ull), 0xFF2C090000ull);
}

} // namespace

namespace {

// A 1 MHz clock from a master clock, for components that count ticks; `interconnect` once the
// components it drives are connected.
struct MegahertzClock
{
    explicit MegahertzClock(mn::SimulationContext* context)
        : master("master", context), mhz("mhz", context, {{"mul", "1000000"}, {"div", "1"}})
    {
        master.clk_out.connect(&mhz.clk_in);
    }
    void interconnect()
    {
        mhz.controlPort().interconnect();
        master.controlPort().interconnect();
    }
    mn::MasterClock master;
    mn::ClockDivider mhz;
};

// A thread-backed timer behind a 1 MHz clock: each expiry runs the callback on the timer's own
// scheduler thread, where it may wait, and the interval it answers arms the next expiry.
TEST(SmallComponents, ThreadBackedTimerFiresAtExactTickCounts)
{
    hob::scheduler_mapping* m = simtest::setUpKernel();
    m->releaseKernel();
    mn::SimulationContext* context = hob::hob_get_simulation_context();
    MegahertzClock clock(context);
    mn::ClockDivider& mhz = clock.mhz;
    FactoryHold f(ClockTimerThread_GetFactory());
    std::unique_ptr<Component_ClockTimerThread> timer(
        dynamic_cast<Component_ClockTimerThread*>(f->instantiate("timer", context, {})));
    ASSERT_NE(timer, nullptr);
    mhz.clk_out.connect(timer->findPort("clk_in"));
    clock.interconnect();

    struct User
    {
        std::vector<uint64_t> firedAtNs;
        mn::SchedulerInterface* scheduler = nullptr;
        uint32_t signal()
        {
            firedAtNs.push_back(static_cast<uint64_t>(sc_core::sc_time_stamp().to_seconds() * 1e9 + 0.5));
            // The callback may wait on its thread without holding the simulation up.
            scheduler->wait(uint64_t(0));
            return firedAtNs.size() < 3 ? 250 : 0; // two more periods of 250 ticks, then stop
        }
    } user;
    TimerCallback_39 callback;
    callback.signal.bindBehaviour(&user, &User::signal);
    timer->findPort("timer_callback")->connect(&callback);
    TimerControl_39 control;
    control.connect(timer->findPort("timer_control"));
    timer->control_init();
    user.scheduler = mn::findSchedulerInterface(context);
    ASSERT_NE(user.scheduler, nullptr);
    simtest::spawnThread([&] { control.set(100); });
    sc_core::sc_start(sc_core::sc_time(2, sc_core::SC_MS));
    // In nanoseconds: 100, 350 and 600 microseconds after the start.
    EXPECT_EQ(user.firedAtNs, (std::vector<uint64_t>{100000, 350000, 600000}));
    EXPECT_FALSE(control.isSet());
}

// The 32-bit thread timer widens a count with zeros on its way to the 64-bit one: the highest
// count waits there whole (no clock yet), and the 32-bit remaining gives it back.
TEST(SmallComponents, ThreadTimerWidensItsCountWithZeros)
{
    simtest::setUpKernel()->releaseKernel();
    mn::SimulationContext* context = hob::hob_get_simulation_context();
    FactoryHold f(ClockTimerThread_GetFactory());
    std::unique_ptr<Component_ClockTimerThread> timer(
        dynamic_cast<Component_ClockTimerThread*>(f->instantiate("timer", context, {})));
    ASSERT_NE(timer, nullptr);
    auto* inner = dynamic_cast<Component_ClockTimerThread64*>(timer->subInstance("timer"));
    ASSERT_NE(inner, nullptr);
    TimerControl_39 control;
    ASSERT_TRUE(control.connect(timer->findPort("timer_control")));
    control.set(0xFFFFFFFFu);
    EXPECT_TRUE(inner->isSet());
    EXPECT_EQ(inner->remaining(), 0x00000000FFFFFFFFull);
    EXPECT_EQ(control.remaining(), 0xFFFFFFFFu);
    control.cancel();
    EXPECT_FALSE(inner->isSet());
}

// The multimedia card's timer counts the clock the card is given: armed for 10 ticks of a 1 MHz
// clock it has 6 left after 4 us and stops at its expiry, since no card model answers it.
TEST(SmallComponents, CardTimerCountsTheCardsClock)
{
    hob::scheduler_mapping* m = simtest::setUpKernel();
    m->releaseKernel();
    mn::SimulationContext* context = hob::hob_get_simulation_context();
    MegahertzClock clock(context);
    mn::ClockDivider& mhz = clock.mhz;
    FactoryHold f(MMC_GetFactory());
    std::unique_ptr<Component_MMC> card(dynamic_cast<Component_MMC*>(f->instantiate("mmc", context, {})));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(mhz.clk_out.connect(card->findPort("clk_in")));
    clock.interconnect();
    card->control_init();
    std::vector<uint32_t> left;
    simtest::spawnThread([&] {
        card->timer().set(10);
        sc_core::wait(sc_core::sc_time(4, sc_core::SC_US));
        left.push_back(card->timer().remaining());
        sc_core::wait(sc_core::sc_time(10, sc_core::SC_US));
        left.push_back(card->timer().isSet() ? 1 : 0);
    });
    sc_core::sc_start(sc_core::sc_time(20, sc_core::SC_US));
    EXPECT_EQ(left, (std::vector<uint32_t>{6, 0}));
}

} // namespace

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

// The oscillator side of a configuration control's "OSC" port.
struct Oscillator
{
    std::vector<std::pair<uint32_t, uint32_t>> sets;
    mn::ClockRateControl port;
    void set(uint32_t mul, uint32_t div) { sets.emplace_back(mul, div); }
    void set64(uint64_t, uint64_t) {}
    Oscillator()
    {
        port.set.bindBehaviour(this, &Oscillator::set);
        port.set64.bindBehaviour(this, &Oscillator::set64);
    }
};

TEST(SmallComponents, ConfigurationControlSetsAndReadsBackOscillators)
{
    FactoryHold f(VxDCC_GetFactory());
    std::unique_ptr<Component_VxDCC> dcc(dynamic_cast<Component_VxDCC*>(f->instantiate("dcc", nullptr, {})));
    ASSERT_NE(dcc, nullptr);
    Oscillator osc2;
    ASSERT_TRUE(dcc->findPort("OSC[2]")->connect(&osc2.port));
    VxCBProtocol_39 bus;
    ASSERT_TRUE(bus.connect(dcc->findPort("CB")));
    EXPECT_TRUE(bus.write(1, 2, 24000000));
    EXPECT_EQ(osc2.sets, (std::vector<std::pair<uint32_t, uint32_t>>{{24000000u, 1u}}));
    uint32_t value = 0;
    EXPECT_TRUE(bus.read(1, 2, &value));
    EXPECT_EQ(value, 24000000u);
    // Other functions and devices fail and leave everything as it was; so does a write to an
    // oscillator nobody listens to.
    struct Case
    {
        uint8_t function;
        uint16_t device;
    };
    for (Case c : {Case{2, 2}, Case{1, 3}, Case{0, 0}, Case{1, 0xFFFF}}) {
        value = 0x5A5A5A5A;
        EXPECT_FALSE(bus.read(c.function, c.device, &value)) << int(c.function) << " " << c.device;
        EXPECT_EQ(value, 0x5A5A5A5Au);
        EXPECT_FALSE(bus.write(c.function, c.device, 7));
    }
    EXPECT_FALSE(bus.write(1, 0, 100)); // OSC[0] is not connected
    EXPECT_TRUE(bus.read(1, 0, &value));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(osc2.sets.size(), 1u);
    EXPECT_TRUE(bus.read(1, 2, &value));
    EXPECT_EQ(value, 24000000u);
}

// SDL2's legacy audio device opens once at a time: a buffer whose device opened proves that
// the one before it was closed.
TEST(SmallComponents, AudioOutputHoldsOneBufferAndASecondRequestFreesTheFirst)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    FactoryHold f(AudioOut_SDL_GetFactory());
    std::unique_ptr<Component_AudioOut_SDL> out(
        dynamic_cast<Component_AudioOut_SDL*>(f->instantiate("audio", nullptr, {})));
    ASSERT_NE(out, nullptr);
    AudioControl_39 audio;
    ASSERT_TRUE(audio.connect(out->findPort("audio")));
    audio.releasePVAudioBuffer(nullptr); // nothing held: nothing happens
    EXPECT_EQ(out->currentBuffer(), nullptr);
    PVAudioBuffer* first = audio.getPVAudioBuffer(256);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(dynamic_cast<kt_vis::PVSdlAudioBuffer*>(first)->deviceOpen());
    PVAudioBuffer* second = audio.getPVAudioBuffer(256);
    ASSERT_EQ(out->currentBuffer(), second);
    EXPECT_TRUE(dynamic_cast<kt_vis::PVSdlAudioBuffer*>(second)->deviceOpen())
        << "the first buffer still holds the audio device";
    // The pointer passed is not looked at: the held buffer goes.
    audio.releasePVAudioBuffer(reinterpret_cast<PVAudioBuffer*>(0x10));
    EXPECT_EQ(out->currentBuffer(), nullptr);
    PVAudioBuffer* third = audio.getPVAudioBuffer(48000);
    EXPECT_TRUE(dynamic_cast<kt_vis::PVSdlAudioBuffer*>(third)->deviceOpen());
    // Terminating (and destroying) the component frees what it holds.
    out->control_terminate();
    EXPECT_EQ(out->currentBuffer(), nullptr);
}

} // namespace
