// What a guest writes into the timers and counters, with simulated time passing between the
// accesses: a system counter (control and read frames), a generic timer on it (control frame,
// both views of each of its frames) and the dual timer, all on a real kernel. Each record of the
// input is one access (target, offset, width 4 or 8, value, security) or a slice of time (up to 64 K
// nanoseconds or a millisecond); a reset of everything ends each input. Nothing may crash, hang or report a
// failure of the kernel, whatever loads, compare values, scales and frequencies the guest sets.
#include "tests/peripherals/timer_test_support.h"

#include "gen/platform/components.h"
#include "peripherals/timers/memory_mapped_counter_module.h"
#include "peripherals/timers/memory_mapped_generic_timer.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace timertest;
using Timer = MemoryMappedGenericTimer_NS::MemoryMappedGenericTimer;
using Dorn_Kestr_Plxv8R_NMS::Component_KN801_Timer;

struct Rig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource clock{100000000, "fz"};
    ClockSource dualClock{1000000, "fzd"};
    MemoryMappedCounterModule counter{"top:fz_cnt", context(), mn::Params{{"has_counter_scaling", "1"}}};
    Timer timer{"top:fz", context(), mn::Params()};
    Component_KN801_Timer dual{"top:fz_dual", context(), mn::Params()};
    SignalProbe irq[10];
    std::vector<std::unique_ptr<BusMaster>> masters;
    MessageSink messages;

    Rig()
    {
        clock.drive(counter.clk_in);
        clock.start();
        dualClock.drive(*dual.findPort("clock"));
        dualClock.start();
        counter.cntvalueb.connect(&timer.cntvalueb);
        timer.controlPort().message.bindBehaviour<&MessageSink::take>(&messages);
        counter.controlPort().message.bindBehaviour<&MessageSink::take>(&messages);
        masters.emplace_back(new BusMaster(counter.pvbus_control_s, "fz_cntctl"));
        masters.emplace_back(new BusMaster(counter.pvbus_read_s, "fz_cntrd"));
        masters.emplace_back(new BusMaster(timer.pvbus_ctlbase_s, "fz_ctl"));
        masters.emplace_back(new BusMaster(*dual.findPort("pvbus"), "fz_dualbus"));
        for (int n = 0; n < 8; ++n) {
            masters.emplace_back(new BusMaster(timer.pvbus_base_s[n], "fz_b" + std::to_string(n)));
            masters.emplace_back(new BusMaster(timer.pvbus_el0base_s[n], "fz_e" + std::to_string(n)));
            timer.cntpsirq[n].connect(&irq[n].port);
        }
        dual.findPort("irq_out0")->connect(&irq[8].port);
        dual.findPort("irq_out1")->connect(&irq[9].port);
        dual.controlPort().interconnect();
        counter.controlPort().init();
        timer.controlPort().init();
        dual.controlPort().init();
        reset();
    }
    void reset()
    {
        counter.controlPort().reset(0);
        timer.controlPort().reset(0);
        dual.controlPort().reset(0);
        for (SignalProbe& p : irq)
            p.edges.clear();
        messages.all.clear();
    }
};

} // namespace

// Once the kernel has switched stacks, the leak check at exit no longer finds the fuzzing
// driver's own objects from the main stack; they are the driver's, not the code's under test.
extern "C" const char* __lsan_default_suppressions() { return "leak:fuzzer::FuzzerDriver\n"; }

// The suppression needs the whole allocation stack: the frame-pointer walk stops in the standard
// library, so a driver's string holding a corpus path of more than 15 bytes went unsuppressed.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Never destroyed: the kernel's services it holds end with the process.
    static Rig& rig = *new Rig;
    for (size_t at = 0; at + 8 <= size; at += 8) {
        const uint8_t* r = data + at;
        const uint8_t op = r[0];
        const uint32_t offset = (r[1] | r[2] << 8) & 0xFFF;
        uint32_t value;
        std::memcpy(&value, r + 3, 4);
        const bool nonSecure = (r[7] & 1) != 0;
        if ((op & 0xE0) == 0xE0) {
            // Time passes: a slice of up to 64 K nanoseconds, or of up to a millisecond.
            const uint64_t n = (op & 1) ? (value & 0x3FF) : (value & 0xFFFF);
            sc_core::sc_start(sc_core::sc_time(double(n), (op & 1) ? sc_core::SC_US : sc_core::SC_NS));
            continue;
        }
        BusMaster& master = *rig.masters[(op & 0x1F) % rig.masters.size()];
        const unsigned bytes = (r[7] & 2) ? 8 : 4;
        uint64_t v = value;
        if (bytes == 8)
            v |= uint64_t(r[7] >> 2) << 32;
        if (op & 0x80)
            (void)master.write(offset & ~uint32_t(bytes - 1), bytes, v, nonSecure);
        else
            (void)master.read(offset & ~uint32_t(bytes - 1), bytes, v, nonSecure);
    }
    rig.reset();
    return 0;
}
