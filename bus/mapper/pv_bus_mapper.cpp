/*
 * Routes accesses that arrive at the upstream ports to the downstream output a controller picks
 * through control.remap. Construction binds the ports and reads the handling parameters; outputs
 * come into being when they are looked up by name or first routed to. An access passes through
 * route, which asks the controller, applies the decision to the channel and then forwards
 * directly, past newly joined observers, or through an intermediary's handler. Decisions can be
 * collected in group_ and intermediary handlers in handlers_, so that resets and bus-map changes
 * reach them later. Bus-map changes and snoops run the other way, from the outputs up.
 */
#include "bus/mapper/pv_bus_mapper.h"

#include "bus/range_fill.h"
#include "bus/route_guard.h"

#include "bus/mapper/sole_transaction_tracker.h"
#include "bus/mapper/transaction_to_request_adapter.h"
#include "bus/master/channel_hold.h"
#include "debug/zumo/zumo_trace_stub.h"

#include <stdexcept>

namespace pv {

namespace {

// As a size together with base 0 it means the whole address space, because the true size of 2^64
// does not fit in 64 bits.
constexpr uint64_t kWholeSpace = ~uint64_t(0);
// Distinct bus-map changes one forwarding passes on before it widens to the whole space.
constexpr size_t kMaxForwardedRanges = 16;

// The match is exact, including case. An unknown text is not reported here but by
// describeRefusedParameters.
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
    // An empty range is covered by anything, so a change of size 0 that comes back is dropped.
    if (size == 0 || (outerBase == 0 && outerSize == kWholeSpace))
        return true;
    if (outerSize == 0)
        return false;
    // Compares last addresses rather than ends, since the end of a range that reaches the top
    // would wrap to 0. A range that runs past the top is cut there: base 0xFFFFFFFFFFFFF000 with
    // size 0x2000 would end at 0xFFF, below its base, so its last address becomes all ones.
    const uint64_t outerLast = outerBase + (outerSize - 1) < outerBase ? kWholeSpace : outerBase + (outerSize - 1);
    const uint64_t last = base + (size - 1) < base ? kWholeSpace : base + (size - 1);
    return outerBase <= base && last <= outerLast;
}

// The overloads on the request type let the single route template serve reads and writes, for
// which a port has separate behaviours.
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
    // pvbus_s comes first, so index 0 is the port that snoops, DVM discovery and output
    // connections use by default. Further ports are heap objects and keep their address while the
    // vector grows.
    upstream_.push_back(&pvbus_s);
    for (uint32_t i = 1; i < upstreamCount; ++i) {
        moreUpstream_.emplace_back(new Bus(0));
        upstream_.push_back(moreUpstream_.back().get());
    }
    // The outputs themselves are made on first use: most mappers use a few of them.
    downstreamCount_ = downstreamCount == 0 ? 1 : downstreamCount;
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
    for (uint32_t i = 0; i < n; ++i)
        legacy_.emplace_back(new TransactionToRequestAdapter(upstream_[i], getName(), this, static_cast<int32_t>(i)));
    // Two internal end points for accesses without a usable output: abortTarget_ takes loops,
    // unknown decisions and unconnected outputs, ignoreTarget_ takes PVBUSMAPPER_IGNORE and
    // answers OK.
    createSingleValueSlave(abortTarget_, SingleValueSlaveConfig(SingleValueSlaveConfig::RespondAbort));
    createSingleValueSlave(ignoreTarget_, SingleValueSlaveConfig(SingleValueSlaveConfig::RespondOK));

    if (n == 1)
        publishPort("pvbus_s", &pvbus_s);
    else
        for (uint32_t i = 0; i < n; ++i)
            publishPortIndexed("pvbus_s", upstream_[i], i);
    publishPort("control", &control);
    publishPort("reset", &resetPort);

