// The system counter on a real kernel: reset states, counting at the clock's frequency, the
// instants at which update requests are answered (computed here from the register values),
// scaling, wrap, the two register frames' access rules and refusals, and the counter-reset input.
#include "timer_test_support.h"

#include "peripherals/timers/memory_mapped_counter_module.h"
#include "trace/event_source_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define KT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KT_ADDRESS_SANITIZER 1
#endif
#endif
#if KT_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace {

using namespace timertest;
using sc_core::sc_time;
using sc_core::SC_NS;
using sc_core::SC_US;
using Module = MemoryMappedCounterModule;

const uint32_t CNTCR = 0x000, CNTSR = 0x004, CNTCV_LO = 0x008, CNTCV_HI = 0x00C, CNTSCR = 0x010, CNTID = 0x01C,
               CNTFID0 = 0x020, CNTENCR = 0x0C0, CNTSAMPVAL_L = 0x0C8, CNTSAMPVAL_U = 0x0CC, CNTINCR = 0x0D0;

// Every REASON text the counter's UNKNOWN-behaviour source fires.
struct ReasonListener
{
    explicit ReasonListener(mn::EventSourceBase& source)
    {
        cls_ = source.CreateEventClass(mn::EventSourceBase::fieldMaskBelow(source.GetNumFields()));
        cls_->RegisterCallback(&ReasonListener::callback, this);
    }
    ~ReasonListener() { cls_->UnregisterCallback(&ReasonListener::callback, this); }
    static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        // A text field's characters, after its 16-bit length (the terminator counted).
        const uint8_t* f = record + c->GetFieldOffset(0);
        uint16_t n = 0;
        std::memcpy(&n, f - 2, 2);
        static_cast<ReasonListener*>(self)->reasons.emplace_back(reinterpret_cast<const char*>(f), n ? n - 1 : 0);
    }
    std::vector<std::string> reasons;
    Xolt::v1::EventClass* cls_;
};

// A counter with its clock, a master on each frame and one timer on its counter port.
struct Rig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource clock;
    Module counter;
    BusMaster ctl;
    BusMaster rd;
    CounterClient client;
    explicit Rig(uint64_t hz = 100000000, mn::Params params = mn::Params(), const std::string& name = "counter")
        : clock(hz, name), counter("top:" + name, context(), params), ctl(counter.pvbus_control_s, name + "_ctl"),
          rd(counter.pvbus_read_s, name + "_rd")
    {
        clock.drive(counter.clk_in);
        clock.start();
        counter.cntvalueb.connect(&client.port);
        counter.controlPort().init();
        counter.controlPort().reset(0);
    }
    uint64_t count() { return rd.read64(0x000); }
};

TEST(CounterModule, ResetLeavesTheCounterStoppedAtZero)
{
    Rig r;
    sc_core::sc_start(sc_time(1, SC_US));
    EXPECT_EQ(r.count(), 0u);
    EXPECT_EQ(r.ctl.read32(CNTFID0), 100000000u);
    EXPECT_EQ(r.ctl.read32(CNTSR), 0u);
    EXPECT_EQ(r.ctl.read32(CNTID), 0u);
    EXPECT_FALSE(r.counter.isRunning());
}

TEST(CounterModule, StartAtDefaultRunsFromZeroAfterTheReset)
{
    Rig r(100000000, {{"non_arch_start_at_default", "true"}});
    sc_core::sc_start(sc_time(1, SC_US));
    EXPECT_EQ(r.count(), 100u);
    EXPECT_EQ(r.ctl.read32(CNTSR), 0x100u);
    EXPECT_EQ(r.ctl.read32(CNTCR), 0x101u);
    // A reset while running leaves it running from 0 again.
    r.counter.controlPort().reset(0);
    sc_core::sc_start(sc_time(200, SC_NS));
    EXPECT_EQ(r.count(), 20u);
}

