#include "bus/single_value_slave.h"

#include "bus/accelerator_atomic_request.h"
#include "bus/beat_copy.h"
#include "bus/far_atomic_request.h"
#include "framework/host/virtual_memory.h"

#include <cstring>
#include <new>

namespace pv {

namespace {

constexpr uint64_t kPageBytes = 4096;

Tx_Result plainResult(uint32_t kind)
{
    switch (kind) {
    case SingleValueSlaveConfig::RespondOK: return Tx_Result::OK;
    case SingleValueSlaveConfig::RespondAbort: return Tx_Result::ABORT;
    case SingleValueSlaveConfig::RespondDecodeAbort: return Tx_Result::DECODEABORT;
    default: return Tx_Result::Undefined;
    }
}

// The result an atomic records for a response kind: OK, DECODEABORT, else ABORT.
Tx_Result atomicResult(uint32_t kind)
{
    return kind == SingleValueSlaveConfig::RespondOK          ? Tx_Result(Tx_Result::OK)
           : kind == SingleValueSlaveConfig::RespondDecodeAbort ? Tx_Result(Tx_Result::DECODEABORT)
                                                              : Tx_Result(Tx_Result::ABORT);
}

// The page is periodic: bytes past its end continue from its start.
void copyFromPage(const uint8_t* page, uint64_t offset, uint8_t* out, uint64_t count)
{
    while (count > 0) {
        const uint64_t chunk = std::min<uint64_t>(count, kPageBytes - offset);
        std::memcpy(out, page + offset, chunk);
        out += chunk;
        count -= chunk;
        offset = 0;
    }
}

// Slaves without a pattern read as zeros: they all share one read-only page, made once per
// process and never released. Every mapper has two such slaves, so a page of their own would
// cost a mapping, a protection change and an unmapping (with its cross-processor TLB flush)
// per slave.
uint8_t* sharedZeroPage()
{
    static uint8_t* const page = static_cast<uint8_t*>(mn::allocateVirtualMemory(kPageBytes, 1));
    return page;
}

} // namespace

SingleValueSlave::SingleValueSlave(const SingleValueSlaveConfig& config)
    : Bus(0),
      ownsPage_(!config.pattern.empty()),
      page_(ownsPage_ ? static_cast<uint8_t*>(mn::allocateVirtualMemory(kPageBytes, 2)) : sharedZeroPage()),
      readResponse_(config.readResponse),
      readResult_(plainResult(config.readResponse)),
      writeResponse_(config.writeResponse),
      directAccessAllowed_(config.directAccessAllowed != 0),
      readEnd_(this),
      writeEnd_(this)
{
    if (page_ == nullptr)
        throw std::bad_alloc();
    if (ownsPage_) {
        const size_t n = config.pattern.size();
        for (uint64_t i = 0; i < kPageBytes; i += n)
            std::memcpy(page_ + i, config.pattern.data(), std::min<uint64_t>(n, kPageBytes - i));
        mn::protectVirtualMemory(page_, kPageBytes, 1);
    }
    read.bindBehaviour<&SingleValueSlave::readTransaction>(this);
    debugRead.bindBehaviour<&SingleValueSlave::readTransaction>(this);
    write.bindBehaviour<&SingleValueSlave::writeTransaction>(this);
    debugWrite.bindBehaviour<&SingleValueSlave::writeTransaction>(this);
    doReadAccess.bindBehaviour<&SingleValueSlave::doReadAccess_>(this);
    doWriteAccess.bindBehaviour<&SingleValueSlave::doWriteAccess_>(this);
}

SingleValueSlave::~SingleValueSlave()
{
    if (ownsPage_)
        mn::freeVirtualMemory(page_);
}

void createSingleValueSlave(std::unique_ptr<SingleValueSlave>& out, const SingleValueSlaveConfig& config)
{
    out.reset(new SingleValueSlave(config));
}

[[gnu::always_inline]] inline bool SingleValueSlave::isPlainRead(uint64_t address, const bus_access_t* access,
                                                                 const MemoryAttributes* attributes) const
{
    // The commonest read: plain, its beats from the first within the page, nothing granted.
    const uint64_t offset = address % kPageBytes;
    const bool plain = attributes == nullptr ||
                       (attributes->payloadKind() == PayloadNone && !attributes->isCacheMaintenance());
    return plain && !directAccessAllowed_ && access->beatCount > 0 && access->beatsDone == 0 &&
           access->data != nullptr && !ACE::isDataLess(access->operation) &&
           access->totalBytes() <= kPageBytes - offset;
}

[[gnu::always_inline]] inline Tx_Result SingleValueSlave::readPlain(uint64_t address, bus_access_t* access)
{
    copyBeat(access->data, page_ + address % kPageBytes, access->totalBytes());
    const Tx_Result result = readResult_;
    // Most reads have one beat: its byte stored without a call to fill the others.
    if (uint8_t* responses = access->responses) {
        responses[0] = result.asResponseByte();
        if (access->beatCount > 1)
            std::memset(responses + 1, result.asResponseByte(), access->beatCount - 1);
    }
    access->beatsDone = access->beatCount;
    access->readLatency = 0;
    access->writeLatency = 0;
    return result;
}

[[gnu::always_inline]] inline Tx_Result SingleValueSlave::readPage(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes)
{
    if (isPlainRead(address, access, attributes))
        return readPlain(address, access);
    return readInGeneral(address, access, attributes);
}

Tx_Result SingleValueSlave::handleRead(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes)
{
    return readPage(address, access, attributes);
}

Tx_Result SingleValueSlave::readTransaction(ReadTransaction tx) { return readPage(tx.address, tx.access, tx.attributes); }

Tx_Result SingleValueSlave::writeTransaction(WriteTransaction tx)
{
    return handleWrite(tx.address, tx.access, tx.attributes);
}

Tx_Result SingleValueSlave::doReadAccess_(DownstreamRequest<AccessRead>* request)
{
    Channel<AccessRead>* channel = request->channel;
    // The commonest channel: as its master set it up, with no observer, no operation table, no
    // path, listed nowhere, and already narrowed inside the page (as a router that cuts at pages
    // leaves it). Then what the three steps below do comes down to a few stores, and the read;
    // a read that is not plain takes the steps, which end in the same read. A path without an
    // inline entry is open and empty; the four words are tested as one.
    const uint64_t address = request->address;
    bus_access_t* access = request->access;
    const uint64_t joined = channel->observers.inlineSize() | reinterpret_cast<uintptr_t>(channel->listedBy) |
                            reinterpret_cast<uintptr_t>(channel->operationTable) | channel->pathInlineCount;
    if (joined == 0 && channel->downstreamLow <= channel->downstreamHigh &&
        ((channel->downstreamLow ^ address) | (channel->downstreamHigh ^ address)) <= 0xFFF &&
        channel->upstreamHigh - channel->upstreamLow == channel->downstreamHigh - channel->downstreamLow) {
        // One beat of at most 8 bytes listed in a free inline slot: served without a call. The
        // plain read's tests, with the page's last 7 bytes left to readPlainListing() (the same
        // steps), so that any beat up to 8 bytes from there fits without working out its size.
        const MemoryAttributes& attributes = channel->attributes;
        if (access->beatCount == 1 && static_cast<uint32_t>(access->beatLog2) <= 3 && access->beatsDone == 0 &&
            (address & (kPageBytes - 1)) <= kPageBytes - 8 && attributes.payloadKind() == PayloadNone &&
            !attributes.isCacheMaintenance() && !directAccessAllowed_ && access->data != nullptr &&
            !ACE::isDataLess(access->operation) && readEnd_.channels.pushBackInline(channel)) {
            channel->listedBy = &readEnd_.channels;
            channel->setEndPointOnEmptyPath(&readEnd_);
            request->markServedByEndPoint();
            copyBeat(access->data, page_ + address % kPageBytes, uint64_t(1) << access->beatLog2);
            const Tx_Result result = readResult_;
            if (uint8_t* responses = access->responses)
                responses[0] = result.asResponseByte();
            access->beatsDone = 1;
            access->readLatency = 0;
            access->writeLatency = 0;
            return result;
        }
        if (isPlainRead(address, access, &channel->attributes))
            return readPlainListing(request);
    }
    return doReadAccessInGeneral(request);
}

Tx_Result SingleValueSlave::readPlainListing(DownstreamRequest<AccessRead>* request)
{
    Channel<AccessRead>* channel = request->channel;
    channel->listedBy = &readEnd_.channels;
    readEnd_.channels.push_back(channel);
    channel->setEndPoint(&readEnd_);
    request->markServedByEndPoint();
    return readPlain(request->address, request->access);
}

Tx_Result SingleValueSlave::doReadAccessInGeneral(DownstreamRequest<AccessRead>* request)
{
    request->channel->narrowToPage(request->address);
    readEnd_.attachChannel(request->channel);
    return readEnd_.terminate(request);
}

Tx_Result SingleValueSlave::doWriteAccess_(DownstreamRequest<AccessWrite>* request)
{
    request->channel->narrowToPage(request->address);
    writeEnd_.attachChannel(request->channel);
    return writeEnd_.terminate(request);
}

Tx_Result SingleValueSlave::handleRequest(DownstreamRequest<AccessRead>* request)
{
    return readPage(request->address, request->access, &request->channel->attributes);
}

Tx_Result SingleValueSlave::handleRequest(DownstreamRequest<AccessWrite>* request)
{
    return handleWrite(request->address, request->access, &request->channel->attributes);
}

Tx_Result SingleValueSlave::handlePayload(uint32_t kind, uint64_t offset, bus_access_t* access)
{
    void* payload = access->userPayload != nullptr ? access->userPayload->payload : nullptr;
    if (payload == nullptr)
        return Tx_Result::WONTPREFETCH;
    if (kind == PayloadFarAtomic) {
        auto* request = static_cast<far_atomic::far_atomic_request_t*>(payload);
        request->serviced = true;
        if (readResponse_ == SingleValueSlaveConfig::RespondOK) {
            if (writeResponse_ != SingleValueSlaveConfig::RespondOK) {
                request->set_result(writeResponse_ == SingleValueSlaveConfig::RespondDecodeAbort
                                        ? Tx_Result(Tx_Result::DECODEABORT)
                                        : Tx_Result(Tx_Result::ABORT));
            } else {
                // Memory is not changed; the page bytes are the prior value.
                uint8_t prior[16];
                copyFromPage(page_, offset, prior, sizeof(prior));
                request->complete_with_loaded_value(prior);
            }
        } else {
            request->set_result(readResponse_ == SingleValueSlaveConfig::RespondDecodeAbort
                                    ? Tx_Result(Tx_Result::DECODEABORT)
                                    : Tx_Result(Tx_Result::ABORT));
        }
    } else if (kind == PayloadAcceleratorAtomic) {
        auto* request = static_cast<accelerator_atomic_request_t*>(payload);
        request->seen = 1;
        const uint8_t op = request->operation();
        if (op == accelerator_atomic_request_t::Store || op == accelerator_atomic_request_t::StoreWithStatus) {
            if (readResponse_ != 0 || writeResponse_ != 0)
                request->setResult(atomicResult(writeResponse_));
            else if (op == accelerator_atomic_request_t::StoreWithStatus)
                request->status = 0;
        } else if (op == accelerator_atomic_request_t::Load) {
            if (readResponse_ != 0) {
                request->setResult(atomicResult(readResponse_));
            } else {
                uint8_t block[64];
                copyFromPage(page_, offset, block, sizeof(block));
                request->exchange(block);
            }
        }
    } else if (kind == PayloadMetaData) {
        *static_cast<uint8_t*>(payload) = 1; // the operation's done byte
    }
    return Tx_Result::WONTPREFETCH;
}

void SingleValueSlave::offerStorage(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes,
                                    bool isRead)
{
    const bool exclusive = attributes != nullptr && attributes->isExclusive();
    const bool maintenance = attributes != nullptr && attributes->isCacheMaintenance();
    const bool offered = readResponse_ == SingleValueSlaveConfig::RespondOK && !exclusive && !maintenance;
    if (access->grantRequested) {
        access->readGrant = offered ? page_ : nullptr;
        access->writeGrant = nullptr;
        access->grantFirst = address & ~(kPageBytes - 1);
        access->grantLast = access->grantFirst + (kPageBytes - 1);
        access->readGranted = offered ? 1 : 0;
        access->writeGranted = 0;
    } else {
        access->readGranted = offered ? 1 : 0;
    }
    // furtherFlag: the storage question was answered.
    if (isRead || !offered)
        access->furtherFlag = 1;
}

Tx_Result SingleValueSlave::readInGeneral(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes)
{
    const uint64_t offset = address % kPageBytes;
    const uint32_t kind = attributes != nullptr ? attributes->payloadKind() : PayloadNone;
    Tx_Result result;
    if (kind != PayloadNone) {
        result = handlePayload(kind, offset, access);
        result = Tx_Result::WONTPREFETCH;
    } else if (access->beatCount == 0 && !directAccessAllowed_) {
        result = Tx_Result::WONTPREFETCH;
    } else {
        const bool maintenance = attributes != nullptr && attributes->isCacheMaintenance();
        // An access that has done no beat yet starts at its data pointer.
        if (access->beatCount > 0 && access->data != nullptr && !ACE::isDataLess(access->operation) && !maintenance)
            copyFromPage(page_, offset, access->beatsDone == 0 ? access->data : access->firstBeatData(),
                         access->totalBytes());
        result = plainResult(readResponse_);
        if (directAccessAllowed_)
            offerStorage(address, access, attributes, true);
    }
    if (access->responses != nullptr)
        for (uint32_t i = 0; i < access->beatCount; ++i)
            access->responses[i] = result.asResponseByte();
    access->beatsDone = access->beatCount;
    access->readLatency = 0;
    access->writeLatency = 0;
    return result;
}

Tx_Result SingleValueSlave::handleWrite(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes)
{
    const uint64_t offset = address % kPageBytes;
    const uint32_t kind = attributes != nullptr ? attributes->payloadKind() : PayloadNone;
    Tx_Result result;
    if (kind != PayloadNone) {
        handlePayload(kind, offset, access);
        result = Tx_Result::WONTPREFETCH;
    } else if (access->beatCount == 0 && !directAccessAllowed_) {
        result = Tx_Result::WONTPREFETCH;
    } else {
        result = plainResult(writeResponse_);
        if (directAccessAllowed_)
            offerStorage(address, access, attributes, false);
    }
    if (access->responses != nullptr)
        for (uint32_t i = 0; i < access->beatCount; ++i)
            access->responses[i] = result.asResponseByte();
    access->beatsDone = access->beatCount;
    access->readLatency = 0;
    access->writeLatency = 0;
    return result;
}

} // namespace pv
