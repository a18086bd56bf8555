// The engine's early read below of a whole read that snoops no one, inline for the component
// entries that serve it in their own frame (the interconnect's readWhole) and for snoop_issue.cpp.
#pragma once

#include "cache/engine/bus_master_port.h"
#include "cache/engine/gcache.h"

namespace cache {

namespace early_read {

// make_ns_addr's space bits of each address-space code, one load instead of three shifts.
inline constexpr uint64_t kSpaceBitsOfCode[8] = {make_ns_addr(0, 0), make_ns_addr(0, 1), make_ns_addr(0, 2),
                                                 make_ns_addr(0, 3), make_ns_addr(0, 4), make_ns_addr(0, 5),
                                                 make_ns_addr(0, 6), make_ns_addr(0, 7)};

} // namespace early_read

inline pv::Tx_Result gcache_engine::send_idle_read(const ns_addr_range_t& range, const ns_addr_range_t& lines,
                                                   const pv::MemoryAttributes& sent, downstream_port_if* below,
                                                   ACE::ace_operation_t op, pv::bus_access_t& a)
{
    raii_add_to_list_t member(lists_.clean, a.data, nullptr, range);
    simple_hazard_checker::quick_outgoing_downstream_guard_t out(&hazard_, lines, op);
    if (below == nullptr)
        return pv::Tx_Result::DECODEABORT;
    const uint64_t to = range.lo & kPhysicalAddressMask;
    pv::Tx_Result result;
    uint8_t flags;
    // A bus master's port (the component's own, or the one a wrapper stands for) is called by name,
    // so that its send is this read's own steps rather than a virtual call; its record then never
    // leaves the registers (the port reads only the operation).
    if (bus_master_downstream_port* master = below->bus_master) {
        operation_record_t record;
        record.operation = op;
        result = master->sendPlainRead(sent, record, to, a, false);
        flags = record.response_flags;
    } else {
        operation_record_t record;
        record.operation = op;
        record.payload_word = a.headWord1;
        result = below->sendPlainRead(sent, record, to, a, false);
        flags = record.response_flags;
    }
    // Stored only when it changes: the master's bus copies the head back as overlapping 8-byte
    // loads, which a fresh byte store in it would stall.
    if (a.flags != flags)
        a.flags = flags;
    return result;
}

// serve_unsnooped_read_below's steps, early_read_counter's among them; with KnownShareable the
// caller has found the attributes shareable, and they are not decoded again.
template <bool KnownShareable>
inline bool gcache_engine::unsnooped_read_below(const component_entry_state_t& state, uint64_t address,
                                                pv::bus_access_t& access, const pv::MemoryAttributes& attributes,
                                                pv::Tx_Result& result)
{
    const uint32_t code = address_space_code(attributes.flags);
    // The enable of the code's side by constant indices: a state the caller holds in registers
    // stays there.
    if (state.held_in_reset || !(enable_index_of(code) != 0 ? state.enabled[1] : state.enabled[0]) ||
        plain_read_policy_ != nullptr || observer != nullptr || access.beatsDone != 0)
        return false;
    const bool shareable = KnownShareable || pv::is_inner_or_outer_shareable(attributes.shareability());
    // A shareable ReadOnce to ReadNotSharedDirty is its own effective operation.
    const ACE::ace_operation_t entered =
        shareable && access.operation >= ACE::ReadOnce && access.operation <= ACE::ReadNotSharedDirty
            ? access.operation
            : access.effective_ace_operation(attributes);
    uint32_t* counter = nullptr;
    switch ((entered == ACE::Default || entered == ACE::ReadNoSnoop) && shareable ? ACE::ReadOnce : entered) {
    case ACE::ReadOnce: counter = &stats_.read_once; break;
    case ACE::ReadClean: counter = &stats_.read_clean; break;
    case ACE::ReadShared: counter = &stats_.read_shared; break;
    case ACE::ReadNotSharedDirty: counter = &stats_.read_not_shared_dirty; break;
    default: return false;
    }
    const uint64_t total = access.beatBytes() * access.beatCount;
    if (!early_line_open(address, total))
        return false;
    // The request's range and attributes: none of these operations sets the debug or maintenance bit.
    const uint64_t bytes = uint32_t(total);
    const ns_addr_range_t range =
        make_ns_addr_range((address & kPhysicalAddressMask) | early_read::kSpaceBitsOfCode[code], bytes);
    if (range.empty())
        return false;
    // The translation, which nothing on the way there changes (no observer, nothing deferred, no
    // wait): a read stays a read (listed in flight, charged as a read); anything else the port's
    // masks make of it goes the general way.
    const uint32_t region = routing_.port_of(range.lo);
    const translation_t t = routing_.translate_read_no_snoop(region);
    const ACE::ace_operation_t op = t.operation;
    if (op > ACE::ReadUnique)
        return false;
    // Looked up now, so that the port's index need not be kept past the translation.
    downstream_port_if* const below = port_below(region);
    pv::MemoryAttributes sent = attributes;
    sent.flags &= ~(pv::MemoryAttributes::kDebug | pv::MemoryAttributes::kCacheMaintenance);
    if (t.non_shareable)
        sent.flags &= kNonShareableAttributeMask;
    const ns_addr_range_t lines = line_range_of(range, geometry_.line_mask);
    {
        // The checks above found the checker idle and nothing deferred.
        simple_hazard_checker::idle_incoming_guard_t guard(&hazard_, entered, lines);
        ++*counter;
        result = send_idle_read(range, lines, sent, below, op, access);
    }
    uint64_t latency = access.userData;
    // charge_access_latency of the translated read.
    charge_read_latency(bytes, access.data != nullptr, latency);
    flush_deferred_trace();
    access.userData = latency;
    return true;
}

} // namespace cache
