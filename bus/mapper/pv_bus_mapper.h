// The bus mapper (pv::PVBusMapper<N, M>): N upstream ports "pvbus_s", M downstream ports
// "pvbus_m". Every read and write arriving upstream is offered to the controlling component on
// "control", whose remap decision picks a downstream port (or the abort or ignore end point) and
// may translate the page, change the attributes, complete the access or attach an
// intermediary; the decision holds for the access's channel (one 4 KiB page unless the whole
// window is declared valid). DVM discovery and messages, snoops and bus-map changes pass
// through, stop, or reach the controller as four parameters say. Reset revokes the decisions
// and marks the paths that cross the mapper.
#pragma once

#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/dvm_node.h"
#include "bus/mapper/mapper_trace_sources.h"
#include "bus/mapper_control.h"
#include "bus/master/channel_handler.h"
#include "bus/remap_decision_group.h"
#include "bus/single_value_slave.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "framework/params/params.h"
#include "framework/connect/signal_port.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kt {
class ZumoTraceStub;
}

namespace pv {

class TransactionToRequestAdapter;
struct RangeFill;

class PVBusMapperBase : public mn::Component
{
public:
    // Handling of DVM messages (each direction) and of snoops from downstream.
    enum Handling : uint32_t { UnknownHandling = 0, Forward = 1, Terminate = 2, Handle = 3 };
    // Handling of bus-map changes from downstream.
    enum BusMapHandling : uint32_t { UnknownBusMapHandling = 0, ForwardBusMap = 1, UseRemapDecisionGroup = 2 };

    // The DVM neighbours found through the slave ports (upstream) or the master ports
    // (downstream) at the last reset; a node found twice through one port is listed once.
    class dvm_node_collection_t : public DVM::UpstreamVisitor, public DVM::DownstreamVisitor
    {
    public:
        explicit dvm_node_collection_t(DVMNode* owner) : owner(owner) {}
        void addNode(DVMNode* node, int32_t id) override;
        const std::string& getName() override { return owner->getName(); }
        // One line per record; "uninitialised" before the first reset.
        void print(std::ostream& out, const std::string& prefix) const;

        DVMNode* owner;
        uint32_t currentLocalPort = 0;
        bool valid = false;
        std::vector<DVMNodeRecord> records;
    };

    // N upstream and M downstream ports; the four handling parameters are read from params.
    PVBusMapperBase(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params,
                    uint32_t upstreamCount, uint32_t downstreamCount);
    // One upstream port, every handling 'forward'.
    PVBusMapperBase(const std::string& instanceName, mn::SimulationContext* context, uint32_t downstreamCount);
    // Handlers of intercepted paths still alive stop serving them: none reaches the mapper later.
    ~PVBusMapperBase() override;

    uint32_t upstreamCount() const { return static_cast<uint32_t>(upstream_.size()); }
    uint32_t downstreamCount() const { return downstreamCount_; }
    Bus& upstreamPort(uint32_t i) { return *upstream_[i]; }
    // Makes the output (and every one below it) when it does not exist yet; i below downstreamCount().
    Bus& downstreamPort(uint32_t i) { return *makeOutputsUpTo(i); }
    // The downstream ports made so far: outputs 0 to madeDownstreamCount() - 1. An output is made
    // when anything first asks for it (by name, by index or by a remap decision that routes to it),
    // or when the published ports are listed; one never asked for has nothing connected to it
    // and acts as such.
    uint32_t madeDownstreamCount() const { return static_cast<uint32_t>(downstream_.size()); }
    // Called with each output as it is made, and at once with each made before: an owner that
    // wires something behind many outputs wires only those that are ever made.
    void onOutputMade(std::function<void(uint32_t index, Bus& output)> hook);

    // Port names are resolved here, so an output asked for by name is made first.
    mn::Port* lookupPort(const std::string& name) override;

    // The reset level: entering reset revokes every decision and marks every path through the
    // mapper; accesses are never held back.
    void setReset(bool level);
    // A bus-map change reported by downstream port index (0xFFFFFFFF: none).
    void onBusMapChanged(int32_t index, uint64_t base, uint64_t size);
    // An access through a path the mapper set up saw these reset counts move.
    void onPathReset(bool intermediary, bool interconnect, bool slave);

    DVMNode& dvmNode() { return dvmNode_; }
    const dvm_node_collection_t& upstreamDVMNodes() const { return upstreamNodes_; }
    const dvm_node_collection_t& downstreamDVMNodes() const { return downstreamNodes_; }
    RemapDecisionGroup& decisionGroup() { return group_; }
    ChannelHandlerList& channelHandlers() { return handlers_; }
    kt::ZumoTraceStub* debugStub() { return stub_.get(); }

