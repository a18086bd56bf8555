// The hardware reset, the simulation reset and the switch of state modelling, seen from the
// component: what each asks for, in which order, and the flags at each call.
#include "cache/engine/reset_state.h"
#include "cache/engine/verbosity.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using cache::reset_state_t;

// Puts every host call into one ordered list, with the reset flags in force at that moment as a
// suffix, so a single vector comparison checks the calls, their order and the flag timing
// together.
struct Recorder : cache::reset_host_if
{
    // Set by hand after construction, because reset_state_t needs the host first. log()
    // dereferences it, so it must be assigned before anything that makes the host log a call.
    reset_state_t* state = nullptr;
    std::vector<std::string> calls;
    std::ostringstream trace;

    // Each call with the reset flags in force while it runs.
    void log(const std::string& what)
    {
        // The suffix order is fixed, "[held]" before "[sim]", and the expected strings rely on it:
        // a simulation reset during a held hardware reset gives "engine clear [held] [sim]".
        calls.push_back(what + (state->in_reset ? " [held]" : "") + (state->in_simulation_reset ? " [sim]" : ""));
    }
    void revoke_all_routing_decisions() override { log("revoke"); }
    void reset_all_monitors() override { log("monitors"); }
    void reset_engine(bool clear) override { log(clear ? "engine clear" : "engine keep"); }
    void rediscover_dvm_nodes() override { log("dvm"); }
    void reset_entry() override { log("resetEntry"); }
    void reset_exit() override { log("resetExit"); }
    void simulation_reset_hook(uint32_t level) override { log("simulationReset " + std::to_string(level)); }
    void empty_snoop_forward_ports() override { log("forward ports emptied"); }
    // Logs the setting as it stands during the call, which shows whether the flag was changed
    // before or after the host was told.
    void update_enabled() override { log(state->cache_state_modelled ? "enabled modelled" : "enabled unmodelled"); }
    void request_reverification() override { log("reverify"); }
    void warning(const std::string& text) override { log("warning: " + text); }
    std::string hierarchical_name() const override { return "board.cache"; }
    std::ostream& trace_stream() override { return trace; }
    // Swapping leaves calls empty, so each expectation covers only what happened since the
    // previous take().
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};

using Calls = std::vector<std::string>;

TEST(CacheResetState, HardwareResetEntersAndLeavesInOrder)
{
    struct Case
    {
        bool modelled;
        // When true, the case drives 0 on the RAM clear disable signal before the reset, and
        // leaving must then log "engine keep". When false the signal is never driven and the
        // engine is cleared.
        bool ram_clear_disable_written_0;
        Calls enter, leave;
    };
    // Only the unmodelled row resets the monitors on entry. The leave lists carry no "[held]", so
    // in_reset must already be false when the engine is reset.
    const Case cases[] = {
        {true, false, {"revoke [held]", "resetEntry [held]"}, {"engine clear", "dvm", "resetExit"}},
        {false, false, {"revoke [held]", "monitors [held]", "resetEntry [held]"}, {"engine clear", "dvm", "resetExit"}},
        {true, true, {"revoke [held]", "resetEntry [held]"}, {"engine keep", "dvm", "resetExit"}},
    };
    for (const Case& k : cases) {
        Recorder host;
        reset_state_t r(host, k.modelled);
        host.state = &r;
        // The simulation reset flag starts out true, so without this call the later entries would
        // all carry "[sim]".
        r.simulation_reset(0);
        EXPECT_EQ(host.take(), (Calls{"engine clear [sim]", "dvm [sim]", "simulationReset 0 [sim]"}));
        EXPECT_FALSE(r.in_simulation_reset);
        if (k.ram_clear_disable_written_0)
            r.on_ram_clear_disable(0);
        r.on_reset_in(1);  // released: no change
        EXPECT_TRUE(host.take().empty());
        r.transaction_seen = true;
        r.on_reset_in(0);
        EXPECT_EQ(host.take(), k.enter);
        EXPECT_TRUE(r.in_reset);
        EXPECT_FALSE(r.transaction_seen);
        r.transaction_seen = true;
        r.on_reset_in(0);  // held again: nothing, the flag kept
        EXPECT_TRUE(host.take().empty());
        EXPECT_TRUE(r.transaction_seen);
        // Only the top bit is set, so a check of bit 0 alone would wrongly keep the reset held.
        r.on_reset_in(0x80000000u);  // any value but 0 releases
        EXPECT_EQ(host.take(), k.leave);
        EXPECT_FALSE(r.in_reset);
        EXPECT_FALSE(r.transaction_seen);
        // A simulation reset always clears and never touches the hardware reset.
        r.on_reset_in(0);
        host.take();
        // In the third row the disable signal is still 0 here, yet "engine clear" is expected.
        r.simulation_reset(3);
        EXPECT_EQ(host.take(), (Calls{"engine clear [held] [sim]", "dvm [held] [sim]", "simulationReset 3 [held] [sim]"}));
        EXPECT_TRUE(r.in_reset);
    }
    // The signal that keeps the lines: any value but 0 clears again.
    Recorder host;
    reset_state_t r(host, true);
    host.state = &r;
    EXPECT_TRUE(r.in_simulation_reset) << "until the first simulation reset ends";
    r.simulation_reset(0);
    host.take();
    r.on_ram_clear_disable(0);
    r.on_ram_clear_disable(5);
    r.on_reset_in(0);
    r.on_reset_in(1);
    // Entry and exit are taken together: 0 is "revoke [held]", 1 is "resetEntry [held]", so index
    // 2 is the first call on leaving.
    EXPECT_EQ(host.take().at(2), "engine clear");
}