TEST(CounterModule, CountsTheClockFromTheStoredCount)
{
    Rig r;
    r.ctl.write32(CNTCV_LO, 100);
    r.ctl.write32(CNTCR, 1);
    EXPECT_EQ(r.client.enables, std::vector<bool>({false, true})); // the reset's stop, then the start
    sc_core::sc_start(sc_time(1, SC_US));
    EXPECT_EQ(r.count(), 200u);
    EXPECT_EQ(r.ctl.read32(CNTCV_LO), 200u);
    // Stopping keeps the count; starting again takes it up.
    r.ctl.write32(CNTCR, 0);
    sc_core::sc_start(sc_time(1, SC_US));
    EXPECT_EQ(r.count(), 200u);
    r.ctl.write32(CNTCR, 1);
    sc_core::sc_start(sc_time(500, SC_NS));
    EXPECT_EQ(r.count(), 250u);
    // A write of CNTCR that leaves EN set tells the timers again.
    r.ctl.write32(CNTCR, 1);
    EXPECT_EQ(r.client.enables.back(), true);
    EXPECT_EQ(r.client.enables.size(), 5u);
}

// The instants at which signal updates are answered, computed from the frequency, the start
// count, the scale and the target.
TEST(CounterModule, UpdatesAreAnsweredWhenTheCountReachesTheTarget)
{
    struct Case
    {
        uint64_t hz;
        uint64_t start;
        uint32_t scale; // 0: scaling off
        std::vector<uint64_t> targets;
    };
    const Case cases[] = {
        {100000000, 0, 0, {1, 7, 7, 1000, 12345}},
        {25000000, 1000, 0, {1001, 1500, 3000}},
        {1000000, 0xFFFFFFF0ull, 0, {0x100000000ull, 0x100000010ull}}, // across the 32-bit halves
        {100000000, 0, 0x02000000, {2, 9, 400}},                       // 2.0: two per tick
        {100000000, 0, 0x00800000, {1, 10, 333}},                      // 0.5
        {50000000, 0, 0x01800000, {3, 100, 1001}},                     // 1.5
    };
    // Every case in one simulation, each counter on its own clock.
    std::vector<std::unique_ptr<Rig>> rigs;
    for (const Case& c : cases) {
        mn::Params p;
        if (c.scale)
            p["has_counter_scaling"] = "1";
        rigs.emplace_back(new Rig(c.hz, p, "counter" + std::to_string(rigs.size())));
        Rig& r = *rigs.back();
        r.ctl.write32(CNTCV_LO, static_cast<uint32_t>(c.start));
        r.ctl.write32(CNTCV_HI, static_cast<uint32_t>(c.start >> 32));
        if (c.scale)
            r.ctl.write32(CNTSCR, c.scale);
        r.ctl.write32(CNTCR, c.scale ? 5 : 1);
        for (uint64_t t : c.targets)
            r.client.port.requestSignalUpdate(t);
    }
    sc_core::sc_start(sc_time(10, sc_core::SC_MS));
    for (size_t k = 0; k < rigs.size(); ++k) {
        const Case& c = cases[k];
        const Rig& r = *rigs[k];
        SCOPED_TRACE(k);
        // Equal targets are answered by one update.
        std::vector<uint64_t> distinct;
        for (uint64_t t : c.targets)
            if (distinct.empty() || distinct.back() != t)
                distinct.push_back(t);
        ASSERT_EQ(r.client.updates.size(), distinct.size());
        const uint64_t s = c.scale ? c.scale : Module::kUnitScale;
        for (size_t i = 0; i < distinct.size(); ++i) {
            // The raw tick at which the scaled count first reaches the target.
            const unsigned __int128 need = ((static_cast<unsigned __int128>(distinct[i]) << 24) + s - 1) / s;
            const uint64_t raw = c.scale ? static_cast<uint64_t>(need) : distinct[i];
            EXPECT_EQ(r.client.updates[i], psOf(raw - c.start, c.hz)) << "target " << distinct[i];
            const uint64_t countThen =
                c.scale ? static_cast<uint64_t>((static_cast<unsigned __int128>(s) * raw) >> 24) : raw;
            EXPECT_EQ(r.client.counts[i], countThen) << "target " << distinct[i];
        }
    }
}

