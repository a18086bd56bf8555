// What the fast-RAM store carries out itself for enabled masters: reads and writes straight
// between a caller's buffer and slab memory, far atomics and metadata writes on slab memory, and
// the bookkeeping after a direct write. Each either handles the access or passes it on, and the
// caller then uses the bus.
//
// Bytes that an exclusive monitor watches are never written here: such writes (and far atomics)
// are passed on, so the monitor that decides exclusive stores sees them on the bus.
#pragma once

#include "bus/fastram/fastram_store.h"

#include <cstdint>

namespace far_atomic {
struct far_atomic_request_t;
}
namespace pv {
namespace MetaData {
class MetaDataOpInterface;
}
} // namespace pv

namespace FastRAM {

struct MetaDataPair
{
    pv::MetaData::MetaDataOpInterface* operation = nullptr;
    uint64_t position = 0;
};

// Record of a metadata-only write: performed, bytes covered, result.
struct MetaDataWriteRecord
{
    bool performed = false;
    uint32_t length = 1;
    uint32_t result = pv::Tx_Result::OK;
};

AccessOutcome fastRamRead(BusMaster& store, uint64_t address, uint64_t length, uint8_t* destination,
                          SlabRequest& request, const MetaDataPair& pair);
AccessOutcome fastRamWrite(BusMaster& store, bool nonSecure, uint64_t address, uint64_t length,
                           const uint8_t* source, SlabRequest& request, const MetaDataPair& pair);
// After a write a master made directly into fast-RAM memory; true when the address has a host
// pointer.
bool storeWritten(BusMaster& store, bool nonSecure, uint64_t address, uint64_t length, DMI::Master* client);
bool storeWrittenLocked(BusMaster& store, bool nonSecure, uint64_t address, uint64_t length, DMI::Master* client);
AccessOutcome farAtomic(BusMaster& store, far_atomic::far_atomic_request_t& request, bool nonSecure,
                        uint64_t address, const MetaDataPair& pair, DMI::Master* client);
AccessOutcome writeMetaData(BusMaster& store, MetaDataWriteRecord& record, uint64_t address,
                            const MetaDataPair& pair, DMI::Master* client);

} // namespace FastRAM
