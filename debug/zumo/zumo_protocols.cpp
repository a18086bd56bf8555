#include "debug/zumo/zumo_protocols.h"

namespace mn {

ZumoExecutionControlProtocolMandrel::ZumoExecutionControlProtocolMandrel()
{
    reserveBehaviours(16);
    addBehaviour("run", &run);
    addBehaviour("stepCycle", &stepCycle);
    addBehaviour("stop", &stop);
    addBehaviour("reset", &reset);
    addBehaviour("getSystemProperty", &getSystemProperty);
    addBehaviour("getTargetInfo", &getTargetInfo);
    addBehaviour("getExecMode", &getExecMode);
    addBehaviour("lockSimState", &lockSimState);
    addBehaviour("releaseSimState", &releaseSimState);
    addBehaviour("runRunnable", &runRunnable);
    addBehaviour("getProxyingOK", &getProxyingOK);
    addBehaviour("callbackModeChangeRun", &callbackModeChangeRun);
    addBehaviour("callbackModeChangeStop", &callbackModeChangeStop);
    addBehaviour("callbackReset", &callbackReset);
    addBehaviour("callbackKillInterface", &callbackKillInterface);
    addBehaviour("callbackMessage", &callbackMessage);
}

UserZumoImplementationProtocol::UserZumoImplementationProtocol()
{
    reserveBehaviours(11);
    addBehaviour("ZumoBptGetList", &ZumoBptGetList);
    addBehaviour("ZumoBptRead", &ZumoBptRead);
    addBehaviour("ZumoBptSet", &ZumoBptSet);
    addBehaviour("ZumoBptClear", &ZumoBptClear);
    addBehaviour("ZumoBptConfigure", &ZumoBptConfigure);
    addBehaviour("ZumoModifyTargetFeatures", &ZumoModifyTargetFeatures);
    addBehaviour("ZumoGetDisassembler", &ZumoGetDisassembler);
    addBehaviour("ZumoExecSingleStep", &ZumoExecSingleStep);
    addBehaviour("callbackModeChange", &callbackModeChange);
    addBehaviour("ZumoGetInstructionCount", &ZumoGetInstructionCount);
    addBehaviour("ZumoGetCycleCount", &ZumoGetCycleCount);
}

} // namespace mn
