// DVM nodes: the endpoints and relays of DVM messages. Nodes find each other by sending
// visitors through bus ports (discovery), keep their upstream and downstream neighbours as
// records, and then relay messages to them by direct calls, with loop guards and a trace.
#pragma once

#include "bus/dvm_message.h"
#include "trace/trace_source.h"

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace mn {
class ComponentTrace;
}

class DVMNode;

namespace DVM {
class DownstreamVisitor;
class UpstreamVisitor;
} // namespace DVM

namespace pv {

class Bus;

// A node and the id under which visitors and messages reach it. Bound to a bus port's
// discovery behaviour it is that port's handle (the port adapters use -1); a mapper's
// discovered neighbours are records too, with the mapper as local node, the port it found the
// neighbour through and the direction (1 through a slave port, upstream; 0 downstream).
struct DVMNodeRecord
{
    DVMNode* node = nullptr;  // the remote node
    int32_t id = 0;           // the remote node's port id
    DVMNode* localNode = nullptr;
    uint32_t localPort = 0;
    uint8_t direction = 0;

    DVMNodeRecord() = default;
    DVMNodeRecord(DVMNode* node, int32_t id) : node(node), id(id) {}

    // The discovery behaviours of a bus port bound to this record.
    void discoverDownstream(DVM::DownstreamVisitor* visitor);
    void discoverUpstream(DVM::UpstreamVisitor* visitor);
};

} // namespace pv

namespace DVM {

class UpstreamVisitor
{
public:
    virtual ~UpstreamVisitor() = default;
    virtual void addNode(DVMNode* node, int32_t id) = 0;
    virtual const std::string& getName() = 0;
    // The mappers' name for addNode.
    void visit(DVMNode* node, int32_t id) { addNode(node, id); }
};

class DownstreamVisitor
{
public:
    virtual ~DownstreamVisitor() = default;
    virtual void addNode(DVMNode* node, int32_t id) = 0;
    virtual const std::string& getName() = 0;
    void visit(DVMNode* node, int32_t id) { addNode(node, id); }
};

// Thrown when discovery nests more than 10 levels or sending 128 levels on one visitor; every
// node it passes adds itself.
class potential_infiniteness_exception : public std::exception
{
public:
    const char* what() const noexcept override { return "Potential infinite loop involving DVM nodes"; }
    std::vector<DVMNode*> nodes;
};

// "Potential infinite loop involving nodes:-\n" and one line per node.
std::ostream& operator<<(std::ostream& out, const potential_infiniteness_exception& e);

} // namespace DVM

class DVMNode
{
public:
    virtual pv::DVMNodeRecord* getDVMNodeRecord(int32_t id) = 0;
    virtual void discoverDownstream(DVM::DownstreamVisitor* visitor, int32_t id) = 0;
    virtual void discoverUpstream(DVM::UpstreamVisitor* visitor, int32_t id) = 0;
    virtual const std::string& getName() = 0;
    virtual void reset() = 0;
    virtual void print(std::ostream& out, std::string prefix) = 0;
    virtual DVM::error_response_t handleMessageFromDownstream(DVMNode* sender, int32_t id, DVM::Message* message) = 0;
    virtual DVM::error_response_t handleMessageFromUpstream(DVMNode* sender, int32_t id, DVM::Message* message) = 0;
    // The node itself; two pointers denote the same node when their answers are equal.
    virtual DVMNode* getDVMNode() = 0;
    virtual ~DVMNode() = default;

    // The mappers' names: the record of a port id, and the node's identity.
    pv::DVMNodeRecord* getArc(int32_t id) { return getDVMNodeRecord(id); }
    void* getArcIdentifier() { return getDVMNode(); }
    bool sameNodeAs(DVMNode* other) { return other != nullptr && getDVMNode() == other->getDVMNode(); }
};

class DVMNodeSimple : public DVMNode
{
public:
    // One text field "DVM_MESSAGE" of at most 1024 characters.
    class trace_target_dvm_t : public trace_source_t<void(trace_fixed_length_string<1024>)>
    {
    public:
        void declareFields() override;
    };

    explicit DVMNodeSimple(const std::string& name);
    ~DVMNodeSimple() override;

    const std::string& getName() override { return name; }
    DVMNode* getDVMNode() override { return this; }
    virtual void setName(const std::string& newName) { name = newName; }
    // The node's own handling of a message; answers ok.
    virtual DVM::error_response_t handleMessage(DVMNode* sender, int32_t id, DVM::Message* message);
    virtual std::vector<bool> getPortSet(bool upstream) = 0;
    virtual DVM::error_response_t sendMessage(DVM::Message* message, DVMNode* excluded) = 0;
    virtual DVM::DownstreamVisitor* enterDownstreamDiscovery(uint32_t portSet, int32_t portId) = 0;
    virtual DVM::UpstreamVisitor* enterUpstreamDiscovery(uint32_t portSet, int32_t portId) = 0;
    virtual bool leaveDownstreamDiscovery() = 0;
    virtual bool leaveUpstreamDiscovery() = 0;

