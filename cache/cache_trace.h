// The trace sources the engine fires itself and the value names of the cache's enumeration
// fields. The component declares its sources; the engine fires them through their typed fire.
#pragma once

#include "bus/far_atomic_request.h"
#include "cache/ns_addr.h"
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