TEST(CounterModule, RequestsWhileStoppedWaitForTheCountAndPassedTargetsAreAnsweredOnce)
{
    Rig r;
    r.ctl.write32(CNTCV_LO, 5);
    r.client.port.requestSignalUpdate(5); // reached: answered before the request returns
    ASSERT_EQ(r.client.updates.size(), 1u);
    EXPECT_EQ(r.client.counts[0], 5u);
    r.client.port.requestSignalUpdate(6);
    sc_core::sc_start(sc_time(1, SC_US));
    EXPECT_EQ(r.client.updates.size(), 1u) << "stopped: nothing moves";

    // The stored count passes the queued target while stopped: the next request answers it.
    r.ctl.write32(CNTCV_LO, 50);
    r.client.port.requestSignalUpdate(100);
    EXPECT_EQ(r.client.updates.size(), 2u);
    r.ctl.write32(CNTCR, 1);
    sc_core::sc_start(sc_time(1, SC_US));
    ASSERT_EQ(r.client.updates.size(), 3u);
    EXPECT_EQ(r.client.updates[2], psOf(50, 100000000) + 1000000); // 50 ticks after the start at 1 us
    EXPECT_EQ(r.client.counts[2], 100u);
}

// A timer parked by writing the same far compare value again and again: the counter keeps that
// target once (each copy used to stay queued until the count reached it), and the targets due
// meanwhile are still answered, each once, at their counts.
TEST(CounterModule, ATargetAskedForAgainAndAgainWaitsOnce)
{
    Rig r;
    r.ctl.write32(CNTCR, 1);
    const uint64_t parked = ~uint64_t(0);
    for (int i = 0; i < 100000; ++i) {
        r.client.port.requestSignalUpdate(parked);
        r.client.port.requestEventUpdate(parked);
        if (i % 10000 == 0) {
            r.client.port.requestSignalUpdate(1000 + i / 10000);
            r.client.port.requestEventUpdate(1000 + i / 10000);
        }
    }
    EXPECT_EQ(r.counter.waitingSignalTargets(), 11u);
    EXPECT_EQ(r.counter.waitingEventTargets(), 11u);
    sc_core::sc_start(sc_time(20, SC_US)); // 2,000 counts: the ten near targets pass
    ASSERT_EQ(r.client.updates.size(), 10u);
    EXPECT_EQ(r.client.events, 10);
    for (uint64_t k = 0; k < 10; ++k)
        EXPECT_EQ(r.client.counts[k], 1000 + k);
    EXPECT_EQ(r.counter.waitingSignalTargets(), 1u);
    EXPECT_EQ(r.counter.waitingEventTargets(), 1u);
}