    // Writes a log line when the trace is active.
    void trace(const std::string& line);
    bool isTraceActive() const { return traceActive; }

    uint32_t sendMask = 0xFFFFFFFFu;
    trace_target_dvm_t traceSource;
    bool traceActive = false;
    std::string name;
};

class DVMNodeSimpleImpl : public DVMNodeSimple
{
public:
    struct record_t
    {
        DVMNode* node = nullptr;
        uint32_t portMask = 0; // union of the port sets of every discovery that found it
        int32_t id = 0;        // handed back to the neighbour with every message
        uint32_t port = 0;     // port id of the first discovery that found it
    };

    class undired_base_stream_t : public std::vector<record_t>
    {
    };

    // The shared state of one direction's visitor; Upstream 0 or 1 selects the direction.
    template <int Downstream>
    class base_stream_t : public undired_base_stream_t
    {
    public:
        explicit base_stream_t(DVMNodeSimpleImpl* parent) : parentNode(parent), ownerNode(parent) {}

        std::vector<std::pair<uint32_t, int32_t>> discoveryStack;
        int32_t stackLimit = 10;
        std::string fallbackName = "<unknown-parent-node>";
        DVMNodeSimpleImpl* parentNode;
        int32_t sendDepth = 0;
        int32_t sendDepthLimit = 128;
        DVMNodeSimpleImpl* ownerNode;

        const std::string& visitorName() { return parentNode != nullptr ? parentNode->getName() : fallbackName; }
        void registerNode(DVMNode* node, int32_t id);
    };

    class upstream_t : public DVM::UpstreamVisitor, public base_stream_t<0>
    {
    public:
        explicit upstream_t(DVMNodeSimpleImpl* parent) : base_stream_t<0>(parent) {}
        void addNode(DVMNode* node, int32_t id) override;
        const std::string& getName() override { return visitorName(); }
    };

    class downstream_t : public DVM::DownstreamVisitor, public base_stream_t<1>
    {
    public:
        explicit downstream_t(DVMNodeSimpleImpl* parent) : base_stream_t<1>(parent) {}
        void addNode(DVMNode* node, int32_t id) override;
        const std::string& getName() override { return visitorName(); }
    };

    explicit DVMNodeSimpleImpl(const std::string& name);
    ~DVMNodeSimpleImpl() override;

    pv::DVMNodeRecord* getDVMNodeRecord(int32_t id) override;
    void discoverDownstream(DVM::DownstreamVisitor* visitor, int32_t id) override;
    void discoverUpstream(DVM::UpstreamVisitor* visitor, int32_t id) override;
    void reset() override;
    void print(std::ostream& out, std::string prefix) override;
    DVM::error_response_t handleMessageFromDownstream(DVMNode* sender, int32_t id, DVM::Message* message) override;
    DVM::error_response_t handleMessageFromUpstream(DVMNode* sender, int32_t id, DVM::Message* message) override;
    std::vector<bool> getPortSet(bool upstream) override;
    DVM::error_response_t sendMessage(DVM::Message* message, DVMNode* excluded) override;
    DVM::DownstreamVisitor* enterDownstreamDiscovery(uint32_t portSet, int32_t portId) override;
    DVM::UpstreamVisitor* enterUpstreamDiscovery(uint32_t portSet, int32_t portId) override;
    bool leaveDownstreamDiscovery() override;
    bool leaveUpstreamDiscovery() override;
    virtual DVM::error_response_t sendMessageUpstream(DVM::Message* message, const std::vector<bool>& portSet,
                                                      DVMNode* excluded);
    virtual DVM::error_response_t sendMessageDownstream(DVM::Message* message, const std::vector<bool>& portSet,
                                                        DVMNode* excluded);

    // Publishes the trace source on the component trace (when given) and lets the trace-active
    // flag follow whether anything listens.
    void initTrace(mn::ComponentTrace* trace);
    // Discovery through one bus port of the owner.
    void discover_downstream_ports(pv::Bus* port, int32_t portId, uint32_t portSet);
    void discover_upstream_ports(pv::Bus* port, int32_t portId, uint32_t portSet);

    const std::vector<record_t>& upstreamRecords() const { return upstream; }
    const std::vector<record_t>& downstreamRecords() const { return downstream; }

    upstream_t upstream;
    downstream_t downstream;
    std::vector<pv::DVMNodeRecord*> handles; // owned

private:
    template <class Visitor>
    DVM::error_response_t sendOver(Visitor& visitor, bool towardsUpstream, DVM::Message* message,
                                   const std::vector<bool>* portSet, DVMNode* excluded);
    bool activityMirrorRegistered_ = false;
};
