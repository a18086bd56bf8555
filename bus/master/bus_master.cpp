#include "bus/master/bus_master.h"

#include "bus/channel.h"
#include "framework/host/mutex.h"
#include "framework/process_registry.h"

#include <algorithm>

namespace pv {

namespace {

// Serialises the masters that start a bus discovery, process-wide.
mn::Mutex& busDiscoveryMutex()
{
    static mn::Mutex* cached = nullptr;
    if (cached == nullptr) {
        void* found = mn::ProcessRegistry::lookup("pv::BusDiscoveryMutex", false);
        if (found == nullptr) {
            found = new mn::Mutex();
            mn::ProcessRegistry::add("pv::BusDiscoveryMutex", found);
        }
        cached = static_cast<mn::Mutex*>(found);
    }
    return *cached;
}

class BusMasterFactory : public mn::KTComponentFactory
{
public:
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params&) override
    {
        return new BusMaster(instanceName, context);
    }
};

// The access record of a context, as the generator builds it.
bus_access_t recordFrom(const access_head_t* head, transaction_context_t* context)
{
    bus_access_t record;
    record.beatCount = 1;
    if (head != nullptr)
        static_cast<access_head_t&>(record) = *head;
    record.beatLog2 = context->log2BeatSize;
    record.beatCount = context->beats;
    record.responses = context->response;
    record.userData = context->userData;
    record.userPayload = context->userPayload;
    record.data = context->data;
    if (context->metaDataOp != nullptr) {
        record.metaDataOp = context->metaDataOp;
        record.metaDataPosition = context->metaDataPosition;
    }
    if (context->dmiDescriptor != nullptr) {
        record.grantRequested = 1;
        record.protectRead = context->protectRead & 1;
    }
    return record;
}

} // namespace

mn::ComponentFactory* BusMaster_GetFactory() { return new BusMasterFactory(); }

// Generator.

RandomContextTransactionGeneratorImpl::RandomContextTransactionGeneratorImpl(BusMaster* owner) : owner_(owner) {}

RandomContextTransactionGeneratorImpl::~RandomContextTransactionGeneratorImpl()
{
    invalidate(0, ~0ull);
    if (owner_ != nullptr)
        owner_->forget(this);
}

void RandomContextTransactionGeneratorImpl::invalidate(uint64_t base, uint64_t size)
{
    const uint64_t last = size == 0 ? base : base + size - 1;
    auto drop = [&](auto*& channel) {
        if (channel != nullptr && size != 0 && channel->upstreamLow <= last && base <= channel->upstreamHigh) {
            channel->release();
            channel = nullptr;
        }
    };
    drop(readChannel_);
    drop(writeChannel_);
}

template <class A>
Tx_Result RandomContextTransactionGeneratorImpl::accessPiece(Channel<A>*& kept, const MemoryAttributes& attributes,
                                                             uint64_t address, bus_access_t& record)
{
    // A kept channel serves every later access inside its window with the same attributes.
    if (kept != nullptr && kept->isLive() && kept->pathState == Channel<A>::PathTerminated &&
        kept->upstreamContains(address) && kept->attributes == attributes) {
        DownstreamRequest<A> request(address - kept->upstreamLow + kept->downstreamLow, &record, kept);
        return kept->doAccess(&request);
    }
    if (kept != nullptr) {
        kept->release();
        kept = nullptr;
    }
    if (owner_ == nullptr)
        return Tx_Result::ABORT;
    Channel<A>* channel = Channel<A>::create();
    channel->initialise(attributes, nullptr);
    DownstreamRequest<A> request(address, &record, channel);
    Tx_Result result;
    if constexpr (A::isRead)
        result = owner_->pvbus_m.doReadAccess(&request);
    else
        result = owner_->pvbus_m.doWriteAccess(&request);
    if (channel->isLive() && channel->pathState == Channel<A>::PathTerminated && channel->upstreamContains(address))
        kept = channel;
    else
        channel->release();
    return result;
}

