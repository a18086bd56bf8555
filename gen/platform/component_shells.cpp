/*
 * Implements a sixteen-input gate and a composite that wires an interconnect, a bus mapper and a
 * register block together. An access enters the interconnect, reaches the mapper, and route()
 * picks the mapper output by comparing the address with registerFileBase_. That base is derived
 * from peripheralBase_ at init, at reset and when reset_in is set; a base arriving on the port in
 * between is only stored until then. The gate remembers its input levels and calls its output port
 * only when the combined level changes.
 */
#include "gen/platform/component_shells.h"
#include "gen/platform/platform_composites.h"
#include "gen/platform/port_wiring.h"

#include "bus/remap_request.h"
#include "cache/engine/cache_base.h"
#include "cache/engine/cache_debug_adapter.h"
#include "trace/component_trace.h"
#include <stdexcept>
#include <string>
#include <vector>

#include <cinttypes>
#include <cstdio>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {
} // namespace

Component_Lattice4::Component_Lattice4(const char* instanceName, mn::SimulationContext* context,
                                         const mn::Params& params)
    : GeneratedComponent(Lattice4_description, instanceName, context, params)
{
    construct(true);
}

// Runs for one sub-instance at a time and picks its settings by the name in the description table.
// Sub-instances other than the two named here keep their parameters as they are.
void Component_Lattice4::fixSubInstanceParameters(uint32_t k, mn::Params& c)
{
    // The composite's integers, clamped into their ranges when they were read.
    auto number = [this](const char* name) { return std::to_string(static_cast<uint32_t>(givenInt(name))); };
    auto flag = [this](const char* name) { return std::string(givenBool(name) ? "1" : "0"); };
    const std::string name = description().subInstances[k].name;
    if (name == "latticeregisters") {
        mn::ParameterValue(c, "revision").assign(givenText("revision"));
        // Goes through a signed type, unlike number(): a level of -1 is passed on as "-1", where
        // number() would give "4294967295".
        mn::ParameterValue(c, "log_enabled").assign(std::to_string(static_cast<int32_t>(givenInt("log_enabled"))));
    } else if (name == "latticeinterconnect") {
        mn::ParameterValue(c, "cache_line_length_in_bytes").assign(std::string("64"));
        mn::ParameterValue(c, "cache_state_modelled").assign(flag("cache_state_modelled"));
        for (const char* n : {"broadcastcachemain", "acchannelen", "barrierterminate", "bufferableoverride"})
            mn::ParameterValue(c, n).assign(number(n));
        mn::ParameterValue(c, "force_on_from_start").assign(flag("force_on_from_start"));
        mn::ParameterValue(c, "is_downstream_domain_boundary_for_far_atomic")
            .assign(flag("is_downstream_domain_boundary_for_far_atomic"));
    }
}

void Component_Lattice4::bindPortBehaviours()
{
    // The mapper asks for its routing through this member, which connectSubInstancePorts later
    // joins to the mapper's control port.
    mapperControl_.remap.bindBehaviour(this, &Component_Lattice4::route);
    // The composite sees every reset value its sub-instances see, and takes a new base.
    if (auto* reset = static_cast<Signal_39*>(portObject("reset_in")))
        reset->setValue.bindBehaviour(this, &Component_Lattice4::resetInput);
    if (auto* base = static_cast<Value_64_39*>(portObject("periphbase")))
        base->setValue.bindBehaviour(this, &Component_Lattice4::setPeripheralBase);
}

