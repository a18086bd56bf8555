// The single-value slave: a minimal bus end point that answers every access with one configured
// outcome, reads returning bytes of a fixed read-only 4 KiB pattern page (one page of zeros
// shared by every slave without a pattern). Mappers use two as
// their internal abort and accept targets.
#pragma once

#include "bus/bus_port.h"
#include "bus/channel.h"
#include "bus/slave/downstream_request_endpoint.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pv {

struct SingleValueSlaveConfig
{
    // Response kinds: 0 OK, 1 ABORT, 2 DECODEABORT; any other Undefined (ABORT for atomics).
    enum Response : uint32_t { RespondOK = 0, RespondAbort = 1, RespondDecodeAbort = 2 };

    SingleValueSlaveConfig() = default;
    // Empty pattern, both responses the kind, no direct access: the mappers' form.
    explicit SingleValueSlaveConfig(uint32_t responseKind) : readResponse(responseKind), writeResponse(responseKind) {}

    std::vector<uint8_t> pattern; // repeated over the page; empty reads as zeros
    uint32_t readResponse = RespondOK;
    uint32_t writeResponse = RespondOK;
    uint64_t directAccessAllowed = 0;
};

// A bus port object implementing the slave behaviours itself, so another port can be bound
// straight to it; it also terminates channels.
class SingleValueSlave final : public Bus, public Channel<AccessRead>::Handler, public Channel<AccessWrite>::Handler
{
public:
    explicit SingleValueSlave(const SingleValueSlaveConfig& config);
    ~SingleValueSlave() override;
    SingleValueSlave(const SingleValueSlave&) = delete;
    SingleValueSlave& operator=(const SingleValueSlave&) = delete;

    Tx_Result handleRead(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes);
    Tx_Result handleWrite(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes);

    Tx_Result handleRequest(DownstreamRequest<AccessRead>* request) override;
    Tx_Result handleRequest(DownstreamRequest<AccessWrite>* request) override;

    const uint8_t* page() const { return page_; }

private:
    Tx_Result readTransaction(ReadTransaction tx);
    Tx_Result writeTransaction(WriteTransaction tx);
    Tx_Result doReadAccess_(DownstreamRequest<AccessRead>* request);
    // doReadAccess_() on a channel that is not as its master set it up, or not inside one page.
    [[gnu::noinline]] Tx_Result doReadAccessInGeneral(DownstreamRequest<AccessRead>* request);
    // doReadAccess_() of a plain read on such a channel: the channel listed, ended here, the read.
    [[gnu::noinline]] Tx_Result readPlainListing(DownstreamRequest<AccessRead>* request);
    Tx_Result doWriteAccess_(DownstreamRequest<AccessWrite>* request);
    // handleRead(): plain reads within the page inline, the others in general.
    Tx_Result readPage(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes);
    bool isPlainRead(uint64_t address, const bus_access_t* access, const MemoryAttributes* attributes) const;
    // The plain read's copy, responses and latencies.
    Tx_Result readPlain(uint64_t address, bus_access_t* access);
    [[gnu::noinline]] Tx_Result readInGeneral(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes);
    Tx_Result handlePayload(uint32_t kind, uint64_t offset, bus_access_t* access);
    void offerStorage(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes, bool isRead);

    // End points that list the channels ending here, so none outlives the slave.
    template <class A>
    class EndPoint : public DownstreamRequestEndpoint<A>
    {
    public:
        explicit EndPoint(SingleValueSlave* owner) : owner_(owner) {}
        Tx_Result handleRequest(DownstreamRequest<A>* request) override { return owner_->handleRequest(request); }

    private:
        SingleValueSlave* owner_;
    };

    bool ownsPage_; // false: the process's shared page of zeros
    uint8_t* page_; // 4096 bytes, read-only after construction
    uint32_t readResponse_;
    Tx_Result readResult_; // of a plain read, from readResponse_
    uint32_t writeResponse_;
    bool directAccessAllowed_;
    EndPoint<AccessRead> readEnd_;
    EndPoint<AccessWrite> writeEnd_;
};

// Allocates a new slave from the configuration into the owning pointer (the mappers' form).
void createSingleValueSlave(std::unique_ptr<SingleValueSlave>& out, const SingleValueSlaveConfig& config);

} // namespace pv
