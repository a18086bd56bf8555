// Per-instance execution and stepping of an instance: switching the execution of one instance on
// and off, and stopping simulation time after a number of its instructions or cycles. The state
// lives in the component, reached through delegates.
//
// Functions (all take "instId", NumberU64, first):
//   perInstanceExecution_setState (enable: Boolean) -> {"oldState": Boolean}
//   perInstanceExecution_getState ()                -> {"enable": Boolean}
//   step_setup (steps: NumberU64? = 1, unit: String? = "instruction"|"cycle") -> Null
//   step_getRemainingSteps (unit?)                  -> NumberU64
//   step_getStepCounterValue (unit?)                -> NumberU64
//   step_syncStep (steps?, unit?)                   -> SyncStepResult {"events", "count",
//                                                      "dropped"} of the step's event buffer (the
//                                                      buffer is emptied), {} without one; answered
//                                                      when simulation time stops again. When time
//                                                      cannot be run (simulationTime_run of
//                                                      instance 1 fails) the step is undone and
//                                                      that failure answered.
//   step_syncStepSetup (evBufId: NumberU64?)        -> {}; evBufId an event buffer of this
//                                                      instance (vantor_event_buffer.h), else
//                                                      E_unknown_event_buffer_id
#pragma once

#include <cstdint>
#include <string>

#include "debug/vantor/vantor_delegate.h"
#include "debug/vantor/vantor_logger.h"
#include "debug/vantor/vantor_request.h"

namespace vantor {
namespace r0main {

class VantorInstance;

class VantorInstancePerInstanceExecution {
public:
    using PerInstanceExecutionSetStateDelegate = VantorDelegate<bool /*enable*/>;
    using PerInstanceExecutionGetStateDelegate = VantorDelegate<bool& /*enable*/>;

    explicit VantorInstancePerInstanceExecution(VantorInstance* instance = nullptr);
    VantorInstancePerInstanceExecution(const VantorInstancePerInstanceExecution&) = delete;
    VantorInstancePerInstanceExecution& operator=(const VantorInstancePerInstanceExecution&) = delete;

    void attachTo(VantorInstance* instance);
    VantorInstance* getInstance() const { return instance_; }
    // An empty delegate makes the function answer E_not_implemented again.
    void setExecutionStateSetDelegate(const PerInstanceExecutionSetStateDelegate& d) { setStateDelegate_ = d; }
    void setExecutionStateGetDelegate(const PerInstanceExecutionGetStateDelegate& d) { getStateDelegate_ = d; }
    VantorLogger& logger() { return logger_; }

private:
    void handleSetState(VantorReceivedRequest& request);
    void handleGetState(VantorReceivedRequest& request);

    VantorInstance* instance_ = nullptr;
    PerInstanceExecutionSetStateDelegate setStateDelegate_;
    PerInstanceExecutionGetStateDelegate getStateDelegate_;
    VantorLogger logger_;
};

class VantorInstanceStep {
public:
    // (steps, unit): the remaining-steps counter; 0 cancels a stepping operation.
    using RemainingStepSetDelegate = VantorDelegate<uint64_t, const std::string&>;
    // (count to fill, unit)
    using RemainingStepGetDelegate = VantorDelegate<uint64_t&, const std::string&>;
    using StepCounterGetDelegate = VantorDelegate<uint64_t&, const std::string&>;

    explicit VantorInstanceStep(VantorInstance* instance = nullptr);
    VantorInstanceStep(const VantorInstanceStep&) = delete;
    VantorInstanceStep& operator=(const VantorInstanceStep&) = delete;

    void attachTo(VantorInstance* instance);
    VantorInstance* getInstance() const { return instance_; }
    void setRemainingStepSetDelegate(const RemainingStepSetDelegate& d) { remainingStepSetDelegate_ = d; }
    void setRemainingStepGetDelegate(const RemainingStepGetDelegate& d) { remainingStepGetDelegate_ = d; }
    void setStepCounterGetDelegate(const StepCounterGetDelegate& d) { stepCounterGetDelegate_ = d; }
    VantorLogger& logger() { return logger_; }

private:
    void handleSetup(VantorReceivedRequest& request);
    void handleGetRemainingSteps(VantorReceivedRequest& request);
    void handleGetStepCounterValue(VantorReceivedRequest& request);
    void handleSyncStep(VantorReceivedRequest& request);
    void handleSyncStepSetup(VantorReceivedRequest& request);
    // The request's unit, or false after answering E_unit_not_supported.
    bool readUnit(VantorReceivedRequest& request, std::string& unit);
    // Reads steps and unit and hands them to the component; false after answering an error.
    bool setRemainingSteps(VantorReceivedRequest& request);
    void answerCount(VantorReceivedRequest& request, const StepCounterGetDelegate& d, const char* failure);

    VantorInstance* instance_ = nullptr;
    RemainingStepSetDelegate remainingStepSetDelegate_;
    RemainingStepGetDelegate remainingStepGetDelegate_;
    StepCounterGetDelegate stepCounterGetDelegate_;
    VantorLogger logger_;
};

}  // namespace r0main
}  // namespace vantor
