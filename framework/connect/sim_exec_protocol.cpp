/*
 * Registers six simulation control connectors under their member names, which are the keys a peer
 * port must use to be matched.
 */
#include "framework/connect/sim_exec_protocol.h"

namespace mn {

SimExecutionControlProtocolMandrel::SimExecutionControlProtocolMandrel() {
    reserveBehaviours(6);
    addBehaviour("stop", &stop);
    addBehaviour("stopAndFatalError", &stopAndFatalError);
    addBehaviour("simShutdown", &simShutdown);
    addBehaviour("simMessage", &simMessage);
    addBehaviour("simKilled", &simKilled);
    addBehaviour("getGlobalInterface", &getGlobalInterface);
}

} // namespace mn
