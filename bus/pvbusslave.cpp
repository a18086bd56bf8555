/*
 * Builds the slave side of a bus port from smaller components and forwards its traffic to one
 * owner callback object. Setup creates the internal slave, binds the beat behaviours and, when
 * router outputs are asked for, puts a mapper in front whose output 0 leads back to that slave.
 * Accesses then arrive beat by beat or whole and reach deviceIf with the adapter's index. Ports
 * behind the other outputs are made on demand, and DVM messages take a separate path through an
 * optional node. Setup must run before traffic or discovery.
 */
#include "bus/pvbusslave.h"

#include "bus/mapper/pv_bus_mapper.h"
#include "bus/slave/bus_slave.h"
#include "framework/component/component.h"

#include <sstream>

namespace pv {

namespace {

std::string childName(mn::Component* parent, const std::string& local)
{
    return parent != nullptr ? parent->getFullName() + ":" + local : local;
}

// The slave has just stored the transaction's fields one by one, and they go on one by one: a
// block copy would load two of them at once and wait for both stores to drain.
template <class Tx>
inline Tx passOn(const Tx& tx)
{
    // The empty asm emits no instruction, but its read-write register operands make each pointer a
    // value the compiler must load by itself, so it cannot merge the two loads into a wide one.
    bus_access_t* access = tx.access;
    const MemoryAttributes* attributes = tx.attributes;
    __asm__("" : "+r"(access), "+r"(attributes));
    return Tx(tx.address, access, attributes);
}

} // namespace

// An access of 4 beats of 8 bytes at 0x100, none done yet, becomes read calls at 0x100, 0x108,
// 0x110 and 0x118. A failing beat does not stop the rest; the last result other than OK is
// returned. A null access, or one with no beats left, gives a single call with the transaction as
// it came.
Tx_Result pvbusslave_t::device_if::readWhole(int32_t index, ReadTransaction tx)
{
    return beatByBeat(tx, [&](ReadTransaction beat) { return read(index, beat); });
}

Tx_Result pvbusslave_t::device_if::writeWhole(int32_t index, WriteTransaction tx)
{
    return beatByBeat(tx, [&](WriteTransaction beat) { return write(index, beat); });
}

Tx_Result pvbusslave_t::device_if::debugReadWhole(int32_t index, ReadTransaction tx)
{
    return beatByBeat(tx, [&](ReadTransaction beat) { return debugRead(index, beat); });
}

Tx_Result pvbusslave_t::device_if::debugWriteWhole(int32_t index, WriteTransaction tx)
{
    return beatByBeat(tx, [&](WriteTransaction beat) { return debugWrite(index, beat); });
}

pvbusslave_t::pvbusslave_t() : Bus(0) {}

pvbusslave_t::~pvbusslave_t()
{
    // A null deviceIf means that no init has run, so there is nothing to unbind.
    if (deviceIf != nullptr) {
        device.read.unbindBehaviour<&pvbusslave_t::readBeat>(this);
        device.write.unbindBehaviour<&pvbusslave_t::writeBeat>(this);
        device.debugRead.unbindBehaviourWithIndex(index, deviceIf, &device_if::debugRead);
        device.debugWrite.unbindBehaviourWithIndex(index, deviceIf, &device_if::debugWrite);
        if (router != nullptr)
            routerControl.remap.unbindBehaviourWithIndex(index, deviceIf, &device_if::remap);
    }
    // The mapper's hook captures this adapter, and a mapper given to a parent is not deleted here,
    // so the hook is cleared. A stored callback implies a non-null mapper_, because
    // wireRouterMasterPortsOnUse stores none without one.
    if (wireRouterMasterPort_)
        mapper_->onOutputMade(nullptr);
    for (auto& entry : routerMasterPorts)
        delete entry.second;
    delete dvmNode;
    // Null when a parent took the slave, and deleting null does nothing.
    delete internalSlave;
    if (ownsRouter_)
        delete router;
}

void pvbusslave_t::init(mn::SimulationContext* context, int32_t i, const std::string& name, uint64_t size,
                        device_if* callbacks, mn::Component* parent, bool withRouter, const slave_config_t& config,
                        mn::ComponentTrace* trace)
{
    // With output 0 for the owner, 63 makes 64 outputs, the most for which the first mapper is
    // chosen.
    initWithRouterOutputs(context, i, name, size, callbacks, parent, config, withRouter ? 63 : 0, trace);
}

void pvbusslave_t::initWithRouterOutputs(mn::SimulationContext* context, int32_t i, const std::string& name,
                                         uint64_t size, device_if* callbacks, mn::Component* parent,
                                         const slave_config_t& config, uint32_t n, mn::ComponentTrace* trace)
{
    // Set before anything is bound, because the bindings below are made from index and deviceIf.
    index = i;
    deviceIf = callbacks;
    routerOutputs_ = n;
    std::ostringstream local;
    local << name << "[" << i << "]";

    BusSlave* slave = BusSlave::create(childName(parent, local.str()), context, size, 3);
    slaveComponent = slave;
    if (parent != nullptr)
        parent->addChild(slave);
    else
        internalSlave = slave;
    slave->findPort("device")->connect(&device);
    if (deviceIf->takesWholeAccesses()) {
        BusSlave::WholeAccessDevice whole;
        // The lambdas capture nothing, so the adapter reaches them through this pointer.
        whole.context = this;
        whole.read = [](void* c, ReadTransaction tx) {
            auto* self = static_cast<pvbusslave_t*>(c);
            return self->deviceIf->readWhole(self->index, passOn(tx));
        };
        whole.write = [](void* c, WriteTransaction tx) {
            auto* self = static_cast<pvbusslave_t*>(c);
            return self->deviceIf->writeWhole(self->index, passOn(tx));
        };
        whole.debugRead = [](void* c, ReadTransaction tx) {
            auto* self = static_cast<pvbusslave_t*>(c);
            return self->deviceIf->debugReadWhole(self->index, passOn(tx));
        };
        whole.debugWrite = [](void* c, WriteTransaction tx) {
            auto* self = static_cast<pvbusslave_t*>(c);
            return self->deviceIf->debugWriteWhole(self->index, passOn(tx));
        };
        slave->takeWholeAccesses(whole);
    }
    // The per-beat bindings are made whatever takesWholeAccesses answered.
    device.read.bindBehaviour<&pvbusslave_t::readBeat>(this);
    device.write.bindBehaviour<&pvbusslave_t::writeBeat>(this);
    device.debugRead.bindBehaviourWithIndex(index, deviceIf, &device_if::debugRead);
    device.debugWrite.bindBehaviourWithIndex(index, deviceIf, &device_if::debugWrite);
    control.connect(slave->findPort("control"));

    if (n == 0) {
        connect(slave->findPort("pvbus_s"));
    } else {
        // n + 1 counts output 0 as well. So n = 63 still gets the first mapper, n = 64 needs 65
        // outputs and gets the 128 one, and n = 128 needs 129 and gets the 256 one.
        mn::ComponentFactory* factory = n + 1 > 128  ? PVBusMapper256_GetFactory()
                                        : n + 1 > 64 ? PVBusMapper128_GetFactory()
                                                     : PVBusMapper_GetFactory();
        auto* mapper = static_cast<mn::Component*>(
            factory->instantiate(childName(parent, local.str() + "_router"), nullptr, mn::Params()));
        factory->release();
        router = mapper;
        mapper_ = static_cast<PVBusMapperBase*>(mapper);
        if (parent != nullptr)
            parent->addChild(mapper);
        else
            ownsRouter_ = true;
        mapper->findPort("control")->connect(&routerControl);
        routerControl.remap.bindBehaviourWithIndex(index, deviceIf, &device_if::remap);
        // Upstream traffic enters the mapper here, and what it routes to output 0 goes on to the
        // internal slave.
        connect(mapper->findPort("pvbus_s"));
        mapper->findPortIndexed("pvbus_m", 0)->connect(slave->findPort("pvbus_s"));
    }
    if (!control.configure.isUnbound()) {
        // The caller's config is const, so configure gets a pointer to a local copy that lives
        // only for this call.
        slave_config_t copy = config;
        control.configure(&copy);
    }
    if (dvmNode != nullptr)
        dvmNode->initTrace(trace);
}

void pvbusslave_t::initWithDVMHandler(mn::SimulationContext* context, int32_t i, const std::string& name,
                                      uint64_t size, device_if* callbacks, dvm_handler_if* handler,
                                      mn::Component* parent, const slave_config_t& config, mn::ComponentTrace* trace)
{
    dvmHandler = handler;
    index = i;
    // The node must exist before initWithRouterOutputs runs, since that starts its trace only when
    // dvmNode is set. That call asks for 0 outputs, so getRouterMasterPort returns null for such
    // an adapter.
    dvmNode = new dvm_node_t(this);
    discoverDownstreamChildDVMNodes.bindBehaviour<&DVMNodeRecord::discoverDownstream>(dvmNode->getDVMNodeRecord(-1));
    initWithRouterOutputs(context, i, name, size, callbacks, parent, config, 0, trace);
}

Tx_Result pvbusslave_t::readBeat(ReadTransaction tx) { return deviceIf->read(index, passOn(tx)); }

Tx_Result pvbusslave_t::writeBeat(WriteTransaction tx) { return deviceIf->write(index, passOn(tx)); }

Bus* pvbusslave_t::getRouterMasterPort(uint32_t i)
{
    auto it = routerMasterPorts.find(i);
    if (it != routerMasterPorts.end())
        return it->second;
    // With 63 outputs, i = 62 gives mapper output 63 and i = 63 gives null.
    if (router == nullptr || i >= routerOutputs_)
        return nullptr;
    // Making the output may have attached its port already (wireRouterMasterPortsOnUse).
    Bus& output = mapper_->downstreamPort(i + 1);
    // Looked up again because the hook may have added the entry meanwhile. Attaching twice would
    // overwrite it, lose the first port and run the wire callback a second time.
    it = routerMasterPorts.find(i);
    return it != routerMasterPorts.end() ? it->second : attachRouterMasterPort(i, output);
}

// Expects no entry for i yet. The port is recorded and connected before the callback runs, so a
// callback that calls getRouterMasterPort(i) gets this same port.
Bus* pvbusslave_t::attachRouterMasterPort(uint32_t i, Bus& output)
{
    Bus* port = new Bus(0);
    routerMasterPorts[i] = port;
    output.connect(port);
    if (wireRouterMasterPort_)
        wireRouterMasterPort_(i, port);
    return port;
}

void pvbusslave_t::wireRouterMasterPortsOnUse(std::function<void(uint32_t, Bus*)> wire)
{
    // Without a router the callback is dropped, not kept for later.
    if (mapper_ == nullptr)
        return;
    wireRouterMasterPort_ = std::move(wire);
    // An empty function switches the wiring off again; ports already made stay.
    if (!wireRouterMasterPort_) {
        mapper_->onOutputMade(nullptr);
        return;
    }
    for (auto& entry : routerMasterPorts)
        wireRouterMasterPort_(entry.first, entry.second);
    mapper_->onOutputMade([this](uint32_t k, Bus& output) {
        // Output 0 is the owner's slave, numbers above routerOutputs_ were not asked for, and a
        // port already in the map must not be made twice. Output 5 becomes port 4.
        if (k != 0 && k <= routerOutputs_ && routerMasterPorts.count(k - 1) == 0)
            attachRouterMasterPort(k - 1, output);
    });
}

void pvbusslave_t::discoverDVMNodes()
{
    if (dvmNode != nullptr)
        dvmNode->discoverUpstreamNodes(this, index);
}

bool pvbusslave_t::sendDVMMessage(DVM::Message* message)
{
    // False without a node, yet true for a node that has found no upstream ports.
    return dvmNode != nullptr && dvmNode->sendDVMMessage(message);
}

DVM::error_response_t pvbusslave_t::dvm_node_t::handleMessageFromUpstream(DVMNode*, int32_t, DVM::Message* message)
{
    // With no handler, or one that returns false, the sender gets an error.
    return owner->dvmHandler != nullptr && owner->dvmHandler->handleDVMMessage(owner->index, message) ? DVM::ok
                                                                                                       : DVM::error;
}

void pvbusslave_t::dvm_node_t::discoverUpstreamNodes(pvbusslave_t* adapter, int32_t i)
{
    // The mask has one bit, chosen by the index modulo 32: index 33 gives 1u << 1 = 2. The cast to
    // unsigned keeps the shift count within 0 to 31 for a negative index too.
    discover_upstream_ports(adapter, i, 1u << (static_cast<uint32_t>(i) % 32));
    portSet = getPortSet(true);
    // A set without a true entry is emptied, so that sendDVMMessage can tell from empty() alone
    // that there is nobody to send to.
    bool any = false;
    for (bool b : portSet)
        any = any || b;
    if (!any)
        portSet.clear();
}

bool pvbusslave_t::dvm_node_t::sendDVMMessage(DVM::Message* message)
{
    // Nobody upstream counts as success. The set is also empty until discoverDVMNodes has run, so
    // discovery must come before the first message that is meant to arrive.
    if (portSet.empty())
        return true;
    return sendMessageUpstream(message, portSet, nullptr) == DVM::ok;
}

} // namespace pv
