// The bus mapper as a DVM node: discovery of its neighbours at every reset, messages handed to
// the controller in 'handle' mode, the check that the controller bound what that mode needs,
// and the printed DVM state.
#include "bus/mapper/pv_bus_mapper.h"

#include <cstdlib>
#include <iomanip>
#include <iostream>

namespace pv {

// Called back by a neighbour while discoverThrough runs, and relies on currentLocalPort having
// been set for the port being explored. A node is a duplicate only if local port, id and arc
// identifier all match, so one neighbour reached through two ports gets two records.
void PVBusMapperBase::dvm_node_collection_t::addNode(DVMNode* node, int32_t id)
{
    if (node == nullptr)
        return;
    for (const DVMNodeRecord& r : records)
        if (r.localPort == currentLocalPort && r.id == id && r.node->getArcIdentifier() == node->getArcIdentifier())
            return;
    DVMNodeRecord record(node, id);
    record.localNode = owner;
    record.localPort = currentLocalPort;
    records.push_back(record);
}

void PVBusMapperBase::dvm_node_collection_t::print(std::ostream& out, const std::string& prefix) const
{
    // Discovery that ran and found nothing prints no line at all, which keeps it distinct from
    // discovery that has not run yet.
    if (!valid)
        out << prefix << "uninitialised\n";
    for (const DVMNodeRecord& r : records) {
        // The decimal base, alignment and fill set below stay on the stream, so they are saved and
        // put back for the caller. The width needs no restoring: it applies to one item.
        const std::ios_base::fmtflags flags = out.flags();
        const char fill = out.fill();
        out << prefix << "port:" << std::dec << std::right << std::setfill(' ') << std::setw(3) << r.localPort << " "
            << "id:" << static_cast<uint32_t>(r.id) << " arc:" << std::setw(12) << r.node->getArcIdentifier()
            << " name:" << r.node->getName() << "\n";
        out.flags(flags);
        out.fill(fill);
    }
}

PVBusMapperBase::dvm_node_t::~dvm_node_t() = default;

// Makes a new record at every call and keeps it in arcs_, so the pointer can be bound to a port's
// behaviour. The record is a heap object of its own, so it stays put when arcs_ grows.
DVMNodeRecord* PVBusMapperBase::dvm_node_t::getDVMNodeRecord(int32_t id)
{
    arcs_.emplace_back(new DVMNodeRecord(this, id));
    return arcs_.back().get();
}

// Only a direction in 'handle' binds what leads here; anything else reaching the node (through a
// record somebody else bound) finds nothing, as that direction's mode says.
void PVBusMapperBase::dvm_node_t::discoverDownstream(DVM::DownstreamVisitor* visitor, int32_t id)
{
    if (owner_->dvmFromUpstream_ == Handle && visitor != nullptr)
        visitor->addNode(this, id);
}

void PVBusMapperBase::dvm_node_t::discoverUpstream(DVM::UpstreamVisitor* visitor, int32_t id)
{
    if (owner_->dvmFromDownstream_ == Handle && visitor != nullptr)
        visitor->addNode(this, id);
}

const std::string& PVBusMapperBase::dvm_node_t::getName()
{
    // The full name is taken at first use and kept, so a change to it afterwards does not show
    // here.
    if (name_.empty())
        name_ = owner_->getFullName();
    return name_;
}

// Reached from the mapper's componentReset. The check belongs here and not in the constructor,
// because the control port is only published there and its controller has had no chance to bind
// anything.
void PVBusMapperBase::dvm_node_t::reset()
{
    owner_->discoverDVMNeighbours();
    owner_->checkControlPort();
}

DVM::error_response_t PVBusMapperBase::dvm_node_t::handleMessageFromDownstream(DVMNode* sender, int32_t id,
                                                                               DVM::Message* message)
{
    // The control method is named after the direction of travel: a message from downstream is one
    // going upstream. A missing sender is passed on as a null arc identifier.
    return owner_->control.handleUpstreamDVMMessageFromDownstream(
        static_cast<uint32_t>(id), sender != nullptr ? sender->getArcIdentifier() : nullptr, message);
}

DVM::error_response_t PVBusMapperBase::dvm_node_t::handleMessageFromUpstream(DVMNode* sender, int32_t id,
                                                                             DVM::Message* message)
{
    return owner_->control.handleDownstreamDVMMessageFromUpstream(
        static_cast<uint32_t>(id), sender != nullptr ? sender->getArcIdentifier() : nullptr, message);
}

void PVBusMapperBase::dvm_node_t::print(std::ostream& out, std::string prefix)
{
    PVBusMapperBase& m = *owner_;
    out << m.getFullName() << ": dvm_from_upstream:" << dvmHandlingText(m.dvmFromUpstream_)
        << " dvm_from_downstream:" << dvmHandlingText(m.dvmFromDownstream_)
        << " upstream_snoop_handling:" << snoopHandlingText(m.snoopHandling_)
        << " upstream_busmapchanged_handling:" << busMapHandlingText(m.busMapHandling_);
    // Reported whatever the handling modes are, so the output also shows a controller method bound
    // in a direction that is not set to 'handle'.
    if (!m.control.handleUpstreamDVMMessageFromDownstream.isUnbound())
        out << " handleUpstreamDVMMessage:implemented";
    if (!m.control.handleDownstreamDVMMessageFromUpstream.isUnbound())
        out << " handleDownstreamDVMMessage:implemented";
    out << "\n" << prefix << "Upstream nodes:-\n";
    m.upstreamNodes_.print(out, prefix + "    ");
    out << "\n" << prefix << "Downstream nodes:-\n";
    m.downstreamNodes_.print(out, prefix + "    ");
}

const char* PVBusMapperBase::dvmHandlingText(uint32_t mode)
{
    switch (mode) {
    case Forward: return "forward";
    case Terminate: return "terminate";
    case Handle: return "handle";
    default: return "error";
    }
}

// Lower-case "error" stands for a parameter text that was refused, upper-case "ERROR" for a number
// outside the enumeration.
const char* PVBusMapperBase::snoopHandlingText(uint32_t mode)
{
    switch (mode) {
    case UnknownHandling: return "error";
    case Forward: return "forward";
    case Terminate: return "terminate";
    case Handle: return "handle";
    default: return "ERROR";
    }
}

const char* PVBusMapperBase::busMapHandlingText(uint32_t mode)
{
    switch (mode) {
    case UnknownBusMapHandling: return "error";
    case ForwardBusMap: return "forward";
    case UseRemapDecisionGroup: return "use_remapdecisiongroup";
    default: return "ERROR";
    }
}

void PVBusMapperBase::discoverFromUpstreamPort(DVM::DownstreamVisitor* visitor)
{
    // The id is 0 because that is the index of pvbus_s in upstream_, and pvbus_s is the port this
    // is bound to.
    dvmNode_.discoverDownstream(visitor, 0);
}

namespace {

// Runs the discovery behaviour of every port that has one bound, with the collection as visitor;
// the records found through the ports get the collection's direction. Ports from ports.size() to
// count - 1 are not made yet: nothing is connected to them, so they find nothing.
template <class Visitor, class Behaviour>
void discoverThrough(const std::vector<Bus*>& ports, uint32_t count, Behaviour Bus::*behaviour,
                     PVBusMapperBase::dvm_node_collection_t& collection, uint8_t direction)
{
    // A repeated discovery starts from nothing, so neighbours found at an earlier reset do not
    // linger.
    collection.records.clear();
    for (uint32_t i = 0; i < count; ++i) {
        // Set before the port is looked at: a mapper with nothing connected still counts as
        // discovered, and getDVMNodesCanSendTo then succeeds with empty lists.
        collection.valid = true;
        if (i >= ports.size())
            continue;
        Behaviour& discover = ports[i]->*behaviour;
        if (discover.isUnbound())
            continue;
        // Has to be set before the call, because addNode reads it while the neighbour answers.
        collection.currentLocalPort = i;
        discover(static_cast<Visitor*>(&collection));
        for (DVMNodeRecord& r : collection.records)
            r.direction = direction;
    }
}

} // namespace

// Replaces both collections. Nodes above are marked with direction 1, nodes below with direction
// 0.
void PVBusMapperBase::discoverDVMNeighbours()
{
    discoverThrough<DVM::UpstreamVisitor>(upstream_, upstreamCount(), &Bus::discoverUpstreamParentDVMNodes,
                                          upstreamNodes_, 1);
    discoverThrough<DVM::DownstreamVisitor>(downstream_, downstreamCount(), &Bus::discoverDownstreamChildDVMNodes,
                                            downstreamNodes_, 0);
}

void PVBusMapperBase::checkControlPort()
{
    if (dvmFromDownstream_ != Handle && dvmFromUpstream_ != Handle)
        return;
    // Both directions are collected before the process ends, so one run reports both omissions.
    std::string text;
    if (dvmFromDownstream_ == Handle && control.handleUpstreamDVMMessageFromDownstream.isUnbound())
        text += "The parameter handling_of_dvm_messages_from_downstream is set to pass\n"
                "DVM messages from downstream to the control port's method named:-\n"
                "      handleUpstreamDVMMessageFromDownstream\n"
                "however, the method is not bound!\n";
    if (dvmFromUpstream_ == Handle && control.handleDownstreamDVMMessageFromUpstream.isUnbound())
        text += "The parameter handling_of_dvm_messages_from_upstream is set to pass\n"
                "DVM messages from upstream to the control port's method named:-\n"
                "      handleDownstreamDVMMessageFromUpstream\n"
                "however, the method is not bound!\n";
    if (text.empty())
        return;
    std::cerr << getFullName() << ": *** ERROR detected on what is bound to the control port.\n"
              << text << "\n"
              << "Only option is to exit (ungracefully)!" << std::endl;
    // Ends the whole simulation process with status 1, so nothing after reset runs with an unbound
    // handler.
    std::exit(1);
}

bool PVBusMapperBase::getDVMNodesCanSendTo(std::vector<DVMNodeRecord>& upstream, std::vector<DVMNodeRecord>& downstream)
{
    // Until the first component reset has run discovery, the caller's vectors are left as they
    // were. After it they receive copies, which a later rediscovery does not alter.
    if (!upstreamNodes_.valid || !downstreamNodes_.valid)
        return false;
    upstream = upstreamNodes_.records;
    downstream = downstreamNodes_.records;
    return true;
}

void* PVBusMapperBase::getMyArcIdentifier() { return dvmNode_.getArcIdentifier(); }

void PVBusMapperBase::printDVMNodes(std::ostream& out, const std::string& prefix) { dvmNode_.print(out, prefix); }

} // namespace pv
