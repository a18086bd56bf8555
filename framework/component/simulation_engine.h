// The execution-control component of the simulation: components and their debug adapters
// connect to its port "simExec" to stop or end the simulation, pass messages and reach the
// global interface registry. The export layer creates it and serves the behaviours.
#pragma once

#include "framework/component/component.h"
#include "framework/connect/sim_exec_protocol.h"

#include <string>

namespace mn {

class SimulationEngine : public Component
{
public:
    SimulationEngine(const std::string& name, SimulationContext* context) : Component(name, context)
    {
        publishPort("simExec", &simExec_);
    }
    ~SimulationEngine() override { unpublishPort(&simExec_); }

    // The engine's end of "simExec", where its owner binds the behaviours.
    SimExecutionControlProtocolMandrel& simExecPort() { return simExec_; }

private:
    SimExecutionControlProtocolMandrel simExec_;
};

} // namespace mn
