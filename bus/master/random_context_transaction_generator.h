// The transaction generator through which devices issue accesses that each carry their own
// context (pv::RandomContextTransactionGenerator), its common base with the legacy generator,
// and the per-call context record.
#pragma once

#include "bus/bus_access.h"
#include "bus/memory_attributes.h"
#include "bus/tx_result.h"

#include <cstdint>

namespace pv {

class BusMasterObserver;
class DMIDescriptor;

// The per-call context of a random-context access.
struct transaction_context_t
{
    int32_t log2BeatSize = -1;                          // -1 for a zero-size access
    uint8_t* data = nullptr;                            // destination of a read, source of a write
    uint32_t beats = 0;
    uint8_t* response = nullptr;                        // one response byte per beat, or null
    bool grantReceived = false;                         // out: read-granted or write-granted byte
    uint64_t userData = 0;                              // in and out
    UserPayloadBase* userPayload = nullptr;
    DMIDescriptor* dmiDescriptor = nullptr;             // set: the access asks for a grant
    uint8_t protectRead = 0;
    MetaData::MetaDataOpInterface* metaDataOp = nullptr;
    MetaData::TagView* tagViewOut = nullptr;
    uint64_t metaDataPosition = 0;
    void* accessObserver = nullptr;

    // Bytes of the access, in 32 bits.
    uint32_t size() const { return log2BeatSize < 0 ? 0 : (uint32_t(1) << log2BeatSize) * beats; }
};

class TransactionGeneratorBase
{
public:
    // Probes the bus for direct access to the storage behind the address.
    virtual bool acquireDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head,
                            uint64_t address, DMIDescriptor* descriptor, UserPayloadBase* userPayload)
    {
        return false;
    }
    virtual bool acquireDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head,
                            uint64_t address, DMIDescriptor* descriptor) = 0;
    // acquireDMI() asking for the whole aligned block of kGrantBlockBytes around the address,
    // granted where every layer on the path keeps it whole (the page's grant elsewhere).
    virtual bool acquireBlockDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head,
                                 uint64_t address, DMIDescriptor* descriptor)
    {
        return acquireDMI(forRead, attributes, head, address, descriptor);
    }
    virtual void setBusMasterObserver(BusMasterObserver* observer) = 0;
    virtual void reportBusDeadlock(bool master, bool interconnect, bool slave) = 0;
    virtual ~TransactionGeneratorBase() = default;
};

// The plain and the flagged read (and write) are each defined through the other: a derived
// class implements one of each pair.
class RandomContextTransactionGenerator : public TransactionGeneratorBase
{
public:
    virtual void setGeneratorSetting(uint32_t value) = 0;
    virtual Tx_Result read(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                           transaction_context_t* context)
    {
        return read(attributes, head, address, context, &context->grantReceived);
    }
    virtual Tx_Result read(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                           transaction_context_t* context, bool* granted)
    {
        Tx_Result result = read(attributes, head, address, context);
        if (granted != nullptr)
            *granted = context->grantReceived;
        return result;
    }
    virtual Tx_Result readThroughBus(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                                     transaction_context_t* context)
    {
        return read(attributes, head, address, context, &context->grantReceived);
    }
    virtual bool readThroughFastRAM(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                                    transaction_context_t* context)
    {
        return false;
    }
    virtual Tx_Result write(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                            transaction_context_t* context)
    {
        return write(attributes, head, address, context, &context->grantReceived);
    }
    // Works on a copy of the context; only the flag reports the grant.
    virtual Tx_Result write(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                            transaction_context_t* context, bool* granted)
    {
        transaction_context_t copy = *context;
        Tx_Result result = write(attributes, head, address, &copy);
        if (granted != nullptr)
            *granted = copy.grantReceived;
        return result;
    }
    virtual Tx_Result writeThroughBus(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                                      transaction_context_t* context)
    {
        return write(attributes, head, address, context, &context->grantReceived);
    }
    virtual bool writeThroughFastRAM(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                                     transaction_context_t* context)
    {
        return false;
    }
    virtual bool userPayloadAccess(uint64_t payloadSize, void* payload, const MemoryAttributes* attributes,
                                   uint64_t address, MetaData::MetaDataOpInterface* metaDataOp,
                                   uint64_t metaDataPosition)
    {
        return false;
    }
    virtual int32_t writeMetaData(const MemoryAttributes* attributes, uint64_t address, Tx_Result* result,
                                  MetaData::MetaDataOpInterface* metaDataOp)
    {
        return -1;
    }
    // read() of a head and a context holding the record's head, data, beats, responses, latency
    // word, payload, tag operation and position and read protection; the head and the latency word
    // come back into the record. The record is otherwise as freshly built: no beat done, no grant
    // asked for. A generator may send the record itself.
    virtual Tx_Result readPayload(const MemoryAttributes* attributes, uint64_t address, bus_access_t* access)
    {
        return payloadThroughContext(true, attributes, address, access);
    }
    // write() of such a record, as readPayload() reads it.
    virtual Tx_Result writePayload(const MemoryAttributes* attributes, uint64_t address, bus_access_t* access)
    {
        return payloadThroughContext(false, attributes, address, access);
    }
    virtual bool isOperational() { return false; }
    virtual void enableDirectAccess() {}

    // One beat of 2^log2Bytes bytes with no head, payload, grant or metadata: read into data or
    // written from it. The same access as read or write with a one-beat context; a generator may
    // carry it out on a shorter path.
    virtual Tx_Result readBeat(const MemoryAttributes* attributes, uint64_t address, uint8_t* data, uint32_t log2Bytes)
    {
        return beatThroughContext(true, attributes, address, data, log2Bytes);
    }
    virtual Tx_Result writeBeat(const MemoryAttributes* attributes, uint64_t address, uint8_t* data,
                                uint32_t log2Bytes)
    {
        return beatThroughContext(false, attributes, address, data, log2Bytes);
    }

protected:
    Tx_Result payloadThroughContext(bool isRead, const MemoryAttributes* attributes, uint64_t address,
                                    bus_access_t* access)
    {
        access_head_t head = *access;
        transaction_context_t context;
        context.log2BeatSize = access->beatLog2;
        context.data = access->data;
        context.beats = access->beatCount;
        context.response = access->responses;
        context.userData = access->userData;
        context.userPayload = access->userPayload;
        context.protectRead = access->protectRead;
        context.metaDataOp = access->metaDataOp;
        context.metaDataPosition = access->metaDataPosition;
        const Tx_Result result =
            isRead ? read(attributes, &head, address, &context) : write(attributes, &head, address, &context);
        static_cast<access_head_t&>(*access) = head;
        access->userData = context.userData;
        return result;
    }
    Tx_Result beatThroughContext(bool isRead, const MemoryAttributes* attributes, uint64_t address, uint8_t* data,
                                 uint32_t log2Bytes)
    {
        uint8_t response = 0;
        transaction_context_t context;
        context.log2BeatSize = static_cast<int32_t>(log2Bytes);
        context.data = data;
        context.beats = 1;
        context.response = &response;
        return isRead ? read(attributes, nullptr, address, &context) : write(attributes, nullptr, address, &context);
    }
};

} // namespace pv