TEST(CacheResetState, MissingResetValueIsReportedOnceAtVerbosityTwo)
{
    // The level is a global shared with other tests, so it is saved here and put back at the end.
    const int saved = cache::verbosity_level;
    const std::string report =
        "board.cache: We didn't receive a value for the reset pin before seeing some transactions and then we saw a "
        "reset!\n    The component driving the reset should have driven a value during its simulation reset\n    so "
        "that it and us agree on what value that reset should be.\n\n";
    struct Case { int verbosity; bool seen; uint32_t first; const std::string* expected; };
    const std::string none;
    // The first two rows report whichever value arrives first, 1 or 0. The third is below the
    // verbosity threshold, and the fourth has seen no transaction before its first value.
    for (const Case& k : {Case{2, true, 1, &report}, Case{2, true, 0, &report}, Case{1, true, 0, &none},
                          Case{3, false, 0, &none}}) {
        cache::verbosity_level = k.verbosity;
        Recorder host;
        reset_state_t r(host, true);
        host.state = &r;
        r.transaction_seen = k.seen;
        r.on_reset_in(k.first);
        // Set again so that the second, opposite value also follows a transaction. The trace must
        // still hold one copy of the report, or none in the fourth row, since a value has already
        // been received.
        r.transaction_seen = true;
        r.on_reset_in(k.first ^ 1);
        EXPECT_EQ(host.trace.str(), *k.expected) << k.verbosity << " " << k.seen << " " << k.first;
        EXPECT_TRUE(r.reset_value_received);
    }
    cache::verbosity_level = saved;
}

TEST(CacheResetState, StateModellingSwitchesOnlyFromOffToOn)
{
    Recorder host;
    reset_state_t r(host, false);
    host.state = &r;
    r.simulation_reset(0);
    host.take();
    r.set_cache_state_modelled(false);
    EXPECT_TRUE(host.take().empty());
    r.set_cache_state_modelled(true);
    // "enabled modelled" shows that the flag is already true when the enabled state is updated;
    // reverification is requested last.
    EXPECT_EQ(host.take(), (Calls{"monitors", "forward ports emptied", "revoke", "enabled modelled", "reverify"}));
    EXPECT_TRUE(r.cache_state_modelled);
    EXPECT_TRUE(r.reverify_on_next_remap);
    r.set_cache_state_modelled(true);
    EXPECT_TRUE(host.take().empty());
    r.set_cache_state_modelled(false);
    EXPECT_EQ(host.take(), (Calls{"warning: setCacheStateModelled() behaviour ignored. Cache state modelling can only "
                                  "be switched from off to on at runtime"}));
    EXPECT_TRUE(r.cache_state_modelled);
    // Neither reset touches the setting.
    r.on_reset_in(0);
    r.on_reset_in(1);
    r.simulation_reset(0);
    EXPECT_TRUE(r.cache_state_modelled);
    EXPECT_TRUE(r.reverify_on_next_remap);
}

} // namespace
