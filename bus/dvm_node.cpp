/*
 * Links nodes into a network and passes DVM messages along it. Discovery fills two peer lists,
 * upstream and downstream: a node pushes the port being explored onto a stack, hands its list to
 * the bus as a visitor, and each node reached adds itself, to be recorded against the top of that
 * stack. Sending walks these lists, and a receiving node handles the message and passes it on,
 * combining the answers into one. Discovery must come before sending, as an empty list reaches
 * nobody. Both can run in circles, so nesting is counted and a limit ends it with an exception
 * that collects the nodes involved.
 */
#include "bus/dvm_node.h"

#include "bus/bus_port.h"
#include "trace/component_trace.h"

#include <iomanip>
#include <iostream>
#include <sstream>

namespace pv {

// The record adds its own id to the call, so one node can be discovered several times and told
// apart by id.
void DVMNodeRecord::discoverDownstream(DVM::DownstreamVisitor* visitor) { node->discoverDownstream(visitor, id); }

void DVMNodeRecord::discoverUpstream(DVM::UpstreamVisitor* visitor) { node->discoverUpstream(visitor, id); }

} // namespace pv

namespace DVM {

// Nodes appear innermost first, since each one appends itself while the exception travels
// outwards.
std::ostream& operator<<(std::ostream& out, const potential_infiniteness_exception& e)
{
    out << "Potential infinite loop involving nodes:-" << std::endl;
    for (DVMNode* node : e.nodes)
        out << "    " << static_cast<const void*>(node) << " : " << node->getName() << std::endl;
    return out;
}

} // namespace DVM

// A name or description already set is kept. The placeholder in the default description must match
// the name of field 0, which receives the line passed to fire.
void DVMNodeSimple::trace_target_dvm_t::declareFields()
{
    if (GetName()[0] == '\0')
        setName("DVM_Message");
    if (GetDescription()[0] == '\0')
        setDescription("DISPLAY DVM_msg (%{DVM_MESSAGE}).");
    declareField<0>("DVM_MESSAGE", "The DVM Message.");
}

DVMNodeSimple::DVMNodeSimple(const std::string& nodeName) : name(nodeName) {}

// The trace source was given the address of traceActive in initTrace, so it has to be withdrawn
// before that flag goes away.
DVMNodeSimple::~DVMNodeSimple() { traceSource.removeActivityMirror(&traceActive); }

// The default answer is ok, the lowest value, which leaves the result of combine to the other
// nodes.
DVM::error_response_t DVMNodeSimple::handleMessage(DVMNode*, int32_t, DVM::Message*) { return DVM::ok; }

// Callers that build a line test traceActive themselves first, to avoid the string work on each
// message when tracing is off.
void DVMNodeSimple::trace(const std::string& line)
{
    if (traceActive)
        traceSource.fire(line.c_str());
}

DVMNodeSimpleImpl::DVMNodeSimpleImpl(const std::string& nodeName)
    : DVMNodeSimple(nodeName), upstream(this), downstream(this)
{
}

// The node owns its records, so pointers obtained from getDVMNodeRecord must not be used after it
// is destroyed.
DVMNodeSimpleImpl::~DVMNodeSimpleImpl()
{
    for (pv::DVMNodeRecord* handle : handles)
        delete handle;
}

// Creates a record on the first request for an id and returns the same one afterwards. The list
// holds pointers, so its growth does not move records already handed out.
pv::DVMNodeRecord* DVMNodeSimpleImpl::getDVMNodeRecord(int32_t id)
{
    for (pv::DVMNodeRecord* handle : handles)
        if (handle->id == id)
            return handle;
    handles.push_back(new pv::DVMNodeRecord(this, id));
    return handles.back();
}

// Answers another node's search: the visitor is that node's peer list, and adding this node there
// is what later lets it send messages here.
void DVMNodeSimpleImpl::discoverDownstream(DVM::DownstreamVisitor* visitor, int32_t id)
{
    if (traceActive) {
        std::ostringstream line;
        line << getName() << ": Registering with DVM::DownstreamVisitor with id:" << id << " from DVM node "
             << visitor->getName();
        trace(line.str());
    }
    visitor->addNode(this, id);
}

