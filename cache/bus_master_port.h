// A downstream port of the engine over a bus master's transaction generator: the engine's read and
// write channels become accesses on the bus fabric, with the operation, beats, data, responses,
// latency, tag operation and user payload (a tag-only access's record) of the payload.
#pragma once

#include "bus/master/random_context_transaction_generator.h"
#include "cache/downstream_port.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cache {

class bus_master_downstream_port : public downstream_port_if
{
public:
    // generator: not owned; the component's master port creates it.
    explicit bus_master_downstream_port(pv::RandomContextTransactionGenerator* generator) : generator_(generator)
    {
        bus_master = this;
    }
    // A copy would name the original as its bus master.
    bus_master_downstream_port(const bus_master_downstream_port&) = delete;
    bus_master_downstream_port& operator=(const bus_master_downstream_port&) = delete;

    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& attributes, operation_record_t& operation,
                                 uint64_t address, pv::bus_access_t& payload) override
    {
        return issue(true, attributes, operation, address, payload);
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes& attributes, operation_record_t& operation,
                                  uint64_t address, pv::bus_access_t& payload) override
    {
        return issue(false, attributes, operation, address, payload);
    }

    // issue of the payload sendPlainRead stands for, its fields taken from the access itself.
    pv::Tx_Result sendPlainRead(const pv::MemoryAttributes& attributes, operation_record_t& operation,
                                uint64_t address, pv::bus_access_t& access, bool withResponses) override
    {
        pv::access_head_t head;
        fresh_head(head, operation.operation);
        pv::transaction_context_t context = fresh_;
        context.log2BeatSize = access.beatLog2;
        context.data = access.data;
        context.beats = access.beatCount;
        context.response = withResponses ? access.responses : nullptr;
        context.userData = access.userData;
        context.metaDataOp = access.metaDataOp;
        const pv::Tx_Result result = generator_->read(&attributes, &head, address, &context);
        access.userData = context.userData;
        operation.response_flags = head.flags & (pv::access_head_t::kResponseBit2 | pv::access_head_t::kResponseBit3);
        return result;
    }

    pv::Tx_Result sendElementAccess(bool read, const pv::MemoryAttributes& attributes, operation_record_t& operation,
                                    uint64_t address, int32_t log2, uint32_t count, uint8_t* data,
                                    pv::MetaData::MetaDataOpInterface* op) override
    {
        pv::access_head_t head;
        head.operation = operation.operation;
        pv::transaction_context_t context = fresh_;
        context.log2BeatSize = log2;
        context.data = data;
        context.beats = count;
        context.metaDataOp = op;
        const pv::Tx_Result result = read ? generator_->read(&attributes, &head, address, &context)
                                          : generator_->write(&attributes, &head, address, &context);
        operation.response_flags = head.flags & (pv::access_head_t::kResponseBit2 | pv::access_head_t::kResponseBit3);
        return result;
    }

    // sendWriteAccess of a payload that carries these beats, bytes, metadata operation and
    // latency word and no responses or user payload; the latency comes back in userData. For a
    // caller that keeps no operation record: the response flags are not handed back.
    pv::Tx_Result write_beats(const pv::MemoryAttributes& attributes, ACE::ace_operation_t operation,
                              uint64_t address, int32_t beatLog2, uint8_t* data, uint32_t beats,
                              pv::MetaData::MetaDataOpInterface* metaDataOp, uint64_t& userData)
    {
        pv::access_head_t head;
        head.operation = operation;
        pv::transaction_context_t context = fresh_;
        context.log2BeatSize = beatLog2;
        context.data = data;
        context.beats = beats;
        context.userData = userData;
        context.metaDataOp = metaDataOp;
        const pv::Tx_Result result = generator_->write(&attributes, &head, address, &context);
        userData = context.userData;
        return result;
    }

private:
    // A default head with the operation, stored as one 16-byte block: the generator copies a head
    // in as two overlapping 8-byte loads, which field by field stores could not forward (a stall).
    static void fresh_head(pv::access_head_t& head, ACE::ace_operation_t op)
    {
#if defined(__SSE2__)
        static_assert(sizeof(pv::access_head_t) == 16 && alignof(pv::access_head_t) == 4,
                      "a head is four 32-bit words");
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&head), _mm_cvtsi32_si128(int32_t(op)));
#else
        head.operation = op;
#endif
    }

    pv::Tx_Result issue(bool read, const pv::MemoryAttributes& attributes, operation_record_t& operation,
                        uint64_t address, pv::bus_access_t& payload)
    {
        pv::access_head_t head;
        head.operation = operation.operation;
        // Copied from a default kept untouched: built in place, the record is cleared with a string
        // store that costs more than the copy.
        pv::transaction_context_t context = fresh_;
        context.log2BeatSize = payload.beatLog2;
        context.data = payload.data;
        context.beats = payload.beatCount;
        context.response = payload.responses;
        context.userData = payload.userData;
        context.metaDataOp = payload.metaDataOp;
        context.userPayload = payload.userPayload;
        const pv::Tx_Result result = read ? generator_->read(&attributes, &head, address, &context)
                                          : generator_->write(&attributes, &head, address, &context);
        payload.userData = context.userData;
        // The coherency response bits the slave side left in the head.
        operation.response_flags = head.flags & (pv::access_head_t::kResponseBit2 | pv::access_head_t::kResponseBit3);
        return result;
    }

    pv::RandomContextTransactionGenerator* generator_;
    const pv::transaction_context_t fresh_{};
};

} // namespace cache
