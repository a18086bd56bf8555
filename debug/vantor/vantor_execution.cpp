#include "debug/vantor/vantor_execution.h"

#include "debug/vantor/vantor_instance.h"

namespace vantor {
namespace r0main {

namespace {

#define KT_INST_ID_ARG \
    "\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\", \"type\": \"NumberU64\"}"
#define KT_UNIT_ARG                                                                                            \
    "\"unit\": {\"description\": \"\\\"instruction\\\" (default; one executed instruction, supported by all " \
    "core models) or \\\"cycle\\\" (one cycle; not supported by all core models).\", \"optional\": true, "    \
    "\"type\": \"String\"}"
#define KT_STEPS_ARG                                                                                           \
    "\"steps\": {\"description\": \"Number of steps (default 1).\", \"optional\": true, \"type\": \"NumberU64\"}"

const char* const kSetStateInfo =
    "{\"args\": {\"enable\": {\"description\": \"True enables the execution of instructions or the processing of "
    "work items in this instance.\", \"type\": \"Boolean\"}, " KT_INST_ID_ARG
    "}, \"description\": \"Sets the current per-instance execution state of one instance.\", \"errors\": "
    "[\"E_unknown_instance_id\"], \"retval\": {\"description\": \"{\\\"oldState\\\": Boolean}: true when execution "
    "was enabled before the call.\", \"type\": \"Object\"}}";
const char* const kGetStateInfo =
    "{\"args\": {" KT_INST_ID_ARG "}, \"description\": \"Gets the current per-instance execution state of one "
    "instance.\", \"errors\": [\"E_unknown_instance_id\"], \"retval\": {\"description\": \"{\\\"enable\\\": "
    "Boolean}: true when execution is enabled.\", \"type\": \"Object\"}}";
const char* const kSetupInfo =
    "{\"args\": {" KT_INST_ID_ARG ", " KT_STEPS_ARG ", " KT_UNIT_ARG "}, \"description\": \"Makes the instance stop "
    "simulation time after the given number of steps the next time simulationTime_run is called. Overwrites the "
    "remaining-steps counter; zero cancels a running stepping operation.\", \"errors\": [\"E_unknown_instance_id\", "
    "\"E_unit_not_supported\"], \"retval\": {\"description\": \"Function has no return value.\", \"type\": "
    "\"Null\"}}";
const char* const kRemainingInfo =
    "{\"args\": {" KT_INST_ID_ARG ", " KT_UNIT_ARG "}, \"description\": \"The remaining-steps counter in the unit; "
    "zero means the instance is not stepping but running freely.\", \"errors\": [\"E_unknown_instance_id\", "
    "\"E_unit_not_supported\"], \"retval\": {\"description\": \"Remaining steps.\", \"type\": \"NumberU64\"}}";
const char* const kCounterInfo =
    "{\"args\": {" KT_INST_ID_ARG ", " KT_UNIT_ARG "}, \"description\": \"The step counter in the unit: it only "
    "increases and wraps silently, so it serves relative readings.\", \"errors\": [\"E_unknown_instance_id\", "
    "\"E_unit_not_supported\"], \"retval\": {\"description\": \"Step counter.\", \"type\": \"NumberU64\"}}";
const char* const kSyncStepInfo =
    "{\"args\": {" KT_INST_ID_ARG ", " KT_STEPS_ARG ", " KT_UNIT_ARG "}, \"description\": \"Executes the steps "
    "synchronously and returns when they are done. Simulation time must be stopped; must not be called from the "
    "simulation thread.\", \"errors\": [\"E_unknown_instance_id\", \"E_unit_not_supported\", "
    "\"E_stepping_blocked\"], \"retval\": {\"description\": \"The events recorded in the event buffer during the "
    "step.\", \"type\": \"SyncStepResult\"}}";
const char* const kSyncStepSetupInfo =
    "{\"args\": {\"evBufId\": {\"description\": \"Event buffer whose events every step_syncStep returns; absent: "
    "none.\", \"optional\": true, \"type\": \"NumberU64\"}, " KT_INST_ID_ARG "}, \"description\": \"Sets the "
    "parameters of synchronous stepping.\", \"errors\": [\"E_unknown_instance_id\", \"E_unknown_event_buffer_id\"], "
    "\"retval\": {\"description\": \"Empty object.\", \"type\": \"SyncStepSetupResult\"}}";

#undef KT_INST_ID_ARG
#undef KT_UNIT_ARG
#undef KT_STEPS_ARG

constexpr uint64_t kSimulationInstanceId = 1;

void respondWithBool(VantorReceivedRequest& request, const char* member, bool value) {
    {
        VantorU64JsonWriter::ObjectScope o(request.beginResponse());
        o.addMember(member).putBool(value);
    }
    request.sendResponse();
}

}  // namespace

// ---- per-instance execution ----

VantorInstancePerInstanceExecution::VantorInstancePerInstanceExecution(VantorInstance* instance)
    : logger_(std::string()) {
    if (instance) attachTo(instance);
}

void VantorInstancePerInstanceExecution::attachTo(VantorInstance* instance) {
    instance_ = instance;
    logger_.setName(instance->getInstanceName());
    VantorFunctionDecoder& d = instance->decoder();
    const char* log = "VantorInstancePerInstanceExecution";
    d.registerFunction(this, "perInstanceExecution_setState", &VantorInstancePerInstanceExecution::handleSetState,
                       kSetStateInfo, log);
    d.registerFunction(this, "perInstanceExecution_getState", &VantorInstancePerInstanceExecution::handleGetState,
                       kGetStateInfo, log);
}

void VantorInstancePerInstanceExecution::handleGetState(VantorReceivedRequest& request) {
    bool enable = false;
    VantorErrorCode rc = getStateDelegate_(enable);
    if (rc != E_ok) {
        request.respondError(rc, "Failed to get execution state");
        return;
    }
    respondWithBool(request, "enable", enable);
}

void VantorInstancePerInstanceExecution::handleSetState(VantorReceivedRequest& request) {
    bool enable = false;
    request.getArg(VantorU64JsonKey("enable"), enable);
    bool oldState = false;
    VantorErrorCode rc = getStateDelegate_(oldState);
    if (rc != E_ok) {
        request.respondError(
            rc, "Before setting the new execution state, it failed to get the curent execution state");
        return;
    }
    if (enable != oldState) {
        rc = setStateDelegate_(enable);
        if (rc != E_ok) {
            request.respondError(rc, "Failed to set execution state");
            return;
        }
    }
    respondWithBool(request, "oldState", oldState);
}

// ---- stepping ----

VantorInstanceStep::VantorInstanceStep(VantorInstance* instance) : logger_(std::string()) {
    if (instance) attachTo(instance);
}

void VantorInstanceStep::attachTo(VantorInstance* instance) {
    instance_ = instance;
    logger_.setName(instance->getInstanceName());
    VantorFunctionDecoder& d = instance->decoder();
    const char* log = "VantorInstanceStep";
    d.registerFunction(this, "step_setup", &VantorInstanceStep::handleSetup, kSetupInfo, log);
    d.registerFunction(this, "step_getRemainingSteps", &VantorInstanceStep::handleGetRemainingSteps, kRemainingInfo,
                       log);
    d.registerFunction(this, "step_getStepCounterValue", &VantorInstanceStep::handleGetStepCounterValue, kCounterInfo,
                       log);
    d.registerFunction(this, "step_syncStep", &VantorInstanceStep::handleSyncStep, kSyncStepInfo, log);
    d.registerFunction(this, "step_syncStepSetup", &VantorInstanceStep::handleSyncStepSetup, kSyncStepSetupInfo, log);
    // The buffers whose events synchronous steps answer with.
    instance->getEventBuffers();
}

bool VantorInstanceStep::readUnit(VantorReceivedRequest& request, std::string& unit) {
    unit = "instruction";
    request.getOptionalArg(VantorU64JsonKey("unit"), unit);
    if (unit == "instruction" || unit == "cycle") return true;
    request.respondError(E_unit_not_supported, "The unit must be one of \"instruction\" or \"cycle\"");
    return false;
}

bool VantorInstanceStep::setRemainingSteps(VantorReceivedRequest& request) {
    uint64_t steps = 1;
    std::string unit;
    request.getOptionalArg(VantorU64JsonKey("steps"), steps);
    if (!readUnit(request, unit)) return false;
    VantorErrorCode rc = remainingStepSetDelegate_(steps, unit);
    if (rc == E_ok) return true;
    request.respondError(rc, "Failed to set the remaining step count");
    return false;
}

void VantorInstanceStep::handleSetup(VantorReceivedRequest& request) {
    if (setRemainingSteps(request)) request.respondVoid();
}

void VantorInstanceStep::answerCount(VantorReceivedRequest& request, const StepCounterGetDelegate& d,
                                     const char* failure) {
    std::string unit;
    if (!readUnit(request, unit)) return;
    uint64_t n = 0;
    VantorErrorCode rc = d(n, unit);
    if (rc != E_ok) {
        request.respondError(rc, failure);
        return;
    }
    request.beginResponse().putU64(n);
    request.sendResponse();
}

void VantorInstanceStep::handleGetRemainingSteps(VantorReceivedRequest& request) {
    answerCount(request, remainingStepGetDelegate_, "Failed to get the remaining step count");
}

void VantorInstanceStep::handleGetStepCounterValue(VantorReceivedRequest& request) {
    answerCount(request, stepCounterGetDelegate_, "Failed to get the step count");
}

void VantorInstanceStep::handleSyncStep(VantorReceivedRequest& request) {
    // A second client's step while one is pending would overwrite the first one's counter and
    // pending answer: it is refused before it touches either.
    if (!instance_->claimSyncStep()) {
        request.respondError(E_stepping_blocked, "A synchronous step of this instance is already pending.");
        return;
    }
    // The claim is given back on every way out (argument errors throw) but the step's run.
    struct Claim {
        VantorInstance* instance;
        bool held = true;
        ~Claim() {
            if (held) instance->setPendingSyncStep(VantorInstance::kNoId, true);
        }
    } claim{instance_};
    if (!setRemainingSteps(request)) return;
    if (instance_->isSimulationTimeRunning()) {
        request.respondError(E_stepping_blocked, "Cannot synchronously single step when simulation time is running.");
        return;
    }
    bool oldState = true;
    VantorErrorCode rc = E_ok;
    std::string message;
    try {
        instance_->client().perInstanceExecutionSetState(instance_->getInstanceId(), true, oldState);
        instance_->setPendingSyncStep(request.getRequestId(), oldState);
        claim.held = false;
        VantorCallContext run;
        rc = instance_->client().call(run, kSimulationInstanceId, "simulationTime_run");
        message = run.errorMessage;
    } catch (const VantorErrorException& e) {
        rc = e.getErrorCode();
        message = e.getMessage();
    }
    if (rc == E_ok) {
        // The instance answers when simulation time stops.
        request.setAnswered();
        return;
    }
    // Time will not run, so nothing answers the step when it stops: undo what the step set
    // up (pending answer, remaining steps, execution state) and answer the failure now.
    instance_->setPendingSyncStep(VantorInstance::kNoId, true);
    claim.held = false;
    std::string unit = "instruction";
    request.getOptionalArg(VantorU64JsonKey("unit"), unit);
    remainingStepSetDelegate_(0, unit);
    if (!oldState) {
        try {
            instance_->client().perInstanceExecutionSetState(instance_->getInstanceId(), false, oldState);
        } catch (const VantorErrorException&) {
        }
    }
    request.respondError(rc, message);
}

void VantorInstanceStep::handleSyncStepSetup(VantorReceivedRequest& request) {
    uint64_t evBufId = ~uint64_t(0);
    request.getOptionalArg(VantorU64JsonKey("evBufId"), evBufId);
    if (!instance_->setSyncStepEventBuffer(evBufId)) {
        request.respondError(E_unknown_event_buffer_id, "Unknown event buffer id (in step_syncStepSetup())");
        return;
    }
    { VantorU64JsonWriter::ObjectScope o(request.beginResponse()); }
    request.sendResponse();
}

}  // namespace r0main
}  // namespace vantor
