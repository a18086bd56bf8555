// The debugger's view of a cache's RAMs ("debug_ram"): the geometry, one line read or written by
// address, index or set and way (RAM entries and the dirty data in flight), the component's
// deferred trace buffer and the entry counts.
#pragma once

#include "framework/component/deferred_actions.h"
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace pv {

struct PVCache_DebugConfig
{
    uint32_t sets = 0;
    uint32_t ways = 0;
    uint32_t line_length = 0;
    // Real and phantom entries plus the transaction buffers in flight.
    int32_t entries = 0;
};

struct PVCache_DebugFilter
{
    enum Kind : int32_t { ByAddress = 0, ByIndex = 1, BySetWay = 2 };
    uint32_t reserved0 = 0;
    int32_t kind = ByIndex;
    uint32_t reserved1 = 0;
    // By address: the low byte is the address-space code; by index: the index; by set/way: the set.
    uint32_t first = 0;
    // By set/way: the way.
    uint32_t second = 0;
    uint64_t address = 0;
};

struct PVCache_DebugLine
{
    uint32_t index = 0;
    int32_t set = -1;
    uint32_t way = 0xFFFFFFFFu;
    bool valid = false, unique = false, dirty = false, iHittable = false, oHittable = false;
    uint32_t shareability = 0;
    uint8_t space = 0;
    uint64_t address = 0;
    bool busy = false, busy_for_write_back = false, transaction_buffer = false;
    // Bytes of the caller's data buffer; the metadata buffer holds one byte per 16 of them.
    uint32_t buffer_length = 0;
    uint8_t* data = nullptr;
    uint8_t* metadata = nullptr;
    uint64_t reserved = 0;
    bool metadata_valid = false;
    uint32_t copied_length = 0;
    bool accept_short_copy = false;
};

class PVCache_DebugRamPort : public mn::Port
{
public:
    enum Attribute : uint32_t { EntriesAndBuffers = 0, EntriesInUse = 1, TransactionBuffers = 2 };

    PVCache_DebugRamPort();
    ~PVCache_DebugRamPort() override;

    mn::SlaveConnector<void(PVCache_DebugConfig&)> getConfig;
    mn::SlaveConnector<bool(const PVCache_DebugFilter&, PVCache_DebugLine&)> peekLine;
    mn::SlaveConnector<bool(const PVCache_DebugFilter&, const PVCache_DebugLine&)> pokeLine;
    mn::SlaveConnector<mn_deferred_actions::deferred_actions_t*()> getDeferredActions;
    mn::SlaveConnector<uint64_t(Attribute, uint32_t)> getAttribute;
};

} // namespace pv
