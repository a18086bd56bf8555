// An access of single-byte beats by a bus master, as the cache tests drive their systems: the
// beats' responses are kept for the call only.
#pragma once

#include "bus/pvbusmaster.h"

#include <cstdint>
#include <vector>

namespace cache_test {

inline pv::Tx_Result byteBeats(pv::pvbusmaster_t& master, bool write, const pv::MemoryAttributes& attributes,
                               pv::access_head_t head, uint64_t address, uint8_t* data, uint32_t bytes)
{
    pv::transaction_context_t context;
    std::vector<uint8_t> responses(bytes, 0);
    context.data = data;
    context.beats = bytes;
    context.response = responses.data();
    context.log2BeatSize = 0;
    return write ? master.write(&attributes, &head, address, context)
                 : master.read(&attributes, &head, address, &context);
}

} // namespace cache_test
