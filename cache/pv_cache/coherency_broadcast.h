// Which requests leave a processor-side cache in their shareable form: the broadcast tie-offs
// ("broadcastinner", "broadcastouter", "broadcastcachemaint", "broadcastatomic_ncdv"), the
// I/O-coherence setting and the domain-boundary ports, and the tables that translate a request
// whose domain is not broadcast.
#pragma once

#include "framework/connect/signal_port.h"

#include <cstdint>
#include <functional>
#include <string>

namespace PVCache {

// One byte per ACE operation: bits 0-6 the operation sent instead (21: nothing is sent), bit 7
// the request also becomes non-shareable (attribute bits 8, 9 and 23 cleared).
using translation_table_t = uint8_t[24];
constexpr uint8_t kMakeNonShareable = 0x80;
constexpr uint32_t kPromotedToShared = 1u << 23;

extern const translation_table_t kIoCoherentRequests;       // A
extern const translation_table_t kBroadcastMaintenance;     // B
extern const translation_table_t kNotIoCoherentRequests;    // C
extern const translation_table_t kNotBroadcastMaintenance;  // D

class coherency_broadcast_t
{
public:
    coherency_broadcast_t() { recompute(); }

    // Signal inputs (0 asserted).
    void set_inner(mn::Signal::State s) { inner_seen = true; inner = s == mn::Signal::Set; recompute(); }
    void set_outer(mn::Signal::State s) { outer_seen = true; outer = s == mn::Signal::Set; recompute(); }
    void set_cachemaint(mn::Signal::State s) { cachemaint_seen = true; cachemaint = s == mn::Signal::Set; recompute(); }
    void set_atomic_ncdv(mn::Signal::State s) { atomic_ncdv = s == mn::Signal::Set ? 1 : 0; }
    void set_iocoherent(bool on) { iocoherent = on; recompute(); }
    void set_domain_boundary_ports(uint64_t map) { domain_boundary_ports = map; recompute(); }
    void recompute();

    // True when a request of operation `op` with attribute word `a` leaving on downstream port
    // `port` must be translated (an Evict drops the line instead). The first call reports
    // undriven inputs and an inner-without-outer configuration once.
    // Inline: every line fill and write-back routed below asks it.
    bool needs_translation(uint32_t port, uint32_t op, uint32_t a)
    {
        if (!warned)
            report_configuration();
        if (port < 64 && ((domain_boundary_ports >> port) & 1u) && (a & kPromotedToShared))
            return true;
        const int32_t s = int32_t((a >> 8) & 3u);
        if (op >= 6 && op <= 8) {
            if (iocoherent)
                return false;
            if (cachemaint && s == 0)
                return false;
        }
        return s < broadcast_limit;
    }
    // A far atomic to non-cacheable or device memory that the cache executes itself.
    bool executes_atomic_locally(uint32_t a) const;
    // The table entry for an operation: maintenance (6-8) from the maintenance table, the rest
    // from the request table; NoOperation for numbers outside the tables.
    uint8_t translation(uint32_t op) const
    {
        if (op >= 24)
            return 21; // NoOperation
        return (op >= 6 && op <= 8) ? maintenance_table[op] : request_table[op];
    }
    // needs_translation's one report of undriven inputs and of an inner-without-outer
    // configuration.
    void report_configuration();
    // "<owner name>: <text>" through the reporter (dropped when none is set).
    void report(const std::string& text, int severity);

    std::function<void(const std::string& text, int severity)> reporter;

    int32_t broadcast_limit = 1;
    bool iocoherent = false;
    bool inner = true;
    bool outer = true;
    bool cachemaint = true;
    uint32_t atomic_ncdv = 1;
    bool inner_seen = false, outer_seen = false, cachemaint_seen = false;
    bool warned = false;
    uint64_t domain_boundary_ports = 0;
    const uint8_t* request_table = nullptr;
    const uint8_t* maintenance_table = nullptr;
};

} // namespace PVCache
