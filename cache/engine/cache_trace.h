// The trace sources the engine fires itself and the value names of the cache's enumeration
// fields. The component declares its sources; the engine fires them through their typed fire.
#pragma once

#include "bus/ace.h"
#include "bus/far_atomic_request.h"
#include "cache/engine/ns_addr.h"
#include "trace/event_source.h"

#include <cstdint>
#include <memory>
#include <string>

namespace cache {

enum atomic_access_result_t : uint32_t
{
    atomic_access_success = 0,
    atomic_access_read_fail = 1,
    atomic_access_write_fail = 2
};

// "ATOMIC_SLAVE_ACCESS": MASTER, PADDR, NS, OPERATION, ACCESS_RESULT, OPERAND_VALUE,
// COMPARE_VALUE, LOAD_VALUE, STORE_VALUE, PAS.
using atomic_slave_access_source_t =
    mn::EventSource<uint32_t, uint64_t, bool, far_atomic::far_atomic_op_t, atomic_access_result_t,
                    mn::size_and_pointer<64>, mn::size_and_pointer<64>, mn::size_and_pointer<64>,
                    mn::size_and_pointer<64>, pas_t>;

// Names the source and declares its fields with their value names.
void declare_atomic_slave_access(atomic_slave_access_source_t& source);

// Each adds the (value, name) pairs the field does not list yet, in value order.
void add_pas_enum_elements(mn::EventSourceBase& source, uint32_t field);
void add_ace_operation_enum_elements(mn::EventSourceBase& source, uint32_t field);
void add_far_atomic_enum_elements(mn::EventSourceBase& source, uint32_t field);

// "ALLOC_WRITE": NS_ADDR, ENTRY_INDEX, MEMORY_ATTRIBUTES, PAS: a complete line written into an entry.
using alloc_write_source_t = mn::EventSource<uint64_t, uint32_t, uint32_t, pas_t>;
void declare_alloc_write(alloc_write_source_t& source);

// "ALLOC_LINEFILL": NS_ADDR, ENTRY_INDEX, MEMORY_ATTRIBUTES, MASTER_ID, PAS, MANAGER_ID_64: a line
// filled from upstream or downstream data into an entry.
using alloc_linefill_source_t = mn::EventSource<uint64_t, uint32_t, uint32_t, uint32_t, pas_t, uint64_t>;
void declare_alloc_linefill(alloc_linefill_source_t& source);

// "ENTRY_BECOMES_INVALID": ENTRY_INDEX.
using entry_becomes_invalid_source_t = mn::EventSource<uint32_t>;
void declare_entry_becomes_invalid(entry_becomes_invalid_source_t& source);

// "ENTRY_SET_DIRTY": ENTRY_INDEX, STATUS (1 made dirty, 0 made clean).
using entry_set_dirty_source_t = mn::EventSource<uint32_t, uint8_t>;
void declare_entry_set_dirty(entry_set_dirty_source_t& source);

// "ArchMsg.Warning.ns_s_dirty_hit": PADDR, INDEX0, TAG0, INDEX1, TAG1: one line cached under both
// security states, one of them dirty.
using ns_s_dirty_hit_source_t = mn::EventSource<uint64_t, uint32_t, uint64_t, uint32_t, uint64_t>;
void declare_ns_s_dirty_hit(ns_s_dirty_hit_source_t& source);

// "ERROR_MIXED_ATTRIBUTES_LINE": ENTRY_INDEX, NS_ADDR, PAS: a line met with attributes that
// disagree with the ones it was cached with.
using mixed_attributes_line_source_t = mn::EventSource<uint32_t, uint64_t, pas_t>;
void declare_mixed_attributes_line(mixed_attributes_line_source_t& source);

// "change_upstream_disabled_ports" and "change_dvm_disabled_ports": old_bitmap, new_bitmap (the
// first 32 ports) and the numbers of the disabled ports before and after, one byte each.
using disabled_ports_source_t =
    mn::EventSource<uint32_t, uint32_t, mn::size_and_pointer<512>, mn::size_and_pointer<512>>;
void declare_change_upstream_disabled_ports(disabled_ports_source_t& source);
void declare_change_dvm_disabled_ports(disabled_ports_source_t& source);

// "CACHE_READ_HIT", "CACHE_WRITE_HIT", "CACHE_READ_MISS", "CACHE_WRITE_MISS": IS_SHARED, IS_PRELOAD,
// MASTER_ID, LATENCY, MANAGER_ID_64.
using hit_or_miss_source_t = mn::EventSource<uint8_t, uint8_t, uint32_t, uint64_t, uint64_t>;
enum hit_or_miss_kind_t { read_hit, write_hit, read_miss, write_miss };
void declare_hit_or_miss(hit_or_miss_source_t& source, hit_or_miss_kind_t kind);

// A source that names its own values keeps the name and description its owner gave it.
void name_if_unnamed(mn::EventSourceBase& source, const char* name, const char* description);

// The hit sources and the entry_after_* sources tell an owner that wants to know when they start
// or stop being listened to: the hook is called with (object, not listened to) on each change.
template <typename S>
class activity_hooked_source_t : public S
{
public:
    using hook_t = void (*)(void* object, bool idle);
    using S::S;
    void set_activity_hook(void* object, hook_t hook)
    {
        hook_object_ = object;
        hook_ = hook;
    }
    void activityChanged(bool active) override
    {
        if (hook_object_ != nullptr)
            hook_(hook_object_, !active);
    }

private:
    void* hook_object_ = nullptr;
    hook_t hook_ = nullptr;
};

using hit_source_t = activity_hooked_source_t<hit_or_miss_source_t>;

// "ERROR_MIXED_ATTRIBUTES_PAGE": NS_ADDR, PAS: a transaction to a page with cached lines under
// other attributes.
using mixed_attributes_page_source_t = mn::EventSource<uint64_t, pas_t>;
void declare_mixed_attributes_page(mixed_attributes_page_source_t& source);

// "ArchMsg.Error.cached_attributes_mismatch": NS_ADDR, TXATTR, LINEATTR, LINES, PAS; followed by one
// "ArchMsg.Error.cached_attributes_mismatch#lineinfo" (PADDR, TAG) per cached line of the page.
using attributes_mismatch_source_t = mn::EventSource<uint64_t, uint32_t, uint32_t, uint32_t, pas_t>;
void declare_attributes_mismatch(attributes_mismatch_source_t& source);
using attributes_mismatch_line_source_t = mn::EventSource<uint64_t, uint64_t>;
void declare_attributes_mismatch_line(attributes_mismatch_line_source_t& source);

// "entry_after_read": entry_index, entry_begin_address, ns, snoop, ace_operation, unique, dirty,
// trans_begin_address, data, pas.
using entry_after_read_source_t =
    activity_hooked_source_t<mn::EventSource<uint32_t, uint64_t, bool, bool, ACE::ace_operation_t, bool, bool,
                                             uint64_t, mn::size_and_pointer<2048>, pas_t>>;
void declare_entry_after_read(entry_after_read_source_t& source);
// "entry_after_write": entry_index, entry_begin_address, ns, ace_operation, trans_begin_address, data, pas.
using entry_after_write_source_t =
    activity_hooked_source_t<mn::EventSource<uint32_t, uint64_t, bool, ACE::ace_operation_t, uint64_t,
                                             mn::size_and_pointer<2048>, pas_t>>;
void declare_entry_after_write(entry_after_write_source_t& source);
// "entry_after_far_atomic": master_id, entry_index, entry_begin_address, ns, trans_begin_address,
// atomic_operation, be, incoming_data, prior_data, data, pas, manager_id_64.
using entry_after_far_atomic_source_t = activity_hooked_source_t<
    mn::EventSource<uint32_t, uint32_t, uint64_t, bool, uint64_t, far_atomic::far_atomic_op_t, bool,
                    mn::size_and_pointer<128>, mn::size_and_pointer<64>, mn::size_and_pointer<2048>, pas_t, uint64_t>>;
void declare_entry_after_far_atomic(entry_after_far_atomic_source_t& source);

// The routing decision's reasons (hidden sources): "CacheBase_REMAP_ABORT_TRACE",
// "CacheBase_REMAP_IGNORE_TRACE", "CacheBase_REMAP_ROUTE_TRACE", one text of at most 160 bytes.
using routing_source_t = mn::EventSource<const char*>;
enum routing_reason_t { route_abort, route_ignore, route_routed };
void declare_routing_source(routing_source_t& source, routing_reason_t reason);

// The sources the engine fires for attribute checks and line accesses (not owned; null: not fired).
struct line_report_sources_t
{
    mixed_attributes_page_source_t* mixed_page = nullptr;
    attributes_mismatch_source_t* mismatch = nullptr;
    attributes_mismatch_line_source_t* mismatch_line = nullptr;
    entry_after_read_source_t* after_read = nullptr;
    entry_after_write_source_t* after_write = nullptr;
    entry_after_far_atomic_source_t* after_far_atomic = nullptr;
};

// "read_for_<i>_came_from_snoop": a read from upstream port i served by another upstream cache's
// data, with its start address (56 bits) and NS bit. The interconnect has one per port 0-4.
using read_from_snoop_source_t = mn::EventSource<uint64_t, bool>;
constexpr uint32_t kReadFromSnoopSources = 5;

class read_from_snoop_sources_t
{
public:
    read_from_snoop_sources_t();
    read_from_snoop_sources_t(const read_from_snoop_sources_t&) = delete;
    read_from_snoop_sources_t& operator=(const read_from_snoop_sources_t&) = delete;
    read_from_snoop_source_t& source(uint32_t port) { return *sources_[port]; }
    // Fires port's source when there is one; ports without a source only count.
    void fire(uint32_t port, ns_addr_t start);

private:
    std::string names_[kReadFromSnoopSources];
    std::string descriptions_[kReadFromSnoopSources];
    std::unique_ptr<read_from_snoop_source_t> sources_[kReadFromSnoopSources];
};

} // namespace cache
