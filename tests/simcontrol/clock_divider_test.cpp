// Master clock and clock divider on the running kernel: frequencies and tick counts down the
// tree, run-time rate changes with their warnings and "rate" events, the pull of the input
// on first demand, and the end of trace events at terminate.
#include "clock_test_support.h"
#include "kernel_fixture.h"

#include "gen/simcontrol/clock_components.h"
#include "gen/simcontrol/clock_factories.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace simtest;
using namespace clocktest;
using sc_core::sc_time;

mn::SimulationContext* context() { return hob::hob_get_simulation_context(); }

struct Watcher
{
    mn::ClockSignal clk_in;
    std::vector<FrequencySource*> seen;
    Watcher() { clk_in.setClock.bindBehaviour<&Watcher::setClock>(this); }
    void setClock(FrequencySource* s) { seen.push_back(s); }
};

TEST(ClockTree, DividerBehindTheMasterClockGivesItsRatioAndCountsTicks)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    mn::MasterClock master("master", context());
    mn::ClockDivider div("div", context(), {{"mul", "24000000"}, {"div", "1"}});
    mn::ClockDivider same("same", context(), {});  // absent parameters read as 1
    mn::ClockDivider hex("hex", context(), {{"mul", "0x10"}, {"div", "010"}});  // 16 / 8
    master.clk_out.connect(&div.clk_in);
    div.clk_out.connect(&same.clk_in);
    div.clk_out.connect(&hex.clk_in);
    Watcher w;
    same.clk_out.connect(&w.clk_in);

    // Interconnect order does not matter: the downstream ones run first here.
    hex.controlPort().interconnect();
    same.controlPort().interconnect();
    div.controlPort().interconnect();
    master.controlPort().interconnect();
    EXPECT_EQ(master.clk_out.rateInHz(), 1.0);
    EXPECT_EQ(div.clk_out.rateInHz(), 24000000.0);
    EXPECT_EQ(same.clk_out.rateInHz(), 24000000.0);
    EXPECT_EQ(hex.clk_out.rateInHz(), 48000000.0);
    EXPECT_STREQ(hex.getMultiplier()->getPath(), "master/div/hex");
    EXPECT_EQ(w.seen, (std::vector<FrequencySource*>{nullptr, same.getMultiplier()}));
    EXPECT_EQ(w.clk_in.getClock(), same.getMultiplier());

    struct Probe
    {
        uint64_t at;
        uint64_t master, div;
    };
    std::vector<Probe> probes;
    spawnThread([&] {
        for (double s : {0.001, 0.499999, 0.5, 1.499999, 1.5}) {
            sc_core::wait(sc_time(s, sc_core::SC_SEC) - sc_core::sc_time_stamp());
            probes.push_back({now(), master.clk_out.currentTicks(), div.clk_out.currentTicks()});
        }
    });
    sc_core::sc_start(sc_time(2, sc_core::SC_SEC));
    ASSERT_EQ(probes.size(), 5u);
    // Nearest whole period: master ticks are seconds rounded, divider ticks 24 per microsecond.
    EXPECT_EQ(probes[0].master, 0u);
    EXPECT_EQ(probes[0].div, 24000u);
    EXPECT_EQ(probes[1].master, 0u);
    EXPECT_EQ(probes[2].master, 1u);
    EXPECT_EQ(probes[3].master, 1u);
    EXPECT_EQ(probes[4].master, 2u);
    EXPECT_EQ(probes[4].div, 36000000u);
}

