/*
 * Builds a bus master, optionally with a logger behind it, and wires its output to this port;
 * reads and writes then go through a generator obtained from the master's control port. One of the
 * init methods has to run before read or write, which use the generator unchecked. DVM support
 * exists only after initWithDVMHandler, and discoverDVMNodes must then find the downstream ports
 * before messages can travel down.
 */
#include "bus/pvbusmaster.h"

#include "bus/mapper/bus_logger.h"
#include "bus/master/bus_master.h"
#include "framework/component/component.h"

#include <sstream>

namespace pv {

pvbusmaster_t::pvbusmaster_t() : Bus(0) {}

// internalMaster and internalLogger are null when a parent took the components as children, so the
// deletes here touch them only when this object owns them. Snoops are unbound with the index and
// handler stored by init.
pvbusmaster_t::~pvbusmaster_t()
{
    delete generator;
    delete dvmNode;
    delete internalMaster;
    delete internalLogger;
    delete loggerEntry;
    if (snoopIf != nullptr) {
        aceSnoopRequest.unbindBehaviourWithIndex(index, snoopIf, &device_if::aceSnoopRequest);
        debugACESnoopRequest.unbindBehaviourWithIndex(index, snoopIf, &device_if::debugACESnoopRequest);
    }
}

void pvbusmaster_t::init(int32_t i, const std::string& name, mn::Component* parent, mn::SimulationContext* context,
                         device_if* snoop, bool logger, mn::ComponentTrace* trace)
{
    snoopIf = snoop;
    index = i;
    std::ostringstream local;
    // With name "m", index 2 and a parent called "top", the instance becomes
    // "top:m[2].pvbusmaster"; without a parent the prefix and colon are left out.
    local << name << "[" << i << "].pvbusmaster";
    const std::string instanceName = parent != nullptr ? parent->getFullName() + ":" + local.str() : local.str();

    mn::ComponentFactory* factory = BusMaster_GetFactory();
    auto* master = static_cast<mn::Component*>(factory->instantiate(instanceName, nullptr, mn::Params()));
    factory->release();
    mn::Component* loggerComponent = nullptr;
    if (logger) {
        mn::ComponentFactory* loggerFactory = PVBusLogger_GetFactory();
        loggerComponent = static_cast<mn::Component*>(loggerFactory->instantiate(instanceName, context, mn::Params()));
        loggerFactory->release();
    }
    if (parent != nullptr) {
        parent->addChild(master);
        if (loggerComponent != nullptr)
            parent->addChild(loggerComponent);
    } else {
        internalMaster = master;
        internalLogger = loggerComponent;
    }
    // The control port has to be connected before the generator is requested through it below.
    control.connect(master->findPort("control"));
    if (loggerComponent == nullptr) {
        master->findPort("pvbus_m")->connect(this);
    } else {
        // The logger gets two feeds, the master's output and loggerEntry, and its own output takes
        // the master's place in front of this port.
        loggerEntry = new Bus(0);
        loggerEntry->connect(loggerComponent->findPort("pvbus_s"));
        master->findPort("pvbus_m")->connect(loggerComponent->findPort("pvbus_s"));
        loggerComponent->findPort("pvbus_m")->connect(this);
    }
    if (snoopIf != nullptr) {
        aceSnoopRequest.bindBehaviourWithIndex(index, snoopIf, &device_if::aceSnoopRequest);
        debugACESnoopRequest.bindBehaviourWithIndex(index, snoopIf, &device_if::debugACESnoopRequest);
    }
    generator = control.createRandomContextTransactionGenerator();
    // Has an effect only once the generator exists, as setGeneratorSetting ignores a null one.
    setGeneratorSetting(1000);
    if (dvmNode != nullptr)
        dvmNode->initTrace(trace);
}

void pvbusmaster_t::initDefault(int32_t i, const std::string& name, mn::Component* parent, device_if* snoop)
{
    init(i, name, parent, nullptr, snoop, false, nullptr);
}

void pvbusmaster_t::initWithDVMHandler(int32_t i, const std::string& name, mn::Component* parent, device_if* snoop,
                                       dvm_handler_if* handler)
{
    initWithDVMHandler(i, name, parent, nullptr, snoop, handler, false, nullptr);
}

// The node is created before init runs, because init sets up its tracing only if it is already
// there.
void pvbusmaster_t::initWithDVMHandler(int32_t i, const std::string& name, mn::Component* parent,
                                       mn::SimulationContext* context, device_if* snoop, dvm_handler_if* handler,
                                       bool logger, mn::ComponentTrace* trace)
{
    dvmHandler = handler;
    dvmNode = new dvm_node_t(this);
    discoverUpstreamParentDVMNodes.bindBehaviour<&DVMNodeRecord::discoverUpstream>(dvmNode->getDVMNodeRecord(-1));
    init(i, name, parent, context, snoop, logger, trace);
}

void pvbusmaster_t::setGeneratorSetting(uint32_t value)
{
    if (generator != nullptr)
        generator->setGeneratorSetting(value);
}

Tx_Result pvbusmaster_t::read(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                              transaction_context_t* context)
{
    return generator->read(attributes, head, address, context);
}

// The context arrives by value, so whatever the generator changes in it stays in this copy; read
// passes the caller's own context on.
Tx_Result pvbusmaster_t::write(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                               transaction_context_t context)
{
    return generator->write(attributes, head, address, &context);
}

void pvbusmaster_t::discoverDVMNodes()
{
    if (dvmNode != nullptr)
        dvmNode->discoverDownstreamNodes(this, index);
}

// False without a DVM node, but true when the node exists and has no downstream ports.
bool pvbusmaster_t::sendDVMMessage(DVM::Message* message)
{
    return dvmNode != nullptr && dvmNode->sendDVMMessage(message);
}

// Answers with an error both when the owner has no handler and when the handler returns false.
DVM::error_response_t pvbusmaster_t::dvm_node_t::handleMessageFromDownstream(DVMNode*, int32_t, DVM::Message* message)
{
    return owner->dvmHandler != nullptr && owner->dvmHandler->handleDVMMessage(owner->index, message) ? DVM::ok
                                                                                                       : DVM::error;
}

// The mask holds one bit, the index modulo 32: index 33 gives bit 1, or 0x2. A port set without
// any true entry is emptied, so that sendDVMMessage can take empty to mean nobody to send to.
void pvbusmaster_t::dvm_node_t::discoverDownstreamNodes(pvbusmaster_t* adapter, int32_t i)
{
    discover_downstream_ports(adapter, i, 1u << (static_cast<uint32_t>(i) % 32));
    portSet = getPortSet(false);
    bool any = false;
    for (bool b : portSet)
        any = any || b;
    if (!any)
        portSet.clear();
}

bool pvbusmaster_t::dvm_node_t::sendDVMMessage(DVM::Message* message)
{
    // Nothing to deliver counts as success; this is also the answer before discovery has run.
    if (portSet.empty())
        return true;
    return sendMessageDownstream(message, portSet, nullptr) == DVM::ok;
}

} // namespace pv