template <class A>
Tx_Result RandomContextTransactionGeneratorImpl::access(Channel<A>*& kept, const MemoryAttributes* attributes,
                                                        access_head_t* head, uint64_t address,
                                                        transaction_context_t* context)
{
    const MemoryAttributes attrs = attributes != nullptr ? *attributes : MemoryAttributes();
    bus_access_t record = recordFrom(head, context);
    const uint64_t bytes = record.totalBytes();
    Tx_Result result;
    if (bytes == 0 || ((address & 0xFFF) + bytes) <= 0x1000) {
        result = accessPiece(kept, attrs, address, record);
    } else {
        // Pieces that each stay inside one 4 KiB page; a beat that would cross a page aborts.
        const uint64_t beatBytes = record.beatBytes();
        if (address % beatBytes != 0) {
            record.completeAllBeats(Tx_Result::ABORT);
            result = Tx_Result::ABORT;
        } else {
            uint8_t* const data = record.data;
            uint8_t* const responses = record.responses;
            const uint32_t beats = record.beatCount;
            uint32_t done = 0;
            uint32_t highest = Tx_Result::Undefined;
            while (done < beats) {
                const uint64_t pieceAddress = address + done * beatBytes;
                const uint32_t fit = static_cast<uint32_t>((0x1000 - (pieceAddress & 0xFFF)) / beatBytes);
                const uint32_t n = std::min(beats - done, fit);
                record.data = data != nullptr ? data + done * beatBytes : nullptr;
                record.responses = responses != nullptr ? responses + done : nullptr;
                record.beatCount = n;
                record.beatsDone = 0;
                const Tx_Result r = accessPiece(kept, attrs, pieceAddress, record);
                highest = std::max(highest, r.raw());
                done += n;
            }
            record.data = data;
            record.responses = responses;
            record.beatCount = beats;
            record.beatsDone = beats;
            result = Tx_Result::fromRaw(highest);
        }
    }
    if (head != nullptr)
        *head = static_cast<access_head_t&>(record);
    context->userData = record.userData;
    context->grantReceived = (A::isRead ? record.readGranted : record.writeGranted) != 0;
    return result;
}

Tx_Result RandomContextTransactionGeneratorImpl::read(const MemoryAttributes* attributes, access_head_t* head,
                                                      uint64_t address, transaction_context_t* context)
{
    return access(readChannel_, attributes, head, address, context);
}

Tx_Result RandomContextTransactionGeneratorImpl::write(const MemoryAttributes* attributes, access_head_t* head,
                                                       uint64_t address, transaction_context_t* context)
{
    return access(writeChannel_, attributes, head, address, context);
}

// Master.

BusMaster::BusMaster(const std::string& instanceName, mn::SimulationContext* context)
    : mn::Component(instanceName, context), pvbus_m(0)
{
    publishPort("control", &control);
    publishPort("reset", &resetPort);
    publishPort("pvbus_m", &pvbus_m);
    control.createRandomContextTransactionGenerator
        .bindBehaviour<&BusMaster::createRandomContextTransactionGenerator>(this);
    pvbus_m.busMapChanged.bindBehaviour<&BusMaster::busMapChanged>(this);
    controlPort().reset.bindBehaviour<&BusMaster::onControlReset>(this);
}

BusMaster::~BusMaster()
{
    for (RandomContextTransactionGeneratorImpl* g : generators_)
        g->detach();
}

RandomContextTransactionGenerator* BusMaster::createRandomContextTransactionGenerator()
{
    auto* generator = new RandomContextTransactionGeneratorImpl(this);
    generators_.push_back(generator);
    return generator;
}

void BusMaster::forget(RandomContextTransactionGeneratorImpl* generator)
{
    generators_.erase(std::remove(generators_.begin(), generators_.end(), generator), generators_.end());
}

void BusMaster::busMapChanged(uint64_t base, uint64_t size)
{
    for (RandomContextTransactionGeneratorImpl* g : generators_)
        g->invalidate(base, size);
}

void BusMaster::onControlReset(int)
{
    mn::MutexLocker lock(busDiscoveryMutex(), "BusDiscoveryMutex");
    BusMapSingleton::notify(InitialBuild, nullptr);
}

bool BusMaster::onBusMapEvent(int32_t kind, const char* text)
{
    switch (kind) {
    case Discover:
        node.discoverDownstream(&pvbus_m, nullptr);
        node.setName(getFullName(), true);
        return true;
    case ExitRequest:
        if (controlPort().quit.isUnbound())
            return false;
        controlPort().quit();
        return true;
    case Error:
    case Warning:
        if (controlPort().message.isUnbound())
            return false;
        controlPort().message(text != nullptr ? text : "", kind == Error ? -1 : 0);
        return true;
    default:
        return false;
    }
}

} // namespace pv
