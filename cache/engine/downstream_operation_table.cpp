#include "cache/engine/downstream_operation_table.h"

namespace cache {

const uint8_t downstream_operation_table[ACE::kOperationCount] = {
    kReadNoSnoopDownstream, 0x80, 0x80, 0x80, 0x80, 0x80, // reads become ReadNoSnoop
    0x86, 0x87, 0x88,                   // CleanShared, CleanInvalid, MakeInvalid
    0x15, 0x15,                         // CleanUnique, MakeUnique: nothing sent
    0x8b, 0x8b, 0x8b, 0x8b, 0x8b, 0x8b, // writes become WriteNoSnoop
    0x15, 0x15,                         // Evict, Default
    0x13, 0x15, 0x15,                   // MemoryBarrier kept; SynchronisationBarrier, NoOperation
    0x96, 0x97,                         // DebugRead, DebugWrite
};

} // namespace cache
