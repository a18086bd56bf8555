// The interconnect's control state driven as the power controller's register file drives it.
#include "cache/interconnect/lattice_control.h"
#include "cache/engine/reset_state.h"
#include "cache/engine/simple_upstream.h"
#include "cache/engine/verbosity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

using LatticeInterconnect::control_block;
using LatticeInterconnect::control_parameters_t;

// The interconnect side: a real upstream port list whose ports count the revocations they get,
// a real deferred-action queue and the downstream operation masks.
struct Host : LatticeInterconnect::control_host_if
{
    cache::simple_upstream upstream;
    cache::downstream_routing_t routing;
    mn_deferred_actions::deferred_actions_t deferred;
    std::ostringstream errors;
    std::vector<int> revocations_per_port;

    static void on_revoke(void* user, uint64_t first, uint64_t last)
    {
        auto* slot = static_cast<int*>(user);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(last, 0x0100000000000000ull);
        ++*slot;
    }

    explicit Host(uint32_t ports = 5) : revocations_per_port(ports, 0)
    {
        upstream.init(ports);
        for (uint32_t i = 0; i < ports; ++i)
            upstream.revokers[i] = {&Host::on_revoke, &revocations_per_port[i]};
    }
    int revocations() const { return revocations_per_port.empty() ? 0 : revocations_per_port[0]; }

    void revoke_all_routing_decisions() override { upstream.revoke_all_routing_decisions(); }
    bool in_reset = false;
    void set_upstream_disabled_ports(const cache::port_set_t& disabled) override
    {
        upstream.set_disabled_ports(disabled, in_reset);
    }
    const cache::port_set_t& snoop_capable_ports() const override { return upstream.snoop_capable; }
    const cache::port_set_t& snooped_ports() const override { return upstream.snoop_targets; }
    cache::downstream_routing_t& downstream_routing() override { return routing; }
    mn_deferred_actions::deferred_actions_t& deferred_actions() override { return deferred; }
    std::string hierarchical_name() const override { return "board.interconnect"; }
    std::ostream& error_stream() override { return errors; }
};

// The register file's side of the contract: how its registers map onto the operations.
struct RegisterFile
{
    LatticeInterconnect::control_if& c;

    void write_control_override(uint32_t v)
    {
        c.setOverrideBit3((v >> 3) & 1);
        c.setOverrideBit2((v >> 2) & 1);
        c.setDvmDisableOverride((v >> 1) & 1);
        c.setSnoopDisableOverride(v & 1);
    }
    uint32_t read_control_override()
    {
        return uint32_t(c.getOverrideBit3()) << 3 | uint32_t(c.getOverrideBit2()) << 2 |
               uint32_t(c.getDvmDisableOverride()) << 1 | uint32_t(c.getSnoopDisableOverride());
    }
    void write_speculation(uint32_t v)
    {
        for (int b = 2; b >= 0; --b)
            c.setSpeculationControlBit(uint32_t(b), (v >> b) & 1);
    }
    uint32_t read_speculation()
    {
        uint32_t v = 0;
        for (uint32_t b = 0; b < 3; ++b)
            v |= uint32_t(c.getSpeculationControlBit(b)) << b;
        return v;
    }
    uint32_t read_status(bool debug) { return c.isChangePending(debug) ? 1u : 0u; }
    uint32_t read_imprecise()
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 5; ++i)
            v |= uint32_t(c.getUpstreamImpreciseError(i)) << (16 + i);
        for (uint32_t i = 0; i < 3; ++i)
            v |= uint32_t(c.getDownstreamImpreciseError(i)) << i;
        return v;
    }
    void write_imprecise(uint32_t v)
    {
        for (uint32_t i = 0; i < 5; ++i)
            if ((v >> (16 + i)) & 1)
                c.clearUpstreamImpreciseError(i);
        for (uint32_t i = 0; i < 3; ++i)
            if ((v >> i) & 1)
                c.clearDownstreamImpreciseError(i);
    }
    void write_snoop_control(uint32_t port, uint32_t v)
    {
        c.setDvmEnable(port, (v >> 1) & 1);
        c.setSnoopEnable(port, v & 1);
    }
    uint32_t read_snoop_control(uint32_t port)
    {
        return uint32_t(c.isDvmSupported(port)) << 31 | uint32_t(c.isSnoopSupported(port)) << 30 |
               uint32_t(c.getDvmEnable(port)) << 1 | uint32_t(c.getSnoopEnable(port));
    }
};

