#include "framework/connect/control_protocol.h"

namespace mn {

MNControlProtocol::MNControlProtocol() {
    reserveBehaviours(16);
    setProtocolName(getProtocolNameStatic());
    addBehaviour("configure", &configure);
    addBehaviour("init", &init);
    addBehaviour("interconnect", &interconnect);
    addBehaviour("reset", &reset);
    addBehaviour("loadApplicationFile", &loadApplicationFile);
    addBehaviour("interrupt", &interrupt);
    addBehaviour("disconnect", &disconnect);
    addBehaviour("terminate", &terminate);
    addBehaviour("populateZumoMap", &populateZumoMap);
    addBehaviour("step", &step);
    addBehaviour("getProperty", &getProperty);
    addBehaviour("callSimEngine", &callSimEngine);
    addBehaviour("idle", &idle);
    addBehaviour("quit", &quit);
    addBehaviour("setSimulationEngine", &setSimulationEngine);
    addBehaviour("message", &message);
}

MNControlProtocol& InnerControlPort::get() {
    if (!port_) {
        port_.reset(new MNControlProtocol());
        outer_.connectFirst(port_.get());
    }
    return *port_;
}

} // namespace mn
