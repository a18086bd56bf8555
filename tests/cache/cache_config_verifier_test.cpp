// The configuration check after a bus discovery of real components: a master above two caches
// (with a transparent one between them when asked) above memory. The caches publish their
// configuration in their bus nodes; the check compares each cache with the nearest real one above
// it and reports through the bus map's error event.
#include "bus/bus_node.h"
#include "bus/master/bus_master.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "cache/engine/cache_base.h"
#include "cache/engine/cache_config_verifier.h"
#include "outside/hobframework/hob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

namespace {

struct policy
{
};

using TestCache = pv::CacheBase<cache::GCache<policy>>;

// Takes the bus map's error reports.
struct Reports : pv::BusMapSingleton::Handler
{
    bool onBusMapEvent(int32_t kind, const char* text) override
    {
        if (kind != pv::Error)
            return false;
        texts.push_back(text != nullptr ? text : "");
        return true;
    }
    std::vector<std::string> texts;
};

struct Setting
{
    bool modelled;
    uint32_t sets, ways, line;
};

std::unique_ptr<TestCache> make_cache(const char* name, const Setting& s)
{
    pv::cache_geometry_args_t g;
    g.cache_state_modelled = s.modelled;
    g.sets = s.sets;
    g.ways = s.ways;
    g.line_length = s.line;
    return std::unique_ptr<TestCache>(
        new TestCache(name, "TestCache", hob::hob_get_simulation_context(), g, mn::Params(), nullptr));
}

// master -> upper -> [middle ->] lower -> memory, discovered; the reports of that discovery.
struct Path
{
    Path(const Setting& up, const Setting& low, const Setting* middle = nullptr)
    {
        mn::SimulationContext* context = hob::hob_get_simulation_context();
        master.reset(new pv::BusMaster("top.cpu", context));
        upper = make_cache("top.upper", up);
        lower = make_cache("top.lower", low);
        memory.reset(new pv::BusSlave("top.mem", nullptr, 0, 20, 0, 0));
        master->findPort("pvbus_m")->connect(upper->findPortIndexed("upstream", 0));
        if (middle != nullptr) {
            mid = make_cache("top.middle", *middle);
            upper->findPortIndexed("downstream", 0)->connect(mid->findPortIndexed("upstream", 0));
            mid->findPortIndexed("downstream", 0)->connect(lower->findPortIndexed("upstream", 0));
        } else {
            upper->findPortIndexed("downstream", 0)->connect(lower->findPortIndexed("upstream", 0));
        }
        lower->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
        reports.reset(new Reports());
        pv::BusMapSingleton::notify(pv::Rebuild, nullptr);
    }
    ~Path()
    {
        reports.reset();
        master.reset();
        upper.reset();
        mid.reset();
        lower.reset();
        memory.reset();
    }
    std::unique_ptr<pv::BusMaster> master;
    std::unique_ptr<TestCache> upper, mid, lower;
    std::unique_ptr<pv::BusSlave> memory;
    std::unique_ptr<Reports> reports;
};

TEST(CacheConfigVerifier, CachesOnOnePathMustAgreeOnModellingAndLineLength)
{
    // Caches that hold no line (their state not modelled) may differ in line length: reported only.
    const Setting on64{true, 4, 2, 64}, off64{false, 4, 2, 64}, on32{true, 4, 2, 32}, off32{false, 4, 2, 32};
    struct Case
    {
        const char* what;
        Setting upper, lower;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"agreeing caches", on64, on64, {}},
        {"modelling differs", off64, on64,
         {"Incompatible Cache Configuration\nCache state modelling is on in top.lower\nCache state modelling is off in "
          "top.upper\n\n"}},
        {"line length differs between unmodelled caches", off32, off64,
         {"Incompatible Cache Configuration\nLine length is 64 bytes in top.lower\nLine length is 32 bytes in "
          "top.upper\n\n"}},
        {"both differ: two reports", on32, off64,
         {"Incompatible Cache Configuration\nCache state modelling is off in top.lower\nCache state modelling is on "
          "in top.upper\n\n",
          "Incompatible Cache Configuration\nLine length is 64 bytes in top.lower\nLine length is 32 bytes in "
          "top.upper\n\n"}},
        {"unmodelled pair with equal lines", off32, off32, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Path p(k.upper, k.lower);
        EXPECT_EQ(p.reports->texts, k.reports);
        EXPECT_EQ(p.lower->bus_node().getName(), "top.lower");
        EXPECT_EQ(p.lower->bus_node().lineLength, k.lower.line);
        EXPECT_EQ(&p.upper->config_verifier(), &p.lower->config_verifier()) << "one check per simulation";
    }
}

// A transparent cache (one set, one way) between two real ones: the lower one is compared with
// the upper real one; the transparent one is compared with it too.
TEST(CacheConfigVerifier, ATransparentCacheIsLookedThrough)
{
    const Setting off64{false, 4, 2, 64}, on64{true, 4, 2, 64}, transparent{true, 1, 1, 64};
    Path p(off64, on64, &transparent);
    const std::vector<std::string> expected = {
        "Incompatible Cache Configuration\nCache state modelling is on in top.middle\nCache state modelling is off in "
        "top.upper\n\n",
        "Incompatible Cache Configuration\nCache state modelling is on in top.lower\nCache state modelling is off in "
        "top.upper\n\n"};
    std::vector<std::string> got = p.reports->texts;
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// Two caches on one path that both hold lines of different lengths: the lower one never snoops
// the port a request came from, so the requester's copies of the line's other parts would go
// stale. The report, then the simulation controller ends the run before any traffic.
TEST(CacheConfigVerifier, TwoCachesHoldingLinesOfDifferentLengthsEndTheRun)
{
    const Setting on64{true, 4, 2, 64}, on32{true, 4, 2, 32};
    for (const auto& [upper, lower] : {std::make_pair(on32, on64), std::make_pair(on64, on32)}) {
        EXPECT_EXIT(
            {
                const uint64_t before = hob::hob_get_error_count();
                bool thrown = false;
                try {
                    Path p(upper, lower);
                } catch (const std::exception& e) {
                    std::fputs(e.what(), stderr);
                    thrown = true;
                }
                std::fflush(stderr);
                std::exit(thrown || hob::hob_get_error_count() > before ? 1 : 0);
            },
            testing::ExitedWithCode(1), "Caches that both hold lines need one line length on a bus path.\nThe model will now exit");
    }
}

// A modelled cache with a cache above it while the fast-RAM store is on: the report, then the
// simulation controller ends the run with an error counted (exit code 1). A cache with nothing
// above it is never checked.
TEST(CacheConfigVerifier, FastRamWithAModelledCacheEndsTheRunThroughTheController)
{
    const Setting on64{true, 4, 2, 64};
    // As the simulator's entry does: an error the controller throws ends the run failed, as does
    // one it counts.
    EXPECT_EXIT(
        {
            const uint64_t before = hob::hob_get_error_count();
            bool thrown = false;
            std::unique_ptr<TestCache> probe = make_cache("top.probe", on64);
            probe->config_verifier().fastRamEnabled = [] { return true; };
            try {
                Path p(on64, on64);
            } catch (const std::exception& e) {
                std::fputs(e.what(), stderr);
                thrown = true;
            }
            std::fflush(stderr);
            std::exit(thrown || hob::hob_get_error_count() > before ? 1 : 0);
        },
        testing::ExitedWithCode(1), "Cache State modelling & FastRAM detected.\nThese two features are incompatible");

    // Nothing above: no comparison, no fast-RAM check.
    std::unique_ptr<TestCache> alone = make_cache("top.alone", on64);
    alone->config_verifier().fastRamEnabled = [] { return true; };
    std::unique_ptr<pv::BusSlave> memory(new pv::BusSlave("top.mem2", nullptr, 0, 20, 0, 0));
    alone->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
    Reports reports;
    pv::BusMapSingleton::notify(pv::Rebuild, nullptr);
    EXPECT_TRUE(reports.texts.empty());
    alone->config_verifier().fastRamEnabled = [] { return false; };
}

} // namespace

namespace {

struct Owner : mn::Component
{
    Owner() : mn::Component("top:readers", nullptr) {}
};

// Modelling switched on at run time in the lower cache: its next routing decision asks for one new
// discovery, and the check then sees the disagreement; later decisions ask for nothing.
TEST(CacheConfigVerifier, SwitchingModellingOnAtRunTimeRechecksOnTheNextDecision)
{
    const Setting off64{false, 4, 2, 64};
    Path p(off64, off64);
    ASSERT_TRUE(p.reports->texts.empty());
    Owner owner;
    pv::pvbusmaster_t reader;
    reader.initDefault(0, "reader", &owner, nullptr);
    reader.connect(p.lower->findPortIndexed("upstream", 0));
    auto read = [&](uint64_t address) {
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kNonSecure | 0xFF;
        pv::access_head_t head;
        head.operation = ACE::Default;
        uint8_t data[8] = {}, responses[1] = {};
        pv::transaction_context_t context;
        context.data = data;
        context.beats = 1;
        context.response = responses;
        context.log2BeatSize = 3;
        return reader.read(&a, &head, address, &context);
    };
    read(0x100);
    EXPECT_TRUE(p.reports->texts.empty());
    EXPECT_TRUE(p.lower->setCacheStateModelled(true));
    EXPECT_TRUE(p.reports->texts.empty()) << "nothing until the next decision";
    read(0x2000);
    ASSERT_EQ(p.reports->texts.size(), 1u);
    EXPECT_EQ(p.reports->texts[0], "Incompatible Cache Configuration\nCache state modelling is on in top.lower\n"
                                   "Cache state modelling is off in top.upper\n\n");
    read(0x4000);
    read(0x6000);
    EXPECT_EQ(p.reports->texts.size(), 1u) << "one new discovery only";
}

} // namespace