// The outcomes of successive bus reads of a pending status, from the host C library's 48-bit
// generator: each read draws two steps, the first's upper 31 bits and bit 31 of the second state.
std::vector<bool> completions_from_host_generator(uint64_t start, int reads)
{
    unsigned short x[3] = {uint16_t(start), uint16_t(start >> 16), uint16_t(start >> 32)};
    std::vector<bool> completes;
    for (int i = 0; i < reads; ++i) {
        const uint32_t high = uint32_t(nrand48(x));
        nrand48(x);
        const uint64_t state = uint64_t(x[0]) | uint64_t(x[1]) << 16 | uint64_t(x[2]) << 32;
        const uint32_t r = high | uint32_t(state & 0x80000000u);
        completes.push_back(r % 100 < 10);
    }
    return completes;
}

TEST(LatticeControl, OverrideAndSpeculationRegistersAndImpreciseErrors)
{
    Host host;
    host.upstream.snoop_capable.add(3);
    host.upstream.snoop_capable.add(4);
    control_block c(host, control_parameters_t{});
    c.simulation_reset();
    RegisterFile rf{c};

    struct Case { uint32_t written, read; };
    for (const Case& k : {Case{0x0, 0x0}, Case{0x8, 0x8}, Case{0x4, 0x4}, Case{0x2, 0x2}, Case{0x1, 0x1},
                          Case{0xFF, 0xF}, Case{0x5, 0x5}}) {
        rf.write_control_override(k.written);
        EXPECT_EQ(rf.read_control_override(), k.read) << std::hex << k.written;
    }
    // The two words hold all ones when set.
    rf.write_control_override(0xF);
    EXPECT_EQ(c.override_bit2, ~0u);
    EXPECT_EQ(c.override_snoop_disable, ~0u);
    rf.write_snoop_control(3, 3);
    rf.write_snoop_control(4, 3);
    EXPECT_EQ(c.snoop_enable_mask, 0u);
    for (uint32_t p = 0; p < 70; ++p) {
        EXPECT_FALSE(c.isSnoopSupported(p)) << p;
        EXPECT_FALSE(c.isDvmSupported(p)) << p;
    }
    // Clearing the snoop-disable override turns nothing back on.
    rf.write_control_override(0);
    EXPECT_EQ(c.snoop_enable_mask, 0u);
    EXPECT_TRUE(c.isSnoopSupported(3));
    rf.write_snoop_control(3, 1);
    EXPECT_EQ(c.snoop_enable_mask, 0x8u);

    for (uint32_t v : {0u, 7u, 5u, 2u, 0xFFu}) {
        rf.write_speculation(v);
        EXPECT_EQ(rf.read_speculation(), v & 7u);
    }
    EXPECT_EQ(rf.read_imprecise(), 0u);
    rf.write_imprecise(0x001F0007u);
    EXPECT_EQ(rf.read_imprecise(), 0u);
}

