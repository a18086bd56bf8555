// The exclusive monitor component (PVBusExclusiveMonitor): sits on a bus path, passes every
// transaction from "pvbus_s" to "pvbus_m" unchanged through an internal one-to-one mapper, and on
// the way lets the global exclusive monitor watch exclusive loads and stores, ordinary stores and
// far atomics. Every monitor clear is reported as a pulse (0, then 1) on "excl_cleared".
#pragma once

#include "bus/bus_port.h"
#include "bus/exclusive/exclusive_monitor.h"
#include "bus/fastram/fastram_store.h"
#include "bus/mapper_control.h"
#include "debug/zumo/peripheral_debug_adapter.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "framework/connect/signal_port.h"

#include <cstdint>
#include <memory>

namespace pv {

class PVBusExclusiveMonitorZumo : public kt::ZumoInterface
{
public:
    PVBusExclusiveMonitorZumo(const std::string& instanceName, mn::SimulationContext* context, uint32_t monitors,
                              uint64_t granuleBytes);
    void setDebugInterface(ExclusiveMonitor::DebugInterface* debug) { debug_ = debug; }

private:
    // Register 5i + k of monitor i: manager id, state, address, secure state, extent.
    static AccessFuncResult readMonitor(void* self, uint32_t id, void* value, bool);
    static AccessFuncResult refuseWrite(void*, uint32_t, void*, bool) { return 1; }

    ExclusiveMonitor::DebugInterface* debug_ = nullptr;
    uint32_t monitors_;
    uint64_t granuleBytes_;
};

class PVBusExclusiveMonitor : public mn::Component, public ExclusiveMonitor::ExternalInterface
{
public:
    PVBusExclusiveMonitor(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~PVBusExclusiveMonitor() override;

    uint32_t remap(RemapRequest& request);
    void resetBehaviour(int level);
    void monitorCleared(uint64_t managerId, uint64_t address, uint32_t log2GranuleSize, uint8_t code) override;

    ExclusiveMonitor& monitor() { return monitor_; }
    PVBusExclusiveMonitorZumo& debugAdapter() { return *zumo_; }
    const ExclusiveMonitor::Config& config() const { return config_; }
    bool enabled() const { return enableComponent_; }

    PVBusMapperControl control;
    Bus pvbus_s{0};
    Bus pvbus_m{0};
    mn::Signal excl_cleared;

private:
    mn::ComponentBase* mapper_ = nullptr;
    // The fast-RAM store, told which bytes the monitors watch so it never writes them itself.
    std::unique_ptr<FastRAM::StoreReference> fastRam_;
    ExclusiveMonitor::Config config_;
    ExclusiveMonitor monitor_;
    std::unique_ptr<PVBusExclusiveMonitorZumo> zumo_;
    bool enableComponent_ = true;
};

class PVBusExclusiveMonitorFactory : public mn::KTComponentFactory
{
public:
    PVBusExclusiveMonitorFactory();
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
};

} // namespace pv

// A new factory holding one reference.
mn::ComponentFactory* PVBusExclusiveMonitor_GetFactory();
