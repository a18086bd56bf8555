// What backs a region of a bus slave: storage provided by the owner for reads, writes or both
// (a host pointer at a fixed offset from the region's addresses), or the slave's own storage,
// with the latencies of the region.
#pragma once

#include <cstdint>

namespace pv {

struct StorageProvision
{
    enum Kind : int32_t
    {
        None = 0,
        Read = 1,
        Write = 2,
        ReadWrite = 3
    };

    int32_t kind = None;
    bool ownStorage = true;  // no host storage given: the slave allocates its own
    uint64_t hostOffset = 0; // host pointer minus region start; 0 with own storage
    uint64_t readLatency = 0; // ticks per byte
    uint64_t writeLatency = 0;

    bool setsRead() const { return kind == Read || kind == ReadWrite; }
    bool setsWrite() const { return kind == Write || kind == ReadWrite; }
    // The host byte of address, or null with own storage.
    uint8_t* hostPointer(uint64_t address) const
    {
        return ownStorage ? nullptr : reinterpret_cast<uint8_t*>(address + hostOffset);
    }
};

// Runs merge only when everything, latencies included, is equal: a run keeps its own timing.
inline bool operator==(const StorageProvision& a, const StorageProvision& b)
{
    return a.kind == b.kind && a.ownStorage == b.ownStorage && a.hostOffset == b.hostOffset &&
           a.readLatency == b.readLatency && a.writeLatency == b.writeLatency;
}

} // namespace pv