void DVMNodeSimpleImpl::discoverUpstream(DVM::UpstreamVisitor* visitor, int32_t id)
{
    if (traceActive) {
        std::ostringstream line;
        line << getName() << ": Registering with DVM::UpstreamVisitor with id:" << id << " from DVM node "
             << visitor->getName();
        trace(line.str());
    }
    visitor->addNode(this, id);
}

// Files a discovered node under the port being explored. With no discovery running there is no
// port to file it under, and the call does nothing.
template <int Downstream>
void DVMNodeSimpleImpl::base_stream_t<Downstream>::registerNode(DVMNode* node, int32_t id)
{
    if (discoveryStack.empty())
        return;
    if (ownerNode != nullptr && ownerNode->traceActive) {
        std::ostringstream line;
        line << visitorName() << ": discovered " << (Downstream ? "a downstream" : "an upstream") << " node "
             << node->getName() << " received via a DVM::" << (Downstream ? "DownstreamVisitor" : "UpstreamVisitor")
             << " with id:" << id;
        ownerNode->trace(line.str());
    }
    const std::pair<uint32_t, int32_t>& top = discoveryStack.back();
    // A node reached again with the same id is merged, so it gets a message once per send. Found
    // through port masks 0x1 and 0x4, it ends with 0x5, while its port stays that of the first
    // discovery.
    for (record_t& record : *this)
        if (record.id == id && record.node->getDVMNode() == node->getDVMNode()) {
            record.portMask |= top.first;
            return;
        }
    record_t record;
    record.node = node;
    record.portMask = top.first;
    record.id = id;
    record.port = static_cast<uint32_t>(top.second);
    push_back(record);
}

void DVMNodeSimpleImpl::upstream_t::addNode(DVMNode* node, int32_t id) { registerNode(node, id); }

void DVMNodeSimpleImpl::downstream_t::addNode(DVMNode* node, int32_t id) { registerNode(node, id); }

// Keeps the peers found by discovery; a reset does not require a new one.
void DVMNodeSimpleImpl::reset()
{
    if (traceActive)
        trace(getName() + ": DVM node reset triggered");
}

void DVMNodeSimpleImpl::print(std::ostream& out, std::string prefix)
{
    auto printRecords = [&](const std::vector<record_t>& records) {
        for (const record_t& r : records) {
            // std::hex stays in force on the stream, so the flags are saved and restored to print
            // the id in the caller's number base.
            const std::ios_base::fmtflags flags = out.flags();
            out << std::setw(40) << r.node->getName() << " : 0x" << std::hex << r.portMask;
            out.flags(flags);
            out << " : id:" << r.id << std::endl;
        }
    };
    out << prefix << "DVMNode : " << getName() << std::endl;
    out << prefix << "    Upstream-nodes:-" << std::endl;
    printRecords(upstream);
    out << prefix << "    Downstream-nodes:-" << std::endl;
    printRecords(downstream);
}

// The result is indexed by port, in the form the port-set sends expect. Peers on ports 0 and 3
// give true, false, false, true; without peers it is empty.
std::vector<bool> DVMNodeSimpleImpl::getPortSet(bool fromUpstream)
{
    const std::vector<record_t>& records = fromUpstream ? static_cast<const std::vector<record_t>&>(upstream)
                                                        : static_cast<const std::vector<record_t>&>(downstream);
    std::vector<bool> set;
    for (const record_t& r : records) {
        if (set.size() <= r.port)
            set.resize(r.port + size_t(1), false);
        set[r.port] = true;
    }
    return set;
}

// Opens one level of discovery and must be paired with leaveDownstreamDiscovery. The entry is
// pushed before the limit is tested, so after a throw it is still on the stack and the caller's
// handler removes it.
DVM::DownstreamVisitor* DVMNodeSimpleImpl::enterDownstreamDiscovery(uint32_t portSet, int32_t portId)
{
    downstream.discoveryStack.emplace_back(portSet, portId);
    if (downstream.discoveryStack.size() > static_cast<size_t>(downstream.stackLimit))
        throw DVM::potential_infiniteness_exception();
    return &downstream;
}

