#ifndef FRAMEWORK_CONNECT_SIM_EXEC_PROTOCOL_H
#define FRAMEWORK_CONNECT_SIM_EXEC_PROTOCOL_H

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <string>

namespace rezoza {
class CAInterface;
}

namespace mn {

// Simulation control toward the simulation engine, whose port "simExec" is the slave side: a
// component or adapter connects a port of this protocol to it and calls every behaviour.
class SimExecutionControlProtocolMandrel : public Port {
public:
    SimExecutionControlProtocolMandrel();

    SlaveConnector<void()> stop;
    SlaveConnector<void(const std::string&)> stopAndFatalError;
    SlaveConnector<void()> simShutdown;
    SlaveConnector<void(const char*)> simMessage;
    SlaveConnector<void()> simKilled;
    // The simulation's global interface registry.
    SlaveConnector<rezoza::CAInterface*()> getGlobalInterface;
};

} // namespace mn

#endif
