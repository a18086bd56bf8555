#include "bus/mapper/pv_bus_mapper.h"

#include "bus/mapper/sole_transaction_tracker.h"
#include "bus/mapper/transaction_to_request_adapter.h"
#include "bus/master/channel_hold.h"
#include "debug/zumo/zumo_trace_stub.h"

namespace pv {

namespace {

constexpr uint64_t kWholeSpace = ~uint64_t(0);
// Distinct bus-map changes one forwarding passes on before it widens to the whole space.
constexpr size_t kMaxForwardedRanges = 16;

uint32_t parseHandling(const std::string& text)
{
    if (text == "forward")
        return PVBusMapperBase::Forward;
    if (text == "terminate")
        return PVBusMapperBase::Terminate;
    if (text == "handle")
        return PVBusMapperBase::Handle;
    return PVBusMapperBase::UnknownHandling;
}

uint32_t parseBusMapHandling(const std::string& text)
{
    if (text == "forward")
        return PVBusMapperBase::ForwardBusMap;
    if (text == "use_remapdecisiongroup")
        return PVBusMapperBase::UseRemapDecisionGroup;
    return PVBusMapperBase::UnknownBusMapHandling;
}

// Whether the range outer holds the whole of range inner; (0, all ones) is the whole space.
bool covers(uint64_t outerBase, uint64_t outerSize, uint64_t base, uint64_t size)
{
    if (size == 0 || (outerBase == 0 && outerSize == kWholeSpace))
        return true;
    if (outerSize == 0)
        return false;
    const uint64_t outerLast = outerBase + (outerSize - 1) < outerBase ? kWholeSpace : outerBase + (outerSize - 1);
    const uint64_t last = base + (size - 1) < base ? kWholeSpace : base + (size - 1);
    return outerBase <= base && last <= outerLast;
}

Tx_Result forward(Bus& port, DownstreamRequest<AccessRead>* request) { return port.doReadAccess(request); }
Tx_Result forward(Bus& port, DownstreamRequest<AccessWrite>* request) { return port.doWriteAccess(request); }
bool unbound(Bus& port, DownstreamRequest<AccessRead>*) { return port.doReadAccess.isUnbound(); }
bool unbound(Bus& port, DownstreamRequest<AccessWrite>*) { return port.doWriteAccess.isUnbound(); }

} // namespace

PVBusMapperBase::PVBusMapperBase(const std::string& instanceName, mn::SimulationContext* context,
                                 const mn::Params& params, uint32_t upstreamCount, uint32_t downstreamCount)
    : mn::Component(instanceName, context),
      handlers_(this),
      pvbus_s(0),
      dvmNode_(this),
      upstreamNodes_(&dvmNode_),
      downstreamNodes_(&dvmNode_)
{
    upstream_.push_back(&pvbus_s);
    for (uint32_t i = 1; i < upstreamCount; ++i) {
        moreUpstream_.emplace_back(new Bus(0));
        upstream_.push_back(moreUpstream_.back().get());
    }
    const uint32_t outputs = downstreamCount == 0 ? 1 : downstreamCount;
    downstreamBlock_.reset(new Bus[outputs]);
    downstream_.reserve(outputs);
    for (uint32_t j = 0; j < outputs; ++j)
        downstream_.push_back(&downstreamBlock_[j]);
    construct(params);
}

PVBusMapperBase::PVBusMapperBase(const std::string& instanceName, mn::SimulationContext* context,
                                 uint32_t downstreamCount)
    : PVBusMapperBase(instanceName, context, mn::Params(), 1, downstreamCount)
{
}

void PVBusMapperBase::construct(const mn::Params& params)
{
    const uint32_t n = upstreamCount();
    const uint32_t m = downstreamCount();
    for (uint32_t i = 0; i < n; ++i)
        legacy_.emplace_back(new TransactionToRequestAdapter(upstream_[i], getName(), this, static_cast<int32_t>(i)));
    createSingleValueSlave(abortTarget_, SingleValueSlaveConfig(SingleValueSlaveConfig::RespondAbort));
    createSingleValueSlave(ignoreTarget_, SingleValueSlaveConfig(SingleValueSlaveConfig::RespondOK));

    if (n == 1)
        publishPort("pvbus_s", &pvbus_s);
    else
        for (uint32_t i = 0; i < n; ++i)
            publishPortIndexed("pvbus_s", upstream_[i], i);
    if (m == 1)
        publishPort("pvbus_m", downstream_[0]);
    else
        for (uint32_t j = 0; j < m; ++j)
            publishPortIndexed("pvbus_m", downstream_[j], j);
    publishPort("control", &control);
    publishPort("reset", &resetPort);

    for (uint32_t i = 0; i < n; ++i) {
        upstream_[i]->doReadAccess.bindBehaviourWithIndex(static_cast<int32_t>(i), this, &PVBusMapperBase::doReadAccess);
        upstream_[i]->doWriteAccess.bindBehaviourWithIndex(static_cast<int32_t>(i), this,
                                                           &PVBusMapperBase::doWriteAccess);
    }
    control.allBusMapChanging.bindBehaviour<&PVBusMapperBase::allBusMapChanging>(this);
    control.sendAllBusMapChangingToUpstreamPort.bindBehaviour<&PVBusMapperBase::sendAllBusMapChangingToUpstreamPort>(
        this);
    control.reset.bindBehaviour<&PVBusMapperBase::resetPulse>(this);
    resetPort.setValue.bindBehaviour<&PVBusMapperBase::resetSignal>(this);
    controlPort().reset.bindBehaviour<&PVBusMapperBase::componentReset>(this);

    readParameters(params);

    uint32_t mask = 0;
    if (snoopHandling_ == Forward)
        mask |= Bus::MaskSnoop | Bus::MaskDebugSnoop;
    if (dvmFromUpstream_ == Forward)
        mask |= Bus::MaskDiscoverDownstream;
    if (dvmFromDownstream_ == Forward)
        mask |= Bus::MaskDiscoverUpstream;
    if (dvmFromUpstream_ == Handle)
        pvbus_s.discoverDownstreamChildDVMNodes.bindBehaviour<&PVBusMapperBase::discoverFromUpstreamPort>(this);
    if (dvmFromDownstream_ == Handle)
        for (uint32_t j = 0; j < m; ++j)
            downstream_[j]->discoverUpstreamParentDVMNodes.bindBehaviour<&DVMNodeRecord::discoverUpstream>(
                dvmNode_.getDVMNodeRecord(static_cast<int32_t>(j)));
    if (busMapHandling_ != UnknownBusMapHandling)
        for (uint32_t j = 0; j < m; ++j)
            downstream_[j]->busMapChanged.bindBehaviourWithIndex(static_cast<int32_t>(j), this,
                                                                 &PVBusMapperBase::onBusMapChanged);
    control.getDVMNodesCanSendTo.bindBehaviour<&PVBusMapperBase::getDVMNodesCanSendTo>(this);
    control.getMyArcIdentifier.bindBehaviour<&PVBusMapperBase::getMyArcIdentifier>(this);
    control.printDVMNodes.bindBehaviour<&PVBusMapperBase::printDVMNodes>(this);
    for (uint32_t j = 0; j < m; ++j) {
        pvbus_s.connectBehaviours(downstream_[j], mask);
        if (snoopHandling_ == Handle) {
            downstream_[j]->aceSnoopRequest.bindBehaviour<&PVBusMapperBase::snoopFromDownstream>(this);
            downstream_[j]->debugACESnoopRequest.bindBehaviour<&PVBusMapperBase::debugSnoopFromDownstream>(this);
        }
    }
    control.injectSnoopRequest.bindBehaviour<&PVBusMapperBase::injectSnoopRequest>(this);
    control.injectSnoopRequestOnUpstreamPort.bindBehaviour<&PVBusMapperBase::injectSnoopRequestOnUpstreamPort>(this);

    // Declared even without a debug object, so a listener can be attached to them directly.
    deadlockTrace.declareFields();
    activeDuringResetTrace.declareFields();
    if (getSimulationContext() != nullptr) {
        stub_.reset(new kt::ZumoTraceStub(getSimulationContext(), "PVBusMapper", getFullName().c_str(), this));
        stub_->getComponentTrace().addTraceSource(&deadlockTrace);
        stub_->getComponentTrace().addTraceSource(&activeDuringResetTrace);
    }
}

void PVBusMapperBase::readParameters(const mn::Params& params)
{
    const std::string up = mn::getParameterText(params, "handling_of_dvm_messages_from_upstream", "forward");
    const std::string down = mn::getParameterText(params, "handling_of_dvm_messages_from_downstream", "forward");
    const std::string snoops = mn::getParameterText(params, "handling_of_upstream_snoop_requests", "forward");
    const std::string busMap = mn::getParameterText(params, "handling_of_upstream_busmapchanged", "forward");
    dvmFromUpstream_ = parseHandling(up);
    dvmFromDownstream_ = parseHandling(down);
    snoopHandling_ = parseHandling(snoops);
    busMapHandling_ = parseBusMapHandling(busMap);

    const std::string text = describeRefusedParameters(up, down, snoops, busMap, upstreamCount());
    if (!text.empty())
        message(text, -2);
}

std::string PVBusMapperBase::describeRefusedParameters(const std::string& up, const std::string& down,
                                                       const std::string& snoops, const std::string& busMap,
                                                       uint32_t upstreamCount)
{
    const uint32_t dvmFromUpstream = parseHandling(up);
    const uint32_t dvmFromDownstream = parseHandling(down);
    const uint32_t snoopHandling = parseHandling(snoops);
    const uint32_t busMapHandling = parseBusMapHandling(busMap);
    // With more than one upstream port nothing can pass through on its own: 'forward' is refused.
    const bool single = upstreamCount == 1;
    auto refused = [single](uint32_t mode) { return mode == UnknownHandling || (!single && mode == Forward); };
    std::string text;
    if (refused(dvmFromUpstream))
        text += "Parameter 'handling_of_dvm_messages_from_upstream' is an unknown value '" + up + "'\n";
    if (refused(dvmFromDownstream))
        text += "Parameter 'handling_of_dvm_messages_from_downstream' is an unknown value '" + down + "'\n";
    if (refused(dvmFromUpstream) || refused(dvmFromDownstream)) {
        text += "Allowed values are:-\n";
        text += "    'terminate' -- terminate all DVM messages in the specified direction\n";
        text += "    'handle'    -- call the handleUpstreamDVMMessage/handleDownstreamDVMMessage behaviours\n";
        text += "                   on the PVBusMapper control port.\n";
        if (single)
            text += "    'forward'   -- forward all DVM messages in the specified direction across the PVBusMapper\n";
    }
    if (refused(snoopHandling)) {
        text += "Parameter 'handling_of_upstream_snoop_requests' is an unknown value '" + snoops + "'\n";
        text += "Allowed values are:-\n";
        text += "    'terminate' -- terminate all snoop requests\n";
        if (single)
            text += "    'forward'   -- forward all snoop requests\n";
    }
    if (busMapHandling == UnknownBusMapHandling) {
        text += "Parameter 'handling_of_upstream_busmapchanged' is an unknown value '" + busMap + "'\n";
        text += "Allowed values are:-\n";
        text += "    'forward'                  -- forward all busmapchanged events upstream\n";
        text += "    'use_remapdecisiongroup'   -- breaks the recursion in propagating busmapchanged events upstream "
                "in rare\n";
        text += "                                  topologies with loops and uses a remapdecisiongroup to safely "
                "propagate the\n";
        text += "                                  event upstream.\n";
    }
    return text;
}

PVBusMapperBase::~PVBusMapperBase()
{
    // A handler may outlive the mapper inside a channel that a master still holds.
    handlers_.forEach([](ChannelHandlerBase* handler) { handler->ownerGone(); });
    if (stub_) {
        stub_->getComponentTrace().removeTraceSource(&activeDuringResetTrace);
        stub_->getComponentTrace().removeTraceSource(&deadlockTrace);
        stub_.reset();
    }
}

// ---- accesses ----

Tx_Result PVBusMapperBase::doReadAccess(int32_t port, DownstreamRequest<AccessRead>* request)
{
    if (checkBusFanOut(&node)) {
        const std::string name = getFullName();
        for (Bus* output : downstream_)
            node.discoverDownstream(output, name.c_str());
        node.setName(name, true);
        return Tx_Result::OK;
    }
    return route(port, request);
}

Tx_Result PVBusMapperBase::doWriteAccess(int32_t port, DownstreamRequest<AccessWrite>* request)
{
    return route(port, request);
}

template <class A>
Tx_Result PVBusMapperBase::route(int32_t port, DownstreamRequest<A>* request)
{
    transactionsSeen_ = true;
    Channel<A>* channel = request->channel;
    if (inReset_ && !channel->attributes.isDebug() && activeDuringResetTrace.isEnabled())
        activeDuringResetTrace.fire();
    ChannelHold<A> hold(channel);
    const uint64_t offset = channel->downstreamLow - channel->upstreamLow;
    SoleTransactionTrackerAndRemapRequest<DownstreamRequest<A>> tracker(request, static_cast<uint32_t>(port),
                                                                        &windowNarrowed_);
    Bus* output = downstream_[0];
    if (!control.remap.isUnbound()) {
        if (hasBeenReset_ || busMapHandling_ == UseRemapDecisionGroup)
            tracker.addRemapDecisionGroup(&group_);
        const uint32_t decision = control.remap(tracker);
        if (decision < downstreamCount())
            output = downstream_[decision];
        else if (decision == PVBUSMAPPER_IGNORE)
            output = ignoreTarget_.get();
        else
            output = abortTarget_.get();
    }
    if (tracker.revokeUpstreamChannel) {
        ChannelHold<A> revoking(channel);
        channel->removeObserversAndNotify(nullptr, nullptr);
        channel->state = Channel<A>::Revoked;
    }
    if (!tracker.allowStorageGrants)
        channel->storageGrantsAllowed = false;
    if (tracker.state() == tracker.Untouched)
        tracker.applyDecision();
    else
        tracker.restoreOperation();
    tracker.registerDecisions(channel);
    if (tracker.state() == tracker.Completed)
        return tracker.result();
    const size_t observers = tracker.endPointObserverCount();
    tracker.moveEndPointObserversTo(channel, offset);
    // An output with nothing behind it answers as the abort end point does.
    if (unbound(*output, request))
        output = abortTarget_.get();
    if (tracker.intermediary != nullptr)
        return throughIntermediary(output, request, tracker);
    if (observers != 0 && channel->pathState != Channel<A>::PathTerminated) {
        // The observers that joined the path watch this access too: it passes them, then
        // leaves through the output.
        struct Output : DownstreamTail<A>
        {
            explicit Output(Bus* port) : port(port) {}
            Tx_Result take(DownstreamRequest<A>* r) override { return forward(*port, r); }
            Bus* port;
        } tail(output);
        request->pathPosition = static_cast<uint32_t>(channel->pathSize() - observers);
        request->tail = &tail;
        const Tx_Result result = channel->forwardToNextHandler(request);
        request->tail = nullptr;
        if (channel->pathState != Channel<A>::PathTerminated) {
            // An observer kept the access: the path never reached an end point, so the next
            // access decides afresh.
            ChannelHold<A> revoking(channel);
            channel->removeObserversAndNotify(nullptr, nullptr);
            channel->state = Channel<A>::Revoked;
        }
        return result;
    }
    // The end point that terminates the channel applies its operation table to this access.
    return forward(*output, request);
}

template <class A>
Tx_Result PVBusMapperBase::throughIntermediary(Bus* output, DownstreamRequest<A>* request, RemapRequest& decision)
{
    Channel<A>* channel = request->channel;
    auto* handler =
        new ChannelHandler<A>(&handlers_, &decision.intermediary->handlers(), output, channel, decision);
    Tx_Result result;
    if (channel->isLive()) {
        channel->setEndPoint(handler);
        // The outer access through this channel adjusts the storage grant on its way back.
        result = channel->doAccess(request, true);
    } else {
        bus_access_t* access = request->access;
        const ACE::ace_operation_t incoming = access->operation;
        uint8_t keep = 3;
        access->operation = translateOperation(channel->operationTable, incoming, keep);
        channel->setEndPoint(handler);
        request->pathPosition = 1;
        result = channel->pathEntry(0).handler->handleRequest(request);
        access->operation = incoming;
        access->clearResponseBitsExcept(keep);
        if (access->grantRequested) {
            uint64_t first = 1, last = 0;
            if (A::isRead) {
                if (access->writeGrant != nullptr && access->writeStorageWindow(first, last) != nullptr && first <= last)
                    access->dropWriteGrant();
            } else {
                if (access->readGrant != nullptr && access->readStorageWindow(first, last) != nullptr && first <= last)
                    access->dropReadGrant();
            }
        }
    }
    handler->activate();
    handler->release();
    return result;
}

// ---- reset ----

void PVBusMapperBase::setReset(bool level)
{
    if (!hasBeenReset_ && transactionsSeen_)
        message(getFullName() +
                    " - Initial reset is after bus transactions have been observed at the subordinate port.\n",
                -2);
    if (level && !inReset_) {
        group_.reset();
        handlers_.forEach([](ChannelHandlerBase* handler) { handler->notifyReset(); });
    }
    inReset_ = level;
    hasBeenReset_ = true;
}

void PVBusMapperBase::resetPulse()
{
    setReset(true);
    setReset(false);
}

void PVBusMapperBase::resetSignal(mn::Signal::State state) { setReset(state == mn::Signal::Set); }

void PVBusMapperBase::componentReset(int) { dvmNode_.reset(); }

void PVBusMapperBase::onPathReset(bool intermediary, bool interconnect, bool slave)
{
    if (deadlockTrace.isEnabled())
        deadlockTrace.fire(intermediary, interconnect, slave);
}

// ---- bus-map changes and snoops ----

void PVBusMapperBase::onBusMapChanged(int32_t, uint64_t base, uint64_t size)
{
    handlers_.forEach([base, size](ChannelHandlerBase* handler) { handler->busMapChanged(base, size); });
    if (busMapHandling_ == UseRemapDecisionGroup) {
        group_.revokeAllDecisions();
        windowNarrowed_ = false;
        return;
    }
    // A translated page makes the change's range meaningless above: everything may have moved.
    if (windowNarrowed_) {
        base = 0;
        size = kWholeSpace;
    }
    windowNarrowed_ = false;
    forwardBusMapChange(base, size);
}

void PVBusMapperBase::forwardBusMapChange(uint64_t base, uint64_t size)
{
    if (forwarding_) {
        // The change came back while one is being forwarded: the bus loops through the mapper.
        if (!loopWarned_) {
            loopWarned_ = true;
            message(getFullName() +
                        ": a bus-map change reached the mapper again while it was forwarding one, as a loop in "
                        "the bus topology makes it do; each change is forwarded once. Setting "
                        "handling_of_upstream_busmapchanged to 'use_remapdecisiongroup' on a mapper of the loop "
                        "keeps changes from going round it.",
                    0);
        }
        for (const MapRange& r : forwardedRanges_)
            if (covers(r.base, r.size, base, size))
                return;
        if (forwardedRanges_.size() >= kMaxForwardedRanges) {
            base = 0;
            size = kWholeSpace;
        }
        forwardedRanges_.push_back(MapRange{base, size});
        return;
    }
    forwarding_ = true;
    forwardedRanges_.clear();
    forwardedRanges_.push_back(MapRange{base, size});
    for (size_t k = 0; k < forwardedRanges_.size(); ++k) {
        const MapRange r = forwardedRanges_[k];
        for (Bus* port : upstream_)
            if (!port->busMapChanged.isUnbound())
                port->busMapChanged(r.base, r.size);
    }
    forwardedRanges_.clear();
    forwarding_ = false;
}

void PVBusMapperBase::allBusMapChanging() { onBusMapChanged(-1, 0, kWholeSpace); }

void PVBusMapperBase::sendAllBusMapChangingToUpstreamPort(uint32_t port)
{
    if (port < upstreamCount() && !upstream_[port]->busMapChanged.isUnbound())
        upstream_[port]->busMapChanged(0, kWholeSpace);
}

void PVBusMapperBase::snoopFromDownstream(ACE::SnoopRequest* request) { control.handleSnoopRequest(request, false); }

void PVBusMapperBase::debugSnoopFromDownstream(ACE::SnoopRequest* request)
{
    control.handleSnoopRequest(request, true);
}

void PVBusMapperBase::injectSnoopRequest(ACE::SnoopRequest* request, bool debug)
{
    injectSnoopRequestOnUpstreamPort(0, request, debug);
}

void PVBusMapperBase::injectSnoopRequestOnUpstreamPort(uint32_t port, ACE::SnoopRequest* request, bool debug)
{
    // A port the mapper does not have has nobody above it: nothing is sent.
    if (port >= upstreamCount())
        return;
    if (debug)
        upstream_[port]->debugACESnoopRequest(request);
    else
        upstream_[port]->aceSnoopRequest(request);
}

} // namespace pv