void Component_Lattice4::connectSubInstancePorts()
{
    // Lends the member to the wiring under a port name, so that "self.pvbusmapper_control" can be
    // resolved below.
    PortWiring w(*this, {{"pvbusmapper_control", &mapperControl_}});
    auto c = [&w](const char* from, const char* to) { w.connect(from, to); };
    // Group 1.
    c("self.pvbus_s_ace_4", "latticeinterconnect.upstream[4]");
    c("self.pvbus_s_ace_3", "latticeinterconnect.upstream[3]");
    c("self.pvbus_s_ace_lite_plus_dvm_2", "latticeinterconnect.upstream[2]");
    c("self.pvbus_s_ace_lite_plus_dvm_1", "latticeinterconnect.upstream[1]");
    c("self.pvbus_s_ace_lite_plus_dvm_0", "latticeinterconnect.upstream[0]");
    c("latticeinterconnect.downstream[0]", "pvbusmapper.pvbus_s");
    c("pvbusmapper.control", "self.pvbusmapper_control");
    // The index of each mapper output is the value route() returns: 0 leaves the composite, 1
    // reaches the register block. Change these two connections and route() together.
    c("pvbusmapper.pvbus_m[0]", "self.pvbus_m");
    c("pvbusmapper.pvbus_m[1]", "latticeregisters.pvbus_s");
    c("self.lint_ace_3_reset_state", "latticeinterconnect.reset_state_of_upstream_port_3");
    c("self.lint_ace_4_reset_state", "latticeinterconnect.reset_state_of_upstream_port_4");
    // Group 2.
    c("self.reset_state_of_ace_lite_ports[0]", "latticeinterconnect.reset_state_of_ace_lite_ports[0]");
    c("self.reset_state_of_ace_lite_ports[1]", "latticeinterconnect.reset_state_of_ace_lite_ports[1]");
    c("self.reset_state_of_ace_lite_ports[2]", "latticeinterconnect.reset_state_of_ace_lite_ports[2]");
    c("latticeregisters.latticeinterconnect_control", "latticeinterconnect.control");
    // The reset input fans out to the interconnect and, further down, to the register block; the
    // composite also listens to it through resetInput().
    c("self.reset_in", "latticeinterconnect.reset_in");
    c("self.broadcastcachemain", "latticeinterconnect.broadcastcachemain");
    c("self.barrierterminate", "latticeinterconnect.barrierterminate");
    c("self.bufferableoverride", "latticeinterconnect.bufferableoverride");
    c("latticeinterconnect.errorirq", "self.errorirq");
    c("self.acchannelen", "latticeinterconnect.acchannelen");
    c("self.reset_in", "latticeregisters.reset_in");
    // Group 3.
    for (int n = 0; n < 5; ++n) {
        // Holds the index with its closing bracket, so 3 gives "3]" and completes both names as
        // "evntcntoverflow[3]".
        const std::string k = std::to_string(n) + "]";
        w.connect("latticeinterconnect.evntcntoverflow[" + k, "self.evntcntoverflow[" + k);
    }
    c("latticeinterconnect.event_bus", "latticeregisters.event_bus_s");
    c("self.clk_in", "latticeregisters.clk");
    w.finish();
}

uint32_t Component_Lattice4::route(pv::RemapRequest& request)
{
    // Dropping the low 16 bits leaves the 64 KiB page, which can equal the base because the base
    // is itself a multiple of 64 KiB. With a peripheral base of 0x2C000000 the register file is at
    // 0x2C090000: address 0x2C09A010 gives 1, and 0x2C0A0000 gives 0.
    if ((request.getAddress() & ~0xFFFFull) == registerFileBase_)
        return 1;
    // Memory beyond the interconnect keeps its direct-memory grants.
    request.setSecondDecisionFlag();
    // The answer holds for the whole grant block only if the register page lies outside it. When
    // they share a block, some of its addresses go to the registers and others to memory, so the
    // block is not declared independent. The rounding needs kGrantBlockBytes to be a power of two.
    if ((registerFileBase_ & ~(pv::kGrantBlockBytes - 1)) != request.grantBlockStart())
        request.declareBlockIndependent();
    return 0;
}

void Component_Lattice4::recomputeRegisterFile()
{
    // The new base is stored before the change is announced, so a route() call made during the
    // announcement already uses it. The announcement is sent even if the base came out the same.
    registerFileBase_ = registerFileBase(peripheralBase_);
    if (!mapperControl_.allBusMapChanging.isUnbound())
        mapperControl_.allBusMapChanging();
}

void Component_Lattice4::moveTraceSources(mn::ComponentTrace& from, mn::ComponentTrace& to)
{
    if (&from == &to)
        return;
    // Both lists are collected before anything is moved, because removing a source while walking
    // the trace by index could shift the remaining ones and skip some.
    std::vector<mn::EventSourceBase*> shown, hidden;
    for (uint32_t i = 0; i < from.GetNumOfTraceSources(); ++i)
        shown.push_back(static_cast<mn::EventSourceBase*>(from.GetTraceSource(i)));
    for (uint32_t i = 0; i < from.getNumHiddenTraceSources(); ++i)
        hidden.push_back(from.getHiddenTraceSource(i));
    for (mn::EventSourceBase* s : shown) {
        from.removeTraceSource(s);
        to.addTraceSource(s);
    }
    for (mn::EventSourceBase* s : hidden) {
        from.removeTraceSource(s);
        to.addHiddenTraceSource(s);
    }
}

