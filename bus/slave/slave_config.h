// The configuration record of a bus slave (pv::slave_config_t), the access types and modes of
// its regions, and the record of its region iteration.
#pragma once

#include <cstdint>

namespace pv {

enum accessType : uint32_t
{
    ACCESSTYPE_READ = 0,
    ACCESSTYPE_WRITE = 1,
    ACCESSTYPE_READ_WRITE = 2
};

// A page keeps the low 4 bits; 3 to 15 behave as IGNORE.
enum accessMode : uint32_t
{
    ACCESSMODE_MEMORY = 0, // the slave's pages hold the data
    ACCESSMODE_DEVICE = 1, // passed to the "device" port
    ACCESSMODE_ABORT = 2,
    ACCESSMODE_IGNORE = 3  // reads return zeros, writes are dropped, both OK
};

// One block that holds storage: [start, end).
struct PVBusSlaveRegionInfo
{
    uint64_t start = 0;
    uint64_t end = 0;
};

class slave_config_t
{
public:
    // ReadNoSnoop..ReadUnique, WriteNoSnoop..WriteClean, Default, DebugRead, DebugWrite.
    static constexpr uint32_t kDefaultAcceptedOperations = 0x00C5F83Fu;

    slave_config_t() = default;

    void acceptOperation(uint32_t op) { accepted_operations |= 1u << (op & 31); }
    void enableOption4() { accept_payload_accesses = 1; }
    void enableOption5() { far_atomics_at_memory = 1; }
    void enableOption6() { serve_grant_only_requests = 1; }
    void enableOption7() { exclusives_to_device = 1; }
    bool accepts(uint32_t op) const { return op < 32 && ((accepted_operations >> op) & 1u); }

    uint32_t accepted_operations = kDefaultAcceptedOperations;
    uint8_t accept_payload_accesses = 0;
    uint8_t far_atomics_at_memory = 0;
    uint8_t serve_grant_only_requests = 0;
    uint8_t exclusives_to_device = 0;
    uint64_t reserved = 0; // carried by configure, read by nobody
    uint8_t tracked_memory = 0;
};

} // namespace pv