TEST(LatticeControl, SnoopEnablesOnlyPortsThreeAndFourAndRevokeOncePerPendingChange)
{
    Host host;
    for (uint32_t p = 0; p < 5; ++p)
        host.upstream.snoop_capable.add(p);
    control_block c(host, control_parameters_t{});
    c.simulation_reset();
    RegisterFile rf{c};
    const int after_reset = host.revocations();
    EXPECT_EQ(rf.read_status(true), 0u);

    rf.write_snoop_control(1, 1);
    EXPECT_EQ(c.snoop_enable_mask, 0u);
    EXPECT_EQ(rf.read_snoop_control(1) & 0x40000001u, 0u);
    EXPECT_EQ(host.revocations(), after_reset + 1);
    rf.write_snoop_control(2, 1);
    EXPECT_EQ(host.revocations(), after_reset + 1) << "the second write finds the change pending";
    // Port 3's snoops change the snooped set: the port list revokes once more for that.
    rf.write_snoop_control(3, 1);
    EXPECT_EQ(host.revocations(), after_reset + 2);
    EXPECT_EQ(c.snoop_enable_mask, 0x8u);
    EXPECT_EQ(rf.read_snoop_control(3), 0x80000000u | 0x40000000u | 0x1u);
    EXPECT_TRUE(host.upstream.snoop_targets.contains(3));
    EXPECT_FALSE(host.upstream.snoop_targets.contains(4));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rf.read_status(true), 1u);
    // Every upstream port was told, not just the first.
    for (int n : host.revocations_per_port)
        EXPECT_EQ(n, after_reset + 2);

    // A port whose master takes no snoops is never reported as supporting them.
    host.upstream.snoop_capable.remove(4);
    EXPECT_FALSE(c.isSnoopSupported(4));
    // The AC channel input takes port 3 away; turning it on again does not re-enable snoops.
    c.on_acchannelen_changed(0x17);
    EXPECT_EQ(c.snoop_enable_mask, 0u);
    EXPECT_FALSE(c.getSnoopEnable(3));
    c.on_acchannelen_changed(0x1F);
    EXPECT_EQ(c.snoop_enable_mask, 0u);
    EXPECT_FALSE(c.getSnoopEnable(600));
}

TEST(LatticeControl, DvmEnablesFollowTheAcChannelMask)
{
    struct Case { uint32_t acchannelen, port; bool value, enabled, supported; };
    const Case cases[] = {
        {0x1F, 2, true, true, true},  {0x1B, 2, true, false, false}, {0x1F, 0, true, true, true},
        {0x1F, 4, false, false, true}, {0x00, 1, true, false, false}, {0x3F, 5, true, false, false},
        {0x1F, 34, true, true, true},  // bit numbers taken modulo 32
    };
    for (const Case& k : cases) {
        Host host;
        control_block c(host, control_parameters_t{k.acchannelen});
        c.simulation_reset();
        EXPECT_EQ(c.acchannelen_value, k.acchannelen & 0x1F);
        c.setDvmEnable(k.port, k.value);
        EXPECT_EQ(c.getDvmEnable(k.port), k.enabled) << k.acchannelen << " port " << k.port;
        EXPECT_EQ(c.isDvmSupported(k.port), k.supported) << k.acchannelen << " port " << k.port;
        c.setDvmDisableOverride(true);
        EXPECT_FALSE(c.isDvmSupported(k.port));
    }
}

TEST(LatticeControl, PendingChangeCompletesAsTheHostGeneratorSaysIdenticallyAfterReset)
{
    Host host;
    control_block c(host, control_parameters_t{});
    const std::vector<bool> expected = completions_from_host_generator(control_block::kPendingGeneratorStart, 400);
    ASSERT_NE(std::count(expected.begin(), expected.end(), true), 0);

    for (int run = 0; run < 2; ++run) {
        c.simulation_reset();
        RegisterFile rf{c};
        size_t draw = 0;
        for (int change = 0; change < 12; ++change) {
            rf.write_snoop_control(3, change & 1);
            ASSERT_EQ(rf.read_status(true), 1u);
            // Debug reads draw nothing; bus reads complete when the generator says so.
            while (true) {
                ASSERT_LT(draw, expected.size());
                const bool done = expected[draw++];
                EXPECT_EQ(rf.read_status(false), done ? 0u : 1u) << "run " << run << " draw " << draw;
                EXPECT_EQ(rf.read_status(true), done ? 0u : 1u);
                if (done)
                    break;
            }
        }
        // A completed status draws nothing.
        const uint64_t state = c.pending_generator;
        EXPECT_EQ(rf.read_status(false), 0u);
        EXPECT_EQ(c.pending_generator, state);
    }
}