// The heap the process holds, from the allocator in use.
size_t heapInUse()
{
#if KT_ADDRESS_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A parked timer asks for the same far target again and again, a watchdog refreshed again and
// again for a later one each time: the sub-timer keeps waiting for the first target, so the
// requests leave nothing behind in the kernel (each used to cancel and set the sub-timer again, and
// the kernel kept every cancelled notification until its far time came), and the queue stays
// bounded. The first target is still answered on time.
TEST(CounterModule, RequestsBehindTheFirstTargetHoldNoMemory)
{
    Rig r;
    r.ctl.write32(CNTCR, 1);
    r.client.port.requestSignalUpdate(500);
    const uint64_t far = uint64_t(1) << 40;
    for (uint64_t k = 0; k < 1000; ++k)
        r.client.port.requestSignalUpdate(far + k);
    const size_t before = heapInUse();
    for (int i = 0; i < 200000; ++i) {
        r.client.port.requestSignalUpdate(far + i % 1000);
        r.client.port.requestEventUpdate(far);
    }
    // A target later each time, as a watchdog refreshed again and again asks: the counter keeps a
    // bounded number of them (the latest go; their clients ask again when an earlier one comes).
    for (uint64_t k = 0; k < 200000; ++k)
        r.client.port.requestEventUpdate(far + 1000 + k);
    const size_t grown = heapInUse() - before;
    EXPECT_LT(grown, size_t(256) << 10) << grown << " bytes held by 600,000 requests";
    EXPECT_LE(r.counter.waitingEventTargets(), 1024u);
    sc_core::sc_start(sc_time(10, SC_US));
    ASSERT_EQ(r.client.updates.size(), 1u);
    EXPECT_EQ(r.client.counts[0], 500u);
}

TEST(CounterModule, TheCountWrapsToZeroAndTheFloorLetsGo)
{
    Rig r;
    const uint64_t top = ~uint64_t(0);
    r.ctl.write(CNTCV_LO, 8, top - 99); // 100 ticks before the wrap
    r.ctl.write32(CNTCR, 1);
    r.client.port.requestSignalUpdate(top - 9);
    sc_core::sc_start(sc_time(950, SC_NS));
    ASSERT_EQ(r.client.counts.size(), 1u);
    EXPECT_EQ(r.client.counts[0], top - 9);
    EXPECT_EQ(r.count(), top - 4);
    // The main timer expires at the tick that reaches the all-ones count and starts the next
    // period from 0 at once: 105 ticks after the start the count reads 6.
    sc_core::sc_start(sc_time(100, SC_NS));
    EXPECT_EQ(r.count(), 6u);
    EXPECT_EQ(r.rd.read32(0x004), 0u);
}

TEST(CounterModule, ScalingMultipliesTheWholeRawCount)
{
    Rig r(100000000, {{"has_counter_scaling", "1"}});
    EXPECT_EQ(r.ctl.read32(CNTID), 1u);
    ReasonListener reasons(r.counter.traceUnknown());
    r.ctl.write32(CNTSCR, 0x02000000);
    r.ctl.write32(CNTCR, 5); // EN and SCEN: 2.0 latched
    sc_core::sc_start(sc_time(100, SC_NS));
    EXPECT_EQ(r.count(), 20u);
    // SCEN set again while running: the warning, and the scale 1.0 gives the raw count.
    r.ctl.write32(CNTCR, 1);
    EXPECT_EQ(r.count(), 10u);
    r.ctl.write32(CNTCR, 5);
    EXPECT_EQ(r.count(), 20u);
    EXPECT_EQ(reasons.reasons, std::vector<std::string>({"changing CNTCR.SCEN while CNTCR.EN is set"}));
    r.ctl.write32(CNTCR, 0);
    r.ctl.write32(CNTSCR, Module::kUnitScale);
    r.ctl.write32(CNTCR, 5);
    sc_core::sc_start(sc_time(100, SC_NS));
    EXPECT_EQ(r.count(), 30u) << "scale 1.0 with SCEN counts raw ticks, from the stored 20";
}

TEST(CounterModule, WithoutScalingSCENReadsClearAndTheScaleStaysWritable)
{
    Rig plain;
    plain.ctl.write32(CNTCR, 5);
    EXPECT_EQ(plain.ctl.read32(CNTCR), 1u);
    plain.ctl.write32(CNTCR, 0);
    plain.ctl.write32(CNTSCR, 0x1234);
    EXPECT_EQ(plain.ctl.read32(CNTSCR), 0x1234u);
    EXPECT_EQ(plain.ctl.read32(CNTID), 0u);
}

TEST(CounterModule, FramesAnswerByWidthAndAlignment)
{
    Rig r(100000000, {{"cntpidr4567_C", "0x04000000"}, {"cntcidr0123_R", "0xB105F00D"}});
    r.ctl.write32(CNTCR, 0x101);
    r.ctl.write32(CNTCR, 0x103); // HDBG kept as written
    sc_core::sc_start(sc_time(10, SC_US));
    const uint64_t count = 1000;
    struct Read
    {
        bool control;
        uint64_t address;
        unsigned bytes;
        pv::Tx_Result result;
        uint64_t value;
    };
    const Read reads[] = {
        {true, 0x008, 8, pv::Tx_Result::OK, count},          // the whole count
        {true, 0x000, 8, pv::Tx_Result::OK, 0x103},          // CNTCR, high half 0
        {true, 0x002, 2, pv::Tx_Result::OK, 0},              // bits 31:16 of CNTCR
        {true, 0x000, 1, pv::Tx_Result::OK, 0x03},
        {true, 0x001, 2, pv::Tx_Result::ABORT, 0},           // misaligned
        {true, 0x00C, 8, pv::Tx_Result::ABORT, 0},           // misaligned
        {true, 0x004, 4, pv::Tx_Result::OK, 0x100},          // CNTSR
        {true, 0xFD0, 4, pv::Tx_Result::OK, 0x04},           // CounterID0
        {true, 0xFD4, 4, pv::Tx_Result::OK, 0x00},
        {true, 0x0C0, 4, pv::Tx_Result::OK, 0},              // not present: 0, OK
        {true, 0x800, 4, pv::Tx_Result::OK, 0},
        {false, 0x000, 8, pv::Tx_Result::OK, count},
        {false, 0x004, 4, pv::Tx_Result::OK, 0},
        {false, 0x000, 2, pv::Tx_Result::OK, count & 0xFFFF},
        {false, 0x001, 4, pv::Tx_Result::OK, (count >> 8) & 0xFFFFFF}, // bytes past the register read 0
        {false, 0x004, 8, pv::Tx_Result::ABORT, 0},          // an 8-byte read off an 8-byte boundary
        {false, 0xFF0, 4, pv::Tx_Result::OK, 0xB1},          // CounterID8 of the read frame
        {false, 0xFFC, 4, pv::Tx_Result::OK, 0x0D},
        {false, 0xFF0 - 0x20, 4, pv::Tx_Result::OK, 0},
    };
    for (const Read& x : reads) {
        uint64_t v = ~uint64_t(0);
        BusMaster& m = x.control ? r.ctl : r.rd;
        EXPECT_EQ(m.read(x.address, x.bytes, v), x.result) << (x.control ? "control " : "read ") << std::hex
                                                           << x.address << " width " << x.bytes;
        if (x.result == pv::Tx_Result::OK) {
            EXPECT_EQ(v, x.value) << (x.control ? "control " : "read ") << std::hex << x.address;
        }
    }

    struct Write
    {
        bool control;
        uint64_t address;
        unsigned bytes;
        pv::Tx_Result result;
    };
    const Write writes[] = {
        {true, 0x000, 1, pv::Tx_Result::ABORT}, {true, 0x000, 2, pv::Tx_Result::ABORT},
        {true, 0x002, 4, pv::Tx_Result::ABORT}, {true, 0x000, 8, pv::Tx_Result::ABORT},
        {true, 0x004, 4, pv::Tx_Result::OK},    {true, 0x800, 4, pv::Tx_Result::OK},
        {false, 0x000, 4, pv::Tx_Result::ABORT}, {false, 0x010, 1, pv::Tx_Result::ABORT},
    };
    for (const Write& x : writes) {
        BusMaster& m = x.control ? r.ctl : r.rd;
        EXPECT_EQ(m.write(x.address, x.bytes, 0xFFFFFFFF), x.result)
            << (x.control ? "control " : "read ") << std::hex << x.address << " width " << x.bytes;
    }
    EXPECT_EQ(r.ctl.read32(CNTSR), 0x100u) << "CNTSR is read-only";
    EXPECT_EQ(r.ctl.read32(CNTCR), 0x103u);
    EXPECT_EQ(r.count(), count);
}

TEST(CounterModule, ReadFrameWritesAreIgnoredWhenAskedTo)
{
    Rig wi(100000000, {{"readonly_is_WI", "1"}});
    EXPECT_EQ(wi.rd.write(0x000, 4, 1), pv::Tx_Result::OK);
    EXPECT_EQ(wi.count(), 0u);
}

TEST(CounterModule, CountAndScaleWritesWhileEnabledAreRefusedWithTheirReasons)
{
    Rig r;
    ReasonListener reasons(r.counter.traceUnknown());
    r.ctl.write32(CNTCR, 1);
    sc_core::sc_start(sc_time(100, SC_NS));
    r.ctl.write32(CNTCV_LO, 7);
    r.ctl.write32(CNTCV_HI, 7);
    r.ctl.write32(CNTSCR, 7);
    EXPECT_EQ(r.ctl.write(CNTCV_LO, 8, 7), pv::Tx_Result::OK);
    EXPECT_EQ(reasons.reasons,
              std::vector<std::string>({"a write to CNTCV_LO when counter is enabled",
                                        "a write to CNTCV_HI when counter is enabled",
                                        "a write to CNTSCR when counter is enabled",
                                        "a write to CNTCV when counter is enabled"}));
    EXPECT_EQ(r.count(), 10u);
    EXPECT_EQ(r.ctl.read32(CNTSCR), 0u);
    // A debugger's write is refused too, with the same event.
    EXPECT_FALSE(r.counter.writeControlRegister(CNTCV_HI, 1));
    EXPECT_EQ(reasons.reasons.size(), 5u);

    // Stopped, the 64-bit write takes the whole count and the halves take theirs.
    r.ctl.write32(CNTCR, 0);
    EXPECT_EQ(r.ctl.write(CNTCV_LO, 8, 0x123456789ull), pv::Tx_Result::OK);
    EXPECT_EQ(r.count(), 0x123456789ull);
    r.ctl.write32(CNTCV_HI, 2);
    EXPECT_EQ(r.count(), 0x223456789ull);
    EXPECT_EQ(reasons.reasons.size(), 5u);
}

TEST(CounterModule, AbsentAdditionalRegistersAreReportedAtDiagnosticsThree)
{
    {
        Rig r(100000000, {{"diagnostics", "3"}});
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.ctl.read32(CNTINCR), 0u);
        r.ctl.write32(CNTENCR, 5);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("top.counter: Read : register @offset 208 not present"), std::string::npos) << out;
        EXPECT_NE(out.find("top.counter: Write : register @offset 192 not present"), std::string::npos) << out;
        EXPECT_FALSE(r.counter.readRegister32(CNTINCR, Module::ControlFrame).first);
    }
}

