/*
 * Fills in the port at construction: reserves room for eleven behaviours, sets the protocol name,
 * then adds the connectors one by one under their text names. The reserved number matches the
 * addBehaviour calls, so adding a behaviour changes both.
 */
#include "framework/connect/zumo_protocol.h"

namespace mn {

ZumoProtocol::ZumoProtocol()
{
    reserveBehaviours(11);
    setProtocolName(getProtocolNameStatic());
    addBehaviour("GetParameters", &GetParameters);
    addBehaviour("GetParameterInfo", &GetParameterInfo);
    addBehaviour("GetParameterValues", &GetParameterValues);
    addBehaviour("SetParameters", &SetParameters);
    addBehaviour("GetInstructionCount", &GetInstructionCount);
    addBehaviour("GetCycleCount", &GetCycleCount);
    addBehaviour("LoadApplicationFile", &LoadApplicationFile);
    addBehaviour("GetProperty", &GetProperty);
    addBehaviour("GetApplicationsAndCommandLineParams", &GetApplicationsAndCommandLineParams);
    addBehaviour("simShutdown", &simShutdown);
    addBehaviour("zumoRefresh", &zumoRefresh);
}

} // namespace mn