TEST(LatticeControl, ForceOnFromStartFollowsTheResetStateSignals)
{
    Host host;
    for (uint32_t p = 0; p < 5; ++p)
        host.upstream.snoop_capable.add(p);
    control_parameters_t params;
    params.force_on_from_start = true;
    control_block c(host, params);
    c.on_upstream_reset_state(4, true);
    c.on_upstream_reset_state(1, true);
    const int before = host.revocations();
    host.in_reset = true;  // the snooped set changes quietly during a reset
    c.simulation_reset();
    host.in_reset = false;
    EXPECT_EQ(c.dvm_enable_mask, 0x0Du);
    EXPECT_EQ(c.snoop_enable_mask, 0x8u);
    EXPECT_FALSE(c.change_pending);
    // The snoop enables of ports 3 and 4 each revoke the routing decisions.
    EXPECT_EQ(host.revocations(), before + 2);

    c.on_upstream_reset_state(4, false);
    EXPECT_EQ(c.dvm_enable_mask, 0x1Du);
    EXPECT_EQ(c.snoop_enable_mask, 0x18u);
    EXPECT_FALSE(c.change_pending);
    EXPECT_EQ(host.revocations(), before + 4) << "the enable, then the snooped set's change";
    c.on_upstream_reset_state(3, true);
    EXPECT_EQ(c.dvm_enable_mask, 0x15u);
    EXPECT_EQ(c.snoop_enable_mask, 0x10u);
    EXPECT_FALSE(c.isChangePending(true));
    // Ports beyond the five reset-state inputs change nothing.
    c.on_upstream_reset_state(9, true);
    EXPECT_EQ(c.dvm_enable_mask, 0x15u);

    // Without force_on_from_start nothing is enabled; a reset-state change while a snoop change is
    // pending is reported at verbosity 1.
    Host quiet;
    control_block d(quiet, control_parameters_t{});
    d.simulation_reset();
    EXPECT_EQ(d.dvm_enable_mask, 0u);
    EXPECT_EQ(d.snoop_enable_mask, 0u);
    const int saved = cache::verbosity_level;
    cache::verbosity_level = 1;
    d.on_upstream_reset_state(2, true);
    EXPECT_EQ(quiet.errors.str(), "");
    d.setSnoopEnable(3, true);
    d.on_upstream_reset_state(2, true);
    EXPECT_EQ(quiet.errors.str(), "") << "no change of the signal";
    d.on_upstream_reset_state(2, false);
    EXPECT_EQ(quiet.errors.str(), "board.interconnect: upstream port 2 (numbered from 0) changed its reset signal "
                                  "from 1 to 0\nHowever, a pending change in snoop request is pending.  This might "
                                  "deadlock the hardware.\n");
    cache::verbosity_level = saved;
    EXPECT_EQ(d.dvm_enable_mask, 0u);
}

TEST(LatticeControl, EventCounterOverflowDrivesItsOutputAtTheNextFlush)
{
    Host host;
    control_block c(host, control_parameters_t{});
    struct Wire
    {
        std::vector<mn::Signal::State> seen;
        void on(mn::Signal::State s) { seen.push_back(s); }
    } wire;
    mn::Signal line;
    line.setValue.bindBehaviour<&Wire::on>(&wire);

    // Unconnected, the output swallows the overflow: nothing reaches a line connected later.
    c.setEventCounterOverflow(2, true);
    host.deferred.flush();
    c.evntcntoverflow[2].connect(&line);
    host.deferred.flush();
    EXPECT_TRUE(wire.seen.empty());
    c.setEventCounterOverflow(2, true);
    c.setEventCounterOverflow(7, true);  // no such counter
    c.setEventCounterOverflow(0xFFFFFFFFu, true);
    EXPECT_TRUE(wire.seen.empty());
    host.deferred.flush();
    EXPECT_EQ(wire.seen, (std::vector<mn::Signal::State>{mn::Signal::Set}));
    c.setEventCounterOverflow(2, false);
    host.deferred.flush();
    EXPECT_EQ(wire.seen, (std::vector<mn::Signal::State>{mn::Signal::Set, mn::Signal::Clear}));
}

