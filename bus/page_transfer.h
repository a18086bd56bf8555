// One 4 KiB page moved through a master port adapter as a single access of 512 eight-byte beats
// with the ACE operation Default: how components copy whole pages behind their own bus paths.
#pragma once

#include "bus/pvbusmaster.h"

#include <cstdint>

namespace pv {

inline Tx_Result transferPage(pvbusmaster_t& master, bool isRead, uint64_t page, uint8_t* buffer,
                              const MemoryAttributes& attributes)
{
    access_head_t head;
    head.operation = ACE::Default;
    transaction_context_t context;
    context.log2BeatSize = 3;
    context.beats = 512;
    context.data = buffer;
    return isRead ? master.read(&attributes, &head, page, &context) : master.write(&attributes, &head, page, context);
}

} // namespace pv
