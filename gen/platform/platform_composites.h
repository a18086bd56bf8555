// The composites that build their sub-instances: the top platform, the base peripherals, and
// the RAM device, labeller and 64-byte test FIFO around their bus slave or modifier. Each
// fixes the values its sub-instances must get; everything else is the common sequence.
#pragma once

#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"
#include "gen/platform/ram_device.h"

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

// The top keeps the core count of its cluster in 1 to 4, whatever is written.
class Component_Dorn_Kestr_Plxv8R : public GeneratedComponent
{
public:
    Component_Dorn_Kestr_Plxv8R(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return Dorn_Kestr_Plxv8R_description; }

    // The address swap of address_swapper: the two 2 GiB halves of the first 4 GiB change
    // places; always output 0.
    uint32_t addressSwapRemap(pv::RemapRequest& request);
    // Shared interrupt n of the peripherals (and of the sources wired beside them) drives the
    // distributor's input n with the same state.
    void forwardInterrupt(int32_t n, mn::Signal::State state);

    static const uint32_t kSharedInterrupts = 224;
    static const uint32_t kDistributorInputs = 988;

protected:
    uint32_t afterParameterWrite(uint32_t id, uint64_t written) override;
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    void behaviour_loadApplicationFile(const std::string& file) override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kNumCoresId{*this, "cluster0.NUM_CORES"};
    const ParameterId kNiden{*this, "niden"};
    const ParameterId kDbgen{*this, "dbgen"};

    // An application came to the cores (-a, a debugger's load): what the ELF loader writes is
    // then data beside their program, not the program itself.
    bool applicationGiven_ = false;
    PVBus_39 memoryBus_;
    PVBusMapperControl_39 addressSwapperControl_;
    std::vector<Signal_39> spiOut_;
    std::vector<Signal_39> irqIn_;
    Signal_39 lintAce3ResetStateOut_, nidenOut_, dbgenOut_;
    Builtin__AddressablePortProtocol_39 addressMapControl_;
    // Each core's instruction counter on the instance debug interface, read through its ticks
    // port: what DC4 "time:" and other clients add up.
    struct CoreCounter;
    std::vector<std::unique_ptr<CoreCounter>> coreCounters_;

public:
    ~Component_Dorn_Kestr_Plxv8R() override;
};

// The security decisions of the peripheral composite's entry and of its LCD masters, as fixed at
// init: an output of the mapper, or pv::PVBUSMAPPER_ABORT.
struct SecurityMap
{
    bool secureMemory = false; // effective: off when has_rme is set too
    bool hasRme = false;
    bool secureOnlyFlags[6] = {}; // flash0, flash1, uart0 to uart3
    bool firstAccessSeen = false; // kept for the platform's life

    // The entry: 1 sends DRAM through the address space controller. reportDram is set for the
    // first access when that is one to DRAM.
    uint32_t decide(uint64_t address, uint32_t flags, bool& reportDram);
    // decide() gives every address the same answer for accesses with these flags.
    bool decidesAlike(uint32_t flags) const;
    uint32_t decideLcd(uint64_t address) const;
};

class Component_BasePlatformPeripherals : public GeneratedComponent
{
public:
    Component_BasePlatformPeripherals(const char* instanceName, mn::SimulationContext* context,
                                       const mn::Params& params);
    static const ComponentDescription& description() { return BasePlatformPeripherals_description; }

