#ifndef FRAMEWORK_CONNECT_CONTROL_PROTOCOL_H
#define FRAMEWORK_CONNECT_CONTROL_PROTOCOL_H

#include "framework/params/params.h"
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <map>
#include <memory>
#include <string>

namespace rezoza {
class CAInterface;
}

namespace mn {

class SimulationEngine;

// The "$control" protocol through which the simulation drives a component's life. No
// defaults: a behaviour nothing serves goes to the undefined-behaviour handler.
class MNControlProtocol : public Port {
public:
    using ZumoMap = std::map<std::string, rezoza::CAInterface*>;

    MNControlProtocol();
    static const char* getProtocolNameStatic() { return "QEL::Builtin.ControlProtocol"; }

    SlaveConnector<void(const Params&)> configure;
    SlaveConnector<void()> init;
    SlaveConnector<void()> interconnect;
    SlaveConnector<void(int)> reset;
    SlaveConnector<void(const std::string&)> loadApplicationFile;
    SlaveConnector<void()> interrupt;
    SlaveConnector<void()> disconnect;
    SlaveConnector<void()> terminate;
    SlaveConnector<void(ZumoMap&, const std::string&)> populateZumoMap;
    SlaveConnector<void()> step;
    SlaveConnector<std::string(const std::string&)> getProperty;
    MasterConnector<std::string(const std::string&)> callSimEngine;
    PeerConnector<void()> idle;
    MasterConnector<void()> quit;
    SlaveConnector<void(SimulationEngine*)> setSimulationEngine;
    // text, severity (-2 fatal, -1 error, 0 warning, 1 info, 2 debug)
    MasterConnector<void(const std::string&, int)> message;
};

// A component's inner control port: linked behind its "$control" port, it passes control calls
// on to the children connected to it and their messages up. Most components have no children,
// so the port is made when something first needs it; it then becomes the first connection of
// every behaviour of the outer port, where it would be had it been made with it, so control
// calls still reach the children before anything connected to the outer port since.
class InnerControlPort {
public:
    explicit InnerControlPort(MNControlProtocol& outer) : outer_(outer) {}
    InnerControlPort(const InnerControlPort&) = delete;
    InnerControlPort& operator=(const InnerControlPort&) = delete;

    // The port, made and linked on the first call.
    MNControlProtocol& get();
    // Null while nothing has needed the port: then nothing is connected to it either.
    MNControlProtocol* ifMade() const { return port_.get(); }

private:
    MNControlProtocol& outer_;
    std::unique_ptr<MNControlProtocol> port_;
};

// Base of the forwarding objects that expose a protocol port's behaviours as virtual
// operations, one per behaviour in declaration order.
template <typename PortT>
class ProtocolImplementation {
public:
    explicit ProtocolImplementation(PortT* port) : port_(port) {}
    virtual ~ProtocolImplementation() = default;
    PortT* port() const { return port_; }

protected:
    PortT* port_;
};

class protocol_MNControlProtocol__Implementation
    : public ProtocolImplementation<MNControlProtocol> {
public:
    using ProtocolImplementation::ProtocolImplementation;
    virtual void configure(const Params& p) { port_->configure(p); }
    virtual void init() { port_->init(); }
    virtual void interconnect() { port_->interconnect(); }
    virtual void reset(int level) { port_->reset(level); }
    virtual void loadApplicationFile(const std::string& f) { port_->loadApplicationFile(f); }
    virtual void interrupt() { port_->interrupt(); }
    virtual void disconnect() { port_->disconnect(); }
    virtual void terminate() { port_->terminate(); }
    virtual void populateZumoMap(MNControlProtocol::ZumoMap& m, const std::string& prefix) {
        port_->populateZumoMap(m, prefix);
    }
    virtual void step() { port_->step(); }
    virtual std::string getProperty(const std::string& name) { return port_->getProperty(name); }
    virtual std::string callSimEngine(const std::string& r) { return port_->callSimEngine(r); }
    virtual void idle() { port_->idle(); }
    virtual void quit() { port_->quit(); }
    virtual void setSimulationEngine(SimulationEngine* e) { port_->setSimulationEngine(e); }
    virtual void message(const std::string& text, int severity) { port_->message(text, severity); }
};

} // namespace mn

#endif
