// What the engine needs of a downstream port: a read channel and a write channel. The cache
// component binds each to its bus master port; tests bind them to a memory of their own.
#pragma once

#include "bus/bus_access.h"
#include "bus/memory_attributes.h"
#include "bus/tx_result.h"
#include "cache/engine/request.h"

#include <cstdint>

namespace cache {

class bus_master_downstream_port;

class downstream_port_if
{
public:
    virtual ~downstream_port_if() = default;
    // The port itself when it is a bus master's (set by that port): a write-back served early
    // reaches its generator without a payload record between them.
    bus_master_downstream_port* bus_master = nullptr;
    // address carries no address-space bits (the space travels in the attributes). The port
    // may write the operation record's response word and flags.
    virtual pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& attributes, operation_record_t& operation,
                                         uint64_t address, pv::bus_access_t& payload) = 0;
    virtual pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes& attributes, operation_record_t& operation,
                                          uint64_t address, pv::bus_access_t& payload) = 0;
    // sendReadAccess of a payload holding only access's operation-free fields that a read below
    // carries (beats, bytes, latency word, tag operation and, when withResponses, responses): the
    // payload's latency word comes back into access. A port may take those fields without it.
    virtual pv::Tx_Result sendPlainRead(const pv::MemoryAttributes& attributes, operation_record_t& operation,
                                        uint64_t address, pv::bus_access_t& access, bool withResponses)
    {
        pv::bus_access_t payload;
        payload.operation = operation.operation;
        payload.beatLog2 = access.beatLog2;
        payload.data = access.data;
        payload.beatCount = access.beatCount;
        payload.userData = access.userData;
        payload.metaDataOp = access.metaDataOp;
        payload.metaDataPosition = access.metaDataPosition;
        if (withResponses)
            payload.responses = access.responses;
        const pv::Tx_Result result = sendReadAccess(attributes, operation, address, payload);
        access.userData = payload.userData;
        return result;
    }
    // A far atomic's or tag operation's element: count beats of 2^log2 bytes at data with the tag
    // operation op (or none), no responses, user word or payload; the same access as the channel's
    // send of that payload, which a port may make without building it.
    virtual pv::Tx_Result sendElementAccess(bool read, const pv::MemoryAttributes& attributes,
                                            operation_record_t& operation, uint64_t address, int32_t log2,
                                            uint32_t count, uint8_t* data, pv::MetaData::MetaDataOpInterface* op)
    {
        pv::bus_access_t payload;
        payload.operation = ACE::Default;
        payload.beatLog2 = log2;
        payload.beatCount = count;
        payload.data = data;
        payload.metaDataOp = op;
        return read ? sendReadAccess(attributes, operation, address, payload)
                    : sendWriteAccess(attributes, operation, address, payload);
    }
};

} // namespace cache