TEST(ClockTree, RateChangesWarnOnDivisionByZeroAndTraceEveryCall)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    SettableSource in(1000.0);
    mn::ClockDivider div("board.div", context(), {});
    div.clk_in.setClock(&in);
    std::vector<std::string> log;
    LoggingObserver watch("w", &log);
    div.getMultiplier()->addObserver(&watch);
    TraceListener rate(div.getTraceSources()->rate);
    mn::ClockRateControl user;
    user.connect(&div.rate);

    user.set(2, 4);
    EXPECT_EQ(div.getMultiplier()->getFrequency(), 500.0);
    EXPECT_EQ(log.size(), 1u);
    user.set(1, 2);  // same ratio: nobody told, still traced
    EXPECT_EQ(log.size(), 1u);
    ASSERT_EQ(rate.records.size(), 2u);
    EXPECT_EQ(rate.records[1], (std::vector<uint64_t>{0, 1, 2}));

    struct Case
    {
        uint64_t mul;
        const char* text;
    };
    const Case cases[] = {
        {5, "board.div: ClockDivider::setRate(mul=5, div=0): div=0 implies inifinite frequency which is not "
            "supported. Generating 0 Hz clock.\n"},
        {0, "board.div: ClockDivider::setRate(mul=0, div=0): mul=0 and div=0 is undefined and is not supported. "
            "Generating 0 Hz clock.\n"},
        {UINT64_MAX, "board.div: ClockDivider::setRate(mul=18446744073709551615, div=0)"},
    };
    for (const Case& c : cases) {
        user.set64(1, 1);
        testing::internal::CaptureStdout();
        user.set64(c.mul, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        EXPECT_EQ(out.rfind("WARNING: ", 0), 0u) << out;
        EXPECT_EQ(div.getMultiplier()->getFrequency(), 0.0);
        EXPECT_EQ(rate.records.back(), (std::vector<uint64_t>{0, 0, 1}));
    }
    div.getMultiplier()->removeObserver(&watch);
}

TEST(ClockTree, OutputAskedBeforeInterconnectPullsItsInput)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    mn::MasterClock master("master", context());
    mn::ClockDivider a("a", context(), {{"mul", "1000"}});
    mn::ClockDivider b("b", context(), {{"div", "4"}});
    master.clk_out.connect(&a.clk_in);
    a.clk_out.connect(&b.clk_in);
    Watcher w;
    b.clk_out.connect(&w.clk_in);
    // Nobody has interconnected: asking b pulls from a, which pulls from the master.
    FrequencySource* s = w.clk_in.getClock();
    ASSERT_EQ(s, b.getMultiplier());
    EXPECT_EQ(s->getFrequency(), 250.0);
    EXPECT_STREQ(s->getPath(), "master/a/b");

    // A negative input is passed on, with a warning line each time the output is asked for.
    SettableSource neg(-8.0);
    mn::ClockDivider c("c", context(), {});
    mn::ClockSignal feed;
    struct Feed
    {
        SettableSource* s;
        FrequencySource* get() { return s; }
    } f{&neg};
    feed.getClock.bindBehaviour<&Feed::get>(&f);
    feed.connect(&c.clk_in);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.clk_out.getClock()->getFrequency(), -8.0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Clock port c.clk_in is connected to a clock signal of frequency -8 less than 0Hz"),
              std::string::npos)
        << out;
}

TEST(ClockTree, TerminateEndsTraceEventsAndResetRepeatsTheHandOver)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    mn::MasterClock master("master", context());
    mn::ClockDivider div("div", context(), {{"mul", "3"}});
    master.clk_out.connect(&div.clk_in);
    Watcher w;
    div.clk_out.connect(&w.clk_in);
    master.controlPort().interconnect();
    div.controlPort().interconnect();
    mn::clock_trace_sources_t* record = div.getTraceSources();
    TraceListener freq(record->frequency);
    TraceListener rate(record->rate);
    ASSERT_EQ(freq.records.size(), 1u);  // the state at subscription
    EXPECT_EQ(freq.records[0], (std::vector<uint64_t>{0, 1, 3, 0}));

    w.seen.clear();
    spawnThread([&] {
        sc_core::wait(sc_time(7, sc_core::SC_PS));
        div.controlPort().reset(0);
    });
    sc_core::sc_start(sc_time(10, sc_core::SC_PS));
    EXPECT_EQ(w.seen, (std::vector<FrequencySource*>{nullptr, div.getMultiplier()}));
    ASSERT_FALSE(freq.records.empty());
    EXPECT_EQ(freq.records.back(), (std::vector<uint64_t>{7, 1, 3, 0}));  // time in ticks

    div.controlPort().terminate();
    EXPECT_EQ(div.getTraceSources(), nullptr);
    const size_t f = freq.records.size(), r = rate.records.size();
    div.setRate(5, 1);
    div.controlPort().reset(0);
    master.controlPort().reset(0);
    EXPECT_EQ(freq.records.size(), f);
    EXPECT_EQ(rate.records.size(), r);
    EXPECT_EQ(div.clk_out.rateInHz(), 5.0);
    // The parked record's sources stay valid for the consumers that hold them.
    EXPECT_STREQ(record->frequency.GetName(), "frequency");
    freq.stop();
    rate.stop();
}