TEST(CounterModule, AdditionalRegisters)
{
    Rig r(100000000, {{"diagnostics", "3"}, {"has_additional_registers", "1"}});
    testing::internal::CaptureStdout();
    r.ctl.write32(CNTINCR, 3);
    EXPECT_EQ(r.ctl.read32(CNTINCR), 3u);
    r.ctl.write32(CNTINCR, 64);
    EXPECT_EQ(r.ctl.read32(CNTINCR), 0u);
    r.ctl.write32(CNTINCR, 4);
    r.ctl.write32(CNTENCR, 0xABCD);
    EXPECT_EQ(r.ctl.read32(CNTENCR), 0xABCDu);
    EXPECT_EQ(r.ctl.read32(0x0C4), 0u);
    EXPECT_FALSE(r.counter.readRegister32(0x0C4, Module::ControlFrame).first);
    r.ctl.write(CNTCV_LO, 8, 0x4000000000000001ull);
    EXPECT_EQ(r.ctl.read32(CNTSAMPVAL_L), 4u); // the product modulo 2^64
    EXPECT_EQ(r.ctl.read32(CNTSAMPVAL_U), 0u);
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t first = out.find("The value programmed should be power of 2");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("The value programmed should be power of 2", first + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("not present"), std::string::npos) << out;
}