    const SecurityMap& securityMap() const { return securityMap_; }
    // The routing decisions of the composite's mappers: an output index or PVBUSMAPPER_ABORT.
    uint32_t fixedSecurityMapRemap(pv::RemapRequest& request);
    uint32_t lcdSecurityMapRemap(pv::RemapRequest& request);
    uint32_t dramLimiterRemap(pv::RemapRequest& request);
    uint32_t secureSramLimiterRemap(pv::RemapRequest& request);
    // Both pass what they route on unchanged, direct-memory grants included.
    uint32_t bravaModifierRemap(pv::RemapRequest& request)
    {
        request.setSecondDecisionFlag();
        return 0;
    }
    uint32_t utilityBusMapRemap(pv::RemapRequest& request)
    {
        request.setSecondDecisionFlag();
        return hasUtilityBus_ ? 1 : 0;
    }
    void exclusiveClearedSetValue(mn::Signal::State state);
    // Input k of the dual timers' shared lines (0 and 1: Timer_0_1, 2 and 3: Timer_2_3): the
    // line is asserted while either counter of its timer asserts it.
    void timerInterrupt(int32_t k, mn::Signal::State state);

    // The internal ports the wiring connects to the mappers' controls and the monitor.
    PVBusMapperControl_39& fixedSecurityMapControl() { return fixedSecurityMapControl_; }
    PVBusMapperControl_39& lcdSecurityMapControl() { return lcdSecurityMapControl_; }
    PVBusMapperControl_39& dramLimiterControl() { return dramLimiterControl_; }
    PVBusMapperControl_39& secureSramLimiterControl() { return secureSramLimiterControl_; }
    PVBusMapperControl_39& bravaModifierControl() { return bravaModifierControl_; }
    PVBusMapperControl_39& utilityBusMapControl() { return utilityBusMapControl_; }
    Signal_39& exclusiveClearedInput() { return exclusiveCleared_; }

protected:
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kDramSize{*this, "dram_size"};
    const ParameterId kSecureSramSize{*this, "secure_sram_size"};
    const ParameterId kSecureMemory{*this, "secure_memory"};
    const ParameterId kHasRme{*this, "has_rme"};
    const ParameterId kHasUtilityBus{*this, "has_utility_bus"};
    const ParameterId kSeparateRmeWorld{*this, "separate_rme_world"};
    const ParameterId kSecureOnly[6]{{*this, "secure_only_flash0"}, {*this, "secure_only_flash1"},
                                     {*this, "secure_only_uart0"},  {*this, "secure_only_uart1"},
                                     {*this, "secure_only_uart2"},  {*this, "secure_only_uart3"}};

    Builtin__AddressablePortProtocol_39 addressMapControl_;
    Signal_39 timerIrqIn_[4];
    bool timerIrqAsserted_[4] = {};
    PVBusMapperControl_39 fixedSecurityMapControl_, lcdSecurityMapControl_, dramLimiterControl_,
        secureSramLimiterControl_, bravaModifierControl_, utilityBusMapControl_;
    Signal_39 exclusiveCleared_;
    SecurityMap securityMap_;
    uint64_t dramLimit_ = 0;
    uint64_t secureSramLimit_ = 0;
    bool hasRme_ = false;
    bool hasUtilityBus_ = false;
};

// Writes its 16-bit label into bits 16 to 31 of every passing access's master ID.
class Component_Labeller : public GeneratedComponent
{
public:
    Component_Labeller(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return Labeller_description; }
    uint32_t remap(pv::RemapRequest& request);

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kLabel{*this, "label"};

    PVBusMapperControl_39 control_;
};

// A FIFO of 64-byte blocks for testing single-copy atomic 64-byte stores and loads: a store at
// offset 0 appends its block while there is room, a load takes the oldest (inverted when op_type
// is 1). Each such access arrives as a read carrying its operation record; the operation's
// outcome goes into the record and the access itself answers WONTPREFETCH. Plain accesses abort.
class Component_LS64TestingFIFO : public GeneratedComponent
{
public:
    Component_LS64TestingFIFO(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return LS64TestingFIFO_description; }

    pv::Tx_Result read(pv::ReadTransaction tx);
    size_t entries() const { return fifo_.size(); }

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kBufferSizeId{*this, "buffer_size"};
    const ParameterId kOpTypeId{*this, "op_type"};

    PVBusSlaveControl_39 slaveControl_;
    std::deque<std::array<uint8_t, 64>> fifo_;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
