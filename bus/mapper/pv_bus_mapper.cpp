#include "bus/mapper/pv_bus_mapper.h"

#include "bus/remap_request.h"

namespace pv {

namespace {

template <unsigned M>
class MapperFactory : public mn::KTComponentFactory
{
public:
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params&) override
    {
        return new PVBusMapper<1, M>(instanceName, context);
    }
};

// The request of one access while its route is decided.
template <class A>
class TrackerRequest : public RemapRequest
{
public:
    TrackerRequest(DownstreamRequest<A>* request, uint32_t upstreamPort)
        : RemapRequest(&request->channel->attributes, request->address, upstreamPort, A::isRead),
          request_(request)
    {
        zeroLength = request->access->beatCount == 0 ? 1 : 0;
    }

    void* getTransaction() override
    {
        applyDecision();
        if (state_ == 0)
            state_ = 1;
        return request_;
    }

    void completeTransaction(const Tx_Result& value) override
    {
        state_ = 2;
        result_ = value;
        Channel<A>* channel = request_->channel;
        channel->addReference();
        channel->removeObserversAndNotify(nullptr, nullptr);
        channel->state = Channel<A>::Revoked;
        channel->release();
    }

    // The page translation and channel narrowing, once.
    void applyDecision()
    {
        if (applied_)
            return;
        applied_ = true;
        if (wholeWindow)
            return;
        const uint64_t page = request_->address & ~0xFFFull;
        const uint64_t target = targetPage & ~0xFFFull;
        request_->address += target - page;
        request_->channel->narrowWindow(page, page | 0xFFF, target);
    }

    uint32_t state() const { return state_; }
    Tx_Result result() const { return result_; }

private:
    DownstreamRequest<A>* request_;
    uint32_t state_ = 0;
    Tx_Result result_;
    bool applied_ = false;
};

Tx_Result forward(Bus& port, DownstreamRequest<AccessRead>* request) { return port.doReadAccess(request); }
Tx_Result forward(Bus& port, DownstreamRequest<AccessWrite>* request) { return port.doWriteAccess(request); }

bool unbound(Bus& port, DownstreamRequest<AccessRead>*) { return port.doReadAccess.isUnbound(); }
bool unbound(Bus& port, DownstreamRequest<AccessWrite>*) { return port.doWriteAccess.isUnbound(); }

} // namespace

mn::ComponentFactory* PVBusMapper_GetFactory() { return new MapperFactory<64>(); }
mn::ComponentFactory* PVBusMapper128_GetFactory() { return new MapperFactory<128>(); }
mn::ComponentFactory* PVBusMapper256_GetFactory() { return new MapperFactory<256>(); }

PVBusMapperBase::PVBusMapperBase(const std::string& instanceName, mn::SimulationContext* context,
                                 uint32_t downstreamCount)
    : mn::Component(instanceName, context), pvbus_s(0)
{
    createSingleValueSlave(abortTarget_, SingleValueSlaveConfig(SingleValueSlaveConfig::RespondAbort));
    createSingleValueSlave(ignoreTarget_, SingleValueSlaveConfig(SingleValueSlaveConfig::RespondOK));
    publishPort("pvbus_s", &pvbus_s);
    publishPort("control", &control);
    for (uint32_t i = 0; i < downstreamCount; ++i) {
        downstream_.emplace_back(new Bus(0));
        if (downstreamCount == 1)
            publishPort("pvbus_m", downstream_.back().get());
        else
            publishPortIndexed("pvbus_m", downstream_.back().get(), i);
        // DVM discovery and snoops pass straight through.
        pvbus_s.connectBehaviours(downstream_.back().get(),
                                  Bus::MaskDiscoverDownstream | Bus::MaskDiscoverUpstream | Bus::MaskSnoop |
                                      Bus::MaskDebugSnoop);
        downstream_.back()->busMapChanged.bindBehaviour<&PVBusMapperBase::downstreamBusMapChanged>(this);
    }
    pvbus_s.doReadAccess.bindBehaviour<&PVBusMapperBase::doReadAccess>(this);
    pvbus_s.doWriteAccess.bindBehaviour<&PVBusMapperBase::doWriteAccess>(this);
    control.allBusMapChanging.bindBehaviour<&PVBusMapperBase::allBusMapChanging>(this);
    control.sendAllBusMapChangingToUpstreamPort.bindBehaviour<&PVBusMapperBase::sendAllBusMapChangingToUpstreamPort>(
        this);
}

PVBusMapperBase::~PVBusMapperBase() = default;

void PVBusMapperBase::downstreamBusMapChanged(uint64_t, uint64_t)
{
    // Decisions are per page: the whole upstream map may have changed.
    allBusMapChanging();
}

void PVBusMapperBase::allBusMapChanging()
{
    if (!pvbus_s.busMapChanged.isUnbound())
        pvbus_s.busMapChanged(0, ~0ull);
}

void PVBusMapperBase::sendAllBusMapChangingToUpstreamPort(uint32_t port)
{
    if (port == 0)
        allBusMapChanging();
}

Tx_Result PVBusMapperBase::doReadAccess(DownstreamRequest<AccessRead>* request)
{
    if (checkBusFanOut(&node)) {
        for (auto& port : downstream_)
            node.discoverDownstream(port.get(), getFullName().c_str());
        node.setName(getFullName(), true);
        return Tx_Result::OK;
    }
    return route(request);
}

Tx_Result PVBusMapperBase::doWriteAccess(DownstreamRequest<AccessWrite>* request) { return route(request); }

template <class A>
Tx_Result PVBusMapperBase::route(DownstreamRequest<A>* request)
{
    Channel<A>* channel = request->channel;
    TrackerRequest<A> tracker(request, 0);
    Bus* chosen;
    if (control.remap.isUnbound()) {
        chosen = downstream_.empty() ? static_cast<Bus*>(abortTarget_.get()) : downstream_[0].get();
    } else {
        const uint32_t output = control.remap(tracker);
        if (output < downstream_.size())
            chosen = downstream_[output].get();
        else if (output == PVBUSMAPPER_IGNORE)
            chosen = ignoreTarget_.get();
        else
            chosen = abortTarget_.get();
    }
    channel->addReference();
    if (tracker.revokeUpstreamChannel) {
        channel->addReference();
        channel->removeObserversAndNotify(nullptr, nullptr);
        channel->state = Channel<A>::Revoked;
        channel->release();
    }
    if (!tracker.allowStorageGrants)
        channel->storageGrantsAllowed = false;
    tracker.applyDecision();
    tracker.registerDecisions(channel);
    Tx_Result result;
    if (tracker.state() == 2)
        result = tracker.result();
    else if (unbound(*chosen, request))
        result = forward(*abortTarget_, request);
    else
        result = forward(*chosen, request);
    channel->release();
    return result;
}

} // namespace pv
