// The rule by which a request sent downstream chooses its port and its ACE operation: a window
// that selects port 1, per-port masks that turn operations into NoOperation, and the fixed
// 24-entry translation table.
#pragma once

#include "bus/ace.h"
#include "cache/engine/ns_addr.h"

#include <cstdint>

namespace cache {

// Bits 0-6 the downstream operation; bit 7: the request is made non-shareable.
extern const uint8_t downstream_operation_table[ACE::kOperationCount];

constexpr uint8_t kMakeNonShareable = 0x80;
// The table's entry for ReadNoSnoop (a ReadNoSnoop made non-shareable), known to the compiler.
constexpr uint8_t kReadNoSnoopDownstream = uint8_t(ACE::ReadNoSnoop) | kMakeNonShareable;
// Attribute bits a non-shareable downstream request loses (8, 9 and 23).
constexpr uint32_t kNonShareableAttributeMask = 0xFF7FFCFFu;
// CleanUnique, MakeUnique and Evict.
constexpr uint32_t kDefaultOperationMask = 0x20600u;

struct translation_t
{
    ACE::ace_operation_t operation;
    bool non_shareable;
};

struct downstream_routing_t
{
    // Addresses (56 bits) inside [window_lo, window_hi] go to port 1; empty at start.
    uint64_t window_lo = 1;
    uint64_t window_hi = 0;
    uint32_t operation_mask[3] = {kDefaultOperationMask, kDefaultOperationMask, kDefaultOperationMask};
    // Bit p: requests written to port p lose attribute bit 4 (bufferable).
    uint32_t bufferable_override = 0;

    uint32_t port_of(ns_addr_t address) const
    {
        const uint64_t a = address & kPhysicalAddressMask;
        return (window_lo <= a && a <= window_hi) ? 1u : 0u;
    }
    // Masks of ports 0 and 1 are read; any other port reads port 1's.
    translation_t translate(ACE::ace_operation_t op, uint32_t port) const
    {
        const uint32_t mask = operation_mask[port == 0 ? 0 : 1];
        if (op >= ACE::kOperationCount)
            return {ACE::NoOperation, false};
        if ((mask >> op) & 1u)
            return {ACE::NoOperation, true};
        const uint8_t byte = downstream_operation_table[op];
        return {static_cast<ACE::ace_operation_t>(byte & 0x7F), (byte & kMakeNonShareable) != 0};
    }
    // translate(ACE::ReadNoSnoop, port) without the table's load.
    translation_t translate_read_no_snoop(uint32_t port) const
    {
        const uint32_t mask = operation_mask[port == 0 ? 0 : 1];
        if ((mask >> ACE::ReadNoSnoop) & 1u)
            return {ACE::NoOperation, true};
        return {static_cast<ACE::ace_operation_t>(kReadNoSnoopDownstream & 0x7F),
                (kReadNoSnoopDownstream & kMakeNonShareable) != 0};
    }
};

} // namespace cache