TEST(LatticeControl, ResetRestoresParametersAndValueInputsSetTheDownstreamMasks)
{
    Host host;
    control_parameters_t params;
    params.acchannelen = 0x3B;
    params.broadcastcachemain = 0x9;  // port 0 passes maintenance on, ports 1 and 2 drop it
    params.barrierterminate = 0x6;
    params.bufferableoverride = 0xD;
    control_block c(host, params);
    c.simulation_reset();
    const uint32_t maintenance = (1u << 6) | (1u << 7) | (1u << 8), barriers = (1u << 19) | (1u << 20);
    EXPECT_EQ(c.acchannelen_value, 0x1Bu);
    EXPECT_EQ(host.routing.operation_mask[0] & (maintenance | barriers), barriers);
    EXPECT_EQ(host.routing.operation_mask[1] & (maintenance | barriers), maintenance);
    EXPECT_EQ(host.routing.operation_mask[2] & (maintenance | barriers), maintenance);
    EXPECT_EQ(host.routing.operation_mask[0] & ~(maintenance | barriers), cache::kDefaultOperationMask & ~(maintenance | barriers));
    EXPECT_EQ(host.routing.bufferable_override, 5u);
    EXPECT_EQ(host.routing.translate(ACE::CleanShared, 1).operation, ACE::NoOperation);
    EXPECT_NE(host.routing.translate(ACE::CleanShared, 0).operation, ACE::NoOperation);

    c.on_broadcast_cache_main_changed(0x7);
    c.on_barrier_terminate_changed(0);
    c.on_bufferable_override_changed(0xFFu);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(host.routing.operation_mask[i] & (maintenance | barriers), barriers) << i;
    EXPECT_EQ(host.routing.bufferable_override, 7u);

    RegisterFile rf{c};
    rf.write_control_override(0xF);
    rf.write_speculation(7);
    for (uint32_t p = 0; p < 3; ++p)
        c.setShareableOverride(p, (p + 1) & 3);
    // Indices past the five ports are ignored and read as 0.
    c.setShareableOverride(5, 3);
    c.setShareableOverride(0xFFFFFFFFu, 3);
    EXPECT_EQ(c.getShareableOverride(5), 0u);
    EXPECT_EQ(c.getShareableOverride(2), 3u);

    c.reset_control_state();
    EXPECT_EQ(rf.read_control_override(), 0u);
    EXPECT_EQ(rf.read_speculation(), 0u);
    for (uint32_t p = 0; p < 5; ++p)
        EXPECT_EQ(c.getShareableOverride(p), 0u);
    EXPECT_EQ(host.routing.operation_mask[1] & (maintenance | barriers), maintenance);
    EXPECT_EQ(host.routing.bufferable_override, 5u);
}

TEST(LatticeControl, DvmForwardMaskAndTheDisabledChannelReport)
{
    Host host;
    control_block c(host, control_parameters_t{0x0B});
    c.simulation_reset();
    for (uint32_t p = 0; p < 5; ++p)
        c.setDvmEnable(p, true);
    EXPECT_EQ(c.dvm_forward_mask(), 0x0Bu);
    c.setDvmDisableOverride(true);
    EXPECT_EQ(c.dvm_forward_mask(), 0u);
    c.setDvmDisableOverride(false);
    EXPECT_EQ(c.dvm_forward_mask(), 0x0Bu) << "the override only masks, the enables stay";

    const int saved = cache::verbosity_level;
    struct Case { int verbosity; uint32_t port; bool reported; };
    for (const Case& k : {Case{0, 2, false}, Case{1, 2, true}, Case{1, 3, false}, Case{2, 34, true},
                          Case{1, 33, false}, Case{1, 4, true}}) {
        cache::verbosity_level = k.verbosity;
        host.errors.str("");
        c.note_channel_setup(k.port);
        const std::string expected = k.reported ? "board.interconnect: Received a request to setup transactions from "
                                                  "upstream port " + std::to_string(k.port) +
                                                      " but ACCHANNELEN has disabled this channel.\nThis seems "
                                                      "somewhat suspicious!\n"
                                                : "";
        EXPECT_EQ(host.errors.str(), expected) << k.verbosity << " port " << k.port;
    }
    cache::verbosity_level = saved;
}

using cache::reset_state_t;

// The interconnect's resets as the component composes them: the cache base's reset state runs the
// control state's simulation reset as its hook and its reset entry as the entry hook, and the
// snooped set changes quietly while either reset flag is up.
struct Interconnect : Host, cache::reset_host_if
{
    control_block control;
    reset_state_t resets;
    int engine_resets = 0;