DVM::UpstreamVisitor* DVMNodeSimpleImpl::enterUpstreamDiscovery(uint32_t portSet, int32_t portId)
{
    upstream.discoveryStack.emplace_back(portSet, portId);
    if (upstream.discoveryStack.size() > static_cast<size_t>(upstream.stackLimit))
        throw DVM::potential_infiniteness_exception();
    return &upstream;
}

// Tells whether an outer discovery of this node is still running, which decides whether a loop
// exception is passed on.
bool DVMNodeSimpleImpl::leaveDownstreamDiscovery()
{
    if (!downstream.discoveryStack.empty())
        downstream.discoveryStack.pop_back();
    return !downstream.discoveryStack.empty();
}

bool DVMNodeSimpleImpl::leaveUpstreamDiscovery()
{
    if (!upstream.discoveryStack.empty())
        upstream.discoveryStack.pop_back();
    return !upstream.discoveryStack.empty();
}

// Explores what lies behind one port. portSet is the mask recorded for the nodes found and portId
// their port number. A port with nothing bound to the discovery call is skipped.
void DVMNodeSimpleImpl::discover_downstream_ports(pv::Bus* port, int32_t portId, uint32_t portSet)
{
    if (port->discoverDownstreamChildDVMNodes.isUnbound())
        return;
    if (traceActive) {
        std::ostringstream line;
        line << getName() << ": discovering down-stream ports for port_id '" << portId << "' and port_set '0x"
             << std::hex << portSet;
        trace(line.str());
    }
    try {
        DVM::DownstreamVisitor* visitor = enterDownstreamDiscovery(portSet, portId);
        port->discoverDownstreamChildDVMNodes(visitor);
        leaveDownstreamDiscovery();
    } catch (DVM::potential_infiniteness_exception& e) {
        // The bare throw passes on the same exception object, so the node list grows on the way
        // out. It stops at the first node whose stack becomes empty, which need not be the one
        // that began the discovery. That node prints the list and returns normally, and peers
        // already recorded stay.
        e.nodes.push_back(this);
        if (leaveDownstreamDiscovery())
            throw;
        std::cerr << e;
    } catch (...) {
        // Any other exception goes on to the caller, but the stack is popped first; a stale entry
        // would make later registrations use the wrong port.
        leaveDownstreamDiscovery();
        throw;
    }
}

void DVMNodeSimpleImpl::discover_upstream_ports(pv::Bus* port, int32_t portId, uint32_t portSet)
{
    if (port->discoverUpstreamParentDVMNodes.isUnbound())
        return;
    if (traceActive)
        trace(getName() + ": discovering up-stream ports");
    try {
        DVM::UpstreamVisitor* visitor = enterUpstreamDiscovery(portSet, portId);
        port->discoverUpstreamParentDVMNodes(visitor);
        leaveUpstreamDiscovery();
    } catch (DVM::potential_infiniteness_exception& e) {
        e.nodes.push_back(this);
        if (leaveUpstreamDiscovery())
            throw;
        std::cerr << e;
    } catch (...) {
        leaveUpstreamDiscovery();
        throw;
    }
}

