// Generated components without a file of their own: the sixteen-input OR gate and the
// interconnect composite.
#pragma once

#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"
#include "gen/platform/lattice_registers.h"
#include "trace/component_trace.h"

namespace Dorn_Kestr_Plxv8R_NMS {

// Output asserted (0) while any of its sixteen inputs is asserted.
class Component_OrGate : public GeneratedComponent
{
public:
    Component_OrGate(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return OrGate_description; }
    static const uint32_t kInputs = 16;
    mn::Signal::State output() const { return output_; }
    // 1 when every input is clear (any non-zero state), 0 at the first asserted one: the level
    // the output is driven with.
    uint32_t allInputsSet() const;

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void bindPortBehaviours() override;
    void behaviour_init() override;

private:
    void input(int32_t i, mn::Signal::State state);

    mn::Signal::State inputs_[kInputs];
    mn::Signal::State output_ = mn::Signal::Clear;
};

// The interconnect composite: accesses pass its interconnect engine, then its mapper, which
// sends the 64 KiB page of the register file to the register block and everything else out of
// the composite. It hands its cache-state switch on to its interconnect sub-instance.
class Component_Lattice4 : public GeneratedComponent
{
public:
    Component_Lattice4(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return Lattice4_description; }

    // 1 (the register block) for the register file's 64 KiB page, else 0.
    uint32_t route(pv::RemapRequest& request);
    // The register file's base: the peripheral base's bits 16 to 39, plus 0x90000.
    static uint64_t registerFileBase(uint64_t peripheralBase)
    {
        return (peripheralBase & 0xFFFFFF0000ull) + 0x90000;
    }
    uint64_t registerFileBase() const { return registerFileBase_; }

protected:
    uint32_t afterParameterWrite(uint32_t id, uint64_t written) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    // The register block gets the revision and log level, the interconnect engine the cache
    // line of 64 bytes and the composite's own settings, whatever was given to them directly.
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kCacheStateModelledId{*this, "cache_state_modelled"};
    const ParameterId kPeriphbaseId{*this, "periphbase"};

    void resetInput(mn::Signal::State state);
    void setPeripheralBase(uint64_t base) { peripheralBase_ = base; }
    // Moves every source of one trace to another, hidden ones staying hidden.
    static void moveTraceSources(mn::ComponentTrace& from, mn::ComponentTrace& to);
    void recomputeRegisterFile();

    PVBusMapperControl_39 mapperControl_;
    uint64_t peripheralBase_ = 0;
    uint64_t registerFileBase_ = 0;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
