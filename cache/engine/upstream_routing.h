// Where a cache component sends the channels of an upstream port: into its engine (0), straight to
// downstream port k (k + 1), refused (abort) or dropped (ignore). The decision may also rewrite the
// channel's attributes (squashing memory types, promoting shareability).
#pragma once

#include "bus/exclusive/exclusive_monitor.h"
#include "bus/memory_attributes.h"
#include "bus/port_set.h"

#include <cstdint>
#include <functional>
#include <string>

namespace cache {

constexpr uint32_t kRouteEngine = 0;
constexpr uint32_t kRouteAbort = 0xFFFFFFFFu;
constexpr uint32_t kRouteIgnore = 0xFFFFFFFEu;

// The component state the decision reads and keeps.
struct routing_state_t
{
    uint8_t enabled[2] = {1, 1}; // [0] secure, [1] non-secure
    uint8_t cache_state_modelled = 1;
    uint8_t in_reset = 0;
    uint8_t transaction_seen = 0;
    uint8_t reverify_on_next_remap = 0;
    uint8_t is_inner = 0;
    uint8_t far_atomic_domain_boundary = 0;
    uint8_t enable_global_monitor_registers_and_tracker = 0;
    uint64_t squash_inner_wt_outer_wt_ports = 0;
    uint64_t squash_memory_types[4] = {}; // bit t: attribute low byte t
    uint64_t treat_non_shared_as_shared_ports = 0;
    // The engine's maintenance window (plain addresses) and its flag, and the operation masks.
    uint64_t window_lo = 1, window_hi = 0;
    uint8_t window_flag = 0;
    uint32_t operation_mask[2] = {0x20600, 0x20600};
    port_set_t snoop_forward_ports;

    bool effective_enabled(uint32_t s) const { return enabled[s & 1] && cache_state_modelled; }
};

class gcache_engine;

// One channel's request for a decision.
struct routing_request_t
{
    pv::MemoryAttributes* attributes = nullptr; // changed in place
    uint64_t address = 0;
    bool is_read = true;
    bool may_be_address_independent = true;
    bool address_independent = false; // out
    bool port_takes_snoops = false;   // the master behind the port accepts snoops
    pv::RemapRequest* remap = nullptr; // the request itself, for the exclusive-monitor shadow
};

// Reports of the decision: (source, text) with source "REMAP_ABORT", "REMAP_IGNORE", "REMAP_ROUTE";
// the reset report (verbosity 2) goes to `diagnostics` when given.
struct routing_outputs_t
{
    std::function<void(const char*, const std::string&)> trace;
    std::function<void()> reverify; // the first decision after modelling was switched on
    // The engine whose page records a modelled decision checks the transaction's attributes against
    // (reporting a page cached under other attributes); none: no check.
    cache::gcache_engine* engine = nullptr;
    // Watches the exclusive and ordinary stores the cache passes while its state is not modelled.
    pv::ExclusiveMonitor::Impl* shadow = nullptr;
    std::ostream* diagnostics = nullptr;
    std::string name;               // the component's hierarchical name
    int verbosity = 0;
};

// The steps every decision opens with, the interconnect's and the processor-side caches': the
// re-verification asked for when modelling was switched on, the write-through and memory-type
// squashes, promotion of non-shared requests on the ports set for it (port 0xFFFFFFFF: any port
// set), then the refusal of payload kinds no route serves and of non-debug requests in reset (each
// traced, the reset report at verbosity 2). False when the request is refused.
bool route_opening_steps(routing_state_t& state, uint32_t port, routing_request_t& request,
                         const routing_outputs_t& out);

uint32_t route_upstream(routing_state_t& state, uint32_t port, routing_request_t& request,
                        const routing_outputs_t& out);

// The "squash_memory_type_to_non_cacheable_bitmap" text: binary digits, the last used one bit 0;
// of a longer text the first 256 are used and the rest must still be digits. False with the error
// (naming the parameter and quoting the text) for any other character; the map is then unchanged.
bool parse_squash_memory_type_bitmap(const std::string& text, uint64_t (&words)[4], std::string& error);

// Low byte 0x33 (normal, non-cacheable, bufferable), bits 8 and 13-16 cleared, bit 9 set.
constexpr uint32_t squash_attributes(uint32_t a) { return ((a & ~0x1E1FFu) | 0x33u | 0x200u); }

} // namespace cache
