// The debug adapter's port protocols toward the simulation engine ("zumoExec") and toward a
// component that implements some debug operations itself, and the work items that carry a
// debugger's call onto the simulation thread.
#pragma once

#include <cstdint>
#include <string>

#include "debug/zumo/zumo_interface.h"
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

namespace mn {

class ZumoBase;

// Work handed to the simulation engine to run on the simulation thread.
class Runnable
{
public:
    virtual ~Runnable() {}
    virtual rezoza::ZumoReturn_t run() = 0;
};

// Execution control: the engine implements the first eleven behaviours, the adapter the rest.
class ZumoExecutionControlProtocolMandrel : public Port
{
public:
    ZumoExecutionControlProtocolMandrel();

    SlaveConnector<rezoza::ZumoReturn_t()> run;
    SlaveConnector<rezoza::ZumoReturn_t(uint64_t)> stepCycle;
    SlaveConnector<rezoza::ZumoReturn_t()> stop;
    SlaveConnector<rezoza::ZumoReturn_t(uint32_t)> reset;
    SlaveConnector<std::string(const std::string&)> getSystemProperty;
    SlaveConnector<rezoza::ZumoReturn_t(rezoza::Zumo*, rezoza::ZumoTargetInfo_t*)> getTargetInfo;
    SlaveConnector<uint32_t()> getExecMode;
    SlaveConnector<void*()> lockSimState;
    SlaveConnector<void(void*)> releaseSimState;
    SlaveConnector<rezoza::ZumoReturn_t(Runnable&)> runRunnable;
    // True when work touching the simulated state must move to the simulation thread.
    SlaveConnector<bool()> getProxyingOK;
    MasterConnector<void()> callbackModeChangeRun;
    MasterConnector<void()> callbackModeChangeStop;
    MasterConnector<void(uint32_t)> callbackReset;
    MasterConnector<void()> callbackKillInterface;
    MasterConnector<void(const std::string&)> callbackMessage;
};

// Debug operations a component may take over; each is consulted only when bound.
class UserZumoImplementationProtocol : public Port
{
public:
    UserZumoImplementationProtocol();

    SlaveConnector<rezoza::ZumoReturn_t(uint32_t, uint32_t, uint32_t*, rezoza::ZumoBptDescription_t*)> ZumoBptGetList;
    SlaveConnector<rezoza::ZumoReturn_t(uint32_t, rezoza::ZumoBptRequest_t*)> ZumoBptRead;
    SlaveConnector<rezoza::ZumoReturn_t(rezoza::ZumoBptRequest_t*, uint32_t*)> ZumoBptSet;
    SlaveConnector<rezoza::ZumoReturn_t(uint32_t)> ZumoBptClear;
    SlaveConnector<rezoza::ZumoReturn_t(uint32_t, rezoza::ZumoBptConfigure_t)> ZumoBptConfigure;
    SlaveConnector<rezoza::ZumoReturn_t(rezoza::ZumoTargetFeatures_t*)> ZumoModifyTargetFeatures;
    SlaveConnector<rezoza::ZumoDisassembler*()> ZumoGetDisassembler;
    SlaveConnector<rezoza::ZumoReturn_t(uint32_t, int8_t, int8_t)> ZumoExecSingleStep;
    SlaveConnector<void(uint32_t, uint32_t)> callbackModeChange;
    SlaveConnector<rezoza::ZumoReturn_t(uint64_t&)> ZumoGetInstructionCount;
    SlaveConnector<rezoza::ZumoReturn_t(uint64_t&, bool)> ZumoGetCycleCount;
};

} // namespace mn