TEST(CounterModule, TheRequestTraceAtDiagnosticsOne)
{
    Rig r(100000000, {{"diagnostics", "1"}});
    r.ctl.write32(CNTCV_LO, 5);
    testing::internal::CaptureStdout();
    r.client.port.requestSignalUpdate(0x10);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "top.counter: cntvalueb_requestSignalUpdate(at=0x10),PhysicalCount 0x5\n");
}

TEST(CounterModule, ResetsReturnToZeroAndKeepTheScale)
{
    Rig r(100000000, {{"has_counter_scaling", "1"}});
    SignalProbe driver;
    driver.port.connect(&r.counter.counter_reset);
    r.ctl.write32(CNTSCR, 0x03000000);
    r.ctl.write32(CNTCR, 0x101);
    sc_core::sc_start(sc_time(1, SC_US));
    driver.port.setValue(mn::Signal::Clear);
    EXPECT_EQ(r.count(), 100u) << "state 1 changes nothing";
    driver.port.setValue(mn::Signal::Set);
    EXPECT_EQ(r.count(), 0u);
    EXPECT_FALSE(r.counter.isRunning());
    EXPECT_EQ(r.ctl.read32(CNTSR), 0u);
    EXPECT_EQ(r.ctl.read32(CNTCR), 0u);
    EXPECT_EQ(r.ctl.read32(CNTSCR), 0x03000000u);
    r.ctl.write32(CNTFID0, 5);
    r.counter.controlPort().reset(0);
    EXPECT_EQ(r.ctl.read32(CNTFID0), 100000000u);
}

} // namespace