    uint32_t dvmFromUpstream() const { return dvmFromUpstream_; }
    uint32_t dvmFromDownstream() const { return dvmFromDownstream_; }
    uint32_t snoopHandling() const { return snoopHandling_; }
    uint32_t busMapHandling() const { return busMapHandling_; }
    bool inReset() const { return inReset_; }
    bool hasBeenReset() const { return hasBeenReset_; }
    bool transactionsSeen() const { return transactionsSeen_; }
    bool windowNarrowed() const { return windowNarrowed_; }

    // The fatal report of handling parameters a mapper with upstreamCount ports refuses; empty
    // when every value is accepted.
    static std::string describeRefusedParameters(const std::string& dvmFromUpstream,
                                                 const std::string& dvmFromDownstream, const std::string& snoops,
                                                 const std::string& busMap, uint32_t upstreamCount);
    // The texts the DVM dump prints for the modes.
    static const char* dvmHandlingText(uint32_t mode);
    static const char* snoopHandlingText(uint32_t mode);
    static const char* busMapHandlingText(uint32_t mode);

private:
    // The first list of the channel handlers the mapper creates; their reset reports end here.
    class HandlerList : public ChannelHandlerList
    {
    public:
        explicit HandlerList(PVBusMapperBase* owner) : owner_(owner) {}
        void resetDuringAccess(bool intermediary, bool interconnect, bool slave) override
        {
            owner_->onPathReset(intermediary, interconnect, slave);
        }

    private:
        PVBusMapperBase* owner_;
    };

    // The mapper as a DVM node; only a direction in 'handle' makes other nodes meet it.
    class dvm_node_t : public DVMNode
    {
    public:
        explicit dvm_node_t(PVBusMapperBase* owner) : owner_(owner) {}
        ~dvm_node_t() override;
        DVMNodeRecord* getDVMNodeRecord(int32_t id) override;
        void discoverDownstream(DVM::DownstreamVisitor* visitor, int32_t id) override;
        void discoverUpstream(DVM::UpstreamVisitor* visitor, int32_t id) override;
        const std::string& getName() override;
        void reset() override;
        void print(std::ostream& out, std::string prefix) override;
        DVM::error_response_t handleMessageFromDownstream(DVMNode* sender, int32_t id, DVM::Message* message) override;
        DVM::error_response_t handleMessageFromUpstream(DVMNode* sender, int32_t id, DVM::Message* message) override;
        DVMNode* getDVMNode() override { return this; }

    private:
        PVBusMapperBase* owner_;
        std::string name_;                                 // computed on first use
        std::vector<std::unique_ptr<DVMNodeRecord>> arcs_; // one per getDVMNodeRecord call
    };

    // A bus-map change being forwarded upstream.
    struct MapRange
    {
        uint64_t base;
        uint64_t size;
    };

    void construct(const mn::Params& params);
    void readParameters(const mn::Params& params);
    // Makes outputs up to index last (below downstreamCount()), each published, bound and joined to
    // pvbus_s as if it had been made with the mapper; returns output last.
    Bus* makeOutputsUpTo(uint32_t last);
    void setUpOutput(Bus* output, uint32_t index);
    void makeDeferredPorts() override;
    // Whether snoops would reach an output that nothing is connected to.
    bool snoopsReachUnconnectedOutput();

    // One decision for the request; a fill is clipped to the window the decision holds for.
    template <class A>
    Tx_Result route(int32_t port, DownstreamRequest<A>* request);
    // Out of line, all three: their locals would otherwise sit in the frame of every access's
    // route, and a routing loop must reach its guard before the stack runs out.
    // A fill decided window by window, each window after the first on a channel of its own,
    // until one is not filled whole.
    [[gnu::noinline]] Tx_Result routeFill(int32_t port, DownstreamRequest<AccessWrite>* request, RangeFill& fill);
    // The fill a decision was made for, clipped to the pages that decision holds for.
    [[gnu::noinline]] void clipFill(uint32_t port, DownstreamRequest<AccessWrite>* request, const RemapRequest& decided,
                                    uint32_t decision);
    // How many of the pages after the first decision's page, at most pages, the controller
    // decides alike: the same output, attributes and operation handling, each page translated
    // to the one after the last.
    [[gnu::noinline]] uint64_t pagesDecidedAlike(uint32_t port, const bus_access_t& access, const RemapRequest& first,
                                                 uint32_t decision, const MemoryAttributes& decided, uint64_t pages);
    template <class A>
    Tx_Result throughIntermediary(Bus* output, DownstreamRequest<A>* request, RemapRequest& decision);
    Tx_Result doReadAccess(int32_t port, DownstreamRequest<AccessRead>* request);
    Tx_Result doWriteAccess(int32_t port, DownstreamRequest<AccessWrite>* request);
    void forwardBusMapChange(uint64_t base, uint64_t size);

