// The processor cluster stand-in: four scripted cores sharing one bus master. Each core runs
// its section of the cluster's script on a scheduler thread of its own, held while any of its
// reset inputs is asserted and restarted from the top when they are all released again.
#pragma once

#include "bus/pvbusmaster.h"
#include "bus/pvbusslave.h"
#include "framework/clock_ports.h"
#include "framework/component.h"
#include "framework/scheduler_access.h"
#include "framework/signal_port.h"
#include "outside/qelctmodel/core_script.h"
#include "outside/qelctmodel/model_ports.h"
#include "outside/qelctmodel/script_messages.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace qelct {

class Cluster : public mn::Component, public pv::pvbusmaster_t::device_if, public pv::pvbusslave_t::device_if
{
public:
    static constexpr uint32_t kCores = 4;
    enum RunState : uint32_t { kInReset = 0, kRunning = 1, kHalted = 2, kWaiting = 5 };

    // Throws std::runtime_error for a script that cannot be read or parsed.
    Cluster(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Cluster() override;

    uint64_t executed(uint32_t core) const;
    uint32_t runState(uint32_t core) const;
    uint32_t numCores() const { return numCores_; }

    // pvbusmaster_t::device_if: snoops reach a core without caches and change nothing.
    void aceSnoopRequest(int32_t, ACE::SnoopRequest*) override {}
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest*) override {}
    // pvbusslave_t::device_if: the debug register windows read as zero and ignore writes.
    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override;
    pv::Tx_Result write(int32_t, pv::WriteTransaction tx) override { return pv::Tx_Result::OK; }
    pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
    pv::Tx_Result debugWrite(int32_t, pv::WriteTransaction tx) override { return pv::Tx_Result::OK; }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }

private:
    struct Core;
    class Runner;
    static constexpr uint32_t kResetInputs = 5;

    void init();
    void resetInput(int32_t index, mn::Signal::State state);
    void deliver(int32_t core, uint32_t intid, bool pending);
    uint64_t tickCount(int32_t core) { return executed(static_cast<uint32_t>(core)); }
    uint32_t tickRunState(int32_t core) { return runState(static_cast<uint32_t>(core)); }
    void ignoreSignal(mn::Signal::State) {}
    void ignoreCounter() {}
    void ignoreEnable(bool) {}
    void coreHalted();

    mn::SchedulerInterface* scheduler_ = nullptr;
    Script script_;
    uint32_t numCores_ = 1;
    bool stopOnHalt_ = true;
    bool expectFailureHalts_ = true;
    uint64_t ticksPerCommand_ = 1;

    mn::ClockSignal clk_in_;
    mn::Signal event_, l2reset_;
    CounterPort cntvalueb_;
    pv::pvbusmaster_t pvbus_m0_;
    pv::pvbusslave_t devDebug_, mmDebug_;
    std::array<std::unique_ptr<Core>, kCores> cores_;
    std::unique_ptr<ScriptMessages> messages_;
};

} // namespace qelct