    explicit Interconnect(const control_parameters_t& p) : control(*this, p), resets(*this, true) {}

    void set_upstream_disabled_ports(const cache::port_set_t& disabled) override
    {
        upstream.set_disabled_ports(disabled, resets.in_reset || resets.in_simulation_reset);
    }
    void revoke_all_routing_decisions() override { upstream.revoke_all_routing_decisions(); }
    void reset_all_monitors() override {}
    void reset_engine(bool) override { ++engine_resets; }
    void rediscover_dvm_nodes() override {}
    void reset_entry() override { control.reset_control_state(); }
    void reset_exit() override {}
    void simulation_reset_hook(uint32_t) override { control.simulation_reset(); }
    void empty_snoop_forward_ports() override {}
    void update_enabled() override {}
    void request_reverification() override {}
    void warning(const std::string&) override {}
    std::string hierarchical_name() const override { return "board.interconnect"; }
    std::ostream& trace_stream() override { return errors; }
};
TEST(LatticeControl, ResetsOfTheInterconnectComposeWithTheControlState)
{
    control_parameters_t p;
    p.force_on_from_start = true;
    Interconnect ic(p);
    for (uint32_t port = 0; port < 5; ++port)
        ic.upstream.snoop_capable.add(port);
    ic.resets.simulation_reset(0);
    EXPECT_EQ(ic.engine_resets, 1);
    EXPECT_EQ(ic.control.snoop_enable_mask, 0x18u);
    EXPECT_TRUE(ic.upstream.snoop_targets.contains(3));
    // Only the control state's own revocations for ports 3 and 4; the snooped set changed in reset.
    EXPECT_EQ(ic.revocations(), 2);

    // The register file turns port 4 off: one revocation for the pending change, one for the set.
    RegisterFile rf{ic.control};
    rf.write_snoop_control(4, 0);
    EXPECT_EQ(ic.revocations(), 4);
    // reset_in held: the decisions go, the control state is reset and snoops come back with
    // force_on_from_start; the set changes quietly. Leaving reset changes none of it.
    ic.resets.on_reset_in(0);
    EXPECT_EQ(ic.control.snoop_enable_mask, 0x18u);
    // The entry's revocation, then ports 3 and 4 each: the pending change is dropped port by port.
    EXPECT_EQ(ic.revocations(), 4 + 1 + 2);
    ic.resets.on_reset_in(1);
    EXPECT_EQ(ic.engine_resets, 2);
    EXPECT_EQ(ic.revocations(), 7);
    EXPECT_EQ(ic.control.snoop_enable_mask, 0x18u);
}

TEST(LatticeControl, DisabledPortMapsRevokeOnlyWhenTheSnoopedSetChangesOutsideReset)
{
    Host host;
    host.upstream.snoop_capable.add(3);
    host.upstream.snoop_capable.add(300);
    auto map_of = [](std::initializer_list<uint32_t> ports) {
        cache::port_set_t m;
        for (uint32_t p : ports)
            m.add(p);
        return m;
    };
    struct Step { cache::port_set_t map; bool in_reset; bool is_new; int revocations; bool snoops3, snoops300; };
    const Step steps[] = {
        {map_of({}), false, false, 0, true, true},          // the map in force: nothing
        {map_of({1, 2}), false, true, 0, true, true},       // new map, same snooped set
        {map_of({1, 2, 3}), false, true, 1, false, true},   // port 3 leaves the set
        {map_of({1, 2, 3}), false, false, 1, false, true},
        {map_of({300}), true, true, 1, true, false},        // changed during a reset: no revocation
        {map_of({}), false, true, 2, true, true},
    };
    host.upstream.recompute_targets();
    for (const Step& k : steps) {
        EXPECT_EQ(host.upstream.set_disabled_ports(k.map, k.in_reset), k.is_new);
        EXPECT_EQ(host.revocations(), k.revocations);
        EXPECT_EQ(host.upstream.snoop_targets.contains(3), k.snoops3);
        EXPECT_EQ(host.upstream.snoop_targets.contains(300), k.snoops300);
    }
}

} // namespace
