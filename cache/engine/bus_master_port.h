// A downstream port of the engine over a bus master's transaction generator: the engine's read and
// write channels become accesses on the bus fabric, with the operation, beats, data, responses,
// latency, tag operation and user payload (a tag-only access's record) of the payload.
#pragma once

#include "bus/master/random_context_transaction_generator.h"
#include "cache/engine/downstream_port.h"
#include "cache/engine/fill_grants.h"
#include "cache/engine/line_serve.h"

#include <cstring>

namespace cache {

class bus_master_downstream_port : public downstream_port_if
{
public:
    // generator: not owned; the component's master port creates it.
    // The port watches its bus master's grants below for the fills it serves from them.
    explicit bus_master_downstream_port(pv::RandomContextTransactionGenerator* generator) : generator_(generator)
    {
        bus_master = this;
        if (generator_ != nullptr)
            generator_->setBusMasterObserver(&grants_);
    }
    ~bus_master_downstream_port() override
    {
        if (generator_ != nullptr)
            generator_->setBusMasterObserver(nullptr);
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

    // sendReadAccess of a record its caller built fresh under the operation's operation, with no
    // user payload: issue's copy would equal it, so the record itself is sent.
    pv::Tx_Result send_fresh_read(const pv::MemoryAttributes& attributes, operation_record_t& operation,
                                  uint64_t address, pv::bus_access_t& record)
    {
        const pv::Tx_Result result = generator_->readPayload(&attributes, address, &record);
        operation.response_flags = response_bits(record);
        return result;
    }

    // A line fill copied from a kept grant of the memory below: true when one held all the bytes
    // under these attributes (the read is then done, with no access below); false, nothing done.
    bool read_line_from_grant(const pv::MemoryAttributes& attributes, uint64_t address, uint8_t* data,
                              uint32_t bytes)
    {
        const uint8_t* from = line_in_grant(attributes, address, bytes);
        if (from == nullptr)
            return false;
        copy_line_from_grant(from, data, bytes);
        return true;
    }
    // Its two halves, for a caller that decides between the grant and the bus before it changes
    // anything: where a kept grant holds the line (null: none does), then the copy from there.
    const uint8_t* line_in_grant(const pv::MemoryAttributes& attributes, uint64_t address, uint32_t bytes) const
    {
        return grants_.find(attributes, address, bytes);
    }
    void copy_line_from_grant(const uint8_t* from, uint8_t* data, uint32_t bytes)
    {
        if (bytes == 64) {
            // The commonest line, copied inline.
            move_64_bytes(data, from);
        } else {
            std::memcpy(data, from, bytes);
        }
        ++grants_.fills_served;
    }

    // After a fill through the bus that memory answered with no tags and no coherency response:
    // the read grant of its page is asked for and kept, unless recent probes were refused. Out of
    // line: most fills find the page kept or the probes held off.
    [[gnu::noinline]] void take_fill_grant(const pv::MemoryAttributes& attributes, ACE::ace_operation_t operation, uint64_t address)
    {
        if (generator_ == nullptr || grants_.find(attributes, address, 1) != nullptr || !grants_.may_probe())
            return;
        pv::access_head_t head;
        head.operation = operation;
        pv::DMIDescriptor d;
        const bool granted = generator_->acquireDMI(true, &attributes, &head, address, &d);
        grants_.note_probe(attributes, address, granted, d);
    }

    fill_grants_t& fill_grants() { return grants_; }

    // issue of the payload sendPlainRead stands for, its fields taken from the access itself.
    // Final: the engine's early reads call it by name through bus_master.
    pv::Tx_Result sendPlainRead(const pv::MemoryAttributes& attributes, operation_record_t& operation,
                                uint64_t address, pv::bus_access_t& access, bool withResponses) final
    {
        pv::bus_access_t record;
        record.operation = operation.operation;
        record.beatLog2 = access.beatLog2;
        record.data = access.data;
        record.beatCount = access.beatCount;
        record.responses = withResponses ? access.responses : nullptr;
        record.userData = access.userData;
        record.metaDataOp = access.metaDataOp;
        const pv::Tx_Result result = generator_->readPayload(&attributes, address, &record);
        access.userData = record.userData;
        operation.response_flags = response_bits(record);
        return result;
    }

    // Final: the engine's element accesses call it by name through bus_master. Out of line: built
    // inline in the engine's frame its record cost more time than the call it saved.
    [[gnu::noinline]] pv::Tx_Result sendElementAccess(bool read, const pv::MemoryAttributes& attributes,
                                                      operation_record_t& operation, uint64_t address, int32_t log2,
                                                      uint32_t count, uint8_t* data,
                                                      pv::MetaData::MetaDataOpInterface* op) final
    {
        pv::bus_access_t record;
        record.operation = operation.operation;
        record.beatLog2 = log2;
        record.data = data;
        record.beatCount = count;
        record.metaDataOp = op;
        const pv::Tx_Result result = read ? generator_->readPayload(&attributes, address, &record)
                                          : generator_->writePayload(&attributes, address, &record);
        operation.response_flags = response_bits(record);
        return result;
    }

    // sendWriteAccess of a payload that carries these beats, bytes, metadata operation and
    // latency word and no responses or user payload; the latency comes back in userData. For a
    // caller that keeps no operation record: the response flags are not handed back.
    pv::Tx_Result write_beats(const pv::MemoryAttributes& attributes, ACE::ace_operation_t operation,
                              uint64_t address, int32_t beatLog2, uint8_t* data, uint32_t beats,
                              pv::MetaData::MetaDataOpInterface* metaDataOp, uint64_t& userData)
    {
        pv::bus_access_t record;
        record.operation = operation;
        record.beatLog2 = beatLog2;
        record.data = data;
        record.beatCount = beats;
        record.userData = userData;
        record.metaDataOp = metaDataOp;
        const pv::Tx_Result result = generator_->writePayload(&attributes, address, &record);
        userData = record.userData;
        return result;
    }

private:
    // The coherency response bits the slave side left in the head.
    static uint8_t response_bits(const pv::access_head_t& head)
    {
        return uint8_t(head.flags & (pv::access_head_t::kResponseBit2 | pv::access_head_t::kResponseBit3));
    }

    // The record the generator sends below: the payload's beats, bytes, responses, latency word,
    // tag operation and user payload under the operation's own operation.
    pv::Tx_Result issue(bool read, const pv::MemoryAttributes& attributes, operation_record_t& operation,
                        uint64_t address, pv::bus_access_t& payload)
    {
        pv::bus_access_t record;
        record.operation = operation.operation;
        record.beatLog2 = payload.beatLog2;
        record.data = payload.data;
        record.beatCount = payload.beatCount;
        record.responses = payload.responses;
        record.userData = payload.userData;
        record.metaDataOp = payload.metaDataOp;
        // Loaded on its own: the engine stores data and payload apart, which one 16-byte load of
        // both could not forward (a stall).
        pv::UserPayloadBase* userPayload = payload.userPayload;
        asm("" : "+r"(userPayload));
        record.userPayload = userPayload;
        const pv::Tx_Result result = read ? generator_->readPayload(&attributes, address, &record)
                                          : generator_->writePayload(&attributes, address, &record);
        payload.userData = record.userData;
        operation.response_flags = response_bits(record);
        return result;
    }

    pv::RandomContextTransactionGenerator* generator_;
    fill_grants_t grants_;
};

} // namespace cache