    void allBusMapChanging();
    void sendAllBusMapChangingToUpstreamPort(uint32_t port);
    void resetPulse();
    void resetSignal(mn::Signal::State state);
    void componentReset(int level);
    void snoopFromDownstream(ACE::SnoopRequest* request);
    void debugSnoopFromDownstream(ACE::SnoopRequest* request);
    void injectSnoopRequest(ACE::SnoopRequest* request, bool debug);
    void injectSnoopRequestOnUpstreamPort(uint32_t port, ACE::SnoopRequest* request, bool debug);
    void discoverFromUpstreamPort(DVM::DownstreamVisitor* visitor);

    bool getDVMNodesCanSendTo(std::vector<DVMNodeRecord>& upstream, std::vector<DVMNodeRecord>& downstream);
    void* getMyArcIdentifier();
    void printDVMNodes(std::ostream& out, const std::string& prefix);
    void discoverDVMNeighbours();
    void checkControlPort();

    HandlerList handlers_;

public:
    MapperBusNode node;
    Bus pvbus_s; // upstream port 0
    PVBusMapperControl control;
    mn::Signal resetPort; // published as "reset"

private:
    std::vector<std::unique_ptr<Bus>> moreUpstream_; // upstream ports 1 to N-1
    std::vector<Bus*> upstream_;
    // The runs of downstream ports allocated together as they were made; freed last to first,
    // so the outputs go in the order a single array of them would.
    struct OutputBlocks
    {
        OutputBlocks() = default;
        OutputBlocks(const OutputBlocks&) = delete;
        OutputBlocks& operator=(const OutputBlocks&) = delete;
        ~OutputBlocks()
        {
            while (!blocks.empty())
                blocks.pop_back();
        }
        std::vector<std::unique_ptr<Bus[]>> blocks;
    };
    OutputBlocks downstreamBlocks_;
    std::vector<Bus*> downstream_; // the outputs made so far, by index
    uint32_t downstreamCount_;
    uint32_t outputMask_ = 0; // what connectBehaviours joins from pvbus_s to each output
    std::function<void(uint32_t, Bus&)> outputMade_;
    // Turn each upstream port's transactions into requests on the same port.
    std::vector<std::unique_ptr<TransactionToRequestAdapter>> legacy_;
    RemapDecisionGroup group_;
    std::unique_ptr<SingleValueSlave> abortTarget_;
    std::unique_ptr<SingleValueSlave> ignoreTarget_;
    dvm_node_t dvmNode_;
    dvm_node_collection_t upstreamNodes_;
    dvm_node_collection_t downstreamNodes_;
    uint32_t dvmFromUpstream_ = Forward;
    uint32_t dvmFromDownstream_ = Forward;
    uint32_t snoopHandling_ = Forward;
    uint32_t busMapHandling_ = ForwardBusMap;
    bool inReset_ = false;
    bool hasBeenReset_ = false;
    bool transactionsSeen_ = false;
    bool windowNarrowed_ = false;
    // Bus-map changes of the forwarding under way: absorbed when one listed covers them.
    bool forwarding_ = false;
    bool loopWarned_ = false;
    std::vector<MapRange> forwardedRanges_;

public:
    bus_deadlock_trace_t deadlockTrace;
    bus_active_during_reset_t activeDuringResetTrace;

private:
    std::unique_ptr<kt::ZumoTraceStub> stub_;
};

template <unsigned N, unsigned M>
class PVBusMapper : public PVBusMapperBase
{
    static_assert(N >= 1 && M >= 1, "a mapper has at least one port on each side");

public:
    PVBusMapper(const std::string& instanceName, mn::SimulationContext* context,
                const mn::Params& params = mn::Params())
        : PVBusMapperBase(instanceName, context, params, N, M)
    {
    }
};

// New factories of the one-to-64, one-to-128 and one-to-256 mappers; released by the caller.
// The other shapes' factories are in bus/mapper/mapper_factories.h.
mn::ComponentFactory* PVBusMapper_GetFactory();
mn::ComponentFactory* PVBusMapper128_GetFactory();
mn::ComponentFactory* PVBusMapper256_GetFactory();

} // namespace pv