void Component_Lattice4::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    // The register block's traces belong to the composite's trace, made after its init.
    if (auto* registers = dynamic_cast<Component_LatticeRegisters*>(subInstance("latticeregisters"))) {
        mn::ComponentTrace* trace =
            getDebugObject() ? static_cast<mn::ComponentTrace*>(
                                   getDebugObject()->ObtainInterface("mn.ComponentTrace", 0, nullptr))
                             : nullptr;
        registers->defineTraceSources(trace);
    }
    // The interconnect stays out of the debug map, so its sources (its ArchMsg messages among
    // them) move to the composite's trace, where trace plug-ins and the bypass trace find them.
    if (auto* interconnect = dynamic_cast<pv::CacheBaseCore*>(subInstance("latticeinterconnect"))) {
        mn::ComponentTrace* trace =
            getDebugObject() ? static_cast<mn::ComponentTrace*>(
                                   getDebugObject()->ObtainInterface("mn.ComponentTrace", 0, nullptr))
                             : nullptr;
        // Without a composite trace the interconnect's sources stay in its own trace, whereas the
        // register block above is handed the null pointer.
        if (trace != nullptr)
            moveTraceSources(interconnect->debug_adapter().getComponentTrace(), *trace);
    }
    // Init takes the base from the parameter, replacing any value received on the port. The
    // register base is set directly instead of through recomputeRegisterFile(), so no map change
    // is announced here.
    peripheralBase_ = parameterBits(kPeriphbaseId);
    registerFileBase_ = registerFileBase(peripheralBase_);
}

void Component_Lattice4::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    // Coherent masters must answer snoops.
    for (const char* name : {"pvbus_s_ace_3", "pvbus_s_ace_4"}) {
        auto* port = static_cast<PVBus_39*>(portObject(name));
        // The mismatch is only reported; the reset carries on and the connection stays.
        if (port && !port->hasAceCapableMaster())
            message("Connection error: a non-ACE bus master is connected to " + port->getFullName(), -2);
    }
    // A peripheral base received on the port since the last reset takes effect here.
    recomputeRegisterFile();
}

void Component_Lattice4::resetInput(mn::Signal::State state)
{
    // Only the change to Set moves the register file; the release of reset leaves the map alone.
    if (state == mn::Signal::Set)
        recomputeRegisterFile();
}

// Returns 0 for success and also for parameters that need no forwarding, and 1 when the
// interconnect did not take the value.
uint32_t Component_Lattice4::afterParameterWrite(uint32_t id, uint64_t written)
{
    if (id != kCacheStateModelledId)
        return 0;
    // The interconnect's proxy exists once the debug map was populated.
    const int k = subInstanceIndex("latticeinterconnect");
    ZumoParameterProxy* proxy = k < 0 ? nullptr : parameterProxy(static_cast<uint32_t>(k));
    char text[64];
    // The value is handed on both as a number and as decimal text. A signed 64-bit number needs at
    // most 20 characters and the terminator, so it fits the buffer.
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(written));
    return writeZumoParameter(proxy, "cache_state_modelled", static_cast<int64_t>(written), text) ? 0 : 1;
}

Component_OrGate::Component_OrGate(const char* instanceName, mn::SimulationContext* context,
                                     const mn::Params& params)
    : GeneratedComponent(OrGate_description, instanceName, context, params)
{
    // The array has no initialiser in the class, so it gets defined levels before construct()
    // runs.
    for (mn::Signal::State& in : inputs_)
        in = mn::Signal::Clear;
    construct(false);
}

void Component_OrGate::bindPortBehaviours()
{
    // One handler serves all inputs, with the index bound to each port. The lookup is not checked,
    // so the description must provide every input from 0 to 15.
    for (uint32_t i = 0; i < kInputs; ++i)
        static_cast<Signal_39*>(portObject("input", i))
            ->setValue.bindBehaviourWithIndex(static_cast<int32_t>(i), this, &Component_OrGate::input);
}

void Component_OrGate::behaviour_init()
{
    for (mn::Signal::State& in : inputs_)
        in = mn::Signal::Clear;
    // The idle level is recorded but not sent: a receiver hears from the gate only at its first
    // change.
    output_ = mn::Signal::Clear;
}

void Component_OrGate::input(int32_t i, mn::Signal::State state)
{
    if (inputs_[i] == state)
        return;
    inputs_[i] = state;
    // With two inputs asserted, releasing one still leaves a 0 among them, so the output level
    // stays the same and nothing is sent. Only the release of the last one clears the output.
    const mn::Signal::State out = allInputsSet() ? mn::Signal::Clear : mn::Signal::Set;
    if (out == output_)
        return;
    // Stored before the port is called, so a receiver that reads output() or feeds back into an
    // input meets the new level.
    output_ = out;
    auto* port = static_cast<Signal_39*>(portObject("output"));
    if (!port->setValue.isUnbound())
        port->setValue(out);
}

uint32_t Component_OrGate::allInputsSet() const
{
    for (mn::Signal::State in : inputs_)
        if (in == 0)
            return 0;
    return 1;
}

mn::ZumoBase* Component_OrGate::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_OrGate_Zumo(this, engine);
}

mn::ZumoBase* Component_Dorn_Kestr_Plxv8R::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_Dorn_Kestr_Plxv8R_Zumo(this, engine);
}

mn::ZumoBase* Component_Lattice4::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_Lattice4_Zumo(this, engine);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