// Delivers a message to the selected peers of one list and combines their answers. The depth is
// counted per list, so upstream and downstream sends in progress do not add up.
template <class Visitor>
DVM::error_response_t DVMNodeSimpleImpl::sendOver(Visitor& visitor, bool towardsUpstream, DVM::Message* message,
                                                  const std::vector<bool>* portSet, DVMNode* excluded)
{
    DVM::error_response_t result = DVM::ok;
    ++visitor.sendDepth;
    try {
        // Tested inside the try block so that the handlers below undo the increment. With a limit
        // of 4, the fourth nested send throws.
        if (visitor.sendDepth >= visitor.sendDepthLimit)
            throw DVM::potential_infiniteness_exception();
        for (size_t i = 0; i < visitor.size(); ++i) {
            // The record is copied and the size read anew each time, so the loop stays valid if a
            // handler adds a peer and the list is reallocated.
            const record_t record = visitor[i];
            if (excluded != nullptr && excluded->getDVMNode() == record.node->getDVMNode())
                continue;
            // A given port set selects by port number, and ports beyond its end are not addressed.
            // Without one, the masks must share a bit: portMask 0x5 with sendMask 0x4 is sent,
            // with 0x2 it is not.
            const bool addressed = portSet != nullptr
                                       ? (record.port < portSet->size() && (*portSet)[record.port])
                                       : (record.portMask & sendMask) != 0;
            if (!addressed)
                continue;
            if (traceActive)
                trace(record.node->getName() + ": Handling DVM message from " +
                      (towardsUpstream ? "downstream" : "upstream") + " node " + getName());
            // The direction is seen from the receiver: for an upstream peer this node is the
            // downstream one.
            const DVM::error_response_t response =
                towardsUpstream ? record.node->handleMessageFromDownstream(this, record.id, message)
                                : record.node->handleMessageFromUpstream(this, record.id, message);
            // An error from one peer does not stop the loop; the remaining peers still get the
            // message.
            result = DVM::combine(result, response);
        }
    } catch (DVM::potential_infiniteness_exception& e) {
        e.nodes.push_back(this);
        // Only the outermost send on this list ends the exception. It reports the loop and returns
        // the answers gathered so far, without turning the loop into an error; peers after the
        // failing one are skipped.
        if (--visitor.sendDepth == 0) {
            std::cerr << e;
            return result;
        }
        throw;
    } catch (...) {
        --visitor.sendDepth;
        throw;
    }
    --visitor.sendDepth;
    return result;
}

// Upstream is finished before downstream starts, because its result is taken in a statement of its
// own.
DVM::error_response_t DVMNodeSimpleImpl::sendMessage(DVM::Message* message, DVMNode* excluded)
{
    if (traceActive)
        trace(getName() + ":  Sending a DVM message");
    const DVM::error_response_t up = sendOver(upstream, true, message, nullptr, excluded);
    return DVM::combine(up, sendOver(downstream, false, message, nullptr, excluded));
}

// Selects peers by port number in place of sendMask; an empty set reaches none.
DVM::error_response_t DVMNodeSimpleImpl::sendMessageUpstream(DVM::Message* message, const std::vector<bool>& portSet,
                                                             DVMNode* excluded)
{
    if (traceActive)
        trace(getName() + ":  Sending a DVM message");
    return sendOver(upstream, true, message, &portSet, excluded);
}

DVM::error_response_t DVMNodeSimpleImpl::sendMessageDownstream(DVM::Message* message,
                                                               const std::vector<bool>& portSet, DVMNode* excluded)
{
    if (traceActive)
        trace(getName() + ":  Sending a DVM message");
    return sendOver(downstream, false, message, &portSet, excluded);
}

// A message from below is handled here first and then goes further up only, not to the other
// downstream nodes.
DVM::error_response_t DVMNodeSimpleImpl::handleMessageFromDownstream(DVMNode* sender, int32_t id,
                                                                     DVM::Message* message)
{
    if (traceActive)
        trace(getName() + ": Handling DVM message from downstream node " + sender->getName());
    const DVM::error_response_t own = handleMessage(sender, id, message);
    return DVM::combine(own, sendOver(upstream, true, message, nullptr, nullptr));
}

// A message from above spreads both ways, to the other upstream nodes and to those below. The
// sender is left out of both lists so that it does not come straight back; longer circles are
// ended by the depth limit in sendOver.
DVM::error_response_t DVMNodeSimpleImpl::handleMessageFromUpstream(DVMNode* sender, int32_t id, DVM::Message* message)
{
    if (traceActive)
        trace(getName() + ": Handling DVM message from upstream node " + sender->getName());
    const DVM::error_response_t own = handleMessage(sender, id, message);
    const DVM::error_response_t up = sendOver(upstream, true, message, nullptr, sender);
    return DVM::combine(own, DVM::combine(up, sendOver(downstream, false, message, nullptr, sender)));
}

void DVMNodeSimpleImpl::initTrace(mn::ComponentTrace* componentTrace)
{
    if (componentTrace != nullptr) {
        traceSource.declareFields();
        componentTrace->addTraceSource(&traceSource);
    }
    // The mirror is registered even without a component trace, and the flag keeps a repeated call
    // from registering it twice.
    if (!activityMirrorRegistered_) {
        traceSource.addActivityMirror(&traceActive);
        activityMirrorRegistered_ = true;
    }
}