    for (uint32_t i = 0; i < n; ++i) {
        // The port index is bound into the behaviour; it is how doReadAccess and doWriteAccess
        // learn which upstream port was used.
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

    // Has to run before the mask below is built and before an output is made, since both depend on
    // the handling modes.
    readParameters(params);

    // The mask names what pvbus_s passes straight through to an output, and setUpOutput applies it
    // to each new one. A direction set to 'terminate' or 'handle' leaves its bits clear, so
    // nothing crosses on its own.
    if (snoopHandling_ == Forward)
        outputMask_ |= Bus::MaskSnoop | Bus::MaskDebugSnoop;
    if (dvmFromUpstream_ == Forward)
        outputMask_ |= Bus::MaskDiscoverDownstream;
    if (dvmFromDownstream_ == Forward)
        outputMask_ |= Bus::MaskDiscoverUpstream;
    if (dvmFromUpstream_ == Handle)
        pvbus_s.discoverDownstreamChildDVMNodes.bindBehaviour<&PVBusMapperBase::discoverFromUpstreamPort>(this);
    control.getDVMNodesCanSendTo.bindBehaviour<&PVBusMapperBase::getDVMNodesCanSendTo>(this);
    control.getMyArcIdentifier.bindBehaviour<&PVBusMapperBase::getMyArcIdentifier>(this);
    control.printDVMNodes.bindBehaviour<&PVBusMapperBase::printDVMNodes>(this);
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

// ---- outputs made on first use ----

namespace {

// The index of the output published under the name ("pvbus_m", or "pvbus_m[i]" with i written
// as the published names write it), or false.
bool outputIndexOf(const std::string& name, uint32_t count, uint32_t& index)
{
    static const char kBase[] = "pvbus_m";
    constexpr size_t kBaseLength = sizeof kBase - 1;
    if (name.compare(0, kBaseLength, kBase) != 0)
        return false;
    // A sole output is published without an index, so only the bare name matches.
    if (count == 1) {
        index = 0;
        return name.size() == kBaseLength;
    }
    const size_t first = kBaseLength + 1;
    if (name.size() < first + 2 || name[kBaseLength] != '[' || name.back() != ']')
        return false;
    // For "pvbus_m[12]", 11 characters long, first is 8 and digits is 11 - 1 - 8 = 2.
    const size_t digits = name.size() - 1 - first;
    // Nine digits at most keep value within 32 bits. A leading zero is refused because
    // "pvbus_m[01]" is not a name the output is published under.
    if (digits > 9 || (digits > 1 && name[first] == '0'))
        return false;
    uint32_t value = 0;
    for (size_t k = first; k < first + digits; ++k) {
        if (name[k] < '0' || name[k] > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(name[k] - '0');
    }
    if (value >= count)
        return false;
    index = value;
    return true;
}

} // namespace

// A lookup can change the mapper: naming an output that does not exist yet makes it, along with
// the missing ones below it. Other unknown names give null.
mn::Port* PVBusMapperBase::lookupPort(const std::string& name)
{
    if (mn::Port* port = mn::Component::lookupPort(name))
        return port;
    uint32_t index = 0;
    // An output made before and unpublished since stays unpublished.
    if (!outputIndexOf(name, downstreamCount_, index) || index < madeDownstreamCount())
        return nullptr;
    return makeOutputsUpTo(index);
}

Bus* PVBusMapperBase::makeOutputsUpTo(uint32_t last)
{
    const uint32_t made = madeDownstreamCount();
    if (last < made)
        return downstream_[last];
    if (last >= downstreamCount_)
        throw std::out_of_range(getFullName() + ": no downstream port " + std::to_string(last) + " (the mapper has " +
                                std::to_string(downstreamCount_) + ")");
    // Every missing output up to this one, in index order, so pvbus_s links them in that order.
    const uint32_t count = last + 1 - made;
    // Outputs are allocated in blocks that are not moved afterwards, so the pointers in
    // downstream_ and the connections to the outputs stay valid. With 3 made and last 7, the block
    // holds 5 outputs, for indexes 3 to 7.
    downstreamBlocks_.blocks.emplace_back(new Bus[count]);
    Bus* block = downstreamBlocks_.blocks.back().get();
    downstream_.reserve(made + count);
    for (uint32_t k = 0; k < count; ++k) {
        // Listed before it is set up, so the outputMade_ hook finds the output already in
        // downstream_.
        downstream_.push_back(&block[k]);
        setUpOutput(&block[k], made + k);
    }
    return downstream_[last];
}

void PVBusMapperBase::setUpOutput(Bus* output, uint32_t index)
{
    const int32_t j = static_cast<int32_t>(index);
    if (downstreamCount_ == 1)
        publishPort("pvbus_m", output);
    else
        publishPortIndexed("pvbus_m", output, index);
    // The record carries the output's index as its id and is owned by dvmNode_, which keeps it for
    // as long as the behaviour may call it.
    if (dvmFromDownstream_ == Handle)
        output->discoverUpstreamParentDVMNodes.bindBehaviour<&DVMNodeRecord::discoverUpstream>(
            dvmNode_.getDVMNodeRecord(j));
    if (busMapHandling_ != UnknownBusMapHandling)
        output->busMapChanged.bindBehaviourWithIndex(j, this, &PVBusMapperBase::onBusMapChanged);
    pvbus_s.connectBehaviours(output, outputMask_);
    // In this mode the mask has no snoop bits, so these bindings are the one route for snoops from
    // the output: to the controller, which decides whether to inject them upstream.
    if (snoopHandling_ == Handle) {
        output->aceSnoopRequest.bindBehaviour<&PVBusMapperBase::snoopFromDownstream>(this);
        output->debugACESnoopRequest.bindBehaviour<&PVBusMapperBase::debugSnoopFromDownstream>(this);
    }
    if (outputMade_)
        outputMade_(index, *output);
}

void PVBusMapperBase::onOutputMade(std::function<void(uint32_t, Bus&)> hook)
{
    // Outputs made before are replayed to the new hook in index order, and later ones reach it
    // from setUpOutput, so it does not matter when the hook is installed. An empty function
    // removes the hook.
    outputMade_ = std::move(hook);
    if (outputMade_)
        for (uint32_t i = 0; i < madeDownstreamCount(); ++i)
            outputMade_(i, *downstream_[i]);
}

void PVBusMapperBase::makeDeferredPorts()
{
    // Asking for the highest index makes all the lower ones too.
    if (madeDownstreamCount() < downstreamCount_)
        makeOutputsUpTo(downstreamCount_ - 1);
}

bool PVBusMapperBase::snoopsReachUnconnectedOutput()
{
    // With 'handle' the mapper itself takes the snoops, so they get somewhere whatever is
    // connected above; with 'terminate' they end here.
    if (snoopHandling_ == Handle)
        return true;
    if (snoopHandling_ != Forward)
        return false;
    // Such an output passes on exactly what pvbus_s's snoop connector reaches.
    const mn::BehaviourList* list = pvbus_s.aceSnoopRequest.getActiveBehaviourList();
    return list != nullptr && !list->empty();
}

void PVBusMapperBase::readParameters(const mn::Params& params)
{
    // An absent parameter counts as 'forward'. A mapper with several upstream ports refuses
    // 'forward' for DVM messages and snoops, so it needs those three given explicitly.
    const std::string up = mn::getParameterText(params, "handling_of_dvm_messages_from_upstream", "forward");
    const std::string down = mn::getParameterText(params, "handling_of_dvm_messages_from_downstream", "forward");
    const std::string snoops = mn::getParameterText(params, "handling_of_upstream_snoop_requests", "forward");
    const std::string busMap = mn::getParameterText(params, "handling_of_upstream_busmapchanged", "forward");
    dvmFromUpstream_ = parseHandling(up);
    dvmFromDownstream_ = parseHandling(down);
    snoopHandling_ = parseHandling(snoops);
    busMapHandling_ = parseBusMapHandling(busMap);

    // A refused value is reported but does not stop construction; the mode parsed above stays in
    // place.
    const std::string text = describeRefusedParameters(up, down, snoops, busMap, upstreamCount());
    if (!text.empty())
        message(text, -2);
}

std::string PVBusMapperBase::describeRefusedParameters(const std::string& up, const std::string& down,
                                                       const std::string& snoops, const std::string& busMap,
                                                       uint32_t upstreamCount)
{
    // Parses the texts again instead of reading the members, so the answer depends on the
    // arguments alone.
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
    // The allowed values are the same for both DVM directions, so they are listed once even when
    // both are refused.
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
    // The trace sources are members and die after this body, so they leave the registry first,
    // while the stub that owns it still exists.
    if (stub_) {
        stub_->getComponentTrace().removeTraceSource(&activeDuringResetTrace);
        stub_->getComponentTrace().removeTraceSource(&deadlockTrace);
        stub_.reset();
    }
}

// ---- accesses ----

Tx_Result PVBusMapperBase::doReadAccess(int32_t port, DownstreamRequest<AccessRead>* request)
{
    // When checkBusFanOut returns true the read is not routed: it walks all output indexes, made
    // or not, and answers OK without asking the controller.
    if (checkBusFanOut(&node)) {
        const std::string name = getFullName();
        // By index: a discovery that comes back through the mapper may make outputs meanwhile.
        for (uint32_t j = 0; j < downstreamCount_; ++j) {
            if (j < madeDownstreamCount()) {
                node.discoverDownstream(downstream_[j], name.c_str());
            } else {
                // An output not made yet has nothing behind it: it is discovered as an unconnected
                // one is, a probe nobody answers.
                node.enterDiscovery(false, snoopsReachUnconnectedOutput(), name.c_str());
                node.leaveDiscovery();
            }
        }
        node.setName(name, true);
        return Tx_Result::OK;
    }
    return route(port, request);
}

Tx_Result PVBusMapperBase::doWriteAccess(int32_t port, DownstreamRequest<AccessWrite>* request)
{
    // A fill covers a whole range in one write, which may span pages the controller sends to
    // different places, so it is split as needed.
    if (RangeFill* fill = RangeFill::of(request->access))
        return routeFill(port, request, *fill);
    return route(port, request);
}

Tx_Result PVBusMapperBase::routeFill(int32_t port, DownstreamRequest<AccessWrite>* request, RangeFill& fill)
{
    // Saved before routing, because clipFill shortens fill.length to what one decision covers.
    const uint64_t start = request->address;
    const uint64_t total = fill.length;
    // The attributes as they arrived: a decision may change the channel's own.
    const MemoryAttributes attributes = request->channel->attributes;
    const Tx_Result first = route(port, request);
    // Goes on only if the end point filled all of the clipped length. A shorter fill, or none, is
    // an end point stopping early, and the rest is not attempted.
    if (first != Tx_Result::OK || fill.filled == 0 || fill.filled < fill.length)
        return first;
    struct Entry : Channel<AccessWrite>::Handler
    {
        Entry(PVBusMapperBase* owner, int32_t port) : owner(owner), port(port) {}
        Tx_Result handleRequest(DownstreamRequest<AccessWrite>* r) override { return owner->route(port, r); }
        PVBusMapperBase* owner;
        int32_t port;
    } entry(this, port);
    uint64_t done = fill.filled;
    // Every further piece is routed afresh. A fill of 0x3000 bytes at 0x1800 whose pages are all
    // decided differently goes out as 0x800, 0x1000, 0x1000 and 0x800 bytes.
    while (done < total) {
        fill.length = total - done;
        fill.filled = 0;
        // A piece gets a channel of its own, which leads back into route through entry, so its
        // decision does not disturb the channel the fill arrived on.
        Channel<AccessWrite>* own = Channel<AccessWrite>::create();
        own->initialise(attributes, &entry);
        // A copy, so that what the piece does to the access stays away from the caller's; userData
        // alone is carried back.
        bus_access_t piece = *request->access;
        DownstreamRequest<AccessWrite> sub(start + done, &piece, own);
        const Tx_Result result = own->doAccess(&sub);
        own->release();
        request->access->userData = piece.userData;
        if (result != Tx_Result::OK || fill.filled == 0)
            break;
        const bool whole = fill.filled == fill.length;
        done += fill.filled;
        if (!whole)
            break;
    }
    // The caller gets its own length back, with filled as the unbroken run from the start. A later
    // piece that fails shows only as a shorter filled, since the result is that of the first
    // piece.
    fill.length = total;
    fill.filled = done;
    return first;
}

void PVBusMapperBase::clipFill(uint32_t port, DownstreamRequest<AccessWrite>* request, const RemapRequest& decided,
                               uint32_t decision)
{
    RangeFill* fill = RangeFill::of(request->access);
    // If the decision holds for all addresses, the whole fill may go out in one piece.
    if (fill == nullptr || decided.isAddressIndependent())
        return;
    // A page decision holds for its page; the pages after it that the controller decides alike
    // (the same output and attributes, the translation running on) go with it.
    uint64_t last = request->address | 0xFFF;
    // For address 0x1800, last is 0x1FFF and inPage is 0x800.
    const uint64_t inPage = last - request->address + 1;
    // Pages are joined only for a plain route to a real output. An intermediary or observers take
    // part in the access itself, so those fills stay within one page.
    if (fill->length > inPage && decision < downstreamCount() && decided.intermediary == nullptr &&
        decided.endPointObserverCount() == 0) {
        // The number of further pages the fill touches, rounded up: 0x3000 bytes with 0x800 in the
        // first page leave 0x2800, which gives 0x27FF / 0x1000 + 1 = 3.
        const uint64_t wanted = (fill->length - inPage - 1) / 0x1000 + 1;
        const uint64_t more =
            pagesDecidedAlike(port, *request->access, decided, decision, request->channel->attributes, wanted);
        last = last + more * 0x1000 < last ? ~uint64_t(0) : last + more * 0x1000;
    }
    fill->clip(request->address, last);
}

// Asks the controller about one following page after another and counts those it treats like the
// first, stopping at the first difference. The controller's remap is therefore also called for
// pages that no access has reached, and must tolerate that.
uint64_t PVBusMapperBase::pagesDecidedAlike(uint32_t port, const bus_access_t& access, const RemapRequest& first,
                                            uint32_t decision, const MemoryAttributes& decided, uint64_t pages)
{
    const uint64_t page = first.address & ~uint64_t(0xFFF);
    const uint64_t target = first.targetPage & ~uint64_t(0xFFF);
    uint64_t n = 0;
    // The decision the next page would get, on a channel that nothing keeps, set up afresh for
    // each page.
    Channel<AccessWrite>* scratch = Channel<AccessWrite>::create();
    while (n < pages) {
        const uint64_t step = (n + 1) * 0x1000;
        // Starts from the attributes the first decision started from, since the controller may
        // change them on the channel; the outcome is then compared with the attributes decided for
        // the first page.
        scratch->initialise(first.initialAttributes, nullptr);
        bus_access_t probeAccess = access;
        DownstreamRequest<AccessWrite> probe(page + step, &probeAccess, scratch);
        bool alike;
        {
            // The null pointer stands where route passes windowNarrowed_, so a probe leaves that
            // flag alone. The inner scope ends the tracker before the scratch channel is set up
            // again or released.
            SoleTransactionTrackerAndRemapRequest<DownstreamRequest<AccessWrite>> next(&probe, port, nullptr);
            if (hasBeenReset_ || busMapHandling_ == UseRemapDecisionGroup)
                next.addRemapDecisionGroup(&group_);
            const uint32_t d = control.remap(next);
            // The page has to match in everything that shapes the access, and its translation has
            // to run on: if page 0x1000 goes to 0x8000, page 0x2000 must go to 0x9000.
            alike = d == decision && next.state() != next.Completed && next.intermediary == nullptr &&
                    next.endPointObserverCount() == 0 && !next.revokeUpstreamChannel && !next.isAddressIndependent() &&
                    next.allowStorageGrants == first.allowStorageGrants &&
                    next.keepOperations == first.keepOperations &&
                    next.forceSnoopingOperations == first.forceSnoopingOperations &&
                    (next.targetPage & ~uint64_t(0xFFF)) == target + step && scratch->attributes == decided;
        }
        if (!alike)
            break;
        ++n;
    }
    scratch->release();
    return n;
}

template <class A>
Tx_Result PVBusMapperBase::route(int32_t port, DownstreamRequest<A>* request)
{
    // Lets setReset notice that the first reset came after traffic.
    transactionsSeen_ = true;
    Channel<A>* channel = request->channel;
    const RouteGuard guard(this, request->routeGuard);
    // The access has come back to this mapper on its own path. Sending it on would recurse without
    // end, so it is reported and aborted.
    if (guard.looped()) {
        message(guard.message(request->address), -1);
        return forward(*abortTarget_, request);
    }
    // This only reports: the access is still routed while reset is held. Debug accesses are left
    // out.
    if (inReset_ && !channel->attributes.isDebug() && activeDuringResetTrace.isEnabled())
        activeDuringResetTrace.fire();
    ChannelHold<A> hold(channel);
    // Read before the decision is applied, which may translate the channel's window; the observers
    // that join later are placed with it.
    const uint64_t offset = channel->downstreamLow - channel->upstreamLow;
    SoleTransactionTrackerAndRemapRequest<DownstreamRequest<A>> tracker(request, static_cast<uint32_t>(port),
                                                                        &windowNarrowed_);
    Bus* output = nullptr;
    uint32_t decision = 0;
    // Without a controller the mapper is a plain wire to output 0.
    if (control.remap.isUnbound()) {
        output = makeOutputsUpTo(0);
        // Every address goes to the one output untranslated.
        tracker.blockWindow = 1;
    } else {
        // Grouped decisions can be revoked together. Before the first reset they are grouped only
        // if bus-map changes depend on it.
        if (hasBeenReset_ || busMapHandling_ == UseRemapDecisionGroup)
            tracker.addRemapDecisionGroup(&group_);
        decision = control.remap(tracker);
        // A number below the output count selects an output, made now if need be; anything else
        // except PVBUSMAPPER_IGNORE aborts.
        if (decision < downstreamCount())
            output = makeOutputsUpTo(decision);
        else if (decision == PVBUSMAPPER_IGNORE)
            output = ignoreTarget_.get();
        else
            output = abortTarget_.get();
    }
    // The decision serves this access alone: the channel is marked revoked before the access goes
    // on, so the next one has to be decided again.
    if (tracker.revokeUpstreamChannel) {
        ChannelHold<A> revoking(channel);
        channel->removeObserversAndNotify(nullptr, nullptr);
        channel->state = Channel<A>::Revoked;
    }
    // Can only withdraw the permission; a decision that allows grants does not bring back one
    // refused further up.
    if (!tracker.allowStorageGrants)
        channel->storageGrantsAllowed = false;
    if (tracker.state() == tracker.Untouched)
        tracker.applyDecision();
    else
        tracker.restoreOperation();
    tracker.registerDecisions(channel);
    // The controller has already produced the result, so nothing is forwarded.
    if (tracker.state() == tracker.Completed)
        return tracker.result();
    if constexpr (!A::isRead) {
        // Runs after the decision is applied and before forwarding, so the end point sees the
        // shortened fill. Without a controller all addresses share one route and no clipping is
        // needed.
        if (request->access->userPayload != nullptr && !control.remap.isUnbound())
            clipFill(static_cast<uint32_t>(port), request, tracker, decision);
    }
    // Counted before the next call hands the observers over to the channel; the count later finds
    // where they begin on its path.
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
        // Starts at the first observer that just joined: with a path of 5 of which 2 are new,
        // position 3. The handlers before it have already seen the access.
        request->pathPosition = static_cast<uint32_t>(channel->pathSize() - observers);
        request->tail = &tail;
        const Tx_Result result = channel->forwardToNextHandler(request);
        // The tail lives on this stack frame, so the request must not keep pointing to it.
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

// Puts a new handler at the end of the channel that links the intermediary, the output and the
// decision, and sends the current access through it. Later accesses on a live channel reach the
// handler without coming back to route.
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
        // A channel that is no longer live, as after revokeUpstreamChannel, is not entered through
        // doAccess, so the operation translation, the response bits and the storage grant are
        // dealt with by hand here.
        bus_access_t* access = request->access;
        const ACE::ace_operation_t incoming = access->operation;
        uint8_t keep = 3;
        access->operation = translateOperation(channel->operationTable, incoming, keep);
        channel->setEndPoint(handler);
        // Entry 0 is called directly, so the next position on the path is 1.
        request->pathPosition = 1;
        result = channel->pathEntry(0).handler->handleRequest(request);
        // The caller gets back the operation it sent, not the translated one.
        access->operation = incoming;
        access->clearResponseBitsExcept(keep);
        if (access->grantRequested) {
            // Starts as an empty range, first above last, so a grant is dropped only if the query
            // reports a real window. A read gives up a write grant and a write gives up a read
            // grant.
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
    // Gives up this function's own reference; the handler must not be touched after it.
    handler->release();
    return result;
}

// ---- reset ----

void PVBusMapperBase::setReset(bool level)
{
    // Can be reported once at most, since hasBeenReset_ is set below at the first call.
    if (!hasBeenReset_ && transactionsSeen_)
        message(getFullName() +
                    " - Initial reset is after bus transactions have been observed at the subordinate port.\n",
                -2);
    // Acts on the rising edge alone: setting a reset that is already held does not reset the group
    // or notify the handlers again.
    if (level && !inReset_) {
        group_.reset();
        handlers_.forEach([](ChannelHandlerBase* handler) { handler->notifyReset(); });
    }
    inReset_ = level;
    hasBeenReset_ = true;
}

void PVBusMapperBase::resetPulse()
{
    // Both levels in turn give one rising edge and leave the mapper out of reset.
    setReset(true);
    setReset(false);
}

void PVBusMapperBase::resetSignal(mn::Signal::State state) { setReset(state == mn::Signal::Set); }

// Separate from the bus reset above: it repeats DVM discovery and the control port check and
// leaves inReset_ and the decisions alone.
void PVBusMapperBase::componentReset(int) { dvmNode_.reset(); }

void PVBusMapperBase::onPathReset(bool intermediary, bool interconnect, bool slave)
{
    if (deadlockTrace.isEnabled())
        deadlockTrace.fire(intermediary, interconnect, slave);
}

// ---- bus-map changes and snoops ----

void PVBusMapperBase::onBusMapChanged(int32_t, uint64_t base, uint64_t size)
{
    // The handlers hear of the change first, with its exact range, before it may be widened for
    // the ports above.
    handlers_.forEach([base, size](ChannelHandlerBase* handler) { handler->busMapChanged(base, size); });
    // Revoking the grouped decisions takes the place of forwarding, and since no upstream
    // behaviour is called from here, a loop in the topology cannot recurse through this point.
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
    // Cleared before forwarding, so that a translated decision made while the change travels up
    // can set it again without being lost.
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
        // A change already sent or queued in this round stops here, which is what ends the loop.
        for (const MapRange& r : forwardedRanges_)
            if (covers(r.base, r.size, base, size))
                return;
        // Bounds the round: after 16 ranges the next new one is replaced by the whole space, which
        // covers whatever follows, so the list ends at 17 entries.
        if (forwardedRanges_.size() >= kMaxForwardedRanges) {
            base = 0;
            size = kWholeSpace;
        }
        // Only queued: the outer call that is still forwarding sends it when its loop gets there,
        // so the recursion stays shallow.
        forwardedRanges_.push_back(MapRange{base, size});
        return;
    }
    forwarding_ = true;
    forwardedRanges_.clear();
    forwardedRanges_.push_back(MapRange{base, size});
    // Walks by index and copies the range, because a port's behaviour may come back into this
    // method and append, which can move the vector's storage.
    for (size_t k = 0; k < forwardedRanges_.size(); ++k) {
        const MapRange r = forwardedRanges_[k];
        for (Bus* port : upstream_)
            if (!port->busMapChanged.isUnbound())
                port->busMapChanged(r.base, r.size);
    }
    forwardedRanges_.clear();
    forwarding_ = false;
}

// Takes the same path as a change from an output, so the handling mode applies to it too; -1
// stands for no particular output.
void PVBusMapperBase::allBusMapChanging() { onBusMapChanged(-1, 0, kWholeSpace); }

void PVBusMapperBase::sendAllBusMapChangingToUpstreamPort(uint32_t port)
{
    // Goes straight to the one port, past the handlers, the decision group and the loop check. An
    // unknown or unconnected port is ignored.
    if (port < upstreamCount() && !upstream_[port]->busMapChanged.isUnbound())
        upstream_[port]->busMapChanged(0, kWholeSpace);
}

// Bound when snoops are set to 'handle'; the flag tells the controller an ordinary snoop from a
// debug one.
void PVBusMapperBase::snoopFromDownstream(ACE::SnoopRequest* request) { control.handleSnoopRequest(request, false); }

void PVBusMapperBase::debugSnoopFromDownstream(ACE::SnoopRequest* request)
{
    control.handleSnoopRequest(request, true);
}

void PVBusMapperBase::injectSnoopRequest(ACE::SnoopRequest* request, bool debug)
{
    // Port 0 is pvbus_s, the sole upstream port of a mapper with one.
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