TEST(ClockTree, DestroyingTheMasterLeavesDividersAtZero)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    auto master = std::make_unique<mn::MasterClock>("master", context());
    mn::ClockDivider div("div", context(), {{"mul", "10"}});
    master->clk_out.connect(&div.clk_in);
    master->controlPort().interconnect();
    EXPECT_EQ(div.clk_out.rateInHz(), 10.0);
    master.reset();
    EXPECT_EQ(div.clk_out.rateInHz(), 0.0);
    EXPECT_EQ(div.getMultiplier()->getKnownFrequency(), -1.0);
    EXPECT_STREQ(div.getMultiplier()->getPath(), "<unconnected>/div");
}

TEST(ClockFactories, EntriesAndInstances)
{
    setUpKernel();
    mn::ComponentFactory* plain[] = {mn::MasterClock_GetFactory(), mn::ClockTimer_GetFactory(),
                                     mn::ClockTimer64_GetFactory(), mn::AsyncSignal_GetFactory()};
    for (mn::ComponentFactory* f : plain) {
        EXPECT_EQ(f->getEntryCount(), 0);
        EXPECT_EQ(f->findEntry(""), nullptr);
        EXPECT_EQ(f->getEntry(0), nullptr);
        // A parameter given to a parameterless type is ignored.
        mn::ComponentBase* c = f->instantiate("x", context(), {{"mul", "3"}});
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c->lookupPort("$control"), nullptr);
        delete c;
        f->release();
    }

    mn::ComponentFactory* d1 = mn::ClockDivider_GetFactory();
    mn::ComponentFactory* d2 = mn::ClockDivider_GetFactory();
    ASSERT_EQ(d1->getEntryCount(), 1);
    EXPECT_EQ(d1->findEntry("sub"), nullptr);
    EXPECT_EQ(d1->getEntry(1), nullptr);
    const mn::FactoryEntry* e = d1->findEntry("");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, d1->getEntry(0));
    EXPECT_EQ(e->targetInfo, d2->getEntry(0)->targetInfo);  // one shared description
    EXPECT_STREQ(e->targetInfo->targetName, "ClockDivider");
    EXPECT_STREQ(e->targetInfo->componentType, "Peripheral");
    ASSERT_EQ(e->parameterCount, 2u);
    EXPECT_STREQ(e->parameterInfos[0].name, "mul");
    EXPECT_STREQ(e->parameterInfos[1].name, "div");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(e->parameterInfos[i].defaultValue, 1);
        EXPECT_EQ(e->parameterInfos[i].minValue, 0);
        EXPECT_EQ(static_cast<uint64_t>(e->parameterInfos[i].maxValue), UINT64_MAX);
        EXPECT_EQ(e->parameterInfos[i].isRunTime, 0u);
    }
    mn::ComponentBase* c = d1->instantiate("d", context(), {{"mul", "6"}, {"div", "4"}});
    auto* div = dynamic_cast<mn::ClockDivider*>(c);
    ASSERT_NE(div, nullptr);
    EXPECT_EQ(div->getMultiplier()->getRatio(), 1.5);
    delete c;
    d1->release();
    d2->release();
}

} // namespace

namespace {

TEST(ClockTree, DividerTraceSourcesAreFoundThroughItsDebugObject)
{
    simtest::setUpKernel();
    mn::ClockDivider div("div", context(), {});
    mn::MNControlProtocol::ZumoMap map;
    div.controlPort().populateZumoMap(map, "top.");
    ASSERT_EQ(map.count("top.div"), 1u);
    rezoza::CAInterface* zumo = map["top.div"];
    ASSERT_NE(zumo, nullptr);
    auto* trace = static_cast<Xolt::v1::ComponentTraceInterface*>(
        zumo->ObtainInterface("ComponentTraceInterface1", 0, nullptr));
    ASSERT_NE(trace, nullptr);
    EXPECT_STREQ(trace->GetTargetName(), "ClockDivider");
    ASSERT_EQ(trace->GetNumOfTraceSources(), 2u);
    EXPECT_NE(trace->GetTraceSourceByName("rate"), nullptr);
    EXPECT_NE(trace->GetTraceSourceByName("frequency"), nullptr);
}

} // namespace
